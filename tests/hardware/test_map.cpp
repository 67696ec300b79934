// The map registers and single map cells.
#include <cstring>
#include <vector>

#include "console_fixture.h"
#include "script/services.h"

TEST_F(ConsoleTest, MapRegistersGiveAddressWidthAndHeight) {
    struct {
        int start, width;
        int addr, w, h;
    } cases[] = {
        {0x20, 0x80, 0x2000, 128, 64}, // the reset values
        {0x10, 0x80, 0x3000, 128, 32}, // 0x10-0x1f mean 0x30-0x3f
        {0x1f, 0x80, 0x3f00, 128, 2},        {0x28, 0x80, 0x2800, 128, 48}, {0x3f, 0x80, 0x3f00, 128, 2},
        {0x20, 0x00, 0x2000, 256, 32},                                      // width 0 means 256
        {0x20, 0x03, 0x2000, 3, 0x2000 / 3}, {0x50, 0x80, 0x2000, 128, 64}, // anything else below 0x80: the
                                                                            // cart's map
        {0x00, 0x80, 0x2000, 128, 64},       {0x0f, 0x80, 0x2000, 128, 64}, {0x40, 0x80, 0x2000, 128, 64},
        {0x80, 0x80, 0x8000, 128, 256},      {0xff, 0x00, 0xff00, 256, 1},  {0xff, 0x01, 0xff00, 1, 256},
    };
    for (auto k : cases) {
        SCOPED_TRACE(k.start);
        poke(0x5f56, k.start);
        poke(0x5f57, k.width);
        EXPECT_EQ(map_addr, k.addr);
        EXPECT_EQ(map_w, k.w);
        EXPECT_EQ(map_h, k.h);
        // The last cell lies inside the storage; one row further is outside.
        map_putpixel(map_w - 1, map_h - 1, 0x5a);
        EXPECT_EQ(map_getpixel(map_w - 1, map_h - 1), 0x5a);
        EXPECT_EQ(map_getpixel(0, map_h), 0);
    }
}

TEST_F(ConsoleTest, MapOverTheSharedHalfIsTheSpriteSheet) {
    poke(0x5f56, 0x10);
    map_putpixel(0, 0, 7);
    EXPECT_EQ(sprite_pixel(0, 64), 7);
    EXPECT_EQ(sprite_pixel(1, 64), 0);
    EXPECT_EQ(peek(0x1000), 7);
    EXPECT_EQ(map_cell(0, 32), 7);
    // And sprite-sheet writes show in the map.
    poke(0x1001, 0x9e);
    EXPECT_EQ(map_getpixel(1, 0), 0x9e);
}

TEST_F(ConsoleTest, MapCellOfAnOffsetMapChangesOneByte) {
    poke(0x5f56, 0x28);
    std::vector<uint8_t> cells(cart()->map->pixels, cart()->map->pixels + 128 * 64);
    std::vector<uint8_t> sheet(cart()->gfx->pixels, cart()->gfx->pixels + 128 * 128);
    map_putpixel(0, 40, 0xb3);
    cells[0x1c00] = 0xb3;
    sheet[112 * 128 + 0] = 3;
    sheet[112 * 128 + 1] = 0xb;
    EXPECT_EQ(0, std::memcmp(cells.data(), cart()->map->pixels, cells.size()));
    EXPECT_EQ(0, std::memcmp(sheet.data(), cart()->gfx->pixels, sheet.size()));
    EXPECT_EQ(peek(0x1c00), 0xb3);
    EXPECT_EQ(map_getpixel(0, 40), 0xb3);
}

TEST_F(ConsoleTest, MapInUpperMemoryUsesTheRamImage) {
    poke(0x5f56, 0x80);
    map_putpixel(3, 2, 0x44);
    EXPECT_EQ(pstate.ram[0x8000 + 2 * 128 + 3], 0x44);
    EXPECT_EQ(peek(0x8000 + 2 * 128 + 3), 0x44);
    poke(0x8001, 0x55);
    EXPECT_EQ(map_getpixel(1, 0), 0x55);
}

TEST_F(ConsoleTest, MapInUpperMemoryKeepsBanksAsBytes) {
    // A bank that is a video bank goes back to bytes, contents kept, when the map moves over it.
    for (int i = 0; i < 16; i++)
        poke(0xe000 + i, i * 17);
    poke(0x5f54, 0xe0);
    ASSERT_EQ(pstate.bank_flag[3], 1);
    poke(0xe000, 0x21);
    poke(0x5f56, 0xc0);
    EXPECT_EQ(pstate.bank_flag[3], 0);
    EXPECT_EQ(mem_section[0xe0], 10);
    EXPECT_EQ(map_getpixel(0, 64), 0x21); // 0xc000 + 64 x 128 = 0xe000
    EXPECT_EQ(map_getpixel(5, 64), 5 * 17);
    // With the sprite window still naming bank 3, the sprite sheet is the source again.
    EXPECT_EQ(cart()->sprite_source, cart()->gfx);

    // Banks below a map start stay available; from it upward they do not.
    EXPECT_EQ(set_high_vidmem_mode(1, 1), 1);
    EXPECT_EQ(set_high_vidmem_mode(2, 1), 0);
    poke(0x5f56, 0x80);
    EXPECT_EQ(pstate.bank_flag[1], 0);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(set_high_vidmem_mode(k, 1), 0) << k;

    // The screen window naming bank 0 falls back to the current display.
    poke(0x5f55, 0x80);
    EXPECT_EQ(pstate.draw_target, pstate.display[0]);
    EXPECT_EQ(pstate.bank_flag[0], 0);
}

TEST_F(ConsoleTest, CellsOutsideTheMap) {
    map_putpixel(-1, 0, 9);
    map_putpixel(0, 64, 9);
    map_putpixel(128, 0, 9);
    EXPECT_EQ(peek(0x2000), 0);
    EXPECT_EQ(map_getpixel(-1, 0), 0);
    poke(0x5f5a, 0x2c);
    EXPECT_EQ(map_getpixel(-1, 0), 0);
    poke(0x5f36, 0x10);
    EXPECT_EQ(map_getpixel(-1, 0), 0x2c);
    EXPECT_EQ(map_getpixel(0, 64), 0x2c);
    EXPECT_EQ(map_getpixel(0, 63), 0);
}

TEST_F(ConsoleTest, ScriptHooksReadConsoleMemory) {
    script_install_services({.peek_1 = ruma7_peek_1, .peek_2 = ruma7_peek_2, .peek_4 = ruma7_peek_4});
    poke(0x4300, 0x12);
    poke(0x4301, 0x34);
    EXPECT_EQ(script_service.peek_1(0x4300 << 16), 0x12 << 16);
    EXPECT_EQ(script_service.peek_2(0x4300 << 16), 0x3412 << 16);
    EXPECT_EQ(script_service.peek_4(0x4300 << 16), 0x3412);
    script_install_services(script_services_default);
}
