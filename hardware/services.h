// What the console hardware asks of the runtime above it. The runtime installs the record in one
// call at start-up; the defaults let the console run alone (tests, tools).
#pragma once

#include <cstdint>

struct ruma7_cart;
struct vemo_bitmap;

// The defaults: no glitch, no working cart, no tv frame or back page, no key held, the default
// button keys, one controller each from player 0, no pause screen, no glitch test and no pause
// press; allocator and status-line messages go to standard output as lines; sound not suspended.
namespace console_services_none {
inline void nothing() {}
inline ruma7_cart *no_cart() { return nullptr; }
inline int off() { return 0; }
inline const vemo_bitmap *no_page() { return nullptr; }
inline int no_key(int) { return 0; }
void print_line(const char *text);
inline void message_line(const char *text, int) { print_line(text); }
// Characters of the sound command after control code 7, without playing it.
int64_t sound_command_length(const uint8_t *text);
} // namespace console_services_none

struct console_services {
    // A display-palette entry got an extended colour: start the reset glitch's palette effect.
    // Default: nothing.
    void (*activate_extpal_glitch)() = console_services_none::nothing;
    // The working cart, the source of reload. Default: none (reload reads zeros).
    ruma7_cart *(*working_cart)() = console_services_none::no_cart;
    // How the frame is presented: whether the tv_frame presentation is on (default 0), and the
    // back page that the displays are laid out on (default none).
    int (*tv_frame)() = console_services_none::off;
    const vemo_bitmap *(*back_page)() = console_services_none::no_page;
    // Key state by scancode, for the menu backdrop's left-shift test. Default: no key held.
    int (*key_state)(int scancode) = console_services_none::no_key;
    // Console output in colour 6 of the script allocator's refusal messages. Default: standard
    // output.
    void (*alloc_print)(const char *text) = console_services_none::print_line;
    // Plays the sound command of printed text (the characters after control code 7) and returns
    // its length. Default: the length only, nothing plays.
    int64_t (*sound_command)(const uint8_t *text) = console_services_none::sound_command_length;

    // What the button sampler reads of the player's settings and pause menu:
    // the scancode configured for a key binding (0-24, buttons.h), 0 for the default key;
    int (*button_key)(int binding) = console_services_none::no_key;
    // the player that the first controllers belong to ("joystick_index") and how many controllers
    // that player merges ("merge_joysticks");
    int (*joystick_index)() = console_services_none::off;
    int (*merge_joysticks)() = console_services_none::off;
    // the pause state, 0 while no pause screen is open;
    int (*pause_state)() = console_services_none::off;
    // the glitch test counter: above 0, buttons 0-5 are random;
    int (*glitch_test)() = console_services_none::off;
    // the request to press player 0's pause button at the next sampling, taken (cleared) by the
    // call: nonzero once per request.
    int (*take_pause_press_request)() = console_services_none::off;

    // What the serial channels need: a status-line message shown for a number of milliseconds
    // (default: standard output), and whether the sound output is suspended (pause menu,
    // suspended program, export; read on the audio thread; default 0).
    void (*show_message)(const char *text, int milliseconds) = console_services_none::message_line;
    int (*audio_suspended)() = console_services_none::off;
};

inline console_services console_service;
inline constexpr console_services console_services_default{};

// Installs the record. Entries left out of a designated initialiser keep their defaults.
inline void console_install_services(const console_services &services) { console_service = services; }
