// Letter case folding for ASCII only: names in configuration files and
// process names compare the way the platform's own readers compare them,
// whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace mirant::sys {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Equal but for the case of the letters A to Z.
constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace mirant::sys
