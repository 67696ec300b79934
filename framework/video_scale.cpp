// Pixel work of the presentation: 8-to-32-bit expansion through the palette and the software
// scaler.
#include <cstring>
#include <vector>

#include "framework/bitmap.h"
#include "framework/video.h"

uint32_t emucol[256];

void calculate_emucol(uint32_t out[256], int divisor) {
    const uint32_t d = divisor < 1 ? 1u : uint32_t(divisor);
    for (int i = 0; i < 256; i++) {
        uint32_t r = 0, g = 0, b = 0;
        if (vemo_palette) {
            r = vemo_palette->rgb[i][0] / d;
            g = vemo_palette->rgb[i][1] / d;
            b = vemo_palette->rgb[i][2] / d;
        }
        out[i] = 0xFF000000u | r << 16 | g << 8 | b;
    }
}

void blit_from_8_to_32(const vemo_bitmap *page, int x, int y, int w, int h, uint32_t *out, int pitch) {
    auto *base = reinterpret_cast<uint8_t *>(out);
    for (int r = 0; r < h; r++) {
        const uint8_t *s = page->rows[y + r] + x;
        auto *d = reinterpret_cast<uint32_t *>(base + size_t(r) * size_t(pitch));
        for (int i = 0; i < w; i++) d[i] = emucol[s[i]];
    }
}

void vemo_scale_nearest(const uint32_t *src, int src_w, int src_h, int src_pitch, uint32_t *dst,
                        int dst_w, int dst_h, int dst_pitch) {
    if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
    // The source column of every target column, exact (a 16.16 step would drift by one column
    // in every three at a factor of 3). Kept while the widths stay the same; main thread only.
    static std::vector<uint32_t> columns;
    static int columns_src = -1;
    if (columns_src != src_w || columns.size() != size_t(dst_w)) {
        columns.resize(size_t(dst_w));
        for (int j = 0; j < dst_w; j++) columns[size_t(j)] = uint32_t(uint64_t(src_w) * uint64_t(j) / uint64_t(dst_w));
        columns_src = src_w;
    }
    const uint32_t *map = columns.data();
    const uint32_t *previous = nullptr;
    int64_t previous_row = -1;
    for (int i = 0; i < dst_h; i++) {
        const int64_t row = int64_t(uint64_t(src_h) * uint64_t(i) / uint64_t(dst_h));
        uint32_t *d = dst + size_t(i) * size_t(dst_pitch);
        if (row == previous_row) {
            std::memcpy(d, previous, size_t(dst_w) * 4);
        } else {
            const uint32_t *s = src + size_t(row) * size_t(src_pitch);
            for (int j = 0; j < dst_w; j++) d[j] = s[map[j]];
        }
        previous = d;
        previous_row = row;
    }
}
