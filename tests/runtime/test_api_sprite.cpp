// Sprite and map bindings in process: their CPU charges, the default map size for every map
// register setting (a width register of 0 in upper memory included), tline's precision, and the
// flag bytes that fget and fset share with console memory. Pixels are checked end to end by the
// sprite_* table carts.
#include <string>

#include "api_fixture.h"
#include "cart/cart.h"
#include "framework/bitmap.h"
#include "framework/lifecycle.h"
#include "hardware/draw_state.h"
#include "hardware/memory.h"
#include "hardware/video_banks.h"

namespace {

// The API state with the console surfaces, a RAM-side cart and the run-time reset's registers.
class SpriteApi : public ApiState {
  protected:
    void SetUp() override {
        ApiState::SetUp();
        ASSERT_EQ(ruma7_create_console_surfaces(), 0);
        pstate.ram_cart = vemo_create_ruma7_cart();
        ASSERT_NE(pstate.ram_cart, nullptr);
        ruma7_reset_registers();
    }
    void TearDown() override {
        vemo_destroy_ruma7_cart(pstate.ram_cart);
        pstate.ram_cart = nullptr;
        ruma7_destroy_console_surfaces();
        ApiState::TearDown();
    }
    // The cycles one script text charges through spend_cpu (two per unit).
    int32_t charged(const std::string &text) {
        pstate.api_cycles = 0;
        EXPECT_EQ(run(text), "") << text;
        return pstate.api_cycles;
    }
    static uint8_t screen(int x, int y) { return vemo_row8(pstate.draw_target, y)[x]; }
    static void sheet(int x, int y, int v) { vemo_row8(pstate.ram_cart->gfx, y)[x] = uint8_t(v); }
};

TEST_F(SpriteApi, DrawingChargesTheVisiblePixelCount) {
    struct charge_case {
        const char *text;
        int32_t units;
    };
    const charge_case cases[] = {
        {"spr(1, 0, 0)", 64},
        {"spr(1, 124, 0)", 4 * 8},               // half off the right edge
        {"spr(1, -4, -6)", 4 * 2},               // off the top-left corner
        {"spr(1, 200, 0)", 1},                   // nothing visible still costs one unit
        {"spr(1, 0, 0, 17, 17)", 128 * 128},     // capped at 128 x 128
        {"spr(256, 0, 0)", 0},                   // refused before any work
        {"spr(1, 10, 10, 2)", 0},                // height read as 0
        {"sspr(0, 0, 8, 8, 0, 0, 16, 16)", 16 * 16},
        {"sspr(0, 0, 8, 8, 20, 20, -16, 16)", 16 * 16},
        {"sspr(0, 0, 8, 8, 120, 0, 16, 16)", 8 * 16},
        {"sspr(0, 0, 129, 8, 0, 0)", 0},
        {"tline(0, 0, 127, 0, 0, 0)", 2 * 128},  // twice the pixels stepped
        {"tline(-10, 5, 9, 5, 0, 0)", 2 * 10},
        {"tline(0, 200, 10, 200, 0, 0)", 1},      // misses the clip: a count of 0
        {"tline()", 0},
        {"map(0, 0, 0, 0, 0)", 0},
    };
    for (const charge_case &c : cases)
        EXPECT_EQ(charged(c.text), 2 * c.units) << c.text;

    // Clipping and the camera count too.
    pstate.clip_x0 = pstate.clip_y0 = 4, pstate.clip_x1 = pstate.clip_y1 = 14;
    update_gfx_clipping();
    EXPECT_EQ(charged("spr(1, 0, 0)"), 2 * 4 * 4);
    pstate.clip_x0 = pstate.clip_y0 = 0, pstate.clip_x1 = pstate.clip_y1 = 128;
    update_gfx_clipping();
    pstate.camera_x = 8;
    EXPECT_EQ(charged("spr(1, 4, 0)"), 2 * 4 * 8);
}

TEST_F(SpriteApi, MapChargesOnlyDrawnCellsAndVisitsSeventeenAcross) {
    EXPECT_EQ(charged("map()"), 2) << "an empty map draws nothing: one unit";
    ASSERT_EQ(run("mset(0, 0, 1) mset(16, 0, 1) mset(0, 16, 1)"), "");
    EXPECT_EQ(charged("map()"), 2 * 64) << "cells 16 lie past the screen";
    // Every cell set: with the camera at 4, 4 the 17th column and row show 4 pixels each, so
    // the whole screen is covered only when 17 x 17 cells are visited.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++)
            map_putpixel(x, y, 1);
    pstate.camera_x = pstate.camera_y = 4;
    EXPECT_EQ(charged("map(0, 0, 0, 0)"), 2 * 128 * 128);
    // Far left and above: whole cells are skipped before the loop, what is left still fills it.
    pstate.camera_x = pstate.camera_y = 0;
    EXPECT_EQ(charged("map(0, 0, -300, -77)"), 2 * 128 * 128);
    EXPECT_EQ(charged("map(0, 0, -300, -77, 40, 40)"), 2 * (40 * 8 - 300) * 128);
    // Layers keep only cells whose sprite flags share a bit with them.
    EXPECT_EQ(charged("map(0, 0, 0, 0, 2, 2, 4)"), 2);
    pstate.ram_cart->sprite_flags[1] = 4;
    EXPECT_EQ(charged("map(0, 0, 0, 0, 2, 2, 4)"), 2 * 4 * 64);
}

// The default size from 0x5f56 / 0x5f57, seen through the charge of map() over cells that all
// read 1 (inside the map by content, outside it through 0x5f36 bit 4 and 0x5f5a): the last
// default row (or column) is placed at the screen's edge, where one more would be charged too.
TEST_F(SpriteApi, MapDefaultSizeFollowsTheRegistersAndNeverDividesByZero) {
    for (int i = 0; i < 128 * 64; i++)
        pstate.ram_cart->map->pixels[i] = 1;
    for (int a = 0x8000; a < 0x10000; a++)
        pstate.ram[a] = 1;
    ruma7_poke(&pstate, pstate.ram_cart, 0x5f36, 0x10);
    ruma7_poke(&pstate, pstate.ram_cart, 0x5f5a, 1);
    struct size_case {
        int addr, width; // register values
        int cols, rows;  // default size
    };
    const size_case cases[] = {
        {0x20, 0x80, 128, 64}, {0x20, 0, 256, 32},    {0x20, 0x30, 0x30, 170}, {0x10, 0x80, 128, 64},
        {0x80, 0, 256, 128},   {0xff, 0, 256, 1},     {0xf8, 0x40, 0x40, 32},  {0xff, 0x03, 3, 85},
    };
    for (const size_case &c : cases) {
        ruma7_poke(&pstate, pstate.ram_cart, 0x5f56, c.addr);
        ruma7_poke(&pstate, pstate.ram_cart, 0x5f57, c.width);
        const std::string at = std::to_string(c.addr) + "/" + std::to_string(c.width);
        const int across = c.cols < 16 ? c.cols : 16, down = c.rows < 16 ? c.rows : 16;
        EXPECT_EQ(charged("map(0, 0, 0, " + std::to_string(-8 * (c.rows - 1)) + ")"), 2 * across * 64) << at;
        EXPECT_EQ(charged("map(0, 0, " + std::to_string(-8 * (c.cols - 1)) + ", 0)"), 2 * 64 * down) << at;
    }
}

TEST_F(SpriteApi, SpritesGoThroughThePaletteOntoTheTarget) {
    // Sprite 1: column 0 colour 5, column 1 colour 0 (transparent by default), rest colour 9.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            sheet(8 + x, y, x == 0 ? 5 : x == 1 ? 0 : 9);
    vemo_row8(pstate.draw_target, 3)[11] = 2;
    vemo_row8(pstate.draw_target, 3)[4] = 2;
    pstate.draw_pal[9] = 0x23; // bit 5: invisible to sprites
    ASSERT_EQ(run("spr(1, 10, 3) sspr(8, 0, 8, 8, 8, 3, -8, 8)"), "");
    EXPECT_EQ(screen(10, 3), 5);
    EXPECT_EQ(screen(11, 3), 2) << "colour 0 is transparent";
    EXPECT_EQ(screen(12, 3), 0) << "a palette entry with bit 5 is transparent";
    EXPECT_EQ(screen(7, 3), 5) << "negative width mirrors the sprite left of x";
    EXPECT_EQ(screen(6, 3), 0);
    EXPECT_EQ(screen(4, 3), 2);
    // Same-sized sprites reuse the scratch: nothing is allocated.
    const int items = vemo_items_created;
    ASSERT_EQ(run("for i = 1, 20 do spr(1, i, 0, 1 + i % 3, 2) sspr(0, 0, i, 8, 0, 0) end"), "");
    EXPECT_EQ(vemo_items_created, items);
}

TEST_F(SpriteApi, TlinePrecisionIsReadAndSetByOneArgument) {
    EXPECT_EQ(run("a = tline(16) b = tline() tline(0) c = tline() d = tline(nil) e = tline()"), "");
    EXPECT_EQ(global("a"), "13");
    EXPECT_EQ(global("b"), "16");
    EXPECT_EQ(global("c"), "13") << "a stored 0 reads as 13";
    EXPECT_EQ(global("d"), "13");
    EXPECT_EQ(global("e"), "13");
    EXPECT_EQ(pstate.tline_precision, 0);
    EXPECT_EQ(run("n = select('#', tline(0, 0, 1, 0))"), "");
    EXPECT_EQ(global("n"), "0");
}

TEST_F(SpriteApi, FlagsAreConsoleMemoryAt0x3000) {
    ASSERT_EQ(run("fset(1, 3, true) a = fget(1, 3) b = fget(1) fset(2, 0x1ff) fset(-1, 5) fset(256, 5)"), "");
    EXPECT_EQ(global("a"), "true");
    EXPECT_EQ(global("b"), "8");
    EXPECT_EQ(ruma7_peek(&pstate, pstate.ram_cart, 0x3001), 8);
    EXPECT_EQ(pstate.ram[0x3001], 8);
    EXPECT_EQ(ruma7_peek(&pstate, pstate.ram_cart, 0x3002), 0xff);
    EXPECT_EQ(ruma7_peek(&pstate, pstate.ram_cart, 0x30ff), 0);
    ruma7_poke(&pstate, pstate.ram_cart, 0x3004, 0x42);
    ASSERT_EQ(run("c = fget(4) d = fget(4, 6) e = fget(4, 1.5) f = select('#', fget())"), "");
    EXPECT_EQ(global("c"), "66");
    EXPECT_EQ(global("d"), "true");
    EXPECT_EQ(global("e"), "true");
    EXPECT_EQ(global("f"), "0");
}

} // namespace
