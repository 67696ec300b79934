// The player's application record, the global app: its settings, command-line results, pause
// menu, status line and the bookkeeping of the cart files it works on. It is plain data that
// the start-up zero-fills. The runtime reads and writes it; what the layers below need of it
// they ask through their service records (runtime/services.cpp) or get as arguments.
#pragma once

#include <cstdint>
#include <cstdio>

struct vemo_bitmap;
struct vemo_thread;

// Plain command-line arguments after the cart name that the player keeps (and never reads).
constexpr int APP_PARAMS_MAX = 64;

struct app_state {
    // Command line.
    char cart_filename[1024];  // first plain argument
    int32_t cart_loaded;       // the named cart was loaded
    int32_t run_flag;          // run the named cart once it is loaded
    int32_t kiosk;             // boot into the cart browser
    int32_t kiosk_option;      // the option "kiosk" was given
    int32_t global_api;        // the option "global_api" was given
    int32_t accept_future;     // carts of a future cart version load
    char export_name[1024];    // the option "export"; empty when none
    int32_t export_option;     // the option "export" was given, with a usable name or not
    char url_code[2048];       // share-URL code and sprite texts
    char url_gfx[2048];
    int32_t url_loaded;        // the share-URL texts were loaded: the boot runs the cart
    FILE *input_file;          // options "i" and "o": opened, never read or written
    FILE *output_file;         // (flushed every update)
    int32_t tv_frame;          // screen layout options
    int32_t displays_x, displays_y;
    int32_t glitch_test;       // test mode counter
    int32_t glitch_captures;
    char cid[256];             // the option "cid"; nothing reads it
    char params[APP_PARAMS_MAX][1024]; // later plain arguments
    int32_t param_count;

    // Settings: one per config key (the key table in options.cpp gives their defaults).
    int32_t joystick_index;
    int32_t merge_joysticks;
    int32_t button_keys[25];        // bindings 1 to 25 of config key "button_keys"
    int32_t button_keys_backup[16]; // kept by the key configuration screen
    int32_t live_notes;
    int32_t cursor_snap;
    int32_t gif_len;
    int32_t volume;
    int32_t gui_theme;
    int32_t screenshot_scale;   // screenshot enlargement when none is asked for (1-32; default 3)
    int32_t gif_scale;
    int32_t gif_reset_mode;
    int32_t shift_glyphs;
    int32_t show_backup_messages;
    int32_t host_framerate_control;
    int32_t delvio_filter;
    int32_t boot_to_delvio;
    int32_t tab_width;
    int32_t draw_tabs;
    int32_t record_activity_log;
    int32_t allow_function_keys;
    int32_t check_for_cart_updates;
    int32_t enable_gpio;
    int32_t gpio_base;
    int32_t flip_ampersand;
    int32_t auto_hide_mouse_cursor;
    int32_t aggressive_backups;
    int32_t periodic_backups;
    int32_t transform_screen;
    int32_t gfx_grid_lines;
    int32_t capture_timestamps; // output names carry the local date and time instead of a number
    int32_t max_prefetch_threads;
    int32_t play_source;        // sent with browser downloads
    int32_t sfx_filters;        // some sound effect of the working cart uses the filter bits 0x126
    char delvio_site[256];        // the online cart library's address (lists, carts, info files)
    char delvio_cart_server[256]; // the library's cart image server (prefetch)

    // Pause menu.
    int32_t pause_state; // 0 none, 1 menu, 2 key configuration, 3 controls screen, 4 options
    int32_t menu_rows, menu_selected;
    int32_t menu_callback_pending;
    int32_t pause_press_request; // press player 0's pause button at the next button sampling
    int32_t update_available;
    char *paste_text;    // owned; null when none

    // Status line: a message shown from its start time until its end time (vemo_get_time).
    char status_text[256];
    int32_t status_start, status_end, status_colour;
    char hover_text[260]; // a second line, emptied at every draw
    // The failures said (messages.cpp), each said once until its file is next written: a hash of
    // what failed, the verb, the file and the reason (or of a failure's own text), and one of the
    // file alone (0: none, or a place emptied by a write), the oldest given up past the last;
    // said_files counts the places with a file.
    struct said_failure {
        uint64_t whole, file;
    };
    said_failure said_failures[256];
    uint32_t said_count, said_files;

    // Pacing.
    int32_t frame_accumulator; // 16.16 console frames owed
    int32_t last_reset_time;

    // Capture.
    int32_t frame_by_frame;        // frames are recorded at each flip
    vemo_bitmap *gif_frame;        // 128x128 8-bit picture recorded each console frame
    int32_t resource_overlay;      // ctrl-p
    int32_t extpal_glitch_time;    // end of the extended-palette glitch; 0 none since boot

    // Downloads.
    int32_t download_status; // 0 idle, 1 busy, 2 done, 3 failed, -1 busy in the background
    int32_t download_start_time, download_kind, download_result;
    char download_path[1024];
    int32_t png_load_error;
    char download_title[256];
    // The cart browser's download slot (runtime/delvio_download.cpp): the worker of the current or
    // last download, what it fetches, and where a first list page is kept once it arrives. The
    // status word is written by the worker too, through atomic stores.
    vemo_thread *download_worker;
    char download_address[1024];
    char download_cache_path[1024];
    int32_t restart_code; // the browser's return marker (2: launch the selected entry again)

    // The working cart.
    int32_t cart_changed; // edited since it was installed
};

extern app_state app;
