// The console's buttons: btnp timelines at 30 and 60 fps, blocks, the key table of each player,
// controllers on SDL's virtual joysticks (dead zone, merged controllers), the mouse and the
// requests the sampler consumes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/config.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/video.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"
#include "hardware/services.h"
#include "tests/support/tempdir.h"

namespace {

// Drives the button sampler from a scripted keyboard, scripted settings and SDL virtual joysticks,
// and checks what it leaves in pstate. keys() feeds one keyboard sample to the framework,
// console_frame() or read_buttons() turns it into btn_current, btn_pressed and btn_repeat, and the
// tests read those arrays or ask the query functions. The settings object is the shared input
// behind the installed services, so a test reconfigures the player by writing a field. Input has
// to be in place before the frame that is to see it. ControllerTest adds pads moved by set(), and
// two tables feed the parameterized tests.
constexpr int KEY_Z = 29, KEY_X = 27, KEY_M = 16, KEY_P = 19, KEY_LEFT = 80;

// The player's settings and pause menu as the sampler asks for them through console_service.
struct player_settings {
    // Scancode per binding, with 0 meaning unset, so that the default keys apply. Entries 0-5 are
    // player 0's buttons, 6-11 player 1's, 12 is player 0's pause key, and 13 onwards belong to
    // players 2 and 3: player 3's button 5 is 13 + 6 + 5 = 24.
    int32_t button_keys[BUTTON_KEY_BINDINGS];
    int32_t joystick_index, merge_joysticks, pause_state, glitch_test, pause_press_request;
};
player_settings settings;

// The lambdas read settings at the moment of the call, so a test may change a field after this has
// run and the next sample sees it.
void install_settings() {
    console_install_services({
        .button_key = [](int binding) { return int(settings.button_keys[binding]); },
        .joystick_index = [] { return int(settings.joystick_index); },
        .merge_joysticks = [] { return int(settings.merge_joysticks); },
        .pause_state = [] { return int(settings.pause_state); },
        .glitch_test = [] { return int(settings.glitch_test); },
        .take_pause_press_request =
            [] {
                // Reading clears the request, so one request gives one press; the second
                // read_buttons() in SamplerRequestsAndAccumulators relies on it.
                const int request = settings.pause_press_request;
                settings.pause_press_request = 0;
                return request;
            },
    });
}

struct ButtonTest : ::testing::Test {
    int now = 1000;

    void SetUp() override {
        pstate = console_state{};
        settings = {};
        install_settings();
        vemo_keys_init();
        vemo_state = {};
        run_program(30);
    }
    void TearDown() override {
        vemo_keys_init();
        pstate = console_state{};
        settings = {};
        console_install_services(console_services_default);
    }

    static void run_program(int fps) {
        pstate.target_fps = fps;
        pstate.machine_mode = MACHINE_RUNNING;
        pstate.program_running = 1;
    }
    // The host keyboard as one sample of the framework's key tables.
    void keys(std::vector<int> down) {
        // A key missing from down is up, so a call replaces the whole keyboard and keys({})
        // releases everything. The codes index the array directly and must lie in 0 to VEMO_KEYS -
        // 1.
        uint8_t snapshot[VEMO_KEYS] = {};
        for (int k : down) snapshot[k] = 1;
        vemo_keys_sample(snapshot, 0, now);
        now += 33;
    }
    // One console frame: overrides cleared as the frame update does, then the buttons updated.
    static void console_frame() {
        // -1 means no override although it has all bits set; other words name the buttons to
        // press, as OverrideWords checks.
        for (auto &o : pstate.btn_override) o = -1;
        update_buttons();
    }
};

// ---- btnp timelines: one character per console frame. Input 'H' player 0's O key (Z) held,
// '.' up; expected '1' where btnp(4) is true.
struct timeline_case {
    const char *name;
    // A register value of 0 selects the default (delay 15, interval 4) and a delay of 255 turns
    // repeats off. running goes into program_running.
    int fps, delay_reg, interval_reg, pause_state, running;
    std::string input, expected;
};

std::string times(int n, char c) { return std::string(size_t(n), c); }

// At 30 fps first_repeat_delay() is 16 and the press frame is the first of these, so the second 1
// stands at index 15 and later ones at 19, 23 and 27. With delay 5 and interval 2 they stand at 0,
// 5, 7, 9 and 11. The paused case is one frame late like the stopped one: 1, then 16, 20 and 24.
const timeline_case timelines[] = {
    // First delay 15 x fps / 30 + 1, then every 4 x fps / 30 frames.
    {"30 fps", 30, 0, 0, 0, 1, times(30, 'H'), "1" + times(14, '0') + "1000100010001" + "00"},
    {"60 fps", 60, 0, 0, 0, 1, times(50, 'H'), "1" + times(29, '0') + "1" + times(7, '0') + "1" + times(7, '0') + "1000"},
    {"repeats off", 30, 255, 0, 0, 1, times(30, 'H'), "1" + times(29, '0')},
    {"own delay and interval", 30, 5, 2, 0, 1, times(12, 'H'), "100001010101"},
    {"release and press again", 30, 0, 0, 0, 1, "HHH..HH", "1000010"},
    // Without a running program the sampling follows the update: one frame later.
    {"stopped", 30, 0, 0, 0, 0, times(18, 'H'), "01" + times(14, '0') + "10"},
    // Pause screens keep 30 fps timing whatever the cart's rate.
    {"pause menu at 60 fps", 60, 0, 0, 1, 1, times(25, 'H'), "01" + times(14, '0') + "100010001"},
};

class ButtonTimeline : public ButtonTest, public ::testing::WithParamInterface<timeline_case> {};

TEST_P(ButtonTimeline, Btnp) {
    const timeline_case &c = GetParam();
    ASSERT_EQ(c.input.size(), c.expected.size());
    run_program(c.fps);
    // After run_program(), which sets the flag to 1 and would undo the row's value.
    pstate.program_running = c.running;
    pstate.ram[REG_REPEAT_DELAY] = uint8_t(c.delay_reg);
    pstate.ram[REG_REPEAT_INTERVAL] = uint8_t(c.interval_reg);
    settings.pause_state = c.pause_state;
    std::string seen;
    for (char in : c.input) {
        keys(in == 'H' ? std::vector<int>{KEY_Z} : std::vector<int>{});
        console_frame();
        seen += char('0' + pstate.btn_pressed[0][4]);
    }
    EXPECT_EQ(seen, c.expected);
}

// Rows are reported by name. googletest accepts only letters, digits and underscores in such
// names, so spaces are replaced ("60 fps" becomes 60_fps) and other punctuation must stay out of
// the table.
INSTANTIATE_TEST_SUITE_P(Buttons, ButtonTimeline, ::testing::ValuesIn(timelines), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (ch == ' ') ch = '_';
    return n;
});

TEST_F(ButtonTest, LivePressFollowsTheTimers) {
    keys({KEY_Z});
    read_buttons();
    EXPECT_EQ(button_pressed(4, 0), 1); // previous 0
    console_frame();
    EXPECT_EQ(button_pressed(4, 0), 0);
    // Puts the countdown on its last step by hand instead of running the frames up to the repeat.
    pstate.btn_repeat[0][4] = 1;
    EXPECT_EQ(button_pressed(4, 0), 1);
    EXPECT_EQ(button_pressed(8, 0), 0);
    EXPECT_EQ(button_pressed(4, 8), 0);
    EXPECT_EQ(button_pressed(-1, 0), 0);
    EXPECT_EQ(button_pressed_nok(4, 0), 0); // no controller value
}

// A key pressed and released between two console frames still counts for the next frame, and
// only for it: with no key down the press is all the sampler has.
TEST_F(ButtonTest, TapBetweenFramesCountsOnce) {
    keys({KEY_Z});
    vemo_pump_state pump{};
    vemo_pump_end(pump);
    // The last sample has Z up, so the 1 expected below can come only from the press kept since
    // the previous frame.
    keys({});
    console_frame();
    EXPECT_EQ(pstate.btn_current[0][4], 1);
    EXPECT_EQ(pstate.btn_pressed[0][4], 1);
    vemo_take_keys();
    console_frame();
    EXPECT_EQ(pstate.btn_current[0][4], 0);
    EXPECT_EQ(pstate.btn_pressed[0][4], 0);
}

TEST_F(ButtonTest, BlockedUntilReleased) {
    keys({KEY_Z, KEY_LEFT});
    console_frame();
    block_buttons(); // a program starts with the buttons held
    EXPECT_EQ(pstate.btn_current[0][4], 0);
    EXPECT_EQ(pstate.btn_repeat[0][4], first_repeat_delay());
    // 20 frames outlast the first delay of 16, so a held key that still repeated would show up in
    // this loop.
    for (int i = 0; i < 20; i++) {
        console_frame();
        EXPECT_EQ(pstate.btn_pressed[0][4] | pstate.btn_current[0][4] | pstate.btn_pressed[0][0], 0) << i;
    }
    // Blocks end per button: releasing Z frees button 4 while the left arrow, still down, keeps
    // its own.
    keys({KEY_LEFT});
    console_frame();
    EXPECT_EQ(pstate.btn_blocked[0][4], 0);
    EXPECT_EQ(pstate.btn_blocked[0][0], 1); // still held
    keys({KEY_Z});
    console_frame();
    EXPECT_EQ(pstate.btn_pressed[0][4], 1);
    EXPECT_EQ(pstate.btn_pressed[0][0], 0);

    // After a cart menu item the direction buttons stay free.
    keys({KEY_LEFT});
    // With true the checks find buttons 0 and 1 unblocked and button 2 blocked. Player 3 has no
    // key down here, so a block does not depend on the button being held.
    block_buttons(true);
    EXPECT_EQ(pstate.btn_blocked[3][1], 0);
    EXPECT_EQ(pstate.btn_blocked[3][2], 1);
    EXPECT_EQ(pstate.btn_blocked[0][0], 0);
}

// ---- Keys

struct key_case {
    const char *name;
    int player, button;
    std::vector<int> held;
    std::vector<std::pair<int, int>> bindings; // binding index, scancode
    int expected;
};

// A configured key replaces the whole set of defaults: with binding 0 set to 4, holding both 80
// and 92 gives 0. Ctrl (224) takes M away from button 5, but not the X key. Player 4 stays at 0
// even with binding 13 on a held key, since that entry is player 2's.
const key_case key_cases[] = {
    {"p0 left arrow", 0, 0, {80}, {}, 1},
    {"p0 left keypad", 0, 0, {92}, {}, 1},
    {"p0 left configured replaces both defaults", 0, 0, {80, 92}, {{0, 4}}, 0},
    {"p0 left configured key", 0, 0, {4}, {{0, 4}}, 1},
    {"p0 right", 0, 1, {94}, {}, 1},
    {"p0 up", 0, 2, {96}, {}, 1},
    {"p0 down", 0, 3, {93}, {}, 1},
    {"p0 O by C", 0, 4, {6}, {}, 1},
    {"p0 O by insert", 0, 4, {73}, {}, 1},
    {"p0 X by V", 0, 5, {25}, {}, 1},
    {"p0 X by M", 0, 5, {KEY_M}, {}, 1},
    {"p0 X not by ctrl M", 0, 5, {KEY_M, 224}, {}, 0},
    {"p0 X by ctrl X", 0, 5, {KEY_X, 224}, {}, 1},
    {"p0 X by delete", 0, 5, {76}, {}, 1},
    {"p0 pause by P", 0, 6, {KEY_P}, {}, 1},
    {"p0 pause by return", 0, 6, {40}, {}, 1},
    {"p0 pause by escape", 0, 6, {41}, {}, 1},
    {"p0 pause key configured", 0, 6, {KEY_P}, {{12, 9}}, 0},
    {"p0 no key for button 7", 0, 7, {KEY_Z, 80, 40}, {}, 0},
    {"p1 left by S", 1, 0, {22}, {}, 1},
    {"p1 right by F", 1, 1, {9}, {}, 1},
    {"p1 up by E", 1, 2, {8}, {}, 1},
    {"p1 down by D", 1, 3, {7}, {}, 1},
    {"p1 O by left shift", 1, 4, {225}, {}, 1},
    {"p1 O by tab", 1, 4, {43}, {}, 1},
    {"p1 O by W", 1, 4, {26}, {}, 1},
    {"p1 X by A", 1, 5, {4}, {}, 1},
    {"p1 X by Q", 1, 5, {20}, {}, 1},
    {"p1 X configured", 1, 5, {20}, {{11, 10}}, 0},
    {"p1 has no pause key", 1, 6, {KEY_P, 40}, {}, 0},
    {"p2 has no default keys", 2, 0, {80, 22}, {}, 0},
    {"p2 configured", 2, 0, {10}, {{13, 10}}, 1},
    {"p3 configured", 3, 5, {11}, {{24, 11}}, 1},
    {"p4 has no keys", 4, 0, {80, 22}, {{13, 80}}, 0},
};

class PlayerKeys : public ButtonTest, public ::testing::WithParamInterface<key_case> {};

TEST_P(PlayerKeys, Held) {
    const key_case &c = GetParam();
    for (auto [binding, code] : c.bindings) settings.button_keys[binding] = code;
    keys(c.held);
    // Needed because this test calls read_buttons() itself and not console_frame(), which would
    // clear the words.
    for (auto &o : pstate.btn_override) o = -1;
    EXPECT_EQ(player_key(c.button, c.player), c.expected);
    read_buttons();
    EXPECT_EQ(pstate.btn_current[c.player][c.button], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Buttons, PlayerKeys, ::testing::ValuesIn(key_cases), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (ch == ' ') ch = '_';
    return n;
});

// One keys() call is enough, as player_key() looks at the settings and the machine state when
// asked. Each condition is put back before the next one is broken, so a 0 has one cause.
TEST_F(ButtonTest, EscapePausesOnlyARunningProgram) {
    keys({41});
    EXPECT_EQ(player_key(6, 0), 1);
    settings.pause_state = 1;
    EXPECT_EQ(player_key(6, 0), 0);
    settings.pause_state = 0;
    pstate.machine_mode = MACHINE_STOPPED;
    EXPECT_EQ(player_key(6, 0), 0);
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 0;
    EXPECT_EQ(player_key(6, 0), 0);
}

TEST_F(ButtonTest, OverrideWords) {
    keys({});
    for (auto &o : pstate.btn_override) o = -1;
    // Bit b of a player's word presses button b, so 1 << 1 is right for player 0.
    pstate.btn_override[0] = 1 << 1;
    pstate.btn_override[5] = 1 << 7 | 1;
    read_buttons();
    EXPECT_EQ(pstate.btn_current[0][1], 1);
    EXPECT_EQ(pstate.btn_current[0][0], 0);
    EXPECT_EQ(pstate.btn_current[5][7], 1);
    EXPECT_EQ(pstate.btn_current[5][0], 1);
    EXPECT_EQ(pstate.btn_current[6][0], 0);
}

TEST_F(ButtonTest, KeyBoundAndRepeatQueries) {
    settings.button_keys[3] = 50;
    settings.button_keys[6] = 51; // player 1's
    // Only player 0's bindings count: 50 is in entry 3, 51 in player 1's entry 6. Unset entries
    // hold 0, so scancode 0 has to be refused or it would match them.
    EXPECT_EQ(is_key_bound(50), 1);
    EXPECT_EQ(is_key_bound(51), 0);
    EXPECT_EQ(is_key_bound(0), 0);

    run_program(60);
    EXPECT_EQ(get_btnp_update_fps(), 60);
    // 15 x 60 / 30 + 1 = 31 and 4 x 60 / 30 = 8, while get_repeat_delay() and get_repeat_delay_2()
    // give the unscaled 15 and 4.
    EXPECT_EQ(first_repeat_delay(), 31);
    EXPECT_EQ(repeat_interval(), 8);
    EXPECT_EQ(get_repeat_delay(), 15);
    EXPECT_EQ(get_repeat_delay_2(), 4);
    pstate.ram[REG_REPEAT_DELAY] = 10;
    pstate.ram[REG_REPEAT_INTERVAL] = 3;
    EXPECT_EQ(first_repeat_delay(), 21);
    EXPECT_EQ(repeat_interval(), 6);
    EXPECT_EQ(get_repeat_delay(), 10);
    run_program(0); // no frame rate: the register values themselves
    EXPECT_EQ(get_btnp_update_fps(), 30);
    EXPECT_EQ(first_repeat_delay(), 11);
    EXPECT_EQ(repeat_interval(), 3);
    // A pause state sets the registers aside: they still hold 10 and 3, yet the defaults give 15 +
    // 1 = 16 and 4.
    settings.pause_state = 4;
    EXPECT_EQ(first_repeat_delay(), 16);
    EXPECT_EQ(repeat_interval(), 4);
    EXPECT_EQ(get_repeat_delay(), 15);
    EXPECT_EQ(get_repeat_delay_2(), 4);
    EXPECT_EQ(get_btnp_update_fps(), 30);
}

TEST_F(ButtonTest, SamplerRequestsAndAccumulators) {
    keys({});
    vemo_state.wheel_y = -3;
    vemo_state.motion_x = 17;
    settings.pause_press_request = 1;
    // Sampling moves the wheel and motion sums into pstate and zeroes them, so a later sample does
    // not count the same movement again.
    read_buttons();
    EXPECT_EQ(pstate.mouse_wheel_y, -3);
    EXPECT_EQ(pstate.mouse_motion_x, 17);
    EXPECT_EQ(vemo_state.wheel_y, 0);
    EXPECT_EQ(vemo_state.motion_x, 0);
    EXPECT_EQ(pstate.btn_current[0][6], 1);
    EXPECT_EQ(settings.pause_press_request, 0);
    read_buttons();
    EXPECT_EQ(pstate.btn_current[0][6], 0);
    EXPECT_EQ(pstate.mouse_wheel_y, 0);

    // The glitch test: buttons 0-5 random, 6 and 7 never.
    settings.glitch_test = 5;
    int ones = 0;
    for (int i = 0; i < 20; i++) {
        read_buttons();
        for (auto &player : pstate.btn_current) {
            for (int b = 0; b < 8; b++) {
                if (b >= 6) {
                    EXPECT_EQ(player[b], 0);
                }
                ones += player[b];
            }
        }
    }
    // 20 rounds of 8 players with 6 buttons make 960 samples; an even draw gives about 480, far
    // from the bounds 240 and 720.
    EXPECT_GT(ones, 20 * 48 / 4);
    EXPECT_LT(ones, 20 * 48 * 3 / 4);
}

// The mouse buttons count for player 0 when 0x5f2d has bits 0 and 1; a key standing in for the
// left button presses X.
TEST_F(ButtonTest, MouseButtonsForPlayerZero) {
    temp_dir home;
    snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", home.path.c_str());
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    vemo_video_init();
    ASSERT_EQ(vemo_set_screen(128, 128, 8, VEMO_SCREEN_FROM_CONFIG), 0);
    vemo_state.left_button_key = 10;
    vemo_state.right_button_key = 11;
    for (auto &o : pstate.btn_override) o = -1;
    // Scancode 10 is not one of player 0's keys, so a 1 below comes from its role as the left
    // mouse button.
    keys({10});
    EXPECT_EQ(player_key(5, 0), 0);
    pstate.ram[REG_DEVKIT] = 1;
    EXPECT_EQ(player_key(5, 0), 0);
    pstate.ram[REG_DEVKIT] = 3;
    EXPECT_EQ(player_key(5, 0), 1);
    EXPECT_EQ(player_key(4, 0), 0);
    EXPECT_EQ(player_key(5, 1), 0);
    keys({11});
    EXPECT_EQ(player_key(4, 0), 1);
    EXPECT_EQ(player_key(5, 0), 0);
    vemo_video_exit();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    cconfig.home_path[0] = 0;
}

// ---- Controllers on SDL's virtual joysticks

struct ControllerTest : ButtonTest {
    temp_dir home;
    std::vector<SDL_Joystick *> pads;

    void SetUp() override {
        // First, because it zeroes pstate and vemo_state; run later it could wipe what the
        // joystick start left there.
        ButtonTest::SetUp();
        snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", home.path.c_str());
        // SDL can drop joystick input while the application has no focus, which a test run cannot
        // count on having.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0);
        vemo_joystick_init();
    }
    void TearDown() override {
        vemo_joystick_exit();
        for (SDL_Joystick *j : pads) {
            // SDL_JoystickDetachVirtual() wants a device index, and these shift when a joystick
            // goes away, so the device is found again by its instance id.
            const SDL_JoystickID id = SDL_JoystickInstanceID(j);
            for (int d = 0; d < SDL_NumJoysticks(); d++)
                if (SDL_JoystickGetDeviceInstanceID(d) == id) SDL_JoystickDetachVirtual(d);
            SDL_JoystickClose(j);
        }
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
        cconfig.home_path[0] = 0;
        ButtonTest::TearDown();
    }
    // A controller in the next slot, read once at rest so that its buttons and axes count.
    SDL_Joystick *attach() {
        const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
        EXPECT_GE(device, 0);
        SDL_Joystick *j = SDL_JoystickOpen(device);
        pads.push_back(j);
        vemo_controller_added(device);
        // The device index serves as the slot number too, which holds while pads are attached in
        // turn and none leaves.
        for (int b = 0; b < 8; b++) controller_button(b, device);
        return j;
    }
    static void set(SDL_Joystick *j, int x, int y, std::vector<int> buttons) {
        SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, Sint16(x));
        SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, Sint16(y));
        // Releases the earlier buttons first, so a call describes the complete button state of the
        // pad.
        for (int b = 0; b < 15; b++) SDL_JoystickSetVirtualButton(j, b, 0);
        for (int b : buttons) SDL_JoystickSetVirtualButton(j, b, 1);
        // Virtual values reach the joystick state on this update; without it the reads would see
        // the old ones.
        SDL_JoystickUpdate();
    }
};

TEST_F(ControllerTest, StickDeadZoneAndButtons) {
    SDL_Joystick *pad = attach();
    constexpr int L = SDL_CONTROLLER_BUTTON_DPAD_LEFT, R = SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                  U = SDL_CONTROLLER_BUTTON_DPAD_UP, D = SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    // Stick values are raw and results run from 0 to 255. The dead zone is a circle over both
    // axes: (11000, 11000) has length 15556 and gives nothing, (12000, 12000) has 16971 and gives
    // 12000 / 128 = 93 on both. Outside the circle a small axis value counts as well: 200 / 128 =
    // 1.
    struct {
        int x, y;
        std::vector<int> buttons;
        int left, right, up, down, o, x_button, pause;
    } cases[] = {
        {0, 0, {}, 0, 0, 0, 0, 0, 0, 0},
        {-16000, 0, {}, 0, 0, 0, 0, 0, 0, 0},          // inside the dead zone, though 16000 / 128 = 125
        {-32768, 0, {}, 255, 0, 0, 0, 0, 0, 0},        // past it: capped at 255
        {-32768, 0, {R}, 255, 0, 0, 0, 0, 0, 0},       // the d-pad is ignored outside the dead zone
        {-16000, 0, {R, U}, 0, 255, 255, 0, 0, 0, 0},  // and counts inside it
        {0, 0, {L, D}, 255, 0, 0, 255, 0, 0, 0},
        {-20000, 0, {}, 156, 0, 0, 0, 0, 0, 0},        // -(x / 128), truncated
        {12000, 12000, {}, 0, 93, 0, 93, 0, 0, 0},     // diagonal past the circle
        {11000, 11000, {}, 0, 0, 0, 0, 0, 0, 0},       // and inside it
        {200, -32767, {}, 0, 1, 255, 0, 0, 0, 0},
        {0, 0, {SDL_CONTROLLER_BUTTON_A}, 0, 0, 0, 0, 255, 0, 0},
        {0, 0, {SDL_CONTROLLER_BUTTON_Y}, 0, 0, 0, 0, 255, 0, 0},
        {0, 0, {SDL_CONTROLLER_BUTTON_B}, 0, 0, 0, 0, 0, 255, 0},
        {0, 0, {SDL_CONTROLLER_BUTTON_X}, 0, 0, 0, 0, 0, 255, 0},
        {0, 0, {SDL_CONTROLLER_BUTTON_START}, 0, 0, 0, 0, 0, 0, 255},
        {0, 0, {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_GUIDE}, 0, 0, 0, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        set(pad, c.x, c.y, c.buttons);
        const int got[7] = {controller_button(0, 0), controller_button(1, 0), controller_button(2, 0),
                            controller_button(3, 0), controller_button(4, 0), controller_button(5, 0),
                            controller_button(6, 0)};
        const int want[7] = {c.left, c.right, c.up, c.down, c.o, c.x_button, c.pause};
        for (int b = 0; b < 7; b++) EXPECT_EQ(got[b], want[b]) << "button " << b << " at " << c.x << "," << c.y;
        EXPECT_EQ(controller_button(7, 0), 0);
    }

    // Held only when the value is above 128: a stick at 156 presses left, one at 93 does not.
    set(pad, -20000, 0, {});
    keys({});
    console_frame();
    EXPECT_EQ(pstate.btn_pressed[0][0], 1);
    set(pad, 12000, 12000, {});
    console_frame();
    EXPECT_EQ(pstate.btn_current[0][1] | pstate.btn_current[0][3], 0);
}

TEST_F(ControllerTest, MergedControllersAndPlayers) {
    SDL_Joystick *pad[3] = {attach(), attach(), attach()};
    // With index 1 and merging 2, pads 0 and 1 share player 1 and pad 2 goes to player 2.
    settings.joystick_index = 1;
    settings.merge_joysticks = 2;
    struct {
        int pad;
        std::vector<int> players; // players whose O is pressed
    } cases[] = {{0, {1}}, {1, {1}}, {2, {2}}};
    keys({});
    for (auto &c : cases) {
        for (int i = 0; i < 3; i++) set(pad[i], 0, 0, i == c.pad ? std::vector<int>{SDL_CONTROLLER_BUTTON_A} : std::vector<int>{});
        for (int p = 0; p < 8; p++) {
            const bool want = std::find(c.players.begin(), c.players.end(), p) != c.players.end();
            EXPECT_EQ(player_button(4, p), want ? 255 : 0) << "pad " << c.pad << " player " << p;
        }
        read_buttons();
        EXPECT_EQ(pstate.btn_current[c.players[0]][4], 1);
        EXPECT_EQ(pstate.btn_current[0][4], 0); // player 0 has only the keyboard
    }
    // Without merging, controller k belongs to player joystick_index + k.
    settings.merge_joysticks = 0;
    settings.joystick_index = 0;
    set(pad[2], 0, 0, {SDL_CONTROLLER_BUTTON_B});
    // player_button() reads the pad live, so 255 is there before sampling, while
    // button_pressed_nok() waits for read_buttons().
    EXPECT_EQ(player_button(5, 2), 255);
    EXPECT_EQ(player_button(5, 0), 0);
    EXPECT_EQ(player_button(5, 8), 0);
    EXPECT_EQ(button_pressed_nok(5, 2), 0); // not sampled yet
    read_buttons();
    EXPECT_EQ(button_pressed_nok(5, 2), 1);
}

} // namespace
