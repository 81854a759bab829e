// Messages on 7498 through StrUDPSvrUDPRead, passed on to the message server.
#include "message_relay_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirant;
    fuzz::CheckMessageRelay(&relay::Relay::StrUDPSvrUDPRead, relay::Ports{}.msgRelay, data, size);
    return 0;
}
