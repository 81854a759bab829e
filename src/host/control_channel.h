// The local control channel: how sibling programs reach the running relay
// with the request numbers 1129, 1224 and 1226, and how anyone of the
// relay's user asks for its state with the word "status".
//
// The channel is the single-instance socket itself, a datagram socket bound
// to the abstract name "VortanSvr" (see single_instance.h). A request is one
// datagram holding the request number in ASCII decimal, optionally followed
// by a line feed, e.g. "1224\n", or the word "status" the same way. The
// kernel attaches the sender's credentials; requests from users other than
// the relay's own user and root are ignored, and so is anything that is not
// exactly one known request. A sender that has an address of its own (an
// autobound one will do) gets "OK\n" back once the relay has handled its
// request on the UI thread, so it knows the request was accepted, or for
// "status" the relay's state as text, in one datagram of at most
// kMaxAnswerSize bytes; nothing answers a refused one.
//
// Any local user can bind the abstract name, so SendRequest first asks the
// kernel who holds it and sends only to a socket of its own user, and it
// takes as the answer only a datagram sent from the instance name by a
// process of its own user (the kernel vouches for the sender's credentials).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirant::host {

// The status request has no window-message number: it travels as a word,
// and this value stands for it among the numbers.
inline constexpr int kStatusRequest = 0;

// The longest answer the relay sends and a sender takes.
inline constexpr std::size_t kMaxAnswerSize = 4096;

// The request in a datagram, if it is one of the three numbers or the word
// "status" (then kStatusRequest).
std::optional<int> ParseRequest(std::string_view datagram);

// Lets `fd` (the instance socket) receive its senders' credentials.
bool EnableSenderCredentials(int fd);

// An accepted request and where its answer goes.
struct Request {
    int number = 0;
    sockaddr_un from{};
    socklen_t fromLength = 0;  // 0 or a bare family: the sender cannot be answered
};

// Reads one waiting datagram from `fd` without blocking; returns the request
// when it is well formed and comes from this user or root.
std::optional<Request> ReceiveRequest(int fd);

// Tells the sender its request was handled ("OK\n"). Never blocks; a sender
// that has gone or cannot be answered is not an error.
void AcknowledgeRequest(int fd, const Request& request);

// Sends `text` to the sender as its answer, cut to kMaxAnswerSize bytes.
// Never blocks, like AcknowledgeRequest.
void AnswerRequest(int fd, const Request& request, std::string_view text);

// Delivers one request to the running instance and waits up to `timeoutMs`
// for its answer. False, with a message in `error`, when none runs, another
// user holds the name (the request is then not sent), the request cannot be
// sent, or it was not confirmed in time (refused, or the relay is not serving
// its requests).
bool SendRequest(int number, std::string& error, std::string_view name = "VortanSvr",
                 int timeoutMs = 10'000);

// Asks the running instance for its state and waits up to `timeoutMs` for
// the answer, which it puts in `status`. Fails as SendRequest does.
bool QueryStatus(std::string& status, std::string& error, std::string_view name = "VortanSvr",
                 int timeoutMs = 10'000);

}  // namespace mirant::host
