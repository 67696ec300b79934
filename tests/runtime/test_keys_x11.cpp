// Game keys and the key setup in a real X11 window (the xvfb test entry keys_x11), driven with
// xdotool as a keyboard: Ctrl bound as a game button and held, then player 2's Q, is a button
// and no quit (the other Ctrl still quits); the key setup left after three keys by Ctrl+Q, by
// closing the window or by SIGTERM leaves config.txt with the bindings it started with.
// Each key is held until the player shows it took it (a line of the cart's, a menu row or key
// setup row on the screen) and the next waits until the player has seen it let go: no step rests
// on how fast the machine is. A key held long repeats in the menus, so each menu move is read
// back from the screen before the next step.
#include <gtest/gtest.h>

#ifdef RUMA7_TEST_X11
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <filesystem>
#include <map>

#include "tests/runtime/x11_player.h"

namespace {

// Says which buttons of players 1 and 2 were pressed; the screen is all colour 1, so that the
// console's picture shows in the window.
constexpr const char *keys_cart = R"(
function _update()
 for p = 0, 1 do
  for b = 0, 5 do
   if btnp(b, p) then printh("btn " .. p .. " " .. b) end
  end
 end
end
function _draw()
 cls(1)
end
printh("ready")
)";

// The pictures the X server reports drawn in a window (the DAMAGE extension), counted: the
// player presents one in each of its frames. Each report is taken before the next can come, so
// the count may fall behind the pictures, never run ahead of them.
struct presents {
    Display *display = nullptr;
    int event_base = 0, error_base = 0;
    Damage damage = 0;
    long count = 0;

    bool open(Display *d, Window w) {
        display = d;
        if (!XDamageQueryExtension(d, &event_base, &error_base)) return false;
        damage = XDamageCreate(d, w, XDamageReportNonEmpty);
        XFlush(d);
        return damage != 0;
    }
    ~presents() {
        if (damage) XDamageDestroy(display, damage);
    }
    long now() {
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type != event_base + XDamageNotify) continue;
            count++;
            XDamageSubtract(display, damage, None, None);
        }
        return count;
    }
};

// The console's picture in the window, read from the X server: where it is and how large its
// pixels are.
struct console_picture {
    XImage *image = nullptr;
    int left = 0, top = 0, scale = 0;

    console_picture() = default;
    console_picture(console_picture &&o) noexcept : image(o.image), left(o.left), top(o.top), scale(o.scale) {
        o.image = nullptr;
    }
    console_picture &operator=(console_picture &&) = delete;
    ~console_picture() {
        if (image) XDestroyImage(image);
    }
    // The colour of console pixel (x, y) (0: none).
    unsigned long at(int x, int y) const {
        if (!image || scale < 1) return 0;
        return XGetPixel(image, left + x * scale + scale / 2, top + y * scale + scale / 2) & 0xffffff;
    }
    // The one of the pixels given whose colour differs from all the others, which share one: its
    // place in the list, or -1.
    int odd_one(const std::vector<unsigned long> &colours) const {
        std::map<unsigned long, int> seen;
        for (unsigned long c : colours) seen[c]++;
        for (size_t i = 0; i < colours.size(); i++)
            if (seen.size() == 2 && seen[colours[i]] == 1 && colours.size() > 2) return int(i);
        return -1;
    }
    // The pause menu's row that is chosen: the menus of this test have five rows, 8 pixels apart
    // from y = 46, and the chosen one has an arrow before it, over x = 25 to 31. -1 with no menu.
    int menu_row() const {
        std::vector<unsigned long> arrows;
        for (int i = 0; i < 5; i++) arrows.push_back(at(28, 48 + 8 * i));
        return odd_one(arrows);
    }
    // The key setup's binding asked for next: its row in the list of 13, 6 pixels apart from
    // y = 44, is highlighted from x = 7. -1 without the key setup.
    int setup_row() const {
        std::vector<unsigned long> rows;
        for (int i = 0; i < 13; i++) rows.push_back(at(8, 46 + 6 * i));
        return odd_one(rows);
    }
};

// The player beside a resource file without a head cart (so that the named cart runs), its
// config.txt holding the line given, the cart running in its focused window.
struct keys_window {
    temp_dir home;
    x11_player v;
    presents drawn;
    int left = 0, top = 0, scale = 0; // the console's picture in the window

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
            return v.find_window() && x11_xdotool({"windowfocus", "--sync", std::to_string(v.window)});
        }));
        ASSERT_TRUE(drawn.open(v.display, v.window)) << "the X server has no DAMAGE extension";
        // The cart's screen, all colour 1, is the window's one box of pixels other than black.
        ASSERT_TRUE(x11_player::wait_for([&] { return find_console() || v.exited(); }) && !v.exited());
        settle();
    }

    // Waits until the player has drawn a frame of the console that began after this call: one
    // that has seen every key as it is now. The console's frames come 30 a second by the clock
    // (the pause menu's too), each in a frame of the player's that presents a picture: a key let
    // go is read in the frame going on and the next (three pictures); then a frame that begins
    // more than a thirtieth of a second later runs a console frame (two pictures after the clock
    // says so).
    void settle() {
        const long first = drawn.now();
        x11_player::wait_for([&] { return drawn.now() >= first + 3 || v.exited(); });
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
        long after = -1;
        x11_player::wait_for([&] {
            if (after < 0 && std::chrono::steady_clock::now() >= due) after = drawn.now();
            return (after >= 0 && drawn.now() >= after + 2) || v.exited();
        });
    }

    // The key held down until taken() says the player took it, then let go and seen up. False
    // when the player did not take it.
    template <typename F> bool tap_until(const char *key, F taken) {
        EXPECT_TRUE(x11_xdotool({"keydown", key}));
        const bool took = x11_player::wait_for([&] { return taken() || v.exited(); }) && taken();
        EXPECT_TRUE(x11_xdotool({"keyup", key}));
        settle();
        return took;
    }
    // A key of the cart's, taken once the cart has printed the line once more.
    bool tap(const char *key, const std::string &line) {
        const int before = printed_count(line);
        return tap_until(key, [&] { return printed_count(line) > before; });
    }
    // Down in a menu until its row is chosen. A Down held a while moves on by itself, so a row
    // passed is come back to round the menu.
    bool choose(int row) {
        for (int moves = 0; moves < 20; moves++) {
            const int now = picture().menu_row();
            if (now == row) return true;
            if (now < 0 || !tap_until("Down", [&] { const int r = picture().menu_row(); return r >= 0 && r != now; }))
                return false;
        }
        return false;
    }

    int printed_count(const std::string &line) const {
        const std::string all = "\n" + out(), whole = "\n" + line + "\n";
        int n = 0;
        for (size_t at = all.find(whole); at != std::string::npos; at = all.find(whole, at + 1)) n++;
        return n;
    }
    bool printed(const std::string &line) {
        return x11_player::wait_for([&] { return printed_count(line) > 0 || v.exited(); }) && printed_count(line) > 0;
    }

    // The window's pixels as the X server holds them, read as the console's picture.
    console_picture picture() {
        console_picture p;
        XWindowAttributes a{};
        if (v.find_window() && XGetWindowAttributes(v.display, v.window, &a))
            p.image = XGetImage(v.display, v.window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        p.left = left, p.top = top, p.scale = scale;
        return p;
    }
    // The console's place and scale: the window's box of pixels other than black, 128 console
    // pixels a side. False while there is no such box.
    bool find_console() {
        console_picture p = picture();
        if (!p.image) return false;
        int x0 = p.image->width, y0 = p.image->height, x1 = -1, y1 = -1;
        for (int y = 0; y < p.image->height; y++)
            for (int x = 0; x < p.image->width; x++)
                if (XGetPixel(p.image, x, y) & 0xffffff)
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        const int side = x1 - x0 + 1;
        if (side < 128 || side % 128 != 0 || y1 - y0 + 1 != side) return false;
        left = x0, top = y0, scale = side / 128;
        return true;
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
    // Player 2's X, not Ctrl+Q: the cart takes it (Ctrl+Q would end the player as the key came).
    EXPECT_TRUE(w.tap("q", "btn 1 5")) << w.out();
    // M held, not Ctrl+M (config.txt below): the player has seen it once it takes Q again.
    ASSERT_TRUE(x11_xdotool({"keydown", "m"}));
    EXPECT_TRUE(w.tap("q", "btn 1 5")) << w.out();
    ASSERT_TRUE(x11_xdotool({"keyup", "m"}));
    ASSERT_TRUE(x11_xdotool({"keyup", "Control_L"}));
    w.settle();
    ASSERT_FALSE(w.v.exited()) << "Q with the bound Ctrl held ended the player";

    // The right Ctrl is no button: Ctrl+Q ends the player.
    ASSERT_TRUE(x11_xdotool({"keydown", "Control_R"}));
    ASSERT_TRUE(x11_xdotool({"keydown", "q"}));
    ASSERT_TRUE(x11_player::wait_for([&] { return w.v.exited(); }));
    x11_xdotool({"keyup", "q"});
    x11_xdotool({"keyup", "Control_R"});
    EXPECT_EQ(w.v.status, 0);
    EXPECT_NE(w.config().find("button_keys 0 0 0 0 224 0 "), std::string::npos) << w.config();
    EXPECT_NE(w.config().find("\nsound_volume 256 "), std::string::npos) << "M with the bound Ctrl held muted";
}

// The pause menu's options, its controls screen, K for the key setup, then three keys (g, j and y
// for player 1's left, right and up), the setup seen asking for the fourth, and the way out.
TEST(KeysX11, KeySetupLeftHalfWayKeepsTheBindingsItStartedWith) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    const std::string bindings = "button_keys 0 0 0 0 0 0 11 15 12 17 0 0 0";
    for (const char *way : {"ctrl+q", "window closed", "SIGTERM"}) {
        SCOPED_TRACE(way);
        keys_window w;
        w.start(bindings);
        ASSERT_FALSE(HasFatalFailure());
        const auto menu_row = [&] { return w.picture().menu_row(); };
        const auto setup_row = [&] { return w.picture().setup_row(); };
        ASSERT_TRUE(w.tap_until("p", [&] { return menu_row() == 0; })) << "no pause menu";
        ASSERT_TRUE(w.choose(1)) << "options not chosen";
        ASSERT_TRUE(w.tap_until("z", [&] { return menu_row() == 0; })) << "no options menu";
        ASSERT_TRUE(w.choose(3)) << "controls not chosen";
        ASSERT_TRUE(w.tap_until("z", [&] { return menu_row() < 0; })) << "no controls screen";
        ASSERT_TRUE(w.tap_until("k", [&] { return setup_row() == 0; })) << "no key setup";
        int taken = 0;
        for (const char *key : {"g", "j", "y"}) {
            ASSERT_TRUE(w.tap_until(key, [&] { return setup_row() == taken + 1; })) << key << " not taken";
            taken++;
        }
        ASSERT_EQ(setup_row(), 3) << "the setup does not ask for the fourth key";
        ASSERT_FALSE(w.v.exited());
        if (way[0] == 'c') {
            // The setup takes the Ctrl as its fourth key; Ctrl+Q still ends the player.
            ASSERT_TRUE(x11_xdotool({"keydown", "Control_L"}));
            EXPECT_TRUE(x11_player::wait_for([&] { return setup_row() == 4 || w.v.exited(); }) && !w.v.exited())
                << "the setup did not take the Ctrl";
            ASSERT_TRUE(x11_xdotool({"keydown", "q"}));
            ASSERT_TRUE(x11_player::wait_for([&] { return w.v.exited(); }));
            x11_xdotool({"keyup", "q"});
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
