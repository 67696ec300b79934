// Bitmap and palette records, clip rectangles.
#include "framework/bitmap.h"

#include <algorithm>
#include <cstring>

#include "framework/bitmap_internal.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"

// Creates and frees bitmaps and palettes, clears and copies pixel rows, and manages each bitmap's
// clip rectangle. Pixels are reached through a table of row pointers, and bitmaps whose rows are
// packed take a faster path with one block operation. Creating and destroying keep
// vemo_items_created in step. Saved clips share this single slot, so a second save replaces the
// first.
vemo_clip_record vemo_clipdat;
vemo_bitmap *vemo_screen;

namespace {
// Largest block the tracked allocator hands out.
constexpr uint64_t max_block = 0x3FFFFFF0;
} // namespace

vemo_bitmap *vemo_create_bitmap(int width, int height, int bits_per_pixel) {
    if (width <= 0 || height <= 0 || bits_per_pixel < 0) return nullptr;
    // The row table lives in the same block as the record, directly behind it, so one free
    // releases both.
    uint64_t record = sizeof(vemo_bitmap) + uint64_t(height) * sizeof(uint8_t *);
    // Sizes are computed in 64 bits, so large dimensions reach the limit check without wrapping.
    // 128 x 128 at 8 bits gives a stride of 128 and 16384 bytes.
    uint64_t stride = uint64_t(width) * uint64_t(bits_per_pixel) / 8;
    uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(bits_per_pixel) / 8;
    if (record > max_block || bytes > max_block) return nullptr;

    auto *b = static_cast<vemo_bitmap *>(vemo_malloc(size_t(record)));
    if (!b) return nullptr;
    auto *pixels = static_cast<uint8_t *>(vemo_malloc(size_t(bytes)));
    if (!pixels) {
        vemo_free(b);
        return nullptr;
    }
    b->width = width;
    b->height = height;
    b->bits_per_pixel = bits_per_pixel;
    b->pixels = pixels;
    b->rows = reinterpret_cast<uint8_t **>(b + 1);
    for (int y = 0; y < height; y++) b->rows[y] = pixels + uint64_t(y) * stride;
    b->flags = 0;
    vemo_reset_clip(b);
    // vemo_malloc hands out zeroed blocks: every pixel is already 0.
    vemo_items_created++;
    return b;
}

vemo_bitmap *vemo_destroy_bitmap(vemo_bitmap *b) {
    if (!b) return nullptr;
    vemo_free(b->pixels);
    vemo_free(b);
    vemo_items_created--;
    // The null result lets a caller clear its pointer in the same statement.
    return nullptr;
}

void vemo_clear_bitmap(vemo_bitmap *b) {
    // The screen bitmap is left alone here.
    if (!b || b == vemo_screen || !b->rows || b->bits_per_pixel < 0) return;
    size_t n = size_t(uint64_t(uint32_t(b->width)) * uint32_t(b->bits_per_pixel) / 8);
    if (vemo_rows_packed(b)) return static_cast<void>(std::memset(b->pixels, 0, n * size_t(b->height)));
    for (int y = 0; y < b->height; y++) std::memset(b->rows[y], 0, n);
}

void vemo_copy_rows8(const vemo_bitmap *src, vemo_bitmap *dst, int dx, int dy, int w, int y0, int y1) {
    if (y1 <= y0 || w <= 0) return;
    // One copy works only when rows of w bytes follow each other without gaps on both sides.
    // Nothing is clipped, so the caller must keep rows and columns inside both bitmaps.
    if (dx == 0 && src->bits_per_pixel == 8 && dst->bits_per_pixel == 8 && src->width == w && dst->width == w &&
        vemo_rows_packed(src) && vemo_rows_packed(dst))
        return static_cast<void>(std::memcpy(dst->rows[y0 + dy], src->rows[y0], size_t(w) * size_t(y1 - y0)));
    for (int y = y0; y < y1; y++) std::memcpy(dst->rows[y + dy] + dx, src->rows[y], size_t(w));
}

vemo_rgb_palette *vemo_create_palette() {
    auto *p = static_cast<vemo_rgb_palette *>(vemo_malloc(sizeof(vemo_rgb_palette)));
    if (p) vemo_items_created++;
    return p;
}

void vemo_destroy_palette(vemo_rgb_palette *p) {
    if (!p) return;
    vemo_free(p);
    vemo_items_created--;
}

void vemo_reset_clip(vemo_bitmap *b) {
    b->clip_x0 = 0;
    b->clip_x1 = b->width;
    b->clip_y0 = 0;
    b->clip_y1 = b->height;
}

void vemo_set_clip(vemo_bitmap *b, int x0, int y0, int x1, int y1) {
    // x1 and y1 are exclusive. A rectangle wholly outside becomes empty: x from 200 to 300 on a
    // width of 128 gives x0 = 200 and x1 = 128.
    b->clip_x0 = std::max(x0, 0);
    b->clip_y0 = std::max(y0, 0);
    b->clip_x1 = std::min(x1, b->width);
    b->clip_y1 = std::min(y1, b->height);
}

void vemo_save_clip(vemo_bitmap *b) {
    vemo_clipdat = {b->clip_x0, b->clip_x1, b->clip_y0, b->clip_y1};
}

void vemo_restore_clip(vemo_bitmap *b) {
    // The slot may hold the rectangle of a larger bitmap: cut it to this one.
    vemo_set_clip(b, vemo_clipdat.clip_x0, vemo_clipdat.clip_y0, vemo_clipdat.clip_x1,
                  vemo_clipdat.clip_y1);
}
