// Keeps the peer host names resolved, off the listener threads.
//
// A name lookup can take many seconds (a resolver that does not answer), so
// the listener threads never make one: they ask Find for the last good
// address, which only takes a short lock. The resolver's own thread looks the
// names up when the endpoints start and again every `refreshEvery`, until
// they stop: a stopped relay neither looks names up nor logs about them. A name
// that stops resolving keeps its last good address; the failure is logged
// once, and once more when the name resolves again. Dotted addresses need no
// lookup and are never watched.
//
// The destructor never waits for a lookup under way: the thread is then left
// to finish it on its own (it touches nothing of ours but the state it
// shares, and logs nothing once stopped).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirant::relay {

class HostResolver {
public:
    // Looks `name` up (blocking); the IPv4 address in network byte order, or
    // false with the reason in `error`.
    using LookUp =
        std::function<bool(const std::string& name, std::uint32_t& address, std::string& error)>;
    using Log = std::function<void(const std::string&)>;

    static constexpr std::chrono::milliseconds kDefaultRefresh{60'000};

    // An empty `lookUp` means the system resolver.
    HostResolver(LookUp lookUp, Log log, std::chrono::milliseconds refreshEvery = kDefaultRefresh);
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // The hosts to keep resolved; looks the names among them up at once (on
    // the resolver's thread). Names already known keep their address. UI
    // thread.
    void Watch(const std::vector<std::string>& hosts);
    // No lookups until the next Watch; the answer of a lookup under way is
    // dropped, without a line; a line being logged is waited for. Find keeps
    // giving the last good addresses. UI thread.
    void StopWatching();

    // The last good address of a watched name. False, with the reason in
    // `error`, when it has none (not resolved yet, or never). Any thread;
    // never waits for a lookup.
    bool Find(std::string_view name, std::uint32_t& address, std::string& error) const;

private:
    struct Shared;
    static void Run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace mirant::relay
