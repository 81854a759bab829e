/*
 * Tests the grid of received packets and its two text helpers. GridDataText formats a joint's
 * coordinates and state, and GridNoText joins the datagram count to a packet's position.
 * PacketGridView starts with, and resets to, one empty row under five fixed columns. AppendToGrid
 * inserts each packet's row newest on top, pushes the empty row down, keeps at most six rows
 * across datagrams, and leaves out packets without a body unless its last argument is true. The
 * Datagram fixture builds packets whose crcs match, so a test can flip a single one.
 */
#include "console/packet_grid_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <clocale>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../codec/packet_fixtures.h"

namespace mirant::console {
namespace {

using codec::JointRec;
using codec::KPacket;
using codec::TCrcArr;
using codec::UdpPckRec;
using codec::testing::MakePacket;
using codec::testing::SetJoint;

// A cell with no item reads as "", so untouched cells compare equal to kEmptyRow's entries.
std::string Text(const PacketGridView& grid, int row, int column) {
    const QTableWidgetItem* item = grid.item(row, column);
    return item ? item->text().toStdString() : std::string();
}

std::vector<std::string> Row(const PacketGridView& grid, int row) {
    std::vector<std::string> texts;
    for (int column = 0; column < grid.columnCount(); ++column)
        texts.push_back(Text(grid, row, column));
    return texts;
}

std::vector<std::string> NoColumn(const PacketGridView& grid) {
    std::vector<std::string> texts;
    for (int row = 0; row < grid.rowCount(); ++row) texts.push_back(Text(grid, row, 0));
    return texts;
}

// The row left by creation or Reset, all five cells empty.
const std::vector<std::string> kEmptyRow{"", "", "", "", ""};

// A datagram of `count` packets; with a body, packet i has joint 0 at
// (i, 0, 0). Every crc byte matches `crcs`.
struct Datagram {
    UdpPckRec rec;
    TCrcArr crcs{};

    Datagram(int count, bool withBodies) {
        // Zeroing the whole record keeps unused slots, and packets without a body, at all-zero
        // joints.
        std::memset(&rec, 0, sizeof rec);
        for (int i = 0; i < count; ++i) {
            rec.slots[i] = MakePacket(1);
            // x is i + 1, so even the first packet's joint 0 is non-zero and counts as a body.
            if (withBodies) SetJoint(rec.slots[i], 0, static_cast<float>(i + 1), 0, 0, 0);
            // Each packet gets a distinct crc, 0x40 + i, which crcs copies, so every packet checks
            // OK until a test flips a byte.
            rec.slots[i].crc = static_cast<std::uint8_t>(0x40 + i);
            crcs[i] = rec.slots[i].crc;
        }
    }
};

// Each coordinate is printed with one decimal, right-aligned in six characters and never cut (1e10
// keeps every digit), followed by " ," then the state and " ...". Rounding follows the float's
// exact value, and exact ties go to even.
TEST(GridTextTest, DataTextHasOneDecimalSixWideAndTheState) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        JointRec joint;
        const char* expected;
    };
    const Case cases[] = {
        {{0.5f, -1.5f, 2.0f, 2}, "   0.5,   -1.5,    2.0 ,2 ..."},
        // 0.05f is a little above 0.05; 0.25 is an exact tie, kept even;
        // a small negative keeps its sign.
        {{0.05f, 0.25f, -0.04f, 0}, "   0.1,    0.2,   -0.0 ,0 ..."},
        // 999.95f is a little above, -99.95f a little below in magnitude.
        {{999.95f, -99.95f, 12345.67f, 255}, "1000.0,  -99.9, 12345.7 ,255 ..."},
        {{1e10f, -1234567.0f, 0.0f, 7}, "10000000000.0, -1234567.0,    0.0 ,7 ..."},
        {{inf, -inf, nan, 1}, "   inf,   -inf,    nan ,1 ..."},
    };
    for (const Case& c : cases) EXPECT_EQ(GridDataText(c.joint), c.expected);
}

// Restores the numeric locale of the C library when the test ends.
class NumericLocale {
public:
    // setlocale with nullptr only queries the current name. It is copied into a string because the
    // next setlocale call may overwrite the returned text.
    NumericLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {}
    ~NumericLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }

    // Switches to the first installed locale that writes decimals with a comma.
    bool UseDecimalComma() {
        // A name is accepted only if setlocale succeeds and localeconv really reports a comma.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                 "ru_RU.UTF-8", "nl_NL.UTF-8", "it_IT.UTF-8"}) {
            if (std::setlocale(LC_NUMERIC, name) &&
                std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                return true;
            }
        }
        return false;
    }

private:
    std::string saved_;
};

// GridDataText keeps the "." even when the C numeric locale writes decimals with a comma; the test
// is skipped where no such locale is installed.
TEST(GridTextTest, DataTextKeepsTheDecimalPointUnderACommaLocale) {
    NumericLocale locale;
    if (!locale.UseDecimalComma()) GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(GridDataText({0.5f, -1.5f, 2.0f, 2}), "   0.5,   -1.5,    2.0 ,2 ...");
}

// The count is zero-padded to seven digits, followed by a dash and the position. A negative count
// puts its sign before the seven digits (-0000042), and the int32 minimum prints in full.
TEST(GridTextTest, NoTextHasSevenDigitsAtLeast) {
    struct Case {
        std::int32_t mCnt;
        int position;
        const char* expected;
    };
    const Case cases[] = {
        {42, 3, "0000042-3"},
        {0, 1, "0000000-1"},
        {12345678, 8, "12345678-8"},
        {-42, 1, "-0000042-1"},
        {std::numeric_limits<std::int32_t>::min(), 2, "-2147483648-2"},
    };
    for (const Case& c : cases) EXPECT_EQ(GridNoText(c.mCnt, c.position), c.expected);
}

TEST(PacketGridViewTest, LayoutOfTheGrid) {
    PacketGridView grid;
    const char* titles[] = {"NO", "HEAD", "DATA", "CRC", "SND"};
    const int widths[] = {74, 56, 160, 34, 33};
    const Qt::Alignment aligned[] = {Qt::AlignCenter, Qt::AlignLeft | Qt::AlignVCenter,
                                     Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter,
                                     Qt::AlignCenter};
    ASSERT_EQ(grid.columnCount(), 5);
    for (int column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        const QTableWidgetItem* header = grid.horizontalHeaderItem(column);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->text().toStdString(), titles[column]);
        EXPECT_EQ(Qt::Alignment(header->textAlignment()), aligned[column]);
        EXPECT_EQ(grid.columnWidth(column), widths[column]);
    }
    EXPECT_TRUE(grid.verticalHeader()->isHidden());
    EXPECT_FALSE(grid.horizontalHeader()->isHidden());
    // Row 0 here is the empty row every grid starts with.
    EXPECT_EQ(grid.rowHeight(0), 22);
    EXPECT_TRUE(grid.showGrid());
    EXPECT_EQ(grid.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(grid.alternatingRowColors());
    EXPECT_EQ(grid.palette().color(QPalette::Base), QColor(255, 255, 255));
    EXPECT_EQ(grid.palette().color(QPalette::AlternateBase), QColor(255, 255, 232));
    EXPECT_EQ(grid.font().family().toStdString(), "Tahoma");
    EXPECT_EQ(grid.font().pixelSize(), 12);
    EXPECT_EQ(grid.horizontalHeader()->font().pixelSize(), 11);
    EXPECT_TRUE(grid.horizontalHeader()->font().bold());

    // A filled row must use the same alignment as its header, and none of its cells may be
    // editable.
    Datagram datagram(1, true);
    grid.AppendToGrid(1, datagram.crcs, datagram.rec, 1, false);
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(Qt::Alignment(grid.item(0, column)->textAlignment()), aligned[column]) << column;
        EXPECT_FALSE(grid.item(0, column)->flags() & Qt::ItemIsEditable) << column;
    }
}

// Reset drops all appended rows and restores the single empty row.
TEST(PacketGridViewTest, StartsAndResetsToOneEmptyRow) {
    PacketGridView grid;
    ASSERT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(Row(grid, 0), kEmptyRow);

    Datagram datagram(8, true);
    grid.AppendToGrid(8, datagram.crcs, datagram.rec, 1, false);
    grid.Reset();
    ASSERT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(Row(grid, 0), kEmptyRow);
}

TEST(PacketGridViewTest, ShowsAPacketsNumberHeadJointAndVerdict) {
    UdpPckRec rec;
    // Zeroing leaves packets 1 and 2 with no joints, so they have no body.
    std::memset(&rec, 0, sizeof rec);
    KPacket& third = rec.slots[2];
    third = MakePacket(1);  // head 00 00 00 00 00 01
    SetJoint(third, 0, 0.5f, -1.5f, 2.0f, 2);
    third.crc = 0x5A;
    TCrcArr crcs{};
    crcs[2] = 0x5A;

    PacketGridView grid;
    // Packets 1 and 2 are empty: without a body they are left out.
    grid.AppendToGrid(3, crcs, rec, 42, false);
    // Packet 3's row plus the empty row pushed below it gives two rows.
    ASSERT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(Row(grid, 0),
              (std::vector<std::string>{"0000042-3", "000001", "   0.5,   -1.5,    2.0 ,2 ...",
                                        "OK", "OK"}));
    EXPECT_EQ(Row(grid, 1), kEmptyRow) << "the empty row of the reset is pushed down";
}

TEST(PacketGridViewTest, AMismatchingChecksumShowsNgInBothColumns) {
    Datagram datagram(2, true);
    // Flipping one bit makes packet 2's expected crc differ. Only that row shows NG, in both the
    // CRC and SND columns.
    datagram.crcs[1] ^= 0x01;
    PacketGridView grid;
    grid.AppendToGrid(2, datagram.crcs, datagram.rec, 7, false);
    // Two packet rows plus the empty row, with packet 2 on top because rows go newest first.
    ASSERT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(Text(grid, 0, 0), "0000007-2");
    EXPECT_EQ(Text(grid, 0, 3), "NG");
    EXPECT_EQ(Text(grid, 0, 4), "NG");
    EXPECT_EQ(Text(grid, 1, 0), "0000007-1");
    EXPECT_EQ(Text(grid, 1, 3), "OK");
    EXPECT_EQ(Text(grid, 1, 4), "OK");
}

// Eight packets would make nine rows with the empty one. Only the six newest, packets 8 down to 3,
// remain. Row 5 is packet 3, whose joint sits at x = 3.0.
TEST(PacketGridViewTest, AFullDatagramLeavesItsLastSixPacketsNewestOnTop) {
    Datagram datagram(8, true);
    PacketGridView grid;
    grid.AppendToGrid(8, datagram.crcs, datagram.rec, 42, false);
    EXPECT_EQ(NoColumn(grid), (std::vector<std::string>{"0000042-8", "0000042-7", "0000042-6",
                                                        "0000042-5", "0000042-4", "0000042-3"}));
    EXPECT_EQ(Text(grid, 5, 2), "   3.0,    0.0,    0.0 ,0 ...");
}

// Three datagrams of four packets would make thirteen rows. What remains is mCnt 3's four packets
// and mCnt 2's packets 4 and 3.
TEST(PacketGridViewTest, RowsNeverExceedSixAcrossDatagrams) {
    PacketGridView grid;
    Datagram datagram(4, true);
    for (std::int32_t mCnt = 1; mCnt <= 3; ++mCnt) {
        grid.AppendToGrid(4, datagram.crcs, datagram.rec, mCnt, false);
        EXPECT_LE(grid.rowCount(), 6);
    }
    EXPECT_EQ(NoColumn(grid), (std::vector<std::string>{"0000003-4", "0000003-3", "0000003-2",
                                                        "0000003-1", "0000002-4", "0000002-3"}));
}

TEST(PacketGridViewTest, PacketsWithoutABodyShowOnlyWithViewAll) {
    Datagram datagram(2, false);
    PacketGridView grid;
    // With viewAll false, bodiless packets add nothing, so the grid still holds exactly the empty
    // row.
    grid.AppendToGrid(2, datagram.crcs, datagram.rec, 5, false);
    ASSERT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(Row(grid, 0), kEmptyRow);

    grid.AppendToGrid(2, datagram.crcs, datagram.rec, 5, true);
    // With viewAll true both packets appear above the empty row, which stays last as "", and their
    // data column shows all zeros.
    EXPECT_EQ(NoColumn(grid), (std::vector<std::string>{"0000005-2", "0000005-1", ""}));
    EXPECT_EQ(Text(grid, 0, 2), "   0.0,    0.0,    0.0 ,0 ...");
}

}  // namespace
}  // namespace mirant::console
