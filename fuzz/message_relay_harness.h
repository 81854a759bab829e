// The two message relays (7498 and 7497): what they send is the datagram
// byte for byte, and what they log is UTF-8 text.
#pragma once

#include <string_view>

#include "fuzz_check.h"
#include "relay_harness.h"

namespace mirant::fuzz {

// Checks the shape of the bytes only: each lead byte fixes 0 to 3 continuation bytes, each of
// which must be 10xxxxxx; a stray continuation byte or a lead of 0xF8 and up gives 4 and fails.
inline bool IsUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = c < 0x80             ? 0
                            : (c & 0xE0) == 0xC0 ? 1
                            : (c & 0xF0) == 0xE0 ? 2
                            : (c & 0xF8) == 0xF0 ? 3
                                                 : 4;
        // Fewer than extra + 1 bytes are left here: for "\xE2\x82" at i = 0, 2 remain and extra is
        // 2, so the sequence is cut short and fails.
        if (extra == 4 || s.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

inline void CheckMessageRelay(Handler handler, std::uint16_t toPort, const std::uint8_t* data,
                              std::size_t size) {
    HandlerRun run;
    RunHandler(handler, data, size, run);
    // An input of one byte, or of none (RunHandler then returns at once), leaves the datagram
    // empty, and nothing may be sent for it.
    if (run.datagram.empty()) FUZZ_CHECK(run.sender.sent.empty());
    for (const auto& sent : run.sender.sent) {
        FUZZ_CHECK(sent.port == toPort);
        FUZZ_CHECK(sent.bytes == run.datagram);
    }
    for (const auto& line : run.console.MessageLines()) FUZZ_CHECK(IsUtf8(line));
}

}  // namespace mirant::fuzz
