// The code text buffer: creation, line and position conversions, scrolling, snapshots.
#include "framework/ctext.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "framework/file.h"
#include "framework/gui.h"
#include "framework/mem.h"
#include "framework/undo.h"

// Creates and frees the text record, converts between character indices, line numbers and pixels,
// scrolls to the cursor and pushes snapshots. No table of lines is kept, so the conversions walk
// the zero-terminated text from its start on each call. Scrolling builds on the cursor's pixel
// position and on the two sizes below, which all records share. Creation sets up the undo stack
// and its tail before the first snapshot, because pushing one needs both.
int last_ctext_width = 128;
int last_ctext_height = 128;

ctext *vemo_create_ctext(char *text, int capacity) {
    vemo_file *own = nullptr;
    if (!text) {
        // capacity + 1 bytes: the largest text and its terminator.
        if (capacity >= 0x40000000) return nullptr;
        // A negative capacity still gets one byte, so the text is a valid empty string. The limit
        // above keeps the + 1 from overflowing.
        own = vemo_create_buffer(std::max(capacity, 0) + 1);
        if (!own) return nullptr;
    }
    auto *ct = static_cast<ctext *>(vemo_calloc(sizeof(ctext)));
    ct->own_buffer = own;
    ct->text = own ? reinterpret_cast<char *>(own->data) : text;
    ct->capacity = capacity;
    ct->undo = vemo_create_undo_stack();
    ct->undo->tail = CTEXT_SNAPSHOT_TAIL;
    vemo_backup_ctext(ct);
    return ct;
}

void vemo_destroy_ctext(ctext *ct) {
    if (!ct) return;
    vemo_destroy_buffer(ct->own_buffer);
    vemo_destroy_undo_stack(ct->undo);
    vemo_free(ct);
}

int ctext_get_line_number_for_pos(const char *text, int pos) {
    int line = 0;
    for (int i = 0; i < pos && text[i]; i++)
        if (text[i] == '\n') line++;
    return line;
}

int ctext_get_pos_for_line_number(const char *text, int line) {
    int i = 0;
    for (int seen = 0; seen < line; i++) {
        if (!text[i]) return i;
        if (text[i] == '\n') seen++;
    }
    return i;
}

namespace {

int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The cursor's pixel position, wide enough that no metrics can overflow it.
void cursor_pixel_pos(const ctext *ct, int64_t *px, int64_t *py) {
    int64_t x = 0, y = 0;
    const int64_t tab = std::max<int64_t>(ct->tab_width, 4);
    for (int i = 0; i < ct->cursor; i++) {
        auto c = static_cast<unsigned char>(ct->text[i]);
        if (c == 0) { // the text ends before the cursor
            x = y = 0;
            break;
        }
        if (c >= 128)
            x += 2 * int64_t(ct->char_width);
        else if (c == '\t')
            x = (x / tab + 1) * tab;
        else if (c == '\n') {
            x = 0;
            y += ct->line_height;
        } else
            x += ct->char_width;
    }
    *px = x;
    *py = y;
}

} // namespace

void ctext_get_cursor_pixel_pos(const ctext *ct, int *x, int *y) {
    int64_t px, py;
    cursor_pixel_pos(ct, &px, &py);
    *x = clamp32(px);
    *y = clamp32(py);
}

void ctext_bound_scrolling_to_cursor(ctext *ct, int center) {
    if (ct->element) {
        last_ctext_width = ct->element->w;
        last_ctext_height = ct->element->h;
    }
    const int64_t width = last_ctext_width, height = last_ctext_height;
    if (center != 0 && height > 128) center = int(height / 3);
    int64_t x, y;
    cursor_pixel_pos(ct, &x, &y);

    // With a height of 100 and lines of 10, a cursor at y 200 turns a scroll of 0 into 110 (line
    // at the bottom) and one of 300 into 200 (line at the top).
    int64_t sy = ct->scroll_y;
    if (center != 0)
        sy = y - center;
    else // as little movement as keeps the whole cursor line in view
        sy = std::max(std::min(sy, y), y + ct->line_height - height);
    ct->scroll_y = clamp32(std::max<int64_t>(sy, 0));

    int64_t sx = std::max<int64_t>(0, std::min<int64_t>(ct->scroll_x, x));
    sx = std::max(sx, x + ct->char_width - width);
    ct->scroll_x = clamp32(sx);
}

void vemo_backup_ctext(ctext *ct) {
    vemo_file *state = vemo_create_buffer(2048);
    const int length = int(std::strlen(ct->text));
    cbuffer_add_data(state, ct->text, length + 1);
    const int32_t words[6] = {ct->cursor,   ct->sel_start, ct->sel_end,
                              ct->scroll_x, ct->scroll_y,  ct->remembered_x};
    for (int32_t w : words)
        vemo_fwrite_int32(w, state);
    vemo_push_undo_state(state, ct->undo, length + 1);
}

int get_char_cat(int c) {
    if (c < 0 && c >= -128) c += 256; // a plain char holding a code 128-255
    // Zero counts as a word character, so a double click at the text's end takes the word that
    // stops there.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        (c >= 128 && c <= 255) || c == 0)
        return 1;
    if (c == '@' || c == '%' || c == '$') return 3;
    if (c == '#' || c == '^' || c == '?') return 4;
    if (c != 0 && std::strchr("(){}[]<>", c)) return 5;
    if (c != 0 && std::strchr("!&*:;.,~=+-/\\`'\"", c)) return 2;
    return 0;
}
