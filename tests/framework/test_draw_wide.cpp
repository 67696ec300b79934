// The 128-bit arithmetic of the line clipping, at the extremes of its 64-bit operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "framework/wide.h"

namespace {

// Checks a 128-bit signed integer kept as two 64-bit halves, hi and lo, in two's complement. The
// first two tests compare products, shifts, clamps and quotients with halves worked out by hand at
// the edges of the range. The third repeats the operations on random operands and takes the
// compiler's own 128-bit type as the reference, so it is built only where that type exists.
constexpr int64_t min64 = std::numeric_limits<int64_t>::min();
constexpr int64_t max64 = std::numeric_limits<int64_t>::max();
// In both halves this is -1; in hi alone it extends the sign of a negative low half. {ones, top -
// 1} is thus -2^64 + 2^63 - 1 = -2^63 - 1.
constexpr uint64_t ones = ~uint64_t(0);
constexpr uint64_t top = uint64_t(1) << 63;

bool same(wide a, wide b) { return a.hi == b.hi && a.lo == b.lo; }

// The high half is the product divided by 2^64, rounded down. For min64 x max64, uint64_t(3) << 62
// read as signed is -2^62, which stands for -2^126, and the low half adds 2^63.
TEST(Wide, ProductsAtTheExtremes) {
    struct {
        int64_t a, b;
        wide want;
    } cases[] = {
        {min64, min64, {uint64_t(1) << 62, 0}},       // 2^126
        {max64, max64, {(uint64_t(1) << 62) - 1, 1}}, // 2^126 - 2^64 + 1
        {min64, max64, {uint64_t(3) << 62, top}},     // -2^126 + 2^63
        {min64, -1, {0, top}},                        // 2^63: no longer a 64-bit value
        {-1, -1, {0, 1}},
        {-1, 1, {ones, ones}},
        {0xffffffff, 0xffffffff, {0, 0xfffffffe00000001}}, // carries out of the middle column
        {int64_t(1) << 32, int64_t(1) << 32, {1, 0}},
        {-(int64_t(1) << 32), int64_t(1) << 32, {ones, 0}},
        {0, min64, {0, 0}},
    };
    for (auto &c : cases) {
        wide got = wide_mul(c.a, c.b);
        EXPECT_TRUE(same(got, c.want))
            << c.a << " x " << c.b << " gave " << std::hex << got.hi << ":" << got.lo;
    }
}

TEST(Wide, ShiftClampAndDivide) {
    // The shift rounds toward minus infinity and keeps the sign.
    EXPECT_TRUE(same(wide_shr16({ones, ones}), {ones, ones}));
    // -65537 / 65536 is just below -1, so rounding down gives -2 where truncation would give -1.
    EXPECT_TRUE(same(wide_shr16(wide_from(-65537)), wide_from(-2)));
    EXPECT_TRUE(same(wide_shr16({1, 0}), wide_from(int64_t(1) << 48)));
    EXPECT_TRUE(same(wide_shr16({top, 0}), {ones << 47, 0}));

    // Values beyond the limit on either side become the limit with their sign. Both halves must
    // count: {1, 0} has a low half of 0, which alone would look well within range.
    constexpr int64_t limit = int64_t(1) << 40;
    struct {
        wide a;
        int64_t want;
    } clamps[] = {
        {wide_from(5), 5},
        {wide_from(-limit - 1), -limit},
        {{0, top}, limit},         // 2^63: the low half alone would read as negative
        {{ones, top - 1}, -limit}, // -2^63 - 1
        {{1, 0}, limit},
        {wide_from(min64), -limit},
    };
    for (auto &c : clamps)
        EXPECT_EQ(wide_clamp(c.a, limit), c.want) << std::hex << c.a.hi << ":" << c.a.lo;

    // The division is unsigned and drops the remainder. Each row has a high half below its
    // divisor, which is what makes the quotient fit 64 bits.
    struct {
        wide a;
        uint64_t d, want;
    } quotients[] = {
        {{0, 7}, 2, 3},
        {{uint64_t(1) << 62, 0}, top, top},                               // 2^126 / 2^63
        {{(uint64_t(1) << 62) - 1, 1}, uint64_t(max64), uint64_t(max64)}, // max64^2 / max64
        {{(uint64_t(1) << 62) - 1, 0}, uint64_t(max64), uint64_t(max64) - 1},
        {{ones - 1, ones}, ones, ones}, // every step past 2^64 before the subtraction
    };
    for (auto &c : quotients)
        EXPECT_EQ(wide_divide(c.a, c.d), c.want) << std::hex << c.a.hi << ":" << c.a.lo << " / " << c.d;
}

#ifdef __SIZEOF_INT128__
// Where the compiler has a 128-bit type, it confirms every operation on mixed operands.
TEST(Wide, AgreesWithTheCompilersType) {
    using i128 = __int128;
    // Joined as unsigned so that a negative high half is shifted as plain bits, then read as
    // signed.
    auto as_native = [](wide a) { return i128((unsigned __int128)a.hi << 64 | a.lo); };
    // The fixed seed gives the same operands on each run, so a failure can be repeated.
    std::mt19937_64 rng(2024);
    // Mixes full-range values, values from -65536 to 65536, values within 2 of either extreme, and
    // values of random width; uniform numbers alone would hardly ever be small or extreme.
    auto operand = [&]() -> int64_t {
        switch (rng() % 4) {
        case 0: return int64_t(rng());
        case 1: return int64_t(rng() % 131073) - 65536;
        case 2: return rng() & 1 ? min64 + int64_t(rng() % 3) : max64 - int64_t(rng() % 3);
        default: return int64_t(rng()) >> (rng() % 64);
        }
    };
    for (int n = 0; n < 20000; n++) {
        int64_t a = operand(), b = operand(), c = operand(), d = operand();
        wide p = wide_mul(a, b), q = wide_mul(c, d);
        i128 np = i128(a) * b, nq = i128(c) * d;
        ASSERT_EQ(as_native(p), np) << a << " x " << b;
        // The sum of two products cannot overflow 128 bits.
        i128 sum = i128((unsigned __int128)np + (unsigned __int128)nq);
        ASSERT_EQ(as_native(wide_add(p, q)), sum) << a << " " << b << " " << c << " " << d;
        ASSERT_EQ(as_native(wide_shr16(wide_add(p, q))), sum >> 16);
        ASSERT_EQ(as_native(wide_negate(p)), -np);
        // Shifting by 1 to 63 clears the sign bit, so the limit is never negative and can itself
        // be negated.
        int64_t limit = int64_t(uint64_t(rng()) >> (1 + rng() % 63));
        ASSERT_EQ(wide_clamp(p, limit), int64_t(np < -limit ? -limit : np > limit ? limit : np));
        // Zero cannot divide, and min64 has no positive counterpart in 64 bits for the negation
        // below.
        if (d != 0 && d != min64) {
            // |a x b| / |d| where it fits 64 bits.
            unsigned __int128 m = np < 0 ? -(unsigned __int128)np : (unsigned __int128)np;
            uint64_t den = uint64_t(d < 0 ? -d : d);
            // Exactly the condition for a 64-bit quotient: 2^64 / 2 passes with 1 < 2, while 2^64
            // / 1 is left out.
            if ((m >> 64) < den) {
                wide wm = wide_negative(p) ? wide_negate(p) : p;
                ASSERT_EQ(wide_divide(wm, den), uint64_t(m / den)) << a << " x " << b << " / " << den;
            }
        }
    }
}
#endif

} // namespace
