// The maths library (never opened for carts) on 16.16 numbers.
//
// min, max, floor, ceil, abs and modf work on the 16.16 values themselves; fmod is the C
// library's remainder of the two 16.16 values. The other functions take the exact value of
// their arguments (n / 65536) to the C library's function and round its result to the nearest
// 16.16 number, clamped to the range -32768 .. 32767.99998; a result that is not a number
// (sqrt(-1), fmod(x, 0)) is 0. pi is 3.14159 (0x3243F) and huge the largest number.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "script/auxlib.h"
#include "script/lualib.h"

namespace {

constexpr double ONE = 65536.0;

double real(lua_Number n) { return double(n) / ONE; }

lua_Number fix(double d) {
    if (std::isnan(d)) return 0;
    const double r = std::floor(d * ONE + 0.5);
    if (r >= double(INT32_MAX)) return INT32_MAX;
    if (r <= double(INT32_MIN)) return INT32_MIN;
    return lua_Number(int32_t(r));
}

double arg(lua_State *L, int i) { return real(luaL_checknumber(L, i)); }

int push(lua_State *L, double d) {
    lua_pushnumber(L, fix(d));
    return 1;
}

int math_abs(lua_State *L) {
    const lua_Number n = luaL_checknumber(L, 1);
    lua_pushnumber(L, n < 0 ? lua_Number(0u - uint32_t(n)) : n); // -32768 stays itself
    return 1;
}

int math_floor(lua_State *L) {
    lua_pushnumber(L, lua_Number(uint32_t(luaL_checknumber(L, 1)) & 0xFFFF0000u));
    return 1;
}

int math_ceil(lua_State *L) {
    lua_pushnumber(L, lua_Number((uint32_t(luaL_checknumber(L, 1)) + 0xFFFFu) & 0xFFFF0000u));
    return 1;
}

int math_fmod(lua_State *L) {
    const lua_Number a = luaL_checknumber(L, 1);
    const lua_Number b = luaL_checknumber(L, 2);
    const double r = std::fmod(double(a), double(b)); // exact on the raw values
    lua_pushnumber(L, std::isnan(r) ? 0 : lua_Number(int32_t(r)));
    return 1;
}

// modf: the integer part (towards zero) and the fraction, both with the sign of the argument.
int math_modf(lua_State *L) {
    const lua_Number n = luaL_checknumber(L, 1);
    const uint32_t mag = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    const uint32_t ip = mag & 0xFFFF0000u;
    const lua_Number ipart = lua_Number(n < 0 ? 0u - ip : ip);
    lua_pushnumber(L, ipart);
    lua_pushnumber(L, lua_Number(uint32_t(n) - uint32_t(ipart)));
    return 2;
}

int math_min(lua_State *L) {
    const int n = lua_gettop(L);
    lua_Number dmin = luaL_checknumber(L, 1);
    for (int i = 2; i <= n; i++) {
        const lua_Number d = luaL_checknumber(L, i);
        if (d < dmin) dmin = d;
    }
    lua_pushnumber(L, dmin);
    return 1;
}

int math_max(lua_State *L) {
    const int n = lua_gettop(L);
    lua_Number dmax = luaL_checknumber(L, 1);
    for (int i = 2; i <= n; i++) {
        const lua_Number d = luaL_checknumber(L, i);
        if (d > dmax) dmax = d;
    }
    lua_pushnumber(L, dmax);
    return 1;
}

int math_frexp(lua_State *L) {
    int e;
    const double m = std::frexp(arg(L, 1), &e);
    push(L, m);
    lua_pushinteger(L, e);
    return 2;
}

int math_ldexp(lua_State *L) {
    const double x = arg(L, 1);
    const lua_Integer e = luaL_checkinteger(L, 2);
    return push(L, std::ldexp(x, int(e)));
}

int math_log(lua_State *L) {
    const double x = arg(L, 1);
    if (lua_isnoneornil(L, 2)) return push(L, std::log(x));
    const double base = arg(L, 2);
    if (base == 2.0) return push(L, std::log2(x));
    if (base == 10.0) return push(L, std::log10(x));
    return push(L, std::log(x) / std::log(base));
}

int math_random(lua_State *L) {
    // A fraction in [0, 1) from the C library's generator.
    const double r = double(std::rand() % RAND_MAX) / double(RAND_MAX);
    switch (lua_gettop(L)) {
    case 0: return push(L, r);
    case 1: {
        const double u = arg(L, 1);
        luaL_argcheck(L, 1.0 <= u, 1, "interval is empty");
        return push(L, std::floor(r * u) + 1.0);
    }
    case 2: {
        const double l = arg(L, 1);
        const double u = arg(L, 2);
        luaL_argcheck(L, l <= u, 2, "interval is empty");
        return push(L, std::floor(r * (u - l + 1.0)) + l);
    }
    default: return luaL_error(L, "wrong number of arguments");
    }
}

int math_randomseed(lua_State *L) {
    std::srand(unsigned(luaL_checkinteger(L, 1)));
    (void)std::rand(); // the first number is discarded
    return 0;
}

template <double (*f)(double)> int unary(lua_State *L) { return push(L, f(arg(L, 1))); }
template <double (*f)(double, double)> int binary(lua_State *L) { return push(L, f(arg(L, 1), arg(L, 2))); }

double deg(double x) { return x * (180.0 / M_PI); }
double rad(double x) { return x * (M_PI / 180.0); }
double c_acos(double x) { return std::acos(x); }
double c_asin(double x) { return std::asin(x); }
double c_atan(double x) { return std::atan(x); }
double c_atan2(double y, double x) { return std::atan2(y, x); }
double c_cosh(double x) { return std::cosh(x); }
double c_cos(double x) { return std::cos(x); }
double c_exp(double x) { return std::exp(x); }
double c_pow(double x, double y) { return std::pow(x, y); }
double c_sinh(double x) { return std::sinh(x); }
double c_sin(double x) { return std::sin(x); }
double c_sqrt(double x) { return std::sqrt(x); }
double c_tanh(double x) { return std::tanh(x); }
double c_tan(double x) { return std::tan(x); }

const luaL_Reg mathlib[] = {
    {"abs", math_abs},
    {"acos", unary<c_acos>},
    {"asin", unary<c_asin>},
    {"atan2", binary<c_atan2>},
    {"atan", unary<c_atan>},
    {"ceil", math_ceil},
    {"cosh", unary<c_cosh>},
    {"cos", unary<c_cos>},
    {"deg", unary<deg>},
    {"exp", unary<c_exp>},
    {"floor", math_floor},
    {"fmod", math_fmod},
    {"frexp", math_frexp},
    {"ldexp", math_ldexp},
    {"log", math_log},
    {"max", math_max},
    {"min", math_min},
    {"modf", math_modf},
    {"pow", binary<c_pow>},
    {"rad", unary<rad>},
    {"random", math_random},
    {"randomseed", math_randomseed},
    {"sinh", unary<c_sinh>},
    {"sin", unary<c_sin>},
    {"sqrt", unary<c_sqrt>},
    {"tanh", unary<c_tanh>},
    {"tan", unary<c_tan>},
    {nullptr, nullptr},
};

} // namespace

int luaopen_math(lua_State *L) {
    luaL_newlib(L, mathlib);
    lua_pushnumber(L, fix(M_PI));
    lua_setfield(L, -2, "pi");
    lua_pushnumber(L, INT32_MAX);
    lua_setfield(L, -2, "huge");
    return 1;
}
