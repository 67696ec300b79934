// stat: its fixed rows, memory and CPU figures, the devkit input rows and their notice, the run
// identity rows and the sound rows read from the mixer's channels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/audio.h"
#include "cart/cart.h"
#include "framework/sha1.h"
#include "runtime/app_state.h"
#include "hardware/console_state.h"
#include "hardware/script_alloc.h"
#include "runtime/bindings.h"
#include "tests/runtime/api_fixture.h"

namespace {

struct StatApi : ApiState {
    void SetUp() override {
        ApiState::SetUp();
        app = app_state{};
        shell.typed_keys = typed_key_queue{};
        shell.mouse_activity = 0;
        reset_run_chain();
        program.running_cart_lid[0] = program.running_cart_hash[0] = program.current_param_string[0] = 0;
        for (mixer_channel &c : ms0)
            c = mixer_channel{};
    }
    void TearDown() override {
        for (mixer_channel &c : ms0)
            c = mixer_channel{};
        program.running_cart_lid[0] = program.running_cart_hash[0] = program.current_param_string[0] = 0;
        shell.typed_keys = typed_key_queue{};
        app = app_state{};
        ApiState::TearDown();
    }
    // Result of one expression as text ("nil", "true", numbers as the engine prints them) and
    // the API cycles it charged.
    std::string eval(const std::string &expr, int32_t *charged = nullptr) {
        pstate.api_cycles = 0;
        const std::string err = run("r = " + expr);
        if (charged) *charged = pstate.api_cycles;
        return err.empty() ? global("r") : "error: " + err;
    }
};

TEST_F(StatApi, FixedRowsIndexReadingAndCharge) {
    struct {
        const char *expr, *want;
    } cases[] = {
        {"stat(5)", "43"},      {"stat(5.9)", "43"},    {"stat('5')", "43"},    {"stat(-1)", "0"},
        {"stat(-0.5)", "0"},    {"stat(12)", "23"},     {"stat(14)", "104"},    {"stat(27)", "0"},
        {"stat(64)", "nil"},    {"stat(71)", "nil"},    {"stat(72)", "0"},      {"stat(104)", "false"},
        {"stat(108)", "0"},     {"stat(110)", "false"}, {"stat(120)", "false"}, {"stat(121)", "false"},
        {"stat(122)", "false"}, {"stat(124)", ""},      {"stat(200)", "0"},     {"stat(32767)", "0"},
        {"stat(190)", "0"},     {"stat(101)", "nil"},   {"stat(100)", "nil"},   {"type(stat(103))", "string"},
        {"stat(57)", "false"},  {"stat(24)", "-1"},     {"stat(54)", "-1"},     {"stat(16)", "-1"},
        {"stat(23)", "-1"},     {"stat(49)", "-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        int32_t charged = -1;
        EXPECT_EQ(eval(c.expr, &charged), c.want);
        EXPECT_EQ(charged, 32);
    }
}

TEST_F(StatApi, StateRows) {
    pstate.current_display = 2;
    pstate.fps = 30;
    pstate.target_fps = 60;
    pstate.bank_flag[1] = 1;
    pstate.bank_flag[3] = 7;
    program.single_frame_step = 1;
    EXPECT_EQ(eval("stat(3)"), "2");
    EXPECT_EQ(eval("stat(7)"), "30");
    EXPECT_EQ(eval("stat(8)"), "60");
    EXPECT_EQ(eval("stat(110)"), "true");
    EXPECT_EQ(eval("stat(190)..stat(191)..stat(192)..stat(193)"), "0101");
    program.single_frame_step = 0;
}

TEST_F(StatApi, ApiCycleFractionOfTheFrame) {
    pstate.target_fps = 30;
    const int32_t frame = 8388608 / 30; // the cycles of one frame at 30 fps
    // The charge of stat itself (32 cycles) is counted before it reads.
    pstate.api_cycles = frame - 32;
    ASSERT_EQ(run("r = stat(2)"), "");
    EXPECT_EQ(number("r"), 0x10000);
    pstate.api_cycles = frame / 2 - 32;
    ASSERT_EQ(run("r = stat(2.99)"), "");
    EXPECT_EQ(number("r"), 0x8000);
}

TEST_F(StatApi, MemoryRowsInKilobytesHeldToTwoMegabytes) {
    pstate.extra_memory = 0x5000;
    EXPECT_EQ(eval("stat(99)"), "20");
    pstate.extra_memory = 0x5200; // 20.5 kB
    EXPECT_EQ(eval("stat(99)"), "20.5");
    pstate.extra_memory = 0x300000;
    EXPECT_EQ(eval("stat(0)"), "2048");
    pstate.extra_memory = -100;
    EXPECT_EQ(eval("stat(99)"), "0");
    pstate.extra_memory = 0;
}

// stat(0) collects first: in a state on the console's allocator, garbage counted by stat(99)
// is gone in stat(0).
TEST_F(StatApi, MemoryInUseAfterCollectionIsLower) {
    pstate.script_heap_bytes = 0;
    lua_State *M = lua_newstate(ruma7_lua_alloc, nullptr);
    ASSERT_NE(M, nullptr);
    lua_gc(M, LUA_GCSTOP, 0);
    add_c_functions(M);
    lua_State *saved = L;
    L = M;
    ASSERT_EQ(run("local t = {} for i = 1, 500 do t[i] = {i, i} end t = nil a = stat(99) b = stat(0)"), "");
    EXPECT_GT(number("a"), number("b") + 0x10000); // more than a kilobyte collected
    EXPECT_GT(number("b"), 0);
    L = saved;
    lua_close(M);
    pstate.script_heap_bytes = 0;
}

TEST_F(StatApi, PauseMenuBoxFollowsTheRows) {
    // continue, options, reset cart, quit
    EXPECT_EQ(eval("stat(13)..' '..stat(15)"), "43 84");
    std::strcpy(program.cart_menu_items[1].label, "one");
    std::strcpy(program.cart_menu_items[4].label, "four");
    app.run_flag = 1; // shutdown
    EXPECT_EQ(eval("stat(13)..' '..stat(15)"), "31 96");
    ASSERT_EQ(add_run_chain_item("/a.rk", "back", 0), 1);
    EXPECT_EQ(eval("stat(13)..' '..stat(15)"), "27 100");
    app.pause_state = PAUSE_OPTIONS; // options page: five rows
    EXPECT_EQ(eval("stat(13)..' '..stat(15)"), "39 88");
    app.pause_state = PAUSE_KEYCONFIG;
    EXPECT_EQ(eval("stat(13)..' '..stat(15)"), "59 68");
}

TEST_F(StatApi, DevkitRowsAreOffUntilTheRegisterBitIsSet) {
    shell.typed_keys.chars[0] = 'x';
    shell.typed_keys.chars[1] = 'y';
    shell.typed_keys.length = 2;
    pstate.mouse_wheel_x = 3;
    pstate.mouse_motion_y = -2;
    EXPECT_EQ(eval("stat(28, 4)"), "false");
    EXPECT_EQ(eval("stat(30)"), "false");
    EXPECT_EQ(eval("stat(31)"), "");
    EXPECT_EQ(eval("stat(32)..stat(33)..stat(34)..stat(35)..stat(36)..stat(38)..stat(39)"), "0000000");
    EXPECT_EQ(shell.typed_keys.length, 2);

    pstate.ram[0x5f2d] = 1;
    EXPECT_EQ(eval("stat(28, 4)"), "false"); // no key held
    EXPECT_EQ(eval("stat(28)"), "0");        // no scancode given
    EXPECT_EQ(eval("stat(28, '4')"), "0");   // a string is not a scancode
    EXPECT_EQ(eval("stat(30)"), "true");
    EXPECT_EQ(eval("stat(31)..stat(31)..'|'..stat(31)"), "xy|");
    EXPECT_EQ(eval("stat(30)"), "false");
    EXPECT_EQ(eval("stat(35)..stat(36)"), "30");
    EXPECT_EQ(eval("stat(39)"), "0"); // relative motion needs bit 2
    pstate.ram[0x5f2d] = 5;
    EXPECT_EQ(eval("stat(38)..stat(39)"), "0-2");

    shell.mouse_activity = 5;
    EXPECT_EQ(eval("stat(37)..stat(37)"), "50");
}

TEST_F(StatApi, DevkitNoticeOnceForARunningCartWithAnId) {
    pstate.ram[0x5f2d] = 1;
    ASSERT_EQ(run("stat(30)"), "");
    EXPECT_STREQ(app.status_text, ""); // no running cart id
    std::strcpy(program.running_cart_lid, "mycart");
    pstate.program_running = 1;
    ASSERT_EQ(run("stat(32)"), "");
    EXPECT_STREQ(app.status_text, "devkit mouse enabled");
    app.status_text[0] = 0;
    ASSERT_EQ(run("stat(31) stat(33)"), "");
    EXPECT_STREQ(app.status_text, ""); // once
    reset_run_chain();
    ASSERT_EQ(run("stat(28, 1)"), "");
    EXPECT_STREQ(app.status_text, "devkit keyboard enabled");
    EXPECT_EQ(eval("stat(101)"), "mycart");
    pstate.program_running = 0;
    EXPECT_EQ(eval("stat(101)"), "nil");
}

TEST_F(StatApi, RunIdentityRows) {
    std::strcpy(program.current_param_string, "level=3");
    std::strcpy(program.running_cart_hash, "0123456789abcdef0123456789abcdef01234567");
    ASSERT_EQ(add_run_chain_item("/home.rk", "home", 0), 1);
    shell.cart_load_status = -2;
    EXPECT_EQ(eval("stat(6)"), "level=3");
    EXPECT_EQ(eval("stat(100)"), "home");
    EXPECT_EQ(eval("stat(103)"), program.running_cart_hash);
    EXPECT_EQ(eval("stat(107)"), "-2");
    shell.cart_load_status = 0;
    const std::string text = std::string("level=3") + program.running_cart_hash;
    char want[41];
    vemo_sha1(text.data(), int(text.size()), want);
    EXPECT_EQ(eval("stat(106)"), want);
    // the SHA-1 of "abc" (FIPS 180-1 example): param "a" and hash "bc" stand for it
    std::strcpy(program.current_param_string, "a");
    std::strcpy(program.running_cart_hash, "bc");
    EXPECT_EQ(eval("stat(106)"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    set_app_clipboard_text("hi there");
    EXPECT_EQ(eval("stat(4)"), "hi there");
    set_app_clipboard_text("A\xe2\x96\x88"); // U+2588 is console character 128
    EXPECT_EQ(eval("stat(4)"), "A\x80");
    set_app_clipboard_text("");
}

// The sound rows read the mixer's channels: the console channel first, its music channel when
// it has no sfx, -1 when neither plays.
TEST_F(StatApi, SoundRowsReadTheChannels) {
    ruma7_cart *cart = vemo_create_ruma7_cart();
    ASSERT_NE(cart, nullptr);
    pstate.ram_cart = cart;
    cart->sfx[9].speed = 4;
    cart->sfx[12].speed = 0; // read as 1
    ms0[1].sfx = &cart->sfx[9];
    ms0[1].cart = cart;
    ms0[1].tick = 4 * 5 + 3;
    ms0[6].sfx = &cart->sfx[12]; // music column 2, console channel 2 free
    ms0[6].cart = cart;
    ms0[6].music = 1;
    ms0[6].tick = 7;
    ms0[5].sfx = &cart->sfx[40]; // hidden behind channel 1's sfx
    ms0[5].cart = cart;
    EXPECT_EQ(eval("stat(16)..' '..stat(17)..' '..stat(18)..' '..stat(19)"), "-1 9 12 -1");
    EXPECT_EQ(eval("stat(20)..' '..stat(21)..' '..stat(22)..' '..stat(23)"), "-1 5 7 -1");
    // Without a history the moment rows fall back to the live ones.
    EXPECT_EQ(eval("stat(46)..' '..stat(47)..' '..stat(48)..' '..stat(51)"), "-1 9 12 5");
    for (mixer_channel &c : ms0)
        c = mixer_channel{};
    pstate.ram_cart = nullptr;
    vemo_destroy_ruma7_cart(cart);
}

} // namespace
