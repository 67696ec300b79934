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
#include "script/console_hooks.h"

struct ConsoleTest : ::testing::Test {
    static inline int cycles = 0;
    static inline int extpal_glitches = 0;
    static inline ruma7_cart *working = nullptr;

    void SetUp() override {
        pstate = console_state{};
        cycles = extpal_glitches = 0;
        console_hooks = {};
        hook_spend_cpu = [](int c) { cycles += c; };
        console_hooks.activate_extpal_glitch = [] { extpal_glitches++; };
        console_hooks.working_cart = [] { return working; };
        ASSERT_EQ(ruma7_create_console_surfaces(), 0);
        pstate.ram_cart = vemo_create_ruma7_cart();
        ASSERT_NE(pstate.ram_cart, nullptr);
        working = vemo_create_ruma7_cart();
        update_mem_section_formats();
        reset_registers();
    }

    void TearDown() override {
        vemo_destroy_ruma7_cart(working);
        working = nullptr;
        vemo_destroy_ruma7_cart(pstate.ram_cart);
        EXPECT_EQ(pstate.ram_cart, nullptr); // the console forgot it
        ruma7_destroy_console_surfaces();
        console_hooks = {};
        ruma7_reset_console_hooks();
        pstate = console_state{};
    }

    // The register part of the run-time reset.
    static void reset_registers() {
        ruma7_memset(&pstate, pstate.ram_cart, 0x5f00, 0, 0x80);
        poke(0x5f54, 0x00);
        poke(0x5f55, 0x60);
        poke(0x5f56, 0x20);
        poke(0x5f57, 0x80);
        for (int k = 0; k < 4; k++)
            set_high_vidmem_mode(k, 0);
        for (int i = 0; i < 16; i++)
            pstate.draw_pal[i] = pstate.display_pal[i] = i;
        pstate.draw_pal[0] = 0x10;
        pstate.clip_x1 = pstate.clip_y1 = 128;
        pstate.pen_colour = 6;
        pstate.bitplane = 0xff;
        pstate.write_mask = pstate.read_mask = 15;
        update_gfx_clipping();
    }

    static int peek(int a) { return ruma7_peek(&pstate, pstate.ram_cart, a); }
    static void poke(int a, int v) { ruma7_poke(&pstate, pstate.ram_cart, a, v); }
    static ruma7_cart *cart() { return pstate.ram_cart; }
    static uint8_t sprite_pixel(int x, int y) { return cart()->gfx->pixels[y * 128 + x]; }
    static uint8_t map_cell(int x, int y) { return cart()->map->pixels[y * 128 + x]; }
    static uint8_t screen_pixel(int x, int y) { return pstate.draw_target->pixels[y * 128 + x]; }
};
