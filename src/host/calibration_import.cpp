#include "host/calibration_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QString>
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace mirant::host {
namespace {

constexpr std::array<const char*, 5> kCalibrationNames = {"TRAN", "HGHT", "ROTX", "ROTY", "ROTZ"};

// Whether the name is a regular file, following links. A folder, a FIFO or a
// device is no configuration file.
bool FileExists(std::string_view name) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(name), error);
}

// The file's bytes, read only when it is (still) a regular file: opening
// does not wait on a FIFO put in its place meanwhile.
std::optional<QByteArray> ReadFile(std::string_view name) {
    const std::string path(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<QByteArray> bytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        QByteArray content;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            if (got == 0) {
                bytes = std::move(content);
                break;
            }
            content.append(buffer, static_cast<qsizetype>(got));
        }
    }
    ::close(fd);
    return bytes;
}

// Trimmed of characters up to U+0020 at both ends, a to z in upper case and
// nothing else changed: "tran" and "Hght" match, "TRANX" does not.
QString CalibrationKey(const QString& nodeName) {
    QString key = nodeName;
    qsizetype first = 0;
    qsizetype last = key.size();
    while (first < last && key[first].unicode() <= 0x20) ++first;
    while (last > first && key[last - 1].unicode() <= 0x20) --last;
    key = key.mid(first, last - first);
    for (QChar& c : key) {
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
    }
    return key;
}

bool IsCalibrationName(const QString& key) {
    for (const char* name : kCalibrationNames) {
        if (key == QLatin1String(name)) return true;
    }
    return false;
}

}  // namespace

bool ImportOptrekConfig(CalibrationStore& store) {
    bool result = false;
    std::string_view path = kOptrekConfigFile;
    if (!FileExists(path)) {
        path = kOptrekConfigInFolder;
        if (!FileExists(path)) return true;
    }

    QDomDocument document;
    try {
        const std::optional<QByteArray> content = ReadFile(path);
        if (!content || !document.setContent(*content)) return result;

        // Only the document element can be OPTREK; the name is matched
        // exactly.
        const QDomElement root = document.documentElement();
        if (root.isNull() || root.tagName() != QLatin1String("OPTREK")) return result;

        const QDomNodeList children = root.childNodes();
        const int count = children.length();
        for (int i = 0; i < count; ++i) {
            const QDomNode child = children.item(i);
            // Text, comments and processing instructions are no values, even
            // when a processing instruction's target reads TRAN.
            if (!child.isElement()) continue;
            if (!IsCalibrationName(CalibrationKey(child.nodeName()))) continue;
            store.WriteCalibrationValue(child.nodeName().toStdString(),
                                        child.toElement().text().toStdString());
            result = true;
        }
    } catch (...) {
        // A failing store ends the attempt; what was handed over counts.
    }
    return result;
}

int ImportOptrekConfigAtStart(CalibrationStore& store) {
    int attempts = 0;
    while (attempts < kImportAttempts) {
        ++attempts;
        if (ImportOptrekConfig(store)) break;
    }
    return attempts;
}

}  // namespace mirant::host
