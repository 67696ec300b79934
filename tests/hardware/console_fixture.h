// A console with its surfaces and RAM-side cart, registers at their run-time reset values, as
// a program sees it when it starts.
#pragma once

#include <gtest/gtest.h>

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "framework/fixmath.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/video_banks.h"
#include "cart/services.h"
#include "framework/services.h"
#include "hardware/draw_state.h"
#include "hardware/services.h"

// The counters and the working cart are static because the service callbacks are lambdas without
// captures and cannot reach the fixture object. SetUp therefore resets them for each test. A
// derived fixture should call this SetUp before its own work and this TearDown after it.
struct ConsoleTest : ::testing::Test {
    static inline int cycles = 0;
    static inline int extpal_glitches = 0;
    static inline ruma7_cart *working = nullptr;

    void SetUp() override {
        pstate = console_state{};
        cycles = extpal_glitches = 0;
        vemo_install_services({.spend_cpu = [](int c) { cycles += c; }});
        console_install_services({
            .activate_extpal_glitch = [] { extpal_glitches++; },
            .working_cart = [] { return working; },
        });
        // Destroying a cart reports it through this service, which lets the console drop its
        // pointer; TearDown relies on that.
        cart_install_services({.forget = ruma7_forget_cart});
        ASSERT_EQ(ruma7_create_console_surfaces(), 0);
        pstate.ram_cart = vemo_create_ruma7_cart();
        ASSERT_NE(pstate.ram_cart, nullptr);
        working = vemo_create_ruma7_cart();
        ruma7_reset_registers();
    }

    void TearDown() override {
        vemo_destroy_ruma7_cart(working);
        // Cleared by hand, so that the working_cart callback cannot hand out the destroyed cart.
        working = nullptr;
        vemo_destroy_ruma7_cart(pstate.ram_cart);
        EXPECT_EQ(pstate.ram_cart, nullptr); // the console forgot it
        ruma7_destroy_console_surfaces();
        // Defaults return only after the carts are destroyed, because the forget service must
        // still be installed at that point. Without this step, later tests would keep calling this
        // fixture's callbacks.
        vemo_install_services(vemo_services_default);
        console_install_services(console_services_default);
        cart_install_services(cart_services_default);
        pstate = console_state{};
    }

    static int peek(int a) { return ruma7_peek(&pstate, pstate.ram_cart, a); }
    static void poke(int a, int v) { ruma7_poke(&pstate, pstate.ram_cart, a, v); }
    static ruma7_cart *cart() { return pstate.ram_cart; }
    // Reads the sheet directly, one byte per pixel in rows of 128, with no bounds check: (3, 2) is
    // index 259.
    static uint8_t sprite_pixel(int x, int y) { return cart()->gfx->pixels[y * 128 + x]; }
    static uint8_t map_cell(int x, int y) { return cart()->map->pixels[y * 128 + x]; }
    // Follows the current draw target, so a test that redirects drawing reads the new surface
    // here.
    static uint8_t screen_pixel(int x, int y) { return pstate.draw_target->pixels[y * 128 + x]; }
};
