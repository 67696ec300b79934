// Input: the key tables and their repeat, key-down rules and typed characters, the event pump with
// pushed SDL events, the mouse mapping and lock, and controllers on SDL's virtual joysticks.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/video.h"
#include "tests/support/app_stub.h"
#include "tests/support/log_lines.h"
#include "tests/support/tempdir.h"

namespace {

struct InputTest : ::testing::Test, stub_session {
    void SetUp() override {
        begin();
        ASSERT_EQ(vemo_init(), 0);
        ASSERT_EQ(vemo_set_screen(128, 128, 8, VEMO_SCREEN_FROM_CONFIG), 0);
        ASSERT_NE(sdl_window, nullptr);
        SDL_SetModState(KMOD_NONE);
        vemo_handle_system_messages(); // what start-up queued
        vemo_keys_init();
    }
    void TearDown() override { end(); }

    static std::vector<int> take_keys() {
        std::vector<int> keys;
        while (vemo_keypressed()) keys.push_back(vemo_readkey());
        return keys;
    }
    std::vector<std::string> log() const { return log_lines(home.read("log.txt")); }
    bool logged(const std::string &line) const {
        auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// One host frame at time now: the keyboard sample with these keys down in the host state, then
// key-down events, then the end of the pump.
void frame(int now, std::vector<int> host_down, std::vector<int> events = {}) {
    uint8_t snapshot[VEMO_KEYS] = {};
    for (int k : host_down) snapshot[k] = 1;
    vemo_keys_sample(snapshot, 0, now);
    vemo_pump_state pump{};
    for (int k : events) vemo_key_down(k, now, pump);
    vemo_pump_end(pump);
}

// Keys held for two frames up to time now, so that they read 1; the key buffer emptied.
void hold(int now, std::vector<int> keys) {
    frame(now - 100, keys);
    frame(now, keys);
    while (vemo_keypressed()) vemo_readkey();
}

SDL_Event window_event(Uint8 which) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = which;
    e.window.windowID = SDL_GetWindowID(sdl_window);
    return e;
}

// ---- Key timelines

// One character per host frame. Input: 'D' the key-down event arrives (the host state shows the
// key from the next frame), 'H' held, '.' up, 'T' tapped (down and up between two samples),
// 'L' focus lost (SDL releases every key), 'G' focus gained with the key still held.
// Expected: the key's state in that frame; every '3' also puts a -1 marker in the key buffer (the
// key types no character).
struct timeline_case {
    const char *name;
    int frame_ms;
    std::string input, expected;
};

std::string times(int n, char c) { return std::string(size_t(n), c); }

const timeline_case timelines[] = {
    // The repeat clock starts at the first sample that sees the key held (frame 1): 500 ms later,
    // then every 80 ms.
    {"hold at 30 fps", 33, "D" + times(28, 'H') + ".", "3" + times(16, '1') + "3113113113" + "110"},
    {"hold at 60 fps", 16, "D" + times(49, 'H') + ".",
     "3" + times(32, '1') + "31111311113111131" + "0"},
    {"tap between samples", 33, "T..T", "3003"},
    {"release and press again", 16, "DHH.DH", "311031"},
    {"focus loss", 33, "DHHL..GHH", "311000311"},
};

class KeyTimeline : public InputTest, public ::testing::WithParamInterface<timeline_case> {};

TEST_P(KeyTimeline, StatesAndMarkers) {
    const timeline_case &c = GetParam();
    ASSERT_EQ(c.input.size(), c.expected.size());
    constexpr int key = 27; // X: types no character of its own
    std::string seen;
    for (size_t i = 0; i < c.input.size(); i++) {
        const int now = 1000 + int(i) * c.frame_ms;
        const char in = c.input[i];
        vemo_pump_state pump{};
        if (in == 'L') vemo_handle_event(window_event(SDL_WINDOWEVENT_FOCUS_LOST), now, pump);
        const bool host = in == 'H' || in == 'G';
        const bool event = in == 'D' || in == 'T';
        frame(now, host ? std::vector<int>{key} : std::vector<int>{}, event ? std::vector<int>{key} : std::vector<int>{});
        if (in == 'G') vemo_handle_event(window_event(SDL_WINDOWEVENT_FOCUS_GAINED), now, pump);
        seen += char('0' + vemo_get_key_state(key));
        const std::vector<int> marker = vemo_get_key_state(key) == 3 ? std::vector<int>{-1} : std::vector<int>{};
        EXPECT_EQ(take_keys(), marker) << "frame " << i;
        if (in == 'L' || in == 'G') {
            EXPECT_EQ(vemo_system_active, in == 'G' ? 1 : 0);
        }
    }
    EXPECT_EQ(seen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTimeline, ::testing::ValuesIn(timelines),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

TEST_F(InputTest, ModifierStateAndVirtualCodes) {
    uint8_t none[VEMO_KEYS] = {};
    vemo_keys_sample(none, VEMO_MOD_RCTRL | VEMO_MOD_LGUI, 1000);
    EXPECT_NE(vemo_keys.vemokey[VEMO_KEY_RCTRL], 0);
    EXPECT_NE(vemo_keys.vemokey[VEMO_KEY_LGUI], 0);
    EXPECT_EQ(vemo_get_key_state(VEMO_KEY_ANY_CTRL), 3); // first seen now
    EXPECT_EQ(vemo_get_key_state(VEMO_KEY_ANY_GUI), 3);
    EXPECT_EQ(vemo_get_key_state(VEMO_KEY_ANY_ALT), 0);
    EXPECT_EQ(vemo_get_key_state(VEMO_KEY_ANY_SHIFT), 0);
    vemo_keys_sample(none, VEMO_MOD_LGUI, 1016); // the GUI keys count as Ctrl too
    EXPECT_EQ(vemo_get_key_state(VEMO_KEY_ANY_CTRL), 1);
    EXPECT_EQ(vemo_get_key_state(-2), 0);
    EXPECT_EQ(vemo_get_key_state(512), 0);
    EXPECT_EQ(vemo_get_any_key_down(), VEMO_KEY_LGUI);
    uint8_t caps[VEMO_KEYS] = {};
    caps[VEMO_KEY_CAPSLOCK] = 1;
    vemo_keys_sample(caps, 0, 1032);
    EXPECT_EQ(vemo_get_any_key_down(), 0);
}

// A consumer slower than the pump (the console's frames) sees each press until it takes the
// keys, even when the key was up again before it ran; a press that a shortcut blocked is spent.
TEST_F(InputTest, PressesWaitForTheConsumer) {
    constexpr int key = 27;
    frame(1000, {}, {key, VEMO_KEY_LCTRL}); // tapped between two samples
    frame(1016, {});
    EXPECT_EQ(vemo_get_key_state(key), 0);
    EXPECT_EQ(vemo_get_frame_key_state(key), 3);
    EXPECT_EQ(vemo_get_frame_key_state(VEMO_KEY_ANY_CTRL), 3);
    EXPECT_EQ(vemo_keys.buffer_pos, 1); // its -1 marker waits as well
    vemo_take_keys();
    EXPECT_EQ(vemo_get_frame_key_state(key), 0);
    EXPECT_EQ(vemo_get_frame_key_state(VEMO_KEY_ANY_CTRL), 0);
    EXPECT_EQ(vemo_keys.buffer_pos, 0);

    // Held: the press until taken, then held.
    frame(1032, {}, {key});
    frame(1048, {key});
    EXPECT_EQ(vemo_get_frame_key_state(key), 3);
    vemo_take_keys();
    EXPECT_EQ(vemo_get_frame_key_state(key), 1);
    frame(1064, {});

    // Blocked by a shortcut before the consumer ran, then released: nothing is left.
    frame(1080, {}, {key});
    vemo_keys.block_vemokey[key] = 1;
    EXPECT_EQ(vemo_get_frame_key_state(key), 0);
    frame(1096, {});
    EXPECT_EQ(vemo_get_frame_key_state(key), 0);
}

TEST_F(InputTest, ScancodeMapAppliesToSampleAndKeyDown) {
    cconfig.map_scancodes[VEMO_KEY_BACKSPACE] = VEMO_KEY_ESCAPE;
    cconfig.map_scancodes_reverse[VEMO_KEY_ESCAPE] = VEMO_KEY_BACKSPACE;
    frame(1000, {}, {VEMO_KEY_BACKSPACE});
    EXPECT_EQ(take_keys(), std::vector<int>{27}); // the Escape key's character
    EXPECT_EQ(vemo_keys.vemokey[VEMO_KEY_BACKSPACE], 0);
    frame(1033, {VEMO_KEY_BACKSPACE});
    EXPECT_EQ(vemo_keys.vemokey[VEMO_KEY_ESCAPE], 1);
    EXPECT_EQ(vemo_keys.vemokey[VEMO_KEY_BACKSPACE], 0);
    cconfig.map_scancodes[VEMO_KEY_BACKSPACE] = 0;
    cconfig.map_scancodes_reverse[VEMO_KEY_ESCAPE] = 0;
}

// ---- Key-down rules and typed characters

struct typing_case {
    const char *name;
    std::vector<int> held; // keys down before the event
    int scancode;
    int emulate;
    std::vector<int> typed;    // the key buffer after the pump
    std::vector<int> marked;   // keys that read as down at once
    int ctrl_after = -1;       // 1 Ctrl pressed, 0 every modifier released, later in the same pump
    std::vector<unsigned> mods = {}; // when given, the modifiers each buffer entry was typed with
};

const typing_case typing[] = {
    {"return", {}, SDL_SCANCODE_RETURN, 0, {13}, {VEMO_KEY_RETURN}},
    {"keypad enter", {}, SDL_SCANCODE_KP_ENTER, 0, {13}, {}},
    {"backspace", {}, SDL_SCANCODE_BACKSPACE, 0, {8}, {}},
    {"escape", {}, SDL_SCANCODE_ESCAPE, 0, {27}, {}},
    {"tab", {}, SDL_SCANCODE_TAB, 0, {9}, {}},
    {"alt tab types nothing", {VEMO_KEY_LALT}, SDL_SCANCODE_TAB, 0, {-1}, {}},
    {"plain letter types through text events", {}, SDL_SCANCODE_A, 0, {-1}, {VEMO_KEY_A}},
    {"ctrl letter", {VEMO_KEY_LCTRL}, SDL_SCANCODE_C, 0, {'c'}, {6}},
    {"ctrl digit", {VEMO_KEY_RCTRL}, SDL_SCANCODE_5, 0, {'5'}, {34}},
    {"ctrl zero", {VEMO_KEY_LCTRL}, SDL_SCANCODE_0, 0, {'0'}, {39}},
    {"ctrl shift letter is no shortcut", {VEMO_KEY_LCTRL, VEMO_KEY_LSHIFT}, SDL_SCANCODE_C, 0, {-1}, {6}},
    {"cursor key", {}, SDL_SCANCODE_RIGHT, 0, {-1}, {VEMO_KEY_RIGHT}},
    {"emulated digit", {}, SDL_SCANCODE_2, 1, {'2'}, {31}},
    {"emulated shift digit", {VEMO_KEY_LSHIFT}, SDL_SCANCODE_2, 1, {'@'}, {}},
    {"emulated shift letter stays lower case", {VEMO_KEY_RSHIFT}, SDL_SCANCODE_A, 1, {'a'}, {}},
    {"emulated shift slash", {VEMO_KEY_LSHIFT}, SDL_SCANCODE_SLASH, 1, {'?'}, {}},
    {"emulated backslash", {}, SDL_SCANCODE_BACKSLASH, 1, {'\\'}, {}},
    {"emulated shift backslash", {VEMO_KEY_LSHIFT}, SDL_SCANCODE_BACKSLASH, 1, {'|'}, {}},
    {"emulated f1 types nothing", {}, SDL_SCANCODE_F1, 1, {-1}, {}},
    {"emulated return is not emulated", {}, SDL_SCANCODE_RETURN, 1, {13}, {}},
    // Emulated characters go into the buffer at the pump's end, with the modifiers of their press:
    // Ctrl released meanwhile leaves no plain r, Ctrl pressed meanwhile makes no Ctrl+R.
    {"emulated ctrl shift letter released in the pump", {VEMO_KEY_LCTRL, VEMO_KEY_LSHIFT}, SDL_SCANCODE_R, 1, {'r'}, {},
     0, {VEMO_MOD_LCTRL | VEMO_MOD_LSHIFT}},
    {"emulated letter then ctrl in the pump", {}, SDL_SCANCODE_R, 1, {'r'}, {}, 1, {0}},
};

class Typing : public InputTest, public ::testing::WithParamInterface<typing_case> {};

TEST_P(Typing, BufferAndMarks) {
    const typing_case &c = GetParam();
    cconfig.emulate_textinput = c.emulate;
    hold(1000, c.held);
    vemo_pump_state pump{};
    vemo_key_down(c.scancode, 1000, pump);
    if (c.ctrl_after >= 0)
        vemo_key_event_mods(SDL_SCANCODE_LCTRL, c.ctrl_after == 1, c.ctrl_after == 1 ? unsigned(VEMO_MOD_LCTRL) : 0u);
    vemo_pump_end(pump);
    if (!c.mods.empty()) {
        EXPECT_EQ(std::vector<unsigned>(vemo_keys.buffer_mods, vemo_keys.buffer_mods + vemo_keys.buffer_pos), c.mods);
    }
    EXPECT_EQ(take_keys(), c.typed);
    for (int k : c.marked) EXPECT_EQ(vemo_get_key_state(k), 3) << k;
    cconfig.emulate_textinput = 0;
}

INSTANTIATE_TEST_SUITE_P(Keys, Typing, ::testing::ValuesIn(typing), [](const auto &info) {
    std::string n = info.param.name;
    std::replace(n.begin(), n.end(), ' ', '_');
    return n;
});

TEST_F(InputTest, CtrlCharacterIsNotDoubledByItsTextEvent) {
    hold(1000, {VEMO_KEY_LCTRL});
    vemo_pump_state pump{};
    vemo_key_down(SDL_SCANCODE_C, 1000, pump);
    vemo_text_input("c", 1010, pump); // the host's own text for the same press
    vemo_pump_end(pump);
    EXPECT_EQ(take_keys(), std::vector<int>{'c'});
    pump = {};
    vemo_text_input("c", 1050, pump); // a later one counts
    EXPECT_EQ(take_keys(), std::vector<int>{'c'});
}

TEST_F(InputTest, TextEventsAndEmulation) {
    vemo_pump_state pump{};
    vemo_text_input("z", 1000, pump);
    vemo_text_input("\xc3\xa9", 1100, pump); // more than one byte: ignored
    EXPECT_EQ(pump.typed, 1);
    cconfig.emulate_textinput = 1;
    vemo_text_input("y", 1200, pump); // the emulation types instead
    cconfig.emulate_textinput = 0;
    EXPECT_EQ(take_keys(), std::vector<int>{'z'});
}

TEST_F(InputTest, TabRightAfterFocusReturnsIsDropped) {
    vemo_pump_state pump{};
    vemo_handle_event(window_event(SDL_WINDOWEVENT_FOCUS_GAINED), 5000, pump);
    EXPECT_EQ(last_inactive_time, 5000);
    vemo_key_down(SDL_SCANCODE_TAB, 5039, pump);
    EXPECT_EQ(take_keys(), std::vector<int>{});
    vemo_key_down(SDL_SCANCODE_TAB, 5040, pump);
    EXPECT_EQ(take_keys(), std::vector<int>{9});
}

TEST_F(InputTest, AltReturnBlocksReturnUntilReleased) {
    hold(1016, {VEMO_KEY_LALT, VEMO_KEY_RETURN});
    vemo_pump_state pump{};
    vemo_key_down(SDL_SCANCODE_RETURN, 1016, pump);
    EXPECT_EQ(take_keys(), std::vector<int>{}); // the full-screen toggle took it
    EXPECT_EQ(vemo_keys.block_vemokey[VEMO_KEY_RETURN], 1);
    frame(1032, {VEMO_KEY_LALT, VEMO_KEY_RETURN});
    EXPECT_EQ(vemo_get_key_state(VEMO_KEY_RETURN), 0); // blocked while held
    frame(1048, {VEMO_KEY_LALT});
    frame(1064, {VEMO_KEY_LALT, VEMO_KEY_RETURN});
    EXPECT_EQ(vemo_keys.block_vemokey[VEMO_KEY_RETURN], 0);
    EXPECT_EQ(vemo_get_key_state(VEMO_KEY_RETURN), 3);
}

TEST_F(InputTest, F11HeldWithACharacterTogglesOnce) {
    hold(1000, {VEMO_KEY_F11});
    vemo_pump_state pump{};
    vemo_text_input("a", 1000, pump);
    EXPECT_EQ(vemo_keys.block_vemokey[VEMO_KEY_F11], 1);
    vemo_text_input("b", 1100, pump); // F11 reads as up now: typed
    EXPECT_EQ(take_keys(), std::vector<int>{'b'});
}

TEST_F(InputTest, AltGrReleasesCtrl) {
    hold(1000, {VEMO_KEY_LCTRL, VEMO_KEY_RALT});
    vemo_pump_state pump{};
    vemo_key_down(SDL_SCANCODE_Q, 1000, pump); // not Ctrl+Q: right Alt is down
    EXPECT_EQ(vemo_keys.vemokey[VEMO_KEY_LCTRL], 0);
    EXPECT_EQ(vemo_get_key_state(VEMO_KEY_ANY_CTRL), 0);
}

TEST_F(InputTest, KeyBufferHoldsThirtyTwo) {
    vemo_pump_state pump{};
    for (int i = 0; i < 40; i++) vemo_text_input("k", 1000 + 100 * i, pump);
    EXPECT_EQ(take_keys(), std::vector<int>(32, 'k'));
    pump = {};
    cconfig.emulate_textinput = 1;
    for (int i = 0; i < 70; i++) vemo_key_down(SDL_SCANCODE_E, 1000, pump);
    EXPECT_EQ(pump.emulated_count, VEMO_EMULATED_MAX);
    vemo_pump_end(pump);
    cconfig.emulate_textinput = 0;
    EXPECT_EQ(take_keys(), std::vector<int>(32, 'e'));
}

TEST_F(InputTest, KeyNames) {
    EXPECT_STREQ(vemo_get_key_name(SDL_SCANCODE_A), "A");
    EXPECT_STREQ(vemo_get_key_name(SDL_SCANCODE_RETURN), "RETURN");
    EXPECT_STREQ(vemo_get_key_name(SDL_SCANCODE_KP_ENTER), "KEYPAD ENTER");
    EXPECT_STREQ(vemo_get_key_name(0), "");
    EXPECT_STREQ(vemo_get_key_name(-1), "?");
}

// ---- The pump with pushed SDL events

void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }

TEST_F(InputTest, PushedEventsReachTheirFields) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup("/carts/dropped cart.rk.png");
    push(e);
    e = {};
    e.type = SDL_DROPTEXT;
    e.drop.file = SDL_strdup("some text"); // freed, otherwise ignored
    push(e);
    e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = 1;
    e.wheel.y = -2;
    push(e);
    e.wheel.x = 0;
    e.wheel.y = -3;
    push(e);
    e = {};
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, "w");
    push(e);
    e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    push(e);
    e.type = SDL_MOUSEBUTTONUP;
    push(e);
    vemo_handle_system_messages();
    EXPECT_STREQ(vemo_state.dropped_file, "/carts/dropped cart.rk.png");
    EXPECT_EQ(vemo_state.wheel_x, 1);
    EXPECT_EQ(vemo_state.wheel_y, -5);
    EXPECT_EQ(take_keys(), std::vector<int>{'w'});
    EXPECT_EQ(vemo_state.click_button, SDL_BUTTON_RIGHT);

    // A release whose press came in an earlier pump is no click.
    vemo_state.click_button = 0;
    e.type = SDL_MOUSEBUTTONDOWN;
    push(e);
    vemo_handle_system_messages();
    e.type = SDL_MOUSEBUTTONUP;
    push(e);
    vemo_handle_system_messages();
    EXPECT_EQ(vemo_state.click_button, 0);

    // A long path is cut to the field.
    e = {};
    e.type = SDL_DROPFILE;
    std::string long_path(2000, 'p');
    e.drop.file = SDL_strdup(long_path.c_str());
    push(e);
    vemo_handle_system_messages();
    EXPECT_EQ(std::strlen(vemo_state.dropped_file), 1023u);
}

TEST_F(InputTest, WindowCloseEndsTheLoop) {
    vemo_quit = 0;
    push(window_event(SDL_WINDOWEVENT_CLOSE));
    vemo_handle_system_messages();
    EXPECT_EQ(vemo_quit, 1);
    vemo_quit = 0;
    EXPECT_TRUE(logged("window closed (14)"));
}

TEST_F(InputTest, QuitRequestShutsDownWithStatusZero) {
    ASSERT_FALSE(std::filesystem::exists(home.file("config.txt")));
    SDL_Event e{};
    e.type = SDL_QUIT;
    EXPECT_EXIT(
        {
            push(e);
            vemo_handle_system_messages();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(home.read("config.txt").find("sessions 1"), std::string::npos);
}

// Ctrl+Q pressed while the frame loop runs: shutdown with config.txt written, status 0.
TEST_F(InputTest, CtrlQEndsTheProgram) {
    vemo_exit(); // the whole program starts here instead
    while (SDL_GetTicks() < 100) SDL_Delay(10); // past the Ctrl filter of the first 40 ms
    app_stub.on_init = [] { vemo_init(); };
    app_stub.on_update = [] {
        SDL_SetModState(KMOD_LCTRL);
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_Q;
        e.key.keysym.mod = KMOD_LCTRL; // held at the press
        SDL_PushEvent(&e);
        if (app_stub.update > 3) vemo_quit = 1; // not reached when Ctrl+Q works
    };
    EXPECT_EXIT(
        {
            vemo_main(vemo_argc, vemo_argv);
            exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    SDL_SetModState(KMOD_NONE);
    EXPECT_NE(home.read("config.txt").find("sessions 2"), std::string::npos); // the fixture's start was 1
}

// A modifier the application reads as a button (a game's key) makes no shortcut: Ctrl held as
// one, then Q, is a key like any other, not Ctrl+Q, and no key is read as pressed with Ctrl. The
// other Ctrl still quits. Both in a child: a quit ends the process with status 0.
TEST_F(InputTest, ModifierReadAsAButtonMakesNoShortcut) {
    vemo_keys.button_mods = VEMO_MOD_LCTRL;
    hold(1000, {VEMO_KEY_LCTRL});
    EXPECT_EQ(vemo_get_key_state(VEMO_KEY_LCTRL), 1) << "the button reads as held";
    EXPECT_EXIT(
        {
            vemo_pump_state pump{};
            vemo_key_event_mods(SDL_SCANCODE_Q, true, VEMO_MOD_LCTRL);
            vemo_key_down(SDL_SCANCODE_Q, 1100, pump);
            vemo_key_event_mods(SDL_SCANCODE_M, true, VEMO_MOD_LCTRL);
            vemo_key_down(SDL_SCANCODE_M, 1100, pump);
            vemo_pump_end(pump);
            const bool plain = !vemo_key_pressed_with(SDL_SCANCODE_M, VEMO_MOD_CTRL) &&
                               vemo_get_key_state(SDL_SCANCODE_M) == 3 && take_keys() == std::vector<int>{-1};
            std::exit(plain ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            vemo_pump_state pump{};
            vemo_key_event_mods(SDL_SCANCODE_RCTRL, true, VEMO_MOD_LCTRL | VEMO_MOD_RCTRL);
            vemo_key_down(SDL_SCANCODE_Q, 1300, pump);
            std::exit(8);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(InputTest, AltF4WithACharacterEndsTheProgram) {
    hold(1000, {VEMO_KEY_LALT, VEMO_KEY_F4});
    EXPECT_EXIT(
        {
            vemo_pump_state pump{};
            vemo_text_input("x", 2000, pump);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(home.file("config.txt")));
}

// ---- Mouse

TEST_F(InputTest, PointerMapsIntoThePage) {
    struct {
        int px, py;
        int rect[4];
        int x, y;
    } cases[] = {
        {448, 28, {448, 28, 1024, 1024}, 0, 0},      // 128 x 128 in 1920 x 1080 full screen
        {1471, 1051, {448, 28, 1024, 1024}, 127, 127},
        {455, 35, {448, 28, 1024, 1024}, 0, 0},
        {456, 36, {448, 28, 1024, 1024}, 1, 1},
        {444, 24, {448, 28, 1024, 1024}, 0, 0},      // left of the picture: toward zero
        {300, 10, {448, 28, 1024, 1024}, -18, -2},
        {1900, 1070, {448, 28, 1024, 1024}, 181, 130}, // outside the page
        {500, 400, {180, 30, 640, 640}, 64, 74},      // 1000 x 700 window
        {77, 66, {0, 0, 0, 0}, 77, 66},               // no rectangle: window pixels
    };
    for (auto &c : cases) {
        int x, y;
        vemo_map_mouse_to_page(c.px, c.py, c.rect, 128, 128, &x, &y);
        EXPECT_EQ(x, c.x) << c.px;
        EXPECT_EQ(y, c.y) << c.py;
    }
}

TEST_F(InputTest, MouseInPagePixels) {
    int rect[4];
    get_dest_rect(rect);
    ASSERT_GT(rect[2], 0);
    // The pointer over the middle of page pixel (10, 20).
    SDL_WarpMouseInWindow(sdl_window, rect[0] + (21 * rect[2] / 128) / 2, rect[1] + (41 * rect[3] / 128) / 2);
    int x = -1, y = -1, b = -1;
    vemo_get_mouse(&x, &y, &b);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(b, 0);

    // Keys standing in for the buttons.
    vemo_state.left_button_key = VEMO_KEY_F4;
    vemo_state.right_button_key = VEMO_KEY_TAB;
    hold(1000, {VEMO_KEY_TAB});
    vemo_get_mouse(nullptr, nullptr, &b);
    EXPECT_EQ(b, 2);
    hold(2000, {VEMO_KEY_TAB, VEMO_KEY_F4});
    vemo_get_mouse(nullptr, nullptr, &b);
    EXPECT_EQ(b, 3);
    vemo_state.left_button_key = vemo_state.right_button_key = 0;

    // Locked, the virtual pointer counts instead of the host's.
    vemo_state.mouse_locked = 1;
    virtual_mx = rect[0] + rect[2] - 1;
    virtual_my = rect[1];
    vemo_get_mouse(&x, &y, nullptr);
    EXPECT_EQ(x, 127);
    EXPECT_EQ(y, 0);
    vemo_state.mouse_locked = 0;

    // Without a back page all three are 0.
    vemo_bitmap *page = vemo_back_page;
    vemo_back_page = nullptr;
    x = y = b = 5;
    vemo_get_mouse(&x, &y, &b);
    vemo_back_page = page;
    EXPECT_EQ(x | y | b, 0);
}

TEST_F(InputTest, LockedMotionMovesTheVirtualPointer) {
    int w, h;
    SDL_GetWindowSize(sdl_window, &w, &h);
    ASSERT_GT(w, 100);
    SDL_WarpMouseInWindow(sdl_window, 7, 9);
    vemo_handle_system_messages(); // the motion there, not yet locked
    vemo_lock_mouse_cursor(1);
    EXPECT_EQ(virtual_mx, 7); // the pointer's place becomes the virtual one
    EXPECT_EQ(virtual_my, 9);
    int px, py;
    SDL_GetMouseState(&px, &py);
    EXPECT_EQ(px, w / 2);
    EXPECT_EQ(py, h / 2);

    virtual_mx = w - 50;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(sdl_window);
    e.motion.x = w / 2 + 10; // 10 right of the centre
    e.motion.y = h / 2 - 10;
    push(e);
    e.motion.x = w / 2 + 60; // 60 more: the virtual pointer stops at the edge
    e.motion.y = h / 2;
    push(e);
    vemo_handle_system_messages();
    EXPECT_EQ(vemo_state.motion_x, 70);
    EXPECT_EQ(vemo_state.motion_y, -10);
    EXPECT_EQ(virtual_mx, w - 1);
    EXPECT_EQ(virtual_my, 0);
    SDL_GetMouseState(&px, &py);
    EXPECT_EQ(px, w / 2); // back at the centre
    EXPECT_EQ(py, h / 2);

    vemo_lock_mouse_cursor(0); // the pointer goes where the virtual one was
    SDL_GetMouseState(&px, &py);
    EXPECT_EQ(px, w - 1);
    EXPECT_EQ(py, 0);
    vemo_state.motion_x = vemo_state.motion_y = 0;
    e.motion.x = 10; // unlocked motion is the host's business
    push(e);
    vemo_handle_system_messages();
    EXPECT_EQ(vemo_state.motion_x, 0);
}

TEST_F(InputTest, CursorBitmap) {
    ASSERT_NE(vemo_mouse_bmp, nullptr);
    EXPECT_EQ(vemo_current_mouse_bmp, vemo_mouse_bmp);
    EXPECT_EQ(vemo_mouse_bmp->width, 33);
    EXPECT_EQ(vemo_mouse_focus_x, 16);
    struct {
        int x, y;
        uint32_t colour;
    } pixels[] = {{16, 8, 0xFFFFFFFF}, {16, 9, 0xFFA0A0A0}, {16, 11, 0xFFFFFFFF}, {12, 12, 0},
                  {15, 15, 0},         {24, 16, 0xFFFFFFFF}, {9, 16, 0xFFA0A0A0}, {0, 0, 0}};
    for (auto &p : pixels) EXPECT_EQ(uint32_t(vemo_getpixel(vemo_mouse_bmp, p.x, p.y)), p.colour) << p.x << "," << p.y;
}

// ---- Controllers on SDL's virtual joysticks

// The test window never has keyboard focus: controllers are read as in the background.
struct virtual_pad {
    int device = -1;
    SDL_Joystick *handle = nullptr;
    explicit virtual_pad(SDL_JoystickType type) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        device = SDL_JoystickAttachVirtual(type, 6, 15, 0);
        handle = SDL_JoystickOpen(device);
    }
    ~virtual_pad() { detach(); }
    void detach() {
        if (!handle) return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(handle);
        for (int d = 0; d < SDL_NumJoysticks(); d++)
            if (SDL_JoystickGetDeviceInstanceID(d) == id) SDL_JoystickDetachVirtual(d);
        SDL_JoystickClose(handle);
        handle = nullptr;
        vemo_handle_system_messages();
    }
    void axis(int a, int v) {
        SDL_JoystickSetVirtualAxis(handle, a, Sint16(v));
        SDL_JoystickUpdate();
    }
    void button(int b, int down) {
        SDL_JoystickSetVirtualButton(handle, b, Uint8(down));
        SDL_JoystickUpdate();
    }
};

struct stick {
    int x, y, buttons;
};
stick read_slot(int slot) {
    stick s{-1, -1, -1};
    vemo_get_joystick(slot, &s.x, &s.y, &s.buttons);
    return s;
}

TEST_F(InputTest, ControllerArrivesAndReads) {
    virtual_pad pad(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    ASSERT_GE(pad.device, 0);
    pad.button(SDL_CONTROLLER_BUTTON_A, 1); // held while it connects
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    vemo_handle_system_messages();
    ASSERT_NE(metacon[0].controller, nullptr);
    EXPECT_EQ(metacon[0].joystick, nullptr);
    EXPECT_EQ(metacon[0].instance_id, SDL_JoystickInstanceID(pad.handle));
    EXPECT_EQ(vemo_state.controller_connected, 0x100 | pad.device);
    EXPECT_TRUE(logged("Controller 0: Virtual Controller"));

    // Held at connection: ignored until released once; a stick resting at an extreme is ignored
    // until it has been near its centre.
    stick s = read_slot(0);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.buttons, 0);
    EXPECT_TRUE(logged("** button 0 not validated on joystick 0"));
    pad.button(SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_EQ(read_slot(0).x, 0);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 16383);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 100);
    pad.button(SDL_CONTROLLER_BUTTON_A, 1);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    s = read_slot(0);
    EXPECT_EQ(s.x, 16383);
    EXPECT_EQ(s.y, 100);
    EXPECT_EQ(s.buttons, 1 << SDL_CONTROLLER_BUTTON_A | 1 << SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768); // valid now: reported unchanged
    EXPECT_EQ(read_slot(0).x, -32768);
    // A trigger resting at full travel, read through the axis pair.
    int x, y;
    vemo_get_joystick_axes(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_LEFTY, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 100);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    vemo_get_joystick_axes(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_LEFTY, &x, &y);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    vemo_get_joystick_axes(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_LEFTY, &x, &y);
    EXPECT_EQ(x, 32767);

    // Slots beyond the devices read zeros.
    s = read_slot(1);
    EXPECT_EQ(s.x | s.y | s.buttons, 0);
    s = read_slot(-1);
    EXPECT_EQ(s.x | s.y | s.buttons, 0);
    EXPECT_EQ(vemo_count_joystick_buttons(0), 0);

    const int slot_instance = metacon[0].instance_id;
    pad.detach();
    EXPECT_EQ(metacon[0].controller, nullptr);
    EXPECT_EQ(vemo_state.controller_removed, 0x100);
    s = read_slot(0);
    EXPECT_EQ(s.x | s.y | s.buttons, 0);
    testing::internal::CaptureStdout();
    vemo_controller_removed(slot_instance); // already gone
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "** failed to disconnect\n");
}

TEST_F(InputTest, UnmappedJoystickAndRepacking) {
    virtual_pad first(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    virtual_pad plain(SDL_JOYSTICK_TYPE_UNKNOWN);
    vemo_handle_system_messages();
    ASSERT_NE(metacon[0].controller, nullptr);
    ASSERT_NE(metacon[1].joystick, nullptr);
    EXPECT_EQ(metacon[1].controller, nullptr);
    EXPECT_EQ(vemo_count_joystick_buttons(1), 15);
    EXPECT_TRUE(logged("Unmapped Joystick 1: Virtual Joystick"));
    read_slot(1);
    plain.button(3, 1);
    plain.axis(1, -200);
    stick s = read_slot(1);
    EXPECT_EQ(s.buttons, 1 << 3);
    EXPECT_EQ(s.y, -200);

    first.detach(); // the joystick moves up to slot 0
    EXPECT_EQ(vemo_state.controller_removed, 0x100);
    EXPECT_NE(metacon[0].joystick, nullptr);
    EXPECT_EQ(metacon[1].joystick, nullptr);
    s = read_slot(0);
    EXPECT_EQ(s.buttons, 1 << 3);
    testing::internal::CaptureStdout();
    debug_metacon_state();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ":: controllers:\n 0: joystick\n");
}

TEST_F(InputTest, MappingFiles) {
    // Start-up made the per-user file.
    EXPECT_EQ(home.read("sdl_controllers.txt"), "// add SDL2 game controller mappings to this file\n");
    const std::string mapping =
        "03000000de1a00002a1b000010010000,Test Pad,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux";
    home.write("pads.txt", "// a comment\n\n   " + mapping + "  \r\n" + mapping + "\nnot a mapping\n");
    EXPECT_EQ(vemo_read_controller_mappings(home.file("pads.txt").c_str()), 0);
    EXPECT_NE(vemo_read_controller_mappings(home.file("none.txt").c_str()), 0);
    // The program folder's file is never written back: one there that could not be read is said
    // in the log alone, once, with its reason; nothing there is nothing to say.
    home.write("big.txt", "");
    std::filesystem::resize_file(home.file("big.txt"), uintmax_t(VEMO_CONTROLLER_MAPPINGS_MAX) + 1);
    EXPECT_NE(vemo_read_controller_mappings(home.file("big.txt").c_str()), 0);
    auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "could not read " + home.file("big.txt") + " (File too large)"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string &l) { return l.find(home.file("none.txt")) != std::string::npos; }),
              0);
    std::vector<std::string> mine;
    for (auto &l : lines)
        if (l.find("controller mapping") != std::string::npos || l.rfind("Reading", 0) == 0) mine.push_back(l);
    const std::vector<std::string> expected = {
        "Reading controller mappings: " + home.file("pads.txt"),
        " added controller mapping: " + mapping,
        " updated controller mapping: " + mapping,
        " failed to add controller mapping: not a mapping",
    };
    // The program folder's file, if the build tree had one, is read first; the rest is ours.
    ASSERT_GE(mine.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(mine.end() - long(expected.size()), mine.end()), expected);

    // The note goes only where nothing is: a per-user file that could not be read is kept as it
    // is (a link that leads nowhere stays, and nothing is made where it leads), noted for the
    // application to say, with its reason. The start found nothing there, and made the note.
    EXPECT_EQ(vemo_controller_mappings_file.found, vemo_found::nothing);
    EXPECT_FALSE(vemo_kept_read_failed(&vemo_controller_mappings_file));
    const std::string path = home.file("sdl_controllers.txt");
    const struct {
        const char *what;
        std::function<void()> put;
        int error;
    } cases[] = {
        {"a link that leads nowhere", [&] { std::filesystem::create_symlink("nowhere.txt", path); },
         VEMO_EDANGLING},
        {"a folder", [&] { std::filesystem::create_directory(path); }, EISDIR},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, ENXIO},
        {"over its limit",
         [&] {
             home.write("sdl_controllers.txt", "");
             std::filesystem::resize_file(path, uintmax_t(VEMO_CONTROLLER_MAPPINGS_MAX) + 1);
         },
         EFBIG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vemo_joystick_exit();
        std::filesystem::remove_all(path);
        c.put();
        const auto type = std::filesystem::symlink_status(path).type();
        vemo_joystick_init();
        EXPECT_EQ(vemo_controller_mappings_file.found, vemo_found::unreadable);
        EXPECT_EQ(vemo_controller_mappings_file.error, c.error);
        EXPECT_TRUE(vemo_kept_read_failed(&vemo_controller_mappings_file));
        EXPECT_STREQ(vemo_controller_mappings_file.path, path.c_str());
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), type);
        EXPECT_FALSE(std::filesystem::exists(home.file("nowhere.txt")));
    }
    EXPECT_EQ(std::filesystem::file_size(path), uintmax_t(VEMO_CONTROLLER_MAPPINGS_MAX) + 1);
    std::filesystem::remove(path);

    // A note that cannot be written (a folder holds its temporary's name) is said in the log.
    char temp[1100];
    ASSERT_TRUE(vemo_temporary_name(path.c_str(), temp, sizeof temp));
    std::filesystem::create_directory(temp);
    vemo_joystick_exit();
    vemo_joystick_init();
    std::filesystem::remove(temp);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(logged("could not write " + path + " (File exists)"));
}

} // namespace
