// Datagrams of a peer relay (7499) through OtherUDPServerUDPRead.
#include "codec/frame_text.h"
#include "frame_readback.h"
#include "fuzz_check.h"
#include "relay_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirant;
    fuzz::HandlerRun run;
    fuzz::RunHandler(&relay::Relay::OtherUDPServerUDPRead, data, size, run);
    const relay::Ports ports;
    // Only frames the handler sent to the contents peer port are checked, and an input that
    // produced none passes.
    for (const auto& frame : run.sender.To(ports.contentsPeer)) {
        FUZZ_CHECK(frame.bytes.size() <= codec::kMaxFrameText);
        // Flag bit 0x10 chooses whether packets without body data are expected in the frame.
        fuzz::CheckFrame(frame.Text(), run.datagram, (run.flags & 0x10) != 0);
    }
    return 0;
}
