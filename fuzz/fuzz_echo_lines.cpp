// The TCP echo's line reader (EchoLines), fed the way the server feeds it:
// a stream in pieces as recv hands them over.
//
// Input: the first byte sets the piece size (1 + 97 * byte, so pieces from
// 1 byte to past the longest line), the rest is the stream. The stream fed
// in pieces must give what it gives in one piece.
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "relay/tcp_echo.h"

namespace {

// The reply worked out line by line: every complete line without
// the CR before its LF, bytes above 0x7F as '?', ended by CR LF.
std::string ExpectedReply(std::string_view stream) {
    std::string reply;
    for (std::size_t lf; (lf = stream.find('\n')) != std::string_view::npos;) {
        std::string_view line = stream.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (const char c : line) reply.push_back(static_cast<unsigned char>(c) > 0x7F ? '?' : c);
        reply += "\r\n";
        stream.remove_prefix(lf + 1);
    }
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using mirant::relay::EchoLines;
    using mirant::relay::kMaxEchoLine;
    if (size == 0) return 0;
    const std::size_t piece = 1 + 97 * static_cast<std::size_t>(data[0]);
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string pending, reply;
    bool open = true;
    for (std::size_t at = 0; open && at < stream.size(); at += piece) {
        pending.append(stream.substr(at, piece));
        open = EchoLines(pending, reply);
        if (open) {
            FUZZ_CHECK(pending.size() <= kMaxEchoLine);
            FUZZ_CHECK(pending.find('\n') == std::string::npos);
        }
    }
    for (const char c : reply) FUZZ_CHECK(static_cast<unsigned char>(c) <= 0x7F);
    if (!reply.empty())
        FUZZ_CHECK(reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\r\n") == 0);

    std::string wholePending(stream), wholeReply;
    const bool wholeOpen = EchoLines(wholePending, wholeReply);
    FUZZ_CHECK(open == wholeOpen);
    if (open) {
        FUZZ_CHECK(reply == wholeReply);
        FUZZ_CHECK(reply == ExpectedReply(stream));
        FUZZ_CHECK(pending == wholePending);
    }
    return 0;
}
