// The message log: the last lines of the relayed messages. It never grows
// past 51 lines: a line that arrives while the view holds more than 50
// empties it first.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace mirant::console {

// A line from the network as shown: UTF-8 when it is valid UTF-8, otherwise
// Latin-1. Line breaks inside it become soft breaks, so that it stays one
// line of the view.
QString NetworkLineText(std::string_view bytes);

class MessageLogView : public QPlainTextEdit {
public:
    // More than this many lines, and the next line empties the view.
    static constexpr int kMaxLinesBeforeEmptying = 50;

    explicit MessageLogView(QWidget* parent = nullptr);

    // Adds the lines in order, each as the rule above says, but changes the
    // document once per call whatever the number of lines.
    void AppendLines(const std::vector<std::string>& utf8Lines);

    int LineCount() const { return lineCount_; }

private:
    int lineCount_ = 0;
};

}  // namespace mirant::console
