// Who holds an abstract Unix-domain socket name.
//
// Abstract names carry no permissions: any local user can bind any free one.
// The kernel's socket diagnostics tell the owner of the socket bound to a
// name, which is how the single-instance lock and the control channel tell a
// copy of the relay run by this user from a name taken by someone else.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace mirant::host {

struct SocketOwner {
    bool found = false;  // false: no socket is bound to the name right now
    uid_t uid = 0;       // the owner, when found
};

// The owner of the socket bound to the abstract name `name` (without the
// leading zero byte) in this network namespace. Empty, with the reason in
// `error`, when the kernel cannot be asked.
std::optional<SocketOwner> AbstractSocketOwner(std::string_view name, std::string& error);

}  // namespace mirant::host
