// The share URL's writer and reader.
#include "cart/share_url.h"

#include "cart/base64.h"
#include "cart/cart.h"
#include "cart/compress.h"

#include <algorithm>
#include <cstring>
#include <vector>

std::string share_url_build(std::string_view address, std::span<const uint8_t> stored_code,
                            const vemo_bitmap *gfx) {
    base64_url_scope url_alphabet;
    std::string url(address);
    url += "?c=";
    url += base64_encode(stored_code);
    // An empty result leaves out the whole "&g=" part.
    const std::string sprites = share_gfx_encode(gfx);
    if (!sprites.empty()) {
        url += "&g=";
        url += sprites;
    }
    return url;
}

// A null or empty argument leaves that part of the cart as it was.
void share_url_load(ruma7_cart *cart, const char *code, const char *gfx) {
    base64_url_scope url_alphabet;
    if (code && *code) {
        // Text past what the buffer can take is not decoded.
        const std::string_view text(code, strnlen(code, 2 * SHARE_URL_CODE_BYTES));
        // Four base64 characters carry three bytes, so text of twice the buffer size still decodes
        // to more than enough.
        const std::vector<uint8_t> bytes = base64_decode(text);
        // Zero-filled at a fixed size: shorter code is followed by zeros, longer code is cut.
        std::vector<uint8_t> stored(SHARE_URL_CODE_BYTES);
        std::copy_n(bytes.begin(), std::min(bytes.size(), stored.size()), stored.begin());
        std::memset(cart->code, 0, RUMA7_CODE_BUFFER_SIZE);
        // The limit is one below the buffer size, which keeps the last zeroed byte as terminator.
        decompress_mini(stored.data(), int(stored.size()), cart->code, RUMA7_CODE_BUFFER_SIZE - 1);
    }
    if (gfx && *gfx) {
        share_gfx_decode(cart->gfx, gfx);
        sync_shared_gfx_to_map(cart);
    }
}
