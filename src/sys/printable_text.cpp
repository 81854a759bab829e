/*
 * Fits outside text to one report line: it cuts the text to a byte limit, backing up to the start
 * of a UTF-8 character, writes each control byte as \xNN and adds the cut mark only when it cut.
 */
#include "sys/printable_text.h"

#include <cstdio>

namespace mirant::sys {

std::string PrintableText(std::string_view text, std::size_t maxBytes, std::string_view cutMark) {
    bool cut = false;
    if (text.size() > maxBytes) {
        // The limit counts input bytes, so escaping can make the output longer than maxBytes.
        std::size_t end = maxBytes;
        // Not inside a UTF-8 sequence.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
        cut = true;
    }
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    if (cut) out += cutMark;
    return out;
}

}  // namespace mirant::sys
