// Built-in fonts, text drawing and one-line keyboard entry.
#include "framework/text.h"

#include <climits>
#include <cstring>

#include "framework/bitmap.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/pod.h"
#include "framework/video.h"

// Builds two fonts from a glyph table, draws and measures text with any font pod, and runs a modal
// one-line text entry. vemo_text_init has to run before vemo_font1 or vemo_font2 is used. The
// drawing wrappers end in vemo_draw_text_ex, which picks a glyph set for the target's depth and
// then places one glyph after another. Measuring and drawing share the layout rules and
// vemo_font_spacing, so a spacing change affects both. Text entry redraws its box for every key
// and uses the measured width to limit what is typed.
cpod *vemo_font1;
cpod *vemo_font2;
int32_t vemo_font_spacing = 1;

// Reads the global on every call, so text entry follows a back page that is set or replaced later.
static vemo_bitmap *current_back_page() { return vemo_back_page; }
vemo_text_entry_source vemo_text_entry = {vemo_readkey, current_back_page};

namespace {

// ---- Building the built-in fonts

constexpr uint32_t thin_pixel32 = 0xFFC0C0C0;
constexpr uint32_t bold_pixel32 = 0xFFFFFFFF;

// One glyph: blank when rows is null; bold doubles every set pixel to the right.
vemo_bitmap *make_glyph(const uint8_t *rows, bool bold, int depth) {
    // Bold needs a sixth column because doubling column 4 also sets column 5. A row byte of 0x11
    // sets columns 0 and 4 in thin, and 0, 1, 4 and 5 in bold.
    int w = bold ? 6 : 5;
    vemo_bitmap *g = vemo_create_bitmap(w, 5, depth);
    if (!g || !rows) return g;
    uint32_t ink32 = bold ? bold_pixel32 : thin_pixel32;
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++) {
            if (!(rows[r] & (0x10 >> c))) continue;
            for (int dx = 0; dx <= (bold ? 1 : 0); dx++) {
                if (depth == 8)
                    vemo_row8(g, r)[c + dx] = 255;
                else
                    vemo_row32(g, r)[c + dx] = ink32;
            }
        }
    return g;
}

cpod *make_font(bool bold) {
    cpod *font = vemo_create_pod(512);
    if (!font) return nullptr;
    // The order of the loops fixes the item numbers: the 8-bit set comes first, then the 32-bit
    // one, so character 65 is item 65 and item 321.
    for (int depth : {8, 32})
        for (int c = 0; c < 256; c++) {
            // Character 65 starts at byte 165 of the table, and 127 takes bytes 475 to 479, the
            // last of its 480.
            const uint8_t *rows = c >= 32 && c < 128 ? &vemo_font1_dat[size_t(c - 32) * 5] : nullptr;
            vemo_bitmap *g = make_glyph(rows, bold, depth);
            // A glyph the pod did not take still belongs to this function and is freed here.
            if (g && cpod_add_item(font, CPOD_BITMAP, g) < 0) vemo_destroy_bitmap(g);
        }
    return font;
}

// ---- Reading a font

// Glyphs per set and the first character.
struct font_layout {
    int set_size;
    int first;
};

font_layout layout_of(const cpod *font) {
    // A count of 512 gives two sets of 256, while 192 gives two sets of 96. An empty font also
    // lands here, and glyph_of then finds no item.
    if ((font->count & 0xFF) == 0) return {256, 0};
    return {96, 32};
}

// The glyph of character c in set k, or null when the font has none.
vemo_bitmap *glyph_of(cpod *font, font_layout l, int set, unsigned char c) {
    int index = int(c) - l.first;
    if (index < 0 || index >= l.set_size) return nullptr;
    // With 96 glyphs per set, character 65 in set 1 is item 96 + 33 = 129. The check against the
    // count covers a last set that is incomplete.
    int64_t item = int64_t(set) * l.set_size + index;
    if (item >= font->count) return nullptr;
    return static_cast<vemo_bitmap *>(cpod_get_item(font, int(item), CPOD_BITMAP));
}

// Two thin glyphs at spacing 1 measure 5 + 1 + 5 + 1 - 1 = 11. Line feeds do not restart the sum,
// so text of several lines is measured as one.
int64_t text_width(const unsigned char *text, cpod *font) {
    font_layout l = layout_of(font);
    int64_t w = 0;
    for (; *text; text++)
        if (const vemo_bitmap *g = glyph_of(font, l, 0, *text)) w += int64_t(g->width) + vemo_font_spacing;
    return w - vemo_font_spacing;
}

int clamp_int(int64_t v) { return int(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v); }

bool fits_int(int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

// The set whose first glyph has the target's depth; one_colour is set when none has, and the
// last set tried is used.
int choose_set(cpod *font, font_layout l, const vemo_bitmap *b, bool &one_colour) {
    // A mask needs no matching depth, so the first set serves when the caller asked for one
    // colour.
    if (one_colour) return 0;
    int set = 0;
    for (int64_t k = 0; k * l.set_size < font->count; k++) {
        set = int(k);
        auto *first = static_cast<vemo_bitmap *>(cpod_get_item(font, set * l.set_size, CPOD_BITMAP));
        // For a 32-bit target the built-in fonts fail at item 0 and match at item 256, which gives
        // set 1.
        if (first && first->bits_per_pixel == b->bits_per_pixel) return set;
    }
    one_colour = true;
    return set;
}

// The fit flag's raised left clip edge, lowered again when the call ends.
struct raised_clip {
    vemo_bitmap *b = nullptr;
    int32_t saved = 0;
    void raise(vemo_bitmap *target) {
        b = target;
        saved = b->clip_x0;
        // Saturates near the top of the range, where adding 15 would overflow.
        b->clip_x0 = saved > INT32_MAX - 15 ? INT32_MAX : saved + 15;
    }
    void lower() {
        if (b) b->clip_x0 = saved;
        // Forgetting the target keeps the destructor from writing the edge again after an explicit
        // lower.
        b = nullptr;
    }
    ~raised_clip() { lower(); }
};

} // namespace

void vemo_text_exit() {
    vemo_destroy_pod(vemo_font1);
    vemo_destroy_pod(vemo_font2);
    // Cleared pointers keep a second call from destroying the same pods again.
    vemo_font1 = nullptr;
    vemo_font2 = nullptr;
}

void vemo_text_init() {
    // Releases the fonts of an earlier call, which would otherwise leak when the pointers are
    // replaced.
    vemo_text_exit();
    vemo_font1 = make_font(false);
    vemo_font2 = make_font(true);
}

int vemo_get_text_width(const char *text, cpod *font) {
    if (!text || !font) return 0;
    return clamp_int(text_width(reinterpret_cast<const unsigned char *>(text), font));
}

void vemo_set_text_spacing(int spacing) { vemo_font_spacing = spacing < 0 ? 0 : spacing; }

int vemo_get_text_spacing() { return vemo_font_spacing; }

int vemo_draw_text_ex(vemo_bitmap *b, const char *text, cpod *font, int x, int y, int flags, int colour) {
    if (!font || !text || !b) return y;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    font_layout l = layout_of(font);
    const int64_t spacing = vemo_font_spacing;
    // The pen position is 64 bits wide so that long text cannot overflow it; glyphs whose position
    // does not fit an int are skipped, but still advance the pen.
    int64_t cx = x, cy = y;

    raised_clip clip;
    bool fitted = false;
    if (flags & (VEMO_TEXT_FIT | VEMO_TEXT_CENTRE | VEMO_TEXT_RIGHT)) {
        int64_t w = text_width(s, font);
        // With x 50, clip_x1 100 and a width of 80, only 50 pixels are free, so the text starts at
        // 20 and ends at the edge. The 15 columns kept clear on the left hold the dots, 11 pixels
        // wide at spacing 1.
        if ((flags & VEMO_TEXT_FIT) && int64_t(b->clip_x1) - cx < w) {
            clip.raise(b);
            cx = b->clip_x1 - w;
            fitted = true;
        }
        // For a width of 11 and x 100, centring starts at 95 and right alignment at 89. Lines
        // after the first start at x itself.
        if (flags & VEMO_TEXT_CENTRE) cx -= w / 2;
        if (flags & VEMO_TEXT_RIGHT) cx -= w;
    }

    bool one_colour = flags & VEMO_TEXT_ONE_COLOUR;
    int set = choose_set(font, l, b, one_colour);

    int64_t line_height = 0;
    for (; *s; s++) {
        int64_t advance = 0;
        if (vemo_bitmap *g = glyph_of(font, l, set, *s)) {
            if (fits_int(cx) && fits_int(cy)) {
                if (one_colour)
                    vemo_draw_sprite_col(g, b, 0, 0, int(cx), int(cy), g->width, g->height, colour, 0);
                else
                    vemo_draw_sprite(g, b, 0, 0, int(cx), int(cy), g->width, g->height);
            }
            advance = g->width + spacing;
            cx += advance;
            if (g->height > line_height) line_height = g->height;
        }
        // Tested after the glyph is placed: the line breaks when another glyph of the same advance
        // would not fit. With advance 6 and clip_x1 100 that is a pen position beyond 94.
        bool wrap = (flags & VEMO_TEXT_WRAP) && cx > int64_t(b->clip_x1) - advance;
        if (*s == '\n' || wrap) {
            cx = x;
            // In the built-in fonts the line feed has a blank glyph, so even an empty line moves
            // down 5 + spacing. In a 96-glyph font it has none, and an empty line adds just the
            // spacing.
            cy += line_height + spacing;
            line_height = 0;
        }
    }

    if (fitted) {
        // The edge must be restored before the dots are drawn, since they start at clip_x0 and
        // would otherwise land 15 pixels too far right.
        clip.lower();
        vemo_draw_text_ex(b, "..", vemo_font1, b->clip_x0, clamp_int(cy), 0, 0);
    }
    return clamp_int(cy);
}

int vemo_draw_text(vemo_bitmap *b, const char *text, cpod *font, int x, int y) {
    return vemo_draw_text_ex(b, text, font, x, y, 0, 0);
}

int vemo_draw_text_c(vemo_bitmap *b, const char *text, cpod *font, int x, int y) {
    return vemo_draw_text_ex(b, text, font, x, y, VEMO_TEXT_CENTRE, 0);
}

int vemo_draw_text_phat(vemo_bitmap *b, const char *text, cpod *font, int x, int y, int flags, int outline,
                        int colour) {
    flags |= VEMO_TEXT_ONE_COLOUR;
    // Nine shifted copies form the outline, and the final call covers their middle. The unsigned
    // sums avoid signed overflow at the ends of the int range.
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
            vemo_draw_text_ex(b, text, font, int(unsigned(x) + unsigned(dx)), int(unsigned(y) + unsigned(dy)),
                              flags, outline);
    return vemo_draw_text_ex(b, text, font, x, y, flags, colour);
}

// ---- Keyboard entry

namespace {

int item_dimension(cpod *font, int item, bool height) {
    auto *g = static_cast<vemo_bitmap *>(cpod_get_item(font, item, CPOD_BITMAP));
    return g ? (height ? g->height : g->width) : 0;
}

// Removes the character before the cursor and steps the cursor back.
void remove_before(char *buffer, int &cursor) {
    if (cursor <= 0) return;
    // The extra byte moves the terminator along with the rest of the text.
    std::memmove(buffer + cursor - 1, buffer + cursor, std::strlen(buffer + cursor) + 1);
    cursor--;
}

// Draws the text with the cursor mark into the box and shows the box on the screen.
void show_entry(vemo_bitmap *box, char *buffer, int cursor, cpod *font, int x, int y) {
    vemo_bitmap *page = vemo_text_entry.back_page ? vemo_text_entry.back_page() : nullptr;
    vemo_clear_bitmap(box);
    if (page) vemo_blit(page, box, x, y, 0, 0, box->width, box->height);
    // Character 127 is the cursor mark and is written into the buffer just for the drawing. Two
    // bytes are saved because a mark at the end of the text also needs a new terminator behind it.
    char under = buffer[cursor], after = buffer[cursor + 1];
    buffer[cursor] = 127;
    if (!under) buffer[cursor + 1] = 0;
    vemo_draw_text(box, buffer, font, 0, 0);
    buffer[cursor] = under;
    buffer[cursor + 1] = after;
    vemo_blit(box, vemo_screen, 0, 0, x, y, box->width, box->height);
    vemo_blit_back_page();
}

} // namespace

int vemo_get_keyboard_string_ex(char *buffer, int x, int y, cpod *font, int size, int width) {
    if (!buffer || size <= 0 || !font || !vemo_screen || !vemo_text_entry.readkey) return 0;
    int64_t box_height = int64_t(item_dimension(font, 45, true)) + 2;
    if (box_height > INT_MAX) return 0;
    vemo_bitmap *box = vemo_create_bitmap(width, int(box_height), vemo_screen->bits_per_pixel);
    if (!box) return 0;
    // Any earlier content is dropped, and the extra byte leaves room for the terminator after size
    // characters.
    std::memset(buffer, 0, size_t(size) + 1);
    int cursor = 0;
    int64_t room = int64_t(width) - item_dimension(font, 95, false);
    int entered = 0;
    for (;;) {
        show_entry(box, buffer, cursor, font, x, y);
        // Runs on each round so that a request to quit can be noticed while no key arrives.
        vemo_handle_system_messages();
        int key = vemo_text_entry.readkey();
        if (key == 13) {
            entered = 1;
            break;
        }
        if (key <= 0 && vemo_quit) break; // quitting (window close, stop signal) with no key left
        if (key <= 0 || key > 255) continue; // nothing typed, or no character
        if (key == 8) {
            remove_before(buffer, cursor);
            continue;
        }
        buffer[cursor] = char(key);
        buffer[cursor + 1] = 0;
        // At size - 1 the cursor stays put, so a further key replaces the last character and the
        // terminator stays within the buffer.
        if (cursor < size - 1) cursor++;
        // With the thin font, spacing 1 and a width of 40, room is 35: five characters measure 29
        // and stay, while a sixth makes 35 and is taken back.
        if (vemo_get_text_width(buffer, font) >= room) remove_before(buffer, cursor);
    }
    vemo_destroy_bitmap(box);
    return entered;
}

int vemo_get_keyboard_string(char *buffer, int x, int y, cpod *font, int size) {
    // Checked here as well because the screen's width is read before the other function can test
    // it.
    if (!vemo_screen) return 0;
    return vemo_get_keyboard_string_ex(buffer, x, y, font, size, vemo_screen->width);
}
