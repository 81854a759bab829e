// A relay driven directly, handler by handler, with a recording console, a
// recording sender and a tick the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "../codec/packet_fixtures.h"
#include "../fakes/recording_console.h"
#include "../fakes/recording_sender.h"
#include "relay/relay.h"

namespace mirant::testing {

using namespace codec::testing;

inline std::atomic<std::int32_t> gTick{100000};
inline std::int32_t FakeTick() { return gTick.load(); }

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        gTick = 100000;
        relay::RelayOptions options;
        options.tick = FakeTick;
        options.ensureTelvoRunning = [this] { ++telvoCalls; };
        relay = std::make_unique<relay::Relay>(console, options);
        auto& peers = relay->State().peers;
        peers.ContentsSvrIp = "127.0.0.1";
        peers.OtherUdpSvrIp = "127.0.0.2";
        peers.MsgSvrIp = "127.0.0.3";
    }

    relay::RelayState& State() { return relay->State(); }
    void Skeleton(const std::vector<std::uint8_t>& d) { relay->UDPServerUDPRead(d, sender); }
    void Peer(const std::vector<std::uint8_t>& d) { relay->OtherUDPServerUDPRead(d, sender); }
    void Raw(const std::vector<std::uint8_t>& d) { relay->UDPRlySvrUDPRead(d, sender); }

    RecordingConsole console;
    RecordingSender sender;
    std::unique_ptr<relay::Relay> relay;
    int telvoCalls = 0;
};

// A sealed packet whose joint 0 holds a body.
inline codec::KPacket BodyPacket(std::uint8_t tag = 1) {
    codec::KPacket p = MakePacket(tag);
    SetJoint(p, 0, 0.5f, -0.25f, 2.0f, 2);
    return Seal(p);
}

inline std::vector<std::uint8_t> Packets(int n) {
    std::vector<std::uint8_t> d;
    for (int i = 0; i < n; ++i) {
        const auto b = Bytes(BodyPacket(static_cast<std::uint8_t>(i)));
        d.insert(d.end(), b.begin(), b.end());
    }
    return d;
}

// The frame text for Packets(n), spelt out: for each packet its tag digit
// with joint 0 as BodyPacket sets it, then 22 zero joints; '^' between.
inline std::string PacketsFrame(int n) {
    std::string frame;
    for (int i = 0; i < n; ++i) {
        const std::string tag(1, static_cast<char>('0' + i));
        if (i > 0) frame += '^';
        frame += tag + ",0.5,-0.25,2,2";
        for (int joint = 1; joint < 23; ++joint) frame += "/" + tag + ",0,0,0,0";
    }
    return frame;
}

inline std::vector<std::uint8_t> WithTrailing(std::vector<std::uint8_t> d, std::size_t extra) {
    for (std::size_t i = 0; i < extra; ++i) d.push_back(static_cast<std::uint8_t>(0x60 + i % 7));
    return d;
}

}  // namespace mirant::testing
