// One attempt at reading a cart file of any form, and the ".rk" extension rule.
#include "cart/image.h"
#include "cart/legacy.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"

#include "framework/file.h"

#include <sys/stat.h>

#include <cstdio>

bool storage_may_read_cart(const char *path) { return vemo_may_read(path); }

ruma7_cart *load_ruma7_cart_any_format(const char *path, cart_load_errors *why) {
    cart_load_errors ignored;
    cart_load_errors &e = why ? *why : ignored;
    e = {};
    if (!storage_may_read_cart(path)) return nullptr;
    if (ruma7_cart *cart = load_ruma7_cart_png(path, &e.png)) {
        cart_service.label_from_file(cart, path);
        return cart;
    }
    if (ruma7_cart *cart = vemo_load_ruma7_cart(path, &e.text)) return cart;
    if (vemo_name_has(path, ".rom")) return load_ruma7_cart_rom(path);
    if (vemo_name_has(path, ".lua")) return load_ruma7_cart_lua(path, &e.code_cut);
    return nullptr;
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
