// Bitmaps, palettes and the drawing primitives.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/video.h"
#include "framework/lifecycle.h"

namespace {

// Checks the bitmap, clip, drawing and palette routines by running them on small bitmaps and
// comparing the pixels they leave with expected ones. The helper here wraps a new bitmap in an
// owning pointer, so a test's bitmaps are released when its body ends. Small 8-bit pictures are
// written and compared as text, while 32-bit pixels are compared as whole words. The fixture notes
// the count of live items before each test and compares it afterwards, which works because the
// body's locals are destroyed before TearDown runs. Copies onto the screen are judged by the
// record the presentation keeps of its last call.
vemo_bitmap_ptr make(int w, int h, int bpp = 8) { return vemo_bitmap_ptr(vemo_create_bitmap(w, h, bpp)); }

// An 8-bit bitmap as text: '.' for 0, then 1-9 and a-z for 1-35.
std::vector<std::string> grid(const vemo_bitmap *b) {
    // Reads through the row table and not vemo_getpixel, so pixels outside the clip rectangle show
    // up too.
    std::vector<std::string> out;
    for (int y = 0; y < b->height; y++) {
        std::string row;
        for (int x = 0; x < b->width; x++) {
            int v = b->rows[y][x];
            // The value 12 becomes 'a' + 2, which is 'c'. Values above 35 would run past 'z', so
            // tests that compare text keep to small indices.
            row += v == 0 ? '.' : v < 10 ? char('0' + v) : char('a' + v - 10);
        }
        out.push_back(row);
    }
    return out;
}

// Fills an 8-bit bitmap from text in the same form.
void fill(vemo_bitmap *b, const std::vector<std::string> &rows) {
    // The loops follow the bitmap's size and not the text's, so the text must have at least height
    // rows of width characters each. Writing through the row table ignores the clip.
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) {
            char c = rows[y][x];
            // The dot has to be tested first because it also sorts below '9'. A digit gives its
            // own value and 'c' gives 12, the reverse of what grid prints.
            b->rows[y][x] = uint8_t(c == '.' ? 0 : c <= '9' ? c - '0' : c - 'a' + 10);
        }
}

// What the presentation last received.
vemo_presentation &last_hook = vemo_last_presentation;

// Every test must give back what it created; the window-side globals are restored.
class Bitmap : public ::testing::Test {
  protected:
    // A baseline and not a fixed zero, so the check holds whatever was alive before the test
    // began.
    int items_before = 0;
    void SetUp() override {
        items_before = vemo_items_created;
        // last_hook is a reference, so this assignment resets vemo_last_presentation itself and
        // call counts start again from zero.
        last_hook = {};
    }
    void TearDown() override {
        // A test may have pointed this at one of its own bitmaps, which is already released by
        // now, so the pointer must not survive into the next test.
        vemo_screen = nullptr;
        // The palette counts as an item, so it has to go before the count is compared. It is null
        // when a test set none, and destroying null is accepted.
        vemo_destroy_palette(vemo_palette);
        vemo_palette = nullptr;
        EXPECT_EQ(vemo_items_created, items_before);
    }
};

} // namespace

TEST_F(Bitmap, CreationRefusesEmptySizesAndBlocksItCannotHave) {
    // Each row breaks a different limit. In {-3, -3, 32} the product of the sizes is a positive 9,
    // so checking the area alone would not catch it. {1, INT_MAX, 8} needs only one byte per row
    // but a row table of INT_MAX pointers, while {INT_MAX, 1, 32} has one row and a huge pixel
    // block.
    struct {
        int w, h, bpp;
    } refused[] = {
        {0, 5, 8}, {5, -1, 8}, {-3, -3, 32}, {5, 5, -8},
        // Pixel blocks or row tables past what the allocator gives: a failure, never a record
        // with a null block behind it.
        {30000, 30000, 32}, {INT_MAX, INT_MAX, 8}, {1, INT_MAX, 8}, {INT_MAX, 1, 32}, {4, 4, INT_MAX},
    };
    for (auto &c : refused) {
        EXPECT_EQ(vemo_create_bitmap(c.w, c.h, c.bpp), nullptr) << c.w << "x" << c.h << "x" << c.bpp;
        // A refused creation must also leave the item count as it was, with nothing half built
        // still counted.
        EXPECT_EQ(vemo_items_created, items_before);
    }
    EXPECT_EQ(vemo_destroy_bitmap(nullptr), nullptr);
    vemo_destroy_palette(nullptr);
}

TEST_F(Bitmap, NewBitmapIsZeroWithWholeClipAndRowTable) {
    for (int bpp : {8, 32}) {
        auto b = make(5, 3, bpp);
        ASSERT_TRUE(b);
        // Each pass sees exactly one more item, because the bitmap of the previous pass was
        // released at the end of the loop body.
        EXPECT_EQ(vemo_items_created, items_before + 1);
        EXPECT_EQ(b->flags, 0u);
        EXPECT_EQ(b->clip_x0, 0);
        EXPECT_EQ(b->clip_x1, 5);
        EXPECT_EQ(b->clip_y0, 0);
        EXPECT_EQ(b->clip_y1, 3);
        // The row table starts directly behind the record: b.get() + 1 is the address one whole
        // record further on.
        EXPECT_EQ(reinterpret_cast<uint8_t *>(b->rows), reinterpret_cast<uint8_t *>(b.get() + 1));
        for (int y = 0; y < 3; y++) {
            // Offsets are in bytes, as rows and pixels are byte pointers. At 32 bits, row 2 starts
            // at 2 * 5 * 32 / 8 = 40.
            EXPECT_EQ(b->rows[y], b->pixels + y * 5 * bpp / 8);
            for (int x = 0; x < 5; x++) EXPECT_EQ(vemo_getpixel(b.get(), x, y), 0);
        }
        EXPECT_EQ(vemo_bitmap_pixel_bytes(b.get()), uint64_t(15 * bpp / 8));
    }
    vemo_rgb_palette *p = vemo_create_palette();
    ASSERT_TRUE(p);
    // Palettes and bitmaps share one counter, and both bitmaps from the loop are gone by this
    // point.
    EXPECT_EQ(vemo_items_created, items_before + 1);
    // The OR of the three channels is zero only if each of them is zero.
    for (int i = 0; i < 256; i++) EXPECT_EQ(p->rgb[i][0] | p->rgb[i][1] | p->rgb[i][2], 0);
    vemo_destroy_palette(p);
}

TEST_F(Bitmap, OtherDepthsExistButNothingDrawsOnThem) {
    auto b = make(4, 4, 16);
    ASSERT_TRUE(b);
    // 4 x 4 pixels of two bytes make 32 bytes. The pattern is non-zero so that both a write and a
    // clear can be seen.
    std::memset(b->pixels, 0x5A, 32);
    // It has the same depth as the target, so a depth mismatch is not what stops the copies below.
    // It is all zero, so an opaque copy that did write would turn 0x5A bytes into 0.
    auto sprite = make(4, 4, 16);
    vemo_putpixel(b.get(), 1, 1, 7);
    vemo_hline(b.get(), 0, 3, 0, 7);
    vemo_rectfill(b.get(), 0, 0, 3, 3, 7);
    vemo_line(b.get(), 0, 0, 3, 2, 7);
    vemo_draw_sprite(sprite.get(), b.get(), 0, 0, 0, 0, 4, 4);
    vemo_blit(sprite.get(), b.get(), 0, 0, 0, 0, 4, 4);
    vemo_stretch_blit(sprite.get(), b.get(), 0, 0, 2, 2, 0);
    for (int i = 0; i < 32; i++) ASSERT_EQ(b->pixels[i], 0x5A) << i;
    // Reading is refused as well: the bytes there are 0x5A, yet the result is 0.
    EXPECT_EQ(vemo_getpixel(b.get(), 1, 1), 0);
    // Clearing is the exception, since it works on bytes and needs no knowledge of the pixel
    // format.
    vemo_clear_bitmap(b.get());
    for (int i = 0; i < 32; i++) ASSERT_EQ(b->pixels[i], 0) << i;
}

// Whole packed rows go in one block; anything else row by row. Each case against a pixel loop,
// including a bitmap whose rows are its own (reversed) and so not one block.
TEST_F(Bitmap, RowCopiesMatchAPixelLoop) {
    // sw x sh is the source and dw x dh the target. Columns 0 to w and source rows y0 up to but
    // not including y1 land at offset dx, dy, so y0 equal to y1 copies nothing.
    struct {
        int sw, sh, dw, dh, dx, dy, w, y0, y1;
        bool reversed_dst;
    } cases[] = {
        {8, 6, 8, 6, 0, 0, 8, 0, 6, false},  // one block
        {8, 6, 8, 9, 0, 2, 8, 1, 6, false},  // one block, shifted down
        {8, 6, 12, 6, 0, 0, 8, 0, 6, false}, // wider target: rows
        {8, 6, 12, 6, 3, 0, 8, 0, 6, false}, // column offset
        {8, 6, 8, 6, 0, 0, 5, 0, 6, false},  // part of each row
        {8, 6, 8, 6, 0, 0, 8, 0, 6, true},   // rows not back to back
        {8, 6, 8, 6, 0, 0, 8, 4, 4, false},  // no rows
    };
    for (const auto &c : cases) {
        auto src = make(c.sw, c.sh), dst = make(c.dw, c.dh);
        // The 48 values are all different and none is zero, even after wrapping at 256, so a
        // skipped or misplaced pixel differs from what is expected.
        for (int i = 0; i < c.sw * c.sh; i++) src->pixels[i] = uint8_t(i * 7 + 1);
        std::vector<uint8_t *> own;
        if (c.reversed_dst) {
            // Only the order of the row pointers changes; the pixel block stays. With six rows of
            // eight pixels, row 0 now starts at byte 40 and row 5 at byte 0.
            for (int y = 0; y < c.dh; y++) own.push_back(dst->pixels + (c.dh - 1 - y) * c.dw);
            std::copy(own.begin(), own.end(), dst->rows);
        }
        std::vector<uint8_t> want(size_t(c.dw * c.dh), 0);
        // The target position is taken as a byte offset from the row pointer, which makes the
        // expectation right for reversed rows as well. In the shifted case source row 1 goes to
        // row 3, which starts at byte 24.
        for (int y = c.y0; y < c.y1; y++)
            for (int x = 0; x < c.w; x++) want[size_t(dst->rows[y + c.dy] - dst->pixels) + size_t(c.dx + x)] = src->rows[y][x];
        // Packed says only that the rows lie back to back in order. The 12-wide targets are packed
        // too, although copying 8 columns into them has to go row by row.
        EXPECT_EQ(vemo_rows_packed(dst.get()), !c.reversed_dst);
        vemo_copy_rows8(src.get(), dst.get(), c.dx, c.dy, c.w, c.y0, c.y1);
        EXPECT_EQ(std::vector<uint8_t>(dst->pixels, dst->pixels + c.dw * c.dh), want) << c.dw << " " << c.dx << " " << c.w;
        vemo_clear_bitmap(dst.get());
        EXPECT_EQ(std::vector<uint8_t>(dst->pixels, dst->pixels + c.dw * c.dh), std::vector<uint8_t>(want.size(), 0));
    }
}

TEST_F(Bitmap, PixelsOutsideTheClipAreNeitherWrittenNorRead) {
    auto b = make(16, 16);
    struct {
        int x, y;
    } outside[] = {{16, 3}, {3, -1}, {-1, 0}, {0, 16}, {INT_MIN, INT_MIN}, {INT_MAX, 5}};
    // Covers one step past each edge and the ends of the int range, where an index worked out
    // before the bounds check would overflow.
    for (auto &p : outside) {
        vemo_putpixel(b.get(), p.x, p.y, 9);
        EXPECT_EQ(vemo_getpixel(b.get(), p.x, p.y), 0);
    }
    for (auto &row : grid(b.get())) EXPECT_EQ(row, std::string(16, '.'));
    // Inclusive lower and exclusive upper bounds.
    vemo_set_clip(b.get(), 2, 3, 6, 7);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) vemo_putpixel(b.get(), x, y, 1);
    int n = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
            // Inside pixels read 1 and outside ones 0, so the sum counts the pixels inside: 4
            // columns by 4 rows, 16.
            n += vemo_getpixel(b.get(), x, y);
            // Looks at memory directly, because vemo_getpixel returns 0 outside the clip even if a
            // pixel had been written there.
            if (!inside) { ASSERT_EQ(b->rows[y][x], 0) << x << "," << y; }
        }
    EXPECT_EQ(n, 16);
    EXPECT_EQ(vemo_getpixel(nullptr, 0, 0), 0);
    vemo_put_pixel(nullptr, 0, 0, 1);

    auto c = make(2, 2, 32);
    // The colour goes through a signed int; the casts on the way in and out keep the bit pattern,
    // top byte included.
    vemo_putpixel(c.get(), 1, 0, int(0xFF102030));
    EXPECT_EQ(uint32_t(vemo_getpixel(c.get(), 1, 0)), 0xFF102030u);
    // An 8-bit bitmap keeps the low byte of the colour, so 0x1234 is stored as 0x34.
    vemo_putpixel(b.get(), 3, 3, 0x1234);
    EXPECT_EQ(vemo_getpixel(b.get(), 3, 3), 0x34);

    // The code adds one bit for each side a point is beyond. (1, 2) is left of and above the clip
    // and gives 3; (6, 7) sits on both exclusive upper bounds and already counts as outside with
    // 12; (5, 6) is the last pixel inside.
    EXPECT_EQ(code_point(b.get(), 1, 2), 1 + 2);
    EXPECT_EQ(code_point(b.get(), 6, 7), 4 + 8);
    EXPECT_EQ(code_point(b.get(), 5, 6), 0);
}

TEST_F(Bitmap, ClipRectangleIsClampedAndSharesOneSavedSlot) {
    auto b = make(16, 16);
    // Bounds past the bitmap are pulled to its edges, here -5 to 0 and 100 to 16, while the y
    // bounds 2 and 10 fit and stay.
    vemo_set_clip(b.get(), -5, 2, 100, 10);
    EXPECT_EQ(b->clip_x0, 0);
    EXPECT_EQ(b->clip_y0, 2);
    EXPECT_EQ(b->clip_x1, 16);
    EXPECT_EQ(b->clip_y1, 10);
    // The ends come in reverse order and both lie outside, so the span has to be put in order and
    // cut to columns 0 to 15.
    vemo_hline(b.get(), 20, -3, 5, 1);
    auto g = grid(b.get());
    EXPECT_EQ(g[5], std::string(16, '1'));
    EXPECT_EQ(g[4], std::string(16, '.'));

    // A reversed rectangle leaves nothing inside.
    vemo_set_clip(b.get(), 8, 8, 4, 4);
    vemo_rectfill(b.get(), 0, 0, 15, 15, 2);
    vemo_line(b.get(), 0, 0, 15, 15, 2);
    EXPECT_EQ(grid(b.get()), g);

    auto a = make(16, 16), small = make(8, 8);
    vemo_set_clip(a.get(), 1, 2, 3, 4);
    vemo_set_clip(b.get(), 5, 6, 7, 8);
    // There is one slot for all bitmaps, so the second save replaces the first, and restoring a
    // yields the rectangle saved from b.
    vemo_save_clip(a.get());
    vemo_save_clip(b.get());
    vemo_restore_clip(a.get());
    EXPECT_EQ(a->clip_x0, 5);
    EXPECT_EQ(a->clip_y0, 6);
    EXPECT_EQ(a->clip_x1, 7);
    EXPECT_EQ(a->clip_y1, 8);
    // Restoring a larger bitmap's rectangle into a smaller one stays inside the smaller one.
    vemo_reset_clip(b.get());
    vemo_save_clip(b.get());
    vemo_restore_clip(small.get());
    EXPECT_EQ(small->clip_x1, 8);
    EXPECT_EQ(small->clip_y1, 8);
    vemo_restore_clip(small.get());
    EXPECT_EQ(small->clip_x1, 8);
}

TEST_F(Bitmap, ClipFieldsSetDirectlyPastTheBitmapStillBoundEveryWrite) {
    auto b = make(6, 4), sprite = make(3, 3);
    vemo_rectfill(sprite.get(), 0, 0, 2, 2, 5);
    // Writes the fields directly to get round the clamping in vemo_set_clip. Every routine below
    // must then hold to the bitmap's own size as well as to the clip.
    b->clip_x0 = -50;
    b->clip_y0 = INT_MIN;
    b->clip_x1 = 1000;
    b->clip_y1 = INT_MAX;
    vemo_rectfill(b.get(), -100, -100, 100, 100, 1);
    vemo_hline(b.get(), INT_MIN, INT_MAX, 3, 2);
    vemo_vline(b.get(), 5, INT_MIN, INT_MAX, 3);
    vemo_line(b.get(), -1000, -1000, 1000, 1000, 4);
    vemo_line_noclip(b.get(), -1000, 1000, 1000, -1000, 4);
    vemo_draw_sprite(sprite.get(), b.get(), 0, 0, 4, 2, 3, 3);
    // The solid sprite is stretched over -5 to 34 in both directions, which covers the whole 6 x 4
    // bitmap, so its last pixel must end up as 5.
    vemo_stretch_blit(sprite.get(), b.get(), -5, -5, 40, 40, 1);
    EXPECT_EQ(vemo_getpixel(b.get(), 5, 3), 5);
}

TEST_F(Bitmap, SpansAndRectanglesGolden) {
    auto b = make(6, 6);
    // Colour 1 draws the left and bottom edges and colour 3 the top and right ones. Colour 2 fills
    // the inside and the two corners where they meet, top left and bottom right.
    vemo_rect_lit(b.get(), 1, 1, 4, 4, 1, 2, 3);
    EXPECT_EQ(grid(b.get()), (std::vector<std::string>{
                                 "......",
                                 ".2333.",
                                 ".1223.",
                                 ".1223.",
                                 ".1112.",
                                 "......",
                             }));

    // Corners in either order; both corners included.
    auto c = make(8, 8);
    vemo_rectfill(c.get(), 5, 5, 2, 2, 1);
    // An outline only two rows high has no inside, so its top and bottom edges fill rows 0 and 1
    // completely.
    vemo_rect(c.get(), 6, 0, 0, 1, 2);
    vemo_vline(c.get(), 7, 7, 3, 3);
    EXPECT_EQ(grid(c.get()), (std::vector<std::string>{
                                 "2222222.",
                                 "2222222.",
                                 "..1111..",
                                 "..1111.3",
                                 "..1111.3",
                                 "..1111.3",
                                 ".......3",
                                 ".......3",
                             }));

    // Cut at every edge of a clip rectangle inside the bitmap.
    auto d = make(8, 8);
    vemo_set_clip(d.get(), 1, 1, 7, 7);
    vemo_rectfill(d.get(), -5, -5, 20, 20, 7);
    // The top and bottom edges at -3 and 10 are cut away and must not be moved onto the clip's
    // border. Only the sides at columns 2 and 5 remain.
    vemo_rect(d.get(), 2, -3, 5, 10, 4);
    // This and the next two calls fall wholly on rows or columns just outside the clip, so no 9
    // may appear in the result.
    vemo_hline(d.get(), -9, 9, 0, 9);
    vemo_vline(d.get(), 7, -9, 9, 9);
    vemo_rect(d.get(), 0, 0, 7, 7, 9);
    EXPECT_EQ(grid(d.get()), (std::vector<std::string>{
                                 "........",
                                 ".747747.",
                                 ".747747.",
                                 ".747747.",
                                 ".747747.",
                                 ".747747.",
                                 ".747747.",
                                 "........",
                             }));

    // 32 bits: whole words.
    auto e = make(3, 2, 32);
    vemo_rectfill(e.get(), 0, 0, 1, 1, int(0x80FF0001));
    EXPECT_EQ(uint32_t(vemo_getpixel(e.get(), 1, 1)), 0x80FF0001u);
    // The rectangle includes column 1 but not column 2.
    EXPECT_EQ(vemo_getpixel(e.get(), 2, 1), 0);
    vemo_clear_bitmap(e.get());
    EXPECT_EQ(vemo_getpixel(e.get(), 1, 1), 0);
}

TEST_F(Bitmap, LinesGolden) {
    struct {
        int x0, y0, x1, y1;
        bool clipped;
        std::vector<std::string> want;
    } cases[] = {
        {3, 3, 3, 3, true, {"......", "......", "......", "...1..", "......"}},
        {0, 0, 3, 1, false, {"11....", "..11..", "......", "......", "......"}},
        // Both ends left of the clip.
        {-5, 0, -1, 4, true, {"......", "......", "......", "......", "......"}},
        {-1, -1, -1, 9, true, {"......", "......", "......", "......", "......"}},
        // Vertical and horizontal lines are spans, clipped at both ends.
        {4, 9, 4, -9, true, {"....1.", "....1.", "....1.", "....1.", "....1."}},
        {-9, 2, 9, 2, true, {"......", "......", "111111", "......", "......"}},
        // The diagonal across the whole rectangle, clipped at both ends.
        {-3, -3, 10, 10, true, {"1.....", ".1....", "..1...", "...1..", "....1."}},
        // Rounding of the clip steps: (5, -4) after the first, then (1, 0), not (2, 0).
        {-2, 4, 7, -5, true, {".1....", ".1....", "1.....", "......", "......"}},
    };
    for (auto &c : cases) {
        auto b = make(6, 5);
        // The flag chooses which of the two line routines draws the case; the expected picture is
        // compared in the same way for both.
        if (c.clipped)
            vemo_line(b.get(), c.x0, c.y0, c.x1, c.y1, 1);
        else
            vemo_line_noclip(b.get(), c.x0, c.y0, c.x1, c.y1, 1);
        EXPECT_EQ(grid(b.get()), c.want) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    }

    // A clipped line's middle part is drawn from the end clipped last: (0, 1) to (7, 2).
    auto b = make(8, 4);
    // The exact line has y = 1.8 at x = 0 and y = 3.2 at x = 7. Whole-number clip steps give rows
    // 1 and 2 instead, and the eight columns split evenly between them.
    vemo_line(b.get(), -4, 1, 11, 4, 1);
    EXPECT_EQ(grid(b.get()), (std::vector<std::string>{
                                 "........",
                                 "1111....",
                                 "....1111",
                                 "........",
                             }));

    // The left-edge crossing lands on the other end's row while the first end lay above.
    auto c = make(16, 16);
    vemo_line(c.get(), -4, -4, 0, 5, 1);
    for (auto &row : grid(c.get())) EXPECT_EQ(row, std::string(16, '.'));
}

TEST_F(Bitmap, ClippedLinesFollowTheUnclippedLine) {
    // A line inside the clip is drawn exactly as without one. A line cut by the clip keeps near
    // the same line drawn without a clip: the rounding of each clip step carries into the next
    // (the y step extrapolates from the x step's rounded point), which can shift the middle part
    // by up to three pixels.
    std::mt19937 rng(7);
    // Ends reach past all four sides of the small bitmap, so inside, cut and wholly hidden lines
    // all can occur.
    std::uniform_int_distribution<int> coord(-40, 60);
    // Shifted by 60, coordinates from -40 to 60 become 20 to 120, so a line on the large bitmap
    // never meets an edge and can serve as the reference.
    auto big = make(160, 160), b = make(40, 30);
    for (int n = 0; n < 400; n++) {
        int x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
        vemo_clear_bitmap(big.get());
        vemo_clear_bitmap(b.get());
        vemo_set_clip(b.get(), 3, 4, 37, 25);
        vemo_line_noclip(big.get(), x0 + 60, y0 + 60, x1 + 60, y1 + 60, 1);
        vemo_line(b.get(), x0, y0, x1, y1, 1);
        // Code 0 at both ends means that the whole line is inside, as the clip is a rectangle.
        // Such a line must match the reference pixel for pixel.
        bool inside = code_point(b.get(), x0, y0) == 0 && code_point(b.get(), x1, y1) == 0;
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++) {
                bool in_clip = x >= 3 && x < 37 && y >= 4 && y < 25;
                int got = b->rows[y][x];
                if (!in_clip) {
                    ASSERT_EQ(got, 0);
                    continue;
                }
                if (inside) {
                    ASSERT_EQ(got, big->rows[y + 60][x + 60]) << x0 << "," << y0 << " " << x1 << "," << y1;
                    continue;
                }
                // For a cut line only the pixels that were drawn are compared with the reference.
                if (!got) continue;
                bool near = false;
                // Searches the 7 x 7 square around the same place in the reference and stops at
                // the first hit. The shift of 60 keeps the square inside the large bitmap.
                for (int j = -3; j <= 3 && !near; j++)
                    for (int i = -3; i <= 3 && !near; i++) near = big->rows[y + 60 + j][x + 60 + i];
                ASSERT_TRUE(near) << x0 << "," << y0 << " " << x1 << "," << y1 << " at " << x << "," << y;
            }
    }
}

TEST_F(Bitmap, LinesWithFarOffEndsStayInsideAndFinish) {
    auto b = make(32, 32);
    // Between INT_MIN and INT_MAX the difference is 2^32 - 1, which an int cannot hold, and a walk
    // over every pixel of such a line would take billions of steps.
    struct {
        int x0, y0, x1, y1;
    } far[] = {
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX, INT_MIN, INT_MIN, INT_MAX},
        {INT_MIN, 5, INT_MAX, 6},             {-20000, -20000, 20000, 20010},
        {INT_MIN, INT_MAX, 5, 5},             {INT_MAX, INT_MAX, INT_MAX - 1, INT_MIN},
    };
    for (auto &f : far) {
        vemo_clear_bitmap(b.get());
        vemo_set_clip(b.get(), 2, 2, 30, 30);
        vemo_line(b.get(), f.x0, f.y0, f.x1, f.y1, 1);
        // Even the variant without end clipping has to keep its pixels inside the clip rectangle,
        // since the border check below covers both colours.
        vemo_line_noclip(b.get(), f.x0, f.y0, f.x1, f.y1, 2);
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++)
                if (x < 2 || x >= 30 || y < 2 || y >= 30) { ASSERT_EQ(b->rows[y][x], 0); }
    }
    // The far diagonal passes through the bitmap's diagonal.
    vemo_clear_bitmap(b.get());
    vemo_reset_clip(b.get());
    vemo_line(b.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1);
    int drawn = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            if (b->rows[y][x]) {
                drawn++;
                // Rounding at the clipped ends may move the line by one pixel, so x and y may
                // differ by one.
                EXPECT_LE(std::abs(x - y), 1) << x << "," << y;
            }
    // At least one pixel for each of the 32 rows, so the line must not stop short of a corner.
    EXPECT_GE(drawn, 32);

    // A bitmap wider than the usual coordinate range is still drawn to its far end.
    auto wide = make(20000, 2);
    vemo_line(wide.get(), -5, 0, 20004, 1, 1);
    EXPECT_EQ(vemo_getpixel(wide.get(), 0, 0), 1);
    // The line may reach the last column in either row, but only one of the two pixels may be set.
    EXPECT_EQ(vemo_getpixel(wide.get(), 19999, 0) + vemo_getpixel(wide.get(), 19999, 1), 1);
}

TEST_F(Bitmap, ClipOfCopyRectangles) {
    auto src = make(8, 8), dst = make(16, 16);
    vemo_set_clip(dst.get(), 2, 2, 12, 12);
    // Moving a start edge moves both positions and shortens the size. In the second case sx = -2
    // becomes 0, dx goes from 4 to 6 and w from 4 to 2. In the fourth, dx = 0 lies two left of the
    // clip, so sx becomes 2 and w 2. Nothing left is shown by h = 0, while w may keep its value.
    struct {
        int in[6];   // sx, sy, dx, dy, w, h
        int want[6]; // after the clip
    } cases[] = {
        {{0, 0, 4, 4, 4, 4}, {0, 0, 4, 4, 4, 4}},
        {{-2, -1, 4, 4, 4, 4}, {0, 0, 6, 5, 2, 3}},    // source's top-left corner
        {{6, 5, 4, 4, 4, 4}, {6, 5, 4, 4, 2, 3}},      // source's far edges
        {{0, 0, 0, -1, 4, 4}, {2, 3, 2, 2, 2, 1}},     // clip's top-left corner
        {{0, 0, 10, 9, 4, 4}, {0, 0, 10, 9, 2, 3}},    // clip's far edges
        {{8, 0, 4, 4, 4, 4}, {8, 0, 4, 4, 4, 0}},      // past the source: h = 0
        {{0, 0, 12, 4, 4, 4}, {0, 0, 12, 4, 4, 0}},    // past the clip: h = 0
    };
    for (auto &c : cases) {
        int v[6];
        // vemo_clip changes its six values in place, so it works on a copy and the table stays as
        // it is.
        std::memcpy(v, c.in, sizeof v);
        vemo_clip(src.get(), dst.get(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        for (int i = 0; i < 6; i++) EXPECT_EQ(v[i], c.want[i]) << "case " << (&c - cases) << " value " << i;
    }
    // Any values at all: what is left lies inside the source and the clip.
    std::mt19937 rng(3);
    // The values sit around the source size 8 and the clip edge 12, and at the ends of int, where
    // adding a size to a position would overflow.
    int extremes[] = {INT_MIN, INT_MIN + 1, -70000, -9, -1, 0, 1, 3, 7, 8, 11, 12, 70000, INT_MAX};
    std::uniform_int_distribution<int> pick(0, std::size(extremes) - 1);
    auto sprite = make(8, 8);
    vemo_rectfill(sprite.get(), 0, 0, 7, 7, 3);
    for (int n = 0; n < 3000; n++) {
        int v[6];
        for (int &x : v) x = extremes[pick(rng)];
        int in[6];
        // Keeps the unclipped values, because each drawing call below has to do its own clipping
        // from them.
        std::memcpy(in, v, sizeof v);
        vemo_clip(src.get(), dst.get(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        // Positions are checked only when something is left to copy; with an empty size they carry
        // no promise.
        if (v[4] > 0 && v[5] > 0) {
            ASSERT_GE(v[0], 0);
            ASSERT_GE(v[1], 0);
            // Added in 64 bits so that the check itself cannot overflow.
            ASSERT_LE(int64_t(v[0]) + v[4], 8);
            ASSERT_LE(int64_t(v[1]) + v[5], 8);
            ASSERT_GE(v[2], 2);
            ASSERT_GE(v[3], 2);
            ASSERT_LE(int64_t(v[2]) + v[4], 12);
            ASSERT_LE(int64_t(v[3]) + v[5], 12);
        }
        vemo_draw_sprite(sprite.get(), dst.get(), in[0], in[1], in[2], in[3], in[4], in[5]);
        vemo_draw_sprite_h(sprite.get(), dst.get(), in[0], in[1], in[2], in[3], in[4], in[5]);
        vemo_draw_sprite_col(sprite.get(), dst.get(), in[0], in[1], in[2], in[3], in[4], in[5], 4, 1);
        vemo_blit(sprite.get(), dst.get(), in[0], in[1], in[2], in[3], in[4], in[5]);
        // This routine takes a target position and a target size, so the first two and last two
        // values are used. The lowest bit of n alternates opaque and transparent copies.
        vemo_stretch_blit(sprite.get(), dst.get(), in[0], in[1], in[4], in[5], n & 1);
        // The inner loops on their own, unclipped.
        vemo_draw_sprite8(sprite.get(), dst.get(), in[0], in[1], in[2], in[3], in[4], in[5]);
        vemo_draw_sprite8_h(sprite.get(), dst.get(), in[0], in[1], in[2], in[3], in[4], in[5]);
    }
    // The sprite is solid 3, so any pixel written outside the clip in any of the rounds is still
    // there to be found.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            if (x < 2 || x >= 12 || y < 2 || y >= 12) { ASSERT_EQ(dst->rows[y][x], 0); }
}

TEST_F(Bitmap, SpritesSkipIndexZeroAndClipAtEveryEdge) {
    auto s = make(3, 3);
    fill(s.get(), {"12.", "3.4", ".56"});
    auto d = make(6, 6);
    vemo_rectfill(d.get(), 0, 0, 5, 5, 9);
    vemo_set_clip(d.get(), 0, 0, 5, 5);
    // Drops the sprite's first row and column. Of what is left, ".4" and "56", the empty pixel
    // keeps the 9 beneath it.
    vemo_draw_sprite(s.get(), d.get(), 0, 0, -1, -1, 3, 3); // top-left corner
    vemo_draw_sprite(s.get(), d.get(), 0, 0, 3, 3, 3, 3);   // cut by the clip, not the bitmap
    // A width of 9 from column 1 is cut to the two columns the source has. They hold 2 and an
    // empty pixel, so only one pixel changes.
    vemo_draw_sprite(s.get(), d.get(), 1, 0, 2, 0, 9, 1);   // source's right edge
    EXPECT_EQ(grid(d.get()), (std::vector<std::string>{
                                 "942999",
                                 "569999",
                                 "999999",
                                 "999129",
                                 "999399",
                                 "999999",
                             }));

    // Depths must match: an 8-bit sprite on a 32-bit bitmap draws nothing.
    auto d32 = make(3, 3, 32);
    vemo_draw_sprite(s.get(), d32.get(), 0, 0, 0, 0, 3, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(vemo_getpixel(d32.get(), x, y), 0);
    vemo_draw_sprite(nullptr, d.get(), 0, 0, 0, 0, 3, 3);
    vemo_draw_sprite(s.get(), nullptr, 0, 0, 0, 0, 3, 3);
}

TEST_F(Bitmap, Sprites32BlendByAlphaAndKeepTheDestinationAlpha) {
    // The expected values agree with (under * (255 - a) + over * a) / 255, rounded down: for 0x10
    // under 0xFF at 128 that is 34672 / 255 = 135, or 0x87. The result's top byte is 0 whatever
    // the inputs held, so the sprite routine has to put the destination's alpha back.
    EXPECT_EQ(vemo_blend32(0xAA102030, 0xFFFFFFFF, 128), 0x00878F97u);
    EXPECT_EQ(vemo_blend32(0xAA102030, 0xFFFFFFFF, 0), 0x00102030u);
    EXPECT_EQ(vemo_blend32(0xAA102030, 0x11445566, 255), 0x00445566u);

    auto s = make(4, 1, 32), d = make(4, 1, 32);
    // One pixel for each alpha case: 0 leaves the target alone, 0xFF replaces its colours, 0x80
    // mixes, and 1 with black lowers each channel by one, as 16 * 254 / 255 rounds down to 15. The
    // target's alpha 0x33 stays in all four.
    const uint32_t src[4] = {0x00FFFFFF, 0xFF445566, 0x80FFFFFF, 0x01000000};
    const uint32_t under = 0x33102030;
    for (int x = 0; x < 4; x++) {
        vemo_putpixel(s.get(), x, 0, int(src[x]));
        vemo_putpixel(d.get(), x, 0, int(under));
    }
    vemo_draw_sprite(s.get(), d.get(), 0, 0, 0, 0, 4, 1);
    EXPECT_EQ(uint32_t(vemo_getpixel(d.get(), 0, 0)), under);
    EXPECT_EQ(uint32_t(vemo_getpixel(d.get(), 1, 0)), 0x33445566u);
    EXPECT_EQ(uint32_t(vemo_getpixel(d.get(), 2, 0)), 0x33878F97u);
    EXPECT_EQ(uint32_t(vemo_getpixel(d.get(), 3, 0)), 0x330F1F2Fu);
}

TEST_F(Bitmap, MirroredAndMappedCopies) {
    auto s = make(4, 2);
    fill(s.get(), {"12.3", ".45."});

    // The mirrored copies address the source mirrored: a clipped-away left part of the
    // destination removes the matching right part of the source.
    auto d = make(5, 3);
    vemo_draw_sprite_h(s.get(), d.get(), 0, 0, 1, 0, 4, 2);
    // Mirrored, the first row reads "3.21". Its two left columns fall off the target, which leaves
    // "21", the left part of the source.
    vemo_draw_sprite_h(s.get(), d.get(), 0, 0, -2, 2, 4, 1);
    EXPECT_EQ(grid(d.get()), (std::vector<std::string>{
                                 ".3.21",
                                 "..54.",
                                 "21...",
                             }));

    auto c = make(5, 3);
    vemo_draw_sprite_col(s.get(), c.get(), 0, 0, 1, 0, 4, 2, 7, 0);
    // The last argument mirrors the shape: unmirrored, the visible part would be ".8" and not
    // "88". Only the low byte of colour 0x108 is used on 8 bits.
    vemo_draw_sprite_col(s.get(), c.get(), 0, 0, -2, 2, 4, 1, 0x108, 1);
    EXPECT_EQ(grid(c.get()), (std::vector<std::string>{
                                 ".77.7",
                                 "..77.",
                                 "88...",
                             }));
    auto c32 = make(4, 1, 32);
    // With a fixed colour no palette is needed, so an 8-bit shape may go onto a 32-bit bitmap,
    // which the plain sprite copy refuses. The colour is stored as a whole word.
    vemo_draw_sprite_col(s.get(), c32.get(), 0, 0, 0, 0, 4, 1, int(0x80FF0000), 0);
    EXPECT_EQ(uint32_t(vemo_getpixel(c32.get(), 1, 0)), 0x80FF0000u);
    EXPECT_EQ(vemo_getpixel(c32.get(), 2, 0), 0);

    uint8_t map[256];
    for (int i = 0; i < 256; i++) map[i] = uint8_t(i + 10);
    auto p = make(4, 2);
    vemo_rectfill(p.get(), 0, 0, 3, 1, 1);
    // The map is applied to the sprite's pixels: 1, 2 and 3 become 11, 12 and 13, shown as b, c
    // and d. Index 0 is skipped before mapping, so the 1 beneath stays.
    vemo_draw_sprite_pal(s.get(), p.get(), 0, 0, 0, 0, 4, 2, map);
    EXPECT_EQ(grid(p.get()), (std::vector<std::string>{"bc1d", "1ef1"}));
    // Here the map is applied to the target's pixels and the sprite gives only the shape. The 11
    // written before becomes 21, shown as l, and pixels under index 0 stay.
    vemo_draw_sprite_shadow(s.get(), p.get(), 0, 0, 0, 0, 4, 2, map);
    EXPECT_EQ(grid(p.get()), (std::vector<std::string>{"lm1n", "1op1"}));
    // Only onto 8-bit bitmaps.
    vemo_draw_sprite_pal(s.get(), c32.get(), 0, 0, 0, 0, 4, 1, map);
    EXPECT_EQ(uint32_t(vemo_getpixel(c32.get(), 0, 0)), 0x80FF0000u);
}

TEST_F(Bitmap, ScreenDescriptorTakesNoPixelsButHandsCopiesToThePresentation) {
    // A record with pixels stands in for the screen so that any write would show.
    auto screen = make(8, 8), s = make(4, 4), s32 = make(4, 4, 32);
    vemo_rectfill(s.get(), 0, 0, 3, 3, 3);
    // A plain pointer that takes no ownership; the local still releases the bitmap.
    vemo_screen = screen.get();
    vemo_set_clip(screen.get(), 0, 0, 6, 6);

    vemo_putpixel(screen.get(), 1, 1, 5);
    vemo_hline(screen.get(), 0, 7, 2, 5);
    vemo_rect(screen.get(), 0, 0, 7, 7, 5);
    vemo_rectfill(screen.get(), 0, 0, 7, 7, 5);
    vemo_line(screen.get(), 0, 0, 7, 3, 5);
    vemo_clear_bitmap(screen.get());
    vemo_draw_sprite_col(s.get(), screen.get(), 0, 0, 0, 0, 4, 4, 5, 0);
    vemo_draw_sprite(s.get(), screen.get(), 0, 0, 0, 0, 4, 4);
    EXPECT_EQ(vemo_getpixel(screen.get(), 1, 1), 0);

    // The sprite call above already reached the presentation, so the record is cleared to let the
    // counts start from 1.
    last_hook = {};
    // Starting at source column 1 leaves three columns, and the clip edge at 6 cuts them to two.
    // The row at -1 is lost, so sy becomes 1, dy 0 and h 3. The presentation must get these
    // clipped values.
    vemo_draw_sprite(s.get(), screen.get(), 1, 0, 4, -1, 4, 4);
    EXPECT_EQ(last_hook.calls, 1);
    EXPECT_EQ(last_hook.src, s.get());
    EXPECT_EQ(last_hook.dst, screen.get());
    int got[] = {last_hook.sx, last_hook.sy, last_hook.dx, last_hook.dy, last_hook.w, last_hook.h,
                 last_hook.transparent};
    int want[] = {1, 1, 4, 0, 2, 3, 1};
    for (int i = 0; i < 7; i++) EXPECT_EQ(got[i], want[i]) << i;

    vemo_blit(s.get(), screen.get(), 0, 0, 0, 0, 4, 4);
    EXPECT_EQ(last_hook.calls, 2);
    EXPECT_EQ(last_hook.transparent, 0);
    vemo_stretch_blit(s.get(), screen.get(), 0, 0, 4, 4, 0); // same size: the opaque copy
    EXPECT_EQ(last_hook.calls, 3);
    EXPECT_EQ(last_hook.transparent, 0);
    vemo_stretch_blit(s.get(), screen.get(), 0, 0, 8, 8, 0); // scaled: never onto the screen
    vemo_draw_sprite(s32.get(), screen.get(), 0, 0, 0, 0, 4, 4); // depth differs
    vemo_draw_sprite(s.get(), screen.get(), 0, 0, 6, 0, 4, 4);   // clipped away
    vemo_draw_sprite(screen.get(), s.get(), 0, 0, 0, 0, 4, 4);   // the screen has nothing to read
    vemo_blit(screen.get(), s.get(), 0, 0, 0, 0, 4, 4);
    // None of the five calls before this may have reached the presentation.
    EXPECT_EQ(last_hook.calls, 3);
    for (auto &row : grid(screen.get())) EXPECT_EQ(row, "........");
}

TEST_F(Bitmap, OpaqueCopies) {
    // The 8-to-32-bit copy takes its colours from this global palette, which TearDown destroys.
    vemo_palette = vemo_create_palette();
    // Index 0 gets a visible colour to prove that an opaque copy converts it like any other index
    // instead of skipping it.
    vemo_palette->rgb[0][0] = 0x11;
    vemo_palette->rgb[3][0] = 0x12;
    vemo_palette->rgb[3][1] = 0x34;
    vemo_palette->rgb[3][2] = 0x56;
    auto s = make(3, 2);
    fill(s.get(), {"3.3", ".3."});
    auto d = make(4, 3);
    vemo_rectfill(d.get(), 0, 0, 3, 2, 1);
    vemo_blit(s.get(), d.get(), 0, 0, 1, 1, 3, 2);
    EXPECT_EQ(grid(d.get()), (std::vector<std::string>{"1111", "13.3", "1.3."}));

    auto d32 = make(3, 2, 32);
    vemo_blit(s.get(), d32.get(), 0, 0, 0, 0, 3, 2);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 0, 0)), 0xFF123456u);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 1, 0)), 0xFF110000u);
    // Never from 32 bits down to 8.
    vemo_blit(d32.get(), d.get(), 0, 0, 0, 0, 3, 2);
    EXPECT_EQ(grid(d.get())[0], "1111");
    auto e32 = make(3, 2, 32);
    // From source column 1 only two columns are left, and the target has only its last row free,
    // so 5 x 5 shrinks to 2 x 1.
    vemo_blit(d32.get(), e32.get(), 1, 0, 0, 1, 5, 5);
    EXPECT_EQ(uint32_t(vemo_getpixel(e32.get(), 0, 1)), 0xFF110000u);
    EXPECT_EQ(uint32_t(vemo_getpixel(e32.get(), 1, 1)), 0xFF123456u);
    EXPECT_EQ(vemo_getpixel(e32.get(), 2, 1), 0);
}

TEST_F(Bitmap, ScaledCopies) {
    auto wide = make(8, 1), narrow = make(4, 1);
    fill(wide.get(), {"12345678"});
    fill(narrow.get(), {"1.34"});
    // Halving samples the odd columns; doubling repeats each column twice.
    auto d = make(8, 2);
    // The expected pictures agree with sampling at pixel centres, column (2 * i + 1) * sw / (2 *
    // dw). From 8 to 4 columns i = 0 reads column 1 and i = 1 reads column 3; from 4 to 8 both i =
    // 0 and i = 1 read column 0.
    vemo_stretch_blit(wide.get(), d.get(), 0, 0, 4, 1, 0);
    vemo_stretch_blit(narrow.get(), d.get(), 0, 1, 8, 1, 0);
    EXPECT_EQ(grid(d.get()), (std::vector<std::string>{"2468....", "11..3344"}));
    vemo_rectfill(d.get(), 0, 0, 7, 1, 9);
    vemo_stretch_blit(narrow.get(), d.get(), 0, 1, 8, 1, 1);
    EXPECT_EQ(grid(d.get())[1], "11993344");
    // Same size: opaque without the flag (index 0 included), a transparent sprite with it.
    vemo_stretch_blit(narrow.get(), d.get(), 2, 0, 4, 1, 1);
    EXPECT_EQ(grid(d.get())[0], "99193499");
    vemo_stretch_blit(narrow.get(), d.get(), 2, 0, 4, 1, 0);
    EXPECT_EQ(grid(d.get())[0], "991.3499");

    // Vertically as well, and cut by the clip exactly where the unclipped copy would be.
    auto s = make(3, 3);
    fill(s.get(), {"123", "4.6", "789"});
    auto whole = make(12, 12), cut = make(12, 12);
    vemo_stretch_blit(s.get(), whole.get(), -2, -3, 13, 11, 0);
    vemo_set_clip(cut.get(), 2, 1, 9, 7);
    // Sampling must count from the unclipped start at -2, -3 and not from the clip edge, or the
    // cut copy would show other source pixels than the whole one.
    vemo_stretch_blit(s.get(), cut.get(), -2, -3, 13, 11, 0);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++) {
            bool in_clip = x >= 2 && x < 9 && y >= 1 && y < 7;
            ASSERT_EQ(cut->rows[y][x], in_clip ? whole->rows[y][x] : 0) << x << "," << y;
        }
    // Target column 0 is the third of the 13 scaled columns. Two 1s are left, then five 2s and
    // four 3s, and column 11 lies past the end.
    EXPECT_EQ(grid(whole.get())[0], "11222223333.");

    // 32 bits: copied whole without the flag, blended keeping the destination alpha with it.
    auto s32 = make(2, 1, 32), d32 = make(4, 1, 32);
    vemo_putpixel(s32.get(), 0, 0, int(0x80FFFFFF));
    vemo_putpixel(s32.get(), 1, 0, 0x00123456);
    for (int x = 0; x < 4; x++) vemo_putpixel(d32.get(), x, 0, int(0x33102030));
    // Columns 0 and 1 come from the half-transparent pixel and are mixed; columns 2 and 3 come
    // from the one with alpha 0 and stay as they were.
    vemo_stretch_blit(s32.get(), d32.get(), 0, 0, 4, 1, 1);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 0, 0)), 0x33878F97u);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 3, 0)), 0x33102030u);
    vemo_stretch_blit(s32.get(), d32.get(), 0, 0, 4, 1, 0);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 1, 0)), 0x80FFFFFFu);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 3, 0)), 0x00123456u);
    // Scaled copies need one depth.
    vemo_stretch_blit(s.get(), d32.get(), 0, 0, 4, 1, 0);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 3, 0)), 0x00123456u);
}

TEST_F(Bitmap, ConversionBetweenDepthsAndNearestColours) {
    auto pal = vemo_create_palette();
    auto set = [&](int i, int r, int g, int b) {
        pal->rgb[i][0] = uint8_t(r);
        pal->rgb[i][1] = uint8_t(g);
        pal->rgb[i][2] = uint8_t(b);
    };
    set(0, 1, 2, 3);
    // Fills the rest with one colour far from the greys and near-blacks used below, so that just
    // the few entries set afterwards decide those matches.
    for (int i = 1; i < 256; i++) set(i, 255, 0, 255);
    set(3, 100, 100, 100);
    set(9, 104, 102, 100);
    set(5, 10, 10, 10);
    set(7, 12, 10, 10);

    // 8 to 32: opaque palette colours; index 0 keeps its colour bytes with alpha 0.
    auto s8 = make(3, 1), d32 = make(3, 1, 32);
    fill(s8.get(), {".39"});
    vemo_convert_bitmap(s8.get(), d32.get(), pal);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 0, 0)), 0x00010203u);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 1, 0)), 0xFF646464u);
    EXPECT_EQ(uint32_t(vemo_getpixel(d32.get(), 2, 0)), 0xFF686664u);

    // 32 to 8: the first entry nearer than 27 wins over a later exact match; alpha is ignored;
    // pixels outside the source clip read as black; only the destination clip is written.
    auto s32 = make(5, 1, 32), d8 = make(5, 1);
    // The colour is (104, 102, 100). Entry 3 is at squared distance 16 + 4 = 20, below 27, so it
    // is taken before the exact entry 9 is reached.
    vemo_putpixel(s32.get(), 0, 0, 0x00686664);
    // Entry 5 differs by 2 in red alone, a squared distance of 4, and so comes before the exact
    // entry 7.
    vemo_putpixel(s32.get(), 1, 0, int(0xFF0C0A0A));
    vemo_putpixel(s32.get(), 2, 0, 0x00FE01FE);
    // Column 3 is outside the source clip and reads as black. Entry 0, colour (1, 2, 3), is at 1 +
    // 4 + 9 = 14 and is chosen, while column 4 is outside the target clip and keeps its c.
    vemo_putpixel(s32.get(), 3, 0, 0x00686664);
    vemo_putpixel(s32.get(), 4, 0, 0x00686664);
    vemo_set_clip(s32.get(), 0, 0, 3, 1);
    vemo_rectfill(d8.get(), 0, 0, 4, 0, 0xc);
    vemo_set_clip(d8.get(), 0, 0, 4, 1);
    vemo_convert_bitmap(s32.get(), d8.get(), pal);
    EXPECT_EQ(grid(d8.get())[0], "351.c");
    // The nearest colour returns at once only on an exact match.
    EXPECT_EQ(vemo_find_colour(12, 10, 10, pal), 7);
    EXPECT_EQ(vemo_find_colour(104, 102, 100, pal), 9);
    EXPECT_EQ(vemo_find_colour(101, 100, 100, pal), 3);
    // Channel values far outside 0 to 255 must still give an index, so the distances cannot be
    // worked out in plain int.
    EXPECT_EQ(vemo_find_colour(INT_MIN, INT_MAX, 0, pal), 0);

    // Sizes must agree; equal depths copy opaquely.
    auto other = make(4, 1, 32);
    // Widths 3 and 4 differ, so nothing is converted at all, not even the part that would fit.
    vemo_convert_bitmap(s8.get(), other.get(), pal);
    EXPECT_EQ(vemo_getpixel(other.get(), 1, 0), 0);
    auto copy = make(3, 1);
    vemo_convert_bitmap(s8.get(), copy.get(), pal);
    EXPECT_EQ(grid(copy.get())[0], ".39");
    vemo_destroy_palette(pal);
}

TEST_F(Bitmap, PaletteMixMoment) {
    vemo_palette = vemo_create_palette();
    auto a = vemo_create_palette(), b = vemo_create_palette();
    // Setting the whole record bytewise gives every channel the value 10, as the palette consists
    // of byte channels.
    std::memset(a, 10, sizeof *a);
    std::memset(b, 200, sizeof *b);
    // Makes the last channel end elsewhere than the first, so the results also show that the fade
    // reaches the end of the table.
    b->rgb[255][2] = 255;
    struct {
        int t;
        int first, last;
    } cases[] = {{300, 200, 255}, {256, 200, 255}, {-4, 10, 10}, {0, 10, 10}, {128, 105, 132}};
    for (auto &c : cases) {
        vemo_fade_palette_moment(a, b, c.t);
        EXPECT_EQ(vemo_palette->rgb[0][0], c.first) << c.t;
        EXPECT_EQ(vemo_palette->rgb[255][2], c.last) << c.t;
    }
    // The colours have to be copied into the current palette and the pointer not kept, because a
    // is destroyed just below and TearDown destroys vemo_palette separately.
    vemo_set_palette(a);
    EXPECT_EQ(vemo_palette->rgb[255][2], 10);
    vemo_destroy_palette(a);
    vemo_destroy_palette(b);
    vemo_draw_texture();
}
