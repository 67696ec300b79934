// The console's text printer: print() as a small interpreter of glyph codes (0x10-0xff) and
// control codes (0x00-0x0f) that move the cursor, set colours, switch fonts and glyph styles,
// wait for frames, poke memory and draw one-off glyphs.
//
// A print works on its own copy of the text (length + 32 zero bytes, a newline appended unless
// bit 2 of 0x5f36 is set) and moves the draw state's cursor (0x5f26, 0x5f27) as it goes. A
// print that waits for frames stays in print_context; continue_print_text carries it on, one
// call per console frame, until it ends. Work is charged through vemo_spend_cpu: one cycle per
// byte interpreted, half the pixels of each glyph's bitmap, 1024 for a screen fill, one per
// poked byte, 0x10000 per scroll.
//
// Fonts: 2048 bytes, 8 per code. Bytes 0-2 the width of codes below 0x80, the width of codes
// 0x80 and above and the height (all three 0: 8, 8, 8); 3 and 4 the x and y offset; 5 flags
// (bit 0 per-code width adjustments in the low or high nibble of byte c / 2, bit 1 tab stops
// from the print home x); 6 the tab width (0: 16). Rows of glyph c at 8c, top first, bit 0 the
// leftmost pixel. The built-in table comes from the font pod; the custom font is console memory
// 0x5600-0x5dff, read as the print goes.
#pragma once

#include <cstdint>

// a + d with 32-bit wrap-around, for the printer's cursor and position arithmetic.
inline int32_t print_add_wrapped(int32_t a, int64_t d) { return int32_t(uint32_t(a) + uint32_t(uint64_t(d))); }

struct vemo_bitmap;
struct cpod;

constexpr int PRINT_FONT_BYTES = 2048;
constexpr int RUMA7_ADDR_CUSTOM_FONT = 0x5600;

// Attribute flags of ruma7_print_text.
constexpr int PRINT_WRAP = 0x10;   // a glyph past the right border starts a new line
constexpr int PRINT_SCROLL = 0x20; // new lines below the screen scroll the console text up

// Flags of draw_character.
constexpr int GLYPH_MARGIN = 1; // one blank column and row at the left and top
constexpr int GLYPH_RAISE = 8;  // drawn one row higher

// A print in progress. Switches are 0 or 1.
struct print_state {
    uint8_t *buffer;                        // the print's copy of the text, length + 32 bytes
    uint8_t *pos;                           // next byte to interpret
    uint8_t *end;                           // buffer + length: where the appended newline lies
    const uint8_t *font;                    // bitwise_font_dat, or the RAM image at 0x5600
    int32_t scroll;                         // new lines scroll the console text
    int32_t wrap;                           // glyphs past the right border wrap
    int32_t right_border;                   // x at which wrapping applies
    int32_t home_x, home_y;                 // carriage-return column; the row command g returns to
    int32_t text_colour, background_colour; // looked up in the draw palette by the low nibble
    vemo_bitmap *target;
    int32_t line_height; // tallest glyph (height x vertical scale) of the line; 0 at its start
    int32_t frame_wait;  // frames still to skip before the print continues
    int32_t wide, tall, dotty, pinball, margin, solid, invert;
    int32_t char_w, char_w2, char_h; // widths of codes below / from 0x80, height
    int32_t prev_x, prev_y;          // cursor at which the last glyph was drawn
    int32_t last_advance;            // width x horizontal scale of the last glyph (backspace)
    int32_t tab_w;                   // tab stop distance in pixels, 0 for the font's
    int32_t decoration;              // the next glyph is a decoration (code 11)
    int32_t repeat;                  // further times the current code is interpreted
    int32_t x_offset, y_offset;
    int32_t char_delay;     // frames to wait after each glyph
    int32_t outline_mask;   // 9 bits: bit 3 dy + dx for the neighbour (dx - 1, dy - 1)
    int32_t outline_colour; // colour in the low bits; PRINT_OUTLINE_ONLY: no glyph over it
    int32_t underline;
};
constexpr int32_t PRINT_OUTLINE_ONLY = 1 << 16;

extern print_state print_context;
extern uint8_t bitwise_font_dat[PRINT_FONT_BYTES];
extern int32_t bitwise_font_inited;
// The largest cursor x and y of the current print; print() sets them to the cursor first.
extern int32_t print_max_x, print_max_y;

// ---- The font pod (item 2 of data.pod): glyph bitmaps as items 0-255, nonzero pixel = ink.
// The printer keeps the pointer (the owner keeps the pod); setting it makes the next print build
// the built-in table again. Null: an empty table with the header below.
void ruma7_print_set_font_pod(cpod *font_pod);
// The built-in table from a font pod: each glyph's first 8 rows and 8 columns at 8c, then
// bytes 0-4 set to 4, 8, 6, 0, 0. Glyphs 0-15 fill the header and adjustment bytes.
void ruma7_build_font_table(cpod *font_pod, uint8_t table[PRINT_FONT_BYTES]);
// The "flip_ampersand" setting: exchanges the first and third pixel of the first five rows of
// glyph 38 ("&") of the font pod, mirroring the three-pixel glyph. Done before the first print.
void ruma7_flip_ampersand(cpod *font_pod);
// Builds the built-in table from the font pod once.
void init_bitwise_font();

// ---- Printing.
// Prints length bytes of text (zero bytes included; a zero ends the print) on target with the
// attribute flags and colours (low nibble text, high nibble background). Result: 1 when the print
// waits for frames, 0 when it is finished (also for a null text). A new print drops one that
// waits.
int ruma7_print_text(vemo_bitmap *target, const char *text, int length, int attributes, int colours);
// One console frame of a waiting print: 1 while it still waits, 0 when it finished or none runs.
int continue_print_text();
// Interprets the code at the read position and moves past it. Result: 1 to wait.
int ruma7_print_char(print_state *ps);
// Draws one glyph (rows: 8 bytes) with the print's styles at the cursor and advances it; a width
// or height below 0 draws nothing. Result: 1 when the character delay asks to wait.
int draw_character(print_state *ps, const uint8_t *rows, int width, int height, int flags);
// Styles, font and metrics from 0x5f58-0x5f5b (defaults when bit 0 of 0x5f58 is clear).
void reset_print_context();
// Zeroes the print state (start-up; the buffer must already be freed or never made).
void init_print_context();
void destroy_print_buffer();
// Tab stop distance: the print's own, else the font's byte 6, else 16.
int get_active_print_tab_w(const print_state *ps);
// Plain glyph pixels: bit j of rows[r] (w columns, h rows) in colour at (x + j, y + r), clipped.
// Result: w x h, or 0 when the rectangle lies wholly outside the clip rectangle.
int draw_character_bits(const uint32_t *rows, vemo_bitmap *b, int x, int y, int w, int h, int colour);

// ---- The console text's scrolling, shared with the console's own text output.
// Unless a running program switched auto-scroll off (bit 6 of 0x5f36): moves the cursor and the
// draw target's rows up by n, clears the freed rows to colour 0 and charges 0x10000 cycles.
void ruma7_console_scroll(int n);
// Carriage return of the console text: the cursor row moves down by line_height; past row 122
// the text scrolls up by 6 rows (as ruma7_console_scroll).
void ruma7_console_cr(int line_height);
