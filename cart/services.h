// What the cart record asks of the layers above it when a record is destroyed, so that no one
// keeps using it. The runtime installs the record in one call at start-up; the defaults do
// nothing, so carts also work alone (tests, tools).
#pragma once

struct ruma7_cart;

// The default: nothing happens.
namespace cart_services_none {
inline void nothing(ruma7_cart *) {}
} // namespace cart_services_none

struct cart_services {
    // Stop the record's music and sound effects (the audio engine).
    void (*stop_sounds)(ruma7_cart *cart) = cart_services_none::nothing;
    // Drop the record when it is the console's RAM-side cart (the console hardware).
    void (*forget)(ruma7_cart *cart) = cart_services_none::nothing;
};

inline cart_services cart_service;
inline constexpr cart_services cart_services_default{};

// Installs the record. Entries left out of a designated initialiser keep their defaults.
inline void cart_install_services(const cart_services &services) { cart_service = services; }
