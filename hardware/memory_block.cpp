// Block copies and fills of console memory, a page at a time, and their byte-by-byte forms.
#include <algorithm>
#include <cstring>

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/services.h"

namespace {

// The one format of every page that [a, a + n) touches, or 0 when they differ or the range wraps
// past 0xffff (such a range is not contiguous in any storage).
int range_format(uint32_t a, uint32_t n) {
    if (a + n > 0x10000) return 0;
    const int format = mem_section[a >> 8];
    for (uint32_t p = (a >> 8) + 1; p <= (a + n - 1) >> 8; p++)
        if (mem_section[p] != format) return 0;
    return format;
}

// Storage bytes of n console bytes of a format: one each, or a pixel pair each.
uint32_t storage_bytes(int format, uint32_t n) { return mem_format_is_bytes(format) ? n : 2 * n; }

bool overlaps(const uint8_t *a, const uint8_t *b, uint32_t n) {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + n && y < x + n;
}

// Same-kind copy of n storage bytes. Overlapping storage (only possible when windows make two
// regions show one bitmap) is copied element by element in the order of the console addresses,
// as the byte path would.
void copy_storage(uint8_t *d, const uint8_t *s, uint32_t n, bool forward) {
    if (!overlaps(d, s, n)) {
        std::memcpy(d, s, n);
    } else if (forward) {
        for (uint32_t i = 0; i < n; i++)
            d[i] = s[i];
    } else {
        for (uint32_t i = n; i-- > 0;)
            d[i] = s[i];
    }
}

// Map rows 32-63 follow what a page path wrote into sprite rows 64-127 (console 0x1000-0x1fff).
// Cells P..E-1 of the shared half, as in the byte path's map writes.
bool shared_half_range(uint32_t d, uint32_t n, uint32_t *first, uint32_t *end) {
    if (d + n <= 0x1000) return false;
    *first = d < 0x1000 ? 0 : d < 0x2000 ? d - 0x1000 : 0x1000;
    *end = d + n >= 0x2000 ? 0x1000 : d + n - 0x1000;
    return *first < *end;
}

void rebuild_shared_half(ruma7_cart *cart, uint32_t d, uint32_t n) {
    uint32_t first, end;
    if (!cart || !cart->sprite_source || !shared_half_range(d, n, &first, &end)) return;
    const uint8_t *pixels = cart->sprite_source->pixels + 0x2000;
    uint8_t *cells = cart->map->pixels + 0x1000;
    for (uint32_t i = first; i < end; i++)
        cells[i] = uint8_t((pixels[2 * i] & 15) + (pixels[2 * i + 1] << 4));
}

void copy_bytes(console_state *state, ruma7_cart *cart, uint32_t d, uint32_t s, uint32_t n) {
    if (d < s) {
        for (uint32_t i = 0; i < n; i++)
            ruma7_poke(state, cart, int(d + i), ruma7_peek(state, cart, int(s + i)));
    } else {
        for (uint32_t i = n; i-- > 0;)
            ruma7_poke(state, cart, int(d + i), ruma7_peek(state, cart, int(s + i)));
    }
}

// Writes n bytes into console memory at d (within one page) exactly as pokes would, the reset
// glitch's protection of 0x4300-0x5eff included.
void write_piece(console_state *state, ruma7_cart *cart, uint32_t d, const uint8_t *bytes, uint32_t n) {
    const int format = state ? range_format(d, n) : 0;
    const bool glitch_blocks =
        state && state->reset_glitch_frames > 0 && d < RUMA7_ADDR_REGISTERS && d + n > RUMA7_ADDR_GENERAL_RAM;
    uint8_t *p = format && !glitch_blocks ? get_memcpy_byte(state, cart, format, int(d)) : nullptr;
    if (!p) {
        for (uint32_t i = 0; i < n; i++)
            ruma7_poke(state, cart, int(d + i), bytes[i]);
        return;
    }
    if (mem_format_is_bytes(format)) {
        std::memcpy(p, bytes, n);
    } else {
        for (uint32_t i = 0; i < n; i++) {
            p[2 * i] = bytes[i] & 15;
            p[2 * i + 1] = bytes[i] >> 4;
        }
    }
    uint32_t first, end;
    if (cart && shared_half_range(d, n, &first, &end))
        std::memcpy(cart->map->pixels + 0x1000 + first, bytes + (first + 0x1000 - d), end - first);
}

// n bytes of a cart's data area from s (one page) as peek with a null state decodes them.
void read_cart_piece(const ruma7_cart *cart, uint32_t s, uint32_t n, uint8_t *out) {
    if (!cart || s >= 0x4300) {
        std::memset(out, 0, n);
    } else if (s < 0x2000) {
        const vemo_bitmap *src = cart->sprite_source;
        for (uint32_t i = 0; i < n; i++)
            out[i] = src ? uint8_t(src->pixels[2 * (s + i)] + 16 * src->pixels[2 * (s + i) + 1]) : 0;
    } else if (s < 0x3000) {
        std::memcpy(out, cart->map->pixels + (s - 0x2000), n);
    } else {
        for (uint32_t i = 0; i < n; i++)
            out[i] = uint8_t(ruma7_peek(nullptr, cart, int(s + i)));
    }
}

} // namespace

void ruma7_memcpy_segment(console_state *state, ruma7_cart *cart, int dest, int src, int len) {
    if (len <= 0 || len >= 0x8000) return;
    const uint32_t d = uint32_t(dest) & 0xffff, s = uint32_t(src) & 0xffff, n = uint32_t(len);
    const int fs = state ? range_format(s, n) : 0;
    const int fd = state ? range_format(d, n) : 0;
    const uint8_t *ps = fs ? get_memcpy_byte(state, cart, fs, int(s)) : nullptr;
    uint8_t *pd = fd ? get_memcpy_byte(state, cart, fd, int(d)) : nullptr;
    if (!ps || !pd) {
        copy_bytes(state, cart, d, s, n);
        return;
    }
    const bool src_bytes = mem_format_is_bytes(fs), dst_bytes = mem_format_is_bytes(fd);
    if (src_bytes == dst_bytes) {
        copy_storage(pd, ps, storage_bytes(fd, n), d < s);
    } else if (src_bytes) {
        for (uint32_t i = 0; i < n; i++) {
            pd[2 * i] = ps[i] & 15;
            pd[2 * i + 1] = ps[i] >> 4;
        }
    } else {
        for (uint32_t i = 0; i < n; i++)
            pd[i] = uint8_t((ps[2 * i] & 15) + (ps[2 * i + 1] << 4));
    }
    rebuild_shared_half(cart, d, n);
}

void ruma7_memcpy(console_state *state, ruma7_cart *cart, int dest, int src, int len) {
    if (len <= 0) return;
    // Unsigned: the running addresses may pass 0xffff; each piece is masked.
    uint32_t d = uint32_t(dest) & 0xffff, s = uint32_t(src) & 0xffff, left = uint32_t(len);
    if (d < s) {
        while (left > 0) {
            const uint32_t n = std::min({256 - (s & 0xff), 256 - (d & 0xff), left});
            ruma7_memcpy_segment(state, cart, int(d & 0xffff), int(s & 0xffff), int(n));
            d += n;
            s += n;
            left -= n;
        }
    } else {
        d += left;
        s += left;
        while (left > 0) {
            const uint32_t n = std::min({((s - 1) & 0xff) + 1, ((d - 1) & 0xff) + 1, left});
            d -= n;
            s -= n;
            left -= n;
            ruma7_memcpy_segment(state, cart, int(d & 0xffff), int(s & 0xffff), int(n));
        }
    }
}

void ruma7_memset(console_state *state, ruma7_cart *cart, int dest, int value, int len) {
    uint32_t d = uint32_t(dest) & 0xffff;
    const uint8_t v = uint8_t(value);
    for (uint32_t left = len > 0 ? uint32_t(len) : 0; left > 0;) {
        const uint32_t n = std::min(256 - (d & 0xff), left);
        const int format = state ? mem_section[d >> 8] : 0;
        uint8_t *p = format ? get_memcpy_byte(state, cart, format, int(d)) : nullptr;
        if (!p) {
            for (uint32_t i = 0; i < n; i++)
                ruma7_poke(state, cart, int(d + i), v);
        } else {
            if (mem_format_is_bytes(format)) {
                std::memset(p, v, n);
            } else {
                for (uint32_t i = 0; i < n; i++) {
                    p[2 * i] = v & 15;
                    p[2 * i + 1] = v >> 4;
                }
            }
            uint32_t first, end;
            if (cart && shared_half_range(d, n, &first, &end))
                std::memset(cart->map->pixels + 0x1000 + first, v, end - first);
        }
        left -= n;
        d = (d + n) & 0xffff;
    }
}

void ruma7_reload(console_state *state, ruma7_cart *cart, int dest, int src, int len) {
    if (len >= 0x8000) return;
    if (len > 0) {
        ruma7_cart *working = console_service.working_cart();
        if (working && working == cart) {
            // Source and destination are one record: only the byte order gives the defined result.
            for (uint32_t i = 0; i < uint32_t(len); i++)
                ruma7_poke(state, cart, int((uint32_t(dest) + i) & 0xffff),
                           ruma7_peek(nullptr, working, int((uint32_t(src) + i) & 0xffff)));
        } else {
            uint32_t d = uint32_t(dest) & 0xffff, s = uint32_t(src) & 0xffff, left = uint32_t(len);
            uint8_t piece[256];
            while (left > 0) {
                const uint32_t n = std::min({256 - (s & 0xff), 256 - (d & 0xff), left});
                read_cart_piece(working, s, n, piece);
                write_piece(state, cart, d, piece, n);
                d = (d + n) & 0xffff;
                s = (s + n) & 0xffff;
                left -= n;
            }
        }
    }
    if (state && state->last_reload_filename[0]) {
        state->last_reload_filename[0] = 0;
        state->file_access_stall = std::clamp(30 - state->file_access_cooldown, 2, 30);
        state->file_access_cooldown = 150;
    }
}

void ruma7_memcpy_simple(console_state *state, ruma7_cart *cart, int dest, int src, int len) {
    if (len >= 0x8000 || len <= 0) return;
    const uint32_t d = uint32_t(dest), s = uint32_t(src);
    if (dest < src) {
        for (uint32_t i = 0; i < uint32_t(len); i++)
            ruma7_poke(state, cart, int((d + i) & 0xffff), ruma7_peek(state, cart, int((s + i) & 0xffff)));
    } else {
        for (uint32_t i = uint32_t(len); i-- > 0;)
            ruma7_poke(state, cart, int((d + i) & 0xffff), ruma7_peek(state, cart, int((s + i) & 0xffff)));
    }
}

void ruma7_memset_simple(console_state *state, ruma7_cart *cart, int dest, int value, int len) {
    for (int i = 0; i < len; i++)
        ruma7_poke(state, cart, int((uint32_t(dest) + uint32_t(i)) & 0xffff), value);
}
