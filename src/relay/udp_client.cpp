#include "relay/udp_client.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "relay/address.h"

namespace mirant::relay {

UdpClient::UdpClient() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw SendError(std::string("Cannot open the sending socket: ") + std::strerror(errno));
    // Room for bursts: a full batch of large frames from several listeners.
    const int size = 4 * 1024 * 1024;
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
}

UdpClient::~UdpClient() {
    if (fd_ >= 0) ::close(fd_);
}

BatchSender::BatchSender(const UdpClient& client, std::function<void(const std::string&)> onError)
    : client_(client), onError_(std::move(onError)), arena_(kArenaSize) {}

void BatchSender::SendBuffer(std::string_view host, std::uint16_t port,
                             std::span<const std::uint8_t> bytes) {
    if (host.empty() || host != lastHost_) {
        sockaddr_in addr;
        std::string error;
        if (!ResolveIPv4(host, port, addr, error)) throw SendError(error);
        // Only a dotted address is kept: a host name is looked up on every
        // send, so a changed name takes effect at once.
        if (host.find_first_not_of("0123456789.") == std::string_view::npos) {
            lastHost_.assign(host);
        } else {
            lastHost_.clear();
        }
        lastAddr_ = addr;
    }
    if (queued_ == kMaxQueued || arenaUsed_ + bytes.size() > arena_.size()) Flush();

    sockaddr_in& to = to_[queued_];
    to = lastAddr_;
    to.sin_port = htons(port);
    std::uint8_t* copy = arena_.data() + arenaUsed_;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    arenaUsed_ += bytes.size();

    iov_[queued_] = iovec{copy, bytes.size()};
    msghdr& h = msgs_[queued_].msg_hdr;
    h = msghdr{};
    h.msg_name = &to;
    h.msg_namelen = sizeof to;
    h.msg_iov = &iov_[queued_];
    h.msg_iovlen = 1;
    ++queued_;
}

void BatchSender::Flush() {
    std::size_t done = 0;
    while (done < queued_) {
        const int n = ::sendmmsg(client_.fd(), msgs_.data() + done,
                                 static_cast<unsigned>(queued_ - done), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The datagram at `done` was refused: report it and go on with the rest.
        const int error = n < 0 ? errno : EIO;
        if (onError_) {
            char ip[INET_ADDRSTRLEN] = "?";
            ::inet_ntop(AF_INET, &to_[done].sin_addr, ip, sizeof ip);
            onError_(std::string("Cannot send to ") + ip + ":" +
                     std::to_string(ntohs(to_[done].sin_port)) + ": " + std::strerror(error));
        }
        ++done;
    }
    queued_ = 0;
    arenaUsed_ = 0;
}

}  // namespace mirant::relay
