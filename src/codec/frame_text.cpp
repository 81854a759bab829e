/*
 * Turns one skeleton datagram into its text frame: each included packet's joints go into a stack
 * buffer as tag, three coordinates and state, groups split by '/' and packets by '^', then copied
 * once into the caller's string and, when a log is given, appended to it. The returning overload
 * wraps the filling one.
 */
#include "codec/frame_text.h"

#include "codec/number_format.h"

namespace mirant::codec {
namespace {

// Appends one packet group to `p` and returns the new end.
char* WritePacketGroup(const KPacket& packet, char* p) {
    // 48 is '0', so a head[5] of 2 gives the tag '2'.
    const int tagCode = 48 + packet.head[5];
    const char tag = tagCode > 255 ? '?' : static_cast<char>(static_cast<unsigned char>(tagCode));
    for (int j = 0; j < kJointsPerPacket; ++j) {
        const JointRec joint = packet.data[j];
        if (j != 0) *p++ = '/';
        *p++ = tag;
        *p++ = ',';
        p += FormatCoordinate(joint.x, p);
        *p++ = ',';
        p += FormatCoordinate(joint.y, p);
        *p++ = ',';
        p += FormatCoordinate(joint.z, p);
        *p++ = ',';
        const unsigned state = joint.state;
        // No leading zeros: 7 gives "7", and 142 gives '1', '4', '2'.
        if (state >= 100) *p++ = static_cast<char>('0' + state / 100);
        if (state >= 10) *p++ = static_cast<char>('0' + state / 10 % 10);
        *p++ = static_cast<char>('0' + state % 10);
    }
    return p;
}

}  // namespace

void EncodeFrameText(const UdpPckRec& rec, int count, bool viewAll, FrameLogStore* saveTo,
                     std::string& out) {
    out.clear();
    // A count below 1 writes no log line either; the cap keeps the text within the buffer.
    if (count < 1) return;
    if (count > kMaxPackets) count = kMaxPackets;

    // Write into a stack buffer and copy once: cheaper than growing the
    // string field by field.
    char buffer[kMaxFrameText];
    char* p = buffer;
    for (int i = 0; i < count; ++i) {
        const KPacket& packet = rec.slots[i];
        if (!viewAll && !HasBodyData(packet.data)) continue;
        p = WritePacketGroup(packet, p);
        if (i != count - 1) *p++ = '^';
    }
    out.assign(buffer, static_cast<std::size_t>(p - buffer));
    // After the assign, so the log holds exactly the bytes sent.
    if (saveTo != nullptr) saveTo->Append(out);
}

std::string EncodeFrameText(const UdpPckRec& rec, int count, bool viewAll, FrameLogStore* saveTo) {
    std::string text;
    EncodeFrameText(rec, count, viewAll, saveTo, text);
    return text;
}

std::vector<std::uint8_t> AnsiToBytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace mirant::codec
