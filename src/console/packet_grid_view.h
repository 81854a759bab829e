// The packet grid: the last skeleton packets, newest on top, with their
// datagram number, head, first joint and checksum verdict.
#pragma once

#include <QTableWidget>
#include <cstdint>
#include <string>

#include "codec/packet.h"

namespace mirant::console {

// "   0.5,   -1.5,    2.0 ,2 ..." from joint 0: x, y and z with one decimal,
// at least six characters wide, and the state. The decimal point is always
// "." whatever the process locale.
std::string GridDataText(const codec::JointRec& joint0);

// "0000042-3": the datagram counter with at least seven digits, and the
// packet's 1-based position in the datagram.
std::string GridNoText(std::int32_t mCnt, int position);

class PacketGridView : public QTableWidget {
public:
    static constexpr int kMaxRows = 6;

    explicit PacketGridView(QWidget* parent = nullptr);

    // Back to the header and one empty row.
    void Reset();

    // Puts packets 1..count of a datagram on top, each above the one before,
    // and keeps the top six rows. Packets without a body are left out unless
    // `viewAll`. `crcs` are the checksums computed on arrival; a packet whose
    // own crc byte differs shows NG.
    void AppendToGrid(int count, const codec::TCrcArr& crcs, const codec::UdpPckRec& rec,
                      std::int32_t mCnt, bool viewAll);
};

}  // namespace mirant::console
