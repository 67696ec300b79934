// Pictures of the back page for a person to look at: with RUMA7_LOOK_DIR set, the tests that draw
// the shell's screens save them there as PNGs through the resource palette.
#pragma once

#include <cstdlib>
#include <string>

#include "framework/bitmap.h"
#include "framework/png.h"
#include "framework/pod.h"
#include "runtime/runtime.h"

// With RUMA7_LOOK_DIR set, writes the back page as a PNG through the resource palette, to look at.
inline void save_look(const char *name) {
    const char *dir = std::getenv("RUMA7_LOOK_DIR");
    auto *pal = data_pod.resource_pod
                    ? static_cast<vemo_rgb_palette *>(cpod_get_item(data_pod.resource_pod, 1, CPOD_PALETTE))
                    : nullptr;
    if (!dir || !pal) return;
    vemo_bitmap *out = vemo_create_bitmap(128, 128, 32);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const uint8_t *c = pal->rgb[vemo_row8(vemo_back_page, y)[x]];
            vemo_row32(out, y)[x] = 0xff000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        }
    vemo_save_png((std::string(dir) + "/" + name + ".png").c_str(), out);
    vemo_destroy_bitmap(out);
}

