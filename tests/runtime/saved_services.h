// The service records of the layers, kept for tests that install the player's own.
#pragma once

#include "cart/services.h"
#include "framework/services.h"
#include "hardware/services.h"
#include "script/services.h"

// The service records of the layers as a test found them, for tests that install the player's.
struct saved_services {
    vemo_services vemo = vemo_service;
    script_services script = script_service;
    console_services console = console_service;
    cart_services cart = cart_service;

    void restore() const {
        vemo_service = vemo;
        script_service = script;
        console_service = console;
        cart_service = cart;
    }
};
