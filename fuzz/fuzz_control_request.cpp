// The control channel's requests: the input as the datagram, parsed on its
// own (ParseRequest) and received through ReceiveRequest from the other end
// of a local socket pair, which attaches this process's credentials the way
// the kernel does for a sibling program.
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
std::optional<int> Expected(std::string_view datagram) {
    for (const int number : {1129, 1224, 1226}) {
        const std::string text = std::to_string(number);
        if (datagram == text || datagram == text + "\n") return number;
    }
    if (datagram == "status" || datagram == "status\n") return mirant::host::kStatusRequest;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    gSend = pair[0];
    gReceive = pair[1];
    if (!mirant::host::EnableSenderCredentials(gReceive)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const std::optional<int> expected = Expected(datagram);
    FUZZ_CHECK(mirant::host::ParseRequest(datagram) == expected);

    // Datagrams longer than the socket takes are not part of the test.
    if (::send(gSend, data, size, MSG_DONTWAIT) != static_cast<ssize_t>(size)) return 0;
    const auto request = mirant::host::ReceiveRequest(gReceive);
    FUZZ_CHECK(request.has_value() == expected.has_value());
    if (request) {
        FUZZ_CHECK(request->number == *expected);
        // The pair's sender has no name: nothing to answer, and no send.
        mirant::host::AcknowledgeRequest(gReceive, *request);
        mirant::host::AnswerRequest(gReceive, *request, datagram);
    }
    // Nothing is left behind for the next input.
    char rest;
    FUZZ_CHECK(::recv(gReceive, &rest, 1, MSG_DONTWAIT) < 0);
    return 0;
}
