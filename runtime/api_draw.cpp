// Drawing bindings: the draw state (pen, cursor, camera, clip, palettes, transparency, fill
// pattern, display), single pixels of the screen and the sprite sheet, lines, shapes and print.
// Coordinates are integer parts less the camera, kept as signed 16-bit values; colour arguments
// go through the shared colour reader; work is charged from the primitives' counts.
#include "runtime/api.h"
#include "runtime/app_state.h"
#include "runtime/api_args.h"
#include "runtime/bindings.h"
#include "runtime/frame.h"
#include "runtime/slice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "framework/standard_streams.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/gfx.h"
#include "hardware/memory.h"
#include "hardware/print.h"
#include "hardware/registers.h"
#include "hardware/video_banks.h"
#include "script/lua.h"
#include "script/state.h"

namespace {

// Set when rk_map_display prints its notice and never cleared, so the text reaches stdout once per
// process.
bool showed_map_display_warning = false;

// The same sixteen bytes that reset() writes from REG_SECONDARY_PAL on (initial_state in
// api_cart.cpp). Change both together, or pal() and reset() would leave different palettes.
constexpr int32_t default_secondary_pal[16] = {0, 1, 18, 19, 36, 21, 214, 103, 72, 73, 154, 59, 220, 93, 142, 239};

// The stack height equals the argument count only until a binding pushes something, so it has to
// be read before the first push.
int nargs(lua_State *L) { return lua_gettop(L); }
// An integer as a 16.16 result (outside -32768..32767 only its low 16 bits survive).
fix16 fix_int(int v) { return fix16(uint32_t(v) << 16); }

// Signed 16-bit wrap of an integer.
int wrap16(uint32_t v) { return int16_t(uint16_t(v)); }
// A 16.16 coordinate as drawn: its integer part less the camera, as a signed 16-bit value.
int screen_x(fix16 v) { return wrap16(uint32_t(v >> 16) - uint32_t(pstate.camera_x)); }
// With camera_y at 10, a y of 5.75 gives 5 - 10 = -5. The subtraction is unsigned because a far
// camera would otherwise overflow an int before the wrap.
int screen_y(fix16 v) { return wrap16(uint32_t(v >> 16) - uint32_t(pstate.camera_y)); }

// Null when the current target can not be drawn on, so callers test the result before they draw or
// charge for anything.
vemo_bitmap *target() {
    vemo_bitmap *t = pstate.draw_target;
    return gfx_drawable(t) ? t : nullptr;
}

// The rate for slanted lines and for the outlines of circles, ovals and rounded rectangles; the
// division drops the remainder, so a count of 9 charges 4.
void charge_half(int count) { spend_cpu(count / 2); }
// The cheaper rate for fills and straight runs: a count of 15 charges 0 and 16 charges 1. Callers
// add up their counts first, since charging each short run alone would round most of the work
// away.
void charge_sixteenth(int count) { spend_cpu(count / 16); }

// Bit 4 (16) of an entry marks its colour transparent. This therefore resets transparency as well
// as the mapping: colour 0 becomes transparent and 1 to 15 opaque.
void reset_draw_pal() {
    pstate.draw_pal[0] = 16;
    for (int i = 1; i < 16; i++)
        pstate.draw_pal[i] = i;
}
void reset_display_pal() {
    for (int i = 0; i < 16; i++)
        pstate.display_pal[i] = i;
}
void reset_secondary_pal() {
    for (int i = 0; i < 16; i++)
        pstate.secondary_pal[i] = default_secondary_pal[i];
}

// One palette entry of mode p (0 draw, 1 display, 2 secondary); the previous value in the form
// pal(c0, c1, p) returns it. Other modes change nothing and give 0.
int set_pal_entry(int p, int c, int v) {
    // Indices wrap: 17 means entry 1 and -1 means entry 15. The sixteenth value of a plain Lua
    // list, whose key is 16, sets entry 0.
    c &= 15;
    switch (p) {
    case 0: {
        const int old = pstate.draw_pal[c];
        // Only the low four bits are replaced, so remapping a colour keeps the transparency set by
        // palt. From the default, pal(0, 5) stores 16 | 5 = 21 and returns 16 & 0xef = 0.
        pstate.draw_pal[c] = (old & 16) | (v & 15);
        return old & 0xef;
    }
    case 1: {
        const int old = pstate.display_pal[c];
        pstate.display_pal[c] = v & 0xff;
        // The test is on bit 7 of the given value, so 129 triggers it, and so does -1, which is
        // stored as 255.
        if (v & 0x80) activate_extpal_glitch();
        return old;
    }
    case 2: {
        const int old = pstate.secondary_pal[c];
        pstate.secondary_pal[c] = v & 0xff;
        return old;
    }
    default:
        return 0;
    }
}

// The inline colour of color() and cursor(): the colour reader's steps 2 and 3 for a given
// argument (the pen keeps all 8 bits of the integer part).
void set_pen_from(lua_State *L, int index) { getp_col(L, index, 0); }

// One row of rrectfill: the span, or with the inverted-fill flag everything outside it.
int rrectfill_row(vemo_bitmap *t, int x0, int x1, int y, int colour) {
    // The flag may be set while the colour argument is read. The fills clear it before that read
    // and test it only afterwards.
    return pstate.inverted_fill ? draw_hline_inv(t, x0, x1, y, colour) : draw_hline(t, x0, x1, y, colour);
}
// The rows first..last of rrectfill. Only the rows inside the clip are visited: the others draw
// and count nothing, and a tall shape would otherwise cost thousands of empty calls uncharged.
int rrectfill_rows(vemo_bitmap *t, int x0, int x1, int first, int last, int colour) {
    // With a clip of rows 0 to 127, a shape spanning rows -500 to 500 takes 128 passes instead of
    // 1001.
    const gfx_clip clip = gfx_clip_of(t);
    int count = 0;
    // clip.y1 is one past the last visible row. When first lies beyond last the loop does not run
    // and the count is 0, which rk_rrectfill relies on when its corners leave no rows between
    // them.
    for (int row = std::max(first, clip.y0); row <= std::min(last, clip.y1 - 1); row++)
        count += rrectfill_row(t, x0, x1, row, colour);
    return count;
}

// Shared by rrect and rrectfill: the arguments read only when they are numbers.
struct rrect_args {
    int x = 0, y = 0, w = 0, h = 0, r = 0;
    // True only when width and height were both given as numbers and are at least 1.
    bool drawn = false;
};
rrect_args read_rrect_args(lua_State *L) {
    rrect_args a;
    // Leaves the default 0 in place when the argument is absent or not a number, and tells the
    // caller whether a value was read.
    auto num = [&](int i, int *out) {
        if (i <= nargs(L) && lua_isnumber(L, i)) {
            *out = int_arg(L, i);
            return true;
        }
        return false;
    };
    num(1, &a.x);
    num(2, &a.y);
    const bool has_w = num(3, &a.w);
    const bool has_h = num(4, &a.h);
    // Whether a radius was given is not checked: a missing one stays 0, which the callers draw
    // with square corners.
    num(5, &a.r);
    a.drawn = has_w && has_h && a.w >= 1 && a.h >= 1;
    // The top-left corner less the camera.
    a.x = wrap16(uint32_t(a.x) - uint32_t(pstate.camera_x));
    a.y = wrap16(uint32_t(a.y) - uint32_t(pstate.camera_y));
    return a;
}
// Holds the radius below half the shorter side so that opposite corners do not overlap: 10 by 20
// with r = 8 gives min(8, 10 / 2 - 1) = 4. A side of 3 or less gives 0 or -1, which means square
// corners, as does a negative r.
int rrect_radius(const rrect_args &a) { return std::min(a.r, std::min(a.w, a.h) / 2 - 1); }

// The circle's box for circ and circfill: centre less the camera, radius 4 with two arguments,
// one extra pixel right and down for a half radius when COMPAT_HALF_RADIUS asks for it.
struct circle_box {
    // The radius stays beside the box because callers test its sign to recognise an empty circle.
    int r, x0, y0, x1, y1;
};
circle_box read_circle(lua_State *L) {
    const fix16 rv = nargs(L) >= 3 ? lua_tonumber(L, 3) : fix16(4 << 16);
    circle_box b;
    b.r = rv >> 16;
    // Bit 15 of the 16.16 value is its half. With the compatibility bit set, a radius of 2.5 gives
    // r = 2 and e = 1, a box from cx - 2 to cx + 3.
    const int e = ((pstate.ram[REG_COMPAT] & COMPAT_HALF_RADIUS) && (uint32_t(rv) & 0x8000u)) ? 1 : 0;
    const int cx = screen_x(lua_tonumber(L, 1)), cy = screen_y(lua_tonumber(L, 2));
    b.x0 = cx - b.r;
    b.y0 = cy - b.r;
    b.x1 = cx + b.r + e;
    b.y1 = cy + b.r + e;
    return b;
}

// The draw target as the target of a whole-screen fill.
int fill_whole_screen(vemo_bitmap *t, int colour) { return t ? draw_rectfill(t, 0, 0, 127, 127, colour) : 0; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Draw state.

int rk_camera(lua_State *L) {
    // The camera is read and written as bytes of console memory, low byte first. The wrap restores
    // the sign, so the bytes 0xff 0xff read as -1.
    auto peek16 = [](uint32_t a) {
        return wrap16(uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int(a))) |
                      uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int(a + 1))) << 8);
    };
    auto poke16 = [](uint32_t a, uint32_t v) {
        ruma7_poke(&pstate, pstate.ram_cart, int(a), int(v & 0xff));
        ruma7_poke(&pstate, pstate.ram_cart, int(a + 1), int(v >> 8 & 0xff));
    };
    // Read before the pokes, because the results are the previous camera position.
    const int px = peek16(REG_CAMERA_X), py = peek16(REG_CAMERA_Y);
    // Absent arguments read as 0, so camera() moves the camera back to the origin.
    poke16(REG_CAMERA_X, uint32_t(int_arg(L, 1)));
    poke16(REG_CAMERA_Y, uint32_t(int_arg(L, 2)));
    push_int(L, px);
    push_int(L, py);
    return 2;
}

// Fewer than four arguments select the whole 128 by 128 screen. The right and bottom edges are
// exclusive, and the previous rectangle is returned as x, y, width and height, the form clip()
// takes.
int rk_clip(lua_State *L) {
    const int n = nargs(L);
    const int px0 = pstate.clip_x0, py0 = pstate.clip_y0, px1 = pstate.clip_x1, py1 = pstate.clip_y1;
    int x0 = 0, y0 = 0, x1 = 128, y1 = 128;
    if (n >= 4) {
        x0 = int_arg(L, 1);
        y0 = int_arg(L, 2);
        x1 = x0 + int_arg(L, 3);
        y1 = y0 + int_arg(L, 4);
    }
    if (n >= 5 && lua_toboolean(L, 5)) {
        // The lower bound wins when the bounds are crossed, which a previous clip with a negative
        // width leaves behind: clip(50, 0, -10, 20) stores the edges 50 and 40. std::clamp does
        // not allow such bounds.
        auto inside = [](int v, int lo, int hi) { return std::max(std::min(v, hi), lo); };
        // Confines the new edges to the previous rectangle. With old edges 0 and 32, a new span of
        // 64 to 164 becomes 32 to 32, which is empty.
        x0 = inside(x0, px0, px1);
        x1 = inside(x1, px0, px1);
        y0 = inside(y0, py0, py1);
        y1 = inside(y1, py0, py1);
    }
    // The edges are clamped, not the width: clip(-10, 0, 20, 20) has edges -10 and 10 and keeps
    // columns 0 to 9.
    pstate.clip_x0 = std::clamp(x0, 0, 128);
    pstate.clip_y0 = std::clamp(y0, 0, 128);
    pstate.clip_x1 = std::clamp(x1, 0, 128);
    pstate.clip_y1 = std::clamp(y1, 0, 128);
    // Has to follow every change of the four edges, as in rk_cls.
    update_gfx_clipping();
    push_int(L, wrap16(uint32_t(px0)));
    push_int(L, wrap16(uint32_t(py0)));
    push_int(L, wrap16(uint32_t(px1) - uint32_t(px0)));
    push_int(L, wrap16(uint32_t(py1) - uint32_t(py0)));
    return 4;
}

int rk_cls(lua_State *L) {
    const int c = int_arg(L, 1) & 0xff;
    pstate.cursor_x = pstate.cursor_y = 0;
    pstate.print_home_x = 0;
    // cls also drops the clip rectangle, and it stays dropped for later drawing. The camera and
    // the pen are left alone.
    pstate.clip_x0 = pstate.clip_y0 = 0;
    pstate.clip_x1 = pstate.clip_y1 = 128;
    update_gfx_clipping();
    if (vemo_bitmap *t = target()) vemo_rectfill(t, 0, 0, t->width - 1, t->height - 1, c);
    spend_cpu(1024);
    return 0;
}

int rk_color(lua_State *L) {
    // Taken before the colour reader runs, since that changes the pen.
    const int previous = pstate.pen_colour;
    if (nargs(L) >= 1) set_pen_from(L, 1);
    else pstate.pen_colour = 6;
    push_int(L, previous);
    return 1;
}

int rk_cursor(lua_State *L) {
    const int px = pstate.cursor_x, py = pstate.cursor_y, pc = pstate.pen_colour;
    // The print home column moves together with the cursor. Absent coordinates read as 0, while an
    // absent colour leaves the pen as it was.
    pstate.cursor_x = pstate.print_home_x = int_arg(L, 1);
    pstate.cursor_y = int_arg(L, 2);
    if (nargs(L) >= 3) set_pen_from(L, 3);
    push_int(L, px);
    push_int(L, py);
    push_int(L, pc);
    return 3;
}

int rk_pal(lua_State *L) {
    const int n = nargs(L);
    // Table form: keys are the colours to remap and values their replacements, with the palette
    // chosen by the second argument. It returns nothing.
    if (n >= 1 && lua_istable(L, 1)) {
        const int p = n >= 2 ? int_arg(L, 2) : 0;
        lua_pushnil(L);
        // lua_next replaces the key on top of the stack with the next key and its value. The pop
        // at the end of each pass removes only the value, as the key is needed to find the next
        // pair.
        while (lua_next(L, 1)) {
            spend_cpu(2);
            // Keys of other types are skipped; read as integers they would give 0 and overwrite
            // entry 0. A value that is not a number does count as 0.
            if (lua_type(L, -2) == LUA_TNUMBER) set_pal_entry(p, int_arg(L, -2), int_arg(L, -1));
            lua_pop(L, 1);
        }
        return 0;
    }
    if (n >= 2) {
        const int p = n >= 3 ? int_arg(L, 3) : 0;
        push_int(L, set_pal_entry(p, int_arg(L, 1), int_arg(L, 2)));
        return 1;
    }
    // A single number names the palette to reset, -1 meaning all three; other numbers do nothing.
    if (n == 1 && lua_type(L, 1) == LUA_TNUMBER) {
        switch (int_arg(L, 1)) {
        case 0:
            reset_draw_pal();
            break;
        case 1:
            reset_display_pal();
            break;
        case 2:
            reset_secondary_pal();
            break;
        case -1:
            reset_draw_pal();
            reset_display_pal();
            reset_secondary_pal();
            break;
        default:
            break;
        }
        return 0;
    }
    // Reached without arguments, and also with one argument that is neither a table nor a number,
    // such as nil or a string.
    reset_draw_pal();
    reset_display_pal();
    reset_secondary_pal();
    return 0;
}

int rk_palt(lua_State *L) {
    const int n = nargs(L);
    int mask = 0;
    // Builds the previous state with colour 0 in bit 15 and colour 15 in bit 0, so the default,
    // with only colour 0 transparent, gives 0x8000.
    for (int c = 0; c < 16; c++)
        if (pstate.draw_pal[c] & 16) mask |= 1 << (15 - c);
    auto set_transparent = [](int c, bool on) {
        pstate.draw_pal[c] = on ? (pstate.draw_pal[c] | 16) : (pstate.draw_pal[c] & ~16);
    };
    if (n == 0) {
        for (int c = 0; c < 16; c++)
            set_transparent(c, c == 0);
        push_int(L, mask);
        return 1;
    }
    if (n == 1) {
        // The mask is taken from the raw 16.16 bits, where bit 15 of the integer part is bit 31;
        // hence colour c sits at 31 - c. A mask returned by palt can be passed back to restore
        // that state.
        const uint32_t m = uint32_t(lua_tonumber(L, 1));
        for (int c = 0; c < 16; c++)
            set_transparent(c, (m >> (31 - c) & 1) != 0);
        spend_cpu(2);
        push_int(L, mask);
        return 1;
    }
    // With two or more arguments one colour changes, and the result is its earlier transparency as
    // a boolean instead of a mask.
    const int c = int_arg(L, 1) & 15;
    const bool was = (pstate.draw_pal[c] & 16) != 0;
    set_transparent(c, lua_toboolean(L, 2) != 0);
    lua_pushboolean(L, was);
    return 1;
}

int rk_fillp(lua_State *L) {
    const uint32_t old = uint32_t(pstate.fill_pattern);
    // Packs the stored pattern as fillp takes it: the sixteen pattern bits as the integer part and
    // the flags as the top fraction bits.
    uint32_t result = (old & 0xffff) << 16;
    if (old & FILLP_TRANSPARENT) result |= 0x8000;
    if (old & FILLP_SPRITE) result |= 0x4000;
    if (nargs(L) >= 1) {
        // The raw bits are split: 0x5a5a.8 arrives as 0x5a5a8000, which stores the pattern 0x5a5a
        // with FILLP_TRANSPARENT.
        const uint32_t p = uint32_t(lua_tonumber(L, 1));
        uint32_t field = p >> 16;
        if (p & 0x8000) field |= FILLP_TRANSPARENT;
        if (p & 0x4000) field |= FILLP_SPRITE;
        if (p & 0x2000) field |= FILLP_SECONDARY;
        pstate.fill_pattern = int32_t(field);
    } else {
        // fillp() clears the flags along with the pattern.
        pstate.fill_pattern = 0;
    }
    lua_pushnumber(L, fix16(result));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Pixels.

int rkf_pset(lua_State *L) {
    if (L->nargs < 2) return 0;
    const int x = screen_x(api_fast_arg(L, 1)), y = screen_y(api_fast_arg(L, 2));
    const int colour = getp_col_fast(L, 3);
    // The stored pattern is passed whole, with its flag bits above the low sixteen.
    if (vemo_bitmap *t = target()) putpixel(t, x, y, colour, uint32_t(pstate.fill_pattern));
    return 0;
}

int rkf_pget(lua_State *L) {
    if (L->nargs < 2) return 0;
    const int x = screen_x(api_fast_arg(L, 1)), y = screen_y(api_fast_arg(L, 2));
    // As unsigned 16-bit values negative coordinates become large, -1 becoming 65535, so one
    // comparison per axis catches both sides.
    if ((pstate.ram[REG_COMPAT] & COMPAT_OUTSIDE_VALUES) && (uint16_t(x) >= 128 || uint16_t(y) >= 128))
        return fix_int(ruma7_peek(&pstate, pstate.ram_cart, REG_PRINT_OFFSET));
    // The returned number is the 16.16 result itself, whereas the rk_ bindings push their results
    // and return how many there are.
    return fix_int(vemo_getpixel(pstate.draw_target, x, y) & 15);
}

int rk_sget(lua_State *L) {
    const fix16 xv = lua_tonumber(L, 1), yv = lua_tonumber(L, 2);
    const fix16 limit = 128 << 16;
    // The limits are compared in 16.16 form, before the fraction is dropped. Without the
    // compatibility bit, a position off the sheet falls through to the bounds test below and gives
    // 0.
    if ((pstate.ram[REG_COMPAT] & COMPAT_OUTSIDE_VALUES) &&
        (xv < 0 || yv < 0 || xv >= limit || yv >= limit)) {
        push_int(L, ruma7_peek(&pstate, pstate.ram_cart, REG_PRINT_SIZE));
        return 1;
    }
    const int x = xv >> 16, y = yv >> 16;
    int v = 0;
    const ruma7_cart *cart = pstate.ram_cart;
    // A cart's sprite_source takes precedence over its own gfx.
    const vemo_bitmap *sheet = cart ? (cart->sprite_source ? cart->sprite_source : cart->gfx) : nullptr;
    if (gfx_drawable(sheet) && x >= 0 && y >= 0 && x < sheet->width && y < sheet->height)
        v = vemo_row8(sheet, y)[x] & 15;
    push_int(L, v);
    return 1;
}

int rk_sset(lua_State *L) {
    // Without a third argument the pen supplies the colour. Reading it this way never changes the
    // pen.
    const int c = (nargs(L) >= 3 ? int_arg(L, 3) : pstate.pen_colour) & 15;
    const fix16 xv = lua_tonumber(L, 1), yv = lua_tonumber(L, 2);
    const fix16 limit = 128 << 16;
    // Needed because the address below would otherwise land on another pixel: x = 128, y = 0 gives
    // address 64, the start of row 1.
    if (xv < 0 || yv < 0 || xv >= limit || yv >= limit) return 0;
    const int x = xv >> 16, y = yv >> 16;
    // A row is 64 bytes of two pixels each, the even x in the low nibble. For x = 5, y = 2 the
    // address is 2 * 64 + 2 = 130 and the high nibble changes: 0x21 with colour 7 becomes 0x71.
    const int address = y * 64 + x / 2;
    const int old = ruma7_peek(&pstate, pstate.ram_cart, address);
    const int v = (x & 1) ? ((old & 0x0f) | c << 4) : ((old & 0xf0) | c);
    ruma7_poke(&pstate, pstate.ram_cart, address, v);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Lines and shapes.

int rk_line(lua_State *L) {
    const int n = nargs(L);
    // line() forgets the last end point, so the next line(x, y) only sets a starting point.
    if (n == 0) {
        pstate.line_start = 1;
        return 0;
    }
    if (n == 1) {
        pstate.line_start = 1;
        getp_col(L, 1, 1);
        return 0;
    }
    int x0, y0, x1, y1; // integer parts, before the camera
    // Continues from the last end point. After line(), line(10, 10) draws nothing and stores the
    // point; line(20, 10) then draws from 10,10 to 20,10.
    if (n <= 3) {
        if (n == 3) getp_col(L, 3, 1);
        x1 = wrap16(uint32_t(int_arg(L, 1)));
        y1 = wrap16(uint32_t(int_arg(L, 2)));
        if (pstate.line_start) {
            pstate.line_x = x1;
            pstate.line_y = y1;
            pstate.line_start = 0;
            return 0;
        }
        x0 = pstate.line_x;
        y0 = pstate.line_y;
    } else {
        x0 = int_arg(L, 1);
        y0 = int_arg(L, 2);
        x1 = wrap16(uint32_t(int_arg(L, 3)));
        y1 = wrap16(uint32_t(int_arg(L, 4)));
        pstate.line_start = 0;
    }
    // The end point is kept without the camera, so a camera moved between two calls shifts both
    // ends of the next segment alike. It is stored even when there is nothing to draw on.
    pstate.line_x = x1;
    pstate.line_y = y1;
    // The shorter forms have no fifth argument, so a colour given as their third reaches this read
    // through the pen.
    const int colour = getp_col(L, 5, 1);
    const uint32_t cx = uint32_t(pstate.camera_x), cy = uint32_t(pstate.camera_y);
    const int sx0 = wrap16(uint32_t(x0) - cx), sy0 = wrap16(uint32_t(y0) - cy);
    const int sx1 = wrap16(uint32_t(x1) - cx), sy1 = wrap16(uint32_t(y1) - cy);
    vemo_bitmap *t = target();
    if (!t) return 0;
    // Vertical is tested first, so a single point also goes this way, at the cheaper rate.
    if (sx0 == sx1) charge_sixteenth(draw_vline(t, sx0, sy0, sy1, colour));
    else if (sy0 == sy1) charge_sixteenth(draw_hline(t, sx0, sx1, sy0, colour));
    else charge_half(draw_line(t, sx0, sy0, sx1, sy1, colour));
    return 0;
}

int rkf_rect(lua_State *L) {
    const int x0 = screen_x(api_fast_arg(L, 1)), y0 = screen_y(api_fast_arg(L, 2));
    const int x1 = screen_x(api_fast_arg(L, 3)), y1 = screen_y(api_fast_arg(L, 4));
    const int colour = getp_col_fast(L, 5);
    vemo_bitmap *t = target();
    if (!t) return 0;
    int count = draw_hline(t, x0, x1, y0, colour);
    // A rectangle one row high is a single span; drawing the second one would charge the same
    // pixels twice.
    if (y1 != y0) {
        count += draw_hline(t, x0, x1, y1, colour);
        // The sides leave out the rows already drawn: for rows 3 and 7 they cover 4 to 6, and for
        // rows 3 and 4 nothing remains.
        const int top = std::min(y0, y1) + 1, bottom = std::max(y0, y1) - 1;
        if (top <= bottom) {
            count += draw_vline(t, x0, top, bottom, colour);
            count += draw_vline(t, x1, top, bottom, colour);
        }
    }
    charge_sixteenth(count);
    return 0;
}

int rkf_rectfill(lua_State *L) {
    // Cleared before the colour is read, because that read may set it for this call. Clearing it
    // afterwards would lose the inversion, and not clearing it would carry over that of an earlier
    // fill.
    pstate.inverted_fill = 0;
    const int colour = getp_col_fast(L, 5);
    const int ax = screen_x(api_fast_arg(L, 1)), ay = screen_y(api_fast_arg(L, 2));
    const int bx = screen_x(api_fast_arg(L, 3)), by = screen_y(api_fast_arg(L, 4));
    int xmin = std::min(ax, bx), xmax = std::max(ax, bx);
    int ymin = std::min(ay, by), ymax = std::max(ay, by);
    vemo_bitmap *t = target();
    if (!t) return 0;
    int count = 0;
    if (pstate.inverted_fill) {
        // Four bands that do not overlap surround the rectangle, each reaching one pixel past the
        // screen. For rows 10 to 20 the upper band ends at row 9, the lower starts at 21, and the
        // side bands cover only 10 to 20.
        count += draw_rectfill(t, -1, -1, 128, ymin - 1, colour);
        count += draw_rectfill(t, -1, ymax + 1, 128, 128, colour);
        count += draw_rectfill(t, -1, ymin, xmin - 1, ymax, colour);
        count += draw_rectfill(t, xmax + 1, ymin, 128, ymax, colour);
        charge_sixteenth(count);
        return 0;
    }
    // Cutting to the clip first bounds the loops below by the visible area, however large the
    // rectangle. One that is wholly outside returns without a charge.
    const gfx_clip clip = gfx_clip_of(t);
    xmin = std::max(xmin, clip.x0);
    xmax = std::min(xmax, clip.x1 - 1);
    ymin = std::max(ymin, clip.y0);
    ymax = std::min(ymax, clip.y1 - 1);
    if (xmin > xmax || ymin > ymax) return 0;
    // Columns are used only for a visible part at most 8 wide and at least 6 high: 4 by 40 takes 4
    // vertical runs instead of 40 horizontal ones.
    if (xmax - xmin > 7 || ymax - ymin < 5) {
        for (int y = ymin; y <= ymax; y++)
            count += draw_hline(t, xmin, xmax, y, colour);
    } else {
        for (int x = xmin; x <= xmax; x++)
            count += draw_vline(t, x, ymin, ymax, colour);
    }
    charge_sixteenth(count);
    return 0;
}

int rk_rrect(lua_State *L) {
    if (nargs(L) < 2) return 0;
    const rrect_args a = read_rrect_args(L);
    const int colour = getp_col(L, 6, 1);
    vemo_bitmap *t = target();
    // The colour has been read by now, so its effect on the pen stays even when the size is
    // refused.
    if (!a.drawn || !t) return 0;
    const int rr = rrect_radius(a);
    const int x = a.x, y = a.y, w = a.w, h = a.h;
    int count = 0;
    if (rr <= 0) {
        count += draw_line(t, x, y, x + w - 1, y, colour);
        if (h != 1) count += draw_line(t, x, y + h - 1, x + w - 1, y + h - 1, colour);
        // Sides exist only from a height of 3 on; the top and bottom rows already cover heights 1
        // and 2.
        if (std::abs(h - 1) > 1) {
            count += draw_line(t, x, y + 1, x, y + h - 2, colour);
            count += draw_line(t, x + w - 1, y + 1, x + w - 1, y + h - 2, colour);
        }
    } else {
        const int o = 2 * (rr + 1);
        // The corner box runs from x to x + o, and the offset w - o - 1 carries its right edge to
        // the last column. With w = 20 and rr = 4, o is 10 and x + 10 + 9 = x + 19.
        count += draw_rrect(t, x, y, x + o, y + o, w - o - 1, h - o - 1, colour);
        // The straight part lies between the corners: w = 20 and rr = 4 give x + 6 to x + 13. With
        // w = 10 left passes right, and the corners alone make the edge.
        const int left = x + rr + 2, right = x + w - rr - 3;
        if (left <= right) {
            count += draw_hline(t, left, right, y, colour);
            count += draw_hline(t, left, right, y + h - 1, colour);
        }
        const int top = y + rr + 2, bottom = y + h - rr - 3;
        if (top <= bottom) {
            count += draw_vline(t, x, top, bottom, colour);
            count += draw_vline(t, x + w - 1, top, bottom, colour);
        }
    }
    charge_half(count);
    return 0;
}

int rk_rrectfill(lua_State *L) {
    if (nargs(L) < 2) return 0;
    const rrect_args a = read_rrect_args(L);
    pstate.inverted_fill = 0;
    const int colour = getp_col(L, 6, 1);
    vemo_bitmap *t = target();
    if (!t) return 0;
    if (!a.drawn) {
        // With no rectangle to leave out, the outside is the whole target.
        if (pstate.inverted_fill) charge_sixteenth(draw_rectfill(t, 0, 0, t->width - 1, t->height - 1, colour));
        return 0;
    }
    const int rr = rrect_radius(a);
    const int x = a.x, y = a.y, w = a.w, h = a.h;
    int count = 0;
    if (rr <= 0) {
        count += rrectfill_rows(t, x, x + w - 1, y, y + h - 1, colour);
        // The rows above have filled only the left and right of the rectangle; these two bands add
        // what lies over and under it.
        if (pstate.inverted_fill) {
            count += draw_rectfill(t, -1, -1, t->width, y - 1, colour);
            count += draw_rectfill(t, -1, y + h, t->width, t->height, colour);
        }
    } else {
        const int o = 2 * (rr + 1);
        count += draw_rrectfill(t, x, y, x + o, y + o, w - o - 1, h - o - 1, colour);
        // Fills the rows between the upper and lower corners: for h = 20 and rr = 4, y + 6 to y +
        // 13.
        count += rrectfill_rows(t, x, x + w - 1, y + rr + 2, y + h - rr - 3, colour);
    }
    charge_sixteenth(count);
    return 0;
}

int rk_circ(lua_State *L) {
    if (nargs(L) < 2) return 0;
    const circle_box b = read_circle(L);
    // A radius of -0.5 has the integer part -1 and is refused too. This comes before the colour is
    // read, so the pen keeps its value.
    if (b.r < 0) return 0;
    const int colour = getp_col(L, 4, 1);
    if (vemo_bitmap *t = target()) charge_half(draw_oval(t, b.x0, b.y0, b.x1, b.y1, colour));
    return 0;
}

int rk_circfill(lua_State *L) {
    if (nargs(L) < 2) return 0;
    pstate.inverted_fill = 0;
    // Read before the radius is tested, unlike in rk_circ, since the colour decides whether a
    // negative radius fills the screen or draws nothing.
    const int colour = getp_col(L, 4, 1);
    const circle_box b = read_circle(L);
    vemo_bitmap *t = target();
    if (!t) return 0;
    if (b.r < 0) {
        if (pstate.inverted_fill) charge_sixteenth(fill_whole_screen(t, colour));
        return 0;
    }
    charge_sixteenth(draw_filloval(t, b.x0, b.y0, b.x1, b.y1, colour));
    return 0;
}

int rk_oval(lua_State *L) {
    const int ax = screen_x(lua_tonumber(L, 1)), ay = screen_y(lua_tonumber(L, 2));
    const int bx = screen_x(lua_tonumber(L, 3)), by = screen_y(lua_tonumber(L, 4));
    const int colour = getp_col(L, 5, 1);
    if (vemo_bitmap *t = target())
        charge_half(draw_oval(t, std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by), colour));
    return 0;
}

int rk_ovalfill(lua_State *L) {
    // Must stay ahead of the colour read, as in rkf_rectfill.
    pstate.inverted_fill = 0;
    const int colour = getp_col(L, 5, 1);
    const int ax = screen_x(lua_tonumber(L, 1)), ay = screen_y(lua_tonumber(L, 2));
    const int bx = screen_x(lua_tonumber(L, 3)), by = screen_y(lua_tonumber(L, 4));
    if (vemo_bitmap *t = target())
        charge_sixteenth(
            draw_filloval(t, std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by), colour));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Text.

int print_arguments(lua_State *L) {
    // Serves both print and stop. No argument at all prints nothing, whereas print(nil) reaches
    // the default case below and prints the type name in brackets.
    const int n = nargs(L);
    if (n < 1) return 0;
    const char *text;
    size_t length = 0;
    // Declared outside the switch because text may point into it until the printing is done.
    char other[64];
    switch (lua_type(L, 1)) {
    case LUA_TSTRING:
    case LUA_TNUMBER:
        text = lua_tolstring(L, 1, &length);
        break;
    case LUA_TBOOLEAN:
        text = lua_toboolean(L, 1) ? "true" : "false";
        length = std::strlen(text);
        break;
    default:
        std::snprintf(other, sizeof other, "[%s]", lua_typename(L, lua_type(L, 1)));
        text = other;
        length = std::strlen(text);
        break;
    }
    if (!text) return 0;

    int colour = pstate.pen_colour & 15;
    // Two arguments are text and colour; from three on, the second and third are the position and
    // the colour moves to the fourth.
    if (n == 2) colour = getp_col(L, 2, 0);
    const bool positioned = n >= 3;
    if (positioned) {
        pstate.cursor_x = pstate.print_home_x = int_arg(L, 2);
        pstate.cursor_y = int_arg(L, 3);
        if (n >= 4) colour = getp_col(L, 4, 0);
    }
    int flags;
    // With the compatibility bit text always wraps, and scrolls unless it was positioned. Without
    // it, positioned text does neither, a running program's text only scrolls, and text at the
    // prompt does both.
    if (pstate.ram[REG_COMPAT] & COMPAT_PRINT_WRAP)
        flags = positioned ? PRINT_WRAP : PRINT_WRAP | PRINT_SCROLL;
    else if (positioned) flags = 0;
    else flags = pstate.program_running ? PRINT_SCROLL : PRINT_WRAP | PRINT_SCROLL;

    // Starts the extent at the cursor, so text that extends neither coordinate returns the cursor
    // itself. This has to come after the position arguments are applied.
    print_max_x = pstate.cursor_x;
    print_max_y = pstate.cursor_y;
    // The printer takes an int, so a longer length is capped instead of turning negative.
    const int length_arg = length > 0x7fffffff ? 0x7fffffff : int(length);
    // A true result means that text remains; the call then yields the frame and returns no extent.
    if (ruma7_print_text(pstate.draw_target, text, length_arg, flags, colour)) {
        rk_flip(L); // the rest of the text follows in later frames
        return 0;
    }
    push_int(L, print_max_x);
    push_int(L, print_max_y);
    return 2;
}

int rk_print(lua_State *L) { return print_arguments(L); }

// ---------------------------------------------------------------------------------------------
// Displays.

int rk_map_display(lua_State *L) {
    const int v = int_arg(L, 1);
    // Numbers outside 0 to 7 go to the nearest end, so a negative one selects display 0, which
    // needs no compatibility bit.
    const int display = v < 0 ? 0 : std::min(v, 7);
    if (display >= 1) {
        if (!(pstate.ram[REG_COMPAT] & COMPAT_MULTI_DISPLAY)) {
            lua_pushboolean(L, 0);
            return 1;
        }
        // Only a notice: the display is still switched below and the call still returns true.
        if (app.displays_x < 2 && app.displays_y < 2 && !showed_map_display_warning) {
            showed_map_display_warning = true;
            vemo_printf_stdout("** _map_display has been deprecated when running on a single display ** (see "
                               "0.2.6b release post)\n");
        }
    }
    set_draw_display(display);
    lua_pushboolean(L, 1);
    return 1;
}
