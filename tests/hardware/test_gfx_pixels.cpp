// Pixels, spans, filled rectangles and sprite blits.
#include <algorithm>
#include <cstring>

#include "test_gfx_support.h"

// Checks pixel, span, rectangle and sprite drawing against pictures written out digit by digit and
// against a reference drawn pixel by pixel. A test sets the clip, fill pattern, bitplane masks or
// palette in shared state, draws on screen() or a scratch bitmap, then compares returned counts
// and pictures. The span and rectangle counts are of pixels covered inside the clip, including
// those that a pattern or mask leaves unchanged. That state and the screen's contents carry over
// from one call to the next within a test, so the order of the calls decides the picture.
TEST_F(GfxTest, SpansClipAtEveryEdge) {
    // Left and top belong to the clip and right and bottom do not: columns 2 to 13 and rows 3 to
    // 12 remain, which gives the counts 12 and 10 below.
    clip(2, 3, 14, 13);
    vemo_bitmap *t = screen();
    EXPECT_EQ(draw_hline(t, -5, 20, 3, 0x07), 12);
    EXPECT_EQ(draw_hline(t, 20, -5, 12, 0x08), 12);
    EXPECT_EQ(draw_vline(t, 2, -9, 40, 0x09), 10);
    EXPECT_EQ(draw_vline(t, 13, 40, -9, 0x0a), 10);
    // Each just outside one edge.
    EXPECT_EQ(draw_hline(t, 5, 8, 2, 0x0b), 0);
    EXPECT_EQ(draw_hline(t, 5, 8, 13, 0x0b), 0);
    EXPECT_EQ(draw_vline(t, 1, 0, 15, 0x0b), 0);
    EXPECT_EQ(draw_vline(t, 14, 0, 15, 0x0b), 0);
    EXPECT_EQ(draw_hline(t, 14, 20, 5, 0x0b), 0);
    EXPECT_EQ(draw_hline(t, -3, 1, 5, 0x0b), 0);
    // Corners may come in either order: columns 4 to 6 by rows 5 to 9 make 3 x 5 = 15.
    EXPECT_EQ(draw_rectfill(t, 6, 9, 4, 5, 0x0c), 15);
    // Of these four pixels the first and last lie just outside the clip and must leave no trace;
    // the e at (13, 12) overwrites the corner where the spans met.
    putpixel(t, 1, 5, 0x0d, 0);
    putpixel(t, 8, 7, 0x0d, 0);
    putpixel(t, 13, 12, 0x0e, 0);
    putpixel(t, 14, 12, 0x0e, 0);
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0000000000000000",
                              "0000000000000000",
                              "0097777777777a00",
                              "0090000000000a00",
                              "0090ccc000000a00",
                              "0090ccc000000a00",
                              "0090ccc0d0000a00",
                              "0090ccc000000a00",
                              "0090ccc000000a00",
                              "0090000000000a00",
                              "0090000000000a00",
                              "0098888888888e00",
                              "0000000000000000",
                              "0000000000000000",
                              "0000000000000000",
                          }));
}

TEST_F(GfxTest, SpanCountsAtTheScreenEdges) {
    vemo_bitmap *t = screen();
    EXPECT_EQ(draw_hline(t, 140, 130, 0, 7), 0);
    // Of -5 to 2 only columns 0, 1 and 2 are on the bitmap.
    EXPECT_EQ(draw_hline(t, -5, 2, 1, 7), 3);
    EXPECT_EQ(row(t, 1, 0, 4), "7770");
    EXPECT_EQ(draw_vline(t, 127, 200, 120, 7), 8);
    EXPECT_EQ(draw_rectfill(t, -1000, -1000, 1000, 1000, 1), 128 * 128);
    EXPECT_EQ(draw_rectfill(t, 200, 0, 300, 10, 1), 0);
}

TEST_F(GfxTest, FillPatternsAndTransparency) {
    vemo_bitmap *t = screen();
    // 1 appears in neither colour byte used below, so it marks the pixels that kept the old
    // colour.
    fill(t, 1);
    // 0x5a5a: low nibble c where the bit is 0, high nibble 9 where it is 1; with the
    // transparency bit the 1 bits keep the old colour and still count.
    pstate.fill_pattern = 0x5a5a;
    // The pattern is read from its top bit, row by row: the first nibble 5 is 0101 and gives c9c9,
    // the second, a, is 1010 and gives 9c9c.
    EXPECT_EQ(draw_rectfill(t, 0, 0, 7, 7, 0x9c), 64);
    pstate.fill_pattern = 0x5a5a | FILLP_TRANSPARENT;
    EXPECT_EQ(draw_rectfill(t, 8, 0, 15, 7, 0x9c), 64);
    // 0x8000 touches exactly the pixels with x & 3 = 0 and y & 3 = 0.
    pstate.fill_pattern = 0x8000;
    EXPECT_EQ(draw_rectfill(t, 0, 8, 7, 15, 0x3e), 64);
    pstate.fill_pattern = 0x8000 | FILLP_TRANSPARENT;
    EXPECT_EQ(draw_rectfill(t, 8, 8, 15, 15, 0x3e), 64);
    EXPECT_EQ(picture(t), rows({
                              "c9c9c9c9c1c1c1c1",
                              "9c9c9c9c1c1c1c1c",
                              "c9c9c9c9c1c1c1c1",
                              "9c9c9c9c1c1c1c1c",
                              "c9c9c9c9c1c1c1c1",
                              "9c9c9c9c1c1c1c1c",
                              "c9c9c9c9c1c1c1c1",
                              "9c9c9c9c1c1c1c1c",
                              "3eee3eee1eee1eee",
                              "eeeeeeeeeeeeeeee",
                              "eeeeeeeeeeeeeeee",
                              "eeeeeeeeeeeeeeee",
                              "3eee3eee1eee1eee",
                              "eeeeeeeeeeeeeeee",
                              "eeeeeeeeeeeeeeee",
                              "eeeeeeeeeeeeeeee",
                          }));
}

TEST_F(GfxTest, VerticalSpansTakeTheColumnsPatternBit) {
    vemo_bitmap *t = screen();
    fill(t, 1);
    // One bit per row, moving left as y grows: nibbles 1, 2, 4 and 8 put the 5 in columns 3, 2, 1
    // and 0, and again four columns further.
    pstate.fill_pattern = 0x1248;
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(draw_vline(t, x, 0, 7, 0x50), 8);
    // Now the 1 bits keep the old 1 and the others get colour 0; the spans run upwards, which must
    // not change count or pattern.
    pstate.fill_pattern = 0x1248 | FILLP_TRANSPARENT;
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(draw_vline(t, x, 15, 8, 0x50), 8);
    EXPECT_EQ(picture(t, 0, 0, 8, 16), rows({
                                           "00050005",
                                           "00500050",
                                           "05000500",
                                           "50005000",
                                           "00050005",
                                           "00500050",
                                           "05000500",
                                           "50005000",
                                           "00010001",
                                           "00100010",
                                           "01000100",
                                           "10001000",
                                           "00010001",
                                           "00100010",
                                           "01000100",
                                           "10001000",
                                       }));
}

TEST_F(GfxTest, BitplaneMasks) {
    struct {
        // The low nibble of 0x5f5e is the write mask and the high nibble the read mask: result =
        // (old & ~write) | (colour & read & write). For 0x6c, with old 3 and colour 14, that is 3
        // | (14 & 6 & 12) = 3 | 4 = 7.
        int bitplane, old, colour, result;
    } cases[] = {
        {0xff, 5, 14, 14},   // both masks 15: a plain store
        {0x3f, 0, 14, 2},    // read mask 3: the colour's two low bits
        {0xf3, 0xc, 5, 0xd}, // write mask 3: the two high bits of the old pixel stay
        {0x0f, 9, 14, 0},    // read mask 0 clears the written bits
        {0x30, 9, 14, 9},    // write mask 0 changes nothing
        {0x5a, 5, 15, 5},    {0x6c, 3, 14, 7},
    };
    vemo_bitmap *t = screen();
    for (auto k : cases) {
        SCOPED_TRACE(k.bitplane);
        poke(0x5f5e, k.bitplane);
        // Four routes to the same single pixel must agree in the result; the old value is put back
        // before each one.
        for (int op = 0; op < 4; op++) {
            t->rows[0][0] = uint8_t(k.old);
            switch (op) {
            case 0:
                putpixel(t, 0, 0, k.colour, 0);
                break;
            case 1:
                EXPECT_EQ(draw_hline(t, 0, 0, 0, k.colour), 1);
                break;
            case 2:
                EXPECT_EQ(draw_vline(t, 0, 0, 0, k.colour), 1);
                break;
            case 3:
                EXPECT_EQ(draw_line(t, 0, 0, 0, 0, k.colour), 1);
                break;
            }
            EXPECT_EQ(t->rows[0][0], k.result) << op;
        }
    }
}

TEST_F(GfxTest, InvertedSpanPaintsOutsideTheInterval) {
    vemo_bitmap *t = screen();
    // The interval holds both ends: 128 - 11 = 117.
    EXPECT_EQ(draw_hline_inv(t, 10, 20, 5, 7), 117);
    EXPECT_EQ(row(t, 5), std::string(10, '7') + std::string(11, '0') + std::string(107, '7'));
    EXPECT_EQ(draw_hline_inv(t, 10, 200, 6, 7), 10); // nothing after an interval past the edge
    EXPECT_EQ(row(t, 6), std::string(10, '7') + std::string(118, '0'));
    EXPECT_EQ(draw_hline_inv(t, -50, -10, 7, 7), 128);
    clip(4, 0, 30, 8);
    // Clip columns 4 to 29 minus 10 to 20 leave 4 to 9 and 21 to 29, 6 + 9 = 15.
    EXPECT_EQ(draw_hline_inv(t, 20, 10, 0, 8), 15);
    EXPECT_EQ(row(t, 0, 0, 32), "00008888880000000000088888888800");
    EXPECT_EQ(draw_hline_inv(t, 20, 10, 8, 8), 0); // row outside the clip
}

// The word-at-a-time spans against the pixel rule applied pixel by pixel.
TEST_F(GfxTest, SpansMatchThePixelRule) {
    // A fixed seed, so a failing iteration number means the same case on the next run.
    std::mt19937 rng(11);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    vemo_bitmap *t = screen();
    std::vector<uint8_t> start(128 * 128);
    for (auto &v : start)
        v = uint8_t(rng() & 15);
    vemo_bitmap_ptr ref = bitmap(128, 128);
    for (int it = 0; it < 2000; it++) {
        std::copy(start.begin(), start.end(), t->pixels);
        // Left can exceed right here and right can pass the bitmap's edge, so empty and oversized
        // clips are asked for too.
        clip(any(0, 40), any(0, 40), any(30, 140), any(30, 140));
        poke(0x5f5e, any(0, 255));
        const uint32_t pattern = uint32_t(rng() & 0x1ffff);
        pstate.fill_pattern = int32_t(pattern);
        const int colour = any(0, 255), op = any(0, 3);
        int x0 = any(-20, 150), x1 = any(-20, 150), y0 = any(-20, 150), y1 = any(-20, 150);
        if (op != 3 && any(0, 1)) x1 = x0 + any(-6, 6); // short spans, inside one word
        int count = 0;
        // The reference: putpixel at every pixel the operation covers.
        std::copy(start.begin(), start.end(), ref->pixels);
        // Uses t's clip as stored, after clip() has set it, so both bitmaps are cut alike.
        vemo_set_clip(ref.get(), t->clip_x0, t->clip_y0, t->clip_x1, t->clip_y1);
        auto cover = [&](int x, int y) {
            // The expected count is the covered pixels inside the clip, whatever pattern and masks
            // do to them. putpixel() takes the pattern as an argument, while the spans read it
            // from pstate.
            if (gfx_clip_of(t).holds(x, y)) count++;
            putpixel(ref.get(), x, y, colour, pattern);
        };
        int got = 0;
        switch (op) {
        case 0:
            got = draw_hline(t, x0, x1, y0, colour);
            for (int x = std::min(x0, x1); x <= std::max(x0, x1); x++)
                cover(x, y0);
            break;
        case 1:
            got = draw_vline(t, x0, y0, y1, colour);
            for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++)
                cover(x0, y);
            break;
        case 2:
            got = draw_hline_inv(t, x0, x1, y0, colour);
            // One column beyond each edge is enough, since putpixel() and the count drop what lies
            // outside the clip.
            for (int x = -1; x <= 128; x++)
                if (x < std::min(x0, x1) || x > std::max(x0, x1)) cover(x, y0);
            break;
        case 3:
            got = draw_rectfill(t, x0, y0, x1, y1, colour);
            for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++)
                for (int x = std::min(x0, x1); x <= std::max(x0, x1); x++)
                    cover(x, y);
            break;
        }
        ASSERT_EQ(got, count) << it;
        // Compares the whole bitmap, so a stray write outside the covered pixels fails as well.
        ASSERT_EQ(0, std::memcmp(t->pixels, ref->pixels, 128 * 128)) << it << " op " << op;
    }
}

// ---- Sprite copies.

namespace {
// Sheet pixel (x, y) = (x + y) & 15.
void diagonal_sheet(vemo_bitmap *sheet) {
    // The value changes along both axes, so a shift or a mirror image in either direction shows up
    // in the pictures.
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++)
            sheet->rows[y][x] = uint8_t((x + y) & 15);
}
} // namespace

// spr(): the sheet rectangle goes through the draw palette into a scratch bitmap filled with 16,
// then onto the screen with values of 16 and more left out.
TEST_F(GfxTest, SpriteBlitWithFlipsPaletteAndClip) {
    diagonal_sheet(cart()->gfx);
    pstate.draw_pal[3] = 0x1f; // transparent by bit 4
    pstate.draw_pal[5] = 0x23; // transparent for sprites by bit 5
    pstate.draw_pal[7] = 12;
    // Sprite 15 two wide reads only columns 120-127, mirrored into the first eight columns.
    vemo_bitmap_ptr wide = bitmap(16, 8, 16);
    // Mirroring puts column 127 first: row 0 reads 15 down to 8, fedcba98. The eight columns past
    // the sheet's edge keep the 16 the bitmap was filled with, which prints as +.
    ruma7_blit(cart()->gfx, wide.get(), 120, 0, 0, 0, 16, 8, true, false, pstate.draw_pal);
    EXPECT_EQ(picture(wide.get(), 0, 0, 16, 8), rows({
                                                    "fedcba98++++++++",
                                                    "+fedcba9++++++++",
                                                    "1+fedcba++++++++",
                                                    "21+fedcb++++++++",
                                                    "+21+fedc++++++++",
                                                    "4+21+fed++++++++",
                                                    "+4+21+fe++++++++",
                                                    "6+4+21+f++++++++",
                                                }));
    vemo_bitmap_ptr upside = bitmap(8, 8, 16);
    ruma7_blit(cart()->gfx, upside.get(), 0, 0, 0, 0, 8, 8, false, true, pstate.draw_pal);
    EXPECT_EQ(picture(upside.get(), 0, 0, 8, 8), rows({
                                                     "c89abcde",
                                                     "6c89abcd",
                                                     "+6c89abc",
                                                     "4+6c89ab",
                                                     "+4+6c89a",
                                                     "2+4+6c89",
                                                     "12+4+6c8",
                                                     "+12+4+6c",
                                                 }));
    // Both print as +, so the exact values are checked here: the palette entries are stored with
    // their high bits, 5 as 0x23 and 3 as 0x1f.
    EXPECT_EQ(upside->rows[2][0], 0x23);
    EXPECT_EQ(upside->rows[4][0], 0x1f);

    // Columns and rows 2 to 13 remain. wide at x = -3 starts with its column 5, an a in the top
    // row; upside at y = -1 starts with its row 3.
    clip(2, 2, 14, 14);
    ruma7_draw_sprite(wide.get(), screen(), 0, 0, -3, 9, 16, 8);  // cut left and below
    ruma7_draw_sprite(upside.get(), screen(), 0, 0, 9, -1, 8, 8); // cut above and right
    EXPECT_EQ(picture(screen()), rows({
                                     "0000000000000000",
                                     "0000000000000000",
                                     "000000000406c800",
                                     "0000000000406c00",
                                     "0000000002040600",
                                     "0000000001204000",
                                     "0000000000120400",
                                     "0000000000000000",
                                     "0000000000000000",
                                     "00a9800000000000",
                                     "00ba900000000000",
                                     "00cba00000000000",
                                     "00dcb00000000000",
                                     "00edc00000000000",
                                     "0000000000000000",
                                     "0000000000000000",
                                 }));
}

TEST_F(GfxTest, SpritePatternMasksAndMapTilePalette) {
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            cart()->gfx->rows[y][x] = uint8_t((x + 8 * y) & 15);
    // The low nibble is the colour for pattern bit 0 and the high nibble the one for bit 1: entry
    // 3 is 0xc3, so sheet value 3 draws 3 or c.
    for (int i = 0; i < 16; i++)
        pstate.secondary_pal[i] = ((15 - i) << 4) | i; // pattern bit 1 draws 15 - v
    vemo_bitmap *t = screen();
    fill(t, 1);
    pstate.fill_pattern = int32_t(0x5a5a | FILLP_SPRITE);
    ruma7_draw_sprite(cart()->gfx, t, 0, 0, 0, 0, 8, 8);
    pstate.fill_pattern = int32_t(0x5a5a | FILLP_SPRITE | FILLP_TRANSPARENT);
    ruma7_draw_sprite(cart()->gfx, t, 0, 0, 8, 0, 8, 8);
    // Without the sprite flag the pattern is not used; the read mask is.
    pstate.fill_pattern = 0x5a5a;
    // Read mask 3 keeps the two low bits, so 4 to 7 come out as 0 to 3.
    poke(0x5f5e, 0x3f);
    ruma7_draw_sprite(cart()->gfx, t, 0, 0, 0, 8, 8, 8);
    // Both masks go back to 15, or the tile colours below would lose bits as well.
    poke(0x5f5e, 0xff);
    // Map tiles: entries with any of bits 4-7 are skipped; bit 8 does not count.
    const int32_t pal[16] = {0x1f, 9, 0x23, 3, 0x40, 5, 6, 7, 8, 0x102, 10, 11, 12, 13, 14, 0xf0};
    // Entries 0, 2, 4 and 15 have bits in 4-7 and leave the old 1; entry 9, 0x102, draws 2.
    ruma7_draw_sprite_pal(cart()->gfx, t, 0, 0, 8, 8, 8, 8, pal);
    EXPECT_EQ(picture(t), rows({
                              "0e2c4a6801214161",
                              "795b3d1f191b1d1f",
                              "0e2c4a6801214161",
                              "795b3d1f191b1d1f",
                              "0e2c4a6801214161",
                              "795b3d1f191b1d1f",
                              "0e2c4a6801214161",
                              "795b3d1f191b1d1f",
                              "0123012319131567",
                              "0123012382abcde1",
                              "0123012319131567",
                              "0123012382abcde1",
                              "0123012319131567",
                              "0123012382abcde1",
                              "0123012319131567",
                              "0123012382abcde1",
                          }));
}

TEST_F(GfxTest, SpriteCopiesIgnoreWhatLiesOffBothBitmaps) {
    diagonal_sheet(cart()->gfx);
    vemo_bitmap *t = screen();
    vemo_bitmap_ptr small = bitmap(4, 4, 16);
    // Offsets far outside either bitmap, and sizes that would wrap 32-bit sums.
    const int far[] = {-2147483647 - 1, -100000, -4, 126, 100000, 2147483647};
    // The loop has no expectations of its own: it passes when the 36 pairs go through without a
    // crash.
    for (int a : far)
        for (int b : far) {
            ruma7_blit(cart()->gfx, small.get(), a, b, 0, 0, 2147483647, 2147483647, true, true,
                       pstate.draw_pal);
            ruma7_draw_sprite(cart()->gfx, t, 0, 0, a, b, 2147483647, 3);
            ruma7_draw_sprite_pal(cart()->gfx, t, a, b, 0, 0, 8, 8, pstate.draw_pal);
            ruma7_stretch_blit(small.get(), t, a, b, 2147483647, 7);
            // Here a and b are the target width and height, negative ones included.
            ruma7_stretch_blit(small.get(), t, 5, 5, a, b);
        }
    // Edge of the sheet: a sprite at column 126 gives only its first two columns.
    fill(t, 0);
    vemo_bitmap_ptr tmp = bitmap(8, 1, 16);
    ruma7_blit(cart()->gfx, tmp.get(), 126, 0, 0, 0, 8, 1, false, false, pstate.draw_pal);
    // 126 & 15 = e and 127 & 15 = f; the other six keep the fill value 16.
    EXPECT_EQ(picture(tmp.get(), 0, 0, 8, 1), "ef++++++\n");
}

TEST_F(GfxTest, StretchedBlits) {
    vemo_bitmap_ptr a = bitmap(8, 2);
    vemo_bitmap_ptr b = bitmap(16, 2);
    for (int x = 0; x < 8; x++) {
        a->rows[0][x] = uint8_t(x);
        a->rows[1][x] = uint8_t(8 + x);
        b->rows[1][x] = 16; // left half of the second row transparent
        b->rows[1][8 + x] = uint8_t(x);
    }
    for (int x = 0; x < 16; x++)
        b->rows[0][x] = uint8_t(x);
    vemo_bitmap *t = screen();
    ruma7_stretch_blit(a.get(), t, 0, 0, 16, 4); // each column and row twice
    // Target column i reads source column 2i + 1. In the second row sources 1 to 7 are 16 and
    // leave the old 0, then 9 to 15 give 1357.
    ruma7_stretch_blit(b.get(), t, 0, 4, 8, 2);  // columns 1, 3, ..., 15
    clip(1, 7, 15, 14);
    // Three times as wide and six times as high. Screen column 1 is target column 4 and reads
    // source column 4 / 3 = 1; rows 5 to 10 come from source row 0 and 11 to 16 from row 1, of
    // which the clip leaves 7 to 13.
    ruma7_stretch_blit(a.get(), t, -3, 5, 24, 12); // cut on all four sides
    EXPECT_EQ(picture(t), rows({
                              "0011223344556677",
                              "0011223344556677",
                              "8899aabbccddeeff",
                              "8899aabbccddeeff",
                              "13579bdf00000000",
                              "0000135700000000",
                              "0000000000000000",
                              "0112223334445550",
                              "0112223334445550",
                              "0112223334445550",
                              "0112223334445550",
                              "099aaabbbcccddd0",
                              "099aaabbbcccddd0",
                              "099aaabbbcccddd0",
                              "0000000000000000",
                              "0000000000000000",
                          }));
    // The same size is a plain sprite copy; sizes of 0 draw nothing.
    fill(t, 0);
    clip(0, 0, 128, 128);
    // The second row's 16s stay transparent here too, so its left half keeps the 0.
    ruma7_stretch_blit(b.get(), t, 100, 0, 16, 2);
    // Either size being 0 is enough to draw nothing.
    ruma7_stretch_blit(b.get(), t, 0, 0, 0, 2);
    ruma7_stretch_blit(b.get(), t, 0, 0, 5, 0);
    EXPECT_EQ(picture(t, 100, 0, 16, 2), rows({"0123456789abcdef", "0000000001234567"}));
    EXPECT_EQ(picture(t, 0, 0, 16, 2), rows({"0000000000000000", "0000000000000000"}));
}
