// Creation and destruction of cart records, and the shared lower map half.
#include "cart/cart.h"
#include "cart/services.h"
#include "cart/data_area.h"

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/mem.h"
#include "framework/undo.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

// Creates, copies, compares and frees cart records, and keeps the memory shared by the map and the
// sprite sheet in step. Creation starts from a zeroed record, adds the buffers it owns and sets
// default sounds, music and mask; copying builds on such a fresh record and overwrites it. A
// record that fails halfway is released through the same destruction path as a finished one.
// Clearing a sound record leaves its extra words alone, while resetting a sound by index zeroes
// them too.
void ruma7_clear_sfx_record(sfx_record &s, int32_t speed) {
    // Field by field: the mixer may be playing this record.
    ruma7_shared_store(s.filters, 0);
    ruma7_shared_store(s.editor, 0);
    ruma7_shared_store(s.speed, speed);
    ruma7_shared_store(s.loop_start, 0);
    ruma7_shared_store(s.loop_end, 0);
    for (sfx_note &n : s.notes) {
        ruma7_shared_store(n.pitch, 0);
        ruma7_shared_store(n.waveform, 0);
        ruma7_shared_store(n.volume, 0);
        ruma7_shared_store(n.effect, 0);
        ruma7_shared_store(n.custom, 0);
    }
}

void ruma7_reset_sfx(ruma7_cart *cart, int index) {
    if (!cart || index < 0 || index >= RUMA7_SFX_COUNT) return;
    sfx_record &s = cart->sfx[index];
    // Sound 0 starts at speed 1 and the others at 16; comparisons with a fresh cart depend on
    // these defaults.
    ruma7_clear_sfx_record(s, index == 0 ? 1 : 16);
    for (int32_t &w : s.extra)
        ruma7_shared_store(w, 0);
}

ruma7_cart *vemo_create_ruma7_cart() {
    auto *cart = static_cast<ruma7_cart *>(vemo_malloc(sizeof(ruma7_cart))); // zeroed
    if (!cart) return nullptr;
    cart->code = static_cast<char *>(vemo_malloc(RUMA7_CODE_BUFFER_SIZE));
    cart->gfx = vemo_create_bitmap(128, 128, 8);
    cart->map = vemo_create_bitmap(128, 64, 8);
    // One test after all three allocations is enough: the label, meta and undo fields are still
    // zero, so destruction finds nothing stale in them.
    if (!cart->code || !cart->gfx || !cart->map) {
        vemo_destroy_ruma7_cart(cart);
        return nullptr;
    }
    // An alias, not a second owner: destruction frees the sheet through gfx alone.
    cart->sprite_source = cart->gfx;
    for (int i = 0; i < RUMA7_SFX_COUNT; i++)
        ruma7_reset_sfx(cart, i);
    for (auto &pattern : cart->music)
        for (int c = 0; c < 4; c++)
            pattern[c] = 0x41 + c;
    // All bits set is the state that ruma7_cart_has_change_mask reports as no mask.
    std::memset(cart->change_mask, 0xff, sizeof cart->change_mask);
    return cart;
}

// Makes a deep copy that shares no bitmap or meta buffer with the source. Undo stacks are not
// carried over, and sprite_source stays on the copy's own sheet.
ruma7_cart *ruma7_cart_copy(const ruma7_cart *cart) {
    if (!cart) return nullptr;
    // The owning pointer frees the partial copy at each early return; release at the end hands it
    // to the caller.
    ruma7_cart_ptr copy(vemo_create_ruma7_cart());
    if (!copy) return nullptr;
    std::memcpy(copy->code, cart->code, RUMA7_CODE_BUFFER_SIZE);
    // The byte count comes from the source, so its sheet and map must be no larger than those of a
    // fresh cart.
    std::memcpy(copy->gfx->pixels, cart->gfx->pixels, vemo_bitmap_pixel_bytes(cart->gfx));
    std::memcpy(copy->map->pixels, cart->map->pixels, vemo_bitmap_pixel_bytes(cart->map));
    std::memcpy(copy->sfx, cart->sfx, sizeof cart->sfx);
    std::memcpy(copy->music, cart->music, sizeof cart->music);
    std::memcpy(copy->pattern_flags, cart->pattern_flags, sizeof cart->pattern_flags);
    std::memcpy(copy->music_reserved, cart->music_reserved, sizeof cart->music_reserved);
    std::memcpy(copy->sprite_flags, cart->sprite_flags, sizeof cart->sprite_flags);
    std::memcpy(copy->change_mask, cart->change_mask, sizeof cart->change_mask);
    copy->version = cart->version;
    copy->legacy_applied = cart->legacy_applied;
    // A fresh cart has no label, so one is made with the source's own size and depth.
    if (const vemo_bitmap *label = cart->label) {
        copy->label = vemo_create_bitmap(label->width, label->height, label->bits_per_pixel);
        if (!copy->label) return nullptr;
        std::memcpy(copy->label->pixels, label->pixels, vemo_bitmap_pixel_bytes(label));
    }
    if (cart->meta_count > 0) {
        copy->meta_sections = static_cast<vemo_file **>(vemo_malloc(sizeof(vemo_file *) * size_t(cart->meta_count)));
        if (!copy->meta_sections) return nullptr;
        for (int i = 0; i < cart->meta_count; i++) {
            const vemo_file *from = cart->meta_sections[i];
            vemo_file *b = vemo_create_buffer(from->size > 0 ? from->size : 1);
            if (!b) return nullptr;
            // The count rises only once a buffer is stored, so a later failure frees exactly the
            // buffers held. Empty sections get a buffer too, which keeps indexes and count equal
            // to the source's.
            copy->meta_sections[copy->meta_count++] = b;
            if (from->size > 0) cbuffer_add_data(b, from->data, from->size);
        }
    }
    if (cart->code_as_read) copy->code_as_read = new ruma7_code_as_read(*cart->code_as_read);
    return copy.release();
}

bool ruma7_cart_has_label(const ruma7_cart *cart) {
    const vemo_bitmap *label = cart ? cart->label : nullptr;
    if (!label || label->width != 128 || label->height != 128 || label->bits_per_pixel != 8) return false;
    // The size test above makes this fixed range valid. A label of zeros only counts as no label.
    return std::any_of(label->pixels, label->pixels + 128 * 128, [](uint8_t p) { return p != 0; });
}

bool ruma7_cart_has_change_mask(const ruma7_cart *cart) {
    return cart && std::any_of(std::begin(cart->change_mask), std::end(cart->change_mask),
                               [](uint8_t m) { return m != 0xff; });
}

void vemo_destroy_ruma7_cart(ruma7_cart *cart) {
    if (!cart) return;
    // Both services are told while the record is still whole; freeing first could leave the mixer
    // reading released sounds.
    cart_service.stop_sounds(cart);
    cart_service.forget(cart);
    vemo_destroy_bitmap(cart->gfx);
    vemo_destroy_bitmap(cart->map);
    vemo_destroy_bitmap(cart->label);
    vemo_free(cart->code);
    for (int i = 0; i < cart->meta_count; i++)
        vemo_destroy_buffer(cart->meta_sections[i]);
    vemo_free(cart->meta_sections);
    for (vemo_undo_stack *st : cart->undo)
        vemo_destroy_undo_stack(st);
    // Made with new, unlike the memory released by vemo_free around it, so the two must not be
    // swapped.
    delete cart->code_as_read;
    vemo_free(cart);
}

void ruma7_cart_note_code_as_read(ruma7_cart *cart, std::string text) {
    if (!cart || !cart->code) return;
    delete cart->code_as_read;
    cart->code_as_read = new ruma7_code_as_read{std::move(text), cart->code};
}

const std::string *ruma7_cart_code_text_as_read(const ruma7_cart *cart) {
    const ruma7_code_as_read *a = cart ? cart->code_as_read : nullptr;
    // The text is given out only while the code recorded beside it compares equal to the cart's.
    // The pointer lasts until the next note or the cart's destruction.
    return a && cart->code && a->code == cart->code ? &a->text : nullptr;
}

// Overwrites the lower map half from the sheet, so call it when the sheet holds the newer data.
// The left pixel is the low half of the byte: 3 and 10 give 3 + 160 = 163. Pixels must be 0-15, or
// their upper bits spill into the neighbour or are cut off.
ruma7_cart *sync_shared_gfx_to_map(ruma7_cart *cart) {
    // Map index 4096 + i and sprite-sheet pixels 8192 + 2i, 8193 + 2i are the same console byte.
    uint8_t *cells = cart->map->pixels + 4096;
    const uint8_t *pixels = cart->gfx->pixels + 8192;
    for (int i = 0; i < 4096; i++)
        cells[i] = uint8_t(pixels[2 * i] + 16 * pixels[2 * i + 1]);
    return cart;
}

// The reverse direction, with the map as the source: cell 163 gives pixels 3 and 10.
ruma7_cart *sync_shared_map_to_gfx(ruma7_cart *cart) {
    const uint8_t *cells = cart->map->pixels + 4096;
    uint8_t *pixels = cart->gfx->pixels + 8192;
    for (int i = 0; i < 4096; i++) {
        pixels[2 * i] = cells[i] & 15;
        pixels[2 * i + 1] = cells[i] >> 4;
    }
    return cart;
}

namespace {

bool same_buffer(const vemo_file *a, const vemo_file *b) {
    // Two missing buffers are not equal here, and empty ones match without their data being read.
    return a && b && a->size == b->size && (a->size <= 0 || std::memcmp(a->data, b->data, size_t(a->size)) == 0);
}

bool same_label(const ruma7_cart *a, const ruma7_cart *b) {
    const bool la = ruma7_cart_has_label(a), lb = ruma7_cart_has_label(b);
    // Missing and blank labels match each other. Pixels are compared only when both labels passed
    // the 128x128 test, which bounds the length.
    return la == lb && (!la || std::memcmp(a->label->pixels, b->label->pixels, 128 * 128) == 0);
}

} // namespace

bool ruma7_cart_same_meta(const ruma7_cart *a, const ruma7_cart *b) {
    if (a->meta_count != b->meta_count) return false;
    // Sections are paired by position, so the same sections in another order differ.
    for (int i = 0; i < a->meta_count; i++)
        if (!same_buffer(a->meta_sections[i], b->meta_sections[i])) return false;
    return true;
}

bool ruma7_cart_same(const ruma7_cart *a, const ruma7_cart *b) {
    // Code is compared up to its terminating zero, so leftovers further on in the buffer do not
    // matter. These tests come first and spare building the data areas when they already differ.
    if (std::strcmp(a->code, b->code) != 0 || !same_label(a, b) || !ruma7_cart_same_meta(a, b) ||
        std::memcmp(a->change_mask, b->change_mask, sizeof a->change_mask) != 0)
        return false;
    // make_unique zeroes both buffers, so a byte that the reader leaves unwritten cannot cause a
    // difference.
    auto da = std::make_unique<uint8_t[]>(RUMA7_ADDR_DATA_END), db = std::make_unique<uint8_t[]>(RUMA7_ADDR_DATA_END);
    ruma7_cart_read_data_area(a, da.get());
    ruma7_cart_read_data_area(b, db.get());
    return std::memcmp(da.get(), db.get(), RUMA7_ADDR_DATA_END) == 0;
}
