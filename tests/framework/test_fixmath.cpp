// 16.16 operators, the random generators and the trigonometry tables. Expected values were
// worked out independently (by hand or with a few lines of Python on arbitrary-precision
// integers), not by running this code.
#include "framework/fixmath.h"
#include "framework/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using std::numbers::pi;

// Checks a 16.16 fixed-point library against constant tables and mathematical definitions:
// arithmetic, shifts, roots and powers, two random generators, trigonometry tables, and float
// vectors and matrices. Where the framework and the console each have a version of an operator,
// both run on the same rows, so agreement and difference are pinned together. Tests that check
// cycle costs use a fixture that routes the CPU-spending service to a static tally and puts the
// default services back afterwards. The generators keep their state between calls, so each random
// test sets that state before its first draw.
constexpr fix16 F = 0x10000; // 1.0
// As 16.16 values these are -32768.0 and one raw unit below +32768.0. MIN has no positive
// counterpart, which is why so many rows use it.
constexpr fix16 MIN = INT32_MIN;
constexpr fix16 MAX = INT32_MAX;
// Bit patterns above 0x7fffffff are unsigned literals, and brace initialisation rejects them for a
// signed fix16 as narrowing. The cast makes the reinterpretation explicit: raw(0xffff0000) is
// -1.0.
constexpr fix16 raw(uint32_t bits) { return static_cast<fix16>(bits); }

// Counts what the operators charge to the virtual CPU.
class FixmathCharges : public ::testing::Test {
  protected:
    // Static because count is installed as a plain function and has no fixture object to write to.
    static inline int total = 0;
    static inline int calls = 0;
    static void count(int cycles) {
        total += cycles;
        calls++;
    }
    // The tallies outlive each fixture object, so they are zeroed here before the hook goes in;
    // otherwise a test would inherit the cycles of the one before.
    void SetUp() override {
        total = calls = 0;
        vemo_service.spend_cpu = count;
    }
    // Puts the whole default service table back, so tests outside this fixture do not charge the
    // tally.
    void TearDown() override { vemo_install_services(vemo_services_default); }
};

// One row for a two-operand operator. SquareRoot reuses it with b left at 0.
struct BinaryCase {
    fix16 a, b, expected;
};

TEST(Fixmath, Multiply) {
    // The full 64-bit product is shifted right by 16 and its low 32 bits are kept. MAX * MAX is
    // 2^62 - 2^32 + 1, which shifts to 2^46 - 2^16, so the low word is 0xffff0000. Likewise 200.0
    // * 200.0 keeps the bits of 40000.0, which read as -25536.0.
    const BinaryCase cases[] = {
        {-1, 1, -1}, // rounds toward minus infinity
        {F, F, F},
        {3 * F / 2, -2 * F, -3 * F},
        {MAX, MAX, raw(0xffff0000)}, // wraps, no saturation
        {MIN, MIN, 0},               // 2^46: low 32 bits are 0
        {MIN, -F, MIN},              // 32768.0 wraps to -32768.0
        {200 * F, 200 * F, raw(40000u << 16)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vemo_fmul(c.a, c.b), c.expected) << c.a << " * " << c.b;
        EXPECT_EQ(rk_fmul(c.a, c.b), c.expected) << c.a << " * " << c.b;
    }
}

// The framework's quotient always takes the 64-bit path and saturates; the console's takes the
// unclamped 32-bit shortcut for whole positive divisors. They differ exactly there.
TEST(Fixmath, Divide) {
    struct Case {
        fix16 a, b, vemo, rk;
    };
    // A zero divisor gives the limit with the sign of the dividend, and 0 counts as positive. The
    // limits are symmetric: raw(0x80000001) is simply -MAX written as bits. For 1.0 / 3.0 the
    // quotient is 2^32 / 0x30000 = 21845.33, cut to 0x5555.
    const Case cases[] = {
        {F, 0, MAX, MAX},
        {-1, 0, -MAX, raw(0x80000001)},
        {0, 0, MAX, MAX},
        {MIN, 0, -MAX, -MAX},
        {0x40000000, 1, MAX, MAX},
        {F, 3 * F, 0x5555, 0x5555}, // truncation toward zero
        {-F, 3 * F, -0x5555, -0x5555},
        {7 * F, 2 * F, 0x38000, 0x38000},
        {-7 * F, 2 * F, -0x38000, -0x38000},
        {MIN, F, -MAX, MIN}, // only the shortcut keeps -32768.0
        {MIN, 2 * F, raw(0xc0000000), raw(0xc0000000)},
        {MIN, -F, MAX, MAX},
        {F, MIN, -2, -2},
        {5, F / 2, 10, 10},
        {MAX, F / 2, MAX, MAX},
        {MAX, -F / 2, -MAX, raw(0x80000001)},
        {123456789, -98765, raw(0xfb1dfe9b), raw(0xfb1dfe9b)},
        {F, 1, MAX, MAX},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vemo_fdiv(c.a, c.b), c.vemo) << c.a << " / " << c.b;
        EXPECT_EQ(rk_fdiv(c.a, c.b), c.rk) << c.a << " / " << c.b;
    }
    // Neither ever produces -32768.0 by clamping.
    for (fix16 b : {1, -1, F / 3, -F / 3}) {
        // None of these divisors is a positive whole number, so rk_fdiv cannot take its shortcut,
        // and every quotient overflows. The clamp must therefore stop at -MAX or MAX.
        EXPECT_NE(vemo_fdiv(MIN, b), MIN);
        EXPECT_NE(rk_fdiv(MIN, b), MIN);
    }
}

TEST(Fixmath, DormantDividers) {
    EXPECT_EQ(rk_fdiv_0_1_12(MIN, F), -MAX); // no shortcut
    EXPECT_EQ(rk_fdiv_0_1_12(-F, 0), raw(0x80000001));

    // These counters are global and keep their values between calls, so they start from 0 here.
    // The four divisions below leave both at 2.
    zxc0 = zxc3 = 0;
    // 7.0 / -2.0 is computed as -7.0 over 2, giving -3.5.
    EXPECT_EQ(rk_fdiv_experimental(7 * F, -2 * F), -7 * F / 2); // shortcut also for negative whole b
    EXPECT_EQ(rk_fdiv_experimental(MIN, -F), MIN);              // -a wraps
    EXPECT_EQ(rk_fdiv_experimental(F, 0), MAX);
    EXPECT_EQ(rk_fdiv_experimental(F, 3 * F / 2), 0xaaaa);
    EXPECT_EQ(zxc0, 2u);
    EXPECT_EQ(zxc3, 2u);
}

TEST(Fixmath, Modulo) {
    // The remainder takes no sign from either operand: it lies from 0 up to, but not including,
    // |b|, and a zero divisor gives 0. -32768.0 mod 3.0 first leaves -2.0, and adding 3.0 gives
    // 1.0. F / 3 is 21845 raw, not an exact third, so 7.0 leaves 458752 - 21 * 21845 = 7.
    const BinaryCase cases[] = {
        {-F, 3 * F, 2 * F}, {11 * F / 2, -2 * F, 3 * F / 2},
        {-6 * F, 3 * F, 0}, // reduced again: never |b| itself
        {5 * F, 0, 0},      {MIN, 0, 0},
        {MIN, 3 * F, F},    {MIN, MIN, 0}, // |b| = 32768.0
        {-1, MIN, MAX},     {5 * F, MIN, 5 * F},
        {MAX, F, 0xffff},   {-1, F, 0xffff},
        {7 * F, F / 3, 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rk_fmod(c.a, c.b), c.expected) << c.a << " % " << c.b;
}

TEST(Fixmath, Shifts) {
    struct Case {
        // A function pointer lets the three operators share one table; the name is there because a
        // pointer says nothing in a failure message.
        fix16 (*op)(fix16, fix16);
        const char *name;
        fix16 a, n, expected;
    };
    // The count is the floor of n, and a negative count shifts the other way. C++ leaves shifts of
    // a 32-bit value by 32 or more undefined, so the rows on both sides of 31 and 32 pin the
    // results: 0 for shl and lshr, copies of the sign bit for a rightward ashr.
    const Case cases[] = {
        {ruma7_shl, "shl", 1, 32 * F, 0},
        {ruma7_shl, "shl", 1, 31 * F, MIN},
        {ruma7_shl, "shl", -1, F, -2},
        {ruma7_shl, "shl", MIN, -31 * F, 1},         // logical
        {ruma7_shl, "shl", MIN, -F / 2, 0x40000000}, // -0.5 counts as -1
        {ruma7_shl, "shl", -1, -32 * F, 0},
        {ruma7_shl, "shl", 0x1234, F / 2, 0x1234}, // 0.5 counts as 0
        {ruma7_lshr, "lshr", -1, 28 * F, 0xf},
        {ruma7_lshr, "lshr", -1, 32 * F, 0},
        {ruma7_lshr, "lshr", 0x1234, -F / 2, 0x2468},
        {ruma7_lshr, "lshr", 1, -31 * F, MIN},
        {ruma7_lshr, "lshr", 1, -32 * F, 0},
        {ruma7_ashr, "ashr", -F, 40 * F, -1},
        {ruma7_ashr, "ashr", MAX, 40 * F, 0},
        {ruma7_ashr, "ashr", MIN, 31 * F, -1},
        {ruma7_ashr, "ashr", -3 * F, F, raw(0xfffe8000)},
        {ruma7_ashr, "ashr", -1, -31 * F, MIN},
        {ruma7_ashr, "ashr", -1, -32 * F, 0},
        {ruma7_ashr, "ashr", MAX, MAX, 0}, // count 32767
        {ruma7_shl, "shl", MAX, MIN, 0},   // count -32768
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.op(c.a, c.n), c.expected) << c.name << "(" << c.a << ", " << c.n << ")";
}

TEST(Fixmath, Rotates) {
    const fix16 a = raw(0x80000001);
    // The top bit comes round to bit 0 and the old bit 0 moves to bit 1, giving 3.
    EXPECT_EQ(ruma7_rotl(a, F), 3);
    EXPECT_EQ(ruma7_rotr(3, F), a);
    EXPECT_EQ(ruma7_rotl(a, 0), a);
    EXPECT_EQ(ruma7_rotr(a, 32 * F), a);
    EXPECT_EQ(ruma7_rotl(raw(0x12345678), 8 * F), raw(0x34567812));
    EXPECT_EQ(ruma7_rotr(raw(0x12345678), 8 * F), raw(0x78123456));
    // The count drops its fraction and wraps modulo 32, so 33.0 and 1.5 both act as 1, and one
    // step right by -1 equals one step left.
    for (fix16 x : {a, raw(0x12345678), -1, 0}) {
        EXPECT_EQ(ruma7_rotl(x, 33 * F), ruma7_rotl(x, F));
        EXPECT_EQ(ruma7_rotr(x, -F), ruma7_rotl(x, F)); // -1 AND 31 = 31
        EXPECT_EQ(ruma7_rotl(x, F + F / 2), ruma7_rotl(x, F));
    }
}

TEST_F(FixmathCharges, SquareRoot) {
    // The root of a raw value is floor(sqrt(a * 65536)). For a = 3 that is sqrt(196608) = 443.4,
    // cut to 0x1bb.
    const BinaryCase cases[] = {
        // a, unused, expected
        {4 * F, 0, 2 * F}, {2 * F, 0, 0x16a09}, {0, 0, 0}, {1, 0, 0x100},
        {3, 0, 0x1bb},     {MAX, 0, 0xb504f3},  {F, 0, F},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rk_fsqrt(c.a), c.expected) << c.a;
    EXPECT_EQ(total, 8 * static_cast<int>(std::size(cases))); // 8 each, also for 0
    EXPECT_EQ(rk_fsqrt(-4 * F), 0);
    EXPECT_EQ(rk_fsqrt(MIN), 0);
    EXPECT_EQ(total, 8 * static_cast<int>(std::size(cases))); // negative: no charge

    // Floor of the true root of a x 65536 across the range.
    for (uint32_t a = 0; a < 0x7fff0000u; a += 0x7fff1) {
        const uint64_t v = uint64_t{a} << 16;
        // r * r <= v < (r + 1) * (r + 1) is exactly what a floor root means, so no floating point
        // is needed. r is 64 bits wide because these squares do not fit in 32.
        const uint64_t r = static_cast<uint32_t>(rk_fsqrt(static_cast<fix16>(a)));
        EXPECT_LE(r * r, v) << a;
        EXPECT_GT((r + 1) * (r + 1), v) << a;
    }
}

TEST_F(FixmathCharges, Power) {
    struct Case {
        fix16 a, n, expected;
        // Every nonzero exponent costs 8, plus 8 for each square root taken of a value that is not
        // negative. Roots run from the 0.5 bit of the fraction down to its lowest set bit: 0x199a
        // ends at bit 1, so 15 roots cost 120 and the total is 128.
        int charged;
    };
    const Case cases[] = {
        {2 * F, F + F / 2, 0x2d412, 16},
        {3 * F, -2 * F, 0x1c71, 8},
        {-2 * F, 3 * F, -8 * F, 8},
        {-4 * F, F / 2, 0, 8},           // root of a negative: 0, uncharged
        {-4 * F, 2 * F + F / 4, 0, 16},  // then the root of 0 is charged
        {10 * F, 5 * F, -2036334592, 8}, // 100000.0 wraps
        {F / 2, 0x199a, 0xeed0, 128},
        {2 * F, 1, F, 136}, // sixteen roots of 2.0
        {5 * F, MIN, F, 8}, // -(-32768.0) wraps to itself: no whole part
        {0, F / 2, 0, 16},
        {7 * F, -F / 2, 0x60c1, 16},
        {-3 * F, -3 * F, -0x97b, 8},
        {0, -F, MAX, 8},
        {MAX, F, MAX, 8},
    };
    for (const auto &c : cases) {
        total = 0;
        EXPECT_EQ(rk_fpow(c.a, c.n), c.expected) << c.a << " ^ " << c.n;
        EXPECT_EQ(total, c.charged) << c.a << " ^ " << c.n;
    }
    // An exponent of 0 gives 1.0 even for a base of 0 or a negative one.
    for (fix16 x : {0, 1, -F, MIN, MAX}) {
        total = 0;
        EXPECT_EQ(rk_fpow(x, 0), F);
        EXPECT_EQ(total, 0); // returns early
    }
    total = 0;
    EXPECT_EQ(rk_fpow(2 * F, F / 2), rk_fsqrt(2 * F));
    // The power costs 8 plus 8 for its one root, and the direct call to rk_fsqrt costs the last 8.
    EXPECT_EQ(total, 8 + 8 + 8);
}

TEST_F(FixmathCharges, DormantPowerAndRoot) {
    // The fraction of the exponent is ignored, so this is 3^4. Each multiplication after the first
    // factor costs 2, hence 6 for four factors. The exponents 0 and -1.0 below add nothing.
    EXPECT_EQ(rk_fpow_0110(3 * F, 4 * F + F / 2), 81 * F);
    EXPECT_EQ(total, 6);
    EXPECT_EQ(rk_fpow_0110(3 * F, 0), F);
    EXPECT_EQ(rk_fpow_0110(3 * F, -F), 0);
    EXPECT_EQ(rk_fpow_0110(F, 1000 * F), F); // capped at 256 factors
    EXPECT_EQ(total, 6 + 2 * 255);

    total = 0;
    EXPECT_EQ(fsqrt_Bakhsali(0), 0);
    // 0x7ff90000 is 32761.0, the square of 181, and 0xb50000 is 181.0.
    EXPECT_EQ(fsqrt_Bakhsali(0x7ff90000), 0xb50000);
    EXPECT_EQ(fsqrt_Bakhsali(16 * F), 4 * F);
    EXPECT_EQ(total, 24);
    for (fix16 a : {2 * F, 10 * F, 1000 * F, 30000 * F, F / 4, F / 100}) {
        const double expect = std::sqrt(a / 65536.0) * 65536.0;
        // This root is an approximation, so it gets one percent plus two raw units instead of the
        // exact floor test used for rk_fsqrt.
        EXPECT_NEAR(fsqrt_Bakhsali(a), expect, expect * 0.01 + 2) << a;
    }
}

// Both generators step high' = low + rotl(high, 16), low' = high' + low and yield high'.
TEST(FixmathRandom, FrameworkSequenceAfterSeedZero) {
    vemo_srand(0);
    uint32_t high, low;
    vemo_random_get_seeds(&high, &low);
    EXPECT_EQ(high, 0x60009755u);
    EXPECT_EQ(low, 0xdeadbeefu); // no warm-up steps
    // First step: 0x60009755 rotated by 16 is 0x97556000, and adding 0xdeadbeef modulo 2^32 gives
    // 0x76031eef. Reading the seeds above does not step the generator, or this value would already
    // be gone.
    const uint32_t expected[] = {0x76031eef, 0x73a053e1, 0x1c32a55f, 0x89e2f350, 0x61b75450, 0x246e8075};
    for (uint32_t e : expected)
        EXPECT_EQ(vemo_rand(), e);

    vemo_srand(0);
    vemo_rand();
    vemo_random_get_seeds(&high, &low);
    EXPECT_EQ(high, 0x76031eefu);
    EXPECT_EQ(low, 0x76031eefu + 0xdeadbeefu);

    vemo_srand(0);
    // A limited draw is the next raw value modulo the limit: 0x76031eef is 1979916015, which
    // leaves 15.
    const uint32_t mod100[] = {15, 73, 83, 16, 24, 21, 89, 65};
    for (uint32_t e : mod100)
        EXPECT_EQ(vemo_random(100), e);

    vemo_srand(12345);
    EXPECT_EQ(vemo_rand(), 0x1983eee6u);
    EXPECT_EQ(vemo_rand(), 0x086a38a2u);
}

TEST(FixmathRandom, FrameworkZeroLimitSaveRestoreAndSeeds) {
    vemo_srand(0);
    EXPECT_EQ(vemo_random(0), 0u); // does not step
    EXPECT_EQ(vemo_random(1), 0u); // steps
    // This is the second value of the sequence, so exactly one of the two limited draws above
    // moved the state.
    EXPECT_EQ(vemo_rand(), 0x73a053e1u);

    // The synthesiser's pattern: save, seed, draw, restore; the main sequence is undisturbed.
    vemo_srand(0);
    vemo_random_save();
    vemo_srand(777);
    const uint32_t synth_first = vemo_rand();
    vemo_random_restore();
    EXPECT_EQ(vemo_rand(), 0x76031eefu);
    // The second save is taken one draw further on, so restoring must continue with the second
    // value and not go back to the first.
    vemo_random_save();
    vemo_srand(777);
    EXPECT_EQ(vemo_rand(), synth_first);
    vemo_random_restore();
    EXPECT_EQ(vemo_rand(), 0x73a053e1u);

    vemo_random_set_seeds(0x60009755, 0xdeadbeef);
    EXPECT_EQ(vemo_rand(), 0x76031eefu);
}

// Draws from several threads are each a whole step: together they are exactly the first values
// of the single-thread sequence, none lost and none repeated.
TEST(FixmathRandom, FrameworkSharedAcrossThreads) {
    constexpr int threads = 4, per_thread = 150000;
    vemo_srand(99);
    // Filled on one thread from the same seed, this holds exactly the values the workers must
    // share out between them.
    std::vector<uint32_t> reference(threads * per_thread);
    for (auto &v : reference)
        v = vemo_rand();

    vemo_srand(99);
    std::vector<uint32_t> drawn(threads * per_thread);
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            ready++;
            // Workers spin until all of them have started, so that their draws overlap; otherwise
            // an early thread could finish before the last one begins.
            while (ready.load() < threads) {
            }
            // Each worker writes only its own slice of drawn, so the generator is the only thing
            // the threads contend for.
            for (int i = 0; i < per_thread; i++)
                drawn[t * per_thread + i] = vemo_rand();
        });
    }
    for (auto &w : workers)
        w.join();

    // Scheduling decides which thread gets which value, so only the collection can be compared,
    // not the order. Sorting keeps duplicates, so a repeated or lost value still shows.
    std::sort(drawn.begin(), drawn.end());
    std::sort(reference.begin(), reference.end());
    EXPECT_TRUE(drawn == reference) << "values lost or repeated";
}

TEST_F(FixmathCharges, ConsoleGenerator) {
    // The initial state, as before any seeding.
    set_rand_seed(0, 0xdeadbeef);
    // Index 0 is the high word and index 1 the low word. The step is the framework's: 0xdeadbeef
    // rotated to 0xbeefdead, plus 0x01234567, gives 0xc0132414.
    set_rand_seed(1, 0x1234567);
    EXPECT_EQ(ruma7_rand(), 0xc0132414u);
    EXPECT_EQ(ruma7_rand(), 0xe54b298eu);

    struct Case {
        uint32_t seed, high, low, next[2];
    };
    const Case cases[] = {
        {0, 0xd67ce1e8, 0x42cfadf8, {0x24b88474, 0xebfc5724}},
        {1, 0xfe02db4e, 0x4dfd1d0f, {0x294c1b11, 0x925a616c}},
        {0x7fffffff, 0xf88e75e3, 0x84615aff, {0xfa45538d, 0xd234a8d1}},
    };
    for (const auto &c : cases) {
        total = 0;
        ruma7_srand(c.seed); // 32 warm-up steps
        // Seeding is charged once as a whole, not per warm-up step.
        EXPECT_EQ(total, 8);
        EXPECT_EQ(get_rand_seed(0), c.high);
        EXPECT_EQ(get_rand_seed(1), c.low);
        EXPECT_EQ(rk_m_high, c.high);
        EXPECT_EQ(ruma7_rand(), c.next[0]);
        EXPECT_EQ(ruma7_random(0), 0u); // does not step
        EXPECT_EQ(ruma7_rand(), c.next[1]);
    }

    // rnd(10.0): the raw 16.16 limit.
    ruma7_srand(0);
    // The draw is taken modulo 0xa0000. That reduces the upper half modulo 10 and leaves the lower
    // half alone: 0xebfc5724 has the upper half 60412, which leaves 2, giving 0x25724.
    for (uint32_t e : {0x8474u, 0x25724u, 0x9758cu, 0x6a9c5u})
        EXPECT_EQ(ruma7_random(10u << 16), e);

    EXPECT_EQ(get_rand_seed(2), 0u);
    EXPECT_EQ(get_rand_seed(-1), 0u);
    const uint32_t high = rk_m_high, low = rk_m_low;
    // An index other than 0 or 1 is handed back as given and changes neither word, which the two
    // saved copies confirm.
    EXPECT_EQ(set_rand_seed(5, 1), 5);
    EXPECT_EQ(rk_m_high, high);
    EXPECT_EQ(rk_m_low, low);
    EXPECT_EQ(set_rand_seed(1, 42), 1);
    EXPECT_EQ(get_rand_seed(1), 42u);
}

TEST(FixmathTrig, TablesMatchTheirDefinitions) {
    // The table covers a quarter turn in 4096 steps, both ends included. A full turn is 65536
    // angle units, so neighbouring entries are 4 units apart.
    for (int i = 0; i <= 4096; i++)
        ASSERT_EQ(cos_val[i], std::lround(65536.0 * std::cos(i * pi / 8192))) << i;
    // Ratios from 0 to 1 in steps of 1/2048, giving angles up to 8192, an eighth of a turn.
    for (int i = 0; i <= 2048; i++)
        ASSERT_EQ(atan_val[i], std::lround(std::atan(i / 2048.0) * 32768.0 / pi)) << i;
    // Sums and samples from a 40-digit evaluation.
    EXPECT_EQ(std::accumulate(cos_val.begin(), cos_val.end(), int64_t{0}), 170924102);
    EXPECT_EQ(std::accumulate(atan_val.begin(), atan_val.end(), int64_t{0}), 9378000);
    EXPECT_EQ(cos_val[1000], 60776);
    EXPECT_EQ(cos_val[3000], 26742);
    EXPECT_EQ(cos_val[4095], 25);
    EXPECT_EQ(atan_val[512], 2555);
    EXPECT_EQ(atan_val[2047], 8189);
}

TEST(FixmathTrig, CosineAndSine) {
    // Only the low 16 bits of the angle count, so whole turns such as 0x12340000 act as 0 and
    // negative angles wrap.
    const std::pair<int32_t, fix16> cosines[] = {
        {0, F},      {16384, 0},    {32768, -F},     {49152, 0}, {65535, F}, {65536, F},
        {-16384, 0}, {8192, 46341}, {24576, -46341}, {1, F},     {2, 65536}, {0x12340000, F},
    };
    for (const auto &[a, e] : cosines)
        EXPECT_EQ(fcos(a), e) << a;
    EXPECT_EQ(fsin(0), 0);
    // fsin is the negated sine: it equals fcos a quarter turn, 16384 units, further on.
    EXPECT_EQ(fsin(16384), -F);
    EXPECT_EQ(fsin(49152), F);
    // MAX + 16384 would overflow a signed int. Subtracting 49152 lands on the same angle, since
    // the two differ by one full turn of 65536.
    EXPECT_EQ(fsin(MAX), fcos(MAX - 49152)); // the same low 16 bits as MAX + 16384

    for (int32_t a = -70000; a < 70000; a += 37) {
        const double turn = a * 2 * pi / 65536;
        // Neighbouring cosine entries differ by at most about 25. A tolerance of 14 admits the
        // nearest entry, which is up to half a step off, but not a lookup one entry out where the
        // curve is steep.
        EXPECT_NEAR(fcos(a), 65536 * std::cos(turn), 14) << a;
        EXPECT_NEAR(fsin(a), -65536 * std::sin(turn), 14) << a;
    }
}

TEST(FixmathTrig, ArcTangent) {
    EXPECT_EQ(ftan(F), 8192);
    EXPECT_EQ(ftan(-F), -8192);
    // Ratios above 1 lie outside the table, so the result is a quarter turn minus the arctangent
    // of the reciprocal: 1 / 2.0 is entry 1024.
    EXPECT_EQ(ftan(2 * F), 16384 - atan_val[1024]);
    EXPECT_EQ(ftan(0), 0);
    EXPECT_EQ(ftan(MAX), 16384);
    EXPECT_EQ(ftan(MIN), -16384);

    // Angles run from 0 to 65535 with y pointing down, so a negative dy gives 16384. The zero
    // vector also gives 16384. In the last row the ratio falls just short of 1 and is cut to entry
    // 2047, hence 8189 and not 8192.
    const struct {
        int32_t dx, dy, angle;
    } cases[] = {
        {0, 0, 16384},  {-5, 0, 32768},  {3, 0, 0},        {0, 5, 49152},   {0, -5, 16384},
        {1, -1, 8192},  {1, 1, 57344},   {-1, -1, 24576},  {-1, 1, 40960},  {2, -1, 4836},
        {1, -2, 11548}, {1, MIN, 16384}, {-1, MIN, 16384}, {MIN, 0, 32768}, {MIN, MAX, 32768 + 8189},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ftan2(c.dx, c.dy), c.angle) << c.dx << ", " << c.dy;
        EXPECT_EQ(fatan2(c.dx, c.dy), c.angle);
    }
    for (int dx = -40; dx <= 40; dx += 3) {
        for (int dy = -40; dy <= 40; dy += 7) {
            if (dx == 0) continue;
            double expect = std::atan2(-dy, dx) * 32768 / pi;
            const int32_t got = ftan2(dx, dy);
            ASSERT_TRUE(got >= 0 && got < 65536);
            // std::atan2 returns negative angles where ftan2 returns the upper half of the turn.
            // Folding the difference by whole turns makes -8192 and 57344 equal, and 65535 and 0
            // one unit apart.
            double diff = std::remainder(got - expect, 65536.0);
            EXPECT_LE(std::fabs(diff), 6) << dx << ", " << dy;
        }
    }
}

TEST(Fixmath, DistanceEstimate) {
    // The estimate is the larger magnitude plus half the smaller, rounded down: 4 + 3 / 2 = 5.
    EXPECT_EQ(fdist(3, -4), 4 + 1);
    EXPECT_EQ(fdist(-10, 10), 15);
    EXPECT_EQ(fdist(0, 0), 0);
    // The expected sum is formed in unsigned arithmetic, where going past 0x7fffffff is well
    // defined.
    EXPECT_EQ(fdist(MAX, MAX), raw(0x7fffffffu + 0x3fffffffu)); // wraps
}

TEST(FixmathVectors, NormalizeAndCross) {
    vemo_vec3 v = {0, 0, 0};
    // A zero vector has no direction, so it becomes the unit y vector instead of the result of a
    // division by zero.
    vemo_normalize(&v);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 1.0f);
    EXPECT_EQ(v.z, 0.0f);
    v = {3, 0, 4};
    vemo_normalize(&v);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);

    const vemo_vec3 x = {1, 0, 0}, y = {0, 1, 0};
    vemo_vec3 z;
    vemo_cross_product(&x, &y, &z);
    EXPECT_EQ(z.x, 0.0f);
    EXPECT_EQ(z.y, 0.0f);
    EXPECT_EQ(z.z, 1.0f);
}

// Compares by component with a small absolute tolerance, since chained float matrix operations do
// not come back bit for bit.
void expect_vec_near(const vemo_vec3 &a, const vemo_vec3 &b) {
    EXPECT_NEAR(a.x, b.x, 1e-4);
    EXPECT_NEAR(a.y, b.y, 1e-4);
    EXPECT_NEAR(a.z, b.z, 1e-4);
}

TEST(FixmathVectors, Transforms) {
    // A quarter turn about z, with the signs as laid down for this matrix, takes x to -y.
    vemo_matrix r;
    // Length 2 on purpose: the turn must not depend on the length of the axis, and the
    // normalisation becomes visible to the caller.
    vemo_vec3 axis = {0, 0, 2};
    vemo_get_vector_rotation_matrix(&r, &axis, static_cast<float>(pi / 2));
    EXPECT_FLOAT_EQ(axis.z, 1.0f); // normalised in place
    const vemo_vec3 px = {1, 0, 0};
    vemo_vec3 out;
    vemo_apply_matrix(&r, &px, &out);
    expect_vec_near(out, {0, -1, 0});

    // Scale 2, some rotation, a translation: the inverse brings a point back.
    vemo_matrix m;
    const vemo_vec3 scale = {2, 2, 2}, angles = {0.3f, -1.1f, 2.0f}, move = {5, -6, 7};
    vemo_get_transformation_matrix(&m, &scale, &angles, &move);
    const vemo_vec3 p = {1.5f, -2.0f, 0.25f};
    vemo_vec3 q, back;
    vemo_apply_matrix(&m, &p, &q);
    // The inverse has to undo the scale as well as the rotation and the move. Transposing the
    // scaled rotation alone would bring the offset back 4 times too large.
    vemo_apply_matrix_inverse(&m, &q, &back);
    expect_vec_near(back, p);

    // The product applies its first operand first, also when written over an operand.
    vemo_vec3 step1, step2, both;
    vemo_apply_matrix(&m, &p, &step1);
    vemo_apply_matrix(&r, &step1, &step2);
    // m is both an operand and the destination, so the product must not read entries it has
    // already overwritten. step1 needs the old m and is therefore computed before this call.
    vemo_matrix_mul(&m, &r, &m);
    vemo_apply_matrix(&m, &p, &both);
    expect_vec_near(both, step2);

    vemo_matrix id;
    vemo_get_identity_matrix(&id);
    vemo_apply_matrix(&id, &p, &out);
    expect_vec_near(out, p);
}

} // namespace
