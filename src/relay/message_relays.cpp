// StrUDPSvrUDPRead (7498 -> message server 7497) and MsgUDPSvrUDPRead
// (7497 -> contents application 8092): short messages passed on byte for
// byte, each shown as a line of the message log.
#include <string>

#include "relay/relay.h"
#include "relay/text.h"

namespace mirant::relay {
namespace {

// The log text of a message: its bytes up to the first zero byte.
std::string MessageText(std::span<const std::uint8_t> data) {
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    return DisplayText(bytes.substr(0, bytes.find('\0')));
}

void RelayMessage(std::span<const std::uint8_t> data, DatagramSender& out, RelayConsole& console,
                  const char* prefix, std::atomic<std::int32_t>& counter, Display panel,
                  const std::string& host, std::uint16_t port, InputCounters& counters) {
    // An empty datagram carries no message.
    if (data.empty()) {
        counters.CountRejected(Reject::Length);
        return;
    }
    counters.Count(counters.relayed);
    console.MessageLog(prefix + MessageText(data));
    console.Show(panel, counter.fetch_add(1, std::memory_order_relaxed) + 1);
    out.SendBuffer(host, port, data);
}

}  // namespace

void Relay::StrUDPSvrUDPRead(std::span<const std::uint8_t> data, DatagramSender& out) {
    RelayMessage(data, out, console_, "▷ Send :", state_.mMsgRcvCnt, Display::MsgRcvCntPanel,
                 state_.peers.MsgSvrIp, options_.ports.msgRelay, state_.traffic.In(Input::StrMsg));
}

void Relay::MsgUDPSvrUDPRead(std::span<const std::uint8_t> data, DatagramSender& out) {
    RelayMessage(data, out, console_, "▶ Recv :", state_.mMsgCnt, Display::MsgCntPanel,
                 state_.peers.ContentsSvrIp, options_.ports.contentsMsg,
                 state_.traffic.In(Input::MsgRelay));
}

}  // namespace mirant::relay
