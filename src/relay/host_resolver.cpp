/*
 * Keeps a cache of IPv4 addresses for watched host names, filled by one background thread, so that
 * Find, called from listener threads, only takes a lock. Watch replaces the list and wakes the
 * thread. The thread looks each name up outside the lock, stores the answer and logs only changes
 * between resolving and failing. It then sleeps until the refresh period passes or Watch is called
 * again. All state lives in Shared behind a shared_ptr that the thread also holds, so a thread the
 * destructor detaches still has valid memory.
 */
#include "relay/host_resolver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "relay/address.h"

namespace mirant::relay {

struct HostResolver::Shared {
    struct Entry {
        std::string name;
        // known stays true after a later failed lookup, so Find goes on giving the last good
        // address while failing and error describe the newest attempt.
        bool known = false;
        std::uint32_t address = 0;
        bool failing = false;
        std::string error;
    };

    LookUp lookUp;
    Log log;
    std::chrono::milliseconds refreshEvery;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
    std::uint64_t generation = 0;  // moved by Watch: look up at once
    bool busy = false;             // the thread is between lookups
    bool watching = false;         // between Watch and StopWatching
    bool stop = false;
    // The thread is in the log callback, outside the lock (so that Find on
    // the listeners never waits for a line to be written). StopWatching and
    // the destructor wait for it: once they return, no line comes.
    bool logging = false;

    Entry* Find(std::string_view name) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.name == name; });
        return it == entries.end() ? nullptr : &*it;
    }
};

namespace {

std::string Dotted(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool SystemLookUp(const std::string& name, std::uint32_t& address, std::string& error) {
    in_addr found{};
    if (!LookUpIPv4(name, found, error)) return false;
    address = found.s_addr;
    return true;
}

}  // namespace

HostResolver::HostResolver(LookUp lookUp, Log log, std::chrono::milliseconds refreshEvery)
    : shared_(std::make_shared<Shared>()) {
    // An empty LookUp falls back to the system resolver through LookUpIPv4.
    shared_->lookUp = lookUp ? std::move(lookUp) : LookUp(SystemLookUp);
    shared_->log = std::move(log);
    shared_->refreshEvery = refreshEvery;
}

HostResolver::~HostResolver() {
    bool busy = false;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stop = true;
        // Waits for a line being logged to finish, so no log call happens after the destructor
        // returns.
        shared_->changed.wait(lock, [&] { return !shared_->logging; });
        busy = shared_->busy;
    }
    shared_->changed.notify_all();
    if (!thread_.joinable()) return;
    // Idle, it sees the stop at once; in a lookup it may hang for long.
    if (busy) {
        // The detached thread keeps its own shared_ptr to Shared and returns when it next takes
        // the lock and sees stop.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void HostResolver::Watch(const std::vector<std::string>& hosts) {
    bool any = false;
    {
        std::lock_guard lock(shared_->mutex);
        std::vector<Shared::Entry> entries;
        for (const auto& host : hosts) {
            in_addr ignored{};
            // Dotted addresses and empty names need no lookup, so they are not watched; a name
            // listed twice is kept once.
            if (host.empty() || ParseIPv4(host, ignored)) continue;
            if (std::any_of(entries.begin(), entries.end(),
                            [&](const Shared::Entry& e) { return e.name == host; })) {
                continue;
            }
            // A name watched before keeps its last answer and failing state, so watching again
            // neither forgets an address nor repeats a failure line.
            const Shared::Entry* old = shared_->Find(host);
            Shared::Entry entry;
            if (old != nullptr) {
                entry = *old;
            } else {
                entry.name = host;
            }
            entries.push_back(std::move(entry));
        }
        shared_->entries = std::move(entries);
        shared_->watching = true;
        // A new generation makes the thread look up at once instead of waiting for the refresh
        // time.
        ++shared_->generation;
        any = !shared_->entries.empty();
    }
    shared_->changed.notify_all();
    // Only the first Watch that lists a name starts the thread; later calls only wake it.
    if (any && !thread_.joinable()) {
        thread_ = std::thread([shared = shared_] { Run(shared); });
    }
}

void HostResolver::StopWatching() {
    {
        std::unique_lock lock(shared_->mutex);
        shared_->watching = false;
        shared_->changed.wait(lock, [&] { return !shared_->logging; });
    }
    shared_->changed.notify_all();
}

bool HostResolver::Find(std::string_view name, std::uint32_t& address, std::string& error) const {
    std::lock_guard lock(shared_->mutex);
    const Shared::Entry* entry = shared_->Find(name);
    if (entry != nullptr && entry->known) {
        address = entry->address;
        return true;
    }
    error = "Cannot resolve host " + std::string(name) + ": " +
            (entry == nullptr       ? std::string("not watched")
             : entry->error.empty() ? std::string("not resolved yet")
                                    : entry->error);
    return false;
}

void HostResolver::Run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::uint64_t seen = 0;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<std::string> names;
        {
            std::unique_lock lock(s.mutex);
            // With nothing watched the thread sleeps without a timeout. next starts at now, so the
            // first pass does not wait: with refreshEvery at 60 s, names are looked up at Watch,
            // then every 60 s, or at once on another Watch.
            if (!s.watching) s.changed.wait(lock, [&] { return s.stop || s.watching; });
            s.changed.wait_until(lock, next,
                                 [&] { return s.stop || !s.watching || s.generation != seen; });
            if (s.stop) return;
            if (!s.watching) continue;
            seen = s.generation;
            next = std::chrono::steady_clock::now() + s.refreshEvery;
            for (const auto& entry : s.entries) names.push_back(entry.name);
            s.busy = true;
        }
        // The lookups run without the lock, so a slow resolver never holds up Find.
        for (const auto& name : names) {
            std::uint32_t address = 0;
            std::string error;
            const bool found = s.lookUp(name, address, error);
            std::string line;
            {
                std::lock_guard lock(s.mutex);
                if (s.stop) return;  // the relay is gone: nothing to tell
                // Stopped meanwhile: the answer is dropped, and so are its lines.
                if (!s.watching) break;
                Shared::Entry* entry = s.Find(name);
                if (entry == nullptr) continue;  // no longer watched
                if (found) {
                    if (entry->failing) {
                        line = "Host " + name + " resolves again to " + Dotted(address);
                    }
                    entry->known = true;
                    entry->address = address;
                    entry->failing = false;
                    entry->error.clear();
                } else {
                    // Only the change from resolving to failing is logged, with its reason;
                    // repeated failures only update error.
                    if (!entry->failing) line = "Cannot resolve host " + name + ": " + error;
                    entry->failing = true;
                    entry->error = error;
                }
                if (line.empty() || !s.log) continue;
                // The line is written outside the lock; the logging flag makes StopWatching and
                // the destructor wait until it is done.
                s.logging = true;
            }
            try {
                s.log(line);
            } catch (...) {
                // A line the log cannot take is lost; the lookups go on.
            }
            {
                std::lock_guard lock(s.mutex);
                s.logging = false;
            }
            s.changed.notify_all();
        }
        std::lock_guard lock(s.mutex);
        // busy tells the destructor whether joining could wait on a lookup.
        s.busy = false;
    }
}

}  // namespace mirant::relay
