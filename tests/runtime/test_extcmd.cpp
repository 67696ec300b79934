// extcmd through a cart state: the names that reach "unknown extcmd", the long-name limit, the
// output name and window title kept free of paths, reset's 500 ms rule, the pause menu and
// controls screen, recording switches and shutdown. Files and the folder opener are checked end
// to end (tests/carts/extcmd_run.sh).
#include <gtest/gtest.h>

#include <string>

#include "framework/host.h"
#include "framework/lifecycle.h"
#include "runtime/app_state.h"
#include "hardware/console_state.h"
#include "hardware/video_banks.h"
#include "cart/cart.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "runtime/bindings.h"
#include "runtime/runtime.h"
#include "tests/runtime/api_fixture.h"
#include "tools/capture.h"

namespace {

// Time in milliseconds that the code under test reads through frame_update.clock. It sits at
// namespace scope because the clock lambda captures nothing, and a test moves time only by
// changing it.
int extcmd_now;

struct Extcmd : ApiState {
    void SetUp() override {
        ApiState::SetUp();
        app = app_state{};
        reset_run_chain();
        vemo_quit = 0;
        // Starts well above zero, so a test can place an earlier event in the past: 100000 - 10000
        // is still 90000.
        extcmd_now = 100000;
        frame_update.clock = [] { return extcmd_now; };
        capture_reset_limits();
    }
    void TearDown() override {
        // frame_update outlives the fixture, so the real clock goes back in before the next test
        // runs.
        frame_update.clock = vemo_get_time;
        vemo_quit = 0;
        app = app_state{};
        ApiState::TearDown();
    }
    // Runs the call; the status-line text it left ("" when none) and its duration.
    std::string status(const std::string &call, int *ms = nullptr) {
        // Text and times are cleared first, so a call that reports nothing reads back as ""
        // instead of the message before it.
        app.status_text[0] = 0;
        app.status_start = app.status_end = 0;
        EXPECT_EQ(run(call), "") << call;
        if (ms) *ms = app.status_end - app.status_start - 400; // without the slide
        return app.status_text;
    }
};

TEST_F(Extcmd, NamesWithoutAnEffectReportThemselves) {
    // 128 characters is the longest name still reported; the case with one more "y" expects
    // silence.
    const std::string long_name(128, 'x');
    const struct {
        std::string call, message;
    } cases[] = {
        {"extcmd('bogus')", "unknown extcmd:bogus"},
        {"extcmd('go_back')", "unknown extcmd:go_back"},       // empty run chain
        {"extcmd('breadcrumb')", "unknown extcmd:breadcrumb"}, // empty run chain
        {"extcmd('set_title')", "unknown extcmd:set_title"},   // no text
        {"extcmd('set_title', {})", "unknown extcmd:set_title"},
        {"extcmd('" + long_name + "')", "unknown extcmd:" + long_name},
        {"extcmd('" + long_name + "y')", ""}, // 129 characters: nothing at all
        {"extcmd()", ""},
        {"extcmd('screen\\0x')", "unknown extcmd:screen"}, // a zero byte makes another name
    };
    for (const auto &c : cases) {
        int ms = 0;
        EXPECT_EQ(status(c.call, &ms), c.message) << c.call;
        // A silent call leaves both times at 0, which makes ms -400, so the duration is checked
        // only where a message is due.
        if (!c.message.empty()) {
            EXPECT_EQ(ms, 2000) << c.call;
        }
    }
}

// The expected names follow from cutting at the first dot and dropping slashes and backslashes:
// '/tmp/x/../y' becomes '/tmp/x/' and then 'tmpx', while '../../etc/passwd' begins with a dot and
// leaves nothing.
TEST_F(Extcmd, OutputNameKeepsToItsFolder) {
    const struct {
        std::string call;
        const char *name;
    } cases[] = {
        {"extcmd('set_filename', 'shot.final.png')", "shot"},
        {"extcmd('set_filename', '../../etc/passwd')", ""},
        {"extcmd('set_filename', '/tmp/x/../y')", "tmpx"},
        {"extcmd('set_filename', 'a\\\\b/c')", "abc"},
        {"extcmd('set_filename', 12.5)", "12"},
        {"extcmd('set_filename', '" + std::string(70, 'n') + "')", nullptr}, // 63 kept
        {"extcmd('set_filename')", ""},
    };
    for (const auto &c : cases) {
        // The planted name shows that a call expecting "" really empties the buffer and does not
        // just leave it alone.
        std::snprintf(pstate.output_name, sizeof pstate.output_name, "before");
        EXPECT_EQ(run(c.call), "");
        EXPECT_EQ(std::string(pstate.output_name), c.name ? c.name : std::string(63, 'n')) << c.call;
    }
    // Titles lose slashes, backslashes and pairs of dots, but a single dot stays: "..." gives ".",
    // and "a....b" gives "ab".
    const struct {
        const char *text, *title;
    } titles[] = {{"my game", "my game"}, {"../../x/y", "xy"}, {"a....b", "ab"}, {"...", "."}, {"c:\\dir", "c:dir"}};
    for (const auto &t : titles) {
        char out[64];
        extcmd_title(t.text, out, sizeof out);
        EXPECT_STREQ(out, t.title) << t.text;
    }
}

TEST_F(Extcmd, ResetStartsTheGlitchOnceWithin500Ms) {
    // The last reset lies 10 seconds back, so the first call is accepted; the second comes 0 ms
    // after it and must not count again.
    app.last_reset_time = extcmd_now - 10000;
    EXPECT_EQ(run("extcmd('reset') extcmd('reset')"), "");
    EXPECT_EQ(pstate.reset_glitch_frames, 1);
    EXPECT_EQ(app.last_reset_time, extcmd_now);
    pstate.reset_glitch_frames = 0; // the glitch ended
    // Exactly 500 ms is still refused and 501 is accepted. The last step also shows that a refused
    // call does not restart the wait.
    extcmd_now += 500;
    EXPECT_EQ(run("extcmd('reset')"), "");
    EXPECT_EQ(pstate.reset_glitch_frames, 0);
    extcmd_now += 1;
    EXPECT_EQ(run("extcmd('reset')"), "");
    EXPECT_EQ(pstate.reset_glitch_frames, 1);
}

TEST_F(Extcmd, PauseMenuControlsRecordingAndShutdown) {
    pstate.program_running = 1;
    pstate.machine_mode = MACHINE_RUNNING;
    EXPECT_EQ(run("extcmd('pause')"), "");
    EXPECT_EQ(app.pause_state, PAUSE_MENU);
    EXPECT_GT(app.menu_rows, 0);
    EXPECT_EQ(app.menu_selected, 0);
    // Moved off row 0 so that a selection reset would show; opening the controls screen then does
    // set it back to 0.
    app.menu_selected = 1;
    EXPECT_EQ(run("extcmd('pause', 1)"), ""); // keeps the selection
    EXPECT_EQ(app.menu_selected, 1);
    EXPECT_EQ(run("extcmd('controls')"), "");
    EXPECT_EQ(app.pause_state, PAUSE_CONTROLS);
    EXPECT_EQ(app.menu_selected, 0);

    EXPECT_EQ(run("extcmd('rec_frames')"), "");
    EXPECT_EQ(app.frame_by_frame, 1);
    EXPECT_EQ(video_clip_frames(), 0);
    int ms = 0;
    // No frame was recorded since rec_frames, so the clip is empty; the call reports that and also
    // ends frame-by-frame mode.
    EXPECT_EQ(status("extcmd('video')", &ms), "no video recorded (0 frames)");
    EXPECT_EQ(ms, 1500);
    EXPECT_EQ(app.frame_by_frame, 0);

    EXPECT_EQ(vemo_quit, 0);
    EXPECT_EQ(run("extcmd('shutdown')"), "");
    EXPECT_EQ(vemo_quit, 1);
}

TEST_F(Extcmd, LabelTakesThePresentedScreen) {
    ASSERT_EQ(ruma7_create_console_surfaces(), 0);
    // An identity palette, so that colour 8 is the only one that changes on its way to the label.
    for (int i = 0; i < 16; i++) pstate.display_pal[i] = i;
    pstate.display_pal[8] = 0x80 | 3; // an extended colour through the display palette
    vemo_rectfill(pstate.display[0], 0, 0, 127, 127, 2);
    vemo_rectfill(pstate.display[0], 10, 20, 30, 40, 8);
    ruma7_cart *saved = pitem.cart;
    pitem.cart = vemo_create_ruma7_cart();
    ASSERT_NE(pitem.cart, nullptr);

    EXPECT_EQ(status("extcmd('label')"), "saved label");
    ASSERT_NE(pitem.cart->label, nullptr);
    EXPECT_EQ(vemo_row8(pitem.cart->label, 0)[0], 2);
    // Column 20, row 30 lies inside the second rectangle, drawn in colour 8. The label holds 0x83,
    // the colour after the display palette, not the drawn index.
    EXPECT_EQ(vemo_row8(pitem.cart->label, 30)[20], 0x83);

    vemo_destroy_ruma7_cart(pitem.cart);
    // Cleared after the destroy, so the next call finds no cart instead of a freed one.
    pitem.cart = nullptr;
    EXPECT_EQ(status("extcmd('label')"), "** could not save label"); // no working cart
    pitem.cart = saved;
    ruma7_destroy_console_surfaces();
}

} // namespace
