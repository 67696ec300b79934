// libFuzzer target: base64 in both alphabets, the sprite sheet's run-length code and the share
// URL's reader, on arbitrary text.
// links: cart framework
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cart/base64.h"
#include "cart/cart.h"
#include "cart/share_url.h"
#include "framework/bitmap.h"
#include "framework/lifecycle.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Decodes into a buffer of exactly the bound, re-encodes what came out and decodes that again.
void base64_round_trip(std::string_view text) {
    const size_t bound = base64_decode_block_bound(text.size());
    std::unique_ptr<uint8_t[]> decoded(new uint8_t[bound]);
    base64_decodestate ds;
    base64_init_decodestate(&ds);
    const size_t n = base64_decode_block(text.data(), text.size(), decoded.get(), &ds);
    check(n <= bound && n == text.size() * 3 / 4);

    std::unique_ptr<char[]> encoded(new char[base64_encode_block_bound(n) + 3]);
    base64_encodestate es;
    base64_init_encodestate(&es);
    size_t m = base64_encode_block(decoded.get(), n, encoded.get(), &es);
    m += base64_encode_blockend(encoded.get() + m, &es);
    check(m == (n + 2) / 3 * 4);
    // Whole groups of alphabet characters come back unchanged.
    bool canonical = text.size() % 4 == 0;
    for (char c : text)
        canonical = canonical && base64_decode_value(c) >= 0;
    if (canonical) check(std::string_view(encoded.get(), m) == text);

    const std::vector<uint8_t> again = base64_decode(std::string_view(encoded.get(), m));
    check(again.size() >= n && (n == 0 || std::memcmp(again.data(), decoded.get(), n) == 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 16)) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    base64_round_trip(text);
    {
        base64_url_scope url;
        base64_round_trip(text);
    }
    check(base64_url_mode == 0);

    // The sprite code: what a text writes re-encodes to a code that writes the same pixels.
    const int items = vemo_items_created;
    vemo_bitmap *a = vemo_create_bitmap(128, 128, 8);
    vemo_bitmap *b = vemo_create_bitmap(128, 128, 8);
    const int written = share_gfx_decode(a, text);
    check(written >= 0 && written <= SHARE_GFX_PIXELS);
    const std::string code = share_gfx_encode(a);
    share_gfx_decode(b, code);
    check(std::memcmp(a->pixels, b->pixels, SHARE_GFX_PIXELS) == 0);
    check(share_gfx_encode(b) == code);
    vemo_destroy_bitmap(a);
    vemo_destroy_bitmap(b);

    // The URL reader: the text up to its first '&' is the code, the rest the sprite sheet.
    ruma7_cart *cart = vemo_create_ruma7_cart();
    const size_t split = text.find('&');
    const std::string code_param(text.substr(0, split));
    const std::string gfx_param(split == std::string_view::npos ? "" : text.substr(split + 1));
    share_url_load(cart, code_param.c_str(), gfx_param.c_str());
    check(strnlen(cart->code, RUMA7_CODE_BUFFER_SIZE) < size_t(RUMA7_CODE_BUFFER_SIZE));
    for (int i = 0; i < SHARE_GFX_PIXELS; i++)
        check(cart->gfx->pixels[i] < 16);
    vemo_destroy_ruma7_cart(cart);
    check(vemo_items_created == items);
    return 0;
}
