// The capture side of the frame update: the GIF recorder's cadence and the capture keys.
#include "runtime/app_state.h"
#include "runtime/capture_keys.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/pause_menu.h"

#include "framework/input.h"
#include "hardware/console_state.h"
#include "tools/capture.h"

namespace {

bool key_pressed(int scancode) { return vemo_get_key_state(scancode) == 3; }
bool ctrl_pressed(int scancode) { return vemo_key_pressed_with(scancode, VEMO_MOD_CTRL); }

// The frame draw's extended-palette glitch is showing: the recording shows it too.
bool extpal_glitch_showing() {
    return app.extpal_glitch_time != 0 &&
           int32_t(uint32_t(frame_update.clock()) - uint32_t(app.extpal_glitch_time)) < 0;
}

// The capture asked for by this update's keys: 0 none, 1 screenshot, 2 label, 3 start the
// recording, 4 save it, 5 unused. Later keys override earlier ones. A digit counts with the Ctrl
// held at its press.
int capture_choice() {
    int choice = 0;
    if (app.allow_function_keys) {
        for (int i = 0; i < 5; i++)
            if (key_pressed(58 + i) || key_pressed(63 + i)) choice = i + 1; // F1-F5, F6-F10
    }
    for (int i = 0; i < 4; i++)
        if (ctrl_pressed(35 + i)) choice = i + 1; // 6, 7, 8, 9
    if (ctrl_pressed(VEMO_KEY_0)) choice = 0;
    return choice;
}

} // namespace

void record_gif_frame(const vemo_bitmap *picture) {
    record_video_frame(picture, app.gif_len, extpal_glitch_showing() ? draw_extpal_glitch : nullptr);
}

void record_console_frame_gif(int32_t pause_state_before) {
    if (app.frame_by_frame) return;
    int times = 0;
    if (pause_state_before == PAUSE_CLOSED && app.pause_state != PAUSE_CLOSED)
        times = 1; // the frame that opened the pause menu
    else if (pstate.fps == 30)
        times = 1;
    else if (pstate.fps == 60)
        times = frame_update.frame_flipper == 0 ? 1 : 0;
    else if (pstate.fps == 15)
        times = 3;
    for (int i = 0; i < times; i++) record_gif_frame(app.gif_frame);
}

void record_paused_frame_gif() {
    if (!app.frame_by_frame) record_gif_frame(app.gif_frame);
}

void capture_frame_at_flip() {
    if (!app.frame_by_frame) return;
    blit_ruma7_back_page_to_ruma7_screen(0);
    record_gif_frame(frame_draw.display_image);
}

void update_capture_keys() {
    const int choice = capture_choice();
    if (choice == 0 || vemo_get_key_state(VEMO_KEY_ANY_ALT)) return;
    // Screenshots, labels and GIF saves count against the capture limits; a refusal answers the
    // press as a failed capture does.
    if (choice != 3 && choice != 5 && !capture_allowed(frame_update.clock())) {
        show_key_failure("** too many captures", 1900);
        return;
    }
    switch (choice) {
    case 1:
        if (capture_screenshot(frame_draw.display_image, 0, 0) == 0)
            show_message("saved screenshot to desktop", 1400);
        else
            show_key_failure("** failed to save screenshot", 1900);
        break;
    case 2:
        show_message(capture_label(frame_draw.display_image) == 0 ? "saved label" : "** could not save label",
                     1400);
        break;
    case 3:
        reset_video(app.frame_by_frame);
        show_message("set video starting point", 1400);
        break;
    case 4: {
        const int seconds = get_current_gif_len();
        const int result = save_gif(0, app.gif_scale, 0);
        if (result == GIF_NOTHING_RECORDED)
            show_message("no video recorded (rec: ctrl-8)", 1900);
        else if (result > 0)
            show_key_failure("** failed to save video", 1900);
        else
            show_message_2("saved %d second gif to desktop", 1500, seconds, 0);
        if (app.gif_reset_mode == 1) reset_video(app.frame_by_frame);
        break;
    }
    default: break; // 5 (F5, F10) has no capture of its own
    }
}
