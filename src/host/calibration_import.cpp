#include "host/calibration_import.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QXmlStreamReader>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "sys/regular_file.h"

namespace mirant::host {
namespace {

constexpr std::array<const char*, 5> kCalibrationNames = {"TRAN", "HGHT", "ROTX", "ROTY", "ROTZ"};

// Optrek's configuration holds a handful of short values; a larger file is
// not read (its DOM would cost several times its size).
constexpr qsizetype kMaxConfigBytes = 4 << 20;

// The file's bytes, read only when it is (still) a regular file: opening
// does not wait on a FIFO put in its place meanwhile. Nothing when it is
// larger than kMaxConfigBytes.
std::optional<QByteArray> ReadFile(std::string_view name) {
    const sys::RegularFileRead file = sys::ReadRegularFile(
        std::filesystem::path(name), static_cast<std::size_t>(kMaxConfigBytes));
    if (file.outcome != sys::RegularFileRead::Outcome::Read) return std::nullopt;
    return QByteArray(file.bytes.data(), static_cast<qsizetype>(file.bytes.size()));
}

// Optrek's configuration is two levels deep (OPTREK and its values). The DOM
// reader's time grows much faster than the nesting (a 280 KB file of nested
// elements takes seconds), so a document nested deeper than this is taken
// for one that does not parse before the DOM reader sees it. The stream
// reader's pass is linear.
constexpr int kMaxNesting = 64;

bool NestedWithinLimit(const QByteArray& content) {
    QXmlStreamReader reader(content);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                if (++depth > kMaxNesting) return false;
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            default:
                break;
        }
    }
    return true;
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

// The positions, among the document element's child elements, of those
// whose text the DOM reader cannot give whole: they refer to an external
// entity (directly or through another entity), which it leaves out without
// a word.
std::set<int> ChildrenWithUnresolvedEntities(const QByteArray& content) {
    QXmlStreamReader reader(content);
    QStringList external;  // entity names, as "&name;"
    struct Span {
        int child;
        qint64 begin;
        qint64 end;
    };
    std::vector<Span> spans;
    int depth = 0;
    int child = -1;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::DTD: {
                const auto declarations = reader.entityDeclarations();
                QStringList internal;
                for (const auto& d : declarations) {
                    const bool outside = !d.systemId().isEmpty() || !d.publicId().isEmpty();
                    (outside ? external : internal) << d.name().toString();
                }
                // Internal entities that refer to external ones, a level at a
                // time.
                for (qsizetype round = 0; round < declarations.size(); ++round) {
                    bool grew = false;
                    for (const auto& d : declarations) {
                        const QString name = d.name().toString();
                        if (external.contains(name)) continue;
                        for (const QString& far : std::as_const(external)) {
                            if (d.value().contains(u'&' + far + u';')) {
                                external << name;
                                grew = true;
                                break;
                            }
                        }
                    }
                    if (!grew) break;
                }
                break;
            }
            case QXmlStreamReader::StartElement:
                // Entities are declared before the document element: without
                // an external one there is nothing to look for, and the rest
                // of a large file need not be read twice more.
                if (depth == 0 && external.isEmpty()) return {};
                if (++depth == 2) spans.push_back({++child, reader.characterOffset(), -1});
                break;
            case QXmlStreamReader::EndElement:
                if (depth-- == 2) spans.back().end = reader.characterOffset();
                break;
            default:
                break;
        }
    }
    std::set<int> unreadable;
    if (external.isEmpty()) return unreadable;
    // The offsets count characters of the decoded document.
    QString text;
    const QByteArray encoding = reader.documentEncoding().toString().toLatin1();
    QStringDecoder decoder(encoding.isEmpty() ? "UTF-8" : encoding.constData());
    text = decoder.isValid() ? decoder.decode(content) : QString::fromUtf8(content);
    for (const Span& span : spans) {
        const QStringView inside = QStringView(text).mid(span.begin, span.end - span.begin);
        for (const QString& name : std::as_const(external)) {
            if (inside.contains(u'&' + name + u';')) {
                unreadable.insert(span.child);
                break;
            }
        }
    }
    return unreadable;
}

bool IsCalibrationName(const QString& key) {
    for (const char* name : kCalibrationNames) {
        if (key == QLatin1String(name)) return true;
    }
    return false;
}

}  // namespace

OptrekConfigReading ReadOptrekConfig() {
    OptrekConfigReading reading;
    std::string_view path = kOptrekConfigFile;
    // A folder, a FIFO or a device is no configuration file.
    if (!sys::IsRegularFile(path)) {
        path = kOptrekConfigInFolder;
        if (!sys::IsRegularFile(path)) return reading;
    }
    reading.path = path;

    const std::optional<QByteArray> content = ReadFile(path);
    if (!content) {
        reading.failure = "it cannot be read, or is larger than 4 MiB";
        return reading;
    }
    if (!NestedWithinLimit(*content)) {
        reading.failure = "its elements are nested more than 64 deep";
        return reading;
    }
    QDomDocument document;
    QString error;
    int errorLine = 0;
    if (!document.setContent(*content, &error, &errorLine)) {
        std::string why = error.toStdString();
        if (why.ends_with('.')) why.pop_back();
        reading.failure =
            "it is no well-formed XML (line " + std::to_string(errorLine) + ": " + why + ")";
        return reading;
    }

    // Only the document element can be OPTREK; the name is matched exactly.
    const QDomElement root = document.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("OPTREK")) {
        reading.failure = root.isNull() ? std::string("it has no document element")
                                        : "its document element is " +
                                              root.tagName().toStdString() + ", not OPTREK";
        return reading;
    }

    // A value that could not be read whole is not written over a good one.
    const std::set<int> unreadable = ChildrenWithUnresolvedEntities(*content);
    const QDomNodeList children = root.childNodes();
    const int count = children.length();
    int element = -1;
    for (int i = 0; i < count; ++i) {
        const QDomNode child = children.item(i);
        // Text, comments and processing instructions are no values, even when
        // a processing instruction's target reads TRAN.
        if (!child.isElement()) continue;
        ++element;
        if (!IsCalibrationName(CalibrationKey(child.nodeName()))) continue;
        OptrekConfigReading::Value value{child.nodeName().toStdString(),
                                         child.toElement().text().toStdString(),
                                         child.lineNumber()};
        (unreadable.contains(element) ? reading.leftOut : reading.values)
            .push_back(std::move(value));
    }
    if (reading.values.empty() && reading.leftOut.empty()) {
        reading.failure = "OPTREK holds none of TRAN, HGHT, ROTX, ROTY and ROTZ";
    } else if (reading.values.empty()) {
        reading.failure = "no value of OPTREK can be read whole";
    }
    return reading;
}

bool ImportOptrekConfig(CalibrationStore& store) {
    try {
        const OptrekConfigReading reading = ReadOptrekConfig();
        if (reading.path.empty()) return true;
        if (reading.values.empty()) return false;
        // One write for the whole file: a store rewrite is synced to disk, and
        // a configuration of thousands of elements must not cost thousands.
        CalibrationValues values;
        values.reserve(reading.values.size());
        for (const auto& value : reading.values) values.emplace_back(value.name, value.value);
        store.WriteCalibrationValues(values);
        return true;
    } catch (...) {
        // A failing store ends the attempt with nothing handed over.
        return false;
    }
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
