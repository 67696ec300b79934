// The print interpreter: control codes, the commands of code 6, waits across frames.
#include <algorithm>
#include <array>
#include <cstring>

#include "framework/bitmap.h"
#include "framework/mem.h"
#include "framework/services.h"
#include "hardware/registers.h"
#include "hardware/services.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/print.h"

// Runs a print as an interpreter over a private copy of the text. ruma7_print_text fills
// print_context, takes styles from console memory and enters run_print, which passes one code at a
// time to ruma7_print_char until a zero byte or a wait. Glyph codes end in draw_character, code 6
// goes through command, and cursor moves act directly on pstate. A wait keeps the buffer and read
// position in print_context; continue_print_text then counts frame_wait down, one per call, and
// re-enters run_print. A null buffer means that no print is pending.
print_state print_context;
int32_t print_max_x, print_max_y;

namespace {

// Parameter value of a character: "0"-"9" give 0-9, "a" and every code above it c - 87 (10 and
// up), any other 0.
int param(uint32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    // There is no upper limit: "g" gives 16, the zero point of the moves in codes 3 to 5, and byte
    // 255 gives 168. A caller that needs a range has to mask the result.
    if (c >= 'a') return int(c - 87);
    return 0;
}

// Hex digit values of either case (0 for other characters), for the ":" and ";" glyphs.
constexpr std::array<uint8_t, 256> hex_table() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 10; i++)
        t[size_t('0' + i)] = uint8_t(i);
    for (int i = 0; i < 6; i++)
        t[size_t('a' + i)] = t[size_t('A' + i)] = uint8_t(10 + i);
    return t;
}
constexpr std::array<uint8_t, 256> hex_val = hex_table();

// Points into live console memory, so a poke in mid-print changes the glyph rows that later codes
// read, while the metrics copied by use_font stay as they were.
const uint8_t *custom_font() { return pstate.ram + RUMA7_ADDR_CUSTOM_FONT; }


void use_font(print_state *ps, const uint8_t *font) {
    ps->font = font;
    // The default applies when all three bytes are 0; a header of 0, 8, 6 keeps width 0 for codes
    // below 0x80.
    if (!font[0] && !font[1] && !font[2]) {
        ps->char_w = ps->char_w2 = ps->char_h = 8;
    } else {
        ps->char_w = font[0];
        ps->char_w2 = font[1];
        ps->char_h = font[2];
    }
    ps->x_offset = font[3];
    ps->y_offset = font[4];
}

// The nonzero bytes from p on, at most n of them: reads stop at the first 0, which is at the
// latest the one after the appended newline.
int present(const uint8_t *p, int n) {
    int k = 0;
    while (k < n && p[k])
        k++;
    return k;
}

// Four characters as one number, 16 per place; wraps like the addresses it forms.
uint32_t four_digits(const uint8_t *p) {
    // Reads four bytes without looking for a zero, so callers compare with ps->end first. "5f00"
    // gives 0x5f00; a digit above 15 carries into the next place, so "000g" equals "0010".
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = v * 16 + uint32_t(param(p[i]));
    return v;
}

// The bytes come from the print's own buffer, so writing to console memory can't alter the ones
// still to be copied. Addresses wrap after 0xffff, and n of 0 or less writes nothing.
void poke_bytes(uint32_t address, const uint8_t *p, int64_t n) {
    for (int64_t i = 0; i < n; i++) {
        ruma7_poke(&pstate, pstate.ram_cart, int((address + uint32_t(i)) & 0xffff), p[i]);
        vemo_spend_cpu(1);
    }
}

// A glyph code (16-255) of the current font, with its width adjustment.
int draw_code(print_state *ps, int c) {
    int width = c >= 0x80 ? ps->char_w2 : ps->char_w;
    int flags = ps->margin ? GLYPH_MARGIN : 0;
    if (ps->font[5] & 1) {
        // Even codes use the low nibble and odd codes the high one: code 65 reads the high nibble
        // of byte 32. Codes from 16 up reach bytes 8 to 127, which are also the rows of glyphs 1
        // to 15.
        const int nibble = ps->font[c / 2] >> (c & 1 ? 4 : 0) & 15;
        const int change = nibble & 7;
        // The low three bits are a signed number: 0 to 3 widen, 4 to 7 mean -4 to -1. Nibble 13
        // gives 5 - 8 = -3, and its top bit raises the glyph.
        width += change < 4 ? change : change - 8;
        if (nibble & 8) flags |= GLYPH_RAISE;
    }
    return draw_character(ps, ps->font + 8 * c, width, ps->char_h, flags);
}

// The switches that a command turns on, or off after a minus sign.
struct switch_command {
    uint8_t c;
    int32_t print_state::*flag;
};
// Searched before the switch statement in command, so a character listed here never reaches a case
// label there.
constexpr switch_command switches[] = {
    {'w', &print_state::wide},    {'t', &print_state::tall},      {'=', &print_state::dotty},
    {'p', &print_state::pinball}, {'#', &print_state::solid},     {'i', &print_state::invert},
    {'b', &print_state::margin},  {'u', &print_state::underline}, {'$', &print_state::wrap},
};

// Code 6 at p. Sets *next past the command and its parameters. Result: 1 to wait.
int command(print_state *ps, uint8_t *p, uint8_t **next) {
    console_state &s = pstate;
    uint8_t *q = p + 1;
    // The minus sign is accepted before every command, but only the switches and "o" look at it.
    const bool off = *q == '-';
    if (off) q++;
    const uint8_t c = *q;
    *next = q;
    if (!c) return 0;
    q++;
    *next = q;
    if (c >= '1' && c <= '9') {
        // For "5" this stores 15: fifteen calls of continue_print_text count down, and the
        // sixteenth finds 0 and prints on.
        ps->frame_wait = (1 << (c - '1')) - 1; // the rest waits 1, 2, 4, ... 256 frames
        return 1;
    }
    for (const switch_command &w : switches)
        if (w.c == c) {
            ps->*w.flag = off ? 0 : 1;
            return 0;
        }
    switch (c) {
    case 'c':
        if (!present(q, 1)) return 0;
        vemo_rectfill(ps->target, 0, 0, 127, 127, param(q[0]));
        vemo_spend_cpu(1024);
        // Only the cursor is reset. home_x and home_y keep their values, so a later newline still
        // returns to the old column.
        s.cursor_x = s.cursor_y = 0;
        *next = q + 1;
        return 0;
    case 'd':
        if (!present(q, 1)) return 0;
        ps->char_delay = param(q[0]);
        *next = q + 1;
        return 0;
    case 'g':
        s.cursor_x = ps->home_x;
        s.cursor_y = ps->home_y;
        return 0;
    case 'h':
        ps->home_x = s.cursor_x;
        ps->home_y = s.cursor_y;
        return 0;
    case 'j': {
        const int k = present(q, 2);
        *next = q + k;
        if (k < 2) return 0;
        // Parameters count in steps of 4 pixels: "8g" puts the cursor at x 32, y 64.
        s.cursor_x = param(q[0]) * 4;
        s.cursor_y = param(q[1]) * 4;
        return 0;
    }
    case 'o': {
        if (off) {
            ps->outline_mask = 0;
            return 0;
        }
        const int k = present(q, 3);
        *next = q + k;
        if (k < 3) return 0;
        // "$" and "!" store the text colour of this moment, so a later colour change leaves the
        // outline as it is. The outline-only flag lies above the four bits used for the palette
        // lookup.
        ps->outline_colour = q[0] == '$'   ? ps->text_colour
                             : q[0] == '!' ? ps->text_colour | PRINT_OUTLINE_ONLY
                                           : param(q[0]);
        // The first digit fills bits 5 and up, the second the bits from 0. "ff" gives 0x1ef: all
        // eight neighbours, without bit 4, which is the glyph's own place.
        ps->outline_mask = (param(q[1]) << 5 | param(q[2])) & 0x1ff;
        return 0;
    }
    case 'r':
    case 's': {
        const int k = present(q, 1);
        const int v = k ? param(q[0]) * 4 : 0;
        *next = q + k;
        if (c == 's') {
            ps->tab_w = v;
        } else {
            ps->right_border = v;
            // draw_character looks at right_border only while wrap is on, so setting a border has
            // to switch it on.
            ps->wrap = 1;
        }
        return 0;
    }
    case 'x':
        if (!present(q, 1)) return 0;
        ps->char_w = param(q[0]);
        // Keeps the font's difference between the two widths: with header widths 4 and 8,
        // parameter 5 gives 5 and 9. The result can be negative, which draw_character allows for.
        ps->char_w2 = ps->font[1] + param(q[0]) - ps->font[0];
        *next = q + 1;
        return 0;
    case 'y':
        if (!present(q, 1)) return 0;
        ps->char_h = param(q[0]);
        *next = q + 1;
        return 0;
    case '!':
        // Pokes the rest of the text and ends the print, without its newline.
        if (ps->end - q >= 4) poke_bytes(four_digits(q), q + 4, ps->end - (q + 4));
        // With a repeat still pending, ruma7_print_char would leave the read position here and
        // poke again. end + 1 lies in the buffer's zero padding, so run_print stops there.
        ps->repeat = 0;
        *next = ps->end + 1;
        return 0;
    case '@': {
        // Pokes the number of bytes given (as far as the text goes); printing continues after them.
        if (ps->end - q < 8) return 0;
        const uint32_t address = four_digits(q);
        // The data is measured against ps->end and not against a zero byte, so zeros can be poked.
        // A count beyond the text is cut to what is left.
        const int64_t n = std::min<int64_t>(four_digits(q + 4), ps->end - (q + 8));
        poke_bytes(address, q + 8, n);
        *next = q + 8 + n;
        return 0;
    }
    case '.':
    case ',':
    case ':':
    case ';': {
        // One-off glyph of 8 rows: bytes, or pairs of hex digits. Too short: the bytes are text.
        const bool hex = c == ':' || c == ';';
        const int need = hex ? 16 : 8;
        // Measured by length, since a raw row byte may be 0. When too few bytes are left, *next
        // already stands after the command character, so they print as ordinary text.
        if (ps->end - q < need) return 0;
        uint8_t rows[8];
        // The first digit of a pair is the high one: "0f" gives 15, ink in the four leftmost
        // columns.
        for (int i = 0; i < 8; i++)
            rows[i] = hex ? uint8_t(hex_val[q[2 * i]] << 4 | hex_val[q[2 * i + 1]]) : q[i];
        *next = q + need;
        const int flags = (c == ',' || c == ';') && ps->margin ? GLYPH_MARGIN : 0;
        return draw_character(ps, rows, 8, 8, flags);
    }
    default:
        return 0;
    }
}

int run_print() {
    print_state &ps = print_context;
    while (ps.buffer && *ps.pos) {
        const uint8_t *before = ps.pos;
        const int wait = ruma7_print_char(&ps);
        // A repeated code leaves the position unchanged; the minimum of 1 still charges each
        // repetition.
        vemo_spend_cpu(int(std::max<int64_t>(ps.pos - before, 1)));
        if (wait) return 1;
    }
    destroy_print_buffer();
    return 0;
}

} // namespace

void init_print_context() { print_context = print_state{}; }

void destroy_print_buffer() {
    vemo_free(print_context.buffer);
    // All three pointers are cleared together, because continue_print_text takes a null buffer as
    // the sign that nothing waits.
    print_context.buffer = print_context.pos = print_context.end = nullptr;
}

void reset_print_context() {
    print_state &ps = print_context;
    const uint32_t attributes = pstate.ram[REG_PRINT_ATTR];
    if (attributes & 1) {
        ps.margin = attributes >> 1 & 1;
        ps.wide = attributes >> 2 & 1;
        ps.tall = attributes >> 3 & 1;
        ps.solid = attributes >> 4 & 1;
        ps.invert = attributes >> 5 & 1;
        ps.dotty = attributes >> 6 & 1;
    } else {
        ps.margin = 1;
        ps.wide = ps.tall = ps.solid = ps.invert = ps.dotty = 0;
    }
    // The custom font needs bit 0 and bit 7 together. This has to come before the overrides below,
    // since use_font rewrites widths, height and offsets.
    use_font(&ps, (attributes & 0x81) == 0x81 ? custom_font() : bitwise_font_dat);
    ps.tab_w = 0;
    if (!(pstate.ram[REG_COMPAT] & COMPAT_OUTSIDE_VALUES)) {
        const uint32_t size = pstate.ram[REG_PRINT_SIZE], wide = pstate.ram[REG_PRINT_TAB];
        const uint32_t offset = pstate.ram[REG_PRINT_OFFSET];
        // A zero nibble keeps the font's value. Size 0x65 gives width 5 and height 6.
        if (size & 15) ps.char_w = int32_t(size & 15);
        if (size >> 4) ps.char_h = int32_t(size >> 4);
        if (wide & 15) ps.char_w2 = int32_t(wide & 15);
        // Tab nibble 1 gives (1 + 1) * 4 = 8 pixels and 15 gives 64; nibble 0 leaves the choice to
        // the font.
        if (wide >> 4) ps.tab_w = int32_t(((wide >> 4) + 1) * 4);
        if (offset & 15) ps.x_offset = int32_t(offset & 15);
        if (offset >> 4) ps.y_offset = int32_t(offset >> 4);
    }
    ps.pinball = ps.decoration = ps.outline_mask = ps.outline_colour = ps.underline = 0;
}

// The result is above 0 on every path, which the tab code relies on when it divides by it.
int get_active_print_tab_w(const print_state *ps) {
    if (ps->tab_w > 0) return ps->tab_w;
    return ps->font[6] ? ps->font[6] : 16;
}

int ruma7_print_text(vemo_bitmap *target, const char *text, int length, int attributes, int colours) {
    if (!text) return 0;
    init_bitwise_font();
    // Has to precede the reset of the state, which would otherwise lose the pointer to a waiting
    // print's buffer.
    destroy_print_buffer();
    print_state &ps = print_context;
    ps = print_state{};
    length = std::max(length, 0);
    // The zero padding holds the appended newline, ends the text, and lets codes look at the bytes
    // after them near the end.
    ps.buffer = static_cast<uint8_t *>(vemo_calloc(size_t(length) + 32));
    if (!ps.buffer) return 0;
    std::memcpy(ps.buffer, text, size_t(length));
    ps.pos = ps.buffer;
    ps.end = ps.buffer + length;

    reset_print_context();
    ps.target = target;
    ps.right_border = target ? target->clip_x1 : 128;
    ps.home_x = pstate.print_home_x;
    ps.home_y = pstate.cursor_y;
    ps.scroll = (attributes & PRINT_SCROLL) ? 1 : 0;
    ps.wrap = (attributes & PRINT_WRAP) ? 1 : 0;
    ps.text_colour = colours & 15;
    ps.background_colour = colours >> 4 & 15;
    // Gives a backspace ahead of the first glyph a distance to move; char_w is only known after
    // reset_print_context.
    ps.last_advance = ps.char_w;
    if (!(pstate.ram[REG_COMPAT] & COMPAT_NO_NEWLINE)) *ps.end = '\n';
    return run_print();
}

int continue_print_text() {
    print_state &ps = print_context;
    if (!ps.buffer) return 0;
    if (ps.frame_wait > 0) {
        ps.frame_wait--;
        return 1;
    }
    return run_print();
}

int ruma7_print_char(print_state *ps) {
    console_state &s = pstate;
    uint8_t *p = ps->pos;
    const uint8_t code = p[0], n = p[1];
    uint8_t *next = p + 1;
    int wait = 0;
    if (code >= 1 && code <= 6 && !n) {
        // Its parameter would be the end of the text: the code is a glyph.
        wait = draw_character(ps, ps->font + 8 * code, ps->char_w, ps->char_h, ps->margin ? GLYPH_MARGIN : 0);
    } else {
        switch (code) {
        case 0:
            return 0;
        case 1:
            // The next character is interpreted P(n) times in all; 0 skips it.
            next = p + 2;
            if (param(n) == 0) {
                if (*next) next++;
            } else {
                ps->repeat = param(n) - 1;
            }
            // Returns without reaching the common end, which would take one off the repeat just
            // set. With "3", repeat is 2 and the next code runs at 2, 1 and 0, moving on only
            // after the last.
            ps->pos = next;
            print_max_x = std::max(print_max_x, s.cursor_x);
            print_max_y = std::max(print_max_y, s.cursor_y);
            return 0;
        case 2:
            ps->background_colour = param(n) & 15;
            ps->solid = 1;
            next = p + 2;
            break;
        case 3:
            s.cursor_x = print_add_wrapped(s.cursor_x, param(n) - 16);
            next = p + 2;
            break;
        case 4:
            s.cursor_y = print_add_wrapped(s.cursor_y, param(n) - 16);
            next = p + 2;
            break;
        case 5:
            next = p + 2;
            if (p[2]) {
                s.cursor_x = print_add_wrapped(s.cursor_x, param(n) - 16);
                s.cursor_y = print_add_wrapped(s.cursor_y, param(p[2]) - 16);
                next = p + 3;
            }
            break;
        case 6:
            wait = command(ps, p, &next);
            break;
        case 7:
            next = p + 1 + console_service.sound_command(p + 1);
            break;
        case 8:
            s.cursor_x = print_add_wrapped(s.cursor_x, -int64_t(ps->last_advance));
            break;
        case 9: {
            const int64_t t = get_active_print_tab_w(ps);
            const int64_t home = (ps->font[5] & 2) ? s.print_home_x : 0;
            int64_t x = s.cursor_x - home + t;
            // Goes to the next stop even from a stop: with 16-pixel tabs, column 5 gives 21 - 5 =
            // 16 and column 16 gives 32.
            x -= x % t;
            s.cursor_x = print_add_wrapped(int32_t(home), x);
            break;
        }
        case 10: {
            s.cursor_x = ps->home_x;
            // A line without glyphs has height 0 here and falls back to the font height.
            const int32_t d = ps->line_height ? ps->line_height : ps->char_h;
            if (ps->scroll)
                ruma7_console_cr(d);
            else
                s.cursor_y = print_add_wrapped(s.cursor_y, d);
            ps->line_height = 0;
            break;
        }
        case 11:
            if (!n) break;
            next = p + 2;
            {
                const int v = param(n);
                const int32_t x = ps->prev_x, y = ps->prev_y;
                // Swaps places: the cursor goes to the previous glyph plus an offset, and prev_x
                // and prev_y hold where to resume, which draw_character restores after the
                // decoration. "h" is 17, so x moves by 1 - 2 = -1 and y by 4 - 8 = -4.
                ps->prev_x = s.cursor_x;
                ps->prev_y = s.cursor_y;
                s.cursor_x = print_add_wrapped(x, (v & 3) - 2);
                s.cursor_y = print_add_wrapped(y, (v >> 2) - 8);
                ps->decoration = 1;
            }
            break;
        case 12:
            if (!n) break;
            // The pen colour belongs to the console state, so the change outlives the print.
            s.pen_colour = ps->text_colour = param(n);
            next = p + 2;
            break;
        case 13:
            s.cursor_x = ps->home_x;
            break;
        case 14:
            use_font(ps, custom_font());
            break;
        case 15:
            use_font(ps, bitwise_font_dat);
            break;
        default:
            wait = draw_code(ps, code);
            break;
        }
    }
    print_max_x = std::max(print_max_x, s.cursor_x);
    print_max_y = std::max(print_max_y, s.cursor_y);
    if (ps->repeat > 0)
        ps->repeat--;
    else
        ps->pos = next;
    return wait;
}
