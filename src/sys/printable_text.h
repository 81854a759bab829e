// Text from outside (a configuration value, an address) shown on one line of
// a report: control characters become \xNN, and a long text is cut at a
// character boundary with a mark saying so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirant::sys {

// `text` with control characters as \xNN, cut to at most `maxBytes` bytes of
// it (never inside a UTF-8 sequence) followed by `cutMark` when it was
// longer.
std::string PrintableText(std::string_view text, std::size_t maxBytes, std::string_view cutMark);

}  // namespace mirant::sys
