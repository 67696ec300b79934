// The player started with -kiosk in a real X11 window (the xvfb test entry): the boot ends in the
// cart browser's state instead of the head cart, the browser's lists are made, and any of the
// buttons 0-5 ends the player, with config.txt written.
#include <gtest/gtest.h>

#ifdef RUMA7_TEST_X11
#include <filesystem>

#include "tests/runtime/x11_player.h"

namespace {

// Runs xdotool with the arguments and waits for it: true when it ended with status 0. Keys go
// through the X server's test extension to the focused window, as a keyboard's would.
bool xdotool(const std::vector<std::string> &args, const std::string &output = "/dev/null") {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int error = posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(KioskX11, BootsIntoTheBrowserAndQuitsOnAButton) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    const struct {
        const char *key;
        const char *button;
    } cases[] = {{"x", "X (5)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        x11_player v;
        ASSERT_TRUE(x11_player::wait_for([&] { return v.connect(); }));
        v.title = nullptr;
        temp_dir home;
        // A favourite is read when the lists are made.
        std::filesystem::create_directories(home.path + "/.tannerlode/ruma-7");
        home.write(".tannerlode/ruma-7/favourites.txt", "|                     |                     |0      |"
                                                         "                 |jump.rk               |jump\n");
        v.start(home, {"-kiosk", "-windowed", "1"});
        ASSERT_GT(v.pid, 0);
        ASSERT_TRUE(x11_player::wait_for([&] { return v.find_window() || v.exited(); }));
        // The boot takes a few seconds to reach its end (step 56), where the browser's state
        // begins; until then a button does nothing. The key is pressed until the player ends.
        pause_ms(1500);
        ASSERT_FALSE(v.exited()) << "the player ended by itself";
        // The player's own window, found by its process id once the window shows it.
        ASSERT_TRUE(x11_player::wait_for([&] {
            return xdotool({"search", "--onlyvisible", "--pid", std::to_string(v.pid)}, home.file("window.txt"));
        }));
        const std::string window = home.read("window.txt").substr(0, home.read("window.txt").find('\n'));
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
        for (int i = 0; i < 150 && !v.exited(); i++) { // at most a minute: a guard against hangs
            xdotool({"keydown", c.key});
            pause_ms(150);
            xdotool({"keyup", c.key});
            pause_ms(250);
        }
        EXPECT_TRUE(x11_player::wait_for([&] { return v.exited(); })) << "a button ends the player";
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
