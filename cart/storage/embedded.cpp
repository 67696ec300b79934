// The carts of the resource file, mounted as text carts on the virtual disk and found by name;
// and files dropped on the window: carts are refused, pictures and other files go to the serial
// drop channels.
#include "cart/cart.h"
#include "cart/image.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "framework/png.h"

#include "hardware/console_state.h"
#include "hardware/draw_state.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

embedded_cart_entry hash_to_filename[EMBEDDED_CARTS_MAX];
int embedded_carts;

// Largest dropped file handed to the serial channel, and largest dropped picture side.
constexpr int DROPPED_FILE_MAX = 0x80000;
constexpr int DROPPED_IMAGE_MAX_SIDE = 128;
constexpr int DROPPED_MESSAGE_MS = 2000;

void clear_embedded_carts() {
    embedded_carts = 0;
    std::memset(hash_to_filename, 0, sizeof hash_to_filename);
}

void mount_embedded_cart(const ruma7_cart *cart, const char *name) {
    if (!cart || !name || embedded_carts >= EMBEDDED_CARTS_MAX) return;
    embedded_cart_entry &e = hash_to_filename[embedded_carts++];
    std::snprintf(e.name, sizeof e.name, "%s", name);
    hash_cart(cart, e.hash);
    vemo_debugf("mount_embedded_cart: %s (%d chars) %s\n", e.name,
                cart->code ? int(std::strlen(cart->code)) : 0, e.hash);

    vemo_file *f = vemo_fopen_vdisk(name, "w");
    if (!f) {
        vemo_debug("** mount_embedded_cart: failed to mount\n");
        return;
    }
    if (vemo_save_ruma7_cart_to_file(cart, f, 0) != CART_SAVE_OK)
        vemo_debug("** mount_embedded_cart: failed to write\n");
    vemo_fclose(f);
}

embedded_cart_entry *get_embedded_cart_hash_for_filename(const char *name, int with_variants) {
    if (!name) return nullptr;
    char rk[1024], rk_png[1024];
    inject_rk_extention(name, rk);
    std::snprintf(rk_png, sizeof rk_png, "%.1019s.png", rk);
    for (int i = 0; i < embedded_carts; i++) {
        embedded_cart_entry &e = hash_to_filename[i];
        if (std::strcmp(e.name, name) == 0) return &e;
        if (with_variants && (std::strcmp(e.name, rk) == 0 || std::strcmp(e.name, rk_png) == 0)) return &e;
    }
    return nullptr;
}

const char *get_embedded_cart_filename_for_hash(const char *hash) {
    if (!hash) return nullptr;
    for (int i = 0; i < embedded_carts; i++)
        if (std::strcmp(hash_to_filename[i].hash, hash) == 0) return hash_to_filename[i].name;
    return nullptr;
}

namespace {

void drop_picture(const char *path) {
    vemo_bitmap_ptr picture(vemo_load_png(path));
    if (!picture) return;
    cart_service.backup_gfx();
    // A picture past the channel's size is refused before the colour search runs over it.
    if (picture->width > DROPPED_IMAGE_MAX_SIDE || picture->height > DROPPED_IMAGE_MAX_SIDE) {
        cart_service.show_message("image is too large (128 max)", DROPPED_MESSAGE_MS);
        return;
    }
    vemo_bitmap_ptr indexed(vemo_create_bitmap(picture->width, picture->height, 8));
    if (!indexed) return;
    ruma7_convert_bitmap_to_screen_pal(picture.get(), indexed.get(), vemo_palette);
    cart_service.dropped_image(indexed.get());
}

// Reads at most one byte more than the channel takes, so that a huge file is never held whole.
void drop_bytes(const char *path) {
    FILE *s = vemo_open_input(path);
    if (!s) return;
    std::vector<uint8_t> bytes(DROPPED_FILE_MAX + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), s);
    const bool failed = std::ferror(s) != 0;
    std::fclose(s);
    if (failed) return;
    if (got > size_t(DROPPED_FILE_MAX)) {
        cart_service.show_message("file is too large (512k max)", DROPPED_MESSAGE_MS);
        return;
    }
    cart_service.dropped_file(bytes.data(), int(got));
}

} // namespace

void handle_dropped_file() {
    if (!vemo_state.dropped_file[0]) return;
    char path[sizeof vemo_state.dropped_file];
    std::memcpy(path, vemo_state.dropped_file, sizeof path);
    path[sizeof path - 1] = 0;
    vemo_state.dropped_file[0] = 0;

    if (ruma7_cart *cart = load_ruma7_cart_any_format(path)) {
        // A dropped cart is never loaded.
        vemo_destroy_ruma7_cart(cart);
        cart_service.show_message("can not load", DROPPED_MESSAGE_MS);
    } else if (!pstate.program_running && pstate.machine_mode == MACHINE_STOPPED) {
        cart_service.print("could not load cartridge", COLOUR_ERROR);
    } else if (vemo_name_has(path, "rkm.png")) {
        cart_service.show_message("rkm.png not supported", DROPPED_MESSAGE_MS);
    } else if (vemo_name_has(path, ".png", true)) {
        drop_picture(path);
    } else {
        drop_bytes(path);
    }
}
