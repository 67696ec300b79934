// 16.16 power and square root, the console's and the framework's random generators, integer
// helpers, and float vectors and matrices.
#include "framework/fixmath.h"
#include "framework/services.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace {

void charge(int cycles) { vemo_spend_cpu(cycles); }

// floor(sqrt(a x 65536)) for a >= 0, bit by bit in 64 bits.
fix16 square_root(fix16 a) {
    // The shift by 16 keeps the result in 16.16, since the root of a scaled value loses half its
    // scale. For 4.0, value is 2^34 and the root is 2^17, which is 2.0.
    uint64_t value = static_cast<uint64_t>(a) << 16;
    uint64_t root = 0;
    uint64_t bit = uint64_t{1} << 62;
    // bit drops to the highest power of four not above value. For a = 0 it falls to 0, the main
    // loop is skipped and the root is 0.
    while (bit > value)
        bit >>= 2;
    for (; bit != 0; bit >>= 2) {
        if (value >= root + bit) {
            value -= root + bit;
            root = root / 2 + bit;
        } else {
            root /= 2;
        }
    }
    return static_cast<fix16>(root);
}

// One step of the add-rotate generator shared by both generators; yields the new high word.
inline uint32_t rng_step(uint32_t &low, uint32_t &high) {
    // The order matters: high is built from the old low, then low from the new high. Swapping the
    // lines would change the sequence for every seed.
    high = low + std::rotl(high, 16);
    low = high + low;
    return high;
}

inline void rng_seed(uint32_t seed, uint32_t &low, uint32_t &high) {
    // The step maps a pair of zeros to itself, so seed 0 gets fixed words. Any other seed leaves
    // low non-zero, which is enough to keep the generator moving.
    if (seed == 0) {
        low = 0xdeadbeef;
        high = 0x60009755;
    } else {
        low = seed;
        high = seed ^ 0xbead29ba;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Square root and power

fix16 rk_fsqrt(fix16 a) {
    // Negative input gives 0 and returns before any cycles are charged.
    if (a < 0) return 0;
    charge(8);
    return square_root(a);
}

// Splits n into whole and fraction: the whole part uses square-and-multiply, the fraction uses
// repeated square roots. A negative n is handled by inverting a first, so the rounding of that
// division carries into every later product.
fix16 rk_fpow(fix16 a, fix16 n) {
    if (n == 0) return 0x10000;
    if (n < 0) {
        a = rk_fdiv(0x10000, a);
        n = static_cast<fix16>(0u - static_cast<uint32_t>(n)); // -(-32768.0) wraps to itself
    }
    fix16 r = 0x10000;
    const fix16 whole = n & ~0xffff;
    // After the wrap of -32768.0 whole is still negative and the fraction is 0, so both stages are
    // skipped and the result is 1.0.
    if (whole > 0xffff) {
        fix16 s = a;
        for (uint32_t bits = static_cast<uint32_t>(whole) >> 16; bits != 0; bits >>= 1) {
            if (bits & 1) r = rk_fmul(r, s);
            s = rk_fmul(s, s);
        }
    }
    // Each fraction bit, from 0.5 down, multiplies in the matching 2^k-th root of a.
    uint32_t f = static_cast<uint32_t>(n) & 0xffff;
    fix16 t = a;
    // For n = 0.75, f is 0xc000: one shift gives 0x18000 and r takes the square root of a; the
    // remaining 0x8000 needs one more shift, and r takes the fourth root. The test for zero also
    // keeps the inner loop finite, as a zero f would never pass 0xffff.
    while (f != 0) {
        while (f <= 0xffff) {
            // Each root charges its own 8 cycles, so the cost grows with the position of the
            // lowest set fraction bit. A negative a turns t into 0 here.
            t = rk_fsqrt(t);
            f <<= 1;
        }
        r = rk_fmul(r, t);
        f -= 0x10000;
    }
    charge(8);
    return r;
}

fix16 fatan2(fix16 dx, fix16 dy) { return ftan2(dx, dy); }

// ---------------------------------------------------------------------------------------------
// Dormant variants

uint32_t zxc0 = 0, zxc3 = 0;

fix16 rk_fdiv_0_1_12(fix16 a, fix16 b) { return vemo_fdiv(a, b); }

// A divisor without fraction bits needs just an integer division: for b = 3.0 the result is a / 3,
// truncated toward zero. Other divisors, and zero, go to vemo_fdiv. zxc0 and zxc3 count the two
// paths.
fix16 rk_fdiv_experimental(fix16 a, fix16 b) {
    if (b != 0 && (b & 0xffff) == 0) {
        zxc0++;
        // The most negative int32 divided by -1 overflows in C++, so -1.0 is handled by an
        // unsigned negation that wraps.
        if (b == -0x10000) return static_cast<fix16>(0u - static_cast<uint32_t>(a));
        return a / (b >> 16); // the divisor is neither 0 nor -1
    }
    zxc3++;
    return vemo_fdiv(a, b);
}

// Uses the whole part of n alone: 3.9 gives a * a * a with 4 cycles charged, and 0.5 gives 1.0.
// The shift rounds down, so -0.5 becomes -1 and returns 0. The cap of 256 bounds the loop.
fix16 rk_fpow_0110(fix16 a, fix16 n) {
    int32_t k = n >> 16;
    if (k > 256) k = 256;
    if (k == 0) return 0x10000;
    if (k < 0) return 0;
    fix16 r = a;
    for (int32_t i = 1; i < k; i++)
        r = rk_fmul(r, a);
    charge(2 * (k - 1));
    return r;
}

namespace {
// Whole root by counting, then one Bakhshali refinement; a >= 1.0. 181.0 is the cap: counting
// past it would square 182.0, beyond the 16.16 range.
fix16 bakhshali_root(fix16 a) {
    // 0x7ff90000 is 32761.0, the square of 181.0, so everything from there up returns the cap.
    if (a > 0x7ff8ffff) return 0xb50000;
    fix16 n = 0x10000;
    while (rk_fmul(n + 0x10000, n + 0x10000) <= a)
        n += 0x10000;
    // For a = 2.0, n is 1.0, p is 0.5 and approx is 1.5; subtracting 0.25 / 3.0 gives about
    // 1.4167.
    const fix16 p = rk_fdiv(a - rk_fmul(n, n), 2 * n);
    const fix16 approx = n + p;
    return approx - rk_fdiv(rk_fmul(p, p), 2 * approx);
}
} // namespace

fix16 fsqrt_Bakhsali(fix16 a) {
    charge(8);
    if (a <= 0) return 0;
    // bakhshali_root needs at least 1.0, so smaller values go through the reciprocal: 0.25 becomes
    // 4.0, its root is 2.0, and the result is 0.5.
    if (a < 0x10000) return rk_fdiv(0x10000, bakhshali_root(rk_fdiv(0x10000, a)));
    return bakhshali_root(a);
}

// ---------------------------------------------------------------------------------------------
// The console's random generator

uint32_t rk_m_high = 0xdeadbeef;
uint32_t rk_m_low = 0x1234567;

// Index 0 is the high word and 1 the low word, as in set_rand_seed; other indexes read as 0.
uint32_t get_rand_seed(int i) {
    if (i == 0) return rk_m_high;
    if (i == 1) return rk_m_low;
    return 0;
}

// Other indexes change nothing, and i is returned either way.
int set_rand_seed(int i, uint32_t v) {
    if (i == 0) rk_m_high = v;
    if (i == 1) rk_m_low = v;
    return i;
}

void ruma7_srand(uint32_t seed) {
    uint32_t low, high;
    rng_seed(seed, low, high);
    // The 32 discarded steps mix the seed into both words. vemo_srand has no such warm-up, so the
    // same seed gives the two generators different starting points in the sequence.
    for (int i = 0; i < 32; i++)
        rng_step(low, high);
    rk_m_low = low;
    rk_m_high = high;
    charge(8);
}

uint32_t ruma7_random(uint32_t n) {
    // Avoids a modulo by zero and leaves the state where it was, so such a call does not shift
    // later draws.
    if (n == 0) return 0;
    return rng_step(rk_m_low, rk_m_high) % n;
}

uint32_t ruma7_rand() { return rng_step(rk_m_low, rk_m_high); }

// ---------------------------------------------------------------------------------------------
// The framework's random generator. The audio thread draws from it too, so every operation holds
// a short spin lock; the state starts as seed 0 leaves it.

namespace {
struct vemo_rng_record {
    uint32_t low, high;
    uint32_t low_backup, high_backup;
};
// The backup starts equal to the live state, so a restore before any save returns to the starting
// sequence.
vemo_rng_record vemo_rng = {0xdeadbeef, 0x60009755, 0xdeadbeef, 0x60009755};
std::atomic_flag vemo_rng_busy; // clear

// Holds the flag for the life of a scope. The lock is not recursive: a function that holds it must
// not call another one that takes it, or it would spin forever. Acquire and release make one
// thread's state changes visible to the next holder.
struct vemo_rng_lock {
    vemo_rng_lock() {
        // The holder keeps it for a few instructions: spin briefly, then give way (one core).
        for (int tries = 0; vemo_rng_busy.test_and_set(std::memory_order_acquire); tries++) {
            if (tries >= 64) std::this_thread::yield();
        }
    }
    ~vemo_rng_lock() { vemo_rng_busy.clear(std::memory_order_release); }
    // A copy would clear the flag a second time, possibly while another thread holds it.
    vemo_rng_lock(const vemo_rng_lock &) = delete;
    vemo_rng_lock &operator=(const vemo_rng_lock &) = delete;
};
} // namespace

uint32_t vemo_random(uint32_t n) {
    if (n == 0) return 0;
    vemo_rng_lock lock;
    // The result is computed before the lock's destructor runs, so the step is complete when the
    // flag clears.
    return rng_step(vemo_rng.low, vemo_rng.high) % n;
}

uint32_t vemo_rand() {
    vemo_rng_lock lock;
    return rng_step(vemo_rng.low, vemo_rng.high);
}

void vemo_srand(uint32_t seed) {
    vemo_rng_lock lock;
    rng_seed(seed, vemo_rng.low, vemo_rng.high);
}

// There is one backup slot, so a second save replaces the first. Restoring leaves the slot intact
// and can be repeated.
void vemo_random_save() {
    vemo_rng_lock lock;
    vemo_rng.low_backup = vemo_rng.low;
    vemo_rng.high_backup = vemo_rng.high;
}

void vemo_random_restore() {
    vemo_rng_lock lock;
    vemo_rng.low = vemo_rng.low_backup;
    vemo_rng.high = vemo_rng.high_backup;
}

// Both words are read under one lock, so they belong to the same step. Either pointer may be null
// to skip that word.
void vemo_random_get_seeds(uint32_t *high, uint32_t *low) {
    vemo_rng_lock lock;
    if (high) *high = vemo_rng.high;
    if (low) *low = vemo_rng.low;
}

// Stores the words unchanged, so a pair from vemo_random_get_seeds resumes the sequence exactly.
// The backup is not touched.
void vemo_random_set_seeds(uint32_t high, uint32_t low) {
    vemo_rng_lock lock;
    vemo_rng.high = high;
    vemo_rng.low = low;
}

// ---------------------------------------------------------------------------------------------
// Integer helpers

int32_t fdist(int32_t a, int32_t b) {
    // Negation wraps, so -0x80000000 stays itself, as the 32-bit sum below does.
    const int32_t ua = a < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a;
    const int32_t ub = b < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(b)) : b;
    // Approximates the length of (a, b) as the larger magnitude plus half the smaller, without a
    // root: 300 and 400 give 400 + 150 = 550, where the exact length is 500.
    const int32_t hi = ua > ub ? ua : ub;
    const int32_t lo = ua > ub ? ub : ua;
    return static_cast<int32_t>(static_cast<uint32_t>(hi) + static_cast<uint32_t>(lo >> 1));
}

namespace {
int32_t mangle_pass(int32_t x, uint32_t mask_a, uint32_t mask_b) {
    const uint32_t ux = static_cast<uint32_t>(x);
    // The product is taken unsigned because it may wrap, which would be undefined for signed
    // values.
    return static_cast<int32_t>((ux ^ mask_a) * (ux ^ mask_b));
}
// Folds higher bits into lower ones. The shift is on the signed value, so a negative r adds a
// negative amount; making it unsigned would change the results.
int32_t add_shifted(int32_t r) {
    return static_cast<int32_t>(static_cast<uint32_t>(r) + static_cast<uint32_t>(r >> 8));
}
} // namespace

int32_t vemo_mangle_int32(int32_t x) {
    int32_t r = add_shifted(mangle_pass(x, 0x5a3, 0xc6d));
    r = mangle_pass(r, 0x3b1, 0x9e7);
    return add_shifted(add_shifted(r));
}

// ---------------------------------------------------------------------------------------------
// Vectors and matrices

void vemo_normalize(vemo_vec3 *v) {
    const float len = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    // A zero vector has no direction, so it becomes the unit y axis instead of dividing by zero.
    if (len == 0.0f) {
        *v = {0.0f, 1.0f, 0.0f};
        return;
    }
    const float inv = 1.0f / len;
    v->x *= inv;
    v->y *= inv;
    v->z *= inv;
}

void vemo_cross_product(const vemo_vec3 *a, const vemo_vec3 *b, vemo_vec3 *out) {
    // The result is built in a local, so out may be the same object as a or b. The matrix product
    // and both apply functions do likewise.
    const vemo_vec3 r = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    *out = r;
}

// The result applies a first and then b: its rotation part is b times a, and a's translation
// passes through b before b's own is added.
void vemo_matrix_mul(const vemo_matrix *a, const vemo_matrix *b, vemo_matrix *out) {
    vemo_matrix r;
    for (int row = 0; row < 3; row++) {
        const float *bm = &b->m[row * 3];
        for (int col = 0; col < 3; col++)
            r.m[row * 3 + col] = bm[0] * a->m[col] + bm[1] * a->m[3 + col] + bm[2] * a->m[6 + col];
        r.t[row] = bm[0] * a->t[0] + bm[1] * a->t[1] + bm[2] * a->t[2] + b->t[row];
    }
    *out = r;
}

void vemo_apply_matrix(const vemo_matrix *m, const vemo_vec3 *p, vemo_vec3 *out) {
    const float *k = m->m;
    const vemo_vec3 r = {k[0] * p->x + k[1] * p->y + k[2] * p->z + m->t[0],
                         k[3] * p->x + k[4] * p->y + k[5] * p->z + m->t[1],
                         k[6] * p->x + k[7] * p->y + k[8] * p->z + m->t[2]};
    *out = r;
}

// Undoes the translation, then multiplies by the transpose. That inverts a rotation with one
// uniform scale: at scale 2 the transpose doubles again and s = 1/4 brings the total to one half.
// Unequal scales or shear break this, and the first column must not be zero.
void vemo_apply_matrix_inverse(const vemo_matrix *m, const vemo_vec3 *p, vemo_vec3 *out) {
    const float *k = m->m;
    const float dx = p->x - m->t[0], dy = p->y - m->t[1], dz = p->z - m->t[2];
    const float s = 1.0f / (k[0] * k[0] + k[3] * k[3] + k[6] * k[6]);
    const vemo_vec3 r = {s * (k[0] * dx + k[3] * dy + k[6] * dz), s * (k[1] * dx + k[4] * dy + k[7] * dz),
                         s * (k[2] * dx + k[5] * dy + k[8] * dz)};
    *out = r;
}

void vemo_get_identity_matrix(vemo_matrix *m) {
    *m = {};
    m->m[0] = m->m[4] = m->m[8] = 1.0f;
}

// A point is scaled, then turned about z, y and x in that order, then translated. Angles are in
// radians; a quarter turn about z takes (1, 0, 0) to (0, -1, 0).
void vemo_get_transformation_matrix(vemo_matrix *m, const vemo_vec3 *scale, const vemo_vec3 *angles,
                                    const vemo_vec3 *translation) {
    const float ca = static_cast<float>(std::cos(static_cast<double>(angles->x)));
    const float sa = static_cast<float>(std::sin(static_cast<double>(angles->x)));
    const float cb = static_cast<float>(std::cos(static_cast<double>(angles->y)));
    const float sb = static_cast<float>(std::sin(static_cast<double>(angles->y)));
    const float cc = static_cast<float>(std::cos(static_cast<double>(angles->z)));
    const float sc = static_cast<float>(std::sin(static_cast<double>(angles->z)));
    // Each scale factor multiplies a whole column, which is what makes scaling act before the
    // rotation.
    m->m[0] = cb * cc * scale->x;
    m->m[1] = cb * sc * scale->y;
    m->m[2] = -sb * scale->z;
    m->m[3] = (sa * sb * cc - ca * sc) * scale->x;
    m->m[4] = (ca * cc + sa * sb * sc) * scale->y;
    m->m[5] = sa * cb * scale->z;
    m->m[6] = (sa * sc + ca * sb * cc) * scale->x;
    m->m[7] = (ca * sb * sc - sa * cc) * scale->y;
    m->m[8] = ca * cb * scale->z;
    m->t[0] = translation->x;
    m->t[1] = translation->y;
    m->t[2] = translation->z;
}

void vemo_get_vector_rotation_matrix(vemo_matrix *m, vemo_vec3 *axis, float angle) {
    // Normalizes the caller's axis in place, since the formula below needs unit length. A zero
    // axis therefore becomes the y axis.
    vemo_normalize(axis);
    const float x = axis->x, y = axis->y, z = axis->z;
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    const float k = 1.0f - c;
    m->m[0] = c + k * x * x;
    // The sine terms have opposite signs across the diagonal and turn the same way as
    // vemo_get_transformation_matrix does for a positive angle.
    m->m[1] = k * x * y + z * s;
    m->m[2] = k * x * z - y * s;
    m->m[3] = k * x * y - z * s;
    m->m[4] = c + k * y * y;
    m->m[5] = k * y * z + x * s;
    m->m[6] = k * x * z + y * s;
    m->m[7] = k * y * z - x * s;
    m->m[8] = c + k * z * z;
    m->t[0] = m->t[1] = m->t[2] = 0.0f;
}
