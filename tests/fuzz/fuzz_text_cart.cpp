// libFuzzer target: text carts read from memory. Whatever reads writes back, and the written text
// reads again into a record that writes the same text.
// links: cart script framework
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"

namespace {

// Copies exactly the buffer's size into the string before destroying it, so the comparison of two
// writes covers every byte. A save that fails aborts: any cart the reader accepts must be
// writable.
std::string write_text(const ruma7_cart *c) {
    vemo_file *b = vemo_create_buffer(0);
    if (vemo_save_ruma7_cart_to_file(c, b, 0) != CART_SAVE_OK) std::abort();
    std::string out(reinterpret_cast<char *>(b->data), size_t(b->size));
    vemo_destroy_buffer(b);
    return out;
}

// The flag 0 asks for the ordinary reading, not the headerless one. The handle reads the caller's
// string in place, so the string has to outlive it; the caller owns the returned cart.
ruma7_cart *read_text(std::string &text, int32_t *error) {
    vemo_file *f = vemo_fopen_memory(text.data(), int(text.size()));
    ruma7_cart *c = text_cart_read(f, 0, error);
    vemo_fclose(f);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    int items = vemo_items_created;
    std::vector<uint8_t> copy(data, data + size); // the handle is not const
    vemo_file *file = vemo_fopen_memory(copy.data(), int(copy.size()));
    int32_t error = -1;
    // The first byte chooses the headerless reading.
    ruma7_cart *a = text_cart_read(file, size > 0 && (data[0] & 1), &error);
    vemo_fclose(file);
    if (error != CART_LOAD_OK && error != CART_LOAD_FUTURE_VERSION && error != CART_LOAD_CODE_TOO_LONG &&
        error != CART_LOAD_TOO_LARGE)
        std::abort();
    // Refused input must leave nothing behind. The handle is already closed here, so the item
    // count has to be back at its starting value.
    if (!a) {
        if (vemo_items_created != items) std::abort();
        return 0;
    }
    // A returned cart goes only with CART_LOAD_OK; the other accepted results must come with null.
    if (error != CART_LOAD_OK || std::strlen(a->code) > size_t(RUMA7_CODE_MAX)) std::abort();
    if (a->meta_count > TEXT_CART_META_MAX) std::abort();
    for (int i = 0; i < a->meta_count; i++)
        if (a->meta_sections[i]->size > TEXT_CART_META_BYTES) std::abort();

    // The input is never compared with this text, since it may spell the same cart differently.
    // The first write is the reference that the second must equal.
    std::string first = write_text(a);
    ruma7_cart *b = read_text(first, &error);
    if (!b) std::abort();
    // Every field the form carries came back.
    if (std::strcmp(a->code, b->code) != 0) std::abort();
    if (std::memcmp(a->gfx->pixels, b->gfx->pixels, 128 * 128) != 0) std::abort();
    if (std::memcmp(a->map->pixels, b->map->pixels, 128 * 32) != 0) std::abort();
    if (std::memcmp(a->music, b->music, sizeof a->music) != 0) std::abort();
    if (std::memcmp(a->pattern_flags, b->pattern_flags, sizeof a->pattern_flags) != 0) std::abort();
    if (std::memcmp(a->change_mask, b->change_mask, sizeof a->change_mask) != 0) std::abort();
    // Only the low byte of a flag has to survive, and the reread value may hold nothing above it:
    // 0x103 in a must come back as 0x03.
    for (int i = 0; i < RUMA7_SPRITE_COUNT; i++)
        if ((a->sprite_flags[i] & 0xff) != b->sprite_flags[i]) std::abort();
    if (a->meta_count != b->meta_count) std::abort();
    for (int i = 0; i < a->meta_count; i++) {
        // Sections must return in the same order; comparing sizes first keeps memcmp within both
        // blocks.
        const vemo_file *x = a->meta_sections[i], *y = b->meta_sections[i];
        if (x->size != y->size || std::memcmp(x->data, y->data, size_t(x->size)) != 0) std::abort();
    }
    // Checked one way only: a label that came back must match the original, but one missing from b
    // is accepted.
    if (b->label && (!a->label || std::memcmp(a->label->pixels, b->label->pixels, 128 * 128) != 0)) std::abort();
    if (write_text(b) != first) std::abort();
    vemo_destroy_ruma7_cart(b);
    vemo_destroy_ruma7_cart(a);
    if (vemo_items_created != items) std::abort();
    return 0;
}
