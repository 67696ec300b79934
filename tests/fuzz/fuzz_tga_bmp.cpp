// Fuzz target for the TGA and BMP readers: the input is written to a file and read by both. A
// picture that loads is written back and must read back the same, and nothing may stay alive.
// links: framework
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/bitmap.h"
#include "framework/lifecycle.h"
#include "framework/tga_bmp.h"
#include "tests/fuzz/fuzz_tempdir.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool same_pixels(const vemo_bitmap *a, const vemo_bitmap *b) {
    return a && b && a->width == b->width && a->height == b->height && a->bits_per_pixel == b->bits_per_pixel &&
           std::memcmp(a->pixels, b->pixels, size_t(vemo_bitmap_pixel_bytes(a))) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x100000) return 0;
    static const std::string folder = fuzz_temp_folder("tga_bmp");
    static const std::string in = folder + "/input", out = folder + "/output";
    FILE *f = fopen(in.c_str(), "wb");
    check(f != nullptr);
    check(fwrite(data, 1, size, f) == size && fclose(f) == 0);

    const int items = vemo_items_created;
    if (vemo_bitmap *t = vemo_load_tga(in.c_str())) {
        // Small pictures only: the round trip costs a write of the whole picture.
        if (vemo_bitmap_pixel_bytes(t) <= 0x40000) {
            check(vemo_save_tga(out.c_str(), t) == 0);
            vemo_bitmap *back = vemo_load_tga(out.c_str());
            check(same_pixels(t, back));
            vemo_destroy_bitmap(back);
        }
        vemo_destroy_bitmap(t);
    }
    if (vemo_bitmap *b = vemo_load_bmp(in.c_str())) {
        if (vemo_bitmap_pixel_bytes(b) <= 0x40000) {
            check(vemo_save_bmp(out.c_str(), b) == 0);
            vemo_bitmap *back = vemo_load_bmp(out.c_str());
            check(same_pixels(b, back));
            vemo_destroy_bitmap(back);
        }
        vemo_destroy_bitmap(b);
    }
    check(vemo_items_created == items);
    return 0;
}
