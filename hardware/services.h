// What the console hardware asks of the runtime above it. The runtime installs the record in one
// call at start-up; the defaults let the console run alone (tests, tools).
#pragma once

struct ruma7_cart;
struct vemo_bitmap;

struct console_services {
    // A display-palette entry got an extended colour: start the reset glitch's palette effect.
    // Default: nothing.
    void (*activate_extpal_glitch)() = nullptr;
    // The working cart, the source of reload. Default: none (reload reads zeros).
    ruma7_cart *(*working_cart)() = nullptr;
    // How the frame is presented: whether the tv_frame presentation is on (default 0), and the
    // back page that the displays are laid out on (default none).
    int (*tv_frame)() = nullptr;
    const vemo_bitmap *(*back_page)() = nullptr;
    // Key state by scancode, for the menu backdrop's left-shift test. Default: no key held.
    int (*key_state)(int scancode) = nullptr;
    // Console output in colour 6 of the script allocator's refusal messages. Default: standard
    // output.
    void (*alloc_print)(const char *text) = nullptr;
};

extern console_services console_service;
extern const console_services console_services_default;

// Installs the record; a null entry takes its default.
void console_install_services(const console_services &services);
