/*
 * Provides the millisecond tick, wires the six endpoints to this relay's traffic handlers, and
 * gathers the traffic figures. The Relay constructor settles its options, configures the
 * free-space floors of log.txt and Log.dat, then builds Endpoints with one lambda per listener
 * that calls the matching handler on this Relay, plus exception and resolver log callbacks that
 * write to ServiceLog with a per-endpoint prefix. Every UDP endpoint gets the shared resolver, its
 * own input counter and the output counters of the ports it sends to. Traffic reads those counters
 * with relaxed loads at any moment, and the destructor deactivates every endpoint.
 */
#include "relay/relay.h"

#include <time.h>

#include "codec/frame_text.h"
#include "relay/endpoints.h"

namespace mirant::relay {

// Monotonic milliseconds cut to 32 bits, so the tick wraps about every 49.7 days: 2^32 + 100 ms
// becomes 100. TickElapsed takes the wrap into account.
std::int32_t GetTickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sub-millisecond part of tv_nsec is dropped.
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

// Each output list pairs a destination port with its send counter: UDPServer has two (contents
// frame and peer), the others one. UDPRlySvr gets no exception handler, and HapticServer gets only
// its port.
Endpoints::Endpoints(UdpEndpoint::Handler skeleton, UdpEndpoint::ExceptionHandler skeletonError,
                     UdpEndpoint::Handler raw, UdpEndpoint::Handler peer,
                     UdpEndpoint::ExceptionHandler peerError, UdpEndpoint::Handler str,
                     UdpEndpoint::ExceptionHandler strError, UdpEndpoint::Handler msg,
                     UdpEndpoint::ExceptionHandler msgError, const Ports& ports,
                     HostResolver::LookUp lookUp, HostResolver::Log resolverLog,
                     std::chrono::milliseconds resolveEvery, TrafficCounters& traffic)
    : resolver(std::move(lookUp), std::move(resolverLog), resolveEvery),
      UDPServer(ports.skeleton, UdpClient, resolver, std::move(skeleton), std::move(skeletonError),
                &traffic.In(Input::Skeleton),
                {{{ports.contentsFrame, &traffic.Out(Output::ContentsFrame)},
                  {ports.peer, &traffic.Out(Output::PeerForward)}}}),
      UDPRlySvr(ports.rawRelay, UdpClient, resolver, std::move(raw), {}, &traffic.In(Input::Raw),
                {{{ports.contentsPeer, &traffic.Out(Output::ContentsPeer)}}}),
      OtherUDPServer(ports.peer, UdpClient, resolver, std::move(peer), std::move(peerError),
                     &traffic.In(Input::Peer),
                     {{{ports.contentsPeer, &traffic.Out(Output::ContentsPeer)}}}),
      StrUDPSvr(ports.strMsg, UdpClient, resolver, std::move(str), std::move(strError),
                &traffic.In(Input::StrMsg), {{{ports.msgRelay, &traffic.Out(Output::MsgServer)}}}),
      MsgUDPSvr(ports.msgRelay, UdpClient, resolver, std::move(msg), std::move(msgError),
                &traffic.In(Input::MsgRelay),
                {{{ports.contentsMsg, &traffic.Out(Output::ContentsMsg)}}}),
      HapticServer(ports.haptic) {}

Relay::Relay(RelayConsole& console, RelayOptions options)
    : console_(console),
      options_(std::move(options)),
      peerForward_("the peer relay",
                   [this](const std::string& line) { console_.ServiceLog(line); }) {
    // A caller may pass a null tick, which falls back to GetTickCount.
    if (options_.tick == nullptr) options_.tick = GetTickCount;
    // Pause and resume lines come from the listener threads; ServiceLog
    // never waits.
    auto notice = [this](const std::string& line) { console_.ServiceLog(line); };
    // Both floors share the same limit, free-space source, clock and notice.
    state_.FrameLog.Floor().Configure(options_.captureFloor, options_.freeSpace,
                                      options_.captureClockMs, notice);
    state_.logDatFloor.Configure(options_.captureFloor, options_.freeSpace, options_.captureClockMs,
                                 notice);
    // Reserving kMaxFrameText up front means encoding a frame up to that size does not reallocate
    // on the listener threads.
    frame_.reserve(codec::kMaxFrameText);
    peerFrame_.reserve(codec::kMaxFrameText);

    using Span = std::span<const std::uint8_t>;
    // Each prefix is a string literal, so capturing its pointer stays valid for the relay's
    // lifetime.
    auto log = [this](const char* prefix) {
        return [this, prefix](const std::string& message) {
            console_.ServiceLog(std::string(prefix) + message);
        };
    };
    // Built after options_ is settled, because the ports, lookUpHost and resolveEvery are read
    // from it. Resolver lines get no prefix.
    endpoints_ = std::make_unique<Endpoints>(
        [this](Span d, DatagramSender& out) { UDPServerUDPRead(d, out); }, log(""),
        [this](Span d, DatagramSender& out) { UDPRlySvrUDPRead(d, out); },
        [this](Span d, DatagramSender& out) { OtherUDPServerUDPRead(d, out); }, log("Other : "),
        [this](Span d, DatagramSender& out) { StrUDPSvrUDPRead(d, out); }, log("Msg : "),
        [this](Span d, DatagramSender& out) { MsgUDPSvrUDPRead(d, out); }, log("Msg-Relay : "),
        options_.ports, options_.lookUpHost, log(""), options_.resolveEvery, state_.traffic);
}

TrafficSnapshot Relay::Traffic() const {
    constexpr auto kRelaxed = std::memory_order_relaxed;
    const Endpoints& e = *endpoints_;
    const Ports& p = options_.ports;
    const TrafficCounters& t = state_.traffic;
    TrafficSnapshot s;
    // Entry i is paired with t.inputs[i] and s.inputs[i], so the port and Up() reported for an
    // input come from its position in this list.
    const std::array<std::pair<std::uint16_t, const UdpEndpoint*>, kInputCount> inputs = {{
        {p.skeleton, &e.UDPServer},
        {p.peer, &e.OtherUDPServer},
        {p.rawRelay, &e.UDPRlySvr},
        {p.strMsg, &e.StrUDPSvr},
        {p.msgRelay, &e.MsgUDPSvr},
    }};
    for (std::size_t i = 0; i < kInputCount; ++i) {
        const InputCounters& c = t.inputs[i];
        InputFigures& f = s.inputs[i];
        f.port = inputs[i].first;
        f.up = inputs[i].second->Up();
        f.received = c.received.load(kRelaxed);
        f.relayed = c.relayed.load(kRelaxed);
        f.skipped = c.skipped.load(kRelaxed);
        for (std::size_t r = 0; r < kRejectCount; ++r) f.rejected[r] = c.rejected[r].load(kRelaxed);
        f.lastDatagramMs = c.lastDatagramMs.load(kRelaxed);
    }
    // Likewise, position i names the port of t.outputs[i].
    const std::array<std::uint16_t, kOutputCount> outputs = {p.contentsFrame, p.contentsPeer,
                                                             p.contentsMsg, p.peer, p.msgRelay};
    for (std::size_t i = 0; i < kOutputCount; ++i) {
        s.outputs[i] = {outputs[i], t.outputs[i].sent.load(kRelaxed),
                        t.outputs[i].failures.load(kRelaxed)};
    }
    // The haptic TCP server has no input counter; it reports its connection figures instead.
    s.echo = {p.haptic, e.HapticServer.Up(), e.HapticServer.OpenConnections(),
              e.HapticServer.Evicted(), e.HapticServer.Refused()};
    return s;
}

// Runs DeactivateAll whether or not a START succeeded.
Relay::~Relay() { DeactivateAll(); }

}  // namespace mirant::relay
