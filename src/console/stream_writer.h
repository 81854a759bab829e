// Writes log lines to a stream (standard error) without ever making the
// caller wait for it.
//
// The caller (the UI thread) only appends the lines to a bounded backlog; a
// thread of the writer's own puts them out. A stream whose reader stops
// reading (a stalled pipe, a terminal on hold) therefore holds up neither the
// relay's requests nor its close. When the backlog is full, lines are counted
// instead, and nothing more enters until the writer has caught up, so the
// count ("… N log lines dropped") stands exactly where the lines went
// missing; it is written as soon as writing works again.
//
// The writer never blocks in a write either: it writes through a descriptor
// of its own in non-blocking mode (pipes, FIFOs and terminals are opened
// anew for that, so the mode does not change the stream for anyone else who
// shares it), with MSG_DONTWAIT on a socket, and it waits for room with poll,
// which the destructor interrupts. At the end it keeps writing for at most
// `finalGrace`, then gives up on what is left: the program's exit must not
// wait on a reader that may never come back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/unique_fd.h"

namespace mirant::console {

// Appends `line` to `out` with control characters written as \xNN (a relayed
// message may carry any byte), so that each line stays one line and cannot
// drive a terminal, followed by a line feed.
void AppendLogLine(std::string& out, std::string_view line);

class StreamWriter {
public:
    static constexpr std::size_t kDefaultBacklog = 1u << 20;  // bytes
    static constexpr std::chrono::milliseconds kDefaultFinalGrace{2000};

    // `fd` stays open and owned by the caller; the writer works on a
    // descriptor of its own.
    // `droppedPrefix` goes before the writer's own count of dropped lines
    // (the journal's level, when the other lines carry theirs).
    explicit StreamWriter(int fd, std::size_t backlog = kDefaultBacklog,
                          std::chrono::milliseconds finalGrace = kDefaultFinalGrace,
                          std::string droppedPrefix = {});
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // Queues the lines, in order, or counts those that do not fit. Never
    // waits for the stream. Any thread.
    void Write(const std::vector<std::string>& lines);

private:
    void Run();
    // Writes `text` whole unless the writer stops and its grace runs out;
    // false then.
    bool WriteOut(std::string_view text);
    void Wake();

    const std::size_t backlog_;
    const std::chrono::milliseconds finalGrace_;
    const std::string droppedPrefix_;
    sys::UniqueFd fd_;
    bool socket_ = false;
    sys::UniqueFd wakeFd_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;       // text not yet taken by the writer thread
    std::size_t inFlight_ = 0;  // bytes the writer thread holds, not yet written
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point giveUpAt_;
    std::thread thread_;
};

}  // namespace mirant::console
