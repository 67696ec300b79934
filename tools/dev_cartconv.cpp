// cartconv: converts a cart between its stored forms, chosen by the file names.
//
//   cartconv IN OUT
//
// IN is read as a PNG cart, a text cart, a ROM file (name containing ".rom") or a plain script
// file (name containing ".lua"). OUT is written as a PNG cart when its name contains ".png", as a
// ROM file when it contains ".rom", else as a text cart. PNG carts are drawn without the
// resource file's template, so their picture is blank; the cart data is complete.
#include <cstdio>

#include "cart/cart.h"
#include "cart/image.h"
#include "cart/png_cart.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "framework/mem.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cartconv IN OUT\n");
        return 2;
    }
    ruma7_cart *cart = load_ruma7_cart_any_format(argv[1]);
    if (!cart) {
        std::fprintf(stderr, "cartconv: could not read a cart from %s\n", argv[1]);
        return 1;
    }
    const char *out = argv[2];
    int result;
    if (vemo_strcasestr(out, ".png"))
        result = save_ruma7_cart_png(cart, out);
    else if (vemo_strcasestr(out, ".rom"))
        result = save_ruma7_cart_rom(cart, out);
    else
        result = vemo_save_ruma7_cart(cart, out);
    vemo_destroy_ruma7_cart(cart);
    if (result != 0) {
        std::fprintf(stderr, "cartconv: could not write %s\n", out);
        return 1;
    }
    return 0;
}
