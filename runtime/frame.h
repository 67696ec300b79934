// The frame update and the frame draw: the host calls them once per host frame; the update runs
// the console frames that are due (pacing, input, the running program or the stopped console)
// and the draw turns the console's screen into the picture the window shows.
#pragma once

#include "framework/host.h"

#include <cstdint>

struct vemo_bitmap;

void vemo_main_update();
void vemo_main_draw();

// The frame update's own state between updates.
struct frame_update_state {
    // The clock the frame update, draw, boot and status line read (ms); tests set their own.
    int (*clock)() = vemo_get_time;
    int32_t last_t;                     // previous update's time + 72000000
    int32_t frames_skipped_in_sequence; // host frames skipped since a console frame was due
    int32_t moved_mouse_mx, moved_mouse_my;
    int32_t frame_flipper; // 0 or 1, flipped every console frame
    int32_t pause_button_held_frames, pause_button_state_t;
    int32_t dklmx = -1, dklmy = -1, dklmb = -1; // mouse of the previous game frame
};
extern frame_update_state frame_update;
// The typed-key queue that a running program reads: console character codes.
struct typed_key_queue {
    uint8_t chars[256];
    int32_t length;
};
// The shell, the global shell: what the console keeps for the user and the program between
// frames besides the console state.
struct shell_state {
    // An OVERLAY_ code (hardware/console_state.h): drawn instead of the stopped bar.
    int32_t console_overlay;
    typed_key_queue typed_keys;
    // Mouse changes since the program last asked: x 1, y 2, buttons 4.
    int32_t mouse_activity;
    // The load status of the last load (stat(107)): 0 after a load from the player's own carts.
    int32_t cart_load_status;
    // Set by stat once it showed its devkit-input notice; reset_run_chain clears it.
    int32_t devkit_notice_shown;
    // Folder openings of the current minute (extcmd_open_folder counts them).
    int32_t folder_open_count;
};
extern shell_state shell;
// The accumulator after one update's time: gains ((dt x 65536) / 1000) x rate with dt at most
// 32000 ms, capped at two frames at 60 fps and just under two otherwise (0x10000 while the glitch
// test runs).
int32_t pacing_gain(int32_t accumulator, int32_t dt, int rate, int fps, bool glitch_test);
// Milliseconds until the pacing accumulator gains a whole console frame at the current rate (the
// pause menu's 30 a second while it is open); 0 when a frame is due, -1 while the glitch test
// paces the frames.
int ms_until_next_frame();
// Reads the framework's typed keys into the console's typed-key queue while a program runs;
// ctrl-p, ctrl-r and ctrl-v act on the way.
void process_running_keypresses();

// ---- The frame draw (draw.cpp)
// What the frame draw keeps between draws, the global frame_draw.
struct frame_draw_state {
    // The 128 x 128 picture presented for the console screen, and the draws counted for
    // get_boot_fps.
    vemo_bitmap *display_image;
    int32_t vemo_main_draws, vemo_main_draw_t0;
    // Console frames counted for the busy indicator; wraps as an unsigned count.
    uint32_t busy_indicator_frames;
};
extern frame_draw_state frame_draw;
// Frames per second of the host's draws since the fifth one; 0 until there were more than five.
int get_boot_fps();
// Starts the extended-palette glitch (150 ms) unless it ran since the last boot.
void activate_extpal_glitch();
// The extended-palette glitch, drawn on a 128 x 128 picture in place.
void draw_extpal_glitch(vemo_bitmap *bmp);
// Converts display d's screen into the display image through the palettes and screen mode.
void blit_ruma7_back_page_to_ruma7_screen(int display);
// Applies screen mode m in place to the top-left 128 x 128 pixels of bitmap b.
void apply_draw_mode(vemo_bitmap *b, int m);
// Draws item `item` of the resource pod (an 8-bit picture; colour 0 transparent) at (x, y).
void draw_resource_picture(vemo_bitmap *dst, int item, int x, int y);
