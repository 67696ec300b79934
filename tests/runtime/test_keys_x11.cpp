// Game keys and the key setup in a real X11 window (the xvfb test entry keys_x11), driven with
// xdotool as a keyboard: Ctrl bound as a game button and held, then player 2's Q, is a button
// and no quit (the other Ctrl still quits); the key setup left after three keys by Ctrl+Q, by
// closing the window or by SIGTERM leaves config.txt with the bindings it started with.
#include <gtest/gtest.h>

#ifdef RUMA7_TEST_X11
#include <filesystem>

#include "tests/runtime/x11_player.h"

namespace {

// Says which buttons of players 1 and 2 were pressed.
constexpr const char *keys_cart = R"(
function _update()
 for p = 0, 1 do
  for b = 0, 5 do
   if btnp(b, p) then printh("btn " .. p .. " " .. b) end
  end
 end
end
printh("ready")
)";

// The player beside a resource file without a head cart (so that the named cart runs), its
// config.txt holding the line given, the cart running in its focused window.
struct keys_window {
    temp_dir home;
    x11_player v;

    std::string out() const { return home.read("stdout.txt"); }
    std::string config() const { return home.read("user/config.txt"); }

    void start(const std::string &config_line) {
        const std::string program = x11_player_without_menu(home);
        ASSERT_FALSE(program.empty());
        home.write("keys.lua", keys_cart);
        std::filesystem::create_directory(home.file("user"));
        home.write("user/config.txt", config_line + "\n");
        ASSERT_TRUE(v.connect());
        v.title = nullptr;
        v.binary = program;
        v.start(home, {home.file("keys.lua"), "-run", "-home", home.file("user"), "-windowed", "1"});
        ASSERT_GT(v.pid, 0);
        ASSERT_TRUE(x11_player::wait_for([&] { return out().find("ready") != std::string::npos || v.exited(); }));
        ASSERT_FALSE(v.exited()) << out();
        ASSERT_TRUE(x11_player::wait_for([&] {
            return v.find_window() && x11_xdotool({"windowfocus", std::to_string(v.window)});
        }));
        pause_ms(500);
    }

    // A key tapped as a person taps it, with time for the player to see it.
    static void tap(const char *key) {
        EXPECT_TRUE(x11_xdotool({"keydown", key}));
        pause_ms(150);
        EXPECT_TRUE(x11_xdotool({"keyup", key}));
        pause_ms(400);
    }
    bool printed(const std::string &line) const {
        return x11_player::wait_for([&] { return out().find(line) != std::string::npos || v.pid <= 0; }) &&
               out().find(line) != std::string::npos;
    }
};

TEST(KeysX11, CtrlBoundAsAGameButtonMakesNoShortcut) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    keys_window w;
    // The left Ctrl is player 1's O button.
    w.start("button_keys 0 0 0 0 224 0 0 0 0 0 0 0 0");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x11_xdotool({"keydown", "Control_L"}));
    EXPECT_TRUE(w.printed("btn 0 4")) << w.out();
    w.tap("q"); // player 2's X, not Ctrl+Q
    w.tap("m"); // nor Ctrl+M
    EXPECT_TRUE(w.printed("btn 1 5")) << w.out();
    ASSERT_TRUE(x11_xdotool({"keyup", "Control_L"}));
    pause_ms(1000);
    ASSERT_FALSE(w.v.exited()) << "Q with the bound Ctrl held ended the player";

    // The right Ctrl is no button: Ctrl+Q ends the player.
    ASSERT_TRUE(x11_xdotool({"keydown", "Control_R"}));
    pause_ms(300);
    w.tap("q");
    x11_xdotool({"keyup", "Control_R"});
    ASSERT_TRUE(x11_player::wait_for([&] { return w.v.exited(); }));
    EXPECT_EQ(w.v.status, 0);
    EXPECT_NE(w.config().find("button_keys 0 0 0 0 224 0 "), std::string::npos) << w.config();
    EXPECT_NE(w.config().find("\nsound_volume 256 "), std::string::npos) << "M with the bound Ctrl held muted";
}

// The pause menu's options, its controls screen, K for the key setup, then three keys (g, j and y
// for player 1's left, right and up) and the way out.
TEST(KeysX11, KeySetupLeftHalfWayKeepsTheBindingsItStartedWith) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    const std::string bindings = "button_keys 0 0 0 0 0 0 11 15 12 17 0 0 0";
    for (const char *way : {"ctrl+q", "window closed", "SIGTERM"}) {
        SCOPED_TRACE(way);
        keys_window w;
        w.start(bindings);
        ASSERT_FALSE(HasFatalFailure());
        for (const char *key : {"p", "Down", "z", "Down", "Down", "Down", "z", "k", "g", "j", "y"}) w.tap(key);
        pause_ms(1000);
        ASSERT_FALSE(w.v.exited());
        if (way[0] == 'c') {
            ASSERT_TRUE(x11_xdotool({"keydown", "Control_L"}));
            pause_ms(300); // the setup takes the Ctrl as its fourth key
            w.tap("q");
            x11_xdotool({"keyup", "Control_L"});
        } else if (way[0] == 'w') {
            ASSERT_TRUE(w.v.find_window());
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w.v.window;
            e.xclient.message_type = XInternAtom(w.v.display, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = long(XInternAtom(w.v.display, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(w.v.display, w.v.window, False, NoEventMask, &e);
            XFlush(w.v.display);
        } else {
            kill(w.v.pid, SIGTERM);
        }
        ASSERT_TRUE(x11_player::wait_for([&] { return w.v.exited(); }));
        EXPECT_EQ(w.v.status, 0);
        EXPECT_NE(w.config().find(bindings + " 0 0 0 0 0 0 0 0 0 0 0 0 "), std::string::npos) << w.config();
    }
}

} // namespace
#endif
