// The editor's forms of the shapes, checked against the console's shapes they vary.
#include <functional>
#include <set>
#include <utility>

#include "hardware/gfx_editor.h"
#include "test_gfx_support.h"

namespace {

using draw_fn = std::function<int(vemo_bitmap *)>;

// The shapes compare as pixel vectors, which catches a wrong colour, or as point sets, which lets
// the tests ask about symmetry and containment.
struct GfxEditorTest : GfxTest {
    // The pixels one drawing leaves on a blank 128 x 128 bitmap with the whole clip.
    static std::vector<uint8_t> drawn(const draw_fn &draw, int *count = nullptr) {
        // A fresh bitmap per call, so two drawings cannot influence each other; the returned
        // vector outlives it.
        vemo_bitmap_ptr b = bitmap(128, 128);
        const int n = draw(b.get());
        // Takes the number the drawing call returned; lambdas for shapes whose count is not used
        // return 0.
        if (count) *count = n;
        return pixels(b.get());
    }
    static std::set<std::pair<int, int>> points(const std::vector<uint8_t> &p) {
        std::set<std::pair<int, int>> s;
        // Index i is row i / 128, column i % 128: 8256 becomes (64, 64). Value 0 means not drawn,
        // so the shapes need a colour other than 0.
        for (int i = 0; i < 128 * 128; i++)
            if (p[size_t(i)]) s.insert({i % 128, i / 128});
        return s;
    }
};

TEST_F(GfxEditorTest, PlainVariantsDrawTheConsoleShapesPixels) {
    struct box {
        int x0, y0, x1, y1;
    };
    // The boxes include a single pixel, widths of two, the whole bitmap and one with its x ends
    // swapped (100 to 60).
    for (const box &o : {box{10, 10, 40, 30}, box{5, 60, 6, 90}, box{20, 20, 21, 22}, box{100, 3, 60, 50},
                         box{0, 0, 127, 127}, box{30, 40, 30, 40}}) {
        SCOPED_TRACE(std::to_string(o.x0) + "," + std::to_string(o.y0) + " " + std::to_string(o.x1) + "," +
                     std::to_string(o.y1));
        EXPECT_EQ(drawn([&](vemo_bitmap *t) { return draw_oval_editor(t, o.x0, o.y0, o.x1, o.y1, 7); }),
                  drawn([&](vemo_bitmap *t) { return draw_oval(t, o.x0, o.y0, o.x1, o.y1, 7); }));
        EXPECT_EQ(drawn([&](vemo_bitmap *t) { draw_filloval_editor(t, o.x0, o.y0, o.x1, o.y1, 9); return 0; }),
                  drawn([&](vemo_bitmap *t) { return draw_filloval(t, o.x0, o.y0, o.x1, o.y1, 9); }));
        EXPECT_EQ(drawn([&](vemo_bitmap *t) { draw_line_editor(t, o.x0, o.y0, o.x1, o.y1, 5); return 0; }),
                  drawn([&](vemo_bitmap *t) { return draw_line(t, o.x0, o.y0, o.x1, o.y1, 5); }));
    }
    for (int r : {0, 1, 3, 10, 40}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(drawn([&](vemo_bitmap *t) { draw_circle_editor(t, 64, 64, r, 6); return 0; }),
                  drawn([&](vemo_bitmap *t) { draw_circle(t, 64, 64, r, 6); return 0; }));
        EXPECT_EQ(drawn([&](vemo_bitmap *t) { draw_fillcircle_editor(t, 64, 64, r, 6); return 0; }),
                  drawn([&](vemo_bitmap *t) { return draw_fillcircle(t, 64, 64, r, 6); }));
        // The pairs include a step of 1 in one direction only. r / 2 + 1 stays at least 1, even
        // for r = 0.
        for (auto [ox, oy] : std::initializer_list<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {7, 3}}) {
            // Three forms must agree in the pixels and in the returned count, since a form that
            // drew a row twice would leave the same pixels but could return another count.
            int plain = 0, console = 0, old = 0;
            const auto a = drawn([&](vemo_bitmap *t) { return draw_ellipse_1_editor(t, 50, 60, r, r / 2 + 1, ox, oy, 8); }, &plain);
            const auto b = drawn([&](vemo_bitmap *t) { return draw_ellipse_1(t, 50, 60, r, r / 2 + 1, ox, oy, 8); }, &console);
            const auto c = drawn([&](vemo_bitmap *t) { return draw_ellipse_1_026b(t, 50, 60, r, r / 2 + 1, ox, oy, 8); }, &old);
            EXPECT_EQ(a, b);
            EXPECT_EQ(c, b);
            EXPECT_EQ(plain, console);
            EXPECT_EQ(old, console);
        }
        EXPECT_EQ(fill_ellipse_1_editor(screen(), 64, 64, r, r, 0, 0, 1), 0);
    }
}

TEST_F(GfxEditorTest, FilledAndEvenCircles) {
    for (int r : {0, 2, 5, 17}) {
        SCOPED_TRACE(r);
        int count = 0;
        const auto filled = points(drawn([&](vemo_bitmap *t) { return draw_fillcircle(t, 64, 64, r, 3); }, &count));
        const auto outline = points(drawn([&](vemo_bitmap *t) { draw_circle(t, 64, 64, r, 3); return 0; }));
        // The disc holds its outline and every row of it is one run.
        for (const auto &p : outline) EXPECT_TRUE(filled.count(p));
        // A row is one run when its pixel count equals last - first + 1: columns 60 to 68 need n =
        // 9. Rows without pixels are passed over.
        for (int y = 0; y < 128; y++) {
            int first = -1, last = -1, n = 0;
            for (int x = 0; x < 128; x++)
                if (filled.count({x, y})) {
                    if (first < 0) first = x;
                    last = x;
                    n++;
                }
            if (n) {
                EXPECT_EQ(n, last - first + 1) << "row " << y;
            }
        }
        EXPECT_GE(count, int(filled.size())); // rows drawn more than once count again

        // The even forms: the same shapes with the right and lower halves one further, so
        // mirror images about x = 64.5 and y = 64.5.
        const auto even = points(drawn([&](vemo_bitmap *t) { draw_circle_even(t, 64, 64, r, 3); return 0; }));
        const auto even_filled = points(drawn([&](vemo_bitmap *t) { return draw_fillcircle_even(t, 64, 64, r, 3); }));
        for (const auto *shape : {&even, &even_filled})
            for (const auto &[x, y] : *shape) {
                EXPECT_TRUE(shape->count({129 - x, y}));
                EXPECT_TRUE(shape->count({x, 129 - y}));
            }
        // Doubling the middle column adds one pixel to each of the 2r + 1 rows, and doubling the
        // middle row, now 2r + 2 wide, adds the rest. For r = 0 the single pixel becomes 1 + 2 + 1
        // = 4.
        EXPECT_EQ(even_filled.size(), filled.size() + size_t(2 * r + 2) + size_t(2 * r + 1));
        // The upper left quarter, centre lines included, is the part that does not move.
        for (const auto &[x, y] : outline)
            if (x <= 64 && y <= 64) {
                EXPECT_TRUE(even.count({x, y}));
            }
    }
}

TEST_F(GfxEditorTest, PatternAwareFormsUseTheFillPattern) {
    pstate.fill_pattern = 0x5a5a; // a checkerboard of the low and high nibbles
    vemo_bitmap *t = screen();
    draw_fillcircle(t, 20, 20, 6, 0x21);
    // The sum 3 shows that one neighbour took nibble 1 and the other nibble 2, without fixing
    // which.
    EXPECT_EQ(t->rows[20][20] + t->rows[20][21], 1 + 2);
    // The plain forms ignore it: the colour byte's low bits land as they are.
    vemo_bitmap_ptr plain = bitmap(128, 128);
    draw_fillcircle_editor(plain.get(), 20, 20, 6, 0x21);
    // The pattern is still set, yet both neighbours hold the whole byte and not one of its
    // nibbles.
    EXPECT_EQ(plain->rows[20][20], 0x21);
    EXPECT_EQ(plain->rows[20][21], 0x21);
}

} // namespace
