// Textured lines.
#include <algorithm>

#include "test_gfx_support.h"

namespace {

constexpr int32_t ONE = 0x10000;
constexpr int32_t EIGHTH = 0x2000;

struct TlineTest : GfxTest {
    void SetUp() override {
        GfxTest::SetUp();
        // Sheet pixel (x, y) = 7 (x >> 3) + 3 (x & 7) + 5 y, mod 16: no two cells of a row alike.
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++)
                cart()->gfx->rows[y][x] = uint8_t(((x >> 3) * 7 + (x & 7) * 3 + y * 5) & 15);
    }
    static std::string column(const vemo_bitmap *b, int x) {
        std::string s;
        for (int y = 0; y < 128; y++)
            s += "0123456789abcdef"[b->rows[y][x] & 15];
        return s;
    }
};

// Sheet row 8, the pixels of sprites 16-31 side by side; colour 0 is transparent.
const char *const SHEET_ROW_8 =
    "8be147adf258be1469cf258bd0369cf247ad0369be147ad0258be1479cf258be0369cf257ad0369ce147"
    "ad0358be147acf258be1369cf258ad0369cf147ad036";

} // namespace

TEST_F(TlineTest, RowOfMapCellsBothWays) {
    for (int c = 0; c < 16; c++)
        map_putpixel(c, 0, 16 + c);
    vemo_bitmap *t = screen();
    EXPECT_EQ(draw_tline(t, 0, 0, 127 * ONE, 0, 0, 0, EIGHTH, 0, 0, 13), 128);
    EXPECT_EQ(row(t, 0), SHEET_ROW_8);
    // From x = 127 leftward: map position (0, 0) lands on pixel 127.
    fill(t, 0);
    EXPECT_EQ(draw_tline(t, 127 * ONE, 0, 0, 0, 0, 0, EIGHTH, 0, 0, 13), 128);
    std::string reversed = SHEET_ROW_8;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(row(t, 0), reversed);
    // A step of 1 at precision 16 samples what 1/8 does at 13; fractions of the end points
    // are dropped.
    fill(t, 0);
    EXPECT_EQ(draw_tline(t, 0x8000, 0xffff, 127 * ONE + 0xffff, 0, 0x8000, 0, ONE, 0, 0, 16), 128);
    EXPECT_EQ(row(t, 0), SHEET_ROW_8);
    fill(t, 0);
    EXPECT_EQ(draw_tline(t, 0, 0, 127 * ONE, 0, 0x1000, 0, EIGHTH, 0, 0, -7), 128); // negative: 13
    EXPECT_EQ(row(t, 0), SHEET_ROW_8);
}

TEST_F(TlineTest, MaskWidthAndOffset) {
    for (int c = 0; c < 16; c++)
        map_putpixel(c, 0, 16 + c);
    poke(0x5f38, 2); // cell x alternates between the offset and the offset + 1
    poke(0x5f3a, 3);
    EXPECT_EQ(draw_tline(screen(), 0, 0, 127 * ONE, 0, 0x123456, 0, EIGHTH, 0, 0, 13), 128);
    EXPECT_EQ(row(screen(), 0), "0369cf247ad0369d0369cf247ad0369d0369cf247ad0369d0369cf247ad0369d"
                                "0369cf247ad0369d0369cf247ad0369d0369cf247ad0369d0369cf247ad0369d");
}

// Drawn from (10, -50) down, with the map position started at the far end: each row gets the
// texel it would have from (10, 100) upward.
TEST_F(TlineTest, UpwardLineStartsAtTheFarEnd) {
    for (int j = 0; j < 16; j++)
        map_putpixel(0, j, 32 + j);
    EXPECT_EQ(draw_tline(screen(), 10 * ONE, 100 * ONE, 10 * ONE, -50 * ONE, 0, 0, 0, EIGHTH, 0, 13), 101);
    EXPECT_EQ(column(screen(), 10),
              "83e940b61c72d94fa50b62d83e94fb61c72d84fa50b61d83e94fa61c72d83fa50b61c83e94fa51c"
              "72d83ea50b61c73e94fa50000000000000000000000000000");
    // Row 0 is step 100: map y 100/8 = cell 12, texel row 4 of sprite 44.
    EXPECT_EQ(screen()->rows[0][10], cart()->gfx->rows[16 + 4][12 * 8]);
}

TEST_F(TlineTest, ClipLayersPaletteAndPattern) {
    pstate.draw_pal[3] = 0x23; // bit 5 does not hide a texel here: drawn as 3
    pstate.draw_pal[5] = 0x15; // bit 4 does
    pstate.draw_pal[7] = 0x1c;
    for (int i = 0; i < 16; i++)
        pstate.secondary_pal[i] = ((15 - i) << 4) | i;
    map_putpixel(0, 0, 1);
    map_putpixel(1, 0, 2);
    map_putpixel(0, 1, 3);
    map_putpixel(1, 1, 1);
    map_putpixel(2, 1, 2);
    map_putpixel(0, 3, 2);
    cart()->sprite_flags[1] = 1;
    cart()->sprite_flags[2] = 2;
    cart()->sprite_flags[3] = 3;
    vemo_bitmap *t = screen();
    clip(2, 2, 14, 14);
    EXPECT_EQ(draw_tline(t, 0, 2 * ONE, 15 * ONE, 2 * ONE, 0, 0, EIGHTH, 0, 0, 13), 12);
    EXPECT_EQ(draw_tline(t, 15 * ONE, 4 * ONE, 0, 4 * ONE, 0, 8 * EIGHTH, EIGHTH, 0, 2, 13), 12); // layer 2
    EXPECT_EQ(draw_tline(t, 3 * ONE, -5 * ONE, 3 * ONE, 20 * ONE, 0, 0, 0, EIGHTH / 2, 0, 13), 12);
    poke(0x5f36, 8); // cell value 0 drawn too
    EXPECT_EQ(draw_tline(t, 5 * ONE, 20 * ONE, 5 * ONE, -5 * ONE, 0, 16 * EIGHTH, 0, EIGHTH, 0, 13), 12);
    poke(0x5f36, 0);
    pstate.fill_pattern = int32_t(0x5a5a | FILLP_SPRITE | FILLP_TRANSPARENT);
    EXPECT_EQ(draw_tline(t, 6 * ONE, 8 * ONE, 13 * ONE, 8 * ONE, 0, 8 * EIGHTH, EIGHTH, 0, 0, 13), 8);
    pstate.fill_pattern = int32_t(0x5a5a | FILLP_SPRITE);
    EXPECT_EQ(draw_tline(t, 6 * ONE, 9 * ONE, 13 * ONE, 9 * ONE, 0, 8 * EIGHTH, EIGHTH, 0, 0, 13), 8);
    pstate.fill_pattern = 0x5a5a; // the pattern alone does not apply
    poke(0x5f5e, 0xfc);           // write mask 12
    std::fill(t->rows[11] + 6, t->rows[11] + 14, 3);
    EXPECT_EQ(draw_tline(t, 6 * ONE, 11 * ONE, 13 * ONE, 11 * ONE, 0, 0, EIGHTH, 0, 0, 13), 8);
    poke(0x5f5e, 0xff);
    EXPECT_EQ(draw_tline(t, 7 * ONE, 13 * ONE, 20 * ONE, 20 * ONE, ONE, 0, ONE, ONE, 0, 16), 1);
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0000000000000000",
                              "00d63a9ce140ad00",
                              "000b000000000000",
                              "000b0000a041eb00",
                              "0000010000000000",
                              "00000c0000000000",
                              "0000000000000000",
                              "00000200b0100000",
                              "000a0d084ee40a00",
                              "000a080000000000",
                              "0000033bf337bf00",
                              "00000e0000000000",
                              "000a030a00000000",
                              "0000000000000000",
                              "0000000000000000",
                          }));
}

TEST_F(TlineTest, MissesAndWrappingPositions) {
    map_putpixel(0, 0, 17);
    vemo_bitmap *t = screen();
    EXPECT_EQ(draw_tline(t, -10 * ONE, 5 * ONE, -1 * ONE, 9 * ONE, 0, 0, EIGHTH, 0, 0, 13), 0);
    EXPECT_EQ(draw_tline(t, 0, 200 * ONE, 5 * ONE, 130 * ONE, 0, 0, EIGHTH, 0, 0, 13), 0);
    EXPECT_EQ(draw_tline(t, 1 * ONE, -2 * ONE, -2 * ONE, 1 * ONE, 0, 0, EIGHTH, 0, 0, 13), 0);
    // Map positions and their steps wrap as 32-bit values; shift amounts past 31 act as 31.
    const int32_t extremes[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
    for (int32_t m : extremes)
        for (int32_t d : extremes)
            for (int p : {-1, 0, 13, 28, 29, 31, 40, 255, 256, 1000, 2147483647}) {
                draw_tline(t, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, m, d, d, m, 0, p);
                draw_tline(t, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, m, m, d, d, 0xff, p);
            }
    // Outside the map cells read as the byte at 0x5f5a under 0x5f36 bit 4.
    fill(t, 0);
    poke(0x5f36, 0x10);
    poke(0x5f5a, 17);
    EXPECT_EQ(draw_tline(t, 0, 0, 7 * ONE, 0, -ONE, 0, EIGHTH, 0, 0, 13), 8);
    EXPECT_EQ(row(t, 0, 0, 8), std::string(SHEET_ROW_8).substr(8, 8)); // sprite 17
}
