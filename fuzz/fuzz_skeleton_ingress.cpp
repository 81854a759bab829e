// Skeleton datagrams (7500) through UDPServerUDPRead.
#include "codec/frame_text.h"
#include "frame_readback.h"
#include "fuzz_check.h"
#include "relay_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirant;
    fuzz::HandlerRun run;
    fuzz::RunHandler(&relay::Relay::UDPServerUDPRead, data, size, run);
    const relay::Ports ports;
    for (const auto& frame : run.sender.To(ports.contentsFrame)) {
        // The frame buffer is reserved for the longest frame, so a datagram
        // never makes the listener allocate.
        FUZZ_CHECK(frame.bytes.size() <= codec::kMaxFrameText);
        fuzz::CheckFrame(frame.Text(), run.datagram, (run.flags & 0x10) != 0);
    }
    for (const auto& forwarded : run.sender.To(ports.peer)) {
        FUZZ_CHECK(forwarded.bytes == run.datagram);
    }
    return 0;
}
