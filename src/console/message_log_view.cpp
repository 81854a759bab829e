#include "console/message_log_view.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <QTextCursor>

namespace mirant::console {
namespace {

// The characters QTextDocument starts a new block at, besides '\n'.
constexpr char16_t kParagraphSeparator = u'\u2029';
constexpr char16_t kFrameStart = u'\uFDD0';
constexpr char16_t kFrameEnd = u'\uFDD1';

struct Survivors {
    bool emptied;       // the view is emptied at least once during the batch
    std::size_t first;  // the first line of the batch still shown afterwards
};

// Before the k-th line of a batch (counting from 0, no emptying yet) the view
// holds held + k lines, so the first emptying comes at k = 51 - held. After an
// emptying the view holds one line and fills up to 51 again, so emptyings
// recur every 51 lines; only the lines from the last one on survive.
Survivors WhatSurvives(int held, std::size_t batch) {
    constexpr std::size_t kPeriod = MessageLogView::kMaxLinesBeforeEmptying + 1;
    const std::size_t firstEmptying = held > MessageLogView::kMaxLinesBeforeEmptying
                                          ? 0
                                          : kPeriod - static_cast<std::size_t>(held);
    if (firstEmptying >= batch) return {false, 0};
    const std::size_t lastEmptying =
        firstEmptying + (batch - 1 - firstEmptying) / kPeriod * kPeriod;
    return {true, lastEmptying};
}

}  // namespace

QString NetworkLineText(std::string_view bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (utf8.hasError())
        text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == kParagraphSeparator) {
            c = QChar::LineSeparator;
        } else if (u == kFrameStart || u == kFrameEnd) {
            c = QChar::ReplacementCharacter;
        }
    }
    return text;
}

MessageLogView::MessageLogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void MessageLogView::AppendLines(const std::vector<std::string>& utf8Lines) {
    if (utf8Lines.empty()) return;
    const Survivors survivors = WhatSurvives(lineCount_, utf8Lines.size());
    QStringList shown;
    shown.reserve(static_cast<qsizetype>(utf8Lines.size() - survivors.first));
    for (std::size_t i = survivors.first; i < utf8Lines.size(); ++i)
        shown.append(NetworkLineText(utf8Lines[i]));
    const QString text = shown.join(u'\n');

    if (survivors.emptied || lineCount_ == 0) {
        setPlainText(text);
        moveCursor(QTextCursor::End);
        lineCount_ = static_cast<int>(shown.size());
    } else {
        appendPlainText(text);
        lineCount_ += static_cast<int>(shown.size());
    }
}

}  // namespace mirant::console
