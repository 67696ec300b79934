// The player with the bundled data.pod in a real X11 window (the xvfb test entry): it boots into
// the head cart, runs it for more than 300 frames without an error, shows a picture of the
// console's colours, and ends with Ctrl+Q. A broken cart named on the command line is said, and
// no other file plays in its place.
#include <gtest/gtest.h>

#ifdef RUMA7_TEST_X11
#include <X11/Xutil.h>
#include <lodepng.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "cart/cart.h"
#include "cart/png_cart.h"
#include "tests/runtime/x11_player.h"

namespace {

// The window's pixels as RGBA rows.
std::vector<unsigned char> grab(Display *display, Window window, unsigned *w, unsigned *h) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a)) return {};
    XImage *image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return {};
    *w = unsigned(a.width), *h = unsigned(a.height);
    std::vector<unsigned char> rgba;
    rgba.reserve(size_t(*w) * *h * 4);
    for (unsigned y = 0; y < *h; y++)
        for (unsigned x = 0; x < *w; x++) {
            const unsigned long p = XGetPixel(image, int(x), int(y));
            rgba.insert(rgba.end(), {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p, 255});
        }
    XDestroyImage(image);
    return rgba;
}

TEST(PlayerX11, HeadCartRunsInAWindowWithoutErrors) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    x11_player v;
    ASSERT_TRUE(v.connect());
    v.title = nullptr; // the head cart's title
    temp_dir home;
    v.start(home, {});
    ASSERT_GT(v.pid, 0);
    ASSERT_TRUE(x11_player::wait_for([&] { return v.find_window() || v.exited(); }));
    ASSERT_GT(v.pid, 0) << "the player ended by itself";

    // The boot sequence takes about two seconds; 300 frames of the head cart take ten more.
    pause_ms(13000);
    ASSERT_FALSE(v.exited()) << "the player ended by itself";
    ASSERT_TRUE(v.find_window());
    unsigned w = 0, h = 0;
    const std::vector<unsigned char> rgba = grab(v.display, v.window, &w, &h);
    ASSERT_FALSE(rgba.empty());
    EXPECT_GE(w, 128u);
    EXPECT_GE(h, 128u);
    std::set<uint32_t> colours;
    for (size_t i = 0; i < rgba.size(); i += 4)
        colours.insert(uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);
    EXPECT_GE(colours.size(), 3u) << "the head cart's picture shows more than a blank screen";
    EXPECT_LE(colours.size(), 32u) << "only the console's colours (and the window's border)";
    // Kept beside the build's data.pod for a person to look at.
    const std::string shot = std::filesystem::path(RUMA7_DATA_POD).parent_path() / "head_cart_x11.png";
    EXPECT_EQ(lodepng_encode32_file(shot.c_str(), rgba.data(), w, h), 0u);

    ASSERT_TRUE(v.quit_with_ctrl_q(300));
    EXPECT_EQ(v.status, 0);
    const std::string out = home.read("stdout.txt");
    const std::string log = home.read(".tannerlode/ruma-7/log.txt");
    EXPECT_NE(log.find("vemo_load_pod"), std::string::npos) << "the log is where it is looked for";
    for (const char *bad : {"runtime error", "syntax error", "out of memory"}) {
        EXPECT_EQ(out.find(bad), std::string::npos) << bad;
        EXPECT_EQ(log.find(bad), std::string::npos) << bad;
    }
    if (HasFailure()) ADD_FAILURE() << "output:\n" << out << "\nlog:\n" << log;
}

// A broken cart named on the command line ends the load in a window as under -x: an empty
// mygame.rk beside the mygame.rk.png made from it earlier is said (on the console, and kept in the
// log), and the picture cart never plays in its place.
TEST(PlayerX11, BrokenCartIsSaidAndNoOtherFilePlays) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    temp_dir home;
    const std::string program = x11_player_without_menu(home);
    ASSERT_FALSE(program.empty());
    ruma7_cart_ptr old(vemo_create_ruma7_cart());
    std::snprintf(old->code, RUMA7_CODE_BUFFER_SIZE, "printh(\"the old picture plays\")\n");
    ASSERT_EQ(save_ruma7_cart_png(old.get(), home.file("mygame.rk.png").c_str()), 0);
    home.write("mygame.rk", "");

    x11_player v;
    ASSERT_TRUE(v.connect());
    v.title = nullptr;
    v.binary = program;
    v.start(home, {home.file("mygame.rk"), "-run", "-home", home.file("user"), "-windowed", "1"});
    ASSERT_GT(v.pid, 0);
    const std::string said = "could not load " + home.file("mygame.rk") + " (not a cart)";
    const auto log = [&] { return home.read("user/log.txt"); };
    ASSERT_TRUE(x11_player::wait_for([&] {
        return log().find(said) != std::string::npos || home.read("stdout.txt").find("plays") != std::string::npos ||
               v.exited();
    }));
    EXPECT_NE(log().find(said), std::string::npos) << log();
    EXPECT_EQ(home.read("stdout.txt").find("the old picture plays"), std::string::npos);
    ASSERT_FALSE(v.exited()) << home.read("stdout.txt");

    ASSERT_TRUE(x11_player::wait_for([&] { return v.find_window(); }));
    ASSERT_TRUE(v.quit_with_ctrl_q());
    EXPECT_EQ(v.status, 0);
}

} // namespace
#endif
