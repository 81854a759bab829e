// The local control channel: how sibling programs reach the running relay
// with the request numbers 1129, 1224 and 1226, and how anyone of the
// relay's user asks for its state with the word "status".
//
// The channel is the SOCK_SEQPACKET socket "VortanSvr" in the control folder
// (control_folder.h), opened by the holder of the instance lock
// (single_instance.h). One connection carries one request: the client sends
// one message holding the request number in ASCII decimal, optionally
// followed by a line feed, e.g. "1224\n", or the word "status" the same way;
// the relay handles it on the UI thread, answers with one message and closes
// the connection. The answer is "OK\n" once the request has been handled
// (for 1224: after the whole final close, when the instance lock is free
// again), "FAILED: <reason>\n" when the handling had to give something up,
// or the relay's state as text for "status", at most kMaxAnswerSize bytes.
// Connections from users other than the relay's own and root, and anything
// that is not exactly one known request, are closed without an answer.
//
// Every connection has its own answer path, so a client that never reads
// its answer holds up nobody else, and the relay never waits on a client.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sys/unique_fd.h"

namespace mirant::host {

// The status request has no window-message number: it travels as a word,
// and this value stands for it among the numbers.
inline constexpr int kStatusRequest = 0;

// The longest answer the relay sends and a client takes.
inline constexpr std::size_t kMaxAnswerSize = 4096;

// The answer to a request handled in full, and the start of one that says
// what the handling had to give up.
inline constexpr std::string_view kDoneAnswer = "OK\n";
inline constexpr std::string_view kFailedPrefix = "FAILED: ";

// How long a client waits for its answer: the final close saves log.txt and
// stops the sibling programs before 1224 is answered.
inline constexpr int kAnswerTimeoutMs = 10'000;
inline constexpr int kCloseAnswerTimeoutMs = 60'000;

// The request in a message, if it is one of the three numbers or the word
// "status" (then kStatusRequest).
std::optional<int> ParseRequest(std::string_view message);

// The answer for a handling that gave something up: kFailedPrefix, the
// reason on one line, a line feed.
std::string FailedAnswer(std::string_view reason);

// The relay's side. Every call returns at once.

// One connection taken from the listening socket `listenFd`.
struct AcceptedClient {
    bool accepted = false;  // false: nobody (else) is waiting
    sys::UniqueFd client;   // closed already when refused (another user)
};
AcceptedClient AcceptClient(int listenFd);

// What a client connection holds so far.
enum class RequestRead {
    Request,  // `number` holds it
    NotYet,   // nothing sent yet: wait for the connection to become readable
    Invalid,  // not a request, or the client has gone: close without an answer
};
RequestRead ReadRequest(int clientFd, int& number);

// Sends `text` as the answer, cut to kMaxAnswerSize bytes. A client that does
// not read, or has gone, is not an error: the answer is dropped.
void SendAnswer(int clientFd, std::string_view text);

// The client's side: deliver one request to the relay whose control folder
// is `folder` and wait for the answer.

// True once the relay answered kDoneAnswer. False, with the reason in
// `error`: no relay runs, the socket belongs to another user (nothing is
// sent), the relay answered FAILED (`error` is its reason), closed the
// connection without an answer, or did not answer within `timeoutMs`
// (0: kCloseAnswerTimeoutMs for 1224, kAnswerTimeoutMs otherwise).
bool SendRequest(int number, std::string& error, const std::filesystem::path& folder,
                 int timeoutMs = 0);

// Asks the relay for its state and puts the answer in `status`. Fails as
// SendRequest does.
bool QueryStatus(std::string& status, std::string& error, const std::filesystem::path& folder,
                 int timeoutMs = kAnswerTimeoutMs);

}  // namespace mirant::host
