// Table trigonometry on 16-bit turns. The tables are computed while compiling, in double
// precision, from power series on reduced arguments; every entry lies far enough from a rounding
// tie that the series' last-bit errors cannot change it.
#include "framework/fixmath.h"

#include <algorithm>

namespace {

constexpr double pi = 3.14159265358979323846;

// cos x and sin x for 0 <= x <= pi / 4.
constexpr double cos_series(double x) {
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 16; k++) {
        term *= -x * x / ((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}
constexpr double sin_series(double x) {
    double term = x, sum = x;
    for (int k = 1; k < 16; k++) {
        term *= -x * x / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

// atan u for |u| <= 1/2.
constexpr double atan_series(double u) {
    double power = u, sum = u;
    for (int k = 1; k < 40; k++) {
        power *= -u * u;
        sum += power / (2 * k + 1);
    }
    return sum;
}

// atan t for 0 <= t <= 1; above 1/2 through atan t = pi/4 + atan((t - 1) / (t + 1)).
constexpr double atan_unit(double t) {
    return t <= 0.5 ? atan_series(t) : pi / 4 + atan_series((t - 1.0) / (t + 1.0));
}

// Nearest integer of a non-negative value, halves upward.
constexpr int32_t round_up_half(double v) { return static_cast<int32_t>(v + 0.5); }

constexpr std::array<int32_t, 4097> make_cos_table() {
    std::array<int32_t, 4097> t{};
    for (int i = 0; i <= 4096; i++) {
        // Fold to the eighth of a turn where the series are most accurate.
        const double c = i <= 2048 ? cos_series(i * pi / 8192) : sin_series((4096 - i) * pi / 8192);
        t[i] = round_up_half(65536.0 * c);
    }
    return t;
}

constexpr std::array<int32_t, 2049> make_atan_table() {
    std::array<int32_t, 2049> t{};
    for (int i = 0; i <= 2048; i++)
        t[i] = round_up_half(atan_unit(i / 2048.0) * 32768.0 / pi);
    return t;
}

} // namespace

constexpr std::array<int32_t, 4097> cos_val = make_cos_table();
constexpr std::array<int32_t, 2049> atan_val = make_atan_table();

static_assert(cos_val[0] == 65536 && cos_val[2048] == 46341 && cos_val[4096] == 0);
static_assert(atan_val[0] == 0 && atan_val[1024] == 4836 && atan_val[2048] == 8192);

fix16 fcos(int32_t angle) {
    uint32_t i = ((static_cast<uint32_t>(angle) + 2) & 0xffff) >> 2; // nearest of 16384 steps
    if (i >= 8192) i = 16384 - i;                                    // symmetric about the half turn
    if (i >= 4096) return -cos_val[8192 - i];
    return cos_val[i];
}

fix16 fsin(int32_t angle) { return fcos(static_cast<int32_t>(static_cast<uint32_t>(angle) + 16384)); }

namespace {

// Angle 0..16384 of a non-negative 16.16 ratio m: the table up to 1.0, above that a quarter turn
// less the angle of the reciprocal.
int32_t ratio_angle(uint32_t m) {
    if (m <= 65536) return atan_val[std::min<uint32_t>(m >> 5, 2048)];
    const uint32_t reciprocal = static_cast<uint32_t>((uint64_t{1} << 32) / m);
    return 16384 - atan_val[std::min<uint32_t>(reciprocal >> 5, 2048)];
}

// Signed angle of a ratio in -0x7fffffff..0x7fffffff.
int32_t signed_ratio_angle(int32_t r) {
    return r < 0 ? -ratio_angle(static_cast<uint32_t>(-r)) : ratio_angle(static_cast<uint32_t>(r));
}

} // namespace

int32_t ftan(fix16 x) { return signed_ratio_angle(x == INT32_MIN ? -0x7fffffff : x); }

int32_t ftan2(int32_t dx, int32_t dy) {
    if (dx == 0) return dy > 0 ? 49152 : 16384;
    const int64_t numerator = dy == INT32_MIN ? int64_t{0x7fffffff} << 16 : -static_cast<int64_t>(dy) * 65536;
    int64_t r = numerator / dx;
    r = std::clamp<int64_t>(r, -0x7fffffff, 0x7fffffff);
    const int32_t angle = signed_ratio_angle(static_cast<int32_t>(r)) + (dx < 0 ? 32768 : 0);
    return angle & 0xffff;
}
