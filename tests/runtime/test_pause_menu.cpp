// The pause menu in-process: its rows for each page and combination, the box it draws, the volume
// row, the cart's own items with their press filters, and through a real cart the pause press, the
// 0x5f30 swallow with the hold that overrides it, and the selection reaching the item's callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "look.h"
#include "audio/audio.h"
#include "cart/services.h"
#include "framework/services.h"
#include "hardware/buttons.h"
#include "hardware/services.h"
#include "script/services.h"
#include "script/auxlib.h"
#include "runtime/bindings.h"

namespace {

std::vector<std::string> reports; // what report(...) in a test cart sent

int test_report(lua_State *L) {
    const char *s = lua_tostring(L, 1);
    reports.push_back(s ? s : "nil");
    return 0;
}

// Keys as the framework's tables show them: held since the last sample, or up.
void hold_key(int scancode) { vemo_keys.vemokey[scancode] = vemo_keys.last_vemokey[scancode] = 1; }
void release_key(int scancode) {
    vemo_keys.vemokey[scancode] = vemo_keys.last_vemokey[scancode] = 0;
    vemo_keys.block_vemokey[scancode] = 0;
}

// One frame's fresh press of player 0's buttons, as button_pressed reads it.
void press(std::initializer_list<int> buttons) {
    for (int b = 0; b < 8; b++) {
        pstate.btn_current[0][b] = pstate.btn_previous[0][b] = pstate.btn_blocked[0][b] = 0;
        pstate.btn_repeat[0][b] = 0;
    }
    for (int b : buttons) pstate.btn_current[0][b] = 1;
}

std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (int i = 0; i < app.menu_rows; i++) out.push_back(paused_menu_item[i].label);
    return out;
}

// The player's services are installed: the button sampler reads the pause state through them.
struct PauseMenu : DataPodFixture {
    void SetUp() override {
        DataPodFixture::SetUp();
        ruma7_install_services();
        reports.clear();
        reset_run_chain();
        for (auto &item : program.cart_menu_items)
            item = cart_menu_item{};
        pstate.machine_mode = MACHINE_RUNNING;
        pstate.program_running = 1;
        app.volume = 256;
        cconfig.windowed = 1;
    }
    void TearDown() override {
        reset_run_chain();
        for (auto &item : program.cart_menu_items)
            item = cart_menu_item{};
        vemo_install_services(vemo_services_default);
        script_install_services(script_services_default);
        console_install_services(console_services_default);
        cart_install_services(cart_services_default);
        DataPodFixture::TearDown();
    }
    void open(int state = PAUSE_MENU) {
        app.pause_state = state;
        build_paused_menu();
        app.menu_selected = 0;
    }
    int row_of(int action) {
        for (int i = 0; i < app.menu_rows; i++)
            if (paused_menu_item[i].action == action) return i;
        return -1;
    }
    // Starts code as the working cart's program, with report() for its messages.
    void start(const std::string &code) {
        std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", code.c_str());
        split_code_to_tabs();
        pstate.machine_mode = MACHINE_STOPPED;
        pstate.program_running = 0;
        run_cart();
        ASSERT_NE(program.L0_cart, nullptr);
        ASSERT_EQ(pstate.machine_mode, MACHINE_RUNNING);
        lua_pushcfunction(program.L0_cart, test_report);
        lua_setglobal(program.L0_cart, "report");
    }
};

TEST_F(PauseMenu, MainRowsForEachCombination) {
    const struct {
        std::vector<int> items; // cart items with labels
        bool breadcrumb, run_flag;
        std::vector<std::string> want;
    } cases[] = {
        {{}, false, false, {"continue", "options", "reset cart", "quit"}},
        {{2, 4}, false, false, {"continue", "item 2", "item 4", "options", "reset cart", "quit"}},
        {{}, true, false, {"continue", "options", "reset cart", "back to menu", "quit"}},
        {{}, false, true, {"continue", "options", "reset cart", "quit", "shutdown"}},
        {{1, 2, 3, 4, 5}, true, true,
         {"continue", "item 1", "item 2", "item 3", "item 4", "item 5", "options", "reset cart", "back to menu", "quit",
          "shutdown"}},
    };
    for (const auto &c : cases) {
        for (auto &item : program.cart_menu_items)
            item = cart_menu_item{};
        for (int i : c.items)
            std::snprintf(program.cart_menu_items[i].label, 64, "item %d", i);
        reset_run_chain();
        if (c.breadcrumb) {
            ASSERT_EQ(add_run_chain_item("menu.rk", "back to menu", 0), 1);
        }
        app.run_flag = c.run_flag;
        open();
        EXPECT_EQ(labels(), c.want);
        for (size_t k = 0; k < c.items.size(); k++)
            EXPECT_EQ(paused_menu_item[1 + k].action, PAUSE_ACTION_CART_ITEM + c.items[k]);
        EXPECT_EQ(paused_menu_item[row_of(PAUSE_ACTION_QUIT)].label, std::string("quit"));
    }
    // A cart label longer than 16 characters is cut; the key configuration and controls screens
    // have no rows.
    std::snprintf(program.cart_menu_items[1].label, 64, "a rather long label indeed");
    open();
    EXPECT_EQ(labels()[1], "a rather long la");
    open(PAUSE_CONTROLS);
    EXPECT_EQ(app.menu_rows, 0);
    open(PAUSE_KEYCONFIG);
    EXPECT_EQ(app.menu_rows, 0);
}

TEST_F(PauseMenu, OptionsRowsFollowSoundVolumeAndWindow) {
    load_data_pod();
    const std::string on = "\x10", off = "\x12";
    const struct {
        int sound_volume, volume, windowed;
        std::vector<std::string> want;
    } cases[] = {
        {256, 256, 1, {"sound:on", "volume: " + std::string(8, '\x10'), "fullscreen:off", "controls", "back"}},
        {96, 96, 0, {"sound:on", "volume: " + on + on + on + "-----", "fullscreen:on", "controls", "back"}},
        {0, 100, 1, {"sound:off", "volume: " + off + off + off + "-----", "fullscreen:off", "controls", "back"}},
        {0, 31, 1, {"sound:off", "volume: --------", "fullscreen:off", "controls", "back"}},
    };
    for (const auto &c : cases) {
        cconfig.sound_volume = c.sound_volume;
        app.volume = c.volume;
        cconfig.windowed = c.windowed;
        open(PAUSE_OPTIONS);
        EXPECT_EQ(labels(), c.want) << c.sound_volume << " " << c.volume;
        if (c.volume == 96) {
            vemo_rectfill(vemo_back_page, 0, 0, 127, 127, 12);
            draw_paused_menu(vemo_back_page);
            save_look("options");
        }
    }
    EXPECT_EQ(paused_menu_item[1].action, PAUSE_ACTION_VOLUME);
}

TEST_F(PauseMenu, VolumeRowStepsAndClamps) {
    const struct {
        int volume;
        std::initializer_list<int> buttons;
        int want;
    } cases[] = {{8, {0}, 8}, {250, {1}, 256}, {128, {0}, 96}, {128, {1}, 160}, {40, {0}, 8}, {128, {0, 1}, 128},
                 {0, {1}, 32}};
    for (const auto &c : cases) {
        app.volume = c.volume;
        cconfig.sound_volume = 0;
        open(PAUSE_OPTIONS);
        app.menu_selected = 1;
        press(c.buttons);
        process_paused_keypresses();
        EXPECT_EQ(app.volume, c.want) << c.volume;
        EXPECT_EQ(cconfig.sound_volume, c.want) << "the sound comes on";
        EXPECT_EQ(labels()[0], "sound:on") << "the rows were rebuilt";
        EXPECT_EQ(app.pause_state, PAUSE_OPTIONS);
        EXPECT_EQ(pstate.btn_blocked[0][0] + pstate.btn_blocked[0][1], 2);
    }
    // O and X on the volume row do nothing.
    app.volume = 128;
    open(PAUSE_OPTIONS);
    app.menu_selected = 1;
    press({5});
    process_paused_keypresses();
    EXPECT_EQ(app.volume, 128);
    EXPECT_EQ(app.pause_state, PAUSE_OPTIONS);
}

TEST_F(PauseMenu, SelectionWrapsAndBothDirectionsCancel) {
    open(); // 4 rows
    const struct {
        std::initializer_list<int> buttons;
        int want;
    } steps[] = {{{2}, 3}, {{2}, 2}, {{3}, 3}, {{3}, 0}, {{2, 3}, 0}};
    for (const auto &s : steps) {
        press(s.buttons);
        process_paused_keypresses();
        EXPECT_EQ(app.menu_selected, s.want);
    }
}

TEST_F(PauseMenu, RowActions) {
    // options -> options page, controls -> controls screen; back returns with row 0 selected.
    open();
    app.menu_selected = row_of(PAUSE_ACTION_OPTIONS);
    press({4});
    process_paused_keypresses();
    EXPECT_EQ(app.pause_state, PAUSE_OPTIONS);
    EXPECT_EQ(app.menu_selected, 0);
    EXPECT_EQ(app.menu_rows, 5);
    EXPECT_EQ(pstate.btn_blocked[0][4] + pstate.btn_blocked[0][5] + pstate.btn_blocked[0][6], 3);
    // sound toggles off and back on at the volume of app.
    app.volume = 160;
    cconfig.sound_volume = 160;
    for (int want : {0, 160}) {
        press({5});
        process_paused_keypresses();
        EXPECT_EQ(cconfig.sound_volume, want);
        EXPECT_EQ(labels()[0], want ? "sound:on" : "sound:off");
    }
    app.menu_selected = 4; // back
    press({4});
    process_paused_keypresses();
    EXPECT_EQ(app.pause_state, PAUSE_MENU);
    EXPECT_EQ(labels()[0], "continue");
    open(PAUSE_OPTIONS);
    app.menu_selected = 3;
    press({6});
    process_paused_keypresses();
    EXPECT_EQ(app.pause_state, PAUSE_CONTROLS);

    // continue closes and empties the typed keys; reset cart starts the glitch; quit ends.
    open();
    shell.typed_keys.length = 3;
    press({4});
    process_paused_keypresses();
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
    EXPECT_EQ(shell.typed_keys.length, 0);
    open();
    app.menu_selected = row_of(PAUSE_ACTION_RESET);
    press({5});
    process_paused_keypresses();
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
    EXPECT_EQ(pstate.reset_glitch_frames, 1);
    open();
    app.menu_selected = row_of(PAUSE_ACTION_QUIT);
    press({4});
    process_paused_keypresses();
    EXPECT_EQ(vemo_quit, 1);
}

TEST_F(PauseMenu, CartItemsHonourTheirFilters) {
    const struct {
        int filter;
        std::initializer_list<int> buttons;
        int want; // pending selection; 0: the menu stays open
    } cases[] = {
        {0, {0}, 1}, {0, {1}, 2}, {0, {0, 1}, 1}, {0, {4}, 0x70}, {0x10, {5}, 0x60},
        {3, {0}, 0}, {3, {1}, 0}, {0x70, {4}, 0}, {1, {0, 1}, 0},
    };
    for (const auto &c : cases) {
        for (auto &item : program.cart_menu_items)
            item = cart_menu_item{};
        std::snprintf(program.cart_menu_items[2].label, 64, "two");
        program.cart_menu_items[2].filter = uint8_t(c.filter);
        app.menu_callback_pending = 0;
        open();
        app.menu_selected = 1;
        press(c.buttons);
        process_paused_keypresses();
        EXPECT_EQ(program.cart_menu_items[2].selected, c.want) << c.filter;
        EXPECT_EQ(app.menu_callback_pending, c.want ? 1 : 0);
        EXPECT_EQ(app.pause_state, c.want ? PAUSE_CLOSED : PAUSE_MENU) << c.filter;
        if (c.want & 3) {
            EXPECT_EQ(pstate.btn_blocked[0][0] + pstate.btn_blocked[0][1], 2);
        }
    }
}

TEST_F(PauseMenu, BoxGeometryAndStat) {
    load_data_pod();
    for (int i = 1; i <= 5; i++)
        std::snprintf(program.cart_menu_items[i].label, 64, "item %d", i);
    ASSERT_EQ(add_run_chain_item("menu.rk", "back", 0), 1);
    app.run_flag = 1;
    const struct {
        int rows, top, bottom; // the darkened area's first and last row
    } cases[] = {{11, 15, 112}, {4, 43, 84}};
    for (const auto &c : cases) {
        if (c.rows == 4) {
            reset_run_chain();
            app.run_flag = 0;
            for (auto &item : program.cart_menu_items)
                item = cart_menu_item{};
        }
        open();
        ASSERT_EQ(app.menu_rows, c.rows);
        vemo_rectfill(vemo_back_page, 0, 0, 127, 127, 12);
        draw_paused_menu(vemo_back_page);
        save_look(c.rows == 11 ? "menu_11" : "menu_4");
        for (int y = 0; y < 128; y++) {
            const bool inside = y >= c.top && y <= c.bottom;
            EXPECT_EQ(page(22, y), 12) << y;
            EXPECT_EQ(page(105, y), 12) << y;
            EXPECT_EQ(page(60, y) != 12, inside) << y; // the text column is darkened or drawn on
        }
        EXPECT_EQ(page(24, c.top + 1), 7);     // the outline
        EXPECT_EQ(page(103, c.bottom - 1), 7);
        EXPECT_EQ(page(60, c.top + 1), 7);
        EXPECT_EQ(page(60, c.bottom - 1), 7);
        // stat(12)-(15) name the same box (its outline's top and bottom edge).
        app.pause_state = PAUSE_CLOSED;
        lua_State *L = luaL_newstate();
        add_c_functions(L);
        ASSERT_EQ(luaL_loadstring(L, "return stat(12),stat(13),stat(14),stat(15)"), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 4, 0), LUA_OK);
        EXPECT_EQ(lua_tonumber(L, 1) >> 16, 23);
        EXPECT_EQ(lua_tonumber(L, 2) >> 16, c.top);
        EXPECT_EQ(lua_tonumber(L, 3) >> 16, 104);
        EXPECT_EQ(lua_tonumber(L, 4) >> 16, c.bottom);
        lua_close(L);
    }
    // The selected row gets the pointer and moves one pixel right.
    open();
    app.menu_selected = 2;
    vemo_rectfill(vemo_back_page, 0, 0, 127, 127, 0);
    draw_paused_menu(vemo_back_page);
    auto ink = [](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) n += page(x, y) == 7;
        return n;
    };
    const int h = 4 * (app.menu_rows + 1);
    for (int i = 0; i < app.menu_rows; i++) {
        const int y = 70 - h + 8 * i;
        EXPECT_EQ(ink(26, 31, y - 1, y + 5) > 0, i == 2) << i; // pointer
        EXPECT_EQ(ink(34, 34, y, y + 5) > 0, i != 2) << i;     // "o", "r", "q" start at 34 or 35
    }
}

TEST_F(PauseMenu, UpdatePromptRowsAndPlace) {
    load_data_pod();
    app.update_available = 1;
    pstate.btn_current[0][6] = 0;
    update_paused_menu();
    EXPECT_EQ(app.update_available, 0);
    EXPECT_EQ(app.pause_state, PAUSE_MENU);
    EXPECT_EQ(labels(), (std::vector<std::string>{"update cart", "skip"}));
    EXPECT_EQ(vemo_keys.block_vemokey[VEMO_KEY_ESCAPE], 1);
    vemo_rectfill(vemo_back_page, 0, 0, 127, 127, 12);
    draw_paused_menu(vemo_back_page);
    save_look("update_prompt");
    // The box moves 22 rows down below the prompt's own box (10,25)-(118,55).
    EXPECT_EQ(page(60, 63 - 12 + 22 - 1), 12);
    EXPECT_EQ(page(60, 64 - 12 + 22), 7);
    EXPECT_EQ(page(11, 26), 7);
    EXPECT_EQ(page(9, 40), 12);
    EXPECT_NE(page(12, 40), 12);
    // skip closes.
    app.menu_selected = 1;
    press({4});
    process_paused_keypresses();
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
}

TEST_F(PauseMenu, AudioSuspendedWhilePausedUnless0x5f2fSaysSo) {
    const struct {
        int reg, pause_state;
        std::vector<int> counts; // after each of six updates, from a count of 0
    } cases[] = {
        {0, PAUSE_MENU, {1, 1, 1, 1, 1, 1}},
        {2, PAUSE_MENU, {0, 0, 0, 0, 0, 0}},
        {1, PAUSE_CLOSED, {1, 1, 1, 1, 1, 1}},
        {0, PAUSE_CLOSED, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        audio.audio_suspended = 0;
        pstate.ram[0x5f2f] = uint8_t(c.reg);
        app.pause_state = c.pause_state;
        std::vector<int> got;
        for (int i = 0; i < 6; i++) {
            update_paused_audio();
            got.push_back(audio.audio_suspended);
        }
        EXPECT_EQ(got, c.counts) << c.reg << " " << c.pause_state;
    }
    // After the menu closes the sound comes back on the fifth update.
    pstate.ram[0x5f2f] = 0;
    app.pause_state = PAUSE_MENU;
    update_paused_audio();
    app.pause_state = PAUSE_CLOSED;
    std::vector<int> got;
    for (int i = 0; i < 5; i++) {
        update_paused_audio();
        got.push_back(audio.audio_suspended);
    }
    EXPECT_EQ(got, (std::vector<int>{2, 3, 4, 5, 0}));
    audio.audio_suspended = 0;
}

// ---- Through a running cart and the frame update --------------------------------------------

TEST_F(PauseMenu, PausePressOpensTheMenuAndEscapeClosesIt) {
    start("function _update() end\nfunction _draw() cls(3) end\n");
    int t = 1000;
    host_frame(t);
    hold_key(19); // p
    host_frame(t += 34);
    EXPECT_EQ(app.pause_state, PAUSE_MENU);
    EXPECT_EQ(app.menu_selected, 0);
    EXPECT_EQ(labels()[0], "continue");
    // While paused the program does not run: the frame count moves, the program's ticks do not.
    const int32_t ticks = program.ticks;
    release_key(19);
    for (int i = 0; i < 5; i++) host_frame(t += 34);
    EXPECT_EQ(program.ticks, ticks);
    // The menu is drawn over the picture.
    EXPECT_EQ(page(24, 64 - 4 * (app.menu_rows + 1)), 7);
    vemo_keys.vemokey[VEMO_KEY_ESCAPE] = 3;
    vemo_keys.block_vemokey[VEMO_KEY_ESCAPE] = 0;
    host_frame(t += 34);
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
    release_key(VEMO_KEY_ESCAPE);
    host_frame(t += 34);
    EXPECT_GT(program.ticks, ticks);
}

// A modifier key bound as a game button and held is a button until it is released, also in the
// pause menu that Enter (the pause button) opened: a key event with it held leaves it out of the
// modifiers the shortcuts read (Alt held, a second Enter is no Alt+Enter; Ctrl held, Q no Ctrl+Q).
// Not bound, or released, it is a modifier.
TEST_F(PauseMenu, ModifierHeldAsAButtonMakesNoShortcutUntilReleased) {
    start("function _update() end\n");
    const struct {
        const char *what;
        int key;
        unsigned bit;
    } cases[] = {
        {"left ctrl", VEMO_KEY_LCTRL, VEMO_MOD_LCTRL},
        {"right alt", VEMO_KEY_RALT, VEMO_MOD_RALT},
        {"left shift", VEMO_KEY_LSHIFT, VEMO_MOD_LSHIFT},
    };
    const auto shortcut_mods = [](unsigned bit) {
        vemo_key_event_mods(VEMO_KEY_RETURN, true, bit);
        return vemo_keys.mods & bit;
    };
    int t = 1000;
    host_frame(t);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        app.button_keys[4] = 0;
        hold_key(c.key);
        host_frame(t += 34);
        EXPECT_EQ(shortcut_mods(c.bit), c.bit) << "not bound";
        app.button_keys[4] = c.key; // player 1's O
        host_frame(t += 34);
        EXPECT_EQ(shortcut_mods(c.bit), 0u) << "bound, while the game runs";
        hold_key(VEMO_KEY_RETURN);
        host_frame(t += 34);
        ASSERT_EQ(app.pause_state, PAUSE_MENU);
        release_key(VEMO_KEY_RETURN);
        host_frame(t += 34);
        EXPECT_EQ(shortcut_mods(c.bit), 0u) << "held since the game, in the pause menu";
        release_key(c.key);
        host_frame(t += 34);
        EXPECT_EQ(shortcut_mods(c.bit), c.bit) << "released, in the pause menu";
        vemo_keys.vemokey[VEMO_KEY_ESCAPE] = 3;
        vemo_keys.block_vemokey[VEMO_KEY_ESCAPE] = 0;
        host_frame(t += 34);
        release_key(VEMO_KEY_ESCAPE);
        ASSERT_EQ(app.pause_state, PAUSE_CLOSED);
    }
}

TEST_F(PauseMenu, SwallowedPressAndTheHoldThatOverridesIt) {
    start("function _update() poke(0x5f30,1) end\n");
    int t = 1000;
    host_frame(t);
    // A short press (three frames) is swallowed each time.
    hold_key(19);
    for (int i = 0; i < 3; i++) host_frame(t += 34);
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
    release_key(19);
    for (int i = 0; i < 3; i++) host_frame(t += 34);
    // Held: six frames are not enough before 500 ms have passed ...
    hold_key(19);
    const int held_from = t;
    int opened_at = -1;
    for (int i = 0; i < 30 && opened_at < 0; i++) {
        host_frame(t += 34);
        if (app.pause_state == PAUSE_MENU) opened_at = t;
    }
    ASSERT_GT(opened_at, 0);
    EXPECT_GT(opened_at - held_from, 500);
    EXPECT_LE(opened_at - held_from, 500 + 2 * 34);
    EXPECT_EQ(app.menu_selected, 0);
    EXPECT_EQ(vemo_keys.block_vemokey[VEMO_KEY_ESCAPE], 1);
    // ... and many fast frames are not enough either: 10 updates in 200 ms.
    release_key(19);
    release_key(VEMO_KEY_ESCAPE); // escape was up: the framework lifts its block
    vemo_keys.vemokey[VEMO_KEY_ESCAPE] = 3;
    host_frame(t += 34);
    release_key(VEMO_KEY_ESCAPE);
    ASSERT_EQ(app.pause_state, PAUSE_CLOSED);
    host_frame(t += 34);
    hold_key(19);
    for (int i = 0; i < 10; i++) host_frame(t += 20);
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
    EXPECT_TRUE(pause_hold_opens_menu(6, 501));
    EXPECT_FALSE(pause_hold_opens_menu(5, 2000));
    EXPECT_FALSE(pause_hold_opens_menu(20, 500));
}

TEST_F(PauseMenu, CartItemCallbackReceivesTheChoice) {
    start("menuitem(1,\"first\",function(b) report(\"first \"..b) end)\n"
          "menuitem(2|0x300,\"second\",function(b) report(\"second \"..b) return true end)\n"
          "function _update() end\n");
    int t = 1000;
    host_frame(t);
    ASSERT_STREQ(program.cart_menu_items[2].label, "second");
    EXPECT_EQ(program.cart_menu_items[2].filter, 3);
    // Open, move down to "first" and press X.
    hold_key(19);
    host_frame(t += 34);
    release_key(19);
    host_frame(t += 34);
    ASSERT_EQ(app.pause_state, PAUSE_MENU);
    EXPECT_EQ(labels(), (std::vector<std::string>{"continue", "first", "second", "options", "reset cart", "quit"}));
    auto tap = [&](int scancode) {
        vemo_keys.vemokey[scancode] = 1;
        vemo_keys.last_vemokey[scancode] = 0;
        host_frame(t += 34);
        release_key(scancode);
        host_frame(t += 34);
    };
    tap(81); // down
    EXPECT_EQ(app.menu_selected, 1);
    tap(27); // x
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
    for (int i = 0; i < 3; i++) host_frame(t += 34);
    EXPECT_EQ(reports, std::vector<std::string>{"first 112"});
    EXPECT_EQ(app.menu_callback_pending, 0);

    // "second" ignores left and right (filter 3); its callback asks to keep the menu open, which
    // reopens it on the same row.
    reports.clear();
    hold_key(19);
    host_frame(t += 34);
    release_key(19);
    host_frame(t += 34);
    ASSERT_EQ(app.pause_state, PAUSE_MENU);
    tap(81);
    tap(81);
    ASSERT_EQ(app.menu_selected, 2);
    tap(80); // left: filtered out, the menu stays
    EXPECT_EQ(app.pause_state, PAUSE_MENU);
    tap(29); // z: O, reported as 0x70 without the filter's bits
    for (int i = 0; i < 3; i++) host_frame(t += 34);
    EXPECT_EQ(reports, std::vector<std::string>{"second 112"});
    EXPECT_EQ(app.pause_state, PAUSE_MENU);
    EXPECT_EQ(app.menu_selected, 2);
}

TEST_F(PauseMenu, ControlsScreenClosesOnPause) {
    start("function _update() end\n");
    int t = 1000;
    host_frame(t);
    app.pause_state = PAUSE_CONTROLS;
    host_frame(t += 34);
    EXPECT_EQ(app.pause_state, PAUSE_CONTROLS);
    vemo_keys.vemokey[40] = 1; // return
    host_frame(t += 34);
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
}

} // namespace
