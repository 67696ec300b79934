// The 32 KB cart image, ROM files and the cart hash.
#include "cart/image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cart/compress.h"
#include "cart/data_area.h"
#include "cart/include.h"
#include "cart/services.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/mem.h"
#include "framework/sha1.h"

int last_save_ruma7_cart_32k_ex_comp_len = 0;

namespace {



void print_message(const char *text, int colour) { cart_service.print(text, colour); }

void write_data_area(const ruma7_cart *cart, cart_32k_image *image) {
    vemo_audio_lock_scope lock; // the mixer plays from these records
    ruma7_cart_read_data_area(cart, image->bytes);
}

// Stores `code` in the code area: 0, or 1 when it is too long to store.
int write_code(const char *code, cart_32k_image *image) {
    const size_t len = strnlen(code, size_t(RUMA7_CODE_MAX) + 1);
    if (len > size_t(RUMA7_CODE_MAX)) {
        // compress_mini would cut it short; nothing shorter than the whole text is stored.
        last_save_ruma7_cart_32k_ex_comp_len = int(len);
        return 1;
    }
    std::unique_ptr<uint8_t[]> stored(new uint8_t[COMPRESS_MINI_OUT_SIZE]);
    const int n = compress_mini(code, stored.get(), int(len));
    last_save_ruma7_cart_32k_ex_comp_len = n;
    if (n > CART_32K_CODE_SIZE) return 1;
    std::memcpy(image->bytes + CART_32K_CODE_OFFSET, stored.get(), size_t(n));
    return 0;
}

} // namespace

int save_ruma7_cart_32k_ex(const ruma7_cart *cart, cart_32k_image *image, ruma7_flatten_fn flatten) {
    std::memset(image->bytes, 0, sizeof image->bytes);
    write_data_area(cart, image);
    const char *code = cart->code ? cart->code : "";
    std::unique_ptr<char[]> flat;
    if (flatten) {
        flat.reset(new char[CART_32K_WORK_SIZE]);
        if (flatten(code, flat.get(), CART_32K_WORK_SIZE) != 0) {
            errno = VEMO_EINCLUDE; // the writers' callers say why
            return 2;
        }
        flat[CART_32K_WORK_SIZE - 1] = 0;
        code = flat.get();
    }
    if (write_code(code, image) == 0) return 0;
    errno = VEMO_ECODE; // the writers' callers say why
    return 1;
}

int save_ruma7_cart_32k(const ruma7_cart *cart, cart_32k_image *image) {
    return save_ruma7_cart_32k_ex(cart, image, nullptr);
}

int save_ruma7_cart_32k_flattened(const ruma7_cart *cart, cart_32k_image *image) {
    return save_ruma7_cart_32k_ex(cart, image, ruma7_flatten_includes);
}

int load_ruma7_cart_32k(ruma7_cart *cart, const cart_32k_image *image) {
    for (uint32_t a = 0; a < RUMA7_ADDR_DATA_END; a++)
        ruma7_cart_poke(cart, a, image->bytes[a]);
    if (!cart->code) cart->code = static_cast<char *>(vemo_malloc(RUMA7_CODE_BUFFER_SIZE));
    if (!cart->code) return 1;
    std::memset(cart->code, 0, RUMA7_CODE_BUFFER_SIZE);
    const uint8_t *area = image->bytes + CART_32K_CODE_OFFSET;
    if (is_compressed_format_header(area) == 0) {
        // Raw text fills the area at most, so it needs no terminator of its own.
        const void *end = std::memchr(area, 0, CART_32K_CODE_SIZE);
        const size_t n = end ? size_t(static_cast<const uint8_t *>(end) - area) : size_t(CART_32K_CODE_SIZE);
        std::memcpy(cart->code, area, n);
    } else {
        decompress_mini(area, CART_32K_CODE_SIZE, cart->code, RUMA7_CODE_MAX);
        cart->code[RUMA7_CODE_MAX] = 0;
    }
    return 0;
}

int save_ruma7_cart_rom_ex(const ruma7_cart *cart, const char *path, int code_only) {
    auto image = std::make_unique<cart_32k_image>();
    if (save_ruma7_cart_32k_ex(cart, image.get(), ruma7_flatten_includes) != 0) {
        print_message("could not compress code\n", COLOUR_ERROR);
        return 1;
    }
    if (!path) return 1;
    if (vemo_name_has(path, "@clip", true)) {
        const int stored = last_save_ruma7_cart_32k_ex_comp_len;
        const std::string dump = ruma7_rom_hexdump({image->bytes + CART_32K_CODE_OFFSET, size_t(stored)});
        if (vemo_set_clipboard_text(dump.c_str()) != 0) {
            errno = VEMO_ENOCLIP;
            return 1;
        }
        char line[64];
        std::snprintf(line, sizeof line, "hexdump %d bytes to clipboard", stored);
        print_message(line, COLOUR_TEXT);
        return 0;
    }
    vemo_file *f = vemo_fopen(path, "wb");
    if (!f) return 1;
    const int n = code_only ? last_save_ruma7_cart_32k_ex_comp_len : CART_32K_IMAGE_SIZE;
    const uint8_t *from = image->bytes + (code_only ? CART_32K_CODE_OFFSET : 0);
    if (n != 0 && vemo_fwrite(from, 1, n, f) != n) {
        vemo_fdiscard(f); // the old file stays
        return 1;
    }
    // The close writes what the stream buffered: a full disk often shows only there.
    if (vemo_fclose(f) < 0) return 1;
    char line[64];
    std::snprintf(line, sizeof line, code_only ? "writing %d bytes (code only)" : "writing %d bytes", n);
    print_message(line, COLOUR_TEXT);
    return 0;
}

int save_ruma7_cart_rom(const ruma7_cart *cart, const char *path) {
    return save_ruma7_cart_rom_ex(cart, path, 0);
}

ruma7_cart *ruma7_cart_from_rom_bytes(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    const size_t n = std::min(bytes.size(), size_t(CART_32K_IMAGE_SIZE));
    auto image = std::make_unique<cart_32k_image>();
    const size_t at = n <= size_t(CART_32K_CODE_SIZE) ? size_t(CART_32K_CODE_OFFSET) : 0;
    std::memcpy(image->bytes + at, bytes.data(), n);
    ruma7_cart *cart = vemo_create_ruma7_cart();
    if (!cart) return nullptr;
    load_ruma7_cart_32k(cart, image.get());
    cart->version = 43;
    return cart;
}

ruma7_cart *load_ruma7_cart_rom(const char *path, bool *cut) {
    if (cut) *cut = false;
    vemo_file *f = vemo_fopen(path, "rb");
    if (!f) return nullptr;
    auto bytes = std::make_unique<uint8_t[]>(CART_ROM_READ_MAX);
    // Whatever the file's size, no more than the image is taken from it.
    int n = 0;
    while (n < CART_ROM_READ_MAX) {
        const int got = vemo_fread(bytes.get() + n, 1, CART_ROM_READ_MAX - n, f);
        if (got <= 0) break;
        n += got;
    }
    // One byte more tells a longer file.
    uint8_t more;
    if (cut && n == CART_ROM_READ_MAX) *cut = vemo_fread(&more, 1, 1, f) == 1;
    const bool failed = f->kind == VEMO_FILE_HOST && std::ferror(f->stream);
    vemo_fclose(f);
    if (failed) return nullptr;
    return ruma7_cart_from_rom_bytes({bytes.get(), size_t(n)});
}

ruma7_cart *load_ruma7_cart_hex(const char *path) {
    vemo_file *f = vemo_fopen(path, "rb");
    if (!f) return nullptr;
    auto text = std::make_unique<uint8_t[]>(2 * RUMA7_DATA_AREA_SIZE);
    int n = 0;
    while (n < 2 * RUMA7_DATA_AREA_SIZE) {
        const int got = vemo_fread(text.get() + n, 1, 2 * RUMA7_DATA_AREA_SIZE - n, f);
        if (got <= 0) break;
        n += got;
    }
    vemo_fclose(f);
    ruma7_cart *cart = vemo_create_ruma7_cart();
    if (!cart) return nullptr;
    for (uint32_t a = 0; a < RUMA7_ADDR_DATA_END; a++)
        ruma7_cart_poke(cart, a, uint32_t(ruma7_hex_digit(text[2 * a]) << 4 | ruma7_hex_digit(text[2 * a + 1])));
    cart->version = 43;
    return cart;
}

std::string ruma7_rom_hexdump(std::span<const uint8_t> stored) {
    std::string text;
    text.reserve(stored.size() * 2 + stored.size() / 32);
    char pair[3];
    for (size_t i = 0; i < stored.size(); i++) {
        std::snprintf(pair, sizeof pair, "%02x", stored[i]);
        text += pair;
        if (i % 32 == 31) text += '\n';
    }
    return text;
}

namespace {

// The last cart hashed: its code text with that text's digest, and its image with the cart hash.
// Start-up and every run hash the same cart several times; a code text or an image equal to the
// last one takes its digest from here instead of hashing up to 96 KB again.
struct hash_memo {
    std::string code;
    char code_hash[CART_HASH_SIZE] = {};
    std::unique_ptr<cart_32k_image> image;
    char hash[CART_HASH_SIZE] = {};
};
hash_memo last_hashed;

} // namespace

void hash_cart(const ruma7_cart *cart, char *out) {
    std::memset(out, '0', CART_HASH_SIZE - 1);
    out[CART_HASH_SIZE - 1] = 0;
    if (!cart) return;
    hash_memo &m = last_hashed;
    const char *code = cart->code ? cart->code : "";
    const std::string_view text(code, strnlen(code, RUMA7_CODE_MAX));
    if (!m.image || text != m.code) {
        vemo_sha1(text.data(), int(text.size()), m.code_hash);
        m.code.assign(text);
    }
    auto image = std::make_unique<cart_32k_image>();
    write_data_area(cart, image.get());
    write_code(m.code_hash, image.get());
    if (!m.image || std::memcmp(image->bytes, m.image->bytes, CART_32K_IMAGE_SIZE) != 0) {
        vemo_sha1(image->bytes, CART_32K_IMAGE_SIZE, m.hash);
        m.image = std::move(image);
    }
    std::memcpy(out, m.hash, CART_HASH_SIZE);
}
