// Any datagram on 7502 through UDPRlySvrUDPRead: passed on unchanged.
#include "fuzz_check.h"
#include "relay_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirant;
    fuzz::HandlerRun run;
    fuzz::RunHandler(&relay::Relay::UDPRlySvrUDPRead, data, size, run);
    // Every datagram the handler sent must go to the contents peer port, byte for byte equal to
    // the input datagram.
    for (const auto& sent : run.sender.sent) {
        FUZZ_CHECK(sent.port == relay::Ports{}.contentsPeer);
        FUZZ_CHECK(sent.bytes == run.datagram);
    }
    return 0;
}
