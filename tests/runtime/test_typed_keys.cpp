// Typed keys and key presses from the host's events to the console's frames: SDL events pushed
// under the dummy driver go through the framework's event pump, then the frame update runs, one
// host frame at a time (60 a second, so a 30 fps console frame runs in about every second one).
// Each script checks that a key typed or pressed between two console frames counts once.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/tempdir.h"
#include "frame_fixture.h"
#include "tools/capture.h"

namespace {

std::vector<std::string> reports; // what report(...) in the cart sent

// A key read as a quit shortcut ends the process with status 0, which would pass for the whole
// test program: while a script runs, an exit fails it instead.
bool script_running = false;
void exit_during_script() {
    if (!script_running) return;
    std::fputs("the program quit during a key script\n", stderr);
    std::_Exit(1);
}

int test_report(lua_State *L) {
    const char *s = lua_tostring(L, 1);
    reports.push_back(s ? s : "nil");
    return 0;
}

constexpr int HOST_FRAME_MS = 17;

// What host frames bring: the characters typed (one text event each) and a key-down event in the
// first of them, with Ctrl held or not in all of them.
struct host_step {
    std::string text;
    int key = 0;                 // scancode, 0 for none
    bool ctrl = false;
    int frames = 1;
    bool between_frames = false; // its events come in a host frame that runs no console frame
    // Ctrl is released first, in the same pump: its sample of the keyboard, taken before the
    // events queued meanwhile, still shows Ctrl held (as after a frame held long).
    bool ctrl_released = false;
};

struct key_script {
    const char *name;
    const char *cart;
    int pause_state; // opened before the script
    std::vector<host_step> steps;
    // What came of it.
    int resets;
    int screenshots;
    int overlay_changes_at_most;
    std::vector<std::string> reports;
    int final_pause_state;
};

void PrintTo(const key_script &s, std::ostream *os) { *os << s.name; }

std::vector<host_step> typed_one_a_frame(const std::string &text) {
    std::vector<host_step> steps;
    for (char c : text) steps.push_back({std::string(1, c)});
    return steps;
}

std::vector<host_step> operator+(std::vector<host_step> a, const std::vector<host_step> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr const char *plain_cart = "function _update() end\n";
constexpr const char *devkit_cart = "poke(0x5f2d,1)\n"
                                    "function _update() local c=stat(31) if c~=\"\" then report(c) end end\n";
// Player 2's X button (Q by default) and the devkit keyboard.
constexpr const char *player2_cart = "poke(0x5f2d,1)\n"
                                     "function _update() if btnp(5,1) then report(\"x\") end\n"
                                     " local c=stat(31) if c~=\"\" then report(c) end end\n";

// The typed text holds no p, r or v: a reset can only come from ctrl-r itself.
const key_script scripts[] = {
    {"FortyTypedThenCtrlR", plain_cart, PAUSE_CLOSED,
     typed_one_a_frame("abcdefghijklmno stuwxyz 0123456789 abcde") + std::vector<host_step>{{"", SDL_SCANCODE_R, true, 6}},
     1, 0, 0, {}, PAUSE_CLOSED},
    {"RThenCtrl6", plain_cart, PAUSE_CLOSED,
     {{"r", 0, false, 4}, {"", SDL_SCANCODE_6, true, 6}},
     0, 1, 0, {}, PAUSE_CLOSED},
    {"PThenCtrlHeldTenFrames", plain_cart, PAUSE_CLOSED,
     {{"p", 0, false, 1, true}, {"", 0, true, 20}},
     0, 0, 1, {}, PAUSE_CLOSED},
    {"DevkitAbcOnce", devkit_cart, PAUSE_CLOSED,
     {{"abc", 0, false, 16}},
     0, 0, 0, {"a", "b", "c"}, PAUSE_CLOSED},
    {"KBetweenPauseFramesOnControls", plain_cart, PAUSE_CONTROLS,
     {{"", SDL_SCANCODE_K, false, 1, true}, {"", 0, false, 4}},
     0, 0, 0, {}, PAUSE_KEYCONFIG},
    // Ctrl+9 saves a GIF, which holds the frame loop; Ctrl is released and Q pressed meanwhile:
    // player 2's X button and a plain q, not Ctrl+Q (the player would quit) nor a ctrl letter.
    {"QAfterCtrlReleasedInAHeldFrame", player2_cart, PAUSE_CLOSED,
     {{"", SDL_SCANCODE_9, true, 2}, {"q", SDL_SCANCODE_Q, false, 4, false, true}},
     0, 0, 0, {"x", "q"}, PAUSE_CLOSED},
    // Ctrl released before R is pressed in the same pump: no reset.
    {"RAfterCtrlReleasedInAHeldFrame", plain_cart, PAUSE_CLOSED,
     {{"", 0, true, 2}, {"r", SDL_SCANCODE_R, false, 4, false, true}},
     0, 0, 0, {}, PAUSE_CLOSED},
};

struct KeyScripts : DataPodFixture, ::testing::WithParamInterface<key_script> {
    temp_dir home;
    vemo_rgb_palette palette{};
    vemo_rgb_palette *saved_palette = nullptr;
    int t = 1000;
    int resets = 0, overlay_changes = 0;

    void SetUp() override {
        DataPodFixture::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); // key symbols, events
        SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_SetModState(KMOD_NONE);
        cconfig.headless = 0;
        cconfig.foreground_sleep_ms = cconfig.background_sleep_ms = 0;
        cconfig.emulate_textinput = 0;
        std::filesystem::create_directories(home.file("Desktop"));
        std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/", home.file("Desktop").c_str());
        saved_palette = vemo_palette;
        vemo_palette = &palette;
        reports.clear();
    }
    void TearDown() override {
        SDL_SetModState(KMOD_NONE);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        capture_destroy();
        vemo_palette = saved_palette;
        DataPodFixture::TearDown();
    }

    void start(const char *code) {
        std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", code);
        split_code_to_tabs();
        pstate.machine_mode = MACHINE_STOPPED;
        run_cart();
        ASSERT_NE(program.L0_cart, nullptr);
        ASSERT_EQ(pstate.machine_mode, MACHINE_RUNNING);
        lua_pushcfunction(program.L0_cart, test_report);
        lua_setglobal(program.L0_cart, "report");
    }

    // Whether the next host frame runs a console or pause frame.
    static bool frame_due() {
        const int rate = app.pause_state ? 30 : pstate.fps;
        return pacing_gain(app.frame_accumulator, HOST_FRAME_MS, rate, pstate.fps, false) >= 0x10000;
    }

    // One host frame: the pump with what was pushed, the update and the draw.
    void host_frame() {
        const int32_t last_reset = app.last_reset_time, overlay = app.resource_overlay;
        vemo_handle_system_messages();
        FrameFixture::host_frame(t += HOST_FRAME_MS);
        resets += app.last_reset_time != last_reset;
        overlay_changes += app.resource_overlay != overlay;
    }

    void run(const host_step &s) {
        if (s.between_frames)
            while (frame_due()) host_frame();
        const Uint16 mods = s.ctrl ? KMOD_LCTRL : KMOD_NONE;
        SDL_SetModState(s.ctrl_released ? KMOD_LCTRL : SDL_Keymod(mods));
        // Past the pump's filter of Ctrl double presses (a frame held by a capture lasts longer).
        if ((s.key && s.ctrl) || s.ctrl_released) SDL_Delay(41);
        if (s.ctrl_released) {
            SDL_Event e{};
            e.type = SDL_KEYUP;
            e.key.keysym.scancode = SDL_SCANCODE_LCTRL;
            e.key.keysym.mod = KMOD_NONE; // the modifiers after the release
            ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        }
        for (char c : s.text) {
            SDL_Event e{};
            e.type = SDL_TEXTINPUT;
            e.text.text[0] = c;
            ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        }
        if (s.key) {
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.state = SDL_PRESSED;
            e.key.keysym.scancode = SDL_Scancode(s.key);
            e.key.keysym.mod = mods;
            ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        }
        for (int i = 0; i < s.frames; i++) {
            const int32_t accumulator = app.frame_accumulator;
            host_frame();
            SDL_SetModState(SDL_Keymod(mods)); // the release is known from the next sample on
            if (i == 0 && s.between_frames) {
                ASSERT_GT(app.frame_accumulator, accumulator) << "a frame ran";
            }
        }
    }

    int screenshots() const {
        int n = 0;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(home.file("Desktop")))
            n += entry.path().extension() == ".png";
        return n;
    }
};

TEST_P(KeyScripts, EachKeyCountsOnceInTheNextConsoleFrame) {
    const key_script &script = GetParam();
    start(script.cart);
    host_frame();
    if (script.pause_state) {
        app.pause_state = script.pause_state;
        build_paused_menu();
    }
    static const int guard = std::atexit(exit_during_script);
    ASSERT_EQ(guard, 0);
    script_running = true;
    for (const host_step &s : script.steps) run(s);
    script_running = false;
    EXPECT_EQ(resets, script.resets);
    EXPECT_EQ(screenshots(), script.screenshots);
    EXPECT_LE(overlay_changes, script.overlay_changes_at_most);
    EXPECT_EQ(reports, script.reports);
    EXPECT_EQ(app.pause_state, script.final_pause_state);
}

INSTANTIATE_TEST_SUITE_P(Scripts, KeyScripts, ::testing::ValuesIn(scripts),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
