// Signed 128-bit integers for the few products of the line clipping that outgrow 64 bits.
//
// 32-bit targets have no 128-bit type, so every target takes this one: the same code and the
// same results everywhere. A value is its two's complement form in two 64-bit halves; all the
// arithmetic is done on the unsigned halves.
#pragma once

#include <algorithm>
#include <cstdint>

struct wide {
    uint64_t hi, lo;
};

// a x b, exact: the unsigned product of the two's complement forms, less 2^64 x b for a negative
// a and 2^64 x a for a negative b.
constexpr wide wide_mul(int64_t a, int64_t b) {
    const uint64_t ua = uint64_t(a), ub = uint64_t(b);
    const uint64_t a0 = ua & 0xffffffff, a1 = ua >> 32, b0 = ub & 0xffffffff, b1 = ub >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffff) + (p10 & 0xffffffff);
    wide r{a1 * b1 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffff)};
    if (a < 0) r.hi -= ub;
    if (b < 0) r.hi -= ua;
    return r;
}

constexpr wide wide_from(int64_t a) { return {a < 0 ? ~uint64_t(0) : 0, uint64_t(a)}; }

// a + b, wrapping.
constexpr wide wide_add(wide a, wide b) {
    const uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}

constexpr bool wide_negative(wide a) { return a.hi >> 63 != 0; }

constexpr wide wide_negate(wide a) { return {~a.hi + (a.lo == 0 ? 1 : 0), ~a.lo + 1}; }

// a >> 16, rounded toward minus infinity like the shift of a signed value.
constexpr wide wide_shr16(wide a) {
    const uint64_t fill = wide_negative(a) ? ~uint64_t(0) << 48 : 0;
    return {fill | a.hi >> 16, a.hi << 48 | a.lo >> 16};
}

// a held within -limit..limit (limit >= 0).
constexpr int64_t wide_clamp(wide a, int64_t limit) {
    const bool negative = wide_negative(a);
    if (a.hi != (negative ? ~uint64_t(0) : 0) || (a.lo >> 63 != 0) != negative)
        return negative ? -limit : limit;
    return std::clamp(int64_t(a.lo), -limit, limit);
}

// a / d for a >= 0 and d > 0, truncated. The quotient must fit 64 bits (a.hi < d).
constexpr uint64_t wide_divide(wide a, uint64_t d) {
    uint64_t r = a.hi, q = 0;
    for (int i = 63; i >= 0; i--) {
        const bool carry = r >> 63 != 0; // r << 1 is then at least 2^64 > d
        r = r << 1 | (a.lo >> i & 1);
        q <<= 1;
        if (carry || r >= d) {
            r -= d;
            q |= 1;
        }
    }
    return q;
}
