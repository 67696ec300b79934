// The console's drawing primitives: pixels, spans, sprite blits, lines, shapes and textured lines.
//
// Every primitive draws on an 8-bit target (the draw target or a scratch bitmap) in target
// coordinates, clipped to the target's clip rectangle, under the pixel write rule of
// hardware/draw_state.h with the fill pattern, bitplane masks, palettes and inverted-fill flag
// of pstate read at each call. Colours are colour bytes (low nibble for pattern bit 0, high
// nibble for pattern bit 1). Counts are what the bindings charge the virtual CPU from; they
// include pixels that the transparency flag leaves unchanged.
#pragma once

#include <cstdint>

struct vemo_bitmap;

// ---- Pixels and spans.
// One pixel with the given fill-pattern field.
void putpixel(vemo_bitmap *t, int x, int y, int colour, uint32_t pattern);
// The same without the clip test; still nothing outside the bitmap.
void putpixel_noclip(vemo_bitmap *t, int x, int y, int colour, uint32_t pattern);
// Row y from x0 to x1 (either order, inclusive). Result: pixels in the clipped span.
int draw_hline(vemo_bitmap *t, int x0, int x1, int y, int colour);
// Row y outside the interval x0..x1: the clip's left edge up to the interval and from after it
// to the clip's right edge. Result: pixels painted.
int draw_hline_inv(vemo_bitmap *t, int x0, int x1, int y, int colour);
// Column x from y0 to y1 (either order, inclusive). Result: pixels in the clipped span.
int draw_vline(vemo_bitmap *t, int x, int y0, int y1, int colour);
// Every row between the corners (any order, inclusive) as a span. Result: sum of the rows.
int draw_rectfill(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour);

// ---- Sprite copies. Source rectangles are clipped to the source bitmap, destination
// rectangles to the destination's clip rectangle (vemo_clip).
// Opaque copy: destination = low byte of palette[source & 15] (16 entries), with flips
// mirroring the clipped rectangle. No pattern, no masks, no transparency.
void ruma7_blit(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h, bool flip_x,
                bool flip_y, const int32_t *palette);
// Transparent copy: source values of 16 and more are skipped, others written through the masks,
// or with the sprite pattern flag through the secondary palette and the fill pattern.
void ruma7_draw_sprite(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h);
// Scales the whole source to dw x dh at (dx, dy), sampling at pixel centres; transparent as
// ruma7_draw_sprite. Nothing for a size of 0 or less.
void ruma7_stretch_blit(vemo_bitmap *src, vemo_bitmap *dst, int dx, int dy, int dw, int dh);
// Map tiles: as ruma7_draw_sprite with v = palette[source & 15]; v with any of bits 4-7 set is
// skipped.
void ruma7_draw_sprite_pal(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                           const int32_t *palette);

// ---- Lines and shapes.
// Line in 16.16 steps from pixel centre to pixel centre, clipped analytically. Result: pixels
// drawn; 0 or less when none.
int draw_line(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour);
// Ellipse outline with radii (rx, ry) whose right half is shifted right by ox and lower half
// down by oy. Result: 2 to 5 per step, for the bindings' charge.
int draw_ellipse_1(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour);
// Outline of the ellipse fitted to a box (corners in any order). Flat boxes are filled.
int draw_oval(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour);
// The four rounded corners of a rounded rectangle: the corner circle's box, spread apart by the
// offsets.
int draw_rrect(vemo_bitmap *t, int x0, int y0, int x1, int y1, int ox, int oy, int colour);
// Filled ellipse in a box (corners in any order); with the inverted-fill flag everything in the
// clip rectangle except the ellipse.
int draw_filloval(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour);
// Filled rounded top and bottom of a rounded rectangle (box ordered, as draw_rrect).
int draw_rrectfill(vemo_bitmap *t, int x0, int y0, int x1, int y1, int ox, int oy, int colour);
// Filled ellipse rows, with the inverted-fill flag painting the rows' outsides and the rows
// above and below the shape instead.
int fill_ellipse_1_64bit(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour);
// The stepping for small ellipses (boxes up to 127 x 127): the same pixels, plain rows only.
int fill_ellipse_1_32bit(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour);
// Midpoint circle outline.
void draw_circle(vemo_bitmap *t, int cx, int cy, int r, int colour);
// Backdrop of the pause menu: recolours the rectangle (inclusive, cut to the bitmap; no clip,
// pattern or masks) to colours 0 and 1. Mode 1 darkens about two thirds of the area by
// brightness; other modes map colours 0-5 to 0 and 6-15 to 1.
void draw_tinted_rect_adaptive(vemo_bitmap *b, int x0, int y0, int x1, int y1, int mode);

// ---- Textured lines.
// Line from (x0, y0) to (x1, y1) (16.16; integer parts used) whose pixels come from the map
// position (mx, my), stepped by (mdx, mdy) per pixel, through the map masks and offsets of
// 0x5f38-0x5f3b, sprite flags (layers; 0 all) and the sprite source. p is the number of fraction
// bits of map positions (negative: 13). Result: pixels stepped after clipping, 0 when none.
int draw_tline(vemo_bitmap *t, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mx, int32_t my,
               int32_t mdx, int32_t mdy, int layers, int p);

// ---- Shared by lines and textured lines.
// Steps of a line that runs from (x0, y0) to (x1, y1) with y0 <= y1, sx and sy its 16.16 steps
// per pixel: the first and last step inside the clip rectangle, the start at the pixel centre.
// False when the line is rejected outright.
struct line_steps {
    int64_t X, Y;        // 16.16 position of step 0
    int64_t first, last; // steps to draw: first..last (none when last < first)
};
bool clip_line_steps(const vemo_bitmap *t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t sx,
                     int64_t sy, line_steps *out);
