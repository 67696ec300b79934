// Where the map lives in console memory, and single map cells.
#include "cart/cart.h"
#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/registers.h"
#include "hardware/video_banks.h"

// Turns two register bytes into a map origin, width and height, then reads and writes single cells
// through them. update_map_mapping must run after either register byte changes, since the cell
// functions use only the three cached values. Those values keep width times height within the
// chosen region, so a cell that passes outside() cannot index past its storage.
int32_t map_addr;
int32_t map_w;
int32_t map_h;

void update_map_mapping() {
    uint32_t start = uint32_t(pstate.ram[REG_MAP_ADDR]) << 8;
    const uint32_t width = pstate.ram[REG_MAP_WIDTH] ? pstate.ram[REG_MAP_WIDTH] : 256;
    uint32_t available;
    if (start >= RUMA7_ADDR_UPPER) {
        available = 0x10000 - start;
    } else {
        if (start >= 0x1000 && start < 0x2000) start += 0x2000; // 0x10-0x1f mean 0x30-0x3f
        if (start >= 0x2000 && start <= 0x3f00) {
            available = 0x4000 - start;
        } else {
            start = 0x2000;
            available = 0x2000;
        }
    }
    map_w = int32_t(width);
    // Whole rows only: 0x2000 bytes at width 128 give 64 rows, and a partial last row is cut off.
    map_h = int32_t(available / width);
    map_addr = int32_t(start);
    // Banks the map now covers go back to bytes; the windows may then fall back.
    for (int k = 0; k < 4; k++)
        set_high_vidmem_mode(k, pstate.bank_flag[k]);
    set_draw_display(pstate.current_display);
}

namespace {
bool outside(int x, int y) { return x < 0 || x >= map_w || y < 0 || y >= map_h; }
} // namespace

int map_getpixel(int x, int y) {
    if (outside(x, y))
        return (pstate.ram[REG_COMPAT] & COMPAT_OUTSIDE_VALUES)
                   ? ruma7_peek(&pstate, pstate.ram_cart, REG_PRINT_TAB)
                   : 0;
    const uint32_t o = uint32_t(y) * uint32_t(map_w) + uint32_t(x);
    if (uint32_t(map_addr) >= RUMA7_ADDR_UPPER) return pstate.ram[uint32_t(map_addr) + o];
    const ruma7_cart *cart = pstate.ram_cart;
    return cart ? cart->map->pixels[uint32_t(map_addr) - RUMA7_ADDR_MAP + o] : 0;
}

void map_putpixel(int x, int y, int v) {
    if (outside(x, y)) return;
    const uint32_t o = uint32_t(y) * uint32_t(map_w) + uint32_t(x);
    if (uint32_t(map_addr) >= RUMA7_ADDR_UPPER) {
        pstate.ram[uint32_t(map_addr) + o] = uint8_t(v);
        return;
    }
    ruma7_cart *cart = pstate.ram_cart;
    if (!cart) return;
    // With map_addr 0x2000 and width 128, cell (3, 40) gives j = 40 x 128 + 3 = 0x1403, so the
    // poke below also changes sprite pixels.
    const uint32_t j = uint32_t(map_addr) - RUMA7_ADDR_MAP + o;
    cart->map->pixels[j] = uint8_t(v);
    // The shared half is also sprite-sheet memory: console byte j.
    if (j >= 0x1000) ruma7_poke(&pstate, cart, int(j), v);
}
