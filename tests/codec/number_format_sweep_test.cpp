// The fast formatter against the exact reference over every float exponent,
// and over every float whose exact value is a 16-digit tie.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "codec/number_format.h"
#include "exact_decimal_reference.h"

namespace mirant::codec {
namespace {

using testing::ReferenceFormat;

float FromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// A fixed pseudo-random sequence so that a failure can be replayed.
struct Lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint32_t Next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

TEST(NumberFormatSweep, AgreesWithExactReferenceForEveryExponent) {
    constexpr int kRandomPerExponent = 1500;
    Lcg lcg;
    int mismatches = 0;
    for (std::uint32_t biased = 0; biased < 255; ++biased) {
        std::vector<std::uint32_t> fractions = {0, 1, 2, 3, 0x400000, 0x7FFFFE, 0x7FFFFF};
        for (int i = 0; i < kRandomPerExponent; ++i) fractions.push_back(lcg.Next() & 0x7FFFFF);
        for (std::uint32_t fraction : fractions) {
            for (std::uint32_t sign : {0u, 0x80000000u}) {
                const float value = FromBits(sign | (biased << 23) | fraction);
                const std::string expected = ReferenceFormat(value);
                const std::string actual = FormatCoordinate(value);
                if (actual != expected && ++mismatches <= 20) {
                    ADD_FAILURE() << "bits " << std::hex << std::bit_cast<std::uint32_t>(value)
                                  << ": got " << actual << ", exact " << expected;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A float m * 2^-k (m odd) has the exact decimal expansion m * 5^k / 10^k,
// which ends in 5 and has as many significant digits as m * 5^k. Those with
// exactly 16 digits are the ties of the 15-digit rounding; every one of them
// that a float can hold is checked here (about eleven million values, so the
// cheap exact rule stands in for the reference on all but a sample).
TEST(NumberFormatSweep, EverySixteenDigitTieRoundsUp) {
    constexpr std::uint64_t kLow = 1'000'000'000'000'000ULL;
    constexpr std::uint64_t kHigh = 10'000'000'000'000'000ULL;
    std::uint64_t ties = 0;
    int mismatches = 0;
    std::uint64_t pow5 = 1;
    for (int k = 1; k <= 27; ++k) {
        pow5 *= 5;
        const std::uint64_t firstM = (kLow + pow5 - 1) / pow5;
        const std::uint64_t endM = std::min<std::uint64_t>((kHigh + pow5 - 1) / pow5, 1u << 24);
        for (std::uint64_t m = firstM | 1; m < endM; m += 2) {
            const float value = std::ldexp(static_cast<float>(m), -k);
            ASSERT_EQ(static_cast<double>(value), std::ldexp(static_cast<double>(m), -k));
            ++ties;
            const std::uint64_t digits = m * pow5;  // 16 digits, the last one 5
            std::string expected;
            if (ties % 4096 == 1) {
                expected = ReferenceFormat(value);
                EXPECT_EQ(digits % 10, 5u);
            } else {
                // Round up at the 16th digit and place the point: 16 - k
                // digits stand before it.
                std::string text = std::to_string(digits / 10 + 1);
                while (text.back() == '0') text.pop_back();
                const int whole = 16 - k;  // the decimal exponent E
                if (whole < -3) {
                    expected = text.substr(0, 1) + (text.size() > 1 ? "." + text.substr(1) : "") +
                               "E" + std::to_string(whole - 1);
                } else if (whole <= 0) {
                    expected = "0." + std::string(-whole, '0') + text;
                } else if (static_cast<int>(text.size()) <= whole) {
                    expected = text + std::string(whole - text.size(), '0');
                } else {
                    expected = text.substr(0, whole) + "." + text.substr(whole);
                }
            }
            const std::string actual = FormatCoordinate(value);
            if (actual != expected && ++mismatches <= 20) {
                ADD_FAILURE() << m << " * 2^-" << k << ": got " << actual << ", expected "
                              << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(ties, 1'000'000u);
}

}  // namespace
}  // namespace mirant::codec
