// `ruma7 -scancodes`: the scancode viewer run as a program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/tempdir.h"

#ifdef RUMA7_TEST_X11
#include "tests/runtime/x11_player.h"
#endif

namespace {

struct run_result {
    int status = -1; // exit status, -1 when the program did not exit normally
    std::string out;
};

// Runs the player with HOME in the temporary folder and SDL's dummy drivers.
run_result run_player(const temp_dir &home, const std::string &args) {
    const std::string cmd =
        "HOME=" + home.path +
        " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=" + home.file("no-marker") + " timeout 60 " +
        RUMA7_EMULATOR + " " + RUMA7_BINARY + " " + args + " >" + home.file("stdout.txt") + " 2>/dev/null";
    run_result r;
    const int status = system(cmd.c_str());
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = home.read("stdout.txt");
    return r;
}

int count_named(const temp_dir &home, const std::string &name) {
    int n = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(home.path))
        n += entry.path().filename() == name;
    return n;
}

const char *const note_top =
    "  .============================================================================,\n";

// Under the dummy driver no key can be pressed: the viewer prints its list, shows one picture
// and ends with 0, in the data folder of the framework's own title, leaving config.txt alone.
TEST(ScancodeViewer, PrintsTheListAndLeavesConfigAlone) {
    const std::string existing = "// a config.txt the viewer must not rewrite\nmap_scancodes 42=41\n";
    for (bool with_config : {false, true}) {
        SCOPED_TRACE(with_config);
        temp_dir home;
        const std::string folder = home.path + "/.tannerlode/vemo";
        std::filesystem::create_directories(folder);
        if (with_config) home.write(".tannerlode/vemo/config.txt", existing);

        const run_result r = run_player(home, "-scancodes -windowed 1");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("                   A:004   "), 0u); // the first named scancode
        EXPECT_NE(r.out.find("         RIGHT SHIFT:229   "), std::string::npos);
        EXPECT_NE(r.out.find(std::string("\n\n") + note_top), std::string::npos);
        EXPECT_EQ(r.out.find("pressed scancode"), std::string::npos);
        EXPECT_TRUE(r.out.ends_with("'\n\n"));

        EXPECT_TRUE(std::filesystem::exists(folder + "/log.txt"));
        EXPECT_EQ(count_named(home, "config.txt"), with_config ? 1 : 0);
        if (with_config) {
            EXPECT_EQ(home.read(".tannerlode/vemo/config.txt"), existing);
        }
    }
}

// Only the first argument starts the viewer.
TEST(ScancodeViewer, LaterArgumentStartsThePlayer) {
    temp_dir home;
    home.write("end.lua", "\n"); // the player runs it in execution mode and ends with it
    const run_result r = run_player(home, "-home " + home.path + " -scancodes -x " + home.file("end.lua"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(note_top), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(home.file("config.txt"))); // the player's shutdown wrote it
}

#ifdef RUMA7_TEST_X11
// In a real X11 window (the xvfb test entry): a key shows as a pressed-scancode line, and Ctrl+Q
// ends the viewer with 0 without writing config.txt. The keys are X key events sent to the
// viewer's window, which reach SDL as the keyboard's own do.
TEST(ScancodeViewerX11, KeyPressShowsAndCtrlQQuits) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    x11_player v;
    ASSERT_TRUE(v.connect());
    temp_dir home;
    v.start(home, {"-scancodes"});
    ASSERT_GT(v.pid, 0);
    auto out_has = [&](const std::string &text) {
        return home.read("stdout.txt").find(text) != std::string::npos;
    };
    ASSERT_TRUE(x11_player::wait_for([&] { return out_has(note_top) || v.exited(); }));
    ASSERT_TRUE(x11_player::wait_for([&] { return v.find_window() || v.exited(); }));
    ASSERT_GT(v.pid, 0) << "the viewer ended by itself";

    pause_ms(500); // past the first picture
    // Held until the viewer lists it, and sent again every 300 ms: on a loaded machine the first
    // picture (which replaces the first window) or a frame can come later than the key.
    int polls = 0;
    EXPECT_TRUE(x11_player::wait_for([&] {
        if (polls++ % 15 == 0) v.key(XK_a, true);
        return out_has("pressed scancode:   4    name:               A\n");
    }));
    v.key(XK_a, false);

    // Ctrl is held until the viewer lists it (a pump has taken it in, and every A before it), and
    // Q comes later than the pump's filter of a character within 40 ms of the last one (an A
    // that a busy viewer took in late would otherwise swallow Ctrl+Q).
    polls = 0;
    EXPECT_TRUE(x11_player::wait_for([&] {
        if (polls++ % 15 == 0) v.key(XK_Control_L, true);
        return out_has("pressed scancode: 224 ");
    }));
    pause_ms(200);
    v.key(XK_q, true, ControlMask);
    pause_ms(50);
    v.key(XK_q, false, ControlMask);
    v.key(XK_Control_L, false, ControlMask);
    EXPECT_TRUE(x11_player::wait_for([&] { return v.exited(); })) << "Ctrl+Q did not end the viewer";
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(home.read("stdout.txt").find("pressed scancode:  20"), std::string::npos)
        << "Ctrl+Q ends the viewer in the pump that receives it, before Q could be listed";
    EXPECT_TRUE(std::filesystem::exists(home.path + "/.tannerlode/vemo/log.txt"));
    EXPECT_EQ(count_named(home, "config.txt"), 0);
    // What the viewer printed and logged, for a failure on a machine far away.
    if (HasFailure())
        ADD_FAILURE() << "output:\n"
                      << home.read("stdout.txt") << "\nlog:\n"
                      << home.read(".tannerlode/vemo/log.txt");
}

// SIGTERM ends the viewer in a window as Ctrl+Q does: status 0, config.txt not written.
TEST(ScancodeViewerX11, SigtermQuits) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    x11_player v;
    // Xvfb resets itself when its last client leaves (the test before), refusing connections
    // meanwhile.
    ASSERT_TRUE(x11_player::wait_for([&] { return v.connect(); }));
    temp_dir home;
    v.start(home, {"-scancodes"});
    ASSERT_GT(v.pid, 0);
    ASSERT_TRUE(x11_player::wait_for([&] { return v.find_window() || v.exited(); }));
    ASSERT_GT(v.pid, 0) << "the viewer ended by itself";
    kill(v.pid, SIGTERM);
    ASSERT_TRUE(x11_player::wait_for([&] { return v.exited(); }));
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(count_named(home, "config.txt"), 0);
}
#endif

} // namespace
