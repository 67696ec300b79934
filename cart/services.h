// What the cart library asks of the layers above it: when a record is destroyed, that no one
// keeps using it; and console output for its messages. The runtime installs the record in one
// call at start-up; the defaults let carts work alone (tests, tools).
#pragma once

#include "cart/message_colours.h"
#include "framework/standard_streams.h"

#include <cstdint>

struct ruma7_cart;
struct vemo_bitmap;

// The defaults: nothing happens; messages go to standard output as lines.
namespace cart_services_none {
inline void nothing(ruma7_cart *) {}
inline void print_line(const char *text, int) { vemo_printf_stdout("%s\n", text); }
inline void message_line(const char *text, int) { print_line(text, 0); }
inline int error_line(const char *text) {
    print_line(text, 0);
    return 1;
}
inline void none() {}
inline void no_label(ruma7_cart *, const vemo_bitmap *) {}
inline const char *title() { return "ruma-7"; }
inline const char *output_base() { return "ruma7"; }
inline void no_picture(vemo_bitmap *) {}
inline void no_bytes(const uint8_t *, int) {}
inline void no_write_failure(const char *, const char *, int) {}
inline void no_refusal(const char *, const char *, int, int) {}
inline void said_line(const char *text) { print_line(text, 0); }
inline void no_file(const char *) {}
inline void ignore(int) {}
inline int off() { return 0; }
inline int screenshot_scale() { return 3; }
} // namespace cart_services_none

struct cart_services {
    // Stop the record's music and sound effects (the audio engine).
    void (*stop_sounds)(ruma7_cart *cart) = cart_services_none::nothing;
    // Drop the record when it is the console's RAM-side cart (the console hardware).
    void (*forget)(ruma7_cart *cart) = cart_services_none::nothing;
    // Console output of one message line in a colour. Default: standard output.
    void (*print)(const char *text, int colour) = cart_services_none::print_line;
    // A status-line message shown for a number of milliseconds. Default: standard output.
    void (*show_message)(const char *text, int milliseconds) = cart_services_none::message_line;

    // The cart storage's needs (cart/storage):
    // Raise a script runtime error with the message. Returns only when nothing was raised (during
    // the reset glitch: 0) or when no script runs (the default: the message printed, 1).
    int (*runtime_error)(const char *message) = cart_services_none::error_line;
    // The working cart's code from the code tabs, and the code split into them again.
    void (*join_code_tabs)() = cart_services_none::none;
    void (*split_code_tabs)() = cart_services_none::none;
    // Reset the editor-support state and the code tabs' undo, cursors and selections.
    void (*reset_editor_state)() = cart_services_none::none;
    // Empty the current param string.
    void (*clear_param)() = cart_services_none::none;
    // Take a sprite-sheet undo snapshot of the working cart.
    void (*backup_gfx)() = cart_services_none::none;
    // Cut the label out of the picture of a PNG cart into the record read from it.
    void (*label_from_picture)(ruma7_cart *cart, const vemo_bitmap *picture) = cart_services_none::no_label;
    // The resource file's title text; names the per-cart output folder.
    const char *(*cart_title)() = cart_services_none::title;
    // The base name of output files (screenshots, captures).
    const char *(*output_base)() = cart_services_none::output_base;
    // A picture dropped on the window, in console colours (8 bits, at most 128x128), and the bytes
    // of another dropped file (at most 512 KB), for the serial channels that deliver them. The
    // callee copies what it keeps.
    void (*dropped_image)(vemo_bitmap *picture) = cart_services_none::no_picture;
    void (*dropped_file)(const uint8_t *bytes, int length) = cart_services_none::no_bytes;
    // A save, cstore, cart-data or other file write that failed: what failed (the message's
    // beginning, "cstore failed"; may be empty), the file's path and the errno of the failing step
    // (0: none known). The runtime says it on the status line, on standard error in execution
    // mode and in the log. Default: nothing.
    void (*write_failed)(const char *what, const char *path, int error) =
        cart_services_none::no_write_failure;
    // The same for a file that had to be read first and could not be (so it is left as it is):
    // "could not read", error an errno or a VEMO_E reason (framework/file.h). Default: nothing.
    void (*read_failed)(const char *what, const char *path, int error) = cart_services_none::no_write_failure;
    // The same for a write refused for one line of the file (from 1): "could not write PATH (line
    // N: REASON)". Default: nothing.
    void (*write_refused)(const char *what, const char *path, int line, int error) = cart_services_none::no_refusal;
    // A line said once a run (a save over a cart file that changed on disk since it was read): on
    // the status line, on standard error in execution mode and in the log. Default: standard
    // output.
    void (*say_once)(const char *text) = cart_services_none::said_line;
    // A file written whole (read first where it is read before it is written): a failure said of
    // it before is said again when it comes back. Default: nothing.
    void (*file_written)(const char *path) = cart_services_none::no_file;
    // The player's record of the working cart, set by every install: whether it was edited since
    // ("cart_changed", cleared), and the "sfx_filters" setting (1 when some sound effect of the
    // cart uses one of the filter bits 0x126). Default: nothing kept.
    void (*set_cart_changed)(int changed) = cart_services_none::ignore;
    void (*set_sfx_filters)(int on) = cart_services_none::ignore;
    // The capture settings that output names and screenshots follow: "capture_timestamps" (names
    // carry the local date and time instead of a number; default 0) and "screenshot_scale" (the
    // enlargement when none is asked for; default 3).
    int (*capture_timestamps)() = cart_services_none::off;
    int (*screenshot_scale)() = cart_services_none::screenshot_scale;
};

inline cart_services cart_service;
inline constexpr cart_services cart_services_default{};

// Installs the record. Entries left out of a designated initialiser keep their defaults.
inline void cart_install_services(const cart_services &services) { cart_service = services; }

// While one lives, console lines are not printed: a file read again to write it back over is no
// load, and what its readers and load steps say was said when it was read.
struct cart_quiet_prints {
    void (*was)(const char *, int) = cart_service.print;
    cart_quiet_prints() { cart_service.print = [](const char *, int) {}; }
    ~cart_quiet_prints() { cart_service.print = was; }
    cart_quiet_prints(const cart_quiet_prints &) = delete;
    cart_quiet_prints &operator=(const cart_quiet_prints &) = delete;
};
