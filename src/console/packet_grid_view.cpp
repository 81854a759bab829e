/*
 * Builds and fills a read-only packet table. The constructor sets up five fixed-width columns, the
 * fonts and alternating row colours, and then Reset leaves one blank row. AppendToGrid turns each
 * packet into a row through GridNoText, codec::HeadToText and GridDataText. It inserts each row at
 * row 0 and trims the table to kMaxRows, so the newest packets stay on top.
 */
#include "console/packet_grid_view.h"

#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace mirant::console {
namespace {

constexpr int kColumns = 5;
constexpr std::array<const char*, kColumns> kTitles{"NO", "HEAD", "DATA", "CRC", "SND"};
// The widths add up to 357 pixels; the 160-pixel DATA column holds the three padded numbers and
// the state.
constexpr std::array<int, kColumns> kWidths{74, 56, 160, 34, 33};
constexpr int kRowHeight = 22;
constexpr int kNumberWidth = 6;

Qt::Alignment ColumnAlignment(int column) {
    // HEAD and DATA are left-aligned; the number and both verdict columns are centred.
    const bool left = column == 1 || column == 2;
    return (left ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
}

QFont GridFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("Tahoma"));
    // Where Tahoma is missing, a narrow face keeps the data column readable.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// std::to_chars rather than printf: printf's decimal separator follows the
// process locale, which QCoreApplication takes from the environment.
std::string OneDecimal(float value) {
    // A float has at most 39 integer digits; with sign and ".d" that fits.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::fixed, 1);
    std::string text(buffer, result.ptr);
    // Pads on the left to six characters: 0.5 gives "0.5" and then "   0.5", and -1.5 gives "
    // -1.5". Longer numbers are left as they are.
    if (text.size() < kNumberWidth) text.insert(0, kNumberWidth - text.size(), ' ');
    return text;
}

QTableWidgetItem* Cell(const QString& text, int column) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(ColumnAlignment(column));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

std::string GridDataText(const codec::JointRec& joint0) {
    return OneDecimal(joint0.x) + ", " + OneDecimal(joint0.y) + ", " + OneDecimal(joint0.z) + " ," +
           std::to_string(static_cast<unsigned>(joint0.state)) + " ...";
}

std::string GridNoText(std::int32_t mCnt, int position) {
    char buffer[32];  // "-2147483648-" and another int at most
    const int length =
        std::snprintf(buffer, sizeof buffer, "%.7d-%d", static_cast<int>(mCnt), position);
    // A negative length from snprintf yields an empty string rather than a bad size. A negative
    // counter prints as "-0000042-1".
    return {buffer, static_cast<std::size_t>(std::max(length, 0))};
}

PacketGridView::PacketGridView(QWidget* parent) : QTableWidget(parent) {
    setColumnCount(kColumns);
    for (int column = 0; column < kColumns; ++column) {
        setHorizontalHeaderItem(column, Cell(QString::fromLatin1(kTitles[column]), column));
        setColumnWidth(column, kWidths[column]);
    }
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setFont(GridFont(11, true));
    horizontalHeader()->setFixedHeight(kRowHeight);
    setFont(GridFont(12, false));

    // A cell too narrow for its text is cut at the edge, as the columns'
    // widths intend, rather than ending in an ellipsis.
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(255, 255, 255));
    colours.setColor(QPalette::AlternateBase, QColor(255, 255, 232));
    setPalette(colours);

    Reset();
}

void PacketGridView::Reset() {
    setRowCount(0);
    // Clearing to zero rows first drops every item, so the row added back is empty.
    setRowCount(1);
}

void PacketGridView::AppendToGrid(int count, const codec::TCrcArr& crcs,
                                  const codec::UdpPckRec& rec, std::int32_t mCnt, bool viewAll) {
    const bool wereEnabled = updatesEnabled();
    // Repainting is held off while several rows go in. The earlier setting is restored afterwards,
    // not forced on.
    setUpdatesEnabled(false);
    // Clamping keeps the slot and crc indexes inside their arrays, even for a negative or
    // oversized count.
    const int packets = std::clamp(count, 0, codec::kMaxPackets);
    for (int i = 1; i <= packets; ++i) {
        const codec::KPacket& p = rec.slots[i - 1];
        if (!viewAll && !codec::HasBodyData(p.data)) continue;
        // The same verdict fills both the CRC and the SND columns.
        const QString verdict = crcs[i - 1] == p.crc ? QStringLiteral("OK") : QStringLiteral("NG");
        const std::array<QString, kColumns> texts{
            QString::fromStdString(GridNoText(mCnt, i)),
            QString::fromStdU16String(codec::HeadToText(p.head, sizeof p.head)),
            QString::fromStdString(GridDataText(p.data[0])),
            verdict,
            verdict,
        };
        // Inserting each packet at row 0 leaves the datagram's last packet topmost: with three
        // packets the rows read 3, 2, 1 above the older ones.
        insertRow(0);
        for (int column = 0; column < kColumns; ++column)
            setItem(0, column, Cell(texts[column], column));
        // Trimming after every insert drops the bottom, oldest row, so a datagram with more than
        // six shown packets keeps only its last six.
        if (rowCount() > kMaxRows) setRowCount(kMaxRows);
    }
    setUpdatesEnabled(wereEnabled);
}

}  // namespace mirant::console
