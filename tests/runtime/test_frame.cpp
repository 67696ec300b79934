// The frame update and draw: pacing, pending commands, hotkeys, the typed-key queue, the stopped
// mode, the display conversion and the overlays, driven in-process with a test clock.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "hardware/draw_state.h"
#include "hardware/memory.h"
#include "tests/runtime/frame_fixture.h"
#include "tests/support/tempdir.h"

namespace {

TEST(Pacing, AccumulatorGainAndCaps) {
    struct row {
        int32_t acc, dt;
        int rate, fps;
        bool glitch;
        int32_t want;
    } rows[] = {
        {0, 16, 30, 30, false, 31440},          // 1048 x 30: under half a frame
        {0, 16, 60, 60, false, 62880},          // just under a frame
        {0, 5000, 60, 60, false, 0x20000},      // a stall: two frames at 60
        {0, 5000, 30, 30, false, 0x1ffff},      // one frame and a remainder at 30
        {0x8000, 5000000, 30, 30, false, 0x1ffff}, // dt held to 32000 ms
        {0x8000, -40, 30, 30, false, 0x8000},   // time going back gains nothing
        {0x8000, 1, 30, 30, false, 0x8000 + 65 * 30},
        {0, 16, 30, 30, true, 0x10000},         // the glitch test runs a frame every update
        {-5, 0, 30, 30, false, 0},              // never below 0
    };
    for (const row &r : rows)
        EXPECT_EQ(pacing_gain(r.acc, r.dt, r.rate, r.fps, r.glitch), r.want) << r.acc << " " << r.dt << " " << r.rate;
}

// A host loop with nothing to present sleeps until the next frame: exactly the time after which
// one update's gain completes the frame, never a millisecond less.
TEST(Pacing, SleepUntilTheNextFrame) {
    struct row {
        int32_t acc;
        int fps;
        int pause;
    } rows[] = {{0, 30, PAUSE_CLOSED}, {0, 60, PAUSE_CLOSED}, {0x8000, 30, PAUSE_CLOSED},
                {0xffff, 30, PAUSE_CLOSED}, {0x1234, 15, PAUSE_CLOSED}, {0x4000, 60, PAUSE_MENU}};
    const int32_t saved_acc = app.frame_accumulator, saved_pause = app.pause_state, saved_fps = pstate.fps;
    for (const row &r : rows) {
        app.frame_accumulator = r.acc, pstate.fps = r.fps, app.pause_state = r.pause;
        const int rate = r.pause == PAUSE_CLOSED ? r.fps : 30;
        const int ms = ms_until_next_frame();
        EXPECT_GE(pacing_gain(r.acc, ms, rate, r.fps, false), 0x10000) << r.acc << " " << r.fps;
        EXPECT_LT(pacing_gain(r.acc, ms - 1, rate, r.fps, false), 0x10000) << r.acc << " " << r.fps;
    }
    app.frame_accumulator = 0x10000;
    EXPECT_EQ(ms_until_next_frame(), 0); // a frame is due
    app.frame_accumulator = saved_acc, app.pause_state = saved_pause, pstate.fps = saved_fps;
}

using FrameUpdate = FrameFixture;

TEST_F(FrameUpdate, ThirtyFpsWithSixteenMillisecondHostFrames) {
    pstate.machine_mode = MACHINE_STOPPED; // not running: the rate is held at 30
    pstate.fps = 60;
    EXPECT_EQ(host_frame(1000), 1); // the first update counts as a long stall: one frame at 30
    EXPECT_EQ(pstate.fps, 30);
    std::vector<int> frames;
    std::vector<int> skipped;
    for (int i = 1; i <= 300; i++) {
        frames.push_back(host_frame(1000 + 16 * i));
        skipped.push_back(skip_frame);
    }
    int total = 0, double_waits = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        ASSERT_LE(frames[i], 1);
        EXPECT_EQ(skipped[i], frames[i] == 0) << i; // nothing due: the host frame is not drawn
        total += frames[i];
        if (i && !frames[i] && !frames[i - 1]) double_waits++;
    }
    EXPECT_EQ(total, (0xffff + 300 * 31440) / 0x10000);
    EXPECT_GT(double_waits, 0); // an extra waiting update now and then
}

TEST_F(FrameUpdate, StallRunsTwoFramesAtSixtyAndOneAtThirty) {
    for (int fps : {60, 30}) {
        pstate.machine_mode = MACHINE_RUNNING;
        pstate.fps = pstate.target_fps = fps;
        app.frame_accumulator = 0;
        frame_update.last_t = 0;
        host_frame(1000);
        host_frame(1016);
        EXPECT_EQ(host_frame(6016), fps == 60 ? 2 : 1) << fps;
        // The cap keeps what is left below two frames: nothing at 60, almost a frame at 30.
        EXPECT_EQ(host_frame(6017), fps == 60 ? 0 : 1) << fps;
        EXPECT_EQ(host_frame(6018), 0) << fps;
    }
}

TEST_F(FrameUpdate, PendingCommandRunsBeforeTheFramesAndIsCleared) {
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.reset_glitch_frames = 4;
    pstate.pending_command = COMMAND_REBOOT; // the boot sequence restarts
    host_frame(1000);
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE);
    EXPECT_EQ(pstate.reset_glitch_frames, 0);
    EXPECT_EQ(pstate.machine_mode, MACHINE_BOOTING);
    EXPECT_EQ(pstate.frame_count, -14); // boot_init set -15, then this update's one frame

    pstate.pending_command = COMMAND_STOP;
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 1;
    host_frame(1016);
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE);
    EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
}

TEST_F(FrameUpdate, NoDrawWhileACommandIsPending) {
    vemo_row8(vemo_back_page, 0)[0] = 9;
    pstate.pending_command = COMMAND_STOP;
    vemo_main_draw();
    EXPECT_EQ(page(0, 0), 9);
    EXPECT_EQ(frame_draw.vemo_main_draws, 1); // counted all the same
}

struct volume_case {
    int scancode, before, after;
    const char *bar;
};

TEST_F(FrameUpdate, VolumeHotkeys) {
    const volume_case cases[] = {
        {45, 40, 8, "--------"},   // ctrl-minus
        {45, 20, 0, "--------"},
        {45, 300, 256, "\x10\x10\x10\x10\x10\x10\x10\x10"},
        {46, 250, 256, "\x10\x10\x10\x10\x10\x10\x10\x10"}, // ctrl-equals
        {46, 100, 132, "\x10\x10\x10\x10----"},
        {46, -40, 0, "--------"},
    };
    for (const volume_case &c : cases) {
        vemo_keys = vemo_key_tables{};
        vemo_keys.vemokey[VEMO_KEY_LCTRL] = 1;
        vemo_keys.vemokey[c.scancode] = 3;
        vemo_keys.press_mods[c.scancode] = VEMO_MOD_LCTRL;
        vemo_keys.buffer_pos = 3;
        cconfig.sound_volume = 0; // sound off: app's volume is not overwritten by the framework's
        app.volume = c.before;
        host_frame(fake_now + 16);
        EXPECT_EQ(app.volume, c.after);
        EXPECT_EQ(cconfig.sound_volume, c.after);
        EXPECT_EQ(std::string(app.status_text).substr(11, 8), c.bar) << c.before;
        EXPECT_EQ(std::string(app.status_text).substr(0, 8), " volume:");
        EXPECT_EQ(app.status_start, fake_now - 1000); // shown without sliding in
        EXPECT_EQ(app.status_end, fake_now + 1900);
        EXPECT_EQ(vemo_keys.buffer_pos, 0);
    }
}

TEST_F(FrameUpdate, CtrlMTogglesSound) {
    vemo_keys.vemokey[VEMO_KEY_RCTRL] = 1;
    vemo_keys.vemokey[16] = 3;
    vemo_keys.press_mods[16] = VEMO_MOD_RCTRL;
    cconfig.sound_volume = 200;
    host_frame(1000);
    EXPECT_EQ(cconfig.sound_volume, 0);
    EXPECT_STREQ(app.status_text, "sound off (ctrl-m)");
    EXPECT_EQ(app.volume, 200);
    host_frame(1016);
    EXPECT_EQ(cconfig.sound_volume, 200);
    EXPECT_STREQ(app.status_text, "sound on (ctrl-m)");
    EXPECT_EQ(app.status_end, 1016 + 1400);
    // m pressed alone does nothing, though the keyboard shows Ctrl held by now.
    vemo_keys.press_mods[16] = 0;
    host_frame(1032);
    EXPECT_EQ(cconfig.sound_volume, 200);
}

TEST_F(FrameUpdate, TypedKeysBecomeConsoleCharacters) {
    const int typed[] = {'a', 'A', 'Z', 127, 153, 154, 200, -1, ' '};
    for (int c : typed) vemo_keys.buffer[vemo_keys.buffer_pos++] = c;
    process_running_keypresses();
    const std::vector<uint8_t> want = {'a', 'A' + 63, 'Z' + 63, 8, 153, ' '};
    EXPECT_EQ(std::vector<uint8_t>(shell.typed_keys.chars, shell.typed_keys.chars + shell.typed_keys.length),
              want);

    // While paused only ctrl letters get through; the queue holds 256 characters.
    shell.typed_keys.length = 0;
    app.pause_state = PAUSE_MENU;
    vemo_keys.buffer_pos = 0;
    for (int i = 0; i < 30; i++) {
        vemo_keys.buffer_mods[vemo_keys.buffer_pos] = VEMO_MOD_LCTRL;
        vemo_keys.buffer[vemo_keys.buffer_pos++] = 'b';
    }
    for (int i = 0; i < 10; i++) process_running_keypresses();
    EXPECT_EQ(shell.typed_keys.length, 256);
    EXPECT_EQ(shell.typed_keys.chars[255], 'b' + 95);
}

TEST_F(FrameUpdate, CtrlPAndCtrlR) {
    vemo_keys.buffer_mods[0] = VEMO_MOD_LCTRL; // typed with Ctrl held
    vemo_keys.buffer[0] = 'p';
    vemo_keys.buffer_pos = 1;
    process_running_keypresses();
    EXPECT_EQ(app.resource_overlay, 1);
    EXPECT_EQ(shell.typed_keys.chars[0], 'p' + 95);

    fake_now = 5000;
    app.pause_state = PAUSE_MENU;
    vemo_keys.buffer[0] = 'r';
    vemo_keys.buffer_pos = 1;
    process_running_keypresses();
    EXPECT_EQ(pstate.reset_glitch_frames, 1);
    EXPECT_EQ(app.last_reset_time, 5000);
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
    EXPECT_EQ(vemo_keys.buffer_pos, 0);
    // Within 500 ms of the last reset (and while the glitch runs) ctrl-r does nothing more.
    pstate.reset_glitch_frames = 0;
    fake_now = 5400;
    vemo_keys.buffer[0] = 'r';
    vemo_keys.buffer_pos = 1;
    process_running_keypresses();
    EXPECT_EQ(pstate.reset_glitch_frames, 0);
    // An r typed after Ctrl was released is no ctrl-r, though a frame held long still finds Ctrl
    // held in the keyboard sample.
    fake_now = 7000;
    vemo_keys.vemokey[VEMO_KEY_LCTRL] = 1;
    vemo_keys.buffer_mods[0] = 0;
    vemo_keys.buffer[0] = 'r';
    vemo_keys.buffer_pos = 1;
    process_running_keypresses();
    EXPECT_EQ(pstate.reset_glitch_frames, 0);
    EXPECT_EQ(shell.typed_keys.chars[shell.typed_keys.length - 1], 'r');
}

TEST_F(FrameUpdate, StoppedModeShowsTheBarAndAButtonQuits) {
    pstate.machine_mode = MACHINE_STOPPED;
    vemo_rectfill(pstate.display[0], 0, 0, 127, 127, 12);
    host_frame(1000);
    EXPECT_EQ(vemo_quit, 0);
    EXPECT_EQ(page(5, 60), 12); // the last picture stays
    EXPECT_EQ(page(5, 120), 0);
    for (int y = 121; y < 128; y++) EXPECT_NE(page(127, y), 12) << y;
    EXPECT_EQ(page(127, 121), 6);
    // A button pressed in this frame ends the player (an update with no frame due keeps it).
    pstate.btn_current[0][4] = 1;
    pstate.btn_previous[0][4] = 0;
    EXPECT_EQ(host_frame(1000), 0);
    EXPECT_EQ(vemo_quit, 1);
}

// A listing of the stopped machine takes two entries an update; a full page waits for a button,
// which turns the page instead of ending the player; escape ends the listing, and then a button
// ends the player again.
TEST_F(FrameUpdate, StoppedListingTurnsPagesWithButtons) {
    temp_dir root;
    for (int i = 0; i < 20; i++) root.write(std::to_string(i) + ".rk", "x");
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/", root.path.c_str());
    pstate.machine_mode = MACHINE_STOPPED;
    host_frame(1000); // the frame due at the first update; later ones at the same time have none
    auto press = [](bool on) {
        pstate.btn_current[0][4] = on;
        pstate.btn_previous[0][4] = 0;
    };
    listing_start("", 0); // the heading; no folders: the files come next
    EXPECT_EQ(listing_lines_left(), 17);
    host_frame(1000);
    EXPECT_EQ(listing_lines_left(), 15);
    for (int i = 0; i < 10; i++) host_frame(1000);
    EXPECT_EQ(listing_lines_left(), 0); // "--more--"
    EXPECT_TRUE(listing_in_progress());
    press(true);
    host_frame(1000);
    press(false);
    EXPECT_EQ(vemo_quit, 0);
    EXPECT_EQ(listing_lines_left(), 15); // a new page of 17, two of them taken
    vemo_keys.vemokey[VEMO_KEY_ESCAPE] = 3;
    host_frame(1000);
    vemo_keys.vemokey[VEMO_KEY_ESCAPE] = 0;
    EXPECT_FALSE(listing_in_progress());
    EXPECT_EQ(vemo_quit, 0);
    press(true);
    host_frame(1000);
    EXPECT_EQ(vemo_quit, 1);
    listing_end();
}

TEST_F(FrameUpdate, CountersWrapWithoutOverflow) {
    pstate.machine_mode = MACHINE_STOPPED;
    pstate.file_access_stall = 1; // keeps the busy count from being zeroed
    frame_draw.busy_indicator_frames = UINT32_MAX;
    pstate.frame_count = INT32_MAX;
    EXPECT_EQ(host_frame(1000), 1);
    EXPECT_EQ(pstate.frame_count, INT32_MIN);
    EXPECT_EQ(frame_draw.busy_indicator_frames, 0u);
}

TEST_F(FrameUpdate, JoystickNoticesOutsideTheBoot) {
    pstate.machine_mode = MACHINE_BOOTING;
    vemo_state.controller_connected = 0x102;
    host_frame(1000);
    EXPECT_EQ(vemo_state.controller_connected, 0);
    EXPECT_STREQ(app.status_text, "");
    pstate.machine_mode = MACHINE_STOPPED;
    vemo_state.controller_removed = 0x103;
    host_frame(1016);
    EXPECT_STREQ(app.status_text, "joystick 3 disconnected");
    EXPECT_EQ(vemo_state.controller_removed, 0);
}

using FrameDraw = FrameFixture;

TEST_F(FrameDraw, SecondaryPaletteModes) {
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 1;
    pstate.ram[0x5f55] = 0x60;
    // The secondary palette as a cart writes it: through poke (pal() and the reset write the
    // same draw-state field; the cart tests drive those).
    for (int i = 0; i < 16; i++) ruma7_poke(&pstate, pstate.ram_cart, 0x5f60 + i, 0x80 + i);
    vemo_rectfill(pstate.display[0], 0, 0, 127, 127, 3);

    pstate.ram[0x5f5f] = 0x10; // per-row palette, no row bits: the display palette
    blit_ruma7_back_page_to_ruma7_screen(0);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 40)[7], 3);
    for (int i = 0; i < 16; i++) pstate.ram[0x5f70 + i] = 0xff;
    blit_ruma7_back_page_to_ruma7_screen(0);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 40)[7], 0x83);
    EXPECT_NE(app.extpal_glitch_time, 0); // the secondary palette arms the glitch

    // Screen mode 1 with 0x20: a non-zero pixel at x + 64 picks the secondary palette, then the
    // stretch doubles the left half.
    std::fill(pstate.ram + 0x5f70, pstate.ram + 0x5f80, 0);
    pstate.ram[0x5f5f] = 0x20;
    pstate.screen_mode = 1;
    vemo_rectfill(pstate.display[0], 64, 0, 127, 127, 0);
    vemo_putpixel(pstate.display[0], 70, 5, 1);
    blit_ruma7_back_page_to_ruma7_screen(0);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 5)[12], 0x83);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 5)[13], 0x83);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 5)[14], 3);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 6)[12], 3);

    // Gradient colour 3: row y's pixels of colour 3 take secondary entry y / 8 (+1 with its bit).
    pstate.screen_mode = 0;
    pstate.ram[0x5f5f] = 0x33;
    pstate.ram[0x5f70 + 2] = 1; // row 16
    blit_ruma7_back_page_to_ruma7_screen(0);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 9)[0], 0x81);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 16)[0], 0x83);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 17)[0], 0x82);
}

TEST_F(FrameDraw, SecondaryPaletteAfterRegisterReset) {
    // The reset leaves the RAM image's 0x5f60-0x5f6f at 0 and the palette field at its default
    // list; the draw must show the defaults (entry 6 is 0xd6, shown as 0x86), not black.
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 1;
    ruma7_reset_registers();
    ruma7_poke(&pstate, pstate.ram_cart, 0x5f5f, 0x10);
    for (int i = 0; i < 16; i++) ruma7_poke(&pstate, pstate.ram_cart, 0x5f70 + i, 0xff);
    vemo_rectfill(pstate.display[0], 0, 0, 127, 127, 6);
    vemo_rectfill(pstate.display[0], 0, 0, 127, 63, 2);
    blit_ruma7_back_page_to_ruma7_screen(0);
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 10)[10], 0x02); // 0x12 without bits 4-6
    EXPECT_EQ(vemo_row8(frame_draw.display_image, 100)[10], 0x86);
}

TEST_F(FrameDraw, ScreenModes) {
    vemo_bitmap *b = vemo_create_bitmap(128, 128, 8);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) vemo_row8(b, y)[x] = uint8_t(x * 7 + y * 13);
    auto at = [&](int x, int y) { return vemo_row8(b, y)[x]; };
    std::vector<uint8_t> original(b->pixels, b->pixels + 128 * 128);
    auto same = [&] { return std::equal(original.begin(), original.end(), b->pixels); };
    auto orig = [&](int x, int y) { return original[size_t(y * 128 + x)]; };

    apply_draw_mode(b, 133);
    EXPECT_EQ(at(10, 20), orig(20, 117)); // rotated 90 degrees clockwise
    apply_draw_mode(b, 133);
    apply_draw_mode(b, 135);
    apply_draw_mode(b, 135);
    EXPECT_TRUE(same());
    apply_draw_mode(b, 129);
    EXPECT_EQ(at(0, 3), orig(127, 3));
    apply_draw_mode(b, 129);
    apply_draw_mode(b, 0x40 | 130); // bit 0x40 changes nothing
    EXPECT_EQ(at(4, 0), orig(4, 127));
    apply_draw_mode(b, 130);
    EXPECT_TRUE(same());
    apply_draw_mode(b, 7); // mirrors both ways
    EXPECT_EQ(at(127, 127), orig(0, 0));
    EXPECT_EQ(at(100, 30), orig(27, 30));
    vemo_destroy_bitmap(b);
}

TEST_F(FrameDraw, TransformScreenMirrorsThePresentedPictureWithItsOverlays) {
    pstate.machine_mode = MACHINE_RUNNING;
    vemo_putpixel(pstate.display[0], 1, 1, 5);
    fake_now = 10000;
    show_message("hello", 1000);
    app.transform_screen = 129;
    fake_now = 10500; // the status line is fully in
    vemo_main_draw();
    EXPECT_EQ(page(126, 1), 5);
    EXPECT_EQ(page(127, 121), 8);   // the status bar, mirrored (it spans the row anyway)
    app.transform_screen = 5;        // below 128: nothing
    vemo_main_draw();
    EXPECT_EQ(page(1, 1), 5);
}

TEST_F(FrameDraw, HeldFrameKeepsThePictureWhileOverlaysUpdate) {
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 1;
    pstate.ram[0x5f55] = 0x60;
    vemo_putpixel(pstate.display[0], 2, 2, 7);
    vemo_main_draw();
    EXPECT_EQ(page(2, 2), 7);
    pstate.frame_held = 1;
    vemo_putpixel(pstate.display[0], 2, 2, 9);
    fake_now = 50000;
    show_message("x", 1000);
    fake_now = 50600;
    vemo_main_draw();
    EXPECT_EQ(page(2, 2), 7);
    EXPECT_EQ(page(0, 121), 8);
}

TEST_F(FrameDraw, StatusLineSlidesInAndOut) {
    fake_now = 20000;
    EXPECT_EQ(show_message("saved", 1000), 21400);
    struct step {
        int t, first_row;
    } steps[] = {{20000, 131}, {20100, 126}, {20200, 121}, {21000, 121}, {21300, 126}, {21399, 130}, {21400, 200}};
    for (const step &s : steps) {
        fake_now = s.t;
        vemo_clear_bitmap(vemo_back_page);
        draw_status_line(vemo_back_page);
        int first = 200;
        for (int y = 127; y >= 0; y--)
            if (page(0, y) == 8) first = y;
        EXPECT_EQ(first, s.first_row > 127 ? 200 : s.first_row) << s.t;
    }
    // With no message showing, the hover text takes the line; every draw empties it.
    std::snprintf(app.hover_text, sizeof app.hover_text, "hint");
    vemo_clear_bitmap(vemo_back_page);
    draw_status_line(vemo_back_page);
    EXPECT_EQ(page(0, 121), 8);
    vemo_main_draw();
    EXPECT_STREQ(app.hover_text, "");
}

TEST_F(FrameDraw, BootFpsAndTheGlitchOnce) {
    EXPECT_EQ(get_boot_fps(), 0);
    for (int i = 0; i < 25; i++) {
        fake_now = 1000 + 40 * i; // 25 draws a second
        vemo_main_draw();
    }
    EXPECT_EQ(frame_draw.vemo_main_draw_t0, 1200);
    EXPECT_EQ(get_boot_fps(), 1000 / ((1960 - 1200) / 20));

    fake_now = 3000;
    activate_extpal_glitch();
    EXPECT_EQ(app.extpal_glitch_time, 3150);
    fake_now = 9000;
    activate_extpal_glitch();
    EXPECT_EQ(app.extpal_glitch_time, 3150);
}

} // namespace

TEST_F(FrameDraw, ResourceOverlayPlotsTheRingInsideItsFrame) {
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 1;
    pstate.fps = pstate.target_fps = 30;
    for (resource_sample &r : budget.resource_ring)
        r = resource_sample{};
    budget.resource_index = 0;
    // The newest entry (index 63, drawn last at x = 123): half a frame of CPU in colour 6, an
    // accumulator past 0x1ffff; the entry being filled (index 0) is drawn first at x = 60.
    budget.resource_ring[63] = resource_sample{0, 0x8000, 0, 6, 3, 0x20000, 30, 0};
    app.resource_overlay = 1;
    vemo_main_draw();
    EXPECT_EQ(page(59, 3), 0);  // the outline
    EXPECT_EQ(page(124, 27), 0);
    EXPECT_EQ(page(123, 19 - 0x8000 / 6144), 6); // cpu, y = 19 - 5
    EXPECT_EQ(page(123, 19 - 3), 2);              // skipped frames
    EXPECT_EQ(page(123, 2 + 0x20000 / 32768), 8); // the accumulator past two frames
    EXPECT_EQ(page(60, 19), 1); // an empty entry: cpu 0 in colour 1 over the skipped dot
    app.resource_overlay = 0;
    vemo_main_draw();
    EXPECT_EQ(page(123, 14), 0);
}

TEST_F(FrameDraw, CpuSpinnerOnlyForALongRunWithoutFlip) {
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 1;
    program.draw_callback_flag = 1;
    program.ticks = 240;
    vemo_putpixel(pstate.display[0], 4, 4, 9); // under the spinner's cells
    vemo_main_draw();
    EXPECT_EQ(page(4, 4), 9) << "cycles since the last flip below 120 frames' worth";
    // 120 frames' worth at 30 fps: some of the nine cells show, each a dark square with one
    // lit pixel at its centre.
    pstate.target_fps = 30;
    cpu_cycles_frame = 120 * 279620 + 1000;
    int lit = 0;
    for (int t = 0; t < 20 && !lit; t++) {
        fake_now = 1000 + 120 * t;
        vemo_main_draw();
        for (int y = 4; y <= 8; y += 2)
            for (int x = 4; x <= 8; x += 2)
                if (page(x, y) != 0 && page(x, y) != 9) {
                    lit++;
                    EXPECT_EQ(page(x - 1, y - 1), 0);
                }
    }
    EXPECT_GT(lit, 0);
    cpu_cycles_frame = 0;
    program.draw_callback_flag = 0;
    program.ticks = 0;
}
