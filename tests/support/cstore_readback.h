// What a cstore may do to the file at its target, checked against what the player reads there:
// either the call fails and the file keeps its bytes, or the whole file was read and what is
// written reads back as that read (after the player's load steps) plus the stored bytes, label and
// meta sections included; and what was written lost nothing of the original file beyond the rows
// the cstore wrote, as an oracle that reads both without the player sees them
// (tests/support/readers_oracle.h): line by line and by value for a text cart written, as console
// memory for every form. Shared by the storage tests' table and the fuzz target; the
// console (pstate and its RAM-side cart) must be set up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "cart/data_area.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "tests/support/readers_oracle.h"

// A stand-in for the runtime's label service: without a palette the PNG writer draws label colour
// i as grey i x 0x111111 (the data in the low two bits of each channel); this maps every console
// colour (0-15, 128-143) back exactly.
inline void cstore_readback_label(ruma7_cart *cart, const vemo_bitmap *picture) {
    constexpr int LABEL_X = 16, LABEL_Y = 24, SIDE = 128;
    vemo_bitmap *label = vemo_create_bitmap(SIDE, SIDE, 8);
    if (!label) return;
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) {
            const uint32_t seen = vemo_row32(picture, LABEL_Y + y)[LABEL_X + x] & 0xfcfcfcfcu;
            uint8_t index = 0;
            for (int i = 0; i < 32; i++) {
                const uint32_t c = i < 16 ? uint32_t(i) : uint32_t(128 + i - 16);
                if (((0xff000000u | c * 0x111111u) & 0xfcfcfcfcu) == seen) index = uint8_t(c);
            }
            vemo_row8(label, y)[x] = index;
        }
    vemo_destroy_bitmap(cart->label);
    cart->label = label;
}

// The first difference in what a read record holds (a) and what its written copy reads back as
// (b): console memory 0x0000-0x42ff, the code, a label that is not blank, the meta sections.
// Empty when b holds all of a.
inline std::string cstore_readback_difference(const ruma7_cart *a, const ruma7_cart *b) {
    std::vector<uint8_t> x(RUMA7_DATA_AREA_SIZE), y(RUMA7_DATA_AREA_SIZE);
    ruma7_cart_read_data_area(a, x.data());
    ruma7_cart_read_data_area(b, y.data());
    for (size_t i = 0; i < x.size(); i++)
        if (x[i] != y[i]) return "console memory at " + std::to_string(i);
    if (std::strcmp(a->code, b->code) != 0) return "the code";
    const auto blank = [](const vemo_bitmap *l) {
        if (!l) return true;
        for (int i = 0; i < l->width * l->height; i++)
            if (l->pixels[i]) return false;
        return true;
    };
    if (!blank(a->label) &&
        (!b->label || b->label->width != a->label->width || b->label->height != a->label->height ||
         std::memcmp(a->label->pixels, b->label->pixels, size_t(a->label->width) * size_t(a->label->height)) != 0))
        return "the label";
    if (a->meta_count != b->meta_count) return "the number of meta sections";
    for (int i = 0; i < a->meta_count; i++) {
        const vemo_file *p = a->meta_sections[i], *q = b->meta_sections[i];
        if (p->size != q->size || std::memcmp(p->data, q->data, size_t(p->size)) != 0)
            return "meta section " + std::to_string(i);
    }
    return {};
}

// What the bytes written at path lost of the original bytes there, by the oracle that reads both
// without the player: a text cart written is judged line by line and by value, the rows the cstore
// wrote aside; and whatever the form written, the console memory the player reads back from it
// (back, after its load steps) must be the memory the oracle reads from the original, with the
// stored bytes in place.
inline std::vector<std::string> cstore_readback_lost(const std::string &original, const std::string &path,
                                                     const std::string &written, const ruma7_cart *back, int dest,
                                                     const std::vector<uint8_t> &stored) {
    readers_oracle_options options;
    options.changed = readers_oracle_rows_of_memory(dest, int(stored.size()));
    std::vector<std::string> lost;
    if (readers_oracle_is_text_cart(written)) lost = readers_oracle_judge(original, path, written, options).lost;
    std::optional<std::vector<uint8_t>> want = readers_oracle_data_area(original, path);
    if (!want) return lost;
    std::copy(stored.begin(), stored.end(), want->begin() + dest);
    std::vector<uint8_t> has(RUMA7_DATA_AREA_SIZE);
    ruma7_cart_read_data_area(back, has.data());
    for (const std::string &l : readers_oracle_memory_lost(*want, has.data())) lost.push_back(l);
    return lost;
}

inline std::optional<std::string> cstore_readback_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One cstore of count bytes of console memory from src to dest of the cart file at path (dest
// and count within the data area), checked as above. Empty when it holds; else what broke.
// *result gets what cstore_cart_partial returned.
inline std::string cstore_readback(const std::string &path, int dest, int src, int count, int *result) {
    const std::optional<std::string> before = cstore_readback_bytes(path);
    cart_load_errors why;
    ruma7_cart_ptr first(load_ruma7_cart_any_format(path.c_str(), &why));
    if (first) storage_apply_load_steps(first.get());
    *result = cstore_cart_partial(path.c_str(), dest, src, count, 0, 0);
    const std::optional<std::string> after = cstore_readback_bytes(path);
    if (*result != 0 && after == before) return "";
    if (*result != 0) return "the call failed, and " + readers_oracle_change(before.value_or(""), after.value_or(""));
    if (!first && before) return "written over a file that was not read";
    if (why.left_out) return "written back over a file read in part";
    if (!first) first.reset(vemo_create_ruma7_cart());
    std::vector<uint8_t> stored(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        stored[size_t(i)] = uint8_t(ruma7_peek(&pstate, pstate.ram_cart, src + i));
        ruma7_cart_poke(first.get(), uint32_t(dest + i), stored[size_t(i)]);
    }
    ruma7_cart_ptr back(load_ruma7_cart_any_format(path.c_str()));
    if (!back) return "what was written does not read back";
    storage_apply_load_steps(back.get());
    // Read without the readers under test: what the written file lost of the original's bytes.
    const std::vector<std::string> lost =
        cstore_readback_lost(before.value_or(""), path, after.value_or(""), back.get(), dest, stored);
    if (!lost.empty()) {
        std::string said = "what was written lost, of the file:";
        for (const std::string &l : lost) said += "\n  " + l;
        return said;
    }
    const std::string difference = cstore_readback_difference(first.get(), back.get());
    return difference.empty() ? "" : "what was written lost " + difference;
}
