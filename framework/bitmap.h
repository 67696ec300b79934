// Bitmaps, palettes and drawing primitives.
//
// Coordinates are whole pixels, x to the right and y down, (0, 0) the top-left pixel. A clip
// rectangle holds pixel (x, y) when clip_x0 <= x < clip_x1 and clip_y0 <= y < clip_y1. Spans,
// rectangles and lines include both end points. 32-bit pixels are 0xAARRGGBB words (alpha 0 is
// transparent); 8-bit pixels are palette indices and 8-bit copies skip index 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct vemo_bitmap {
    int32_t width;          // columns, at least 1
    int32_t height;         // rows, at least 1
    int32_t bits_per_pixel; // 8 or 32; other depths can exist but nothing draws on them
    uint8_t *pixels;        // width x height x bits_per_pixel / 8 bytes, rows back to back, top first
    uint8_t **rows;         // height row pointers; allocated with the record, right behind it
    uint32_t flags;         // 0 when created; carried through pod files, never read by drawing
    int32_t clip_x0;        // first column inside the clip rectangle
    int32_t clip_x1;        // first column past it
    int32_t clip_y0;        // first row inside it
    int32_t clip_y1;        // first row past it
};

// 256 entries of red, green, blue bytes: entry c at bytes 3c, 3c + 1, 3c + 2.
struct vemo_rgb_palette {
    uint8_t rgb[256][3];
};
static_assert(sizeof(vemo_rgb_palette) == 768);

// The single saved-clip slot shared by vemo_save_clip and vemo_restore_clip.
struct vemo_clip_record {
    int32_t clip_x0, clip_x1, clip_y0, clip_y1;
};
extern vemo_clip_record vemo_clipdat;

// Bytes of a bitmap's pixel block: width x height x bits_per_pixel / 8.
inline uint64_t vemo_bitmap_pixel_bytes(const vemo_bitmap *b) {
    return uint64_t(uint32_t(b->width)) * uint32_t(b->height) * uint32_t(b->bits_per_pixel) / 8;
}
// Row y of an 8-bit or 32-bit bitmap (no bounds check).
inline uint8_t *vemo_row8(const vemo_bitmap *b, int y) { return b->rows[y]; }
inline uint32_t *vemo_row32(const vemo_bitmap *b, int y) {
    return reinterpret_cast<uint32_t *>(b->rows[y]);
}
// Whether the rows lie back to back in the pixel block, so that runs of whole rows are one block.
inline bool vemo_rows_packed(const vemo_bitmap *b) {
    const uint64_t stride = uint64_t(uint32_t(b->width)) * uint32_t(b->bits_per_pixel) / 8;
    return b->pixels && b->rows[0] == b->pixels && b->rows[b->height - 1] == b->pixels + (b->height - 1) * stride;
}
// Copies w bytes of each of src's rows y0 to y1 - 1 to dst's row y + dy at byte dx; the caller
// keeps both inside their bitmaps. Whole packed rows go in one copy.
void vemo_copy_rows8(const vemo_bitmap *src, vemo_bitmap *dst, int dx, int dy, int w, int y0, int y1);

// Creation and clip state. Every create counts one in vemo_items_created, its destroy
// takes it back.
// Null when width or height is 0 or less, or when the record or pixel block cannot be had
// (negative depth, or a size past what the allocator gives). Pixels 0, flags 0, clip whole.
vemo_bitmap *vemo_create_bitmap(int width, int height, int bits_per_pixel);
// Frees the pixel block and the record; null accepted; returns null.
vemo_bitmap *vemo_destroy_bitmap(vemo_bitmap *b);
// Owns a bitmap and destroys it at the end of its scope.
struct vemo_bitmap_deleter {
    void operator()(vemo_bitmap *b) const { vemo_destroy_bitmap(b); }
};
using vemo_bitmap_ptr = std::unique_ptr<vemo_bitmap, vemo_bitmap_deleter>;
void vemo_clear_bitmap(vemo_bitmap *b);
// All 768 bytes 0.
vemo_rgb_palette *vemo_create_palette();
void vemo_destroy_palette(vemo_rgb_palette *p);
void vemo_reset_clip(vemo_bitmap *b);
// Clamped to the bitmap; x1 <= x0 or y1 <= y0 leaves nothing inside.
void vemo_set_clip(vemo_bitmap *b, int x0, int y0, int x1, int y1);
void vemo_save_clip(vemo_bitmap *b);
// Copies the saved slot back, clamped to the bitmap.
void vemo_restore_clip(vemo_bitmap *b);

// Pixels and shapes. All clip against the target's clip rectangle; none draws on the screen
// descriptor. An 8-bit target stores the colour's low byte, a 32-bit one the whole word.
void vemo_putpixel(vemo_bitmap *b, int x, int y, int colour);
void vemo_put_pixel(vemo_bitmap *b, int x, int y, int colour);
// 0 for null, outside the clip rectangle, and for depths other than 8 and 32.
int vemo_getpixel(const vemo_bitmap *b, int x, int y);
// Outcode: 1 left of the clip, 2 above, 4 right, 8 below.
int code_point(const vemo_bitmap *b, int x, int y);
void vemo_hline(vemo_bitmap *b, int x0, int x1, int y, int colour);
void vemo_vline(vemo_bitmap *b, int x, int y0, int y1, int colour);
void vemo_rect(vemo_bitmap *b, int x0, int y0, int x1, int y1, int colour);
void vemo_rectfill(vemo_bitmap *b, int x0, int y0, int x1, int y1, int colour);
void vemo_rect_lit(vemo_bitmap *b, int x0, int y0, int x1, int y1, int shade, int fill, int light);
void vemo_line_noclip(vemo_bitmap *b, int x0, int y0, int x1, int y1, int colour);
void vemo_line(vemo_bitmap *b, int x0, int y0, int x1, int y1, int colour);

// Rectangle copies: the source rectangle at (sx, sy) of size w x h goes to (dx, dy).
// Clips the six values in place against the source's full size and the destination's clip
// rectangle; h = 0 when nothing can remain. Callers draw nothing when w <= 0 or h <= 0.
void vemo_clip(const vemo_bitmap *src, const vemo_bitmap *dst, int *sx, int *sy, int *dx, int *dy,
               int *w, int *h);
// Transparent copy between bitmaps of one depth; onto the screen descriptor through
// vemo_present_page (framework/video.h) with mark 1.
void vemo_draw_sprite(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                      int h);
// Paints the colour wherever the 8-bit source is non-zero; flags bit 0 mirrors left to right.
void vemo_draw_sprite_col(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                          int h, int colour, int flags);
// 8-bit copy through a 256-byte map, index 0 transparent.
void vemo_draw_sprite_pal(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                          int h, const uint8_t *map);
// Under every non-zero source pixel the destination index d becomes map[d].
void vemo_draw_sprite_shadow(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy,
                             int w, int h, const uint8_t *map);
// Transparent 8-bit copy mirrored left to right.
void vemo_draw_sprite_h(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                        int h);
// Scales the whole source to w x h at (x, y); flags bit 0: transparent.
void vemo_stretch_blit(vemo_bitmap *src, vemo_bitmap *dst, int x, int y, int w, int h, int flags);

// Where a copy of src stretched to w x h at (x, y) lands inside dst's clip rectangle: the clipped
// destination rectangle (empty when columns or rows <= 0) and the 16.16 source position of its first
// pixel with the steps per destination pixel. Each destination pixel samples the source at its
// centre, so the sampled positions stay inside the source. w and h must be positive.
struct vemo_stretch_place {
    int64_t x, y, columns, rows;
    int64_t u0, v0, step_x, step_y;
};
vemo_stretch_place vemo_stretch_placement(const vemo_bitmap *src, const vemo_bitmap *dst, int x, int y, int w,
                                          int h);
// Blue, green and red bytes of (f x a + b x (255 - a)) / 255; the alpha byte of the result is 0.
uint32_t vemo_blend32(uint32_t background, uint32_t foreground, int alpha);
// Opaque copy. Same depth: row by row; 8 to 32 bits through vemo_palette with alpha 255; 32 to 8
// bits: nothing. To the screen descriptor: vemo_present_page with mark 0.
void vemo_blit(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h);

// Inner copy loops of the sprite drawing; the rectangle must already be clipped.
void vemo_draw_sprite8(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                       int h);
void vemo_draw_sprite8_h(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                         int h);
void vemo_draw_sprite32(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                        int h);

// Colour.
// Equal sizes only: same depth copies; 8 to 32 through the palette (index 0 gets alpha 0);
// 32 to 8 by the nearest palette colour.
void vemo_convert_bitmap(vemo_bitmap *src, vemo_bitmap *dst, const vemo_rgb_palette *palette);
int vemo_find_colour(int red, int green, int blue, const vemo_rgb_palette *palette);
// Sets the current palette to the mix of a and b at t / 256 (t clamped to 0..256) and applies it.
void vemo_fade_palette_moment(const vemo_rgb_palette *a, const vemo_rgb_palette *b, int t);
// Placeholder without effect.
void vemo_draw_texture(...);

// ---- Window-side state. The window code owns these: it makes vemo_palette, sets up the
// vemo_screen record (size, depth, clip; no pixels, no row table) and presents what is copied
// onto it.
// Drawing code only compares against vemo_screen by identity and reads vemo_palette.

extern vemo_bitmap *vemo_screen;      // null until the window code sets it
extern vemo_rgb_palette *vemo_palette; // the current palette; null until the window code makes it
// Copies 768 bytes into vemo_palette (nothing for vemo_palette itself or while it is missing).
void vemo_set_palette(const vemo_rgb_palette *palette);
