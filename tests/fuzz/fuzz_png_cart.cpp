// libFuzzer target: PNG carts read from a memory handle; what reads is written back and must read
// the same.
// links: cart script framework
#include <lodepng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/image.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "tests/fuzz/fuzz_tempdir.h"

// Loads a checksum-repaired copy of the input as a PNG cart and holds the loader to its results: a
// null cart needs a fitting error code, a real one PNG_CART_OK, a version in range and code of
// bounded length. A loaded cart is then saved to a temporary file and loaded again, and its hash
// and code text must match.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > size_t(PNG_CART_MAX_FILE_BYTES) + 16) return 0;
    static bool quiet = [] {
        cart_install_services({.print = [](const char *, int) {}});
        return true;
    }();
    (void)quiet;
    std::vector<uint8_t> copy(data, data + size);
    // Chunk checksums are made right again, so that mutations reach the decoder and the cart.
    for (size_t pos = 8; pos + 12 <= size;) {
        uint64_t length = lodepng_chunk_length(&copy[pos]);
        // A chunk that claims more than remains ends the walk: with size 100 and pos 33, the limit
        // is 55.
        if (length > size - pos - 12) break;
        lodepng_chunk_generate_crc(&copy[pos]);
        pos += size_t(length) + 12;
    }
    vemo_file *file = vemo_fopen_memory(copy.data(), int(copy.size()));
    // Starting at -1 makes a failed load that sets no error abort below.
    int error = -1;
    ruma7_cart *cart = load_ruma7_cart_png_from_file(file, &error);
    vemo_fclose(file);
    if (!cart) {
        if (error < 1 || error > 5 || error == PNG_CART_NO_FILE) std::abort();
        return 0;
    }
    if (error != PNG_CART_OK || cart->version < 0 || cart->version > PNG_CART_VERSION) std::abort();
    if (std::strlen(cart->code) > size_t(RUMA7_CODE_MAX)) std::abort();

    std::string path = fuzz_temp_folder("png_cart") + "/back.png";
    int saved = save_ruma7_cart_png(cart, path.c_str());
    if (saved == 1) std::abort();
    // Other nonzero results count as a refused save, and the comparison is skipped.
    if (saved == 0) {
        ruma7_cart *back = load_ruma7_cart_png(path.c_str());
        if (!back) std::abort();
        char a[CART_HASH_SIZE], b[CART_HASH_SIZE];
        hash_cart(cart, a);
        hash_cart(back, b);
        if (std::strcmp(a, b) != 0 || std::strcmp(cart->code, back->code) != 0 || back->version != PNG_CART_VERSION)
            std::abort();
        vemo_destroy_ruma7_cart(back);
    }
    vemo_destroy_ruma7_cart(cart);
    return 0;
}
