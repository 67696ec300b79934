// The printer's tests: a small font pod of their own (a few glyphs drawn as text, every other
// code blank), so that they do not depend on the shipped font, and a console to print on.
#pragma once

#include <string_view>
#include <vector>

#include "framework/pod.h"
#include "hardware/print.h"
#include "test_gfx_support.h"

struct test_glyph {
    int code;
    std::vector<const char *> rows; // top first; '#' is ink
};

// 3 x 5 letters for the 4 x 6 cells of the built-in header, and a few shapes for the styles.
inline const std::vector<test_glyph> &test_glyphs() {
    static const std::vector<test_glyph> glyphs = {
        {2, {".#.", "###", ".#."}},
        {'&', {"##.", "#..", "###", "#..", "#.."}},
        {'a', {"###", "#.#", "###", "#.#", "#.#"}},
        {'b', {"##.", "#.#", "##.", "#.#", "##."}},
        {'r', {"#.", "##"}},
        {'x', {"#.#", "#.#", ".#.", "#.#", "#.#"}},
        {0x80, {"#.....#", ".#####."}},
    };
    return glyphs;
}

inline vemo_bitmap *glyph_bitmap(const std::vector<const char *> &rows) {
    const int h = int(rows.size()), w = int(std::string_view(rows[0]).size());
    vemo_bitmap *b = vemo_create_bitmap(w, h, 8);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            b->rows[y][x] = rows[size_t(y)][x] == '#' ? 1 : 0;
    return b;
}

// Items 0-255 are the glyphs; codes without art get a blank 1 x 1 bitmap.
inline cpod *make_test_font_pod(const std::vector<test_glyph> &glyphs = test_glyphs()) {
    cpod *pod = vemo_create_pod(256);
    for (int c = 0; c < 256; c++) {
        vemo_bitmap *b = nullptr;
        for (const test_glyph &g : glyphs)
            if (g.code == c) b = glyph_bitmap(g.rows);
        cpod_add_item(pod, CPOD_BITMAP, b ? b : vemo_create_bitmap(1, 1, 8));
    }
    return pod;
}

struct PrintTest : GfxTest {
    cpod *font = nullptr;

    void SetUp() override {
        GfxTest::SetUp();
        font = make_test_font_pod();
        ruma7_print_set_font_pod(font);
        init_print_context();
        print_max_x = print_max_y = 0;
    }
    void TearDown() override {
        destroy_print_buffer();
        ruma7_print_set_font_pod(nullptr);
        vemo_destroy_pod(font);
        GfxTest::TearDown();
    }

    // Prints at (x, y) on the screen as print() does, colour 7 on 0 unless given.
    static int print(std::string_view text, int x = 0, int y = 0, int attributes = 0, int colours = 7) {
        pstate.cursor_x = x;
        pstate.cursor_y = y;
        return ruma7_print_text(screen(), text.data(), int(text.size()), attributes, colours);
    }
    // Prints without the appended newline (bit 2 of 0x5f36).
    static int print_line_part(std::string_view text, int x = 0, int y = 0, int attributes = 0) {
        poke(0x5f36, peek(0x5f36) | 4);
        return print(text, x, y, attributes);
    }
    static int ink() {
        int n = 0;
        for (int i = 0; i < 128 * 128; i++)
            n += screen()->pixels[i] != 0;
        return n;
    }
};
