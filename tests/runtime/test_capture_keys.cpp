// The capture side of the frame update: what the GIF recorder receives, and the capture keys.
#include "../support/tempdir.h"
#include "frame_fixture.h"
#include "framework/png.h"
#include "tools/capture.h"

#include <filesystem>
#include <string>

namespace {

// The frame fixture with a desktop folder of its own and an empty recording.
struct CaptureKeys : FrameFixture {
    temp_dir home;
    vemo_rgb_palette palette{};
    vemo_rgb_palette *saved_palette = nullptr;

    void SetUp() override {
        FrameFixture::SetUp();
        app.gif_len = 16;
        app.gif_scale = 2;
        app.screenshot_scale = 3;
        app.gif_frame = vemo_create_bitmap(128, 128, 8);
        std::filesystem::create_directories(home.file("Desktop"));
        std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/", home.file("Desktop").c_str());
        saved_palette = vemo_palette;
        vemo_palette = &palette;
        reset_video(app.frame_by_frame);
        blit_ruma7_back_page_to_ruma7_screen(0); // makes the display image
        ASSERT_TRUE(frame_draw.display_image);
    }
    void TearDown() override {
        capture_destroy();
        vemo_palette = saved_palette;
        app.gif_frame = vemo_destroy_bitmap(app.gif_frame);
        FrameFixture::TearDown();
    }
    bool on_desktop(const std::string &name) const { return std::filesystem::exists(home.file("Desktop/" + name)); }
    // This update's keys: ctrl (or alt) held and one key pressed now, with ctrl held at its press
    // unless at_press says otherwise (released before the press, the keyboard sample of a frame
    // held long shows it still held).
    static void press(int scancode, bool ctrl = true, bool alt = false, bool at_press = true) {
        vemo_keys = vemo_key_tables{};
        if (ctrl) vemo_keys.vemokey[VEMO_KEY_LCTRL] = 1;
        if (alt) vemo_keys.vemokey[VEMO_KEY_LALT] = 1;
        vemo_keys.vemokey[scancode] = 3;
        vemo_keys.press_mods[scancode] = (ctrl && at_press ? VEMO_MOD_LCTRL : 0u) |
                                         (alt ? VEMO_MOD_LALT : 0u);
    }
};

} // namespace

TEST_F(CaptureKeys, CadenceFollowsTheFrameRate) {
    struct {
        int fps, frames, recorded;
    } cases[] = {{30, 10, 10}, {60, 10, 5}, {15, 10, 30}, {20, 10, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fps);
        reset_video(app.frame_by_frame);
        pstate.fps = c.fps;
        for (int i = 0; i < c.frames; i++) {
            frame_update.frame_flipper ^= 1; // as the console frame does before it records
            record_console_frame_gif(0);
        }
        EXPECT_EQ(video_clip_frames(), c.recorded);
    }
    // The frame that opened the pause menu is recorded once, whatever the rate; pause-menu
    // frames once each.
    reset_video(app.frame_by_frame);
    pstate.fps = 20;
    app.pause_state = PAUSE_MENU;
    record_console_frame_gif(0);
    record_paused_frame_gif();
    EXPECT_EQ(video_clip_frames(), 2);
    // Recording at each flip takes over from the frame update.
    start_video_frames(app.frame_by_frame);
    pstate.fps = 30;
    record_console_frame_gif(1);
    record_paused_frame_gif();
    EXPECT_EQ(video_clip_frames(), 0);
}

// The draw keeps the presented picture for the recorder and the update records it: a stopped
// console at 30 fps records one frame per console frame, the picture of the previous draw.
TEST_F(CaptureKeys, HostFramesRecordThePresentedPicture) {
    vemo_row8(pstate.display[0], 40)[50] = 9;
    int frames = 0;
    for (int t = 1000; t < 2000; t += 16) frames += host_frame(t);
    ASSERT_GT(frames, 20);
    EXPECT_EQ(video_clip_frames(), frames);
    const vemo_bitmap *last = video_clip_frame(frames - 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(vemo_row8(last, 40)[50], 9);
    // The stopped bar is part of the presented picture.
    EXPECT_EQ(vemo_row8(last, 125)[127], page(127, 125));
}

TEST_F(CaptureKeys, KeysTakeScreenshotsAndSaveTheRecording) {
    // ctrl-9 with nothing recorded.
    press(38);
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "no video recorded (rec: ctrl-8)");
    EXPECT_FALSE(on_desktop("ruma7_0.gif"));

    // ctrl-6: a screenshot of the display image at the configured scale.
    press(35);
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "saved screenshot to desktop");
    ASSERT_TRUE(on_desktop("ruma7_0.png"));
    vemo_bitmap *png = vemo_load_png(home.file("Desktop/ruma7_0.png").c_str());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 384);
    vemo_destroy_bitmap(png);

    // 40 frames, ctrl-9: a GIF of them at gif_scale, "(40 + 15) / 30" = 1 second.
    for (int i = 0; i < 40; i++) record_gif_frame(app.gif_frame);
    press(38);
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "saved 1 second gif to desktop");
    EXPECT_TRUE(on_desktop("ruma7_0.gif"));
    EXPECT_EQ(video_clip_frames(), 40); // kept for the next save

    // ctrl-8 starts over.
    press(37);
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "set video starting point");
    EXPECT_EQ(video_clip_frames(), 0);

    // With gif_reset_mode 1 a save also starts over.
    app.gif_reset_mode = 1;
    for (int i = 0; i < 3; i++) record_gif_frame(app.gif_frame);
    press(38);
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "saved 0 second gif to desktop");
    EXPECT_TRUE(on_desktop("ruma7_1.gif"));
    EXPECT_EQ(video_clip_frames(), 0);
}

TEST_F(CaptureKeys, ScreenshotKeysAreRateLimited) {
    for (int i = 0; i < CAPTURES_PER_SECOND; i++) {
        press(35);
        update_capture_keys();
        EXPECT_STREQ(app.status_text, "saved screenshot to desktop");
    }
    press(35);
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "** too many captures");
    EXPECT_FALSE(on_desktop("ruma7_" + std::to_string(CAPTURES_PER_SECOND) + ".png"));
    // Every refused press is answered on the status line, not only the first of the run.
    show_message("", 0);
    press(35);
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "** too many captures");
    fake_now += 1000;
    press(35);
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "saved screenshot to desktop");
}

TEST_F(CaptureKeys, KeysThatDoNothing) {
    record_gif_frame(app.gif_frame);
    struct {
        int scancode;
        bool ctrl, alt, function_keys, at_press = true;
    } cases[] = {
        {37, true, true, false},        // alt held
        {37, false, false, false},      // 8 without ctrl
        {60, false, false, false},      // F3 without allow_function_keys
        {62, false, false, true},       // F5: no capture of its own
        {37, true, false, false, false}, // 8 pressed after ctrl was released
        {38, true, false, false, false}, // 9 the same
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scancode);
        app.allow_function_keys = c.function_keys;
        app.status_text[0] = 0;
        press(c.scancode, c.ctrl, c.alt, c.at_press);
        update_capture_keys();
        EXPECT_STREQ(app.status_text, "");
        EXPECT_EQ(video_clip_frames(), 1);
    }
    // ctrl-0 cancels this update's choice, a function key among it.
    app.allow_function_keys = 1;
    press(60);
    vemo_keys.vemokey[VEMO_KEY_0] = 3;
    vemo_keys.press_mods[VEMO_KEY_0] = VEMO_MOD_LCTRL;
    update_capture_keys();
    EXPECT_EQ(video_clip_frames(), 1);
    // F8 alone, with function keys allowed, starts over like ctrl-8.
    press(65, false);
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "set video starting point");
    EXPECT_EQ(video_clip_frames(), 0);
}

TEST_F(CaptureKeys, LabelKeyAndGlitchedRecording) {
    pitem.cart = vemo_create_ruma7_cart();
    vemo_row8(frame_draw.display_image, 3)[4] = 12;
    press(36); // ctrl-7
    update_capture_keys();
    EXPECT_STREQ(app.status_text, "saved label");
    ASSERT_TRUE(pitem.cart->label);
    EXPECT_EQ(vemo_row8(pitem.cart->label, 3)[4], 12);
    vemo_destroy_ruma7_cart(pitem.cart);
    pitem.cart = nullptr;

    // While the extended-palette glitch shows, the recorded copy carries it (row 0 rotated).
    vemo_row8(app.gif_frame, 0)[0] = 5;
    app.extpal_glitch_time = fake_now + 100;
    record_gif_frame(app.gif_frame);
    app.extpal_glitch_time = fake_now - 1;
    record_gif_frame(app.gif_frame);
    ASSERT_EQ(video_clip_frames(), 2);
    EXPECT_EQ(vemo_row8(video_clip_frame(0), 0)[127], 5);
    EXPECT_EQ(vemo_row8(video_clip_frame(1), 0)[0], 5);
    EXPECT_EQ(vemo_row8(app.gif_frame, 0)[0], 5);
}
