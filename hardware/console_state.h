// The console: one machine record, the global pstate, holding the 64 KB address space (a RAM
// image of every address) and the decoded forms in which most of it is actually kept: bitmaps,
// map cells, unpacked sound records in the RAM-side cart, and integer register fields.
//
// Only the operations of hardware/memory.h read and write console memory; they keep the RAM
// image and the decoded forms in step. Drawing, sound and the runtime read the decoded forms.
//
// The record is plain data: the start-up clears it as a whole, the run-time reset part of it.
#pragma once

#include <cstdint>

struct vemo_bitmap;
struct ruma7_cart;

constexpr int RUMA7_PLAYERS = 8;
constexpr int RUMA7_BUTTONS = 8;

// The machine's codes. Their numbers are those of the console's own records; never use the
// numbers themselves.
//
// Machine mode (console_state::machine_mode): what a console frame does.
enum machine_mode_code : int32_t {
    MACHINE_STOPPED = 0, // no program runs; the last picture stays
    MACHINE_RUNNING = 1, // game frames run the program
    MACHINE_BOOTING = 2, // boot steps run
    MACHINE_SPLASH = 3,  // any key restarts the boot (never entered in the player)
};
// Pending machine command (console_state::pending_command): asked for by the script API, the
// pause menu, the boot and downloads; the next update carries it out before any console frame.
enum machine_command_code : int32_t {
    COMMAND_NONE = 0,
    COMMAND_RUN = 1,                // compile and run the working cart
    COMMAND_STOP = 2,               // suspend the program
    COMMAND_REBOOT = 3,             // reset the whole console and replay the boot
    COMMAND_REPORT_ERROR = 4,       // suspend, new script machine, print the error
    COMMAND_REBOOT_AGAIN = 5,       // as COMMAND_REBOOT (not asked for by the player)
    COMMAND_NEW_SCRIPT_MACHINE = 6, // a fresh script machine (not asked for by the player)
};
// Console overlay (the runtime's console_overlay): what the stopped machine shows and feeds
// its keys to instead of the console text.
enum overlay_code : int32_t {
    OVERLAY_NONE = 0,
    OVERLAY_KEYCONFIG = 1, // the key configuration screen
    OVERLAY_BROWSER = 2,   // the cart browser (kiosk mode)
};

struct console_state {
    // Frame and cycle counters.
    int32_t frame_count;    // console frames
    int32_t api_cycles;     // cycles charged by API work
    int32_t refund_enabled; // whether rk_refund_cpu gives cycles back

    // Surfaces: 128x128 8-bit bitmaps.
    vemo_bitmap *draw_target;   // the bitmap seen at 0x6000-0x7fff
    vemo_bitmap *video_bank[4]; // one per 8 KB bank of upper memory
    vemo_bitmap *display[4];

    // Frame hold and reset glitch.
    int32_t frame_held;
    int32_t reset_glitch_frames; // above 0 while the reset glitch runs

    // Resources (pods, bitmaps, font, editor clipboards) are added by the runtime.

    // Code and cart files. The code-tab buffers are added by the runtime.
    char cart_filename[1024];     // the working cart's file
    char saved_cart_hash[41];     // cart hash at the last install or save; names the cstore patch
    char loaded_cart_hash[41];    // cart hash of the working cart as it was loaded
    int32_t cart_load_error;      // the reason a reader refused the last cart loaded (framework/file.h)
    char root_folder[1024];       // host folder that is "/" of the console, ending in '/'
    char current_directory[1024]; // relative to the root: no leading '/', a trailing one unless empty
    char output_name[1024];       // output file name a program set; empty when none

    // Persistent cart data.
    char cart_data_folder[1024];    // host folder of the ".rkd.txt" files, ending in '/'
    char cart_data_id[65];          // id in use, empty before cartdata()
    char cart_data_slots[4][65];    // ids accepted since the run started
    int32_t cart_data_values[64];   // 0x5e00-0x5eff, little-endian
    int32_t cart_data_changed;      // a value changed since the last save
    int32_t cart_data_save_time;    // vemo_get_time() of the last save

    // Cart files touched by a running program.
    char last_reload_filename[1024]; // file last read by reload or written by cstore
    int32_t file_access_stall;       // frames the program waits with the disk indicator shown
    int32_t file_access_cooldown;    // frames since a reload from another file, counting down

    // Machine.
    machine_mode_code machine_mode;
    machine_command_code pending_command; // COMMAND_NONE while none waits
    int32_t program_running; // a cart program is loaded

    // Draw state, one 32-bit integer per register or derived value.
    int32_t draw_pal[16];                       // 0x5f00-0x5f0f
    int32_t display_pal[16];                    // 0x5f10-0x5f1f
    int32_t secondary_pal[16];                  // 0x5f60-0x5f6f
    int32_t clip_x0, clip_y0, clip_x1, clip_y1; // 0x5f20-0x5f23
    int32_t print_home_x;                       // 0x5f24
    int32_t pen_colour;                         // 0x5f25
    int32_t cursor_x, cursor_y;                 // 0x5f26, 0x5f27
    int32_t camera_x, camera_y;                 // 0x5f28-0x5f2b, signed 16-bit
    int32_t screen_mode;                        // 0x5f2c
    int32_t bitplane;                           // 0x5f5e
    int32_t write_mask;                         // 0x5f5e low nibble
    int32_t read_mask;                          // 0x5f5e high nibble
    int32_t fill_pattern;                       // 0x5f31-0x5f33: pattern bits 0-15, flags bits 16-23
    int32_t line_x, line_y;                     // 0x5f3c-0x5f3f: end point of the last line
    int32_t colour_mode;                        // 0x5f34
    int32_t line_start;                         // 0x5f35
    int32_t inverted_fill;
    int32_t tline_precision;

    // Script memory (the allocator's own counters live with it until they move here).
    int32_t script_heap_bytes;

    // Buttons of 8 players x 8 buttons.
    int32_t btn_current[RUMA7_PLAYERS][RUMA7_BUTTONS];
    int32_t btn_previous[RUMA7_PLAYERS][RUMA7_BUTTONS];
    int32_t btn_blocked[RUMA7_PLAYERS][RUMA7_BUTTONS];
    int32_t btn_pressed[RUMA7_PLAYERS][RUMA7_BUTTONS];
    int32_t mouse_wheel_x, mouse_wheel_y;   // latched per frame
    int32_t mouse_motion_x, mouse_motion_y; // latched per frame
    int32_t btn_override[RUMA7_PLAYERS];    // -1 none, else bit b presses button b
    int32_t btn_repeat[RUMA7_PLAYERS][RUMA7_BUTTONS];

    // Audio effects and run bookkeeping (run chain, parameter string and menu items come with
    // the runtime).
    int32_t mainloop_kind;
    int32_t music_channel_mask;
    int32_t audio_fx[4]; // 0x5f40-0x5f43; the mixer reads them: ruma7_shared_load/store
    int32_t slice_count;

    // Memory.
    ruma7_cart *ram_cart; // the record behind 0x0000-0x42ff
    uint8_t ram[65536];   // one byte per console address

    // Run-time accounting.
    int32_t bank_flag[4]; // nonzero while bank k is a video bank
    int32_t compile_flag;
    int32_t extra_memory;
    int32_t governor_state;
    int32_t fps;
    int32_t target_fps;
    int32_t escape_request;
    int32_t oom_strikes;
    int32_t host_alloc_error;

    // Shell and tools.
    int32_t current_display; // 0-3
};

extern console_state pstate;
