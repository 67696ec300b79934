// The memory, maths and string bindings in process: what each call charges to the virtual CPU,
// the poke family's direct screen writes, cart data's change flag, and hostile addresses and
// lengths at the ends of memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/bitmap.h"
#include "framework/services.h"
#include "hardware/console_state.h"
#include "hardware/video_banks.h"
#include "script/lua.h"
#include "tests/runtime/api_fixture.h"

namespace {

// The API state with the console's surfaces (the screen at 0x6000) and the framework's charge
// service pointed at the virtual CPU, as the player runs it.
class MathApi : public ApiState {
  protected:
    vemo_services saved_services{};

    void SetUp() override {
        ApiState::SetUp();
        ASSERT_EQ(ruma7_create_console_surfaces(), 0);
        saved_services = vemo_service;
        vemo_service.spend_cpu = spend_cpu;
    }
    void TearDown() override {
        vemo_service = saved_services;
        ruma7_destroy_console_surfaces();
        ApiState::TearDown();
    }

    // Cycles that one call of global fn with the values of the expression list args costs, the
    // call alone (the arguments are evaluated before counting starts).
    int32_t cycles(const char *fn, const std::string &args) {
        const int top = lua_gettop(L);
        lua_getglobal(L, fn);
        EXPECT_EQ(luaL_loadstring(L, ("return " + args).c_str()), LUA_OK);
        EXPECT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK);
        const int nargs = lua_gettop(L) - top - 1;
        const int32_t before = lua_get_cpu_cycles();
        lua_call(L, nargs, 0);
        const int32_t spent = lua_get_cpu_cycles() - before;
        lua_settop(L, top);
        return spent;
    }
};

struct charge_case {
    const char *fn;
    const char *args;
    int32_t cycles; // each charged unit is two cycles; a charge of 0 counts as one unit
};

const charge_case charge_cases[] = {
    // (len + 1) / 4 units; nothing for equal addresses or a length below 1
    {"memcpy", "0x4300, 0x5000, 0x1000", 2048},
    {"memcpy", "0x4300, 0x4300, 0x1000", 0},
    {"memcpy", "0x4300, 0x5000, 0.5", 0},
    {"memset", "0x6000, 0, 0x2000", 4096},
    {"memset", "0x4300, 1, 3", 2},
    {"memset", "0x4300, 1, 0", 0},
    // peek: 2 back when given an argument, n - 1 units
    {"peek", "0x4300, 10", 16},
    {"peek", "0x4300", 0},
    {"peek", "", 2},
    {"peek", "0x4300, 0", -2},
    {"peek4", "0x4300, 0x7fff", 2 * 0x7ffe - 2},
    // poke: 2 back with two or more arguments, count - 1 units
    {"poke", "0x4300, 1, 2, 3", 2},
    {"poke", "0x4300, 1", 0},
    {"poke", "0x4300", 2},
    {"poke4", "0x4300, 1, 2, 3, 4, 5", 6},
    // the argument count back
    {"flr", "1.5", -1},
    {"ceil", "", 0},
    {"band", "1, 2", -2},
    {"shl", "1, 2, 3", -3},
    {"bnot", "", 0},
    {"sgn", "1", 0},
    {"mid", "1, 2, 3", 0},
    // 6 units plus the root's 8; a negative root is not charged
    {"sqrt", "4", 28},
    {"sqrt", "-1", 12},
    {"srand", "1", 16},
    {"rnd", "", 8},
    {"rnd", "{1, 2}", 8},
    {"tostr", "1", 4},
    {"tonum", "'5'", 4},
    {"tonum", "5", 0},
    {"chr", "65, 66, 67", 6},
    {"chr", "", 2},
    {"ord", "'abc', 1, 3", 6},
    {"ord", "'abc', 1, 0", 0},
    {"sub", "'hello', 1, 4", 4},
    {"sub", "'hello', 1, 1", 2},
    {"sub", "'hello', 6", 0},
    {"split", "'1,2,3'", 10},
    {"dget", "1", 0},
    {"dset", "1, 2", 0},
};

TEST_F(MathApi, EachCallChargesWhatItsRulesSay) {
    std::strcpy(pstate.cart_data_id, "charges");
    for (const charge_case &c : charge_cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + c.args + ")");
        EXPECT_EQ(cycles(c.fn, c.args), c.cycles);
    }
}

TEST_F(MathApi, PokesWriteScreenPixelsLowNibbleFirst) {
    const uint8_t *px = pstate.draw_target->pixels;
    ASSERT_EQ(run("poke(0x6000, 0x21) poke2(0x7ffe, 0x5678) poke4(0x6010, 0x4321.8765)"), "");
    EXPECT_EQ(px[0], 1);
    EXPECT_EQ(px[1], 2);
    const uint8_t last_word[] = {8, 7, 6, 5};
    EXPECT_EQ(std::memcmp(px + 2 * 0x1ffe, last_word, 4), 0);
    const uint8_t word4[] = {5, 6, 7, 8, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(px + 2 * 0x10, word4, 8), 0);

    // A word across the screen's end: its first byte to the last pixels, its second to upper
    // memory through the general path.
    ASSERT_EQ(run("poke2(0x7fff, 0x1234)"), "");
    EXPECT_EQ(px[2 * 0x1fff], 4);
    EXPECT_EQ(px[2 * 0x1fff + 1], 3);
    EXPECT_EQ(pstate.ram[0x8000], 0x12);
}

TEST_F(MathApi, CartDataChangesOnlyForNewValuesInRange) {
    EXPECT_NE(run("dget(0)").find("dget called before cartdata()"), std::string::npos);
    EXPECT_NE(run("dset(0, 1)").find("dset called before cartdata()"), std::string::npos);
    EXPECT_EQ(pstate.cart_data_values[0], 0);

    std::strcpy(pstate.cart_data_id, "flags");
    ASSERT_EQ(run("dset(-1, 5) dset(64, 5) dset(3, 0)"), "");
    EXPECT_EQ(pstate.cart_data_changed, 0);
    ASSERT_EQ(run("dset(3, 1.5)"), "");
    EXPECT_EQ(pstate.cart_data_values[3], 0x18000);
    EXPECT_EQ(pstate.cart_data_changed, 1);
    pstate.cart_data_changed = 0;
    ASSERT_EQ(run("dset(3, 1.5) v = peek4(0x5e0c) w = dget(3)"), "");
    EXPECT_EQ(pstate.cart_data_changed, 0);
    EXPECT_EQ(number("v"), 0x18000);
    EXPECT_EQ(number("w"), 0x18000);
}

// tonum's hexadecimal forms charge 2 whatever the length of the text: only the last eight digits
// can stay in 32 bits, so the value is that of those digits and the rest is never walked.
TEST_F(MathApi, TonumOfLongHexTextKeepsItsLastEightDigits) {
    const std::string digits = std::string(300000, '7') + "12345678";
    lua_pushlstring(L, digits.data(), digits.size());
    lua_setglobal(L, "long_hex");
    ASSERT_EQ(run("a = tonum(long_hex, 3) b = tonum('f' .. long_hex, 1) c = tonum('0x' .. long_hex)"), "");
    EXPECT_EQ(number("a"), 0x12345678);
    EXPECT_EQ(number("b"), 0x56780000);
    EXPECT_EQ(number("c"), 0x56780000); // the engine's reader keeps the low 16 bits as the integer
    EXPECT_EQ(cycles("tonum", "long_hex, 1"), 4);
}

// The largest counts and lengths at the ends of memory and of the screen stay inside it (the
// sanitizer build checks every access).
TEST_F(MathApi, HostileAddressesAndLengthsWrapInsideMemory) {
    ASSERT_EQ(run("poke4(0x7ffd, -0x0.0001) a = peek4(0x7ffd) "
                  "poke4(-2, 0x0102.0304) b = peek4(-2) "
                  "memcpy(0x7fff, 0x6000, 0x7fff) memcpy(-1, 0x7000, 0x7fff) "
                  "memset(-1, 1, 0x7fff) memset(0x7fff, 2, 32767.99) "
                  "n = #pack(peek4(0x7ffd, 0x7fff)) "
                  "poke2(0x6000, unpack(split(sub('1,2,3,4,5,6,7,8', 1), ','))) "
                  "o = pack(ord('abc', -32768, 0x7fff)).n"),
              "");
    EXPECT_EQ(number("a"), -1);
    EXPECT_EQ(number("b"), 0x01020304);
    EXPECT_EQ(number("n"), 0x7fff << 16);
    EXPECT_EQ(number("o"), 0x7fff << 16);
}

} // namespace
