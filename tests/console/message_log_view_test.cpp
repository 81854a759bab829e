/*
 * Checks MessageLogView, a read-only text view with no frame that shows network lines one block
 * each. Once it holds 51 lines, the next line empties it first and then stands alone. AppendLines
 * with a batch must end exactly as the same lines appended one at a time would. Bytes that are not
 * valid UTF-8 are shown as Latin-1 through NetworkLineText. Line breaks inside a line become
 * U+2028, so one line stays one block.
 */
#include "console/message_log_view.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <string>
#include <vector>

namespace mirant::console {
namespace {

using Lines = std::vector<std::string>;

// "<prefix><first>" .. "<prefix><last>".
Lines Numbered(const std::string& prefix, int first, int last) {
    Lines lines;
    // If first is greater than last the result is empty. This is how a case with no earlier lines
    // or an empty batch is built.
    for (int i = first; i <= last; ++i) lines.push_back(prefix + std::to_string(i));
    return lines;
}

// The left operand is taken by value, so it can be extended and returned without touching the
// caller's vector.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the document shows, one entry per block.
Lines Shown(const MessageLogView& view) {
    Lines lines;
    // A QTextDocument always has at least one block. Without this check an empty view would read
    // as one empty line instead of none.
    if (view.document()->isEmpty()) return lines;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        lines.push_back(b.text().toStdString());
    return lines;
}

void OneByOne(MessageLogView& view, const Lines& lines) {
    for (const std::string& line : lines) view.AppendLines({line});
}

TEST(MessageLogViewTest, StartsEmptyAndReadOnly) {
    MessageLogView view;
    EXPECT_EQ(view.LineCount(), 0);
    EXPECT_TRUE(Shown(view).empty());
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_EQ(view.frameShape(), QFrame::NoFrame);
}

TEST(MessageLogViewTest, TheFiftyFirstLineStaysAndTheNextEmptiesTheView) {
    MessageLogView view;
    OneByOne(view, Numbered("m", 1, 51));
    EXPECT_EQ(view.LineCount(), 51);
    EXPECT_EQ(Shown(view), Numbered("m", 1, 51));

    // The 52nd line clears the view before it is shown, so only it remains and LineCount restarts
    // at 1.
    view.AppendLines({"m52"});
    EXPECT_EQ(view.LineCount(), 1);
    EXPECT_EQ(Shown(view), Lines{"m52"});
}

TEST(MessageLogViewTest, ABatchEndsAsItsLinesOneByOne) {
    // The view holds `before` lines a1.., then gets b1..b<batch> in one call.
    // From empty, 120 lines empty the view at b52 and at b103.
    struct Case {
        int before;
        int batch;
        bool keepsBefore;
        int firstShownB;
    };
    // Take {30, 100}: a1..a30 and b1..b21 fill 51 lines, so b22 empties the view. b22..b72 fill it
    // again and b73 empties it, leaving b73..b100. In {0, 153}, b103..b153 make exactly 51 lines,
    // so they stay.
    const Case cases[] = {
        {0, 120, false, 103}, {0, 51, true, 1},  {0, 52, false, 52},   {0, 153, false, 103},
        {0, 154, false, 154}, {10, 41, true, 1}, {30, 100, false, 73}, {50, 1, true, 1},
        {50, 2, false, 2},    {51, 1, false, 1}, {5, 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.batch));
        const Lines before = Numbered("a", 1, c.before);
        const Lines batch = Numbered("b", 1, c.batch);
        const Lines expected =
            (c.keepsBefore ? before : Lines{}) + Numbered("b", c.firstShownB, c.batch);

        MessageLogView batched;
        OneByOne(batched, before);
        batched.AppendLines(batch);
        EXPECT_EQ(Shown(batched), expected);
        EXPECT_EQ(batched.LineCount(), static_cast<int>(expected.size()));

        // Building the same text one line per call gives a reference. Matching it shows a batch
        // follows the same clearing points.
        MessageLogView single;
        OneByOne(single, before + batch);
        EXPECT_EQ(Shown(single), expected);
    }
}

TEST(MessageLogViewTest, InvalidUtf8IsShownAsLatin1) {
    struct Case {
        std::string bytes;
        QString shown;
    };
    const Case cases[] = {
        {"caf\xc3\xa9", QString::fromUtf8("café")},
        {"\xed\x95\x9c\xea\xb8\x80", QString::fromUtf8("한글")},
        {"caf\xe9", QString::fromUtf8("café")},
        {"\xe2\x82", QString::fromUtf8("\xc3\xa2\xc2\x82")},              // cut short
        {"\xc0\xaf", QString::fromUtf8("\xc3\x80\xc2\xaf")},              // overlong '/'
        {"\xed\xa0\x80", QString::fromUtf8("\xc3\xad\xc2\xa0\xc2\x80")},  // a surrogate
    };
    for (const Case& c : cases) {
        // The conversion is checked on its own and as shown in the view. For a bad sequence, each
        // byte becomes its own Latin-1 character instead of a replacement mark.
        EXPECT_EQ(NetworkLineText(c.bytes), c.shown) << c.bytes;
        MessageLogView view;
        view.AppendLines({c.bytes});
        EXPECT_EQ(view.document()->firstBlock().text(), c.shown) << c.bytes;
    }
}

TEST(MessageLogViewTest, ALineWithBreaksInsideStaysOneLine) {
    MessageLogView view;
    view.AppendLines({"first", "a\nb\r\nc"});
    view.AppendLines({"last"});
    EXPECT_EQ(view.LineCount(), 3);
    EXPECT_EQ(view.document()->blockCount(), 3);
    // Each '\n' and each '\r' becomes one U+2028, so "\r\n" gives two separators. The three
    // appended lines stay three blocks.
    EXPECT_EQ(view.document()->findBlockByNumber(1).text(),
              QString::fromStdU16String(u"a\u2028b\u2028\u2028c"));
}

}  // namespace
}  // namespace mirant::console
