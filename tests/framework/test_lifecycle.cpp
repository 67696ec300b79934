// Start-up, the host frame loop and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "framework/config.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "tests/support/app_stub.h"
#include "tests/support/log_lines.h"
#include "tests/support/tempdir.h"

namespace {

// Drives the framework from start to shutdown against a stubbed application whose counters and
// hooks show which callbacks ran. Each test runs between begin() and end(), then sets globals such
// as frame_start_t, vemo_quit or the argument list before calling into the framework. Arguments
// and config.txt must be in place before vemo_init(), which reads them. Results are checked
// through the stub's counters, the global state and the files left in the home directory.
struct LifecycleTest : ::testing::Test, stub_session {
    void SetUp() override {
        begin();
    }
    void TearDown() override { end(); }
};

TEST_F(LifecycleTest, StartAndShutdownLogInOrder) {
    vemo_set_application_title("ruma-7");
    ASSERT_EQ(vemo_init(), 0);
    EXPECT_EQ(vemo_inited, 1);
    EXPECT_EQ(vemo_init(), 0); // a second start does nothing
    EXPECT_EQ(cconfig.sessions, 1);
    EXPECT_STREQ(vemo_state.app_title, "ruma-7");
    app_stub.on_exit = [] { vemo_exit(); }; // nested: returns at once
    vemo_exit();
    EXPECT_EQ(vemo_inited, 0);
    EXPECT_EQ(app_stub.exit, 1);
    EXPECT_EQ(app_stub.music_stop, 1);
    vemo_exit(); // a second shutdown does nothing
    EXPECT_EQ(app_stub.exit, 1);

    std::vector<std::string> lines = log_lines(home.read("log.txt"));
    // The fixed indices and the tail iterator below need enough lines, so a short log has to stop
    // the test here.
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "vemo_init");
    EXPECT_EQ(lines[1], "  platform: Linux");
    std::vector<std::string> steps;
    for (auto &l : lines)
        if (l.rfind("  vemo_", 0) == 0 && l.find("_init") != std::string::npos) steps.push_back(l);
    std::vector<std::string> expected_steps = {"  vemo_system_init", "  vemo_gui_init",   "  vemo_keys_init",
                                               "  vemo_text_init",   "  vemo_video_init", "  vemo_mouse_init",
                                               "  vemo_joystick_init"};
    EXPECT_EQ(steps, expected_steps);
    std::vector<std::string> tail(lines.end() - shutdown_lines.size(), lines.end());
    EXPECT_EQ(tail, shutdown_lines);

    // config.txt was written at exit and is read again at the next start.
    std::string saved = home.read("config.txt");
    EXPECT_NE(saved.find("sessions 1 //"), std::string::npos);
    vemo_init();
    EXPECT_EQ(cconfig.sessions, 2);
}

TEST_F(LifecycleTest, FrameRate) {
    // A start 50 ms in the future gives a negative elapsed time, which reads as the top rate of
    // 1000.
    frame_start_t = vemo_get_time() + 50; // elapsed below 0
    vemo_register_frame_end_for_fps();
    EXPECT_EQ(vemo_get_fps(), 1000);
    // 1000 / 2000 would truncate to 0, yet the reported rate stays at least 1.
    frame_start_t = vemo_get_time() - 2000;
    vemo_register_frame_end_for_fps();
    EXPECT_EQ(vemo_get_fps(), 1);
    // 1000 / 40 is 25, the upper bound; the lower bound of 20 tolerates a measurement of up to 50
    // ms.
    frame_start_t = vemo_get_time() - 40;
    vemo_register_frame_end_for_fps();
    EXPECT_GE(vemo_get_fps(), 20);
    EXPECT_LE(vemo_get_fps(), 25);
    // Across the sign change of the tick count the difference wraps (and is negative here).
    frame_start_t = INT_MIN;
    vemo_register_frame_end_for_fps();
    EXPECT_EQ(vemo_get_fps(), 1000);
    vemo_start_time = INT_MIN;
    EXPECT_EQ(vemo_get_elapsed_time(), 0);
}

TEST_F(LifecycleTest, SessionCountFromConfigWraps) {
    // Starting adds one to the stored count, so INT_MAX wraps to INT_MIN.
    home.write("config.txt", "sessions 2147483647\n");
    vemo_init();
    EXPECT_EQ(cconfig.sessions, INT_MIN);
}

TEST_F(LifecycleTest, SkippedFrameNeitherDrawsNorMeasures) {
    args.push_back("-headless");
    use_args();
    vemo_init();
    // The rate is held with 16 fraction bits, so this reads back as 123 until a frame is measured.
    smoothed_fps = 123 << 16;
    app_stub.on_update = [] { vemo_skip_frame(); };
    vemo_frame();
    EXPECT_EQ(app_stub.update, 1);
    EXPECT_EQ(app_stub.draw, 0);
    EXPECT_EQ(vemo_get_fps(), 123);
    app_stub.on_update = nullptr;
    vemo_frame(); // headless: updates and draws, presents nothing
    EXPECT_EQ(app_stub.update, 2);
    EXPECT_EQ(app_stub.draw, 1);
    EXPECT_NE(vemo_get_fps(), 123);
}

TEST_F(LifecycleTest, MainRunsHookLoopAndShutdown) {
    app_stub.on_init = [] { vemo_init(); };
    // The third update sets the flag and no fourth follows, so the counter already includes the
    // running call.
    app_stub.on_update = [] {
        if (app_stub.update == 3) vemo_quit = 1;
    };
    EXPECT_EQ(vemo_main(vemo_argc, vemo_argv), 0);
    EXPECT_EQ(app_stub.init, 1);
    EXPECT_EQ(app_stub.update, 3);
    EXPECT_EQ(app_stub.exit, 1);
    EXPECT_EQ(vemo_inited, 0);
    EXPECT_STREQ(vemo_argv0, "ruma7");
}

TEST_F(LifecycleTest, FatalErrorShutsDownAndFails) {
    vemo_init();
    // The death test runs the call in a child process, so its exit leaves this one running.
    EXPECT_EXIT(vemo_fatal_error("out of memory"), ::testing::ExitedWithCode(1), "");
}

} // namespace
