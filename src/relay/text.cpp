/*
 * Returns network bytes unchanged when they form valid UTF-8, else converts each byte to the code
 * point of the same value, so the display always receives UTF-8.
 */
#include "relay/text.h"

#include <cstdint>

namespace mirant::relay {
namespace {

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A lead byte needs extra continuation bytes after it: a two-byte lead as the last byte
        // leaves size minus i equal to 1, which fails.
        if (s.size() - i <= extra) return false;  // sequence cut short
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<std::uint8_t>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six low bits to the code point.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::string DisplayText(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    std::string text;
    // Every byte becomes at most two bytes, so one reservation covers the whole result.
    text.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c < 0x80) {
            text.push_back(ch);
        } else {
            // The byte is the code point itself, below 0x100, so it takes two bytes: 0xE9 becomes
            // 0xC3 0xA9.
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

}  // namespace mirant::relay
