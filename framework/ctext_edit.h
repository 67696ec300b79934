// Editing a code text buffer (framework/ctext.h) and the text field GUI element that shows one:
// typing with undo grouping and auto-indent, selection by mouse and keys, word-wise moves, the
// clipboard, undo and redo, moving and duplicating lines, block comments, text and line search,
// and drawing.
//
// Widths: a character 128-255 takes 2 x char width, a tab reaches the next multiple of
// max(tab width, 4) strictly after the current x, any other character takes char width.
// Positions are character indices; a cursor past the end of the text counts as the end.
//
// Snapshots for undo (pushed before a change): "snapshot" compares the text only, so it makes
// an undo step only when the text changed since the last one; "whole-state snapshot" compares the
// cursor, selection and scroll too; "line-change snapshot" is a whole-state one taken only when
// the cursor is on another line than at the last such snapshot.
#pragma once

#include "framework/ctext.h"

struct vemo_bitmap;
struct vemo_file;
struct vemo_guie;

// The category of the last typed character (-1 at start): letters typed in a row on one line
// make one undo step.
extern int last_insert_char_cat;
// 1 after a double-click selection, 2 after a triple-click one, 0 after a plain press.
extern int double_clicked;
// Host ms of the last drag update of a text field (updates come at most every 50 ms).
extern int last_ctext_drag_scroll_t;

// Key codes of message 9 to a text field: typed characters 1-255 as they are (8 Backspace,
// 9 Tab, 13 Enter), other keys as CTEXT_KEY + their scancode. With Ctrl held a letter or digit
// key acts as its shortcut whether it comes as a character or as a scancode.
constexpr int CTEXT_KEY = 0x100;
enum : int {
    CTEXT_KEY_HOME = CTEXT_KEY + 74,
    CTEXT_KEY_PAGE_UP = CTEXT_KEY + 75,
    CTEXT_KEY_DELETE = CTEXT_KEY + 76,
    CTEXT_KEY_END = CTEXT_KEY + 77,
    CTEXT_KEY_PAGE_DOWN = CTEXT_KEY + 78,
    CTEXT_KEY_RIGHT = CTEXT_KEY + 79,
    CTEXT_KEY_LEFT = CTEXT_KEY + 80,
    CTEXT_KEY_DOWN = CTEXT_KEY + 81,
    CTEXT_KEY_UP = CTEXT_KEY + 82,
};

// ---- The field
// Adds a text field element (kind 4) for ct, links the two and gives it the keyboard focus.
// The slot, or -1 when the pool is full.
int vemo_gui_add_ctext_field(vemo_bitmap *target, int x, int y, int w, int h, ctext *ct);
// The field's handler: mouse, wheel, click, key and draw messages (framework/gui.h).
void vhand_ctextfield(vemo_guie *e, int a, int b, int c, int message);
// Fills the rectangle with 0x404040 and draws the text from (x - scroll x, y - scroll y) with
// the record's font (the bold built-in font without one); the blinking cursor block while the
// element has the keyboard focus.
void draw_ctext(vemo_bitmap *target, int x, int y, int w, int h, ctext *ct);

// ---- Positions
int get_char_width(const ctext *ct, int c, int x);
void vemo_get_ctextfield_cursor_pos(const ctext *ct, int *x, int *y);
// The character index under pixel (px, py) measured from the text's origin.
int vemo_get_ctextfield_pos_for_cursor(const ctext *ct, int px, int py);
// The cursor's column in characters and its pixel x within its line.
int get_line_cpos(const ctext *ct);
int get_line_x(const ctext *ct);
// Characters of the line starting at line_start that lie wholly left of pixel column px.
int line_x_to_cpos(const ctext *ct, int line_start, int px);

// ---- Changing the text
// Removes n characters at pos (fewer when the text ends first).
void ctext_remove_text(ctext *ct, int pos, int n);
// Inserts s (carriage returns dropped) at pos when pos lies within the text and the result fits
// the capacity; with move the cursor advances by the inserted length and the selection collapses
// to it. 1 when inserted.
int ctext_insert_text_ex(ctext *ct, const char *s, int pos, int move);
int ctext_insert_text(ctext *ct, const char *s, int pos);
// Types c at the cursor with the undo grouping; nothing when the text is full.
void ctext_insert_character(ctext *ct, int c);
// Removes the selection (1), or nothing (0).
int ctextfield_delete_selected(ctext *ct);
// The selection as UTF-8 to the host clipboard (the preemptive form with preemptive set).
void ctextfield_copy(ctext *ct, int preemptive);
// The clipboard text at the cursor.
void ctextfield_paste(ctext *ct);
// Swaps the cursor's line with the one above (dir < 0) or below.
void ctext_move_line(ctext *ct, int dir);
void ctext_duplicate_line(ctext *ct);
// "--" at the start of every line of the selection (or the cursor's line), or off them all when
// every one has it.
void toggle_block_comment(ctext *ct);
// 1 after "do", "then", "else" or a function header line, 2 after "repeat", else 0: what Enter
// with Shift closes with "end" or "until ".
int start_of_block(const ctext *ct);
// The cursor's step for Left (dir -1) or Right (1); with Ctrl held, a word at a time.
int calculate_skip_steps(const ctext *ct, int dir);
void ctext_select_from_double_click(ctext *ct, int pos);
void ctext_select_from_triple_click(ctext *ct, int pos);

// ---- Search
void ctext_search_for_string(ctext *ct, int dir);
void ctext_search_for_line(ctext *ct);
void ctext_search_for_bookmark(ctext *ct, int dir);

// ---- Undo
void vemo_backup_ctext_allow_view(ctext *ct);
void vemo_backup_ctext_if_editing_newline(ctext *ct);
// Writes a snapshot back into the record; 0 for null, else 1.
int restore_undo_ctext_state(vemo_file *state, ctext *ct);
