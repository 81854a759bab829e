/*
 * Carries out both ends of the control channel. On the relay's side, AcceptClient takes one
 * connection and keeps it only for the relay's own user or root. ReadRequest then takes exactly
 * one message of at most kMaxRequestSize bytes, and ParseRequest turns it into a request number,
 * which SendAnswer later answers. On the client's side, Exchange vets the control folder, connects
 * with a time limit, checks that the socket's owner is this user, sends one message and waits up
 * to the deadline for one message back. SendRequest and QueryStatus both go through Exchange and
 * differ only in how they judge the answer.
 */
#include "host/control_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/control_folder.h"
#include "host/window_messages.h"
#include "sys/unix_address.h"

namespace mirant::host {

namespace {

constexpr std::string_view kStatusWord = "status";

// The longest request: "status\n" and the numbers are far shorter, and a
// longer message is cut, which marks it as no request.
constexpr std::size_t kMaxRequestSize = 64;

}  // namespace

std::optional<int> ParseRequest(std::string_view message) {
    // Only one trailing line feed is removed, so "1224\n\n" is no request.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    // The match is exact against std::to_string text, so "01224", "+1224" or " 1224" do not count.
    for (const int number : {kRecvDataRequest, kRecvCloseRequest, kOptrekRequest}) {
        if (message == std::to_string(number)) return number;
    }
    if (message == kStatusWord) return kStatusRequest;
    return std::nullopt;
}

std::string FailedAnswer(std::string_view reason) {
    std::string answer(kFailedPrefix);
    // Line breaks become spaces so the reason stays on one line ahead of the single closing line
    // feed: "disk\nfull" gives "FAILED: disk full\n".
    for (const char c : reason) answer += (c == '\n' || c == '\r') ? ' ' : c;
    answer += '\n';
    return answer;
}

AcceptedClient AcceptClient(int listenFd) {
    AcceptedClient result;
    // The connection is non-blocking, so the later recvmsg and send on it return at once.
    sys::UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (client.get() < 0) {
        // A client that gave up between connect and accept: look for the next.
        result.accepted = errno == ECONNABORTED || errno == EINTR;
        // Any other failure, such as EAGAIN with an empty queue, leaves accepted false: nobody is
        // waiting.
        return result;
    }
    // A refused client still counts as accepted, so the caller goes on accepting after it.
    result.accepted = true;
    ucred peer{};
    socklen_t length = sizeof peer;
    // SO_PEERCRED gives the connecting process's credentials. A failed lookup is treated like a
    // foreign user.
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        return result;  // closed here: no answer for another user
    }
    result.client = std::move(client);
    return result;
}

RequestRead ReadRequest(int clientFd, int& number) {
    char data[kMaxRequestSize];
    iovec iov{data, sizeof data};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(clientFd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return RequestRead::NotYet;
    }
    // n == 0 is a client that closed or sent an empty message. MSG_TRUNC marks a message longer
    // than the buffer, which is refused rather than parsed from its first 64 bytes.
    if (n <= 0 || (message.msg_flags & MSG_TRUNC) != 0) return RequestRead::Invalid;
    const auto request = ParseRequest(std::string_view(data, static_cast<std::size_t>(n)));
    if (!request) return RequestRead::Invalid;
    number = *request;
    return RequestRead::Request;
}

void SendAnswer(int clientFd, std::string_view text) {
    // Because of the cut, the client's buffer, also kMaxAnswerSize bytes, takes the answer whole.
    // The result of send is not looked at.
    text = text.substr(0, kMaxAnswerSize);
    ::send(clientFd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

namespace {

// Sends `request` to the relay and waits for its answer, which it leaves in
// `answer`. False, with the reason in `error`; `unanswered` is the reason
// when no answer came in time.
bool Exchange(std::string_view request, std::string& answer, std::string& error,
              const std::filesystem::path& folder, int timeoutMs, const char* unanswered) {
    answer.clear();
    bool missing = false;
    // A folder that does not exist means no relay has run, so it is reported as Mirant not
    // running.
    if (!CheckControlFolder(folder, missing, error)) {
        if (missing) error = "Mirant is not running";
        return false;
    }
    const std::filesystem::path socketPath = folder / std::string(kInstanceName);
    const std::optional<sys::UnixAddress> address = sys::MakeUnixAddress(socketPath.native());
    if (!address) {
        error = "Cannot use " + socketPath.string() + ": the path is too long for a socket";
        return false;
    }

    const sys::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0) {
        error = std::string("Cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    // A relay whose queue of connections is full makes connect wait: at most
    // as long as the answer may take.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // EAGAIN from connect is taken as the send time limit running out while the relay's queue
    // stayed full.
    if (::connect(fd, address->get(), address->length) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) {
            error = "Mirant is not running";
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            error = unanswered;
        } else {
            error = "Cannot reach Mirant at " + socketPath.string() + ": " + std::strerror(errno);
        }
        return false;
    }
    // The folder is ours; the socket in it must be too.
    ucred peer{};
    socklen_t length = sizeof peer;
    // Only this user is accepted here, unlike the relay's side, which also takes root.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        error = "The control socket " + socketPath.string() + " belongs to another user (uid " +
                std::to_string(peer.uid) + "): the request was not sent";
        return false;
    }
    // The request must go out as one whole message; a partial send is treated as failure.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        error = std::string("Cannot deliver the request: ") + std::strerror(errno);
        return false;
    }

    // The deadline is fixed once, so retries after EINTR do not lengthen the total wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char data[kMaxAnswerSize];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A remaining time of exactly zero still polls once without waiting.
        if (left.count() < 0) break;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        // A poll error or a timeout ends the loop with the `unanswered` reason.
        if (polled <= 0) break;
        const ssize_t n = ::recv(fd, data, sizeof data, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A hang-up also wakes poll, and recv then returns 0, which lands here.
        if (n <= 0) {
            error =
                "Mirant closed the connection without an answer (the request was refused, "
                "or Mirant ended)";
            return false;
        }
        // The first message is the whole answer.
        answer.assign(data, static_cast<std::size_t>(n));
        return true;
    }
    error = unanswered;
    return false;
}

}  // namespace

bool SendRequest(int number, std::string& error, const std::filesystem::path& folder,
                 int timeoutMs) {
    if (timeoutMs <= 0) {
        // A timeout of zero or less picks the default for the request: the longer limit for 1224,
        // the shorter for the others.
        timeoutMs = number == kRecvCloseRequest ? kCloseAnswerTimeoutMs : kAnswerTimeoutMs;
    }
    std::string answer;
    if (!Exchange(std::to_string(number) + "\n", answer, error, folder, timeoutMs,
                  "The request was not confirmed (Mirant is not answering)")) {
        return false;
    }
    // The comparison is exact, trailing line feed included.
    if (answer == kDoneAnswer) return true;
    if (answer.starts_with(kFailedPrefix)) {
        // The relay's reason follows the prefix: "FAILED: log not saved\n" leaves "log not saved".
        error = answer.substr(kFailedPrefix.size());
        if (!error.empty() && error.back() == '\n') error.pop_back();
    } else {
        error = "Unexpected answer from Mirant";
    }
    return false;
}

bool QueryStatus(std::string& status, std::string& error, const std::filesystem::path& folder,
                 int timeoutMs) {
    // Whatever message comes back is handed on as the status, with no check of its content.
    return Exchange(std::string(kStatusWord) + "\n", status, error, folder, timeoutMs,
                    "The status request was not answered (Mirant is not answering)");
}

}  // namespace mirant::host
