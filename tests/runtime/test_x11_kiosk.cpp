// The player started with -kiosk in a real X11 window (the xvfb test entry): the boot ends in the
// cart browser's state instead of the head cart, the browser's lists are made, and any of the
// buttons 0-5 ends the player, with config.txt written.
#include <gtest/gtest.h>

#ifdef RUMA7_TEST_X11
#include <filesystem>

#include "tests/runtime/x11_player.h"

TEST(KioskX11, BootsIntoTheBrowserAndQuitsOnAButton) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    const struct {
        KeySym key;
        const char *button;
    } cases[] = {{XK_Right, "right (1)"}, {XK_x, "X (5)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        x11_player v;
        ASSERT_TRUE(v.connect());
        v.title = nullptr;
        temp_dir home;
        // A favourite is read when the lists are made.
        std::filesystem::create_directories(home.path + "/.tannerlode/ruma-7");
        home.write(".tannerlode/ruma-7/favourites.txt", "|                     |                     |0      |"
                                                         "                 |jump.rk               |jump\n");
        v.start(home, {"-kiosk", "-windowed", "1"});
        ASSERT_GT(v.pid, 0);
        ASSERT_TRUE(x11_player::wait_for([&] { return v.find_window() || v.exited(); }));
        // The boot reaches its end (step 56) in about two seconds at 30 frames a second.
        pause_ms(3500);
        ASSERT_FALSE(v.exited()) << "the player ended by itself";
        v.key(c.key, true);
        pause_ms(200);
        v.key(c.key, false);
        ASSERT_TRUE(x11_player::wait_for([&] { return v.exited(); })) << "a button ends the player";
        EXPECT_EQ(v.status, 0);
        const std::string out = home.read("stdout.txt");
        const std::string log = home.read(".tannerlode/ruma-7/log.txt");
        EXPECT_NE(log.find("delvio_init"), std::string::npos) << "the browser's lists were made";
        EXPECT_TRUE(std::filesystem::exists(home.path + "/.tannerlode/ruma-7/config.txt"));
        EXPECT_EQ(home.read(".tannerlode/ruma-7/favourites.txt").find("jump.rk") != std::string::npos, true);
        if (HasFailure()) ADD_FAILURE() << "output:\n" << out << "\nlog:\n" << log;
    }
}
#endif
