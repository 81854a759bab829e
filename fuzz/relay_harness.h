// Drives one of the relay's datagram handlers with a fuzz input, the way its
// listener thread would, but without sockets: a fresh relay with a recording
// console and a recording sender per input.
//
// Input layout: the first byte sets the relay up, the rest is the datagram.
//   bit 0 Skip        bit 1 View       bit 2 Disp        bit 3 Save
//   bit 4 A (view all)
//   bit 5 seal: every whole 310-byte packet gets its correct checksum first,
//         so that the fuzzer gets past the check into the frame encoder
//   bit 6 the endpoints are stopping
//   bit 7 no contents address (its sends fail) and the peer forward off
// The datagram is handled three times, the tick moving 700 ms each time, so
// that the skip cadence and the rate windows are reached too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codec/capture_files.h"
#include "codec/packet.h"
#include "fakes/recording_console.h"
#include "fakes/recording_sender.h"
#include "relay/relay.h"

namespace mirant::fuzz {

inline std::int32_t gFuzzTick = 0;
inline std::int32_t FuzzTick() { return gFuzzTick; }

inline constexpr int kHandlerRounds = 3;

using Handler = void (relay::Relay::*)(std::span<const std::uint8_t>, relay::DatagramSender&);

struct HandlerRun {
    testing::RecordingConsole console;
    testing::RecordingSender sender;
    std::vector<std::uint8_t> datagram;
    std::uint8_t flags = 0;
};

inline void SealPackets(std::vector<std::uint8_t>& datagram) {
    const std::size_t whole = codec::PacketCount(datagram.size());
    for (std::size_t i = 0; i < whole; ++i) {
        codec::KPacket packet;
        std::uint8_t* at = datagram.data() + i * codec::kPacketSize;
        std::memcpy(&packet, at, sizeof packet);
        at[offsetof(codec::KPacket, crc)] = codec::KPacketCrc(packet);
    }
}

// Runs `handler` on the input; `run` keeps what the relay reported and sent.
inline void RunHandler(Handler handler, const std::uint8_t* data, std::size_t size,
                       HandlerRun& run) {
    if (size == 0) return;
    run.flags = data[0];
    run.datagram.assign(data + 1, data + size);
    if ((run.flags & 0x20) != 0) SealPackets(run.datagram);

    gFuzzTick = 100000;
    relay::RelayOptions options;
    options.tick = FuzzTick;
    options.localIpAddress = [] { return std::string("127.0.0.1"); };
    options.localBroadcastAddress = [] { return std::string("127.255.255.255"); };
    relay::Relay relay(run.console, options);
    relay::RelayState& s = relay.State();
    s.switches.skip = (run.flags & 0x01) != 0;
    s.switches.view = (run.flags & 0x02) != 0;
    s.switches.disp = (run.flags & 0x04) != 0;
    s.switches.save = (run.flags & 0x08) != 0;
    s.switches.viewAll = (run.flags & 0x10) != 0;
    s.ServerStopping = (run.flags & 0x40) != 0;
    const bool offline = (run.flags & 0x80) != 0;
    s.peers.ContentsSvrIp = offline ? "" : "127.0.0.1";
    s.peers.OtherUdpSvrIp = offline ? "0.0.0.0" : "127.0.0.2";
    s.peers.MsgSvrIp = "127.0.0.3";
    // Log.dat goes nowhere: the fuzzer would otherwise fill the disk. The
    // relay refuses to append to a device, as it would for a site's.
    s.LogDatName = "/dev/null";

    for (int round = 0; round < kHandlerRounds; ++round) {
        try {
            (relay.*handler)(run.datagram, run.sender);
        } catch (const relay::SendError&) {
            // What the endpoint reports as one line; not a fault of the handler.
        } catch (const codec::CaptureFileError&) {
            // Likewise: Log.dat refused (see LogDatName above).
        }
        gFuzzTick += 700;
    }
}

}  // namespace mirant::fuzz
