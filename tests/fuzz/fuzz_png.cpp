// libFuzzer target: PNG pictures loaded into bitmaps from a memory handle.
// links: framework
#include <lodepng.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    std::vector<uint8_t> copy(data, data + size); // the handle is not const
    // Chunk checksums are made right again, so that mutations reach the header checks and the
    // decoder instead of stopping at the first checksum.
    for (size_t pos = 8; pos + 12 <= size;) {
        uint64_t length = lodepng_chunk_length(&copy[pos]);
        if (length > size - pos - 12) break;
        lodepng_chunk_generate_crc(&copy[pos]);
        pos += size_t(length) + 12;
    }
    // Headers naming more than a few million pixels are legal but cost gigabytes to decode,
    // past the fuzzer's memory limit; the tests cover the side limits.
    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    bool large = lodepng_inspect(&w, &h, &state, copy.data(), size) == 0 && uint64_t(w) * h > (4u << 20);
    lodepng_state_cleanup(&state);
    if (large) return 0;

    int items = vemo_items_created;
    vemo_file *file = vemo_fopen_memory(copy.data(), int(copy.size()));
    file->pos = int(size / 2);
    vemo_bitmap *b = vemo_load_png_from_file(file);
    if (file->pos != 0) std::abort();
    if (b) {
        if (b->bits_per_pixel != 32 || b->width < 1 || b->width > int(VEMO_PNG_MAX_SIDE) || b->height < 1 ||
            b->height > int(VEMO_PNG_MAX_SIDE))
            std::abort();
        // Every pixel is readable and inside the clip rectangle.
        for (int y = 0; y < b->height; y++)
            for (int x = 0; x < b->width; x++)
                if (vemo_getpixel(b, x, y) != int(vemo_row32(b, y)[x])) std::abort();
        vemo_destroy_bitmap(b);
    }
    vemo_fclose(file);
    if (vemo_items_created != items) std::abort();
    return 0;
}
