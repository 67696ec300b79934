// libFuzzer target: stored code in any of its forms (the header bytes pick the decoder) decoded
// into exactly sized buffers; whatever text comes out compresses and decodes back to itself.
// links: cart framework
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cart/cart.h"
#include "cart/compress.h"

namespace {

// Decodes into a heap block of exactly `capacity` bytes; returns the zero-terminated text.
std::vector<uint8_t> decode(const uint8_t *src, int size, int capacity) {
    std::vector<char> out(size_t(capacity), 'U');
    decompress_mini(src, size, out.data(), capacity);
    return std::vector<uint8_t>(out.begin(), out.begin() + long(strnlen(out.data(), size_t(capacity))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x10000) return 0;
    int n = int(size);
    std::vector<uint8_t> src(data, data + size); // exactly sized: reads past it are caught
    const uint8_t *s = src.data();

    int kind = n >= 4 ? is_compressed_format_header(s) : 0;
    int declared = kind && n >= 6 ? s[4] << 8 | s[5] : n;
    std::vector<uint8_t> text = decode(s, n, declared + 1);
    if (int(text.size()) > declared || int(text.size()) > RUMA7_CODE_MAX) std::abort();

    // A smaller capacity gives a prefix of the same text (the old form refuses instead).
    int small = declared / 2 + 1;
    std::vector<uint8_t> part = decode(s, n, small);
    if (kind == 1 && declared > small) {
        if (!part.empty()) std::abort();
    } else if (part.size() > text.size() || !std::equal(part.begin(), part.end(), text.begin())) {
        std::abort();
    }

    // Round trip of what came out, through exactly sized buffers.
    int len = int(text.size());
    std::vector<uint8_t> stored(size_t(tqz_compress_bound(len)) + (len == 0));
    int stored_len = compress_mini(reinterpret_cast<const char *>(text.data()), stored.data(), len);
    if (stored_len < 0 || stored_len > len) std::abort();
    stored.resize(size_t(stored_len));
    std::vector<uint8_t> again = decode(stored.data(), stored_len, len + 1);
    if (again != text) std::abort();
    return 0;
}
