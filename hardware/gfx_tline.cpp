// Textured lines: a line on the target whose pixels are texels of the map's sprites.
#include <algorithm>
#include <cstdlib>

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/gfx.h"
#include "hardware/memory.h"
#include "hardware/registers.h"

namespace {

// A shift amount as the map lookup takes it: modulo 256, 32 or more acting as 31.
uint32_t shift_amount(uint32_t n) { return std::min(n & 255u, 31u); }

// Map positions are 32-bit 16.16 values that wrap; shifts of them are arithmetic.
int32_t ashr(uint32_t v, uint32_t n) { return int32_t(v) >> n; }

} // namespace

int draw_tline(vemo_bitmap *t, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mx, int32_t my,
               int32_t mdx, int32_t mdy, int layers, int p) {
    if (!gfx_drawable(t)) return 0;
    // The ends are 16.16 values reduced to whole pixels, so n is at most 65535 and the final count
    // fits an int.
    int64_t X0 = x0 >> 16, Y0 = y0 >> 16, X1 = x1 >> 16, Y1 = y1 >> 16;
    const int64_t n = std::max(std::llabs(X1 - X0), std::llabs(Y1 - Y0));
    uint32_t map_x = uint32_t(mx), map_y = uint32_t(my), step_x = uint32_t(mdx), step_y = uint32_t(mdy);
    if (Y1 < Y0) {
        // Drawn from the far end down, the map position started where it would have ended.
        std::swap(X0, X1);
        std::swap(Y0, Y1);
        // With n = 10 and a step of 0x2000 the start moves by 0x14000, and ten negated steps lead
        // back to mx. Unsigned arithmetic lets these values wrap.
        map_x += uint32_t(n) * step_x;
        map_y += uint32_t(n) * step_y;
        step_x = 0u - step_x;
        step_y = 0u - step_y;
    }
    int64_t sx = 0, sy = 0;
    if (n >= 1) {
        sx = (X1 - X0) * 65536 / n;
        sy = (Y1 - Y0) * 65536 / n;
    }
    line_steps s;
    if (!clip_line_steps(t, X0, Y0, X1, Y1, sx, sy, &s) || s.last < s.first) return 0;
    const int64_t k = s.last - s.first;
    int64_t X = s.X + s.first * sx, Y = s.Y + s.first * sy;
    // The map position skips the clipped steps too, or the texture would slide along the line as
    // its start left the clip.
    map_x += uint32_t(s.first) * step_x;
    map_y += uint32_t(s.first) * step_y;

    const uint32_t pbits = p < 0 ? 13u : uint32_t(p);
    // A cell is 8 pixels, hence the extra 3 bits. With p negative the shifts are 16 and 13, so
    // 0x1a000 means cell 1, pixel 5.
    const uint32_t cell_shift = shift_amount(pbits + 3), pixel_shift = shift_amount(pbits);
    const uint8_t *ram = pstate.ram;
    // A size of 8 gives mask 7 and repeats every 8 cells; a size of 0 gives mask 255.
    const uint32_t mask_x = (ram[REG_TLINE_MASK_W] - 1u) & 0xff, mask_y = (ram[REG_TLINE_MASK_H] - 1u) & 0xff;
    const int off_x = ram[REG_TLINE_OFFSET_X], off_y = ram[REG_TLINE_OFFSET_Y];
    const bool draw_zero = ram[REG_COMPAT] & COMPAT_MAP_ZERO;
    const ruma7_cart *cart = pstate.ram_cart;
    const vemo_bitmap *source = cart ? cart->sprite_source : nullptr;
    const uint32_t pattern = uint32_t(pstate.fill_pattern);
    const bool use_pattern = pattern & FILLP_SPRITE;
    const pixel_masks masks = pixel_masks_now();
    const gfx_clip c = gfx_clip_of(t);

    // Screen and map positions advance together in the loop header, so each continue below still
    // keeps them in step.
    for (int64_t i = 0; i <= k; i++, X += sx, Y += sy, map_x += step_x, map_y += step_y) {
        const int cell_x = off_x + int(uint32_t(ashr(map_x, cell_shift)) & mask_x);
        const int cell_y = off_y + int(uint32_t(ashr(map_y, cell_shift)) & mask_y);
        const int v = map_getpixel(cell_x, cell_y) & 0xff;
        if (v == 0 && !draw_zero) continue;
        // One shared flag bit is enough to draw; without a cart, a nonzero layers value draws
        // nothing.
        if (layers && !(layers & (cart ? cart->sprite_flags[v] : 0))) continue;
        // Sprites sit 16 to a row: v = 0x25 starts at x = 40, y = 16.
        const int sprite_x = (v & 15) * 8 + (ashr(map_x, pixel_shift) & 7);
        const int sprite_y = (v >> 4) * 8 + (ashr(map_y, pixel_shift) & 7);
        const int texel = vemo_getpixel(source, sprite_x, sprite_y) & 15;
        const uint32_t entry = uint32_t(pstate.draw_pal[texel]);
        // Bit 4 of a draw palette entry marks the colour as transparent.
        if (entry & 0x10) continue;
        const int64_t px = X >> 16, py = Y >> 16;
        if (!c.holds(px, py)) continue;
        uint8_t *out = t->rows[py] + px;
        if (!use_pattern) {
            *out = masks.apply(*out, entry);
            continue;
        }
        // The pair is looked up by the texel itself, not by its draw palette entry.
        const uint32_t pair = uint32_t(pstate.secondary_pal[texel]);
        const uint32_t b = fill_pattern_bit(pattern, px, py);
        if (b && (pattern & FILLP_TRANSPARENT)) continue;
        *out = masks.apply(*out, (pair >> (4 * b)) & 15);
    }
    // Counts the steps in range, including those skipped as transparent or empty.
    return int(k + 1);
}
