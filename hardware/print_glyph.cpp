// One printed glyph with its styles, the built-in font table, and the console text's scrolling.
#include <algorithm>
#include <array>
#include <cstring>

#include "framework/bitmap.h"
#include "framework/pod.h"
#include "framework/services.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/gfx.h"
#include "hardware/print.h"
#include "hardware/registers.h"

// Turns eight row bytes into styled pixels, builds the built-in font table and scrolls the console
// text. draw_character first wraps and scrolls, then paints background, outline, underline and
// glyph in that order, and finally charges cycles and moves the cursor. Glyph rows travel as
// 32-bit masks to draw_character_bits, whose returned area sets the charge. init_bitwise_font
// builds the table once; changing the pod or flipping the ampersand clears bitwise_font_inited so
// that the next call builds it again. Cursor, camera and palette are shared through pstate.
uint8_t bitwise_font_dat[PRINT_FONT_BYTES];
int32_t bitwise_font_inited;

namespace {

cpod *font_pod;

// Each bit i of a row at bits 2i and 2i + 1 (wide), or at bit 2i + 1 only (dotted columns).
constexpr std::array<uint32_t, 256> spread_bits(uint32_t pair) {
    // For v = 5 (binary 101), pair 3 gives 110011, and pair 2 gives 100010, with each left column
    // blank.
    std::array<uint32_t, 256> t{};
    for (uint32_t v = 0; v < 256; v++)
        for (uint32_t i = 0; i < 8; i++)
            if (v >> i & 1) t[v] |= pair << 2 * i;
    return t;
}
constexpr std::array<uint32_t, 256> double_px = spread_bits(3);
constexpr std::array<uint32_t, 256> pinball_px = spread_bits(2);

// A glyph bitmap holds at most 8 rows of 8 columns, doubled and with a margin: 18 x 18; its
// outline one more pixel on every side.
constexpr int GLYPH_MAX = 18;
constexpr int OUTLINE_MAX = GLYPH_MAX + 2;

// Screen positions reach far beyond any bitmap only for a cursor far off screen; kept within
// int range for the primitives, which clip them away.
int clamp_coord(int64_t v) { return int(std::clamp<int64_t>(v, -(1 << 24), 1 << 24)); }


// Any depth other than 32 is read as one byte per pixel, so callers check for 8 or 32 first.
bool pixel_is_ink(const vemo_bitmap *g, int x, int y) {
    if (g->bits_per_pixel == 32) return vemo_row32(g, y)[x] != 0;
    return vemo_row8(g, y)[x] != 0;
}

// The compatibility bit counts only while a program is running; at other times the console text
// scrolls whatever the bit says.
bool autoscroll_off() {
    return pstate.machine_mode == MACHINE_RUNNING && pstate.program_running &&
           (pstate.ram[REG_COMPAT] & COMPAT_NO_AUTOSCROLL);
}

// The index mask also drops PRINT_OUTLINE_ONLY, so an outline colour can be passed in with its
// flag.
int palette_colour(int32_t colour) { return pstate.draw_pal[uint32_t(colour) & 15] & 15; }

} // namespace

void ruma7_print_set_font_pod(cpod *pod) {
    font_pod = pod;
    bitwise_font_inited = 0;
}

void ruma7_build_font_table(cpod *pod, uint8_t table[PRINT_FONT_BYTES]) {
    std::memset(table, 0, PRINT_FONT_BYTES);
    for (int c = 0; c < 256; c++) {
        const auto *g = static_cast<const vemo_bitmap *>(cpod_get_item(pod, c, CPOD_BITMAP));
        if (!g || !g->rows || (g->bits_per_pixel != 8 && g->bits_per_pixel != 32)) continue;
        for (int i = 0; i < std::min(g->height, 8); i++) {
            uint32_t bits = 0;
            for (int j = 0; j < std::min(g->width, 8); j++)
                if (pixel_is_ink(g, j, i)) bits |= 1u << j;
            table[8 * c + i] = uint8_t(bits);
        }
    }
    static constexpr uint8_t header[5] = {4, 8, 6, 0, 0};
    // Written last because glyph 0's rows occupy the same bytes and would overwrite the header.
    // Bytes 5 to 7 keep that glyph's rows.
    std::memcpy(table, header, sizeof header);
}

void ruma7_flip_ampersand(cpod *pod) {
    auto *g = static_cast<vemo_bitmap *>(cpod_get_item(pod, 38, CPOD_BITMAP));
    if (!g || !g->rows || g->width < 3 || (g->bits_per_pixel != 8 && g->bits_per_pixel != 32)) return;
    const int bytes = g->bits_per_pixel / 8;
    // Swaps whole pixels by their byte size, 1 or 4; the width test above guarantees that a third
    // pixel exists.
    for (int y = 0; y < std::min(g->height, 5); y++)
        std::swap_ranges(g->rows[y], g->rows[y] + bytes, g->rows[y] + 2 * bytes);
    bitwise_font_inited = 0;
}

void init_bitwise_font() {
    if (bitwise_font_inited) return;
    ruma7_build_font_table(font_pod, bitwise_font_dat);
    bitwise_font_inited = 1;
}

int draw_character_bits(const uint32_t *rows, vemo_bitmap *b, int x, int y, int w, int h, int colour) {
    if (!gfx_drawable(b) || w <= 0 || h <= 0) return 0;
    // The subtraction is done in 64 bits, so a clip edge near the int limits can't wrap.
    if (int64_t(x) < int64_t(b->clip_x0) - w || int64_t(y) < int64_t(b->clip_y0) - h || x >= b->clip_x1 ||
        y >= b->clip_y1)
        return 0;
    // A shift by 32 is undefined, so full width has its own case. For w = 8 the mask is 255.
    const uint32_t columns = w >= 32 ? ~0u : (1u << w) - 1;
    for (int r = 0; r < h; r++)
        for (uint32_t bits = rows[r] & columns; bits; bits &= bits - 1)
            vemo_putpixel(b, x + __builtin_ctz(bits), y + r, colour);
    // The whole area counts even when part is clipped, so the cycle cost doesn't depend on how
    // many pixels show.
    return w * h;
}

int draw_character(print_state *ps, const uint8_t *glyph, int width, int height, int flags) {
    console_state &s = pstate;
    if (!ps->decoration) {
        ps->prev_x = s.cursor_x;
        ps->prev_y = s.cursor_y;
        // A decoration skips this whole block, as it must stay beside its glyph and keep the saved
        // cursor. With border 128 and width 4, a cursor at 124 still fits and one at 125 wraps.
        if (ps->wrap && int64_t(ps->right_border) - width < s.cursor_x) {
            s.cursor_y = print_add_wrapped(s.cursor_y, ps->line_height ? ps->line_height : ps->char_h);
            s.cursor_x = ps->home_x;
            ps->line_height = 0;
        }
        if (ps->scroll) {
            const int64_t h = (ps->tall || ps->pinball) ? int64_t(height) * 2 : height;
            // Lowest cursor row at which the glyph fits: height 6 without offset or camera gives
            // 122, so a cursor at 126 scrolls by 4.
            const int64_t limit = 128 - h - ps->y_offset + s.camera_y;
            if (s.cursor_y > limit)
                ruma7_console_scroll(int(std::min<int64_t>(s.cursor_y - limit, INT32_MAX)));
        }
    }

    // Scales, and which of them are dotted (every other column or row left blank).
    int xs = 1, ys = 1;
    bool dot_columns = false, dot_rows = false;
    if (ps->pinball) {
        xs = ys = 2;
        dot_columns = dot_rows = true;
    } else {
        xs = ps->wide ? 2 : 1;
        ys = ps->tall ? 2 : 1;
        // With both wide and tall set, only rows are dotted. Without either, dotty has no effect.
        dot_rows = ps->dotty && ps->tall;
        dot_columns = ps->dotty && ps->wide && !ps->tall;
    }
    const int mg = flags & GLYPH_MARGIN;
    const int raise = (flags & GLYPH_RAISE) ? 1 : 0;
    // Offsets less the camera, as signed 16-bit values.
    const int64_t dx = int16_t(uint16_t(uint32_t(ps->x_offset) - uint32_t(s.camera_x)));
    const int64_t dy = int16_t(uint16_t(uint32_t(ps->y_offset) - uint32_t(s.camera_y)));
    // The margin lies in front of the cursor, so switching it on doesn't shift the glyph's own
    // pixels.
    const int64_t left = s.cursor_x + dx - mg * xs;
    const int64_t top = s.cursor_y + dy - mg * ys - raise;

    int64_t pixels = 0;
    vemo_bitmap *t = ps->target;
    // A negative size (cart-written fonts, the "x" command) draws nothing; the cursor still moves.
    if (width >= 0 && height >= 0 && gfx_drawable(t)) {
        // Only 8 columns and rows exist as data. A larger width or height still counts for the
        // solid background, the advance and the line height.
        const int bw = std::min(width, 8) * xs + mg * xs;
        const int bh = std::min(height, 8) * ys + mg * ys;
        // bw is at most (8 + 1) * 2 = 18, well within the shift's range, and 0 gives an empty
        // mask.
        const uint32_t columns = (1u << bw) - 1;

        if (ps->solid) {
            // x1 is inclusive: left 9, width 4 and a margin give 9 + 4 + 1 - 1 = 13, five columns.
            const int64_t x1 = left + int64_t(width) * xs + mg * xs - 1;
            const int64_t rows = int64_t(height) * ys + mg * ys;
            const int colour = palette_colour(ps->background_colour);
            for (int64_t y = std::max<int64_t>(top, 0); y < std::min<int64_t>(top + rows, t->height); y++)
                draw_hline(t, clamp_coord(left), clamp_coord(x1), int(y), colour);
        }

        // The glyph bitmap: bit j of row i is column j.
        const uint32_t invert = ps->invert ? columns : 0;
        std::array<uint32_t, GLYPH_MAX> bits{};
        // Gives the margin row its inverted ink; without a margin, the first glyph row replaces
        // it.
        bits[0] = invert;
        for (int r = 0; r < std::min(height, 8); r++) {
            const uint32_t v = glyph[r];
            const uint32_t e = xs == 2 ? (dot_columns ? pinball_px[v] : double_px[v]) << 2 * mg : v << mg;
            bits[size_t(mg + r)] = (invert ^ e) & columns;
        }
        if (ys == 2) {
            // Doubles the rows in place from the bottom up. From the top down, row 1 would be
            // overwritten before row 2 had copied it.
            for (int i = bh - 1; i >= 1; i--)
                bits[size_t(i)] = bits[size_t(i >> 1)];
            if (dot_rows)
                for (int i = 1; i < bh; i += 2)
                    bits[size_t(i)] = invert;
        }

        const int32_t mask = ps->outline_mask & 0x1ff;
        if (mask) {
            std::array<uint32_t, OUTLINE_MAX> ring{};
            for (int n = 0; n < 9; n++)
                if (mask >> n & 1)
                    for (int i = 0; i < bh; i++)
                        ring[size_t(i + n / 3)] |= bits[size_t(i)] << (n % 3);
            // Takes the glyph's own pixels out of the outline, so with PRINT_OUTLINE_ONLY the
            // letter shape stays open.
            for (int i = 0; i < bh; i++)
                ring[size_t(i + 1)] &= ~(bits[size_t(i)] << 1);
            pixels += draw_character_bits(ring.data(), t, clamp_coord(left - 1), clamp_coord(top - 1), bw + 2,
                                          bh + 2, palette_colour(ps->outline_colour));
        }
        if (ps->underline) {
            const int y = clamp_coord(top + bh);
            draw_line(t, clamp_coord(left), y, clamp_coord(left + width), y, palette_colour(ps->text_colour));
        }
        if (!(mask && (ps->outline_colour & PRINT_OUTLINE_ONLY)))
            pixels += draw_character_bits(bits.data(), t, clamp_coord(left), clamp_coord(top), bw, bh,
                                          palette_colour(ps->text_colour));
    }

    // A 4 x 6 glyph with a margin covers 5 x 7 = 35 pixels and costs 17 cycles; with nothing drawn
    // the charge is 0.
    vemo_spend_cpu(int(pixels / 2));
    // From here on the steps also run without a drawable target, so such a print still moves the
    // cursor and can be measured.
    ps->line_height = int32_t(std::max<int64_t>(ps->line_height, int64_t(height) * ys));
    const int64_t advance = int64_t(width) * xs;
    s.cursor_x = print_add_wrapped(s.cursor_x, advance);
    ps->last_advance = int32_t(advance);
    // Undoes the advance and returns to where the text had stopped. line_height and last_advance
    // keep the decoration's effect.
    if (ps->decoration) {
        s.cursor_x = ps->prev_x;
        s.cursor_y = ps->prev_y;
        ps->decoration = 0;
    }
    if (ps->char_delay >= 1) {
        // The call that finds frame_wait at 0 prints, so a delay of 1 stores 0 and gives one glyph
        // per frame.
        ps->frame_wait = ps->char_delay - 1;
        return 1;
    }
    return 0;
}

void ruma7_console_scroll(int n) {
    if (n <= 0 || autoscroll_off()) return;
    pstate.cursor_y = print_add_wrapped(pstate.cursor_y, -int64_t(n));
    if (vemo_bitmap *t = pstate.draw_target; gfx_drawable(t)) {
        const int k = std::min(n, t->height);
        // Copies from the top down, so each source row is read before it is overwritten. When n
        // reaches the height, nothing is copied and every row is cleared.
        for (int y = 0; y + k < t->height; y++)
            std::memcpy(t->rows[y], t->rows[y + k], size_t(t->width));
        for (int y = t->height - k; y < t->height; y++)
            std::memset(t->rows[y], 0, size_t(t->width));
    }
    vemo_spend_cpu(0x10000);
}

void ruma7_console_cr(int line_height) {
    pstate.cursor_y = print_add_wrapped(pstate.cursor_y, line_height);
    // Scrolls once by a fixed 6 rows, whatever line_height was: 122 + 6 = 128 ends at 122 again.
    if (pstate.cursor_y > 122) ruma7_console_scroll(6);
}
