#include "codec/number_format.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace mirant::codec {
namespace {

__extension__ using u128 = unsigned __int128;

// 5^s as three 64-bit limbs, least significant first. The smallest
// subnormal float needs s = 60 (5^60 < 2^140).
constexpr int kMaxPow5 = 64;
struct Limbs3 {
    std::uint64_t w[3];
};

constexpr std::array<Limbs3, kMaxPow5 + 1> MakePow5Table() {
    std::array<Limbs3, kMaxPow5 + 1> table{};
    Limbs3 v{{1, 0, 0}};
    for (int s = 0; s <= kMaxPow5; ++s) {
        table[s] = v;
        std::uint64_t carry = 0;
        for (auto& limb : v.w) {
            const u128 p = static_cast<u128>(limb) * 5 + carry;
            limb = static_cast<std::uint64_t>(p);
            carry = static_cast<std::uint64_t>(p >> 64);
        }
    }
    return table;
}
constexpr auto kPow5 = MakePow5Table();

constexpr std::array<u128, 24> MakePow10Table() {
    std::array<u128, 24> table{};
    u128 v = 1;
    for (auto& entry : table) {
        entry = v;
        v *= 10;
    }
    return table;
}
constexpr auto kPow10 = MakePow10Table();

constexpr std::uint64_t k10e14 = 100'000'000'000'000ULL;
constexpr std::uint64_t k10e15 = 1'000'000'000'000'000ULL;
constexpr std::uint64_t k10e16 = 10'000'000'000'000'000ULL;

// floor(m * 2^e * 10^s) for the normalised float m * 2^e (2^23 <= m < 2^24),
// where s is chosen so that the result is below 10^17.
std::uint64_t ScaledFloor(std::uint64_t m, int e, int s) {
    if (s < 0) {
        // Only values of 10^16 and more get here, so e > 0 and the value is
        // an integer below 2^128.
        const u128 v = static_cast<u128>(m) << e;
        return static_cast<std::uint64_t>(v / kPow10[-s]);
    }
    const Limbs3& p = kPow5[s];
    std::uint64_t r[3];
    u128 acc = static_cast<u128>(m) * p.w[0];
    r[0] = static_cast<std::uint64_t>(acc);
    acc = static_cast<u128>(m) * p.w[1] + (acc >> 64);
    r[1] = static_cast<std::uint64_t>(acc);
    acc = static_cast<u128>(m) * p.w[2] + (acc >> 64);
    r[2] = static_cast<std::uint64_t>(acc);

    const int b = e + s;           // remaining power of two
    if (b >= 0) return r[0] << b;  // small integer: the product fits one limb
    const int shift = -b;
    const int limb = shift / 64;
    const int bit = shift % 64;
    std::uint64_t lo = r[limb] >> bit;
    if (bit != 0 && limb < 2) lo |= r[limb + 1] << (64 - bit);
    return lo;
}

// Two-digit lookup for turning the digit string into text.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void WritePair(char* p, std::uint32_t v) { std::memcpy(p, kDigitPairs + 2 * v, 2); }

inline void Write4(char* p, std::uint32_t v) {
    WritePair(p, v / 100);
    WritePair(p + 2, v % 100);
}

// The 15 digits of q < 10^15, leading zeros included. The value is cut into
// pieces first so that the divisions do not wait on one another: the digits
// are written for every coordinate of every frame.
inline void Write15(char* p, std::uint64_t q) {
    const auto high = static_cast<std::uint32_t>(q / 100'000'000);  // 7 digits
    const auto low = static_cast<std::uint32_t>(q % 100'000'000);   // 8 digits
    const std::uint32_t rest = high % 1'000'000;
    p[0] = static_cast<char>('0' + high / 1'000'000);
    WritePair(p + 1, rest / 10'000);
    Write4(p + 3, rest % 10'000);
    Write4(p + 7, low / 10'000);
    Write4(p + 11, low % 10'000);
}

std::size_t WriteText(char* out, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

}  // namespace

std::size_t FormatCoordinate(float value, char* out) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const bool negative = (bits >> 31) != 0;
    const auto biased = static_cast<int>((bits >> 23) & 0xFF);
    const std::uint32_t fraction = bits & 0x7FFFFF;

    if (biased == 0xFF) {
        if (fraction != 0) return WriteText(out, "NAN");
        return WriteText(out, negative ? "-INF" : "INF");
    }
    if (biased == 0 && fraction == 0) return WriteText(out, "0");

    std::uint64_t m = biased == 0 ? fraction : (fraction | 0x800000u);
    int e = biased == 0 ? -149 : biased - 150;
    const int normalise = std::countl_zero(static_cast<std::uint32_t>(m)) - 8;
    m <<= normalise;
    e -= normalise;

    // 10^k <= 2^(e+23) <= value < 10^(k+2), so the first try has 16 or 17
    // digits. floor(floor(x) / 10) == floor(x / 10), so dropping the 17th
    // digit keeps the truncation exact.
    const int k = ((e + 23) * 78913) >> 18;  // floor((e + 23) * log10(2))
    int s = 15 - k;
    std::uint64_t q = ScaledFloor(m, e, s);
    if (q >= k10e16) {
        q /= 10;
        --s;
    }
    int exponent = 16 - s;  // value = 0.d1d2... x 10^exponent

    // Round the 16 truncated digits to 15, a 16th digit of 5 or more up.
    const std::uint64_t sixteenth = q % 10;
    q /= 10;
    if (sixteenth >= 5) {
        ++q;
        if (q == k10e15) {
            q = k10e14;
            ++exponent;
        }
    }
    // All 15 digits, so that the zeros a fixed-notation integer needs are
    // already in place; `digits` counts those before the trailing zeros.
    char d[32];  // 16-byte blocks are copied from any digit on
    Write15(d, q);
    std::memcpy(d + 15, "00000000000000000", 17);
    int digits = 15;
    while (d[digits - 1] == '0') --digits;  // d[0] is never '0'

    char* p = out;
    *p = '-';
    p += negative ? 1 : 0;
    if (exponent >= -3 && exponent <= 15) {
        if (exponent <= 0) {
            std::memcpy(p, "0.000000", 8);  // "0." and up to three zeros
            p += 2 - exponent;
            std::memcpy(p, d, 16);
            p += digits;
        } else if (digits <= exponent) {
            std::memcpy(p, d, 16);
            p += exponent;
        } else {
            std::memcpy(p, d, 16);
            p[exponent] = '.';
            std::memcpy(p + exponent + 1, d + exponent, 16);
            p += digits + 1;
        }
    } else {
        p[0] = d[0];
        p[1] = '.';
        std::memcpy(p + 2, d + 1, 16);
        p += digits > 1 ? digits + 1 : 1;
        *p++ = 'E';
        int shown = exponent - 1;
        if (shown < 0) {
            *p++ = '-';
            shown = -shown;
        }
        if (shown >= 10) *p++ = static_cast<char>('0' + shown / 10);
        *p++ = static_cast<char>('0' + shown % 10);
    }
    return static_cast<std::size_t>(p - out);
}

std::string FormatCoordinate(float value) {
    char buffer[kMaxCoordinateText];
    return std::string(buffer, FormatCoordinate(value, buffer));
}

}  // namespace mirant::codec
