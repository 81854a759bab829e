// A slow, obviously exact formatter to check the fast one against.
//
// It writes out the complete decimal expansion of m * 2^e with schoolbook
// arithmetic on a digit array, and only then applies the rounding and layout
// rules of the frame's number format as plain string operations.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace mirant::codec::testing {

// Decimal digits, most significant first, of an arbitrary-size integer.
class DecimalInteger {
public:
    explicit DecimalInteger(std::uint64_t v) {
        do {
            digits_.push_back(static_cast<std::uint8_t>(v % 10));
            v /= 10;
        } while (v != 0);
    }
    // factor below 2^32
    void MultiplyBy(std::uint64_t factor) {
        std::uint64_t carry = 0;
        for (auto& d : digits_) {
            const std::uint64_t p = d * factor + carry;
            d = static_cast<std::uint8_t>(p % 10);
            carry = p / 10;
        }
        while (carry != 0) {
            digits_.push_back(static_cast<std::uint8_t>(carry % 10));
            carry /= 10;
        }
    }
    std::string Text() const {
        std::string text;
        for (auto it = digits_.rbegin(); it != digits_.rend(); ++it) text.push_back('0' + *it);
        return text;
    }

private:
    std::vector<std::uint8_t> digits_;  // least significant first
};

// The exact value of a finite non-zero float as a digit string `digits`
// (no leading zeros) and the count of digits after the decimal point.
struct ExactDecimal {
    std::string digits;
    int fractionDigits;
};

// 2^k and 5^k as digit arrays, computed once: the sweep formats hundreds of
// thousands of values and each reuses the power of its exponent.
inline const DecimalInteger& PowerOf(std::uint64_t base, int k) {
    static const auto table = [] {
        std::vector<std::vector<DecimalInteger>> t(2);
        for (int b = 0; b < 2; ++b) {
            DecimalInteger p(1);
            for (int i = 0; i <= 160; ++i) {
                t[b].push_back(p);
                p.MultiplyBy(b == 0 ? 2 : 5);
            }
        }
        return t;
    }();
    return table[base == 2 ? 0 : 1].at(static_cast<std::size_t>(k));
}

inline ExactDecimal ExactValue(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    const std::uint32_t fraction = bits & 0x7FFFFF;
    const std::uint64_t m = biased == 0 ? fraction : (fraction | 0x800000u);
    const int e = biased == 0 ? -149 : biased - 150;
    // m * 2^e, or m * 5^-e / 10^-e for negative e
    DecimalInteger n = PowerOf(e >= 0 ? 2 : 5, e >= 0 ? e : -e);
    n.MultiplyBy(m);
    return {n.Text(), e >= 0 ? 0 : -e};
}

inline std::string ReferenceFormat(float value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0.0f) return "0";

    const ExactDecimal exact = ExactValue(value);
    // value = 0.<digits> x 10^E
    int exponent = static_cast<int>(exact.digits.size()) - exact.fractionDigits;
    std::string digits = exact.digits;
    while (digits.size() < 16) digits.push_back('0');

    // Keep 15 digits; a 16th of 5 or more rounds up, carrying as far as needed.
    const bool roundUp = digits[15] >= '5';
    digits.resize(15);
    if (roundUp) {
        int i = 14;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i < 0) {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        } else {
            ++digits[i];
        }
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();

    std::string text = std::signbit(value) ? "-" : "";
    const int n = static_cast<int>(digits.size());
    if (exponent >= -3 && exponent <= 15) {
        if (exponent <= 0) {
            text.append("0.").append(static_cast<std::size_t>(-exponent), '0').append(digits);
        } else {
            std::string whole = digits.substr(0, std::min(n, exponent));
            whole.append(static_cast<std::size_t>(std::max(0, exponent - n)), '0');
            text += whole;
            if (n > exponent) text.append(".").append(digits, static_cast<std::size_t>(exponent));
        }
    } else {
        text += digits.substr(0, 1);
        if (n > 1) text.append(".").append(digits, 1);
        text.append("E").append(std::to_string(exponent - 1));
    }
    return text;
}

}  // namespace mirant::codec::testing
