// Lines, ovals, rounded-rectangle parts, circles and the menu backdrop.
#include <algorithm>
#include <set>
#include <utility>

#include "test_gfx_support.h"

// Tests the shape drawing calls in two ways: small scenes compared with pictures written out as
// hex digits, one per pixel, and randomised runs with fixed seeds that check a general rule such
// as clipping or complement. A test sets the clip rectangle and the state in pstate, draws on the
// bitmap from screen(), then checks returned values, pixels or both. Clip rectangles are half
// open, so 2 to 14 admits pixels 2 to 13, while the corners of ovals and of the backdrop are
// inclusive. Later shapes paint over earlier ones, so call order is part of the expected pictures.
// The returned number matches the painted pixels for visible lines and flat ovals, but not for
// curved shapes, so those need the pixel checks.
TEST_F(GfxTest, LinesClipAtEveryEdge) {
    clip(2, 2, 14, 14);
    vemo_bitmap *t = screen();
    // The diagonal has 16 pixels, of which 2 to 13 lie inside the clip on both axes, hence 12.
    EXPECT_EQ(draw_line(t, 0, 0, 15, 15, 7), 12);
    // The line moves one column per step, so the visible count is the number of clip columns, 2 to
    // 13. The steep line below is counted by rows in the same way.
    EXPECT_EQ(draw_line(t, -5, 12, 20, 3, 8), 12);  // shallow, through left and right
    EXPECT_EQ(draw_line(t, 10, -4, 12, 20, 9), 12); // steep, through top and bottom
    // A line whose ends coincide has no length but still paints its one pixel.
    EXPECT_EQ(draw_line(t, 3, 5, 3, 5, 0xa), 1);
    EXPECT_EQ(draw_line(t, 20, 20, 30, 30, 0xb), 0);
    // Row 13 is inside the clip, but columns 0 and 1 are both left of it, so one axis is enough to
    // reject the line.
    EXPECT_EQ(draw_line(t, 0, 13, 1, 14, 0xb), 0);
    // On this line x + y is 13, so both values stay in 2 to 13 only for x from 2 to 11, which
    // gives 10 pixels.
    EXPECT_EQ(draw_line(t, 13, 0, 0, 13, 0xc), 10);
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0000000000000000",
                              "00700000009c0000",
                              "0007000000c90000",
                              "000070000c090000",
                              "000a0700c0090000",
                              "0000007c00098800",
                              "000000c788890000",
                              "00000c8870090000",
                              "0088c00007090000",
                              "000c000000790000",
                              "00c0000000090000",
                              "0000000000097000",
                              "0000000000090700",
                              "0000000000000000",
                              "0000000000000000",
                          }));
}

// Where the line enters the clip rectangle exactly on a pixel edge, the first visible step is
// skipped (the entry quotient is floor + 1); the same on the leaving side for the left edge.
TEST_F(GfxTest, LineEntriesExactlyOnAPixelEdge) {
    // The left and top edges are at 4, one pixel past an end point of each line, so a half-pixel
    // minor step lands exactly on an edge.
    clip(4, 4, 16, 16);
    vemo_bitmap *t = screen();
    // Measured from pixel centres, y runs 3.5, 4.0, 4.5, 5.0, 5.5. Step 1 lies exactly on the edge
    // at 4.0 and is skipped although pixel (5, 4) is inside, which leaves (6, 4), (7, 5) and (8,
    // 5).
    EXPECT_EQ(draw_line(t, 4, 3, 8, 5, 7), 3);   // enters at the top edge
    // Here x runs 3.5, 4.0, 4.5, 5.0, 5.5, so step 1 at (4, 7) is the one skipped and drawing
    // starts at (4, 8).
    EXPECT_EQ(draw_line(t, 3, 6, 5, 10, 8), 3);  // enters at the left edge
    // Going left, x runs 5.5, 5.0, 4.5, 4.0, 3.5. Step 3 sits on the edge and is dropped, so the
    // line ends at (4, 13) and not at (4, 14).
    EXPECT_EQ(draw_line(t, 5, 11, 3, 15, 9), 3); // leaves at the left edge
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0000000000000000",
                              "0000000000000000",
                              "0000000000000000",
                              "0000007000000000",
                              "0000000770000000",
                              "0000000000000000",
                              "0000000000000000",
                              "0000800000000000",
                              "0000080000000000",
                              "0000080000000000",
                              "0000090000000000",
                              "0000090000000000",
                              "0000900000000000",
                              "0000000000000000",
                              "0000000000000000",
                          }));
}

TEST_F(GfxTest, LineCounts) {
    vemo_bitmap *t = screen();
    // Both end points are painted, so 127 steps give 128 pixels.
    EXPECT_EQ(draw_line(t, 0, 0, 127, 127, 7), 128);
    for (int i = 0; i < 128; i++)
        EXPECT_EQ(t->rows[i][i], 7);
    fill(t, 0);
    // Of the 2000 steps only those over columns 0 to 127 remain. The row must be worked out from
    // the far left end: 65536 / 2000 truncates to 32 per step, so step 1000 at column 0 is still
    // in row 0 and row 1 starts at step 1024, column 24.
    EXPECT_EQ(draw_line(t, -1000, 0, 1000, 1, 7), 128);
    EXPECT_EQ(t->rows[0][0], 7);
    EXPECT_EQ(std::count(t->pixels, t->pixels + 128 * 128, 7), 128);
    EXPECT_EQ(draw_line(t, 5, 9, 5, 9, 7), 1);
    // Lines that pass a corner outside: no steps left, the result is 0 or less.
    fill(t, 0);
    // The line goes down and left by one pixel per step. It reaches row 0 at step 5 but is last in
    // column 0 at step 3, so the count is 3 - 5 + 1 = -1. Callers must treat a result below 1 as
    // nothing drawn.
    EXPECT_EQ(draw_line(t, 3, -5, -5, 3, 7), -1);
    // Row 0 is reached at step 2, and column 0 is left after step 1, so the count is 1 - 2 + 1 =
    // 0.
    EXPECT_EQ(draw_line(t, 1, -2, -2, 1, 7), 0);
    EXPECT_EQ(draw_line(t, 1, -1, -1, 1, 7), 1); // only the corner pixel
    // The one pixel comes from the third line, which shows that the results -1 and 0 painted
    // nothing.
    EXPECT_EQ(std::count(t->pixels, t->pixels + 128 * 128, 7), 1);
    // Coordinates far past the 16-bit range still clip without overflow (the minor step
    // 65536 / (2^32 - 1) truncates to 0: the row stays at 5).
    fill(t, 0);
    // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int before
    // the minus sign is applied.
    EXPECT_EQ(draw_line(t, -2147483647 - 1, 5, 2147483647, 6, 7), 128);
    EXPECT_EQ(row(t, 5), std::string(128, '7'));
    // The vertical line covers the same extreme range on the other axis and paints one pixel in
    // each of the 128 rows.
    EXPECT_EQ(draw_line(t, 0, -2147483647 - 1, 0, 2147483647, 7), 128);
}

// The clipped line draws the pixels of the unclipped line inside the clip rectangle, except
// a step skipped where the line enters (or leaves at the left) exactly on a pixel edge.
TEST_F(GfxTest, ClippedLinesAreTheUnclippedLinesInside) {
    // The fixed seed makes a failure repeatable, and the iteration number printed by the
    // assertions tells which case it was.
    std::mt19937 rng(3);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    vemo_bitmap *t = screen();
    for (int it = 0; it < 3000; it++) {
        const int x0 = any(-40, 100), y0 = any(-40, 100), x1 = any(-40, 100), y1 = any(-40, 100);
        // The upper limits are drawn from the lower ones, so the rectangle is never reversed but
        // may be empty. In that case the set of inside pixels is empty and nothing may be drawn.
        const int cx0 = any(0, 60), cy0 = any(0, 60), cx1 = any(cx0, 128), cy1 = any(cy0, 128);
        // The unclipped line: the pixels of its steps, from the upper end.
        int ax = x0, ay = y0, bx = x1, by = y1;
        // The walk starts from the upper end because truncated steps add up differently from the
        // other end. Level lines keep the order in which their ends were given.
        if (by < ay) std::swap(ax, bx), std::swap(ay, by);
        // The longer axis sets the step count. After the swap by - ay cannot be negative, so it
        // needs no abs.
        const int64_t n = std::max(std::abs(bx - ax), by - ay);
        // Steps are 16.16 fixed point and truncate towards zero, which the expected pixels have to
        // copy exactly. A line of one point has n = 0 and takes zero steps to avoid dividing by
        // zero.
        const int64_t sx = n ? int64_t(bx - ax) * 65536 / n : 0, sy = n ? int64_t(by - ay) * 65536 / n : 0;
        std::set<std::pair<int, int>> inside, on_edge;
        // The bound is inclusive, so n steps visit n + 1 pixels and n = 0 still visits one.
        for (int64_t i = 0; i <= n; i++) {
            // Adding 32768 starts at the pixel's centre. Without that half, a line would change
            // rows or columns at other steps than draw_line does.
            const int64_t X = ax * 65536 + 32768 + i * sx, Y = ay * 65536 + 32768 + i * sy;
            // The shift rounds down for negative positions too, so -0.5 gives pixel -1. A division
            // would give 0 and count a pixel outside as inside.
            const int px = int(X >> 16), py = int(Y >> 16);
            if (px < cx0 || px >= cx1 || py < cy0 || py >= cy1) continue;
            inside.insert({px, py});
            // Only the top and left edges need this. A position exactly on the right or bottom
            // edge already belongs to a pixel outside the half-open rectangle and was dropped
            // above.
            if (Y == cy0 * 65536 || X == cx0 * 65536) on_edge.insert({px, py});
        }
        fill(t, 0);
        clip(cx0, cy0, cx1, cy1);
        const int count = draw_line(t, x0, y0, x1, y1, 1);
        std::set<std::pair<int, int>> drawn;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++)
                if (t->rows[y][x]) drawn.insert({x, y});
        // The longer axis moves exactly one pixel per step, so no pixel is visited twice and the
        // count must equal the size of the set. Results below zero stand for an empty set.
        ASSERT_EQ(count > 0 ? size_t(count) : 0u, drawn.size()) << it;
        // The check runs both ways: each drawn pixel must belong to the unclipped line, and each
        // inside pixel that is missing must be one of the edge cases. The skip is allowed here but
        // not demanded; the exact edge tests above demand it.
        for (auto p : drawn)
            ASSERT_TRUE(inside.count(p)) << it;
        for (auto p : inside)
            ASSERT_TRUE(drawn.count(p) || on_edge.count(p)) << it << " " << p.first << "," << p.second;
    }
}

TEST_F(GfxTest, OvalOutlines) {
    vemo_bitmap *t = screen();
    // The box includes both corners, so the oval touches columns 1 and 9. The result is 31
    // although the outline has 24 pixels, so it cannot be used as a pixel count.
    EXPECT_EQ(draw_oval(t, 1, 1, 9, 9, 7), 31);
    // The given corners span columns 10 to 15 and rows 2 to 13. With an even number of columns and
    // rows the centre falls between pixels, and the two halves mirror without a shared middle
    // line.
    EXPECT_EQ(draw_oval(t, 15, 13, 10, 2, 8), 30); // corners in any order, odd sizes
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0000777000000000",
                              "0077000770008800",
                              "0070000070080080",
                              "0700000007800008",
                              "0700000007800008",
                              "0700000007800008",
                              "0070000070800008",
                              "0077000770800008",
                              "0000777000800008",
                              "0000000000800008",
                              "0000000000800008",
                              "0000000000080080",
                              "0000000000008800",
                              "0000000000000000",
                              "0000000000000000",
                          }));
    fill(t, 0);
    clip(2, 2, 14, 14);
    // Clipping cuts the pixels but the result stays large: 36 is returned while only a few pixels
    // of this outline lie inside the clip.
    EXPECT_EQ(draw_oval(t, -4, 8, 6, 18, 9), 36);
    EXPECT_EQ(draw_oval(t, 8, -3, 17, 5, 0xa), 33);
    EXPECT_EQ(draw_oval(t, 4, 6, 11, 10, 0xb), 23);
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0000000000000000",
                              "00000000a0000000",
                              "000000000a000000",
                              "000000000aa00000",
                              "00000000000aaa00",
                              "000000bbbb000000",
                              "0000bb0000bb0000",
                              "0099b000000b0000",
                              "0000bb0000bb0000",
                              "000009bbbb000000",
                              "0000009000000000",
                              "0000009000000000",
                              "0000009000000000",
                              "0000000000000000",
                              "0000000000000000",
                          }));
}

TEST_F(GfxTest, SmallAndFlatOvals) {
    vemo_bitmap *t = screen();
    // Even the smallest round oval returns more than it paints: 6 for four pixels around an empty
    // centre.
    EXPECT_EQ(draw_oval(t, 0, 0, 2, 2, 7), 6);
    EXPECT_EQ(picture(t, 0, 0, 4, 4), rows({"0700", "7070", "0700", "0000"}));
    fill(t, 0);
    EXPECT_EQ(draw_oval(t, 64, 64, 64, 64, 7), 1); // circ(64, 64, 0)
    // A box one or two columns wide has no curve, so it is painted solid: 1 x 11 and 2 x 11
    // pixels.
    EXPECT_EQ(draw_oval(t, 0, 0, 0, 10, 7), 11);
    EXPECT_EQ(draw_oval(t, 3, 0, 4, 10, 7), 22);
    // The total is 1 + 11 + 22, so for these flat shapes the results are true pixel counts.
    EXPECT_EQ(std::count(t->pixels, t->pixels + 128 * 128, 7), 34);
    // The clip rectangle inside the outline: nothing drawn.
    clip(64, 64, 72, 72);
    // The oval has its centre at 100 and a radius of 100. The clip corner farthest from the
    // centre, (64, 64), is about 51 away, so the outline passes wholly outside the clip.
    EXPECT_EQ(draw_oval(t, 0, 0, 200, 200, 8), 0);
    // The result above 0 does not mean that anything was painted; the next check finds no pixel of
    // colour 8.
    EXPECT_EQ(draw_rrect(t, 0, 0, 200, 200, 0, 0, 8) > 0, true); // rounded corners have no such cull
    EXPECT_EQ(std::count(t->pixels, t->pixels + 128 * 128, 8), 0);
}

TEST_F(GfxTest, FilledOvals) {
    vemo_bitmap *t = screen();
    // The filled shape has 61 pixels in the picture while the call returns 117, so the result is
    // again no pixel count.
    EXPECT_EQ(draw_filloval(t, 1, 1, 9, 9, 7), 117);
    EXPECT_EQ(draw_filloval(t, 15, 13, 10, 2, 8), 108);
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0000777000000000",
                              "0077777770008800",
                              "0077777770088880",
                              "0777777777888888",
                              "0777777777888888",
                              "0777777777888888",
                              "0077777770888888",
                              "0077777770888888",
                              "0000777000888888",
                              "0000000000888888",
                              "0000000000888888",
                              "0000000000088880",
                              "0000000000008800",
                              "0000000000000000",
                              "0000000000000000",
                          }));
    fill(t, 0);
    clip(2, 2, 14, 14);
    EXPECT_EQ(draw_filloval(t, -4, 8, 6, 18, 9), 88);
    EXPECT_EQ(draw_filloval(t, 8, -3, 17, 5, 0xa), 75);
    EXPECT_EQ(draw_filloval(t, 4, 6, 11, 10, 0xb), 72);
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0000000000000000",
                              "00000000aaaaaa00",
                              "000000000aaaaa00",
                              "000000000aaaaa00",
                              "00000000000aaa00",
                              "000000bbbb000000",
                              "0000bbbbbbbb0000",
                              "0099bbbbbbbb0000",
                              "0099bbbbbbbb0000",
                              "009999bbbb000000",
                              "0099999000000000",
                              "0099999000000000",
                              "0099999000000000",
                              "0000000000000000",
                              "0000000000000000",
                          }));
    // The clip has to be widened first, because the box below reaches row 30 and the old clip
    // ended at row 13.
    clip(0, 0, 128, 128);
    fill(t, 0);
    // Two columns by 21 rows make 42, and here the result equals the number of painted pixels.
    EXPECT_EQ(draw_filloval(t, 10, 10, 11, 30, 7), 42); // w = 1: spans
    EXPECT_EQ(std::count(t->pixels, t->pixels + 128 * 128, 7), 42);
}

TEST_F(GfxTest, InvertedFills) {
    vemo_bitmap *t = screen();
    clip(1, 1, 15, 15);
    // The flag is shared state that draw_filloval reads on each call, so it holds for all the
    // fills below until it is cleared.
    pstate.inverted_fill = 1;
    // The oval leaves 68 of the clip's 14 x 14 = 196 pixels untouched, so 128 are painted although
    // the call returns 176.
    EXPECT_EQ(draw_filloval(t, 3, 3, 12, 10, 7), 176);
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0777777777777770",
                              "0777777777777770",
                              "0777700000077770",
                              "0777000000007770",
                              "0770000000000770",
                              "0770000000000770",
                              "0770000000000770",
                              "0770000000000770",
                              "0777000000007770",
                              "0777700000077770",
                              "0777777777777770",
                              "0777777777777770",
                              "0777777777777770",
                              "0777777777777770",
                              "0000000000000000",
                          }));
    fill(t, 0);
    // This call paints the whole clip with 7, and the covering oval after it must leave that as it
    // is. The 7s that remain in the picture show the hole of the flat box.
    EXPECT_EQ(draw_filloval(t, 20, 20, 30, 30, 7), 196);     // misses the clip: all of it
    EXPECT_EQ(draw_filloval(t, -100, -100, 120, 120, 8), 0); // covers the clip: nothing
    // The box holds 10 x 2 pixels, and 196 - 20 = 176 is the exact number painted around it.
    EXPECT_EQ(draw_filloval(t, 3, 4, 12, 5, 9), 176);        // flat box
    EXPECT_EQ(picture(t), rows({
                              "0000000000000000",
                              "0999999999999990",
                              "0999999999999990",
                              "0999999999999990",
                              "0997777777777990",
                              "0997777777777990",
                              "0999999999999990",
                              "0999999999999990",
                              "0999999999999990",
                              "0999999999999990",
                              "0999999999999990",
                              "0999999999999990",
                              "0999999999999990",
                              "0999999999999990",
                              "0999999999999990",
                              "0000000000000000",
                          }));
    // Without the flag, a box covering the clip fills the clip rectangle.
    pstate.inverted_fill = 0;
    EXPECT_EQ(draw_filloval(t, -100, -100, 120, 120, 8), 196);
}

TEST_F(GfxTest, RoundedRectangleParts) {
    vemo_bitmap *t = screen();
    // rrect(1, 1, 14, 10, 3) hands over the corner circle's box and offsets 5 and 1.
    EXPECT_EQ(draw_rrect(t, 1, 1, 9, 9, 5, 1, 7), 35);
    EXPECT_EQ(picture(t, 0, 0, 16, 12), rows({
                                            "0000000000000000",
                                            "0000770000770000",
                                            "0077000000007700",
                                            "0070000000000700",
                                            "0700000000000070",
                                            "0700000000000070",
                                            "0700000000000070",
                                            "0700000000000070",
                                            "0070000000000700",
                                            "0077000000007700",
                                            "0000770000770000",
                                            "0000000000000000",
                                        }));
    fill(t, 0);
    // The spans of the fill run from the left corners to the right ones, so unlike the outline
    // there is no gap in the middle columns.
    EXPECT_EQ(draw_rrectfill(t, 1, 1, 9, 9, 5, 1, 7), 176);
    EXPECT_EQ(picture(t, 0, 0, 16, 12), rows({
                                            "0000000000000000",
                                            "0000777777770000",
                                            "0077777777777700",
                                            "0077777777777700",
                                            "0777777777777770",
                                            "0777777777777770",
                                            "0777777777777770",
                                            "0777777777777770",
                                            "0077777777777700",
                                            "0077777777777700",
                                            "0000777777770000",
                                            "0000000000000000",
                                        }));
    fill(t, 0);
    // An inverted fill paints everything up to the clip, so the clip is cut to the 16 x 16 pixels
    // that the picture shows.
    clip(0, 0, 16, 16);
    pstate.inverted_fill = 1;
    // The picture is the exact complement of the filled shape above: 120 pixels stay 0 and 136 are
    // painted.
    EXPECT_EQ(draw_rrectfill(t, 1, 1, 9, 9, 5, 1, 7), 192);
    EXPECT_EQ(picture(t), rows({
                              "7777777777777777",
                              "7777000000007777",
                              "7700000000000077",
                              "7700000000000077",
                              "7000000000000007",
                              "7000000000000007",
                              "7000000000000007",
                              "7000000000000007",
                              "7700000000000077",
                              "7700000000000077",
                              "7777000000007777",
                              "7777777777777777",
                              "7777777777777777",
                              "7777777777777777",
                              "7777777777777777",
                              "7777777777777777",
                          }));
}

TEST_F(GfxTest, MidpointCircle) {
    // The right edge at 14 cuts the second circle, which would reach column 15, while the first
    // circle ends at column 13 and stays whole.
    clip(0, 0, 14, 16);
    draw_circle(screen(), 7, 7, 6, 7);
    draw_circle(screen(), 12, 12, 3, 8);
    EXPECT_EQ(picture(screen()), rows({
                                     "0000000000000000",
                                     "0000077777000000",
                                     "0000700000700000",
                                     "0007000000070000",
                                     "0070000000007000",
                                     "0700000000000700",
                                     "0700000000000700",
                                     "0700000000000700",
                                     "0700000000000700",
                                     "0700000000088800",
                                     "0070000000807000",
                                     "0007000008070000",
                                     "0000700008700000",
                                     "0000077778000000",
                                     "0000000000800000",
                                     "0000000000088800",
                                 }));
}

TEST_F(GfxTest, FillStepping32And64DrawTheSamePixels) {
    std::mt19937 rng(5);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    vemo_bitmap *t = screen();
    vemo_bitmap_ptr other = bitmap(128, 128);
    for (int it = 0; it < 2000; it++) {
        // Sizes start at 2 so that the halved radii are at least 1. The lowest bit is passed
        // separately, so a width of 11 becomes radius 5 and an extra 1.
        const int w = any(2, 127), h = any(2, 127), cx = any(-20, 140), cy = any(-20, 140);
        clip(any(0, 30), any(0, 30), any(60, 128), any(60, 128));
        // The limits are read back from the first bitmap because both fills need the same clip,
        // and new random values would differ.
        vemo_set_clip(other.get(), t->clip_x0, t->clip_y0, t->clip_x1, t->clip_y1);
        fill(t, 0);
        fill(other.get(), 0);
        fill_ellipse_1_64bit(t, cx, cy, w >> 1, h >> 1, w & 1, h & 1, 1);
        fill_ellipse_1_32bit(other.get(), cx, cy, w >> 1, h >> 1, w & 1, h & 1, 1);
        // The pixels are compared and not the returned values, since two ways of stepping only
        // have to agree on the picture.
        ASSERT_EQ(pixels(t), pixels(other.get())) << w << "x" << h;
    }
}

TEST_F(GfxTest, InvertedFillIsTheComplementInsideTheClip) {
    std::mt19937 rng(9);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    vemo_bitmap *t = screen();
    vemo_bitmap_ptr inv = bitmap(128, 128);
    for (int it = 0; it < 2000; it++) {
        // About a quarter of the cases use the large range, which brings in ovals that miss the
        // clip entirely or cover all of it. The others mostly cut through it.
        const int big = any(0, 3) == 0 ? 300 : 60;
        const int x0 = any(-big, 128 + big), y0 = any(-big, 128 + big);
        // The second corner may lie on either side of the first, so corners in reversed order are
        // covered as well.
        const int x1 = x0 + any(-big, big), y1 = y0 + any(-big, big);
        clip(any(0, 60), any(0, 60), any(60, 128), any(60, 128));
        vemo_set_clip(inv.get(), t->clip_x0, t->clip_y0, t->clip_x1, t->clip_y1);
        fill(t, 0);
        fill(inv.get(), 0);
        // The flag must be set before each of the two calls, because the value from the previous
        // round is still in place.
        pstate.inverted_fill = 0;
        draw_filloval(t, x0, y0, x1, y1, 1);
        pstate.inverted_fill = 1;
        draw_filloval(inv.get(), x0, y0, x1, y1, 1);
        // With colour 1 on black, equal values mean either a pixel that neither fill painted or
        // one that both did. The loops stop at the clip, as outside it both bitmaps should stay 0
        // and would be equal.
        for (int y = t->clip_y0; y < t->clip_y1; y++)
            for (int x = t->clip_x0; x < t->clip_x1; x++)
                ASSERT_NE(t->rows[y][x], inv->rows[y][x]) << it << " at " << x << "," << y;
    }
}

// A negative radius takes no step and draws nothing, however far below zero it lies.
TEST_F(GfxTest, NegativeRadiiDrawNothing) {
    vemo_bitmap *t = screen();
    const int lowest = -2147483647 - 1;
    // Each negative radius is paired with a zero, an ordinary, the largest and the lowest value,
    // and is tried as either radius, so the other one cannot bring a shape back.
    for (int r : {-1, -7, lowest})
        for (int other : {0, 5, 2147483647, lowest}) {
            EXPECT_EQ(draw_ellipse_1(t, 10, 10, r, other, 0, 0, 7), 0);
            EXPECT_EQ(draw_ellipse_1(t, 10, 10, other, r, 3, 3, 7), 0);
            EXPECT_EQ(fill_ellipse_1_64bit(t, 10, 10, r, other, 1, 1, 7), 0);
            EXPECT_EQ(fill_ellipse_1_64bit(t, 10, 10, other, r, 1, 1, 7), 0);
            EXPECT_EQ(fill_ellipse_1_32bit(t, 10, 10, other, r, 0, 0, 7), 0);
        }
    // The returned 0 alone would not prove this, because results are no reliable pixel count for
    // curved shapes.
    EXPECT_EQ(std::count(t->pixels, t->pixels + 128 * 128, 7), 0);
}

// Nothing any shape draws lands outside the clip rectangle, whatever its arguments.
TEST_F(GfxTest, ShapesStayInsideTheClip) {
    std::mt19937 rng(21);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Half of the values lie near the screen, so that shapes often meet the clip. The rest spread
    // over the 16-bit range or the full int range to put strain on the arithmetic.
    auto coord = [&] {
        switch (any(0, 3)) {
        case 0:
            return any(-32768, 32767);
        case 1:
            return any(-2147483647 - 1, 2147483647) / (any(0, 1) ? 1 : 65536);
        default:
            return any(-30, 160);
        }
    };
    vemo_bitmap *t = screen();
    // The random background makes stray pixels visible whatever the colour. On a plain one, a
    // shape in the background's own colour would leave no trace.
    std::vector<uint8_t> before(128 * 128);
    for (auto &v : before)
        v = uint8_t(rng() & 15);
    for (int it = 0; it < 3000; it++) {
        std::copy(before.begin(), before.end(), t->pixels);
        // The limits are not ordered and may pass the bitmap's 128 pixels, so empty and oversized
        // rectangles occur too.
        clip(any(0, 140), any(0, 140), any(0, 255), any(0, 255));
        // This byte, the pattern and the inverted flag change in each round, because no drawing
        // state may let a pixel out of the clip.
        poke(0x5f5e, any(0, 255));
        pstate.fill_pattern = int32_t(rng() & 0x7ffff);
        pstate.inverted_fill = any(0, 1);
        const int a = coord(), b = coord(), c = coord(), d = coord(), colour = any(0, 255);
        // The range starts below zero so that negative radii and reversed boxes are tried along
        // with ordinary ones.
        const int small = any(-3, 40), small2 = any(-3, 40);
        switch (any(0, 13)) {
        case 0:
            draw_line(t, a, b, c, d, colour);
            break;
        case 1:
            draw_oval(t, a, b, c, d, colour);
            break;
        case 2:
            draw_filloval(t, a, b, c, d, colour);
            break;
        case 3:
            draw_rrect(t, a, b, a + small, b + small, small2, small, colour);
            break;
        case 4:
            draw_rrectfill(t, a, b, a + small, b + small, small2, small, colour);
            break;
        case 5:
            draw_ellipse_1(t, a, b, small, small2, any(0, 50), any(0, 50), colour);
            break;
        case 6:
            fill_ellipse_1_64bit(t, a, b, small, small2, any(0, 50), any(0, 50), colour);
            break;
        case 7:
            fill_ellipse_1_32bit(t, any(-50, 200), any(-50, 200), small, small2, any(0, 1), any(0, 1),
                                 colour);
            break;
        case 8:
            draw_circle(t, any(-50, 200), any(-50, 200), small, colour);
            break;
        case 9:
            // The row may lie above or below the bitmap, where an inverted span must not paint
            // either.
            draw_hline_inv(t, a, c, any(-5, 140), colour);
            break;
        case 10:
            draw_rectfill(t, a, b, c, d, colour);
            break;
        case 11:
            draw_oval(t, any(-50, 200), any(-50, 200), any(-50, 200), any(-50, 200), colour);
            break;
        case 12:
            draw_filloval(t, any(-50, 200), any(-50, 200), any(-50, 200), any(-50, 200), colour);
            break;
        case 13:
            // The pattern is handed over as an argument here and is not left for the call to read
            // from pstate.
            putpixel(t, any(-5, 140), any(-5, 140), colour, uint32_t(pstate.fill_pattern));
            break;
        }
        const gfx_clip k = gfx_clip_of(t);
        // The index counts row by row, so with 128 pixels to a row the remainder is the column and
        // the quotient the row. Only pixels that changed need to lie inside the clip.
        for (int i = 0; i < 128 * 128; i++) {
            if (t->pixels[i] != before[size_t(i)]) {
                ASSERT_TRUE(k.holds(i % 128, i / 128)) << it;
            }
        }
    }
}

// ---- Menu backdrop.

TEST_F(GfxTest, BackdropModes) {
    vemo_bitmap *t = screen();
    // All 16 colours in a 4 x 4 block, twice.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            t->rows[y][x] = uint8_t((y * 4 + x % 4) | (x < 4 ? 0 : 0x20)); // high bits ignored
    // The clip holds a single pixel, so if the backdrop obeyed it, 15 of the 16 colours in the
    // first block would stay as they were.
    clip(2, 2, 3, 3); // the backdrop ignores the clip and pattern
    pstate.fill_pattern = int32_t(0xffff | FILLP_TRANSPARENT);
    // Mode 0 turns colours 0 to 5 into 0 and 6 to 15 into 1, as the left half of the picture
    // shows.
    draw_tinted_rect_adaptive(t, 0, 0, 3, 3, 0);
    // Mode 1: ranks 0 1 3 5 4 2 11 15 7 12 13 9 8 6 10 14; 16 pixels, target 10; C(9) = 10,
    // so ranks of 10 and more (colours 6, 7, 9, 10, 14, 15) become 1.
    draw_tinted_rect_adaptive(t, 4, 0, 7, 3, 1);
    EXPECT_EQ(picture(t, 0, 0, 8, 4), rows({
                                          "00000000",
                                          "00110011",
                                          "11110110",
                                          "11110011",
                                      }));
    // With the left shift key held: the fixed map.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            t->rows[y][x] = uint8_t(y * 4 + x);
    // The replacement reports only key 225 as held, which switches the backdrop to the fixed map.
    console_install_services({.key_state = [](int code) { return code == 225 ? 1 : 0; }});
    draw_tinted_rect_adaptive(t, 3, 3, 0, 0, 1); // corners in any order
    // The services stay installed after the call, so without this step later tests would still see
    // the key held.
    console_install_services(console_services_default);
    // The fixed map has three results: 0, 1 and 5. Colours 0, 1, 4 and 5 become 0, colours 7, 9,
    // 10, 11 and 15 become 5, and the others become 1.
    EXPECT_EQ(picture(t, 0, 0, 4, 4), rows({"0011", "0015", "1555", "1115"}));
}

TEST_F(GfxTest, BackdropStaysBlackAndInsideTheBitmap) {
    vemo_bitmap *t = screen();
    // The area holds only colour 0, so there is nothing to brighten and mode 1 must not turn any
    // pixel into 1.
    draw_tinted_rect_adaptive(t, 10, 10, 40, 30, 1);
    EXPECT_EQ(std::count(t->pixels, t->pixels + 128 * 128, 0), 128 * 128);
    // A rectangle reaching past the bitmap is cut to it.
    fill(t, 7);
    draw_tinted_rect_adaptive(t, -50, 120, 1000, 5000, 0);
    // Rows 120 to 127 are all that is left of the rectangle: 8 rows of 128 pixels. The next check
    // makes sure that the row just above was not touched.
    EXPECT_EQ(std::count(t->pixels, t->pixels + 128 * 128, 1), 128 * 8);
    EXPECT_EQ(t->rows[119][0], 7);
    vemo_bitmap_ptr tiny = bitmap(3, 2, 9);
    // The cut has to follow this bitmap's own 3 x 2 size and not the screen's. The distance
    // between these corners does not fit an int, so they must be limited before any width is
    // taken.
    draw_tinted_rect_adaptive(tiny.get(), -2147483647 - 1, -5, 2147483647, 2147483647, 1);
    EXPECT_EQ(picture(tiny.get(), 0, 0, 3, 2), rows({"000", "000"}));
}
