// Cart records for the format tests: owned records, code, random contents and comparison of what
// the 32 KB image carries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "cart/cart.h"
#include "framework/bitmap.h"

// Builds cart records with chosen or reproducible contents and checks two records against each
// other. random_cart fills a fresh record and leaves the code to set_code; a test can then send
// the record through a format and hand original and result to expect_same_cart. The comparison
// covers what random_cart sets and leaves out other fields, such as the label and the version.
inline void set_code(ruma7_cart *c, const std::string &code) {
    std::memset(c->code, 0, RUMA7_CODE_BUFFER_SIZE);
    // Stops one byte short of the buffer, so the last byte keeps its zero from the memset:
    // over-long code is cut but still terminated.
    std::memcpy(c->code, code.data(), std::min(code.size(), size_t(RUMA7_CODE_BUFFER_SIZE - 1)));
}

// Every field the 32 KB image carries at random, and code from the seed.
inline ruma7_cart_ptr random_cart(uint32_t seed, const std::string &code) {
    // The standard fixes the output of mt19937, and r reduces it with a plain modulo, so a seed
    // gives the same cart on every platform. Adding or reordering a draw changes all later values.
    std::mt19937 rng(seed);
    auto r = [&](uint32_t n) { return int32_t(rng() % n); };
    ruma7_cart_ptr c(vemo_create_ruma7_cart());
    for (int i = 0; i < 128 * 128; i++)
        c->gfx->pixels[i] = uint8_t(r(16));
    for (int i = 0; i < 128 * 32; i++)
        c->map->pixels[i] = uint8_t(r(256));
    // Only map rows 0-31 were drawn above. Rows 32-63 are derived from sprite rows 64-127, so this
    // must follow the pixel loop, or the two views of the shared half would disagree.
    sync_shared_gfx_to_map(c.get());
    for (int32_t &f : c->sprite_flags)
        f = r(256);
    for (int p = 0; p < RUMA7_PATTERN_COUNT; p++) {
        for (int ch = 0; ch < 4; ch++)
            c->music[p][ch] = r(128);
        c->pattern_flags[p] = r(16);
    }
    for (sfx_record &s : c->sfx) {
        s.filters = r(128) * 2;
        s.editor = r(2);
        s.speed = r(256);
        s.loop_start = r(256);
        s.loop_end = r(256);
        for (sfx_note &n : s.notes)
            n = {r(64), r(8), r(8), r(8), r(2) * 128};
    }
    set_code(c.get(), code);
    return c;
}

inline void expect_same_cart(const ruma7_cart *a, const ruma7_cart *b) {
    EXPECT_EQ(std::memcmp(a->gfx->pixels, b->gfx->pixels, 128 * 128), 0) << "sprite sheet";
    EXPECT_EQ(std::memcmp(a->map->pixels, b->map->pixels, 128 * 64), 0) << "map";
    EXPECT_EQ(std::memcmp(a->sprite_flags, b->sprite_flags, sizeof a->sprite_flags), 0) << "flags";
    EXPECT_EQ(std::memcmp(a->music, b->music, sizeof a->music), 0) << "music";
    EXPECT_EQ(std::memcmp(a->pattern_flags, b->pattern_flags, sizeof a->pattern_flags), 0) << "pattern flags";
    for (int i = 0; i < RUMA7_SFX_COUNT; i++) {
        const sfx_record &x = a->sfx[i], &y = b->sfx[i];
        EXPECT_TRUE(x.filters == y.filters && x.editor == y.editor && x.speed == y.speed &&
                    x.loop_start == y.loop_start && x.loop_end == y.loop_end &&
                    std::memcmp(x.notes, y.notes, sizeof x.notes) == 0)
            << "sfx " << i;
    }
    EXPECT_STREQ(a->code, b->code);
}
