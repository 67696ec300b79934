// Rectangle clipping and transparent sprite copies.
#include <algorithm>

#include "framework/bitmap.h"
#include "framework/bitmap_internal.h"
#include "framework/video.h"

using namespace vemo_raster;

namespace {

// Copies rectangles of one bitmap onto another, leaving the destination alone where an 8-bit
// source pixel is 0 or a 32-bit one has alpha 0. The drawing functions check the pixel depths and
// then clip, so the row loops rely on a rectangle inside both bitmaps. vemo_draw_sprite picks the
// copy by depth, or hands the clipped rectangle to vemo_present_page for the screen.
// vemo_draw_sprite_h turns a mirrored source position into the source's own columns before calling
// vemo_draw_sprite8_h. Other variants use the source as a mask for one colour, or pass source or
// destination pixels through a byte table.
int32_t saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool has_pixels(const vemo_bitmap *b) { return b && b != vemo_screen && b->rows; }

// The mirrored copies address the source mirrored left to right: after the usual clip, the
// source rectangle starts at width - sx - w in the source's own columns.
bool clip_mirrored(const vemo_bitmap *src, const vemo_bitmap *dst, int &sx, int &sy, int &dx,
                   int &dy, int &w, int &h) {
    if (!clip_rect(src, dst, sx, sy, dx, dy, w, h)) return false;
    sx = src->width - sx - w;
    return true;
}

} // namespace

void vemo_clip(const vemo_bitmap *src, const vemo_bitmap *dst, int *psx, int *psy, int *pdx,
               int *pdy, int *pw, int *ph) {
    // 64 bits throughout: offsets and sizes may be any int.
    int64_t sx = *psx, sy = *psy, dx = *pdx, dy = *pdy, w = *pw, h = *ph;
    box k = clip_box(dst);
    // A start past the right or bottom edge leaves nothing to draw. Only the height is set to 0
    // and the other values stay as they came, so a caller has to test the height as well as the
    // width.
    if (sx >= src->width || sy >= src->height || dx >= k.x1 || dy >= k.y1) {
        *ph = 0;
        return;
    }
    // A start left of the source moves the destination right by the same amount: sx -2, dx 5, w 6
    // become sx 0, dx 7, w 4. The width can turn negative here, which also means empty.
    if (sx < 0) { w += sx; dx -= sx; sx = 0; }
    if (sy < 0) { h += sy; dy -= sy; sy = 0; }
    if (sx + w > src->width) w = src->width - sx;
    if (sy + h > src->height) h = src->height - sy;
    // Cutting the destination's left part advances the source equally: with x0 0, dx -3, sx 1 and
    // w 8 become dx 0, sx 4 and w 5. The sum sx + w does not change, so the source's right limit
    // applied above still holds.
    if (dx < k.x0) { w -= k.x0 - dx; sx += k.x0 - dx; dx = k.x0; }
    if (dy < k.y0) { h -= k.y0 - dy; sy += k.y0 - dy; dy = k.y0; }
    if (dx + w > k.x1) w = k.x1 - dx;
    if (dy + h > k.y1) h = k.y1 - dy;
    // Whatever is left non-empty lies inside both bitmaps; an empty result may hold values
    // past the int range, which are held at its ends.
    *psx = saturate(sx);
    *psy = saturate(sy);
    *pdx = saturate(dx);
    *pdy = saturate(dy);
    *pw = saturate(w);
    *ph = saturate(h);
}

uint32_t vemo_blend32(uint32_t background, uint32_t foreground, int alpha) {
    uint32_t a = uint32_t(std::clamp(alpha, 0, 255));
    // The two ends return the colours exactly, and like the mixed result they carry a zero top
    // byte.
    if (a == 0) return background & 0xFFFFFF;
    if (a == 255) return foreground & 0xFFFFFF;
    uint32_t r = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t f = (foreground >> shift) & 0xFF, b = (background >> shift) & 0xFF;
        // Each channel is a weighted mean rounded down: foreground 200 over background 100 at
        // alpha 128 gives (25600 + 12700) / 255 = 150.
        r |= ((f * a + b * (255 - a)) / 255) << shift;
    }
    return r;
}

// The inner loops clip again: on a clipped rectangle that changes nothing, and a caller that
// skipped the clip still cannot write outside the bitmaps.
void vemo_draw_sprite8(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                       int h) {
    if (!has_pixels(src) || !has_pixels(dst) || src->bits_per_pixel != 8 ||
        dst->bits_per_pixel != 8)
        return;
    if (!clip_rect(src, dst, sx, sy, dx, dy, w, h)) return;
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src->rows[sy + r] + sx;
        uint8_t *d = dst->rows[dy + r] + dx;
        for (int i = 0; i < w; i++)
            if (s[i]) d[i] = s[i];
    }
}

void vemo_draw_sprite8_h(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                         int h) {
    if (!has_pixels(src) || !has_pixels(dst) || src->bits_per_pixel != 8 ||
        dst->bits_per_pixel != 8)
        return;
    // Source column sx + i goes to destination column dx + w - 1 - i: clipping the destination's
    // left part cuts the source's right part.
    sx = int(std::clamp<int64_t>(int64_t(src->width) - sx - w, INT32_MIN, INT32_MAX));
    if (!clip_mirrored(src, dst, sx, sy, dx, dy, w, h)) return;
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src->rows[sy + r] + sx;
        // The destination is filled from its right end leftwards while the source is read left to
        // right.
        uint8_t *d = dst->rows[dy + r] + dx + w - 1;
        for (int i = 0; i < w; i++)
            if (s[i]) d[-i] = s[i];
    }
}

void vemo_draw_sprite32(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                        int h) {
    if (!has_pixels(src) || !has_pixels(dst) || src->bits_per_pixel != 32 ||
        dst->bits_per_pixel != 32)
        return;
    if (!clip_rect(src, dst, sx, sy, dx, dy, w, h)) return;
    for (int r = 0; r < h; r++) {
        const uint32_t *s = vemo_row32(src, sy + r) + sx;
        uint32_t *d = vemo_row32(dst, dy + r) + dx;
        for (int i = 0; i < w; i++) {
            uint32_t a = s[i] >> 24;
            if (a == 0) continue;
            // The destination keeps its own top byte; the source's alpha only weighs the three
            // colour channels.
            uint32_t keep = d[i] & 0xFF000000;
            d[i] = keep | (a == 255 ? s[i] & 0xFFFFFF : vemo_blend32(d[i], s[i], int(a)));
        }
    }
}

void vemo_draw_sprite(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                      int h) {
    if (!src || !dst || src->bits_per_pixel != dst->bits_per_pixel) return;
    // The screen descriptor has no pixels to read.
    if (!has_pixels(src)) return;
    if (!clip_rect(src, dst, sx, sy, dx, dy, w, h)) return;
    // This has to come before the depth dispatch, because has_pixels refuses the screen and the
    // copies below would draw nothing.
    if (dst == vemo_screen) {
        vemo_present_page(src, dst, sx, sy, dx, dy, w, h, 1);
        return;
    }
    if (src->bits_per_pixel == 8)
        vemo_draw_sprite8(src, dst, sx, sy, dx, dy, w, h);
    else if (src->bits_per_pixel == 32)
        vemo_draw_sprite32(src, dst, sx, sy, dx, dy, w, h);
}

void vemo_draw_sprite_col(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                          int h, int colour, int flags) {
    if (!has_pixels(src) || !drawable(dst) || src->bits_per_pixel != 8) return;
    vemo_clip(src, dst, &sx, &sy, &dx, &dy, &w, &h);
    bool mirror = flags & 1;
    if (mirror) {
        // Until here sx counts columns of the mirrored image. The conversion needs the clipped w:
        // with width 10, sx 2 and w 3, the source's own columns are 5 to 7. A non-empty rectangle
        // passes the second clip unchanged.
        sx = int(std::clamp<int64_t>(int64_t(src->width) - sx - w, INT32_MIN, INT32_MAX));
        vemo_clip(src, dst, &sx, &sy, &dx, &dy, &w, &h);
    }
    if (w <= 0 || h <= 0) return;
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src->rows[sy + r] + sx;
        for (int i = 0; i < w; i++) {
            // Source pixels serve only as a mask; their values are not drawn.
            if (!s[i]) continue;
            store(dst, mirror ? dx + w - 1 - i : dx + i, dy + r, colour);
        }
    }
}

void vemo_draw_sprite_pal(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                          int h, const uint8_t *map) {
    if (!has_pixels(src) || !drawable(dst) || dst->bits_per_pixel != 8 || !map ||
        src->bits_per_pixel != 8)
        return;
    if (!clip_rect(src, dst, sx, sy, dx, dy, w, h)) return;
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src->rows[sy + r] + sx;
        uint8_t *d = dst->rows[dy + r] + dx;
        // The test is on the source pixel before mapping, so map[0] is never read, yet a pixel
        // that maps to 0 is still written.
        for (int i = 0; i < w; i++)
            if (s[i]) d[i] = map[s[i]];
    }
}

void vemo_draw_sprite_shadow(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy,
                             int w, int h, const uint8_t *map) {
    if (!has_pixels(src) || !drawable(dst) || dst->bits_per_pixel != 8 || !map ||
        src->bits_per_pixel != 8)
        return;
    if (!clip_rect(src, dst, sx, sy, dx, dy, w, h)) return;
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src->rows[sy + r] + sx;
        uint8_t *d = dst->rows[dy + r] + dx;
        // Here the map is applied to what the destination already holds, so drawing the same
        // shadow twice maps those pixels twice.
        for (int i = 0; i < w; i++)
            if (s[i]) d[i] = map[d[i]];
    }
}

void vemo_draw_sprite_h(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                        int h) {
    if (!src || !dst || src->bits_per_pixel != 8 || dst->bits_per_pixel != 8) return;
    // From here on sx is in the source's own columns, the form vemo_draw_sprite8_h takes.
    if (!clip_mirrored(src, dst, sx, sy, dx, dy, w, h)) return;
    vemo_draw_sprite8_h(src, dst, sx, sy, dx, dy, w, h);
}
