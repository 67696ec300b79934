// What the cart library asks of the layers above it: when a record is destroyed, that no one
// keeps using it; and console output for its messages. The runtime installs the record in one
// call at start-up; the defaults let carts work alone (tests, tools).
#pragma once

#include <cstdio>

struct ruma7_cart;

// The defaults: nothing happens; messages go to standard output as lines.
namespace cart_services_none {
inline void nothing(ruma7_cart *) {}
inline void print_line(const char *text, int) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
inline void message_line(const char *text, int) { print_line(text, 0); }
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
};

inline cart_services cart_service;
inline constexpr cart_services cart_services_default{};

// Installs the record. Entries left out of a designated initialiser keep their defaults.
inline void cart_install_services(const cart_services &services) { cart_service = services; }
