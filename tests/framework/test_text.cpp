// Fonts and text drawing: the built-in glyphs, layout flags, font pods of 96 and 256 glyphs,
// and keyboard entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/pod.h"
#include "framework/text.h"
#include "framework/video.h"

namespace {

struct pod_deleter {
    void operator()(cpod *p) const { vemo_destroy_pod(p); }
};
using pod_ptr = std::unique_ptr<cpod, pod_deleter>;

vemo_bitmap_ptr make(int w, int h, int bpp = 8) { return vemo_bitmap_ptr(vemo_create_bitmap(w, h, bpp)); }

// An 8-bit bitmap as text: '.' for 0, '#' for 255, 1-9 and a-z for 1-35, '?' for the rest.
std::vector<std::string> grid(const vemo_bitmap *b) {
    std::vector<std::string> out;
    for (int y = 0; y < b->height; y++) {
        std::string row;
        for (int x = 0; x < b->width; x++) {
            int v = b->rows[y][x];
            row += v == 0 ? '.' : v == 255 ? '#' : v < 10 ? char('0' + v) : v < 36 ? char('a' + v - 10) : '?';
        }
        out.push_back(row);
    }
    return out;
}

// The smallest rectangle holding every non-zero pixel: x0, y0, x1, y1 (inclusive).
std::array<int, 4> ink_bounds(const vemo_bitmap *b) {
    std::array<int, 4> r{INT_MAX, INT_MAX, -1, -1};
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++)
            if (vemo_getpixel(b, x, y))
                r = {std::min(r[0], x), std::min(r[1], y), std::max(r[2], x), std::max(r[3], y)};
    return r;
}

// The 5x5 shape of one table glyph, '#' and '.'.
std::string shape(int c) {
    std::string s;
    for (int r = 0; r < 5; r++)
        for (int col = 0; col < 5; col++)
            s += (vemo_font1_dat[size_t(c - 32) * 5 + r] & (0x10 >> col)) ? '#' : '.';
    return s;
}

// A font pod whose item i is a w x h 8-bit glyph, every pixel (i mod 250) + 1; depth per set.
pod_ptr numbered_font(int items, int w, int h, std::vector<int> set_depths = {8}, int set_size = 0) {
    cpod *font = vemo_create_pod(items);
    for (int i = 0; i < items; i++) {
        int depth = set_size ? set_depths[size_t(i / set_size)] : set_depths[0];
        vemo_bitmap *g = vemo_create_bitmap(w, h, depth);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                vemo_putpixel(g, x, y, depth == 8 ? i % 250 + 1 : int(0xFF000000u | unsigned(i + 1)));
        cpod_add_item(font, CPOD_BITMAP, g);
    }
    return pod_ptr(font);
}

// Every test builds the built-in fonts and must give back what it created.
class Text : public ::testing::Test {
  protected:
    int items_before = 0;
    void SetUp() override {
        items_before = vemo_items_created;
        vemo_text_init();
        vemo_font_spacing = 1;
    }
    void TearDown() override {
        vemo_text_exit();
        vemo_font_spacing = 1;
        EXPECT_EQ(vemo_items_created, items_before);
    }
};

TEST_F(Text, GlyphTableSamplesAndDesign) {
    const std::vector<std::pair<int, std::array<uint8_t, 5>>> samples = {
        {' ', {0, 0, 0, 0, 0}},
        {'A', {0x1F, 0x11, 0x1F, 0x11, 0x11}},
        {'0', {0x1F, 0x11, 0x11, 0x11, 0x1F}},
        {'1', {0x04, 0x0C, 0x04, 0x04, 0x1F}},
        {'.', {0, 0, 0, 0, 0x04}},
        {'_', {0, 0, 0, 0, 0x1F}},
        {127, {0, 0, 0, 0, 0x1F}},
    };
    for (auto &[c, rows] : samples)
        for (int r = 0; r < 5; r++)
            EXPECT_EQ(vemo_font1_dat[size_t(c - 32) * 5 + r], rows[size_t(r)]) << c;
    for (uint8_t row : vemo_font1_dat)
        EXPECT_EQ(row & 0xE0, 0);

    // Lower case is upper case; apart from that and the cursor, no two characters look alike,
    // and only the space is blank.
    std::set<std::string> shapes;
    for (int c = 32; c < 127; c++) {
        if (c >= 'a' && c <= 'z') {
            EXPECT_EQ(shape(c), shape(c - 'a' + 'A')) << char(c);
            continue;
        }
        EXPECT_TRUE(shapes.insert(shape(c)).second) << "character " << c << " repeats a glyph";
        EXPECT_EQ(shape(c) == std::string(25, '.'), c == ' ') << c;
    }
    EXPECT_EQ(shape(127), shape('_'));
}

TEST_F(Text, BuiltInFontsHoldBothDepths) {
    struct expect {
        cpod *font;
        int width;
        uint32_t ink32;
        std::vector<std::string> a_rows;
    };
    const expect fonts[] = {
        {vemo_font1, 5, 0xFFC0C0C0u, {"#####", "#...#", "#####", "#...#", "#...#"}},
        {vemo_font2, 6, 0xFFFFFFFFu, {"######", "##..##", "######", "##..##", "##..##"}},
    };
    for (const expect &f : fonts) {
        ASSERT_NE(f.font, nullptr);
        ASSERT_EQ(f.font->count, 512);
        for (int item : {0, 10, 31, 65, 128, 255, 256, 321, 511}) {
            auto *g = static_cast<vemo_bitmap *>(cpod_get_item(f.font, item, CPOD_BITMAP));
            ASSERT_NE(g, nullptr) << item;
            EXPECT_EQ(g->width, f.width);
            EXPECT_EQ(g->height, 5);
            EXPECT_EQ(g->bits_per_pixel, item < 256 ? 8 : 32);
            bool blank = item % 256 != 65;
            for (int y = 0; y < 5; y++)
                for (int x = 0; x < f.width; x++) {
                    bool set = !blank && f.a_rows[size_t(y)][size_t(x)] == '#';
                    uint32_t want = !set ? 0 : item < 256 ? 255 : f.ink32;
                    EXPECT_EQ(uint32_t(vemo_getpixel(g, x, y)), want) << item << " at " << x << "," << y;
                }
        }
    }
    // Built again, the old fonts are not kept.
    vemo_text_init();
    EXPECT_EQ(vemo_items_created, items_before + 2 * 513);
}

TEST_F(Text, Widths) {
    EXPECT_EQ(vemo_get_text_width("AB", vemo_font1), 11);
    EXPECT_EQ(vemo_get_text_width("", vemo_font1), -1);
    EXPECT_EQ(vemo_get_text_width("AB", vemo_font2), 13);
    // Every character of a 256-glyph font takes room, the blank ones and line feeds included.
    EXPECT_EQ(vemo_get_text_width("A\nB\x80", vemo_font1), 4 * 6 - 1);
    EXPECT_EQ(vemo_get_text_width(nullptr, vemo_font1), 0);
    EXPECT_EQ(vemo_get_text_width("AB", nullptr), 0);

    vemo_set_text_spacing(-3);
    EXPECT_EQ(vemo_get_text_spacing(), 0);
    EXPECT_EQ(vemo_get_text_width("AB", vemo_font1), 10);
    EXPECT_EQ(vemo_get_text_width("", vemo_font1), 0);
    vemo_set_text_spacing(2);
    EXPECT_EQ(vemo_get_text_width("AB", vemo_font1), 12);
}

// Rendering into an 8-bit bitmap, one case per layout rule.
TEST_F(Text, RenderedGrids) {
    const std::string d15(15, '.');
    struct render_case {
        const char *name;
        const char *text;
        int font; // 1 thin, 2 bold
        int x, y, flags, colour;
        int width, height;
        int result; // the y of the last line
        std::vector<std::string> rows;
    };
    const render_case cases[] = {
        {"glyphs and spacing",
         "A1",
         1,
         0,
         0,
         0,
         0,
         11,
         5,
         0,
         {"#####...#..", "#...#..##..", "#####...#..", "#...#...#..", "#...#.#####"}},
        {"bold doubles to the right",
         "A.",
         2,
         0,
         0,
         0,
         0,
         13,
         5,
         0,
         {"######.......", "##..##.......", "######.......", "##..##.......", "##..##...##.."}},
        {"line feed: blank glyph, next line 6 down",
         "A\nB",
         1,
         1,
         0,
         0,
         0,
         7,
         11,
         6,
         {".#####.", ".#...#.", ".#####.", ".#...#.", ".#...#.", ".......", ".####..", ".#...#.", ".####..",
          ".#...#.", ".####.."}},
        {"one colour",
         "-",
         1,
         0,
         0,
         VEMO_TEXT_ONE_COLOUR,
         7,
         5,
         5,
         0,
         {".....", ".....", ".777.", ".....", "....."}},
        {"characters 128-255 are blank but advance",
         "\x80"
         "1",
         1,
         0,
         0,
         0,
         0,
         11,
         5,
         0,
         {"........#..", ".......##..", "........#..", "........#..", "......#####"}},
        {"fit: last pixel at clip_x1 - 1, hidden left of clip_x0 + 15, marked",
         "0123456",
         1,
         10,
         0,
         VEMO_TEXT_FIT,
         0,
         40,
         5,
         0,
         {d15 + "#.#####.#...#.#####.#####", d15 + "#.....#.#...#.#.....#....",
          d15 + "#..####.#####.#####.#####", d15 + "......#.....#.....#.#...#",
          "..#.....#......#.#####.....#.#####.#####"}},
        {"fit: a text that fits is left alone",
         "01",
         1,
         1,
         0,
         VEMO_TEXT_FIT,
         0,
         12,
         5,
         0,
         {".#####...#..", ".#...#..##..", ".#...#...#..", ".#...#...#..", ".#####.#####"}},
        {"wrap when the next glyph would pass clip_x1",
         "1111",
         1,
         0,
         0,
         VEMO_TEXT_WRAP,
         0,
         20,
         11,
         6,
         {"..#.....#.....#.....", ".##....##....##.....", "..#.....#.....#.....", "..#.....#.....#.....",
          "#####.#####.#####...", "....................", "..#.................", ".##.................",
          "..#.................", "..#.................", "#####..............."}},
    };
    for (const render_case &c : cases) {
        SCOPED_TRACE(c.name);
        vemo_bitmap_ptr b = make(c.width, c.height);
        int got = vemo_draw_text_ex(b.get(), c.text, c.font == 1 ? vemo_font1 : vemo_font2, c.x, c.y, c.flags,
                                    c.colour);
        EXPECT_EQ(grid(b.get()), c.rows);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(b->clip_x0, 0) << "the clip edge is restored";
    }
}

TEST_F(Text, AlignmentFlags) {
    struct align_case {
        int flags, x;
        std::array<int, 4> bounds;
    };
    const align_case cases[] = {
        {0, 20, {20, 0, 30, 4}},
        {VEMO_TEXT_RIGHT, 100, {89, 0, 99, 4}},
        {VEMO_TEXT_CENTRE, 50, {45, 0, 55, 4}}, // 11 / 2 = 5 to the left
        {VEMO_TEXT_CENTRE | VEMO_TEXT_RIGHT, 50, {34, 0, 44, 4}},
    };
    for (const align_case &c : cases) {
        vemo_bitmap_ptr b = make(128, 8);
        vemo_draw_text_ex(b.get(), "AB", vemo_font1, c.x, 0, c.flags, 0);
        EXPECT_EQ(ink_bounds(b.get()), c.bounds) << "flags " << c.flags;
    }
    // Centring shifts only the first line: the second starts at the x given.
    vemo_bitmap_ptr b = make(128, 16);
    EXPECT_EQ(vemo_draw_text_c(b.get(), "AB\nA", vemo_font1, 50, 2), 8);
    EXPECT_EQ(ink_bounds(b.get()), (std::array<int, 4>{39, 2, 54, 12})); // "AB\nA" is 23 wide
    EXPECT_NE(vemo_getpixel(b.get(), 50, 8), 0);
    EXPECT_EQ(vemo_getpixel(b.get(), 49, 8), 0);
}

TEST_F(Text, ThirtyTwoBitTargets) {
    struct depth_case {
        cpod *font;
        int flags;
        uint32_t colour, ink;
    };
    const depth_case cases[] = {
        {vemo_font1, 0, 0x12345678u, 0xFFC0C0C0u}, // the 32-bit glyphs
        {vemo_font2, 0, 0x12345678u, 0xFFFFFFFFu},
        {vemo_font1, VEMO_TEXT_ONE_COLOUR, 0xFF112233u, 0xFF112233u}, // the 8-bit glyphs as masks
    };
    // Sprite copies keep the target's alpha, so only the colour is compared.
    auto rgb = [](const vemo_bitmap_ptr &b, int x, int y) {
        return uint32_t(vemo_getpixel(b.get(), x, y)) & 0xFFFFFFu;
    };
    for (const depth_case &c : cases) {
        vemo_bitmap_ptr b = make(8, 5, 32);
        vemo_draw_text_ex(b.get(), "A", c.font, 0, 0, c.flags, int(c.colour));
        EXPECT_EQ(rgb(b, 0, 0), c.ink & 0xFFFFFFu);
        EXPECT_EQ(rgb(b, 2, 1), 0u);
    }
    // Fit marks the cut in the 32-bit glyphs too.
    vemo_bitmap_ptr b = make(30, 5, 32);
    vemo_draw_text_ex(b.get(), "ABCDEFGH", vemo_font1, 0, 0, VEMO_TEXT_FIT, 0);
    EXPECT_EQ(rgb(b, 2, 4), 0xC0C0C0u);
    EXPECT_EQ(rgb(b, 8, 4), 0xC0C0C0u);
    EXPECT_EQ(rgb(b, 29, 0), 0xC0C0C0u); // "H" ends at the edge
    EXPECT_EQ(rgb(b, 14, 0), 0u);        // hidden left of clip_x0 + 15
}

TEST_F(Text, PhatDrawsAnOutline) {
    vemo_bitmap_ptr b = make(6, 6);
    EXPECT_EQ(vemo_draw_text_phat(b.get(), ".", vemo_font1, 1, 0, 0, 2, 9), 0);
    EXPECT_EQ(grid(b.get()),
              (std::vector<std::string>{"......", "......", "......", "..222.", "..292.", "..222."}));
}

// A font container of 96 glyphs holds 32-127 only; one of 256 holds every character.
TEST_F(Text, FontPodsOf96And256Glyphs) {
    vemo_font_spacing = 0;
    const char *text = "\x1f\x20\x7f\x80";
    pod_ptr small = numbered_font(96, 1, 2);
    pod_ptr full = numbered_font(256, 1, 2);
    struct pod_case {
        cpod *font;
        std::vector<int> row0;
        int width;
    };
    const pod_case cases[] = {
        {small.get(), {1, 96, 0, 0}, 2},     // 32 is item 0, 127 item 95; 31 and 128 skipped
        {full.get(), {32, 33, 128, 129}, 4}, // character c is item c
    };
    for (const pod_case &c : cases) {
        vemo_bitmap_ptr b = make(4, 2);
        vemo_draw_text(b.get(), text, c.font, 0, 0);
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(vemo_getpixel(b.get(), x, 0), c.row0[size_t(x)]) << x;
        EXPECT_EQ(vemo_get_text_width(text, c.font), c.width);
    }

    // In a 96-glyph font a line feed takes no room but still ends the line.
    vemo_font_spacing = 1;
    vemo_bitmap_ptr b = make(4, 6);
    EXPECT_EQ(vemo_draw_text(b.get(), " \n \n\n ", small.get(), 0, 0), 7); // lines 2 high; the empty one 0
    EXPECT_EQ(grid(b.get()), (std::vector<std::string>{"1...", "1...", "....", "1...", "1...", "...."}));

    // A font pod written to a file and read back draws the same.
    vemo_file *h = vemo_create_buffer(0);
    ASSERT_EQ(vemo_save_pod_file("", full.get(), h), 0);
    h->pos = 0;
    pod_ptr loaded(vemo_load_pod_file("", h));
    vemo_destroy_buffer(h);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->count, 256);
    vemo_font_spacing = 0;
    vemo_bitmap_ptr back = make(4, 2);
    vemo_draw_text(back.get(), text, loaded.get(), 0, 0);
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(vemo_getpixel(back.get(), x, 0), cases[1].row0[size_t(x)]);
}

// Each depth finds its set; a target no set matches gets one-colour drawing.
TEST_F(Text, GlyphSetsByDepth) {
    vemo_font_spacing = 0;
    pod_ptr two_sets = numbered_font(192, 1, 1, {32, 8}, 96); // set 0 in 32 bits, set 1 in 8
    vemo_bitmap_ptr b8 = make(1, 1);
    vemo_draw_text(b8.get(), "A", two_sets.get(), 0, 0);
    EXPECT_EQ(vemo_getpixel(b8.get(), 0, 0), (96 + 'A' - 32) % 250 + 1);
    vemo_bitmap_ptr b32 = make(1, 1, 32);
    vemo_draw_text(b32.get(), "A", two_sets.get(), 0, 0);
    EXPECT_EQ(uint32_t(vemo_getpixel(b32.get(), 0, 0)) & 0xFFFFFFu, unsigned('A' - 32 + 1));

    pod_ptr only8 = numbered_font(96, 1, 1);
    vemo_bitmap_ptr fallback = make(1, 1, 32);
    vemo_draw_text_ex(fallback.get(), "A", only8.get(), 0, 0, 0, int(0xFF00FF00u));
    EXPECT_EQ(uint32_t(vemo_getpixel(fallback.get(), 0, 0)), 0xFF00FF00u);
}

TEST_F(Text, NothingToDraw) {
    vemo_bitmap_ptr b = make(8, 8);
    EXPECT_EQ(vemo_draw_text_ex(b.get(), nullptr, vemo_font1, 0, 3, 0, 1), 3);
    EXPECT_EQ(vemo_draw_text_ex(b.get(), "A", nullptr, 0, 3, 0, 1), 3);
    EXPECT_EQ(vemo_draw_text_ex(nullptr, "A", vemo_font1, 0, 3, 0, 1), 3);
    // Far outside the target and past the ends of int: nothing drawn, nothing overflows.
    EXPECT_EQ(vemo_draw_text_ex(b.get(), "AB\nAB", vemo_font1, INT_MAX - 3, INT_MAX - 3, 0, 1), INT_MAX);
    EXPECT_EQ(vemo_draw_text_ex(b.get(), "AB", vemo_font1, INT_MIN, 0, VEMO_TEXT_CENTRE | VEMO_TEXT_RIGHT, 1),
              0);
    EXPECT_EQ(ink_bounds(b.get())[2], -1);
}

// ---- Keyboard entry

std::deque<int> typed;
std::vector<std::vector<std::string>> boxes; // the box shown before each key was read
vemo_bitmap *page_behind = nullptr;

int next_key() {
    const vemo_presentation &p = vemo_last_presentation;
    if (p.src) boxes.push_back(grid(p.src));
    if (typed.empty()) return 13; // never wait for keys the test did not give
    int k = typed.front();
    typed.pop_front();
    return k;
}

vemo_bitmap *page() { return page_behind; }

class Entry : public Text {
  protected:
    vemo_bitmap_ptr screen = make(128, 16);
    vemo_config saved_config = cconfig;
    vemo_text_entry_source defaults = vemo_text_entry;
    void SetUp() override {
        Text::SetUp();
        cconfig.headless = 1;
        cconfig.foreground_sleep_ms = 0;
        vemo_quit = 0; // a frame-loop test before may have left it set
        vemo_screen = screen.get();
        vemo_text_entry = {next_key, page};
        vemo_last_presentation = {};
        typed.clear();
        boxes.clear();
    }
    void TearDown() override {
        vemo_screen = nullptr;
        vemo_text_entry = defaults;
        page_behind = nullptr;
        cconfig = saved_config;
        Text::TearDown();
    }
};

TEST_F(Entry, TypesEditsAndShowsTheCursor) {
    vemo_bitmap_ptr behind = make(128, 16);
    vemo_rectfill(behind.get(), 0, 0, 127, 15, 3);
    page_behind = behind.get();
    typed = {'A', 'B', 8, 'C', 0, -1, 13};
    char buffer[9];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(vemo_get_keyboard_string_ex(buffer, 2, 3, vemo_font1, 8, 30), 1);
    EXPECT_STREQ(buffer, "AC");

    // The box: 30 wide, the height of '-' plus 2, over the page behind it, shown at (2, 3).
    EXPECT_EQ(vemo_last_presentation.dx, 2);
    EXPECT_EQ(vemo_last_presentation.dy, 3);
    EXPECT_EQ(vemo_last_presentation.w, 30);
    EXPECT_EQ(vemo_last_presentation.h, 7);
    ASSERT_EQ(boxes.size(), 7u);
    std::vector<std::string> empty(7, std::string(30, '3'));
    empty[4] = "#####" + std::string(25, '3'); // the cursor mark
    EXPECT_EQ(boxes[0], empty);
    EXPECT_EQ(boxes[1][0], "#####" + std::string(25, '3'));
    EXPECT_EQ(boxes[1][4], "#333#3#####" + std::string(19, '3'));
    EXPECT_EQ(boxes[3], boxes[1]); // after the backspace
}

TEST_F(Entry, KeepsToSizeAndWidth) {
    struct entry_case {
        std::deque<int> keys;
        int size, width;
        const char *text;
    };
    const entry_case cases[] = {
        {{'a', 'b', 'c', 'd', 13}, 3, 100, "abd"}, // the last position is overwritten
        {{'A', 'B', 'C', 'D', 13}, 8, 20, "AB"},   // "ABC" is 17 wide, not narrower than 20 - 5
        {{8, 8, 'Q', 13}, 4, 100, "Q"},            // backspace at the start does nothing
    };
    for (const entry_case &c : cases) {
        typed = c.keys;
        std::vector<char> buffer(size_t(c.size) + 1, 'x');
        EXPECT_EQ(vemo_get_keyboard_string_ex(buffer.data(), 0, 0, vemo_font1, c.size, c.width), 1);
        EXPECT_STREQ(buffer.data(), c.text);
    }
    // Without a page behind it the box is cleared.
    EXPECT_EQ(boxes.back()[5], std::string(100, '.'));
}

// By default the keys come from the input layer's key buffer, whose -1 marks a key that typed
// nothing.
TEST_F(Entry, ReadsTheKeyBuffer) {
    vemo_text_entry = defaults;
    const int keys[] = {'H', -1, 'i', 8, 'I', 13};
    vemo_keys.buffer_pos = 0;
    for (int k : keys)
        vemo_keys.buffer[vemo_keys.buffer_pos++] = k;
    char buffer[5];
    EXPECT_EQ(vemo_get_keyboard_string_ex(buffer, 0, 0, vemo_font1, 4, 50), 1);
    EXPECT_STREQ(buffer, "HI");
    EXPECT_EQ(vemo_keys.buffer_pos, 0);
}

// A stop signal while the entry waits for keys: the pump turns it into vemo_quit, and the entry
// ends unfinished once the keys already typed are taken.
TEST_F(Entry, StopSignalEndsTheWait) {
    vemo_text_entry = defaults;
    vemo_keys.buffer_pos = 0;
    vemo_keys.buffer[vemo_keys.buffer_pos++] = 'A';
    vemo_stop_signal = SIGTERM;
    char buffer[5];
    EXPECT_EQ(vemo_get_keyboard_string_ex(buffer, 0, 0, vemo_font1, 4, 50), 0);
    EXPECT_STREQ(buffer, "A");
    EXPECT_EQ(vemo_quit, 1);
    EXPECT_EQ(vemo_readkey(), 0); // no wait once quitting
    vemo_stop_signal = 0;
    vemo_quit = 0;
}

TEST_F(Entry, Refusals) {
    char buffer[8];
    EXPECT_EQ(vemo_get_keyboard_string_ex(nullptr, 0, 0, vemo_font1, 4, 50), 0);
    EXPECT_EQ(vemo_get_keyboard_string_ex(buffer, 0, 0, vemo_font1, 0, 50), 0);
    EXPECT_EQ(vemo_get_keyboard_string_ex(buffer, 0, 0, vemo_font1, 4, 0), 0);
    vemo_text_entry.readkey = nullptr;
    EXPECT_EQ(vemo_get_keyboard_string_ex(buffer, 0, 0, vemo_font1, 4, 50), 0);
    vemo_text_entry.readkey = next_key;
    // The screen's width.
    typed = {'Z', 13};
    EXPECT_EQ(vemo_get_keyboard_string(buffer, 0, 0, vemo_font1, 4), 1);
    EXPECT_STREQ(buffer, "Z");
    EXPECT_EQ(vemo_last_presentation.w, 128);
    vemo_screen = nullptr;
    EXPECT_EQ(vemo_get_keyboard_string(buffer, 0, 0, vemo_font1, 4), 0);
    EXPECT_EQ(vemo_get_keyboard_string_ex(buffer, 0, 0, vemo_font1, 4, 50), 0);
}

} // namespace
