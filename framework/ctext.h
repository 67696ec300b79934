// The code text buffer: one editable text with its cursor, selection, scroll position in pixels,
// the metrics that turn character positions into pixels, and an undo stack of snapshots.
//
// Snapshot (what vemo_backup_ctext pushes): the text with its terminating zero, then six int32
// little-endian words: cursor, selection start, selection end, scroll x, scroll y, remembered x.
// The words are the undo stack's tail: a change in them alone is not an undo step.
#pragma once

#include <cstdint>

struct vemo_file;
struct vemo_guie;
struct vemo_bitmap;
struct cpod;
struct vemo_undo_stack;
struct ctext;

// Draws a text field in place of the built-in drawing: target, x, y, w, h, record.
using ctext_draw_func = void (*)(vemo_bitmap *target, int x, int y, int w, int h, ctext *ct);

constexpr int CTEXT_SNAPSHOT_TAIL = 24;

struct ctext {
    char *text;             // zero-terminated
    vemo_file *own_buffer;  // holds the text (capacity + 1 bytes) when the record owns it
    int32_t capacity;       // most characters the text may hold
    int32_t search_open;    // search entry mode of the text field
    int32_t search_by_line; // the search entry takes a line number
    char search_text[256];
    int32_t search_shown;   // a search result is highlighted
    int32_t search_cursor;  // cursor inside the search text
    vemo_guie *element;     // the GUI element showing the text, or null
    cpod *font;             // glyphs by character code; null: the built-in bold font
    ctext_draw_func draw;   // replaces the built-in drawing, or null
    int32_t char_width;     // pixels per character; codes 128-255 take twice this
    int32_t line_height;    // pixels per line
    int32_t tab_width;      // pixels between tab stops; below 4 counts as 4
    int32_t scroll_x;       // pixels, never negative
    int32_t scroll_y;       // pixels, never negative
    uint32_t cursor_colour; // 0xAARRGGBB
    int32_t keep_capitals;  // letter-case flag for clipboard conversions
    int32_t cursor;         // character index; may lie past the end of the text
    int32_t sel_start;      // equal bounds: nothing selected
    int32_t sel_end;
    int32_t remembered_x;  // pixel column kept for vertical cursor moves
    int32_t backup_line;   // line at the last line-change snapshot
    vemo_undo_stack *undo; // snapshots of this record
};

// Size of the last element that showed a text; used for records without one. Both start at 128.
extern int last_ctext_width;
extern int last_ctext_height;

// A new record over the caller's text (kept by the caller), or with null over a new zeroed own
// buffer of capacity + 1 bytes (null when that cannot be had). Its undo stack (tail 24) holds a
// first snapshot.
ctext *vemo_create_ctext(char *text, int capacity);
// Null is ignored. A caller's text is left alone.
void vemo_destroy_ctext(ctext *ct);

// The 0-based line holding character index pos: newlines among the first pos characters.
int ctext_get_line_number_for_pos(const char *text, int pos);
// The index of the first character of the 0-based line; the text's length when it has fewer.
int ctext_get_pos_for_line_number(const char *text, int line);
// The cursor's pixel position from the text's start; 0, 0 when the cursor lies past the end.
void ctext_get_cursor_pixel_pos(const ctext *ct, int *x, int *y);
// Moves the scroll so that the cursor is in view; a non-zero center puts the cursor line that
// many pixels below the top (a third of the view when that is taller than 128).
void ctext_bound_scrolling_to_cursor(ctext *ct, int center);
// Pushes a snapshot; only a change of the text makes an undo step.
void vemo_backup_ctext(ctext *ct);
// Word category for word-wise work: 1 word characters, 2 punctuation, 3 '@' '%' '$',
// 4 '#' '^' '?', 5 brackets, 0 the rest (spaces and control codes). A negative c from a plain
// char counts as its code 128-255.
int get_char_cat(int c);
