#include "host/control_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "host/socket_owner.h"
#include "host/window_messages.h"
#include "sys/abstract_socket.h"
#include "sys/unique_fd.h"

namespace mirant::host {

namespace {
constexpr std::string_view kStatusWord = "status";
}  // namespace

std::optional<int> ParseRequest(std::string_view datagram) {
    if (!datagram.empty() && datagram.back() == '\n') datagram.remove_suffix(1);
    for (const int number : {kRecvDataRequest, kRecvCloseRequest, kOptrekRequest}) {
        if (datagram == std::to_string(number)) return number;
    }
    if (datagram == kStatusWord) return kStatusRequest;
    return std::nullopt;
}

bool EnableSenderCredentials(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

std::optional<Request> ReceiveRequest(int fd) {
    Request request;
    char data[64];
    iovec iov{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_name = &request.from;
    msg.msg_namelen = sizeof request.from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return std::nullopt;

    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        }
    }
    if (sender == nullptr) return std::nullopt;
    ucred who;
    std::memcpy(&who, sender, sizeof who);
    if (who.uid != ::getuid() && who.uid != 0) return std::nullopt;
    const auto number = ParseRequest(std::string_view(data, static_cast<std::size_t>(n)));
    if (!number) return std::nullopt;
    request.number = *number;
    request.fromLength = msg.msg_namelen;
    return request;
}

void AcknowledgeRequest(int fd, const Request& request) { AnswerRequest(fd, request, "OK\n"); }

void AnswerRequest(int fd, const Request& request, std::string_view text) {
    if (request.fromLength <= sizeof(sa_family_t)) return;  // unnamed sender
    text = text.substr(0, kMaxAnswerSize);
    ::sendto(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&request.from), request.fromLength);
}

namespace {

// Reads one datagram that reached our address into `text`; true when it came
// from the socket bound to the instance name and was sent by a process of
// our own user. Anything else that reaches our address is passed over.
bool ReceiveAnswer(int fd, const sys::AbstractAddress& instance, std::string& text) {
    char data[kMaxAnswerSize];
    iovec iov{data, sizeof data};
    sockaddr_un from{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return false;
    if (msg.msg_namelen != instance.length ||
        std::memcmp(&from, &instance.address, static_cast<std::size_t>(instance.length)) != 0) {
        return false;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred who;
            std::memcpy(&who, CMSG_DATA(c), sizeof who);
            if (who.uid != ::getuid()) return false;
            text.assign(data, static_cast<std::size_t>(n));
            return true;
        }
    }
    return false;
}

// Datagrams read while waiting for the answer, at most: a flood from
// elsewhere ends the wait rather than prolonging it.
constexpr int kMaxAnswersRead = 64;

// Sends `request` to the running instance and waits for an answer from it
// that `accept` takes, which it leaves in `answer`. False, with the reason in
// `error`, as SendRequest describes; `unanswered` is the reason when no
// accepted answer came in time.
bool Exchange(std::string_view request, std::string& answer, std::string& error,
              std::string_view name, int timeoutMs, bool (*accept)(const std::string&),
              const char* unanswered) {
    const std::optional<sys::AbstractAddress> address = sys::MakeAbstractAddress(name);
    if (!address) {
        error = "Instance name too long";
        return false;
    }

    // Any local user can bind the name; a request goes only to a relay run
    // by our own user, never to whoever else holds it.
    std::string ownerError;
    const std::optional<SocketOwner> owner = AbstractSocketOwner(name, ownerError);
    if (!owner) {
        error = "Cannot tell who holds the instance name: " + ownerError;
        return false;
    }
    if (!owner->found) {
        error = "Mirant is not running";
        return false;
    }
    if (owner->uid != ::getuid()) {
        error = "The instance name is held by another user (uid " + std::to_string(owner->uid) +
                "): the request was not sent";
        return false;
    }

    const sys::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0) {
        error = std::string("Cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    // An address of our own (the kernel picks a unique abstract one), so the
    // answer can find us, and the answer's sender as the kernel saw it.
    sa_family_t family = AF_UNIX;
    const bool bound = EnableSenderCredentials(fd) &&
                       ::bind(fd, reinterpret_cast<const sockaddr*>(&family), sizeof family) == 0;
    const int bindError = errno;
    const ssize_t sent =
        ::sendto(fd, request.data(), request.size(), 0, address->get(), address->length);
    const int sendError = errno;
    if (sent != static_cast<ssize_t>(request.size())) {
        if (sendError == ECONNREFUSED || sendError == ENOENT) {
            error = "Mirant is not running";
        } else {
            error = std::string("Cannot deliver the request: ") + std::strerror(sendError);
        }
        return false;
    }
    if (!bound) {
        error = std::string("Cannot wait for the answer: ") + std::strerror(bindError);
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int read = 0; read < kMaxAnswersRead; ++read) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) break;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        if (ReceiveAnswer(fd, *address, answer) && accept(answer)) return true;
    }
    answer.clear();
    error = unanswered;
    return false;
}

}  // namespace

bool SendRequest(int number, std::string& error, std::string_view name, int timeoutMs) {
    std::string answer;
    return Exchange(
        std::to_string(number) + "\n", answer, error, name, timeoutMs,
        [](const std::string& text) { return text == "OK\n"; },
        "The request was not confirmed (refused, or Mirant is not answering)");
}

bool QueryStatus(std::string& status, std::string& error, std::string_view name, int timeoutMs) {
    return Exchange(
        std::string(kStatusWord) + "\n", status, error, name, timeoutMs,
        [](const std::string& text) { return !text.empty(); },
        "The status request was not answered (refused, or Mirant is not answering)");
}

}  // namespace mirant::host
