#include "console/stream_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "console/log_queue.h"

namespace mirant::console {
namespace {

// A descriptor of our own for `fd` that never blocks: a fresh open file
// description for a pipe, FIFO or terminal (O_NONBLOCK on a shared one would
// change it for the shell and every other process writing to it). Other
// kinds are duplicated: sockets are written with MSG_DONTWAIT, and files do
// not stall.
int OwnDescriptor(int fd, bool& socket) {
    struct stat st {};
    socket = false;
    if (::fstat(fd, &st) != 0) return -1;
    socket = S_ISSOCK(st.st_mode);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) return own;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

void AppendLogLine(std::string& out, std::string_view line) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '\n';
}

StreamWriter::StreamWriter(int fd, std::size_t backlog, std::chrono::milliseconds finalGrace,
                           std::string droppedPrefix)
    : backlog_(backlog), finalGrace_(finalGrace), droppedPrefix_(std::move(droppedPrefix)) {
    fd_ = sys::UniqueFd(OwnDescriptor(fd, socket_));
    wakeFd_ = sys::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (fd_.get() < 0 || wakeFd_.get() < 0) return;  // nowhere to write: lines are dropped
    thread_ = std::thread([this] { Run(); });
}

StreamWriter::~StreamWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        giveUpAt_ = std::chrono::steady_clock::now() + finalGrace_;
    }
    changed_.notify_all();
    Wake();
    if (thread_.joinable()) thread_.join();
}

void StreamWriter::Write(const std::vector<std::string>& lines) {
    std::string text;
    bool added = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines) {
            text.clear();
            AppendLogLine(text, line);
            // After a drop nothing enters until the writer has caught up.
            if (!thread_.joinable() || dropped_ > 0 ||
                pending_.size() + inFlight_ + text.size() > backlog_) {
                ++dropped_;
                continue;
            }
            pending_ += text;
            added = true;
        }
    }
    if (added) changed_.notify_one();
}

void StreamWriter::Wake() {
    if (wakeFd_.get() < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

void StreamWriter::Run() {
    std::string text;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            inFlight_ = 0;
            // Caught up: the count of what went missing comes first.
            if (pending_.empty() && dropped_ > 0) {
                AppendLogLine(pending_,
                              droppedPrefix_ + LogQueue::DroppedLine(std::exchange(dropped_, 0)));
            }
            changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (pending_.empty()) return;  // stopping, all written
            text.clear();
            text.swap(pending_);
            inFlight_ = text.size();
        }
        if (!WriteOut(text)) return;  // the grace ran out: the rest is lost
    }
}

bool StreamWriter::WriteOut(std::string_view text) {
    while (!text.empty()) {
        // A blocking descriptor (one we could not open anew) is written in
        // pieces that fit once poll reports room.
        const std::size_t piece = std::min<std::size_t>(text.size(), PIPE_BUF);
        const ssize_t n = socket_
                              ? ::send(fd_.get(), text.data(), piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(fd_.get(), text.data(), piece);
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;  // a broken stream: lost
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    giveUpAt_ - std::chrono::steady_clock::now());
                if (left.count() <= 0) return false;
                timeout = static_cast<int>(left.count()) + 1;
            }
        }
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wakeFd_.get(), POLLIN, 0}};
        if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t r = ::read(wakeFd_.get(), &count, sizeof count);
        }
    }
    return true;
}

}  // namespace mirant::console
