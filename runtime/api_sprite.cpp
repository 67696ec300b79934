// Sprite and map bindings: spr, sspr, map (and mapdraw), mget, mset, fget, fset and tline.
//
// Sprites are built in a scratch bitmap first: an opaque copy of the sheet rectangle through the
// draw palette (with flips), on a background of 16, the transparent marker; the scratch is then
// drawn (or stretched) onto the draw target, which skips values of 16 and above. Drawing calls
// charge the visible pixel count: the area of the target rectangle left inside the clip.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "cart/cart.h"
#include "cart/data_area.h"
#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/gfx.h"
#include "hardware/memory.h"
#include "hardware/registers.h"
#include "runtime/api_args.h"
#include "runtime/bindings.h"
#include "runtime/slice.h"
#include "script/lua.h"

namespace {

constexpr int SCRATCH_MAX = 128;
constexpr uint8_t TRANSPARENT_MARK = 16;

// A scratch bitmap up to 128x128 in static storage: the record points into its own arrays, so a
// size change only rewrites the record and nothing is ever allocated.
struct scratch_bitmap {
    std::array<uint8_t, SCRATCH_MAX * SCRATCH_MAX> pixels;
    std::array<uint8_t *, SCRATCH_MAX> rows;
    vemo_bitmap bmp;
};
scratch_bitmap tmp_spr_bmp, tmp_sspr_bmp;

// The scratch at w x h (1-128 each), filled with the transparent marker.
vemo_bitmap *scratch_prepare(scratch_bitmap &s, int w, int h) {
    if (s.bmp.width != w || s.bmp.height != h || !s.bmp.rows) {
        s.bmp = vemo_bitmap{};
        s.bmp.width = w;
        s.bmp.height = h;
        s.bmp.bits_per_pixel = 8;
        s.bmp.pixels = s.pixels.data();
        s.bmp.rows = s.rows.data();
        for (int y = 0; y < h; y++)
            s.rows[size_t(y)] = s.pixels.data() + size_t(y) * size_t(w);
        s.bmp.clip_x0 = s.bmp.clip_y0 = 0;
        s.bmp.clip_x1 = w;
        s.bmp.clip_y1 = h;
    }
    std::memset(s.pixels.data(), TRANSPARENT_MARK, size_t(w) * size_t(h));
    return &s.bmp;
}

// Argument i as a raw 16.16 value.
int32_t num_arg(lua_State *L, int i) { return lua_tonumberx(L, i, nullptr); }

// An integer coordinate minus the camera, kept as a signed 16-bit value (wrapping).
int cam_x(int x) { return int16_t(uint16_t(uint32_t(x) - uint32_t(pstate.camera_x))); }
int cam_y(int y) { return int16_t(uint16_t(uint32_t(y) - uint32_t(pstate.camera_y))); }

// The area of the w x h rectangle at (x, y) inside the target's clip rectangle (0 when none).
int visible_pixels(const vemo_bitmap *t, int x, int y, int w, int h) {
    if (!gfx_drawable(t)) return 0;
    const gfx_clip c = gfx_clip_of(t);
    const int64_t x0 = std::max<int64_t>(x, c.x0), x1 = std::min<int64_t>(int64_t(x) + w, c.x1);
    const int64_t y0 = std::max<int64_t>(y, c.y0), y1 = std::min<int64_t>(int64_t(y) + h, c.y1);
    if (x1 <= x0 || y1 <= y0) return 0;
    return int((x1 - x0) * (y1 - y0));
}

vemo_bitmap *sprite_sheet() { return pstate.ram_cart ? pstate.ram_cart->sprite_source : nullptr; }


// Sprite n's flag byte through console memory (0x3000 + n), n in 0-255.
int flag_byte(int n) { return ruma7_peek(&pstate, pstate.ram_cart, int(RUMA7_ADDR_SPRITE_FLAGS) + n); }
void set_flag_byte(int n, int v) {
    ruma7_poke(&pstate, pstate.ram_cart, int(RUMA7_ADDR_SPRITE_FLAGS) + n, v & 0xff);
}
// fget and fset take sprite n when its 16.16 value is 0 <= n < 256, bit f when 0 <= f < 8.
bool valid_sprite(int32_t n) { return n >= 0 && n < (256 << 16); }
bool valid_flag(int32_t f) { return f >= 0 && f < (8 << 16); }

} // namespace

int rk_spr(lua_State *L) {
    const int n = int_arg(L, 1);
    if (n < 0 || n > 255) return 0;
    const int top = lua_gettop(L);
    int w = 8, h = 8;
    bool flip_x = false, flip_y = false;
    if (top >= 4) {
        // 1.0 is 8 pixels: the 16.16 value shifted right by 13.
        w = num_arg(L, 4) >> 13;
        h = num_arg(L, 5) >> 13;
        if (w < 1 || h < 1) return 0;
        w = std::min(w, SCRATCH_MAX);
        h = std::min(h, SCRATCH_MAX);
        if (top >= 6) {
            flip_x = lua_toboolean(L, 6);
            flip_y = lua_toboolean(L, 7);
        }
    }
    const int x = cam_x(int_arg(L, 2)), y = cam_y(int_arg(L, 3));
    vemo_bitmap *target = pstate.draw_target;
    vemo_bitmap *tmp = scratch_prepare(tmp_spr_bmp, w, h);
    if (vemo_bitmap *sheet = sprite_sheet())
        ruma7_blit(sheet, tmp, 8 * (n & 15), 8 * (n >> 4), 0, 0, w, h, flip_x, flip_y, pstate.draw_pal);
    if (gfx_drawable(target)) ruma7_draw_sprite(tmp, target, 0, 0, x, y, w, h);
    spend_cpu(visible_pixels(target, x, y, w, h));
    return 0;
}

int rk_sspr(lua_State *L) {
    const int sw = int_arg(L, 3), sh = int_arg(L, 4);
    if (sw < 1 || sw > SCRATCH_MAX || sh < 1 || sh > SCRATCH_MAX) return 0;
    const int top = lua_gettop(L);
    int dw = sw, dh = sh;
    if (top >= 7) {
        dw = int_arg(L, 7);
        dh = int_arg(L, 8);
    }
    if (dw == 0 || dh == 0) return 0;
    bool flip_x = top >= 9 && lua_toboolean(L, 9);
    bool flip_y = top >= 10 && lua_toboolean(L, 10);
    int x = cam_x(int_arg(L, 5)), y = cam_y(int_arg(L, 6));
    // A negative size grows the other way from the position and mirrors the sprite.
    if (dw < 0) {
        x += dw;
        dw = -dw;
        flip_x = !flip_x;
    }
    if (dh < 0) {
        y += dh;
        dh = -dh;
        flip_y = !flip_y;
    }
    vemo_bitmap *target = pstate.draw_target;
    vemo_bitmap *tmp = scratch_prepare(tmp_sspr_bmp, sw, sh);
    if (vemo_bitmap *sheet = sprite_sheet())
        ruma7_blit(sheet, tmp, int_arg(L, 1), int_arg(L, 2), 0, 0, sw, sh, flip_x, flip_y, pstate.draw_pal);
    if (gfx_drawable(target)) ruma7_stretch_blit(tmp, target, x, y, dw, dh);
    spend_cpu(visible_pixels(target, x, y, dw, dh));
    return 0;
}

int rk_map(lua_State *L) {
    const int top = lua_gettop(L);
    int celx = int_arg(L, 1), cely = int_arg(L, 2);
    // The default size: the whole map the registers describe. A width register of 0 means 256,
    // in upper memory too, so the height there never divides by 0.
    const int a = pstate.ram[REG_MAP_ADDR], w = pstate.ram[REG_MAP_WIDTH];
    const int def_w = w ? w : 256;
    const int def_h = a < 0x80 ? (w ? 8192 / w : 32) : (0x10000 - 256 * a) / def_w;
    int celw = top >= 5 && !lua_isnil(L, 5) ? int_arg(L, 5) : def_w;
    int celh = top >= 6 && !lua_isnil(L, 6) ? int_arg(L, 6) : def_h;
    const int layers = int_arg(L, 7);
    if (celw <= 0 || celh <= 0) return 0;

    vemo_bitmap *target = pstate.draw_target;
    if (!gfx_drawable(target)) {
        spend_cpu(0);
        return 0;
    }
    const gfx_clip c = gfx_clip_of(target);
    int x = cam_x(int_arg(L, 3)), y = cam_y(int_arg(L, 4));
    // Whole cells left of (or above) the clip are skipped before the loop.
    if (x < c.x0 - 7) {
        const int k = (c.x0 - x) / 8;
        celx += k, celw -= k, x += 8 * k;
    }
    if (y < c.y0 - 7) {
        const int k = (c.y0 - y) / 8;
        cely += k, celh -= k, y += 8 * k;
    }
    const int across = std::min(celw, (c.x1 - c.x0 + 7) / 8 + 1);
    const int down = std::min(celh, (c.y1 - c.y0 + 7) / 8 + 1);

    vemo_bitmap *sheet = sprite_sheet();
    const bool draw_zero = pstate.ram[REG_COMPAT] & COMPAT_MAP_ZERO;
    int visible = 0;
    for (int j = 0; j < down; j++) {
        for (int i = 0; i < across; i++) {
            const int v = map_getpixel(celx + i, cely + j);
            if (v == 0 && !draw_zero) continue;
            if (layers && !(layers & flag_byte(v))) continue;
            const int px = x + 8 * i, py = y + 8 * j;
            if (sheet) ruma7_draw_sprite_pal(sheet, target, 8 * (v & 15), 8 * (v >> 4), px, py, 8, 8, pstate.draw_pal);
            visible += visible_pixels(target, px, py, 8, 8);
        }
    }
    spend_cpu(visible);
    return 0;
}

int rk_mget(lua_State *L) {
    push_int(L, map_getpixel(int_arg(L, 1), int_arg(L, 2)));
    return 1;
}

int rk_mset(lua_State *L) {
    map_putpixel(int_arg(L, 1), int_arg(L, 2), int_arg(L, 3) & 0xff);
    return 0;
}

int rk_fget(lua_State *L) {
    const int top = lua_gettop(L);
    if (top == 0) return 0;
    const int32_t n = num_arg(L, 1);
    const bool valid = valid_sprite(n);
    const int flags = valid ? flag_byte(n >> 16) : 0;
    if (top == 1) {
        push_int(L, flags);
        return 1;
    }
    const int32_t f = num_arg(L, 2);
    lua_pushboolean(L, valid && valid_flag(f) && ((flags >> (f >> 16)) & 1));
    return 1;
}

int rk_fset(lua_State *L) {
    const int top = lua_gettop(L);
    const int32_t n = num_arg(L, 1);
    if (top < 2 || !valid_sprite(n)) return 0;
    const int s = n >> 16;
    if (top == 2) {
        set_flag_byte(s, int_arg(L, 2));
        return 0;
    }
    const int32_t f = num_arg(L, 2);
    if (!valid_flag(f)) return 0;
    const int bit = 1 << (f >> 16);
    const int flags = flag_byte(s);
    set_flag_byte(s, lua_toboolean(L, 3) ? flags | bit : flags & ~bit);
    return 0;
}

int rk_tline(lua_State *L) {
    const int p = pstate.tline_precision ? pstate.tline_precision : 13;
    const int top = lua_gettop(L);
    if (top == 1) pstate.tline_precision = int_arg(L, 1);
    if (top < 2) {
        push_int(L, p);
        return 1;
    }
    const uint32_t cx = uint32_t(pstate.camera_x) << 16, cy = uint32_t(pstate.camera_y) << 16;
    const int32_t x0 = int32_t(uint32_t(num_arg(L, 1)) - cx), y0 = int32_t(uint32_t(num_arg(L, 2)) - cy);
    const int32_t x1 = int32_t(uint32_t(num_arg(L, 3)) - cx), y1 = int32_t(uint32_t(num_arg(L, 4)) - cy);
    const int32_t mx = num_arg(L, 5), my = num_arg(L, 6);
    const int32_t mdx = top >= 7 ? num_arg(L, 7) : 0x2000, mdy = num_arg(L, 8);
    const int layers = int_arg(L, 9);
    vemo_bitmap *target = pstate.draw_target;
    const int count = gfx_drawable(target) ? draw_tline(target, x0, y0, x1, y1, mx, my, mdx, mdy, layers, p) : 0;
    spend_cpu(int(uint32_t(count) * 2u));
    return 0;
}
