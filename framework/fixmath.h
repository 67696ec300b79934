// 16.16 fixed-point arithmetic, the two random generators, table trigonometry and the small
// float vector and matrix helpers of the 3-D code.
//
// One module for every layer: the framework's own helpers (vemo_ prefix), the console's script
// operators (rk_ and ruma7_ prefixes) that the script engine calls for its arithmetic, shift and
// rotate operators and for constant folding, and the console's random generator. Every result is
// bit-exact: wrap-around is computed through unsigned or 64-bit types, never by signed overflow.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

// Signed 16.16 fixed point: raw / 65536. 0x7fffffff is the largest value, 0x80000000 (-32768.0)
// the smallest.
using fix16 = int32_t;

// rk_fsqrt, rk_fpow, ruma7_srand and the dormant variants charge the running program through
// vemo_spend_cpu (framework/services.h).

// ---------------------------------------------------------------------------------------------
// Internal helpers for the inline operators below.
namespace fixmath_detail {
// Signed value of a 32-bit pattern (well defined since C++20).
constexpr int32_t as_signed(uint32_t x) { return static_cast<int32_t>(x); }
constexpr uint32_t as_unsigned(int32_t x) { return static_cast<uint32_t>(x); }
// Clamp a 64-bit quotient to -0x7fffffff..0x7fffffff.
constexpr int32_t clamp_quotient(int64_t q) {
    if (q < -0x7fffffffLL) return -0x7fffffff;
    if (q > 0x7fffffffLL) return 0x7fffffff;
    return static_cast<int32_t>(q);
}
// Division by zero: the largest value with the sign of a (a = 0 counts as positive).
constexpr int32_t divide_by_zero(int32_t a) { return a < 0 ? -0x7fffffff : 0x7fffffff; }
// (a x 65536) / b in 64 bits, truncated toward zero and clamped; b must not be 0.
constexpr int32_t general_divide(int32_t a, int32_t b) {
    return clamp_quotient(static_cast<int64_t>(a) * 65536 / b);
}
// Shift amount of a 16.16 count: its floor (arithmetic shift right by 16).
constexpr int32_t shift_count(fix16 n) { return n >> 16; }
} // namespace fixmath_detail

// ---------------------------------------------------------------------------------------------
// Framework fixed-point helpers.

// Product, rounded toward minus infinity, low 32 bits kept (wraps, no saturation).
constexpr fix16 vemo_fmul(fix16 a, fix16 b) {
    return static_cast<fix16>(static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 16));
}

// Quotient truncated toward zero, saturated to -0x7fffffff..0x7fffffff; b = 0 gives the largest
// value with the sign of a.
constexpr fix16 vemo_fdiv(fix16 a, fix16 b) {
    if (b == 0) return fixmath_detail::divide_by_zero(a);
    return fixmath_detail::general_divide(a, b);
}

// ---------------------------------------------------------------------------------------------
// Console operators: what scripts see for *, /, %, ^, <<, >>, >>>, <<>, >>< and the maths API.

// Product: bits 16..47 of the 64-bit product; wraps, rounds toward minus infinity.
constexpr fix16 rk_fmul(fix16 a, fix16 b) { return vemo_fmul(a, b); }

// Quotient. b = 0: 0x7fffffff, or 0x80000001 for negative a. A whole positive divisor divides the
// raw a by its integer part in 32 bits, unclamped (so 0x80000000 / 1.0 stays 0x80000000). Every
// other divisor: (a x 65536) / b in 64 bits, truncated toward zero, clamped to +-0x7fffffff.
constexpr fix16 rk_fdiv(fix16 a, fix16 b) {
    if (b == 0) return fixmath_detail::divide_by_zero(a);
    if ((b & 0xffff) == 0 && b > 0) return a / (b >> 16);
    return fixmath_detail::general_divide(a, b);
}

// Remainder in [0, |b|); b = 0 gives 0. |0x80000000| counts as 32768.0.
constexpr fix16 rk_fmod(fix16 a, fix16 b) {
    using namespace fixmath_detail;
    if (b == 0) return 0;
    const uint32_t m = b < 0 ? 0u - as_unsigned(b) : as_unsigned(b);
    uint32_t ua = as_unsigned(a);
    if (a == INT32_MIN) ua += m; // same remainder, and -a no longer overflows
    if (as_signed(ua) >= 0) return as_signed(ua % m);
    return as_signed((m - (0u - ua) % m) % m);
}

// Shift left by floor(n); negative counts shift right logically; |count| > 31 gives 0.
constexpr fix16 ruma7_shl(fix16 a, fix16 n) {
    const int32_t k = fixmath_detail::shift_count(n);
    const uint32_t ua = fixmath_detail::as_unsigned(a);
    if (k >= 32 || k < -31) return 0;
    return fixmath_detail::as_signed(k >= 0 ? ua << k : ua >> -k);
}

// Logical shift right by floor(n); negative counts shift left; |count| > 31 gives 0.
constexpr fix16 ruma7_lshr(fix16 a, fix16 n) {
    const int32_t k = fixmath_detail::shift_count(n);
    const uint32_t ua = fixmath_detail::as_unsigned(a);
    if (k >= 32 || k < -31) return 0;
    return fixmath_detail::as_signed(k >= 0 ? ua >> k : ua << -k);
}

// Arithmetic shift right by floor(n); counts above 31 give the sign in every bit; negative counts
// shift left; counts below -31 give 0.
constexpr fix16 ruma7_ashr(fix16 a, fix16 n) {
    const int32_t k = fixmath_detail::shift_count(n);
    if (k >= 32) return a >> 31;
    if (k >= 0) return a >> k;
    if (k >= -31) return fixmath_detail::as_signed(fixmath_detail::as_unsigned(a) << -k);
    return 0;
}

// Rotate the 32-bit pattern by floor(n) AND 31.
constexpr fix16 ruma7_rotl(fix16 a, fix16 n) {
    return fixmath_detail::as_signed(
        std::rotl(fixmath_detail::as_unsigned(a), fixmath_detail::shift_count(n) & 31));
}
constexpr fix16 ruma7_rotr(fix16 a, fix16 n) {
    return fixmath_detail::as_signed(
        std::rotr(fixmath_detail::as_unsigned(a), fixmath_detail::shift_count(n) & 31));
}

// Square root: floor(sqrt(a x 65536)) bit by bit; a < 0 gives 0 uncharged, otherwise charges 8.
fix16 rk_fsqrt(fix16 a);

// a to the power n: whole part by repeated squaring, each fraction bit by a repeated square root.
// n = 0 gives 1.0 uncharged; otherwise charges 8 per square root of a non-negative value plus 8.
fix16 rk_fpow(fix16 a, fix16 n);

// Direction of (dx, -dy) as a fraction of a turn, 0..0xffff: the framework's ftan2 unchanged.
fix16 fatan2(fix16 dx, fix16 dy);

// Dormant variants that nothing in the player calls.
fix16 rk_fdiv_0_1_12(fix16 a, fix16 b);       // the general division for every b
fix16 rk_fdiv_experimental(fix16 a, fix16 b); // whole-divisor shortcut for every whole b
fix16 rk_fpow_0110(fix16 a, fix16 n);         // whole powers only, by repeated products
fix16 fsqrt_Bakhsali(fix16 a);                // counting root refined by one Bakhshali step
extern uint32_t zxc0, zxc3;                   // counters of rk_fdiv_experimental

// ---------------------------------------------------------------------------------------------
// The console's random generator (main thread only). Its two words are visible to scripts at
// 0x5f44-0x5f4b.
extern uint32_t rk_m_high;
extern uint32_t rk_m_low;

uint32_t get_rand_seed(int i);        // 0: high word, 1: low word, else 0
int set_rand_seed(int i, uint32_t v); // 0: high word, 1: low word, else nothing; returns i
void ruma7_srand(uint32_t seed);      // seeds, runs 32 steps, charges 8
uint32_t ruma7_random(uint32_t n);    // next high word modulo n; n = 0 gives 0, no step
uint32_t ruma7_rand();                // next high word

// ---------------------------------------------------------------------------------------------
// The framework's random generator: boot, glitch, spinner, button test mode, and the audio thread.
// Every operation is atomic with respect to the others, so the main and audio threads may share
// it; a single thread sees exactly the plain sequence.
uint32_t vemo_random(uint32_t n); // next value modulo n; n = 0 gives 0 without a step
uint32_t vemo_rand();             // next raw value
void vemo_srand(uint32_t seed);
void vemo_random_save();
void vemo_random_restore();
void vemo_random_get_seeds(uint32_t *high, uint32_t *low);
void vemo_random_set_seeds(uint32_t high, uint32_t low);

// ---------------------------------------------------------------------------------------------
// Table trigonometry. Angles are 16-bit turns (65536 a full turn, only the low 16 bits count).

// round(65536 cos(i pi / 8192)), i = 0..4096: a quarter wave.
extern const std::array<int32_t, 4097> cos_val;
// round(atan(i / 2048) x 32768 / pi), i = 0..2048: angles 0..8192 for ratios 0..1.
extern const std::array<int32_t, 2049> atan_val;

fix16 fcos(int32_t angle);
fix16 fsin(int32_t angle);             // minus the sine: the screen's y axis points down
int32_t ftan(fix16 x);                 // arc tangent as an angle in -16384..16384
int32_t ftan2(int32_t dx, int32_t dy); // direction of (dx, -dy), 0..65535
int32_t fdist(int32_t a, int32_t b);   // max(|a|, |b|) + min(|a|, |b|) / 2
int32_t vemo_mangle_int32(int32_t x);

// ---------------------------------------------------------------------------------------------
// Float vectors and affine transforms for the model and animation code.
struct vemo_vec3 {
    float x, y, z;
};

// 3x3 matrix m[0..8] in rows, then the translation t[0..2].
struct vemo_matrix {
    float m[9];
    float t[3];
};

void vemo_normalize(vemo_vec3 *v);
void vemo_cross_product(const vemo_vec3 *a, const vemo_vec3 *b, vemo_vec3 *out);
void vemo_matrix_mul(const vemo_matrix *a, const vemo_matrix *b, vemo_matrix *out);
void vemo_apply_matrix(const vemo_matrix *m, const vemo_vec3 *p, vemo_vec3 *out);
void vemo_apply_matrix_inverse(const vemo_matrix *m, const vemo_vec3 *p, vemo_vec3 *out);
void vemo_get_identity_matrix(vemo_matrix *m);
void vemo_get_transformation_matrix(vemo_matrix *m, const vemo_vec3 *scale, const vemo_vec3 *angles,
                                    const vemo_vec3 *translation);
void vemo_get_vector_rotation_matrix(vemo_matrix *m, vemo_vec3 *axis, float angle);
