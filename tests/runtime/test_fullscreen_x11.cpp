// Full screen and back in a real X11 window (the xvfb test entries fullscreen_x11_*): Alt+Return
// pressed through the X server's test extension, as a keyboard does, switches the player to full
// screen and back eight times, and each time the window comes back where it was and as large, with
// the cart's picture in it; each window the player shows is the one it keeps, not one replaced
// once shown. RUMA7_TEST_WM names a window manager that the test runs on the display
// first ("none": none), since one that decorates the window places its frame, not its drawing area,
// where a new window asks to be.
#include <gtest/gtest.h>

#ifdef RUMA7_TEST_X11
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <lodepng.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "tests/runtime/x11_player.h"

namespace {

// A window manager run on the display for the test and ended with it.
struct window_manager {
    pid_t pid = -1;
    temp_dir home; // its own, so that no one's settings change its decorations

    ~window_manager() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the program and waits until it manages the screen (it names itself on the root
    // window, as window managers do). False when it cannot be started or does not get there.
    bool start(Display *d, const std::string &program) {
        pid = x11_spawn_with_home(home.path, {program}, "/dev/null", true);
        if (pid < 0) return false;
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        return x11_player::wait_for([&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW,
                                                  &type, &format, &count, &after, &data) == Success &&
                               count == 1;
            if (data) XFree(data);
            return found;
        });
    }
};

struct window_box {
    int x = 0, y = 0, w = 0, h = 0; // the drawing area, on the screen
    bool operator==(const window_box &) const = default;
};

std::string describe(const window_box &b) {
    return std::to_string(b.w) + "x" + std::to_string(b.h) + " at " + std::to_string(b.x) + "," +
           std::to_string(b.y);
}

// The viewable windows that the process put up (SDL names the process on its windows), however
// deep a window manager's frames have put them.
void process_windows(Display *d, Window w, unsigned long pid, Atom pid_atom, std::vector<Window> &out) {
    XWindowAttributes a;
    if (w != DefaultRootWindow(d) && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            count == 1 && format == 32 && *reinterpret_cast<unsigned long *>(data) == pid)
            out.push_back(w);
        if (data) XFree(data);
    }
    Window root_back, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root_back, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; i++)
        process_windows(d, children[i], pid, pid_atom, out);
    if (children) XFree(children);
}

// The player's one window and where its drawing area is; false while there is not exactly one.
bool player_window(x11_player &v, Window *window, window_box *box) {
    std::vector<Window> found;
    process_windows(v.display, DefaultRootWindow(v.display), (unsigned long)v.pid,
                    XInternAtom(v.display, "_NET_WM_PID", False), found);
    XWindowAttributes a;
    Window child;
    if (found.size() != 1 || !XGetWindowAttributes(v.display, found[0], &a) ||
        !XTranslateCoordinates(v.display, found[0], DefaultRootWindow(v.display), 0, 0, &box->x, &box->y,
                               &child))
        return false;
    box->w = a.width;
    box->h = a.height;
    *window = found[0];
    return true;
}

// The left and top borders a window manager put around the window (_NET_FRAME_EXTENTS; none
// without one).
std::pair<int, int> frame_left_top(Display *d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::pair<int, int> left_top{0, 0};
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        count == 4 && format == 32) {
        const auto *extents = reinterpret_cast<const long *>(data);
        left_top = {int(extents[0]), int(extents[2])};
    }
    if (data) XFree(data);
    return left_top;
}

// The windows put up on the screen, in order: the children of the root window mapped since the
// last call (a window manager maps the frame it puts around a window).
struct shown_windows {
    Display *d;
    explicit shown_windows(Display *display) : d(display) {
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        since_last();
    }
    std::vector<Window> since_last() {
        XSync(d, False);
        std::vector<Window> mapped;
        XEvent e;
        while (XPending(d)) {
            XNextEvent(d, &e);
            if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(d)) mapped.push_back(e.xmap.window);
        }
        return mapped;
    }
};

// The child of the root window that holds the window: its frame, or itself without a window
// manager.
Window top_level(Display *d, Window w) {
    for (;;) {
        Window root_back, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root_back, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root_back) return w;
        w = parent;
    }
}

// The player's one window once it stays as it is for a moment: a new window may be put up and
// replaced, or placed by a window manager, before it settles.
bool settled_window(x11_player &v, Window *window, window_box *box) {
    Window again = 0;
    window_box later;
    if (!player_window(v, window, box)) return false;
    pause_ms(200);
    return player_window(v, &again, &later) && again == *window && later == *box;
}

// The last modifier state the cart printed ("keys <alt> <ctrl>"), or "keys 0 0" before any.
std::string last_keys(const temp_dir &home) {
    const std::string out = home.read("stdout.txt");
    const size_t at = out.rfind("keys ");
    return at == std::string::npos ? "keys 0 0" : out.substr(at, 8);
}

// A modifier and a key, as a person presses them, in the player's settled window: the player
// takes the modifiers it sampled at the start of the frame in which the key arrives, so the key
// goes only once the cart has seen the modifier held. The modifier stays held until `done` holds
// (the player may act on the key a frame or two later). False when a step does not happen.
template <typename F>
bool press_with(x11_player &v, const temp_dir &home, const char *modifier, const char *held_keys,
                const char *key, F done) {
    Window window = 0;
    window_box box;
    // The focus given to the window, looked for over about a second (the window may go meanwhile).
    const auto focused = [&] {
        for (int i = 0; i < 50; i++) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(v.display, &focus, &revert);
            if (focus == window) return true;
            pause_ms(20);
        }
        return false;
    };
    const bool pressed =
        x11_player::wait_for([&] { return last_keys(home) == "keys 0 0"; }) && x11_player::wait_for([&] {
            return player_window(v, &window, &box) &&
                   x11_xdotool({"windowfocus", std::to_string(window)}) && focused();
        }) &&
        x11_xdotool({"keydown", modifier}) &&
        x11_player::wait_for([&] { return last_keys(home) == held_keys; }) && x11_xdotool({"key", key});
    const bool there = pressed && x11_player::wait_for(done);
    x11_xdotool({"keyup", modifier});
    return there;
}

// Alt+Return; true once the player's one window has settled with the drawing area given (the
// window and where it is in `next` and `seen`).
bool alt_return(x11_player &v, const temp_dir &home, const window_box &want, Window *next, window_box *seen) {
    return press_with(v, home, "alt", "keys 1 0", "Return",
                      [&] { return settled_window(v, next, seen) && *seen == want; });
}

// The screen's pixels in the box as RGBA rows (empty when they cannot be read).
std::vector<unsigned char> screen_pixels(Display *d, const window_box &b) {
    XImage *image =
        XGetImage(d, DefaultRootWindow(d), b.x, b.y, unsigned(b.w), unsigned(b.h), AllPlanes, ZPixmap);
    std::vector<unsigned char> rgba;
    if (!image) return rgba;
    rgba.reserve(size_t(b.w) * size_t(b.h) * 4);
    for (int y = 0; y < b.h; y++)
        for (int x = 0; x < b.w; x++) {
            const unsigned long p = XGetPixel(image, x, y);
            rgba.insert(rgba.end(),
                        {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p, 255});
        }
    XDestroyImage(image);
    return rgba;
}

// The console colour c of the shipped palette as 0xRRGGBB.
uint32_t console_colour(int c) {
    std::ifstream file(RUMA7_SOURCE_DIR "/assets/palette.txt");
    std::string line;
    for (int i = 0; std::getline(file, line);)
        if (line.size() >= 7 && line[0] == '#' && i++ == c)
            return uint32_t(std::stoul(line.substr(1, 6), nullptr, 16));
    return 0;
}

// A red screen with a white corner, so that the picture's place and size show; the cart prints
// whether Alt and Ctrl are held (the left ones, by scancode) whenever that changes.
constexpr const char *fullscreen_cart = R"(
poke(0x5f2d, 1)
local keys = "keys 0 0"
function _update()
 local now = "keys " .. (stat(28, 226) and 1 or 0) .. " " .. (stat(28, 224) and 1 or 0)
 if now != keys then
  keys = now
  printh(keys)
 end
end
function _draw()
 cls(8)
 rectfill(0, 0, 3, 3, 7)
end
printh("ready")
)";

TEST(FullScreenX11, RoundTripsKeepTheWindowWhereItWas) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entries run this";
    x11_player v;
    ASSERT_TRUE(x11_player::wait_for([&] { return v.connect(); }));
    const char *wm_name = getenv("RUMA7_TEST_WM");
    const std::string wm_program = wm_name ? wm_name : "none";
    window_manager wm;
    if (wm_program != "none") {
        ASSERT_TRUE(wm.start(v.display, wm_program)) << wm_program << " does not run (.ci/setup installs it)";
    }

    // The player beside a resource file without a head cart, so that the named cart runs.
    temp_dir home;
    const std::string program = x11_player_without_menu(home);
    ASSERT_FALSE(program.empty());
    home.write("fs.lua", fullscreen_cart);
    v.binary = program;
    shown_windows shown(v.display);
    v.start(home, {home.file("fs.lua"), "-run", "-home", home.file("user"), "-windowed", "1"});
    ASSERT_GT(v.pid, 0);
    ASSERT_TRUE(x11_player::wait_for(
        [&] { return home.read("stdout.txt").find("ready") != std::string::npos || v.exited(); }));
    ASSERT_FALSE(v.exited()) << home.read("stdout.txt");

    // The window once placed, then moved and made smaller as a person would, so that a window
    // made anew at the player's own place or size shows.
    Window window = 0;
    window_box placed, start;
    ASSERT_TRUE(x11_player::wait_for([&] { return settled_window(v, &window, &placed); }));
    const Screen *screen = DefaultScreenOfDisplay(v.display);
    const window_box full{0, 0, screen->width, screen->height};
    ASSERT_NE(placed, full) << "the player starts in a window";
    // The window shown is the one kept. SDL makes a window anew for its surface or renderer; one
    // shown before that was replaced, and under a window manager the new one could land its frame
    // where SDL had last heard the drawing area was, a border lower and to the right. Whether SDL
    // had heard it by then is a race, so the frame's place does not always show that fault; the
    // replaced window does.
    const auto kept = [&] { return std::vector<Window>{top_level(v.display, window)}; };
    EXPECT_EQ(shown.since_last(), kept()) << "the first window";
    const auto [border_left, border_top] = frame_left_top(v.display, window);
    EXPECT_EQ(placed.x, (screen->width - placed.w) / 2 + border_left) << "placed at " << describe(placed);
    EXPECT_EQ(placed.y, (screen->height - placed.h) / 2 + border_top) << "placed at " << describe(placed);
    ASSERT_TRUE(x11_xdotool({"windowsize", std::to_string(window), "500", "400"}));
    ASSERT_TRUE(x11_xdotool({"windowmove", std::to_string(window), "100", "60"}));
    ASSERT_TRUE(x11_player::wait_for([&] {
        return settled_window(v, &window, &start) && start.w == 500 && start.h == 400 &&
               start.x != placed.x && start.y != placed.y;
    })) << "placed at "
        << describe(placed) << ", then " << describe(start);

    for (int trip = 1; trip <= 8; trip++) {
        SCOPED_TRACE("round trip " + std::to_string(trip));
        window_box seen;
        ASSERT_TRUE(alt_return(v, home, full, &window, &seen)) << "full screen; it is " << describe(seen);
        EXPECT_EQ(shown.since_last(), kept()) << "full screen";
        ASSERT_TRUE(alt_return(v, home, start, &window, &seen))
            << "back in a window at " << describe(start) << "; it is " << describe(seen);
        EXPECT_EQ(shown.since_last(), kept()) << "back in a window";
    }

    // The window shows the page enlarged by the largest whole factor that fits, in the middle,
    // black around it, once the player has drawn into the new window.
    const int k = std::max(1, std::min(start.w / 128, start.h / 128));
    const int left = (start.w - 128 * k) / 2, top = (start.h - 128 * k) / 2;
    const uint32_t red = console_colour(8), white = console_colour(7);
    int wrong = -1;
    std::string first_wrong;
    const auto picture_right = [&] {
        const std::vector<unsigned char> rgba = screen_pixels(v.display, start);
        wrong = 0;
        for (int y = 0; y < start.h && !rgba.empty(); y++)
            for (int x = 0; x < start.w; x++) {
                const int px = x - left, py = y - top;
                const bool inside = px >= 0 && py >= 0 && px < 128 * k && py < 128 * k;
                const uint32_t want = !inside ? 0 : px < 4 * k && py < 4 * k ? white : red;
                const unsigned char *p = &rgba[(size_t(y) * size_t(start.w) + size_t(x)) * 4];
                const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                if (got != want && wrong++ == 0)
                    first_wrong = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got);
            }
        return !rgba.empty() && wrong == 0;
    };
    const bool right = x11_player::wait_for(picture_right);
    // The whole screen as a person sees it, kept beside the build's data.pod to look at.
    const std::vector<unsigned char> rgba = screen_pixels(v.display, full);
    const std::string shot =
        std::filesystem::path(RUMA7_DATA_POD).parent_path() / ("fullscreen_x11_" + wm_program + ".png");
    EXPECT_EQ(lodepng_encode32_file(shot.c_str(), rgba.data(), unsigned(full.w), unsigned(full.h)), 0u);
    EXPECT_TRUE(right) << wrong << " pixels of the window unlike the page at " << k << "x (first at "
                       << first_wrong << "); see " << shot;

    EXPECT_TRUE(press_with(v, home, "ctrl", "keys 0 1", "q", [&] { return v.exited(); }))
        << "Ctrl+Q ends the player";
    EXPECT_EQ(v.status, 0);
    if (HasFailure()) ADD_FAILURE() << "output:\n" << home.read("stdout.txt");
}

} // namespace
#endif
