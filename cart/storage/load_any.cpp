// One attempt at reading a cart file of any form, and the ".rk" extension rule.
#include "cart/image.h"
#include "cart/legacy.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"

#include "framework/bitmap.h"
#include "framework/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

bool storage_may_read_cart(const char *path) { return vemo_may_read(path); }

ruma7_cart *load_ruma7_cart_any_format(const char *path, cart_load_errors *why) {
    cart_load_errors ignored;
    cart_load_errors &e = why ? *why : ignored;
    e = {};
    if (!storage_may_read_cart(path)) return nullptr;
    // A PNG cart's picture is read once: the cart and its label both come from those bytes. A
    // cart picture the PNG reader refuses (a later version, corrupted, or one of a cart's size
    // that does not decode) is no other form; a PNG of another size may be (a ROM is any bytes).
    vemo_file *file = vemo_fopen(path, "rb");
    vemo_bitmap_ptr picture(png_cart_read_picture(file, &e.png, &e.refused));
    if (file) vemo_fclose(file);
    if (picture) {
        ruma7_cart *cart = png_cart_from_picture(picture.get(), &e.png, &e.refused);
        if (cart) cart_service.label_from_picture(cart, picture.get());
        return cart;
    }
    if (e.refused) return nullptr;
    // Nor is a text cart the text reader refuses (its codes are the reasons).
    if (ruma7_cart *cart = vemo_load_ruma7_cart(path, &e.refused, &e.left_out, &e.held)) return cart;
    if (e.refused) return nullptr;
    ruma7_cart *cart = nullptr;
    if (vemo_name_has(path, ".rom")) {
        bool cut = false;
        cart = load_ruma7_cart_rom(path, &cut);
        if (cut) e.left_out = EFBIG;
    } else if (vemo_name_has(path, ".lua")) {
        cart = load_ruma7_cart_lua(path, &e.left_out, &e.held, &e.refused);
        e.code_cut = e.left_out == VEMO_ECODE;
    }
    if (!cart) e.left_out = e.held = 0;
    return cart;
}

ruma7_cart *storage_read_cart_whole(const char *path, cart_load_errors *why, int *reason) {
    ruma7_cart_ptr cart(load_ruma7_cart_any_format(path, why));
    *reason = !cart ? storage_unread_reason(path, *why) : why->left_out;
    if (*reason) return nullptr;
    storage_apply_load_steps(cart.get());
    return cart.release();
}

bool storage_is_cart_name(const char *path) {
    for (const char *form : {".rk", ".png", ".rom", ".lua"})
        if (vemo_name_has(path, form)) return true;
    return false;
}

ruma7_cart *storage_read_input_cart(const char *path, cart_load_errors *why, int *reason) {
    vemo_name_input(path);
    return storage_read_cart_whole(path, why, reason);
}

int storage_unread_reason(const char *path, const cart_load_errors &why) {
    // What the readers said comes first.
    if (why.refused) return why.refused;
    // Then the file itself. A named pipe was read once: the door gives its bytes again (or why it
    // could not read them), where a new open would find it empty.
    int64_t size = 0;
    if (vemo_is_named_stream(path)) {
        vemo_file *f = vemo_fopen(path, "rb");
        if (!f) return errno ? errno : VEMO_ENOTCART;
        size = f->size;
        vemo_fclose(f);
    } else {
        FILE *f = vemo_open_input(path);
        if (!f) {
            int reason = errno;
            return vemo_found_after_failure(path, reason, &reason) == vemo_found::nothing ? 0 : reason;
        }
        struct stat st;
        if (::fstat(fileno(f), &st) == 0) size = st.st_size;
        std::fclose(f);
    }
    return size > TEXT_CART_MAX_BYTES ? EFBIG : VEMO_ENOTCART;
}

void inject_rk_extention(const char *name, char *out) {
    const char *in = name ? name : "";
    if (vemo_name_has(in, ".rk")) {
        std::snprintf(out, 1024, "%s", in);
        return;
    }
    char dir[1024], base[1024], ext[1024];
    vemo_split_filename(in, dir, base, ext);
    // A name too long for the buffer is cut, like every 1024-byte file name.
    const bool before = vemo_name_has(ext, ".png") || vemo_name_has(ext, ".rom");
    const int n = before ? std::snprintf(out, 1024, "%s%s.rk%s", dir, base, ext)
                         : std::snprintf(out, 1024, "%s%s%s.rk", dir, base, ext);
    if (n < 0) out[0] = 0;
}
