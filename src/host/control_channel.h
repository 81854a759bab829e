// The local control channel: how sibling programs reach the running relay
// with the request numbers 1129, 1224 and 1226.
//
// The channel is the single-instance socket itself, a datagram socket bound
// to the abstract name "VortanSvr" (see single_instance.h). A request is one
// datagram holding the request number in ASCII decimal, optionally followed
// by a line feed, e.g. "1224\n". The kernel attaches the sender's
// credentials; requests from users other than the relay's own user and root
// are ignored, and so is anything that is not exactly one known number.
// Nothing is sent back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirant::host {

// The request number in a datagram, if it is one of the three.
std::optional<int> ParseRequest(std::string_view datagram);

// Lets `fd` (the instance socket) receive its senders' credentials.
bool EnableSenderCredentials(int fd);

// Reads one waiting datagram from `fd` without blocking; returns its request
// number when it is well formed and comes from this user or root.
std::optional<int> ReceiveRequest(int fd);

// Delivers one request to the running instance. False, with a message in
// `error`, when none runs or the request cannot be sent.
bool SendRequest(int number, std::string& error, std::string_view name = "VortanSvr");

}  // namespace mirant::host
