// The control channel's requests: the input as the message, parsed on its
// own (ParseRequest) and read through ReadRequest from the other end of a
// local connection, the way the relay reads a sibling program's request.
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "host/control_channel.h"

namespace {

int gSend = -1;
int gReceive = -1;

// The answer ParseRequest must give: one of the three numbers or the word
// "status", written exactly, with at most one line feed after it.
std::optional<int> Expected(std::string_view message) {
    for (const int number : {1129, 1224, 1226}) {
        const std::string text = std::to_string(number);
        if (message == text || message == text + "\n") return number;
    }
    if (message == "status" || message == "status\n") return mirant::host::kStatusRequest;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    gSend = pair[0];
    gReceive = pair[1];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const std::optional<int> expected = Expected(message);
    FUZZ_CHECK(mirant::host::ParseRequest(message) == expected);

    // An empty message reads as the client having gone; messages longer than
    // the socket takes are not part of the test.
    if (size == 0) return 0;
    if (::send(gSend, data, size, MSG_DONTWAIT) != static_cast<ssize_t>(size)) return 0;
    int number = -1;
    const auto read = mirant::host::ReadRequest(gReceive, number);
    FUZZ_CHECK(read != mirant::host::RequestRead::NotYet);
    FUZZ_CHECK((read == mirant::host::RequestRead::Request) == expected.has_value());
    if (expected) FUZZ_CHECK(number == *expected);
    // Nothing is left behind for the next input.
    char rest;
    FUZZ_CHECK(::recv(gReceive, &rest, 1, MSG_DONTWAIT) < 0);
    return 0;
}
