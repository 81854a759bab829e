// Messages on 7497 through MsgUDPSvrUDPRead, passed on to the contents
// application.
#include "message_relay_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirant;
    fuzz::CheckMessageRelay(&relay::Relay::MsgUDPSvrUDPRead, relay::Ports{}.contentsMsg, data,
                            size);
    return 0;
}
