#include "host/calibration_import.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QString>
#include <array>
#include <filesystem>
#include <system_error>

namespace mirant::host {
namespace {

constexpr std::array<const char*, 5> kCalibrationNames = {"TRAN", "HGHT", "ROTX", "ROTY", "ROTZ"};

// Whether the name exists as something other than a folder, following links.
bool FileExists(std::string_view name) {
    std::error_code error;
    const std::filesystem::path path(name);
    return std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error);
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
        QFile file(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
        if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file)) return result;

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
