/*
 * Finds the owner of an abstract Unix socket name by asking the kernel, over NETLINK_SOCK_DIAG,
 * for a dump of every Unix socket with its bound name and owner uid. It then scans the replies for
 * sockets bound to that name. The dump comes in several reads, each holding several messages, and
 * ends with NLMSG_DONE. Only then is the owner returned, because a later match may still change
 * it. A read failure, a kernel error or a match without a uid gives an empty answer with the
 * reason.
 */
#include "host/socket_owner.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sys/unique_fd.h"

namespace mirant::host {
namespace {

// The largest dump we read before giving up: a machine with a million Unix
// sockets is not one we can ask.
constexpr int kMaxReplies = 100'000;

}  // namespace

std::optional<SocketOwner> AbstractSocketOwner(std::string_view name, std::string& error) {
    // Closed however the dump ends.
    const sys::UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) {
        error = std::string("Cannot ask the kernel for socket owners: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    // Every state is asked for, so listeners as well as connected and unconnected sockets are
    // listed; the name and uid attributes are requested explicitly through udiag_show.
    query.request.udiag_states = ~0U;
    query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // A zeroed sockaddr_nl, whose port id is 0, addresses the kernel.
    if (::sendto(netlink.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        error = std::string("Cannot ask the kernel for socket owners: ") + std::strerror(errno);
        return std::nullopt;
    }

    SocketOwner owner;
    bool ownerKnown = true;
    alignas(nlmsghdr) char buffer[32768];
    // Each round is one recv; the bound stops a dump that never reaches NLMSG_DONE.
    for (int replies = 0; replies < kMaxReplies; ++replies) {
        const ssize_t got = ::recv(netlink.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = std::string("Cannot read the socket owners: ") +
                    (got < 0 ? std::strerror(errno) : "no answer");
            return std::nullopt;
        }
        int left = static_cast<int>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE) {
                // A match seen without a uid makes the owner unknowable, so no uid from another
                // match, or the default zero, is reported.
                if (owner.found && !ownerKnown) {
                    error = "The kernel does not tell socket owners";
                    return std::nullopt;
                }
                return owner;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                // The error field holds a negated errno, hence the sign flip.
                const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                error =
                    std::string("Cannot read the socket owners: ") + std::strerror(-failure->error);
                return std::nullopt;
            }
            const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
            // The attributes follow the unix_diag_msg; their length is the message length minus
            // the header and that struct.
            int attributesLength =
                static_cast<int>(message->nlmsg_len) - NLMSG_LENGTH(sizeof *socket);
            std::string_view bound;
            std::optional<uid_t> uid;
            for (auto* attribute =
                     reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(socket) + 1);
                 RTA_OK(attribute, attributesLength);
                 attribute = RTA_NEXT(attribute, attributesLength)) {
                const auto* data = static_cast<const char*>(RTA_DATA(attribute));
                if (attribute->rta_type == UNIX_DIAG_NAME) {
                    bound = std::string_view(data, RTA_PAYLOAD(attribute));
                } else if (attribute->rta_type == UNIX_DIAG_UID &&
                           RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                    std::uint32_t value;
                    std::memcpy(&value, data, sizeof value);
                    uid = value;
                }
            }
            // An abstract name: a zero byte, then the name without terminator.
            if (bound.size() != name.size() + 1 || bound.front() != '\0' ||
                bound.substr(1) != name) {
                continue;
            }
            // Sockets that merely share the name (a stream listener's accepted
            // ones) belong to whoever holds the listener; any other owner
            // than ours among them counts.
            if (!uid) {
                ownerKnown = false;
            } else if (!owner.found || *uid != ::getuid()) {
                owner.uid = *uid;
            }
            owner.found = true;
        }
    }
    error = "Too many sockets to tell their owners";
    return std::nullopt;
}

}  // namespace mirant::host
