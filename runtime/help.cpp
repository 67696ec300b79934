// The help command's pages: choosing the pages for a topic, printing their lines on the console
// and the five drawings made into the empty lines some pages leave.
#include "runtime/help.h"

#include "framework/bitmap.h"
#include "framework/text.h"
#include "hardware/console_state.h"
#include "hardware/gfx.h"
#include "runtime/console_text.h"
#include "runtime/program.h"
#include "runtime/startup.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char HEADING_GLYPH[] = "\x80 ";

bool is_glyph(uint8_t c) { return c >= 128 && c <= 153; }

// ---- Drawings. y is the cursor row after the page's last empty line.

// Runs f with the fill pattern set to p, then puts the previous pattern back.
template <typename F> void with_fill_pattern(uint32_t p, F f) {
    const int32_t old = pstate.fill_pattern;
    pstate.fill_pattern = int32_t(p);
    f();
    pstate.fill_pattern = old;
}

void text_at(vemo_bitmap *t, const char *text, int x, int y, int colour) {
    vemo_draw_text_ex(t, text, data_pod.font_pod, x, y, VEMO_TEXT_ONE_COLOUR, colour);
}

// The sixteen glyphs of the page's fill-pattern line, in its order.
constexpr uint8_t fill_glyphs[16] = {0x80, 0x81, 0x82, 0x84, 0x85, 0x86, 0x87, 0x88,
                                     0x89, 0x8a, 0x8c, 0x8d, 0x8f, 0x90, 0x92, 0x93};

void draw_glyph_swatches(vemo_bitmap *t, int y) {
    for (int i = 0; i < 16; i++)
        with_fill_pattern(help_glyph_pattern(fill_glyphs[i]),
                          [&] { draw_rectfill(t, 8 * i, y - 15, 8 * i + 6, y - 5, i % 2 ? 9 : 6); });
}

// A circle with a radius from its centre, the angles marked around it.
void draw_angle_diagram(vemo_bitmap *t, int y, const char *label) {
    draw_circle(t, 34, y - 34, 20, 7);
    vemo_line(t, 34, y - 34, 48, y - 48, 14);
    draw_circle(t, 34, y - 34, 1, 14);
    draw_circle(t, 48, y - 48, 1, 14);
    text_at(t, "x,y", 28, y - 30, 13);
    text_at(t, label, 54, y - 53, 13);
    vemo_line(t, 54, y - 34, 52, y - 34, 7);
    text_at(t, "0.0", 57, y - 36, 6);
    text_at(t, "0.25", 27, y - 61, 6);
    text_at(t, "0.5", 1, y - 36, 6);
    text_at(t, "0.75", 27, y - 11, 6);
    vemo_line(t, 34, y - 54, 34, y - 52, 7);
    vemo_line(t, 14, y - 34, 16, y - 34, 7);
}

void draw_palette_grid(vemo_bitmap *t, int y) {
    for (int c = 0; c < 16; c++) {
        const int x0 = 2 + 12 * (c % 4), y0 = y - 40 + 10 * (c / 4);
        vemo_rectfill(t, x0, y0, x0 + 11, y0 + 9, c);
        char number[8];
        std::snprintf(number, sizeof number, "%2d", c);
        text_at(t, number, x0 + 2, y0 + 2, c == 7 ? 5 : 7);
    }
}

void draw_fill_examples(vemo_bitmap *t, int y) {
    struct box {
        int x0, y0, x1, y1;
        uint32_t pattern;
        int colour;
    };
    static constexpr box boxes[] = {
        {4, -29, 60, -21, 0x8421, 0x78}, {64, -29, 120, -21, 0x50a0, 0x78}, {4, -11, 40, 0, 0xb81d, 0x2e},
        {44, -11, 80, 0, 0x51bf, 0x2e},  {84, -11, 120, 0, 0x7adf, 0x2e},
    };
    for (const box &b : boxes)
        with_fill_pattern(b.pattern, [&] { draw_rectfill(t, b.x0, y + b.y0, b.x1, y + b.y1, b.colour); });
}

void draw_page_drawing(help_drawing d) {
    vemo_bitmap *t = pstate.draw_target;
    if (!t) return;
    const int y = pstate.cursor_y;
    switch (d) {
    case help_drawing::glyphs: draw_glyph_swatches(t, y); break;
    case help_drawing::cos_sin: draw_angle_diagram(t, y, "x+cos(a), y+sin(a)"); break;
    case help_drawing::atan2: draw_angle_diagram(t, y, "x+dx, y+dy"); break;
    case help_drawing::pal: draw_palette_grid(t, y); break;
    case help_drawing::fillp: draw_fill_examples(t, y); break;
    case help_drawing::none: break;
    }
}

void print_page(const help_page &page) {
    for (const help_line &line : help_page_lines(page)) {
        if (line.draw)
            draw_page_drawing(page.drawing);
        else
            ruma_print_col(line.text.c_str(), line.colour);
    }
}

} // namespace

bool help_page_matches(const help_page &page, const char *topic) {
    if (!topic) return false;
    const size_t n = std::strlen(topic);
    if (page.any_glyph && n == 1 && is_glyph(uint8_t(topic[0]))) return true;
    for (const char *w = page.words; *w;) {
        const char *end = std::strchr(w, ' ');
        const size_t len = end ? size_t(end - w) : std::strlen(w);
        if (len == n && !std::memcmp(w, topic, n)) return true;
        w += len;
        if (*w == ' ') w++;
    }
    return false;
}

std::vector<help_line> help_page_lines(const help_page &page) {
    std::vector<help_line> lines;
    for (const char *p = page.text; *p;) {
        const char *end = std::strchr(p, '\n');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        const std::string rest = len ? std::string(p + 1, len - 1) : std::string();
        switch (len ? *p : 0) {
        case 0: lines.push_back({"", COLOUR_TEXT, false}); break;
        case '=': lines.push_back({HEADING_GLYPH + rest, COLOUR_HEADING, false}); break;
        case '+': lines.push_back({rest, COLOUR_HEADING, false}); break;
        case '*': lines.push_back({HEADING_GLYPH + rest, COLOUR_TEXT, false}); break;
        case '#': lines.push_back({rest, COLOUR_NOTE, false}); break;
        case '.': lines.push_back({rest, COLOUR_TEXT, false}); break;
        case '>': lines.push_back({rest, COLOUR_SOURCE, false}); break;
        case '!': lines.push_back({"", COLOUR_TEXT, true}); break;
        default: lines.push_back({"", COLOUR_TEXT, false}); break;
        }
        p += len;
        if (*p == '\n') p++;
    }
    return lines;
}

// The glyph constants hold "G=G or VALUE " for each glyph G, VALUE a decimal number with an
// optional fraction.
uint32_t help_glyph_pattern(uint8_t glyph) {
    if (!is_glyph(glyph)) return 0;
    const char key[] = {char(glyph), '=', char(glyph), ' ', 'o', 'r', ' ', 0};
    const char *p = std::strstr(glyph_constants, key);
    if (!p) return 0;
    p += sizeof key - 1;
    const bool negative = *p == '-';
    if (negative) p++;
    uint32_t whole = 0;
    while (*p >= '0' && *p <= '9') whole = whole * 10 + uint32_t(*p++ - '0');
    bool fraction = false;
    if (*p == '.')
        for (p++; *p >= '0' && *p <= '9'; p++) fraction |= *p != '0';
    // Rounded toward minus infinity: a negative value with a fraction goes one further down.
    const uint32_t value = negative ? 0u - whole - (fraction ? 1u : 0u) : whole;
    return value & 0xffff;
}

void print_help_topic(const char *topic) {
    if (!topic) {
        // The word under the code editor's cursor: the player has no code editor, so none.
        show_message("no help topic under cursor", 1500);
        return;
    }
    cursor_cr();
    const size_t n = std::strlen(topic);
    bool printed = false;
    const auto pages = help_pages();
    // A topic in angle brackets gets a hint, unless it is a topic word itself (rotl's "<<>").
    bool known = false;
    for (const help_page &page : pages) known = known || help_page_matches(page, topic);
    if (!known && n >= 2 && topic[0] == '<' && topic[n - 1] == '>') {
        ruma_print_col("type the topic without <>. e.g.:", COLOUR_HINT);
        ruma_print_col("help gfx", COLOUR_TEXT);
        return;
    }
    for (const help_page &page : pages) {
        if (!help_page_matches(page, topic)) continue;
        print_page(page);
        printed = true;
    }
    if (printed) {
        ruma_print_col("", COLOUR_TEXT);
        return;
    }
    ruma_print_col("topic not found:", COLOUR_HINT);
    ruma_print_col(topic, COLOUR_TEXT);
}

int draw_help_tip(int x) { return x; }

int do_cls(int flag) {
    if (flag) {
        pstate.cursor_x = 0;
        pstate.cursor_y = 0;
        if (pstate.draw_target) vemo_clear_bitmap(pstate.draw_target);
    }
    return 1;
}
