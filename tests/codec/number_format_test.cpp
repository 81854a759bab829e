/*
 * Checks FormatCoordinate against a table of float values and their expected text. The rules are
 * up to 15 significant digits with trailing zeros dropped, fixed notation while the decimal
 * exponent runs from -3 to 15, scientific notation with "E" outside that range, and NAN or INF for
 * the special values. Each table row becomes its own named test case.
 */
#include "codec/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

namespace mirant::codec {
namespace {

// One table row: the float and the exact text it must format to.
struct NumberCase {
    float value;
    const char* text;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// The case's name is its expected text spelt for an identifier: "-0.25" is
// Minus0p25, and negative zero (also written "0") is Minus0.
std::string CaseName(const ::testing::TestParamInfo<NumberCase>& info) {
    std::string_view text = info.param.text;
    if (text.starts_with('-')) text.remove_prefix(1);
    // The sign bit, not the text, decides the prefix, so -0.0 and 0.0 get different names although
    // both are written "0". Duplicate names would make the instantiation fail.
    std::string name = std::signbit(info.param.value) ? "Minus" : "";
    for (const char ch : text) {
        // A minus inside the text is the exponent's sign, so "9.99999974737875E-5" becomes
        // 9p99999974737875EMinus5.
        if (ch == '-') {
            name += "Minus";
        } else {
            name += ch == '.' ? 'p' : ch;
        }
    }
    return name;
}

class NumberFormatTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberFormatTable, FormatsAsTheFrameExpects) {
    EXPECT_EQ(FormatCoordinate(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, NumberFormatTable,
    ::testing::Values(
        NumberCase{0.5f, "0.5"}, NumberCase{-0.25f, "-0.25"}, NumberCase{2.0f, "2"},
        NumberCase{1.1f, "1.10000002384186"}, NumberCase{0.1f, "0.100000001490116"},
        NumberCase{0.1234f, "0.123400002717972"}, NumberCase{123.456f, "123.456001281738"},
        NumberCase{0.00025f, "0.000250000011874363"}, NumberCase{0.0001f, "9.99999974737875E-5"},
        NumberCase{1.0e16f, "1.00000002725642E16"}, NumberCase{-0.0f, "0"}, NumberCase{0.0f, "0"},
        // An exact tie at the 16th digit rounds up: 2^-22 = 2.384185791015625E-7.
        NumberCase{0x1p-22f, "2.38418579101563E-7"},
        // Fixed notation ends at E = 15, integers are padded with zeros.
        NumberCase{1.0e15f, "999999986991104"}, NumberCase{1024.0f, "1024"},
        NumberCase{-1.0f, "-1"}, NumberCase{100.0f, "100"},
        NumberCase{0x1p50f, "1.12589990684262E15"},  // 1125899906842624: E = 16
        // E = -3 is still fixed, E = -4 is scientific.
        NumberCase{0.001f, "0.00100000004749745"}, NumberCase{0.0009765625f, "0.0009765625"},
        NumberCase{0x1p-11f, "0.00048828125"}, NumberCase{0x1p-14f, "6.103515625E-5"},
        // The ends of the float range.
        NumberCase{std::numeric_limits<float>::max(), "3.40282346638529E38"},
        NumberCase{std::numeric_limits<float>::min(), "1.17549435082229E-38"},
        NumberCase{std::numeric_limits<float>::denorm_min(), "1.40129846432482E-45"},
        NumberCase{-std::numeric_limits<float>::denorm_min(), "-1.40129846432482E-45"},
        NumberCase{1.0e21f, "1.00000002004088E21"},
        NumberCase{std::numeric_limits<float>::quiet_NaN(), "NAN"},
        NumberCase{std::numeric_limits<float>::infinity(), "INF"},
        NumberCase{-std::numeric_limits<float>::infinity(), "-INF"}),
    CaseName);

// Quiet and signalling NaNs of either sign, including the all-ones pattern, all print as NAN with
// no sign.
TEST(NumberFormat, EveryNanIsNan) {
    for (std::uint32_t bits : {0x7FC00000u, 0x7F800001u, 0xFFC00000u, 0xFFFFFFFFu, 0x7FBFFFFFu}) {
        EXPECT_EQ(FormatCoordinate(std::bit_cast<float>(bits)), "NAN") << std::hex << bits;
    }
}

}  // namespace
}  // namespace mirant::codec
