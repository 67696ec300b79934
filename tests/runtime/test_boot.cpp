// The boot sequence run through the frame update with a test clock: its frames at their counter
// values, the mute animation, the kiosk ending and the head cart of the shipped data.pod.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cart/storage/storage.h"
#include "tests/runtime/frame_fixture.h"
#include "tests/support/tempdir.h"

namespace {

struct Boot : DataPodFixture {
    int t = 1000;

    // Host frames 33 ms apart (never two console frames in one at 30 fps) until the counter
    // reaches n.
    void run_to(int n) {
        for (int guard = 0; pstate.frame_count < n && guard < 1000; guard++) {
            t += 33;
            host_frame(t);
        }
        ASSERT_EQ(pstate.frame_count, n);
    }
    bool screen_blank() {
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++)
                if (screen(x, y)) return false;
        return true;
    }
    int count_colour(int colour) {
        int n = 0;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) n += screen(x, y) == colour;
        return n;
    }
};

TEST_F(Boot, InitRestartsTheSequence) {
    app.extpal_glitch_time = 77;
    app.url_loaded = 1;
    vemo_keys.buffer_pos = 4;
    vemo_rectfill(pstate.display[0], 0, 0, 127, 127, 3);
    boot_init();
    EXPECT_EQ(pstate.frame_count, -15);
    EXPECT_EQ(pstate.machine_mode, MACHINE_BOOTING);
    EXPECT_EQ(app.extpal_glitch_time, 0);
    EXPECT_EQ(app.url_loaded, 0);
    EXPECT_EQ(vemo_keys.buffer_pos, 0);
    EXPECT_TRUE(screen_blank());
    // The cross in sprite 0 of the working cart.
    auto *gfx = pitem.cart->gfx;
    for (int i = 2; i <= 5; i++) {
        EXPECT_EQ(vemo_row8(gfx, i)[i], 7);
        EXPECT_EQ(vemo_row8(gfx, i)[7 - i], 7);
    }
    EXPECT_EQ(vemo_row8(gfx, 2)[3], 0);
}

TEST_F(Boot, FramesAtTheirCounterValues) {
    load_data_pod();
    boot_init();
    run_to(-3);
    EXPECT_TRUE(screen_blank()); // -15 .. -4 draw nothing
    run_to(-2);                  // step -3 ran: noise in columns 2, 10, ... only
    for (int y = 0; y < 128; y += 9)
        for (int x = 0; x < 128; x++) {
            if (x % 8 == 2)
                EXPECT_TRUE(screen(x, y) >= y / 32 && screen(x, y) <= y / 32 + 3) << x << "," << y;
            else
                EXPECT_EQ(screen(x, y), 0);
        }
    run_to(1); // step 0: the pattern on even rows, every fourth column
    EXPECT_EQ(screen(0, 0), 6);
    EXPECT_EQ(screen(8, 0), 7);
    EXPECT_EQ(screen(64, 2), ((66 / 8) & 7) + 6);
    run_to(6); // steps 3 and 5
    run_to(9); // step 8: rows that are not multiples of 4 are cleared
    for (int y = 1; y < 128; y++)
        if (y % 4) {
            EXPECT_EQ(screen(0, y) | screen(13, y) | screen(126, y), 0) << y;
        }
    run_to(12);
    EXPECT_TRUE(screen_blank()); // step 11
    run_to(27);                  // step 26: the logo at (1, 1)
    EXPECT_FALSE(screen_blank());
    EXPECT_EQ(pstate.pen_colour, 6);
    const int ink_before = count_colour(6);
    run_to(32); // step 31: the version line in colour 6
    EXPECT_GT(count_colour(6), ink_before);
    run_to(37); // step 36: the banner
    EXPECT_EQ(pstate.machine_mode, MACHINE_BOOTING);
    run_to(77); // step 76: the head cart is loaded and mounted, a run asked for
    EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
    EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
    EXPECT_GT(embedded_carts, 0);
    ASSERT_NE(pitem.cart, nullptr);
    EXPECT_EQ(pitem.cart->version, 43);
}

TEST_F(Boot, MutedBootHoldsTwentyFramesForTheAnimation) {
    load_data_pod();
    int frames[2];
    for (int muted = 0; muted < 2; muted++) {
        cconfig.sound_volume = muted ? 0 : 256;
        app.volume = 0;
        boot_init();
        // As the frame update does it: a step, then the counter moves on.
        int n = 0;
        for (int guard = 0; pstate.pending_command == COMMAND_NONE && guard < 400; guard++, n++) {
            move_boot();
            pstate.frame_count++;
        }
        frames[muted] = n;
        EXPECT_EQ(pstate.frame_count, 77);
        pstate.pending_command = COMMAND_NONE;
    }
    EXPECT_EQ(frames[0], 92); // counter -15 to 76
    EXPECT_EQ(frames[1], frames[0] + 20);
}

TEST_F(Boot, WithoutAHeadCartTheMachineStaysBooting) {
    boot_init();
    testing::internal::CaptureStdout();
    run_to(90);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pstate.machine_mode, MACHINE_BOOTING);
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE);
}

// The console line of a data.pod without carts: the text and nothing after it (a line break
// drawn as a character would show as a glyph after the last letter), one line down.
TEST_F(Boot, WithoutAHeadCartOneCleanLineSaysSo) {
    load_data_pod(); // for the console font
    bitwise_font_inited = 0;
    data_pod.root_pod = nullptr; // a data.pod of items 0-2 only
    boot_init();
    const int y = pstate.cursor_y;
    boot_embedded_cart();
    EXPECT_EQ(pstate.cursor_y, y + 6);
    const int text_width = 4 * int(std::strlen("head cart not found"));
    int ink_in = 0, ink_after = 0;
    for (int row = y; row < y + 6; row++)
        for (int x = 0; x < 128; x++)
            if (vemo_row8(pstate.draw_target, row)[x]) (x < text_width ? ink_in : ink_after)++;
    EXPECT_GT(ink_in, 40);
    EXPECT_EQ(ink_after, 0);
    bitwise_font_inited = 0; // built again from the font the next test has
}

// The current folder follows a command-line cart that lies in the root folder, by whole
// components: a cart elsewhere, whose path merely holds the root folder's, leaves it at the root.
TEST_F(Boot, CommandLineCartInTheRootFolderSetsTheCurrentFolder) {
    temp_dir home;
    const std::string root = home.path + "/bbs/carts/";
    const struct {
        std::string cart;
        const char *current;
    } cases[] = {
        {root + "sub/g.rk", "sub/"},
        {root + "g.rk", ""},
        {home.path + "/copy" + root + "sub/g.rk", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cart);
        std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s", root.c_str());
        std::snprintf(app.cart_filename, sizeof app.cart_filename, "%s", c.cart.c_str());
        boot_init();
        pstate.current_directory[0] = 0;
        testing::internal::CaptureStdout();
        run_to(37); // step 36 names the cart (no file is there: "could not load")
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(pstate.current_directory, c.current);
    }
    app.cart_filename[0] = 0;
}

TEST_F(Boot, KioskStopsAtStepFiftySixWithTheBrowserOverlay) {
    load_data_pod();
    app.kiosk = 1;
    boot_init();
    run_to(57);
    EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
    EXPECT_EQ(shell.console_overlay, OVERLAY_BROWSER);
    run_to(100);
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE); // the head cart is not started
}

TEST_F(Boot, SlowHostGetsTheFrameRateWarning) {
    load_data_pod();
    int warning_ink[2];
    for (int slow = 0; slow < 2; slow++) {
        boot_init();
        frame_draw.vemo_main_draws = 0;
        // Draws 33 ms apart are 30 fps; 50 ms apart are 20.
        for (int i = 0; pstate.frame_count < 37 && i < 200; i++) {
            t += slow ? 50 : 33;
            host_frame(t);
        }
        warning_ink[slow] = count_colour(14);
    }
    EXPECT_GT(warning_ink[1], warning_ink[0] + 30); // the logo has some colour 14 of its own
}

// The real player with the shipped data.pod: it boots, starts the head cart (about three seconds
// in) and is still running it, without an error, three seconds later, when SIGTERM ends it through
// its shutdown. The waits wait for the player's log rather than for a fixed time, so that a busy
// machine (or an emulator) that boots it slowly does not fail the test; their limits only guard
// against hangs.
TEST(BootProgram, RunsTheHeadCartOfDataPod) {
    temp_dir home;
    const std::string log_path = home.file("log.txt");
    const std::string script =
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=" + home.file("no-marker") + " " +
        RUMA7_EMULATOR + " " + RUMA7_BINARY + " -home " + home.path + " >" + home.file("stdout.txt") +
        " 2>&1 &\n"
        "pid=$!\n"
        "for i in $(seq 600); do\n"
        "  grep -q 'run_cart current_filename: menu.rk' " + log_path + " 2>/dev/null && break\n"
        "  kill -0 $pid 2>/dev/null || break\n"
        "  sleep 0.1\n"
        "done\n"
        "sleep 3\n"
        "kill -0 $pid 2>/dev/null || { wait $pid; exit 90; }\n"
        "kill -TERM $pid\n"
        "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
        "kill -0 $pid 2>/dev/null && { kill -KILL $pid; wait $pid; exit 91; }\n"
        "wait $pid\n";
    home.write("run.sh", script);
    const int status = std::system(("sh " + home.file("run.sh")).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 90) << "the player ended by itself";
    EXPECT_NE(WEXITSTATUS(status), 91) << "the player was still running a minute after SIGTERM";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the player's status after SIGTERM";
    const std::string log = home.read("log.txt");
    EXPECT_NE(log.find("mount_embedded_cart: game.rk"), std::string::npos) << log;
    EXPECT_NE(log.find("run_cart current_filename: menu.rk"), std::string::npos) << log;
    const std::string out = home.read("stdout.txt");
    for (const char *bad : {"syntax error", "runtime error", "out of memory"}) {
        EXPECT_EQ(out.find(bad), std::string::npos) << out;
        EXPECT_EQ(log.find(bad), std::string::npos) << log;
    }
}

} // namespace
