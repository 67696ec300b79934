// The cart record: defaults, the shared lower map half, destruction.
#include <gtest/gtest.h>

#include "cart/cart.h"
#include "cart/services.h"
#include "framework/bitmap.h"
#include "framework/lifecycle.h"

// Checks a cart record from creation to destruction: its default contents, the two copies of the
// shared half kept in step by explicit sync calls, and the callbacks made on destruction. The item
// counter and the installed services are global state, so the tests measure the counter as a
// difference and put the default services back at the end.
TEST(Cart, NewRecordHoldsTheDefaults) {
    const int items = vemo_items_created;
    ruma7_cart *c = vemo_create_ruma7_cart();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(vemo_items_created, items + 2); // sprite sheet and map
    EXPECT_EQ(c->code[0], 0);
    EXPECT_EQ(c->code[RUMA7_CODE_BUFFER_SIZE - 1], 0);
    EXPECT_EQ(c->sprite_source, c->gfx);
    EXPECT_EQ(c->gfx->width, 128);
    EXPECT_EQ(c->gfx->height, 128);
    EXPECT_EQ(c->map->width, 128);
    EXPECT_EQ(c->map->height, 64);
    EXPECT_EQ(c->label, nullptr);
    EXPECT_EQ(c->sfx[0].speed, 1);
    for (int i = 1; i < RUMA7_SFX_COUNT; i++)
        EXPECT_EQ(c->sfx[i].speed, 16) << i;
    for (int i = 0; i < RUMA7_PATTERN_COUNT; i++) {
        for (int ch = 0; ch < 4; ch++)
            EXPECT_EQ(c->music[i][ch], 0x41 + ch);
        EXPECT_EQ(c->pattern_flags[i], 0);
    }
    for (uint8_t m : c->change_mask)
        EXPECT_EQ(m, 0xff);
    EXPECT_EQ(c->version, 0);
    vemo_destroy_ruma7_cart(c);
    EXPECT_EQ(vemo_items_created, items);
    vemo_destroy_ruma7_cart(nullptr);
}

TEST(Cart, SharedHalfSyncsBothWays) {
    ruma7_cart *c = vemo_create_ruma7_cart();
    // Map row 32 + r, column x is sprite row 64 + 2r + (x >> 6), pixels 2(x & 63), +1.
    c->map->pixels[33 * 128 + 70] = 0x5c;
    // With r = 1 and x = 70 the cell lands on sprite row 67, pixels 12 and 13. The low nibble of
    // 0x5c goes left and the high one right.
    sync_shared_map_to_gfx(c);
    EXPECT_EQ(c->gfx->pixels[(64 + 2 + 1) * 128 + 12], 0xc);
    EXPECT_EQ(c->gfx->pixels[(64 + 2 + 1) * 128 + 13], 0x5);
    c->gfx->pixels[127 * 128 + 126] = 0x12; // above 15: left + 16 x right, cut to 8 bits
    c->gfx->pixels[127 * 128 + 127] = 0x3;
    // 0x12 + 16 x 3 = 0x42 for the last cell. This call rewrites the shared map rows from the
    // sheet, so the earlier 0x5c survives only because it was synced into the sheet first.
    sync_shared_gfx_to_map(c);
    EXPECT_EQ(c->map->pixels[63 * 128 + 127], 0x42);
    EXPECT_EQ(c->map->pixels[33 * 128 + 70], 0x5c);
    vemo_destroy_ruma7_cart(c);
}

TEST(Cart, DestroyTellsTheAudioEngineAndTheConsoleFirst) {
    static ruma7_cart *stopped, *forgotten;
    static int sprite_sheet_alive;
    // Statics let the captureless lambdas below record what they saw; they outlive one run of the
    // test, so they are reset here.
    stopped = forgotten = nullptr;
    cart_install_services({
        .stop_sounds =
            [](ruma7_cart *c) {
                stopped = c;
                // Reads the record during the callback: the sheet pointer and the default speed 16
                // must still be in place, so the sounds are stopped before the contents are torn
                // down.
                sprite_sheet_alive = c->gfx != nullptr && c->sfx[1].speed == 16;
            },
        .forget = [](ruma7_cart *c) { forgotten = c; },
    });
    ruma7_cart *c = vemo_create_ruma7_cart();
    vemo_destroy_ruma7_cart(c);
    EXPECT_EQ(stopped, c);
    EXPECT_EQ(forgotten, c);
    EXPECT_TRUE(sprite_sheet_alive);
    // Without this, every later cart destroyed in this process would still call the lambdas above.
    cart_install_services(cart_services_default);
}
