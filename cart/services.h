// What the cart record asks of the layers above it when a record is destroyed, so that no one
// keeps using it. The runtime installs the record in one call at start-up; the defaults do
// nothing, so carts also work alone (tests, tools).
#pragma once

struct ruma7_cart;

struct cart_services {
    // Stop the record's music and sound effects (the audio engine).
    void (*stop_sounds)(ruma7_cart *cart) = nullptr;
    // Drop the record when it is the console's RAM-side cart (the console hardware).
    void (*forget)(ruma7_cart *cart) = nullptr;
};

extern cart_services cart_service;
extern const cart_services cart_services_default;

// Installs the record; a null entry takes its default.
void cart_install_services(const cart_services &services);
