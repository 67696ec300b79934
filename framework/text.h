// Fonts and text drawing.
//
// A font is a pod of glyph bitmaps, one item per character. When the low 8 bits of its item
// count are 0 (256, 512, ...) each set holds 256 glyphs for the characters 0-255; otherwise each
// set holds 96 glyphs for 32-127. Set k holds character c at item k x set size + c - first
// character; characters outside a set's range draw nothing and take no room. Several sets give a
// font one glyph set per depth: drawing picks the set whose glyphs match the target's depth. A
// glyph's width is its advance, and its height counts toward the line height. Text is
// zero-terminated, its characters unsigned bytes.
#pragma once

#include <array>
#include <cstdint>

struct cpod;
struct vemo_bitmap;

// The glyph table of the built-in fonts: characters 32-127, five row bytes each from the top;
// bit 4 of a row byte is the leftmost column.
extern const std::array<uint8_t, 480> vemo_font1_dat;

// The built-in fonts, 512 glyphs each: characters 0-255 in 8 bits, then again in 32 bits. Only
// 32-127 have shapes; the rest are blank but still advance. Thin: 5x5, set pixels 255 or opaque
// light grey. Bold: 6x5 (each set pixel doubled to the right), 255 or opaque white.
extern cpod *vemo_font1;
extern cpod *vemo_font2;

// Pixels added after every glyph and between lines; 1 at start, never below 0.
extern int32_t vemo_font_spacing;

// Flags of vemo_draw_text_ex.
enum : int {
    VEMO_TEXT_ONE_COLOUR = 1, // every glyph as a mask in the given colour
    VEMO_TEXT_CENTRE = 2,     // centred on x
    VEMO_TEXT_RIGHT = 4,      // last pixel at x - 1
    VEMO_TEXT_FIT = 8,        // too wide for x..clip_x1: right-aligned to clip_x1, the cut marked ".."
    VEMO_TEXT_WRAP = 0x10,    // wrap at the target's clip_x1
};

// Builds the two built-in fonts (again, when they exist); vemo_text_exit destroys them.
void vemo_text_init();
void vemo_text_exit();

// Each returns the y of the last line drawn (y itself for a null font or text, which draw
// nothing). Line feeds start a new line at the given x, line height + spacing further down.
int vemo_draw_text_ex(vemo_bitmap *b, const char *text, cpod *font, int x, int y, int flags, int colour);
int vemo_draw_text(vemo_bitmap *b, const char *text, cpod *font, int x, int y);
int vemo_draw_text_c(vemo_bitmap *b, const char *text, cpod *font, int x, int y);
// The text in colour over a one-pixel outline in the outline colour.
int vemo_draw_text_phat(vemo_bitmap *b, const char *text, cpod *font, int x, int y, int flags, int outline,
                        int colour);
// The sum of (glyph width + spacing) over the drawable characters, minus one spacing, with the
// widths of the first set: an empty text measures minus the spacing. 0 for a null text or font.
int vemo_get_text_width(const char *text, cpod *font);
void vemo_set_text_spacing(int spacing);
int vemo_get_text_spacing();

// Modal one-line text entry into buffer (at least size + 1 bytes) in a box width pixels wide
// at (x, y) of the screen, until Enter: 1 then; 0 when the program starts to quit (a window
// close, a stop signal) and no key is left. 0 at once for a null buffer or font, size <= 0, no
// screen, a box that cannot be made, or no key source. Backspace removes the character before
// the cursor; the text stays narrower than width minus the width of the font's item 95.
int vemo_get_keyboard_string_ex(char *buffer, int x, int y, cpod *font, int size, int width);
// The same with the screen's width.
int vemo_get_keyboard_string(char *buffer, int x, int y, cpod *font, int size);

// Where text entry takes its keys and the picture behind its box: vemo_readkey and
// vemo_back_page unless replaced (tests give their own). Keys 1-255 are characters, others
// are ignored; a null page clears the box.
struct vemo_text_entry_source {
    int (*readkey)();
    vemo_bitmap *(*back_page)();
};
extern vemo_text_entry_source vemo_text_entry;
