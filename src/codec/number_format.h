// The number format of the text frame.
//
// A coordinate is widened exactly to double precision and rounded to 15
// significant digits, a 16th digit of 5 or more rounding up (so exact ties
// round away from zero). Trailing zeros are dropped. Values whose decimal
// exponent E (value = 0.d1d2... x 10^E) lies in -3..15 are written in fixed
// notation, the rest as d.ddd"E"exp. Zero of either sign is "0"; NaN and the
// infinities are "NAN", "INF" and "-INF". The decimal separator is always
// "." whatever the locale: the receiving side splits fields on ",".
#pragma once

#include <cstddef>
#include <string>

namespace mirant::codec {

// The room FormatCoordinate needs at `out`. The text itself is at most 21
// characters ("-0.000" and 15 digits); the digits are moved in whole 16-byte
// blocks, which may write scratch bytes past the text's end.
inline constexpr std::size_t kMaxCoordinateText = 40;

// Writes the text of `value` to `out` (no terminator) and returns its length.
// Bytes past the text, up to kMaxCoordinateText, may be overwritten.
std::size_t FormatCoordinate(float value, char* out);

std::string FormatCoordinate(float value);

}  // namespace mirant::codec
