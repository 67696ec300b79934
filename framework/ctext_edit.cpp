// Editing operations on code text buffers and the text field GUI element.
#include "framework/ctext_edit.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/bitmap.h"
#include "framework/charset.h"
#include "framework/file.h"
#include "framework/gui.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/mem.h"
#include "framework/pod.h"
#include "framework/text.h"
#include "framework/undo.h"

// Edits, searches and draws a text, and runs the GUI field that shows it. The handler at the end
// receives each message: mouse messages turn pixels into character indices, keys go through a
// dispatcher to the search entry or to an editing operation, and draw messages paint the text.
// After each message it ties an empty selection to the cursor and scrolls if the cursor moved. The
// insert and remove primitives push no snapshot; that is left to the operations that call them.
// Stored positions may lie past the text's end and are clamped before they index it. The three
// variables below are shared by all fields.
int last_insert_char_cat = -1;
// 0 after a press without Shift, 1 after a double click, 2 after a triple click. The value 2 makes
// the handler ignore further double clicks, which would shrink the selected line to a word.
int double_clicked = 0;
int last_ctext_drag_scroll_t = 0;

namespace {

constexpr int DRAG_UPDATE_MS = 50;
constexpr int SEARCH_CENTRE = 52;
constexpr int SEARCH_TEXT_MAX = 255;
constexpr int SEARCH_TYPED_MAX = 252;
constexpr uint32_t FIELD_BACKGROUND = 0x404040;
constexpr uint32_t GLYPH_COLOUR = 0xFFFFFFFF;

int text_length(const ctext *ct) { return int(std::strlen(ct->text)); }
// The result may index the terminator but nothing beyond it. The text is measured again on each
// call, so the limit is right even just after an edit, at the cost of a full walk.
int clamp_pos(const ctext *ct, int pos) { return std::clamp(pos, 0, text_length(ct)); }
int cursor_of(const ctext *ct) { return clamp_pos(ct, ct->cursor); }
bool has_selection(const ctext *ct) { return ct->sel_start != ct->sel_end; }
int sel_low(const ctext *ct) { return clamp_pos(ct, std::min(ct->sel_start, ct->sel_end)); }
int sel_high(const ctext *ct) { return clamp_pos(ct, std::max(ct->sel_start, ct->sel_end)); }
int cat_of(char c) { return get_char_cat(static_cast<unsigned char>(c)); }

// Expects pos within the text. A pos on a newline belongs to the line which that newline ends: in
// "ab\ncd", pos 2 gives 0 and pos 3 gives 3.
int line_start(const ctext *ct, int pos) {
    while (pos > 0 && ct->text[pos - 1] != '\n') pos--;
    return pos;
}
int line_end(const ctext *ct, int pos) { // the newline ending pos's line, or the text's end
    while (ct->text[pos] && ct->text[pos] != '\n') pos++;
    return pos;
}

void collapse_to(ctext *ct, int pos) { ct->cursor = ct->sel_start = ct->sel_end = pos; }

bool held(int code) { return vemo_get_key_state(code) != 0; }
bool ctrl_held() { return held(VEMO_KEY_ANY_CTRL) || held(VEMO_KEY_ANY_GUI); }
bool shift_held() { return held(VEMO_KEY_ANY_SHIFT); }
bool alt_held() { return held(VEMO_KEY_ANY_ALT); }

// The snapshot of ctext.h: the text with its zero, then six int32 words.
vemo_file *snapshot_of(const ctext *ct) {
    // Builds the same bytes as vemo_backup_ctext but leaves the push to the caller, which picks
    // the last argument of vemo_push_undo_state. The layout must stay in step with
    // restore_undo_ctext_state.
    vemo_file *state = vemo_create_buffer(2048);
    cbuffer_add_data(state, ct->text, text_length(ct) + 1);
    const int32_t words[6] = {ct->cursor, ct->sel_start, ct->sel_end, ct->scroll_x, ct->scroll_y, ct->remembered_x};
    for (int32_t w : words) vemo_fwrite_int32(w, state);
    return state;
}

// Replaces the whole text when it fits the capacity.
bool set_text(ctext *ct, std::string_view s) {
    // The capacity leaves out the terminator, for which the buffer has one more byte. A text that
    // is too long changes nothing. s must not point into ct->text, since memcpy does not allow
    // overlap.
    if (int64_t(s.size()) > ct->capacity) return false;
    std::memcpy(ct->text, s.data(), s.size());
    ct->text[s.size()] = 0;
    return true;
}

// An empty text has one line, and a final newline opens another: "a\n" has two.
int lines_in(const ctext *ct) { return ctext_get_line_number_for_pos(ct->text, text_length(ct)) + 1; }

bool starts_with_at(const ctext *ct, int pos, std::string_view word) {
    return std::string_view(ct->text + pos).starts_with(word);
}

} // namespace

// ---- Positions

int get_char_width(const ctext *ct, int c, int x) {
    // The mask turns a negative plain char into its code 128-255. x is the distance from the
    // line's start, and only tabs use it: with stops every 32 pixels, a tab at x 40 is 64 - 40 =
    // 24 wide.
    c &= 0xff;
    if (c >= 128) return 2 * ct->char_width;
    if (c == '\t') {
        const int tab = std::max(ct->tab_width, 4);
        return (x / tab + 1) * tab - x;
    }
    if (c == '\n') return 0;
    return ct->char_width;
}

void vemo_get_ctextfield_cursor_pos(const ctext *ct, int *x, int *y) { ctext_get_cursor_pixel_pos(ct, x, y); }

int line_x_to_cpos(const ctext *ct, int start, int px) {
    int i = start, x = 0;
    while (ct->text[i] && ct->text[i] != '\n') {
        const int w = get_char_width(ct, static_cast<unsigned char>(ct->text[i]), x);
        // The result is the place before the character that px falls in, without rounding to the
        // nearer edge: with 8-pixel characters, px 7 gives 0 and px 8 gives 1. It is a count from
        // start, not an index into the text.
        if (px - (x + w) < 0) break;
        x += w;
        i++;
    }
    return i - start;
}

int vemo_get_ctextfield_pos_for_cursor(const ctext *ct, int px, int py) {
    // px and py are measured from the text's start, so the caller has already added the scroll.
    // The lower limit of 1 prevents a division by zero when no line height is set.
    const int line = py <= 0 ? 0 : py / std::max(ct->line_height, 1);
    if (line >= lines_in(ct)) return text_length(ct);
    const int start = ctext_get_pos_for_line_number(ct->text, line);
    if (px < 0) return start;
    return start + line_x_to_cpos(ct, start, px);
}

int get_line_cpos(const ctext *ct) {
    const int cur = cursor_of(ct);
    return cur - line_start(ct, cur);
}

int get_line_x(const ctext *ct) {
    const int cur = cursor_of(ct);
    int x = 0;
    // Widths are summed from the line's start because a tab's width depends on the x at which it
    // begins. The field stores the result in remembered_x.
    for (int i = line_start(ct, cur); i < cur; i++) x += get_char_width(ct, static_cast<unsigned char>(ct->text[i]), x);
    return x;
}

// ---- Snapshots

void vemo_backup_ctext_allow_view(ctext *ct) { vemo_push_undo_state(snapshot_of(ct), ct->undo, 0); }

void vemo_backup_ctext_if_editing_newline(ctext *ct) {
    const int line = ctext_get_line_number_for_pos(ct->text, cursor_of(ct));
    if (line == ct->backup_line) return;
    vemo_backup_ctext_allow_view(ct);
    ct->backup_line = line;
}

int restore_undo_ctext_state(vemo_file *state, ctext *ct) {
    if (!state || !ct) return 0;
    constexpr int words = CTEXT_SNAPSHOT_TAIL;
    // The smallest valid snapshot is 25 bytes: a lone terminator and the six words. For the text
    // "abc" the size is 28, the text part is 4 bytes and the cursor word starts at byte 4. A
    // rejected state leaves the record as it was.
    if (state->size < words + 1 || !state->data) return 0;
    const int text_part = state->size - words;
    const auto *bytes = state->data;
    int n = int(strnlen(reinterpret_cast<const char *>(bytes), size_t(text_part)));
    // The text is cut to the capacity, so a snapshot longer than this record can hold does not
    // write past the buffer.
    n = std::min(n, std::max(ct->capacity, 0));
    if (ct->own_buffer) ct->text = reinterpret_cast<char *>(ct->own_buffer->data);
    std::memcpy(ct->text, bytes, size_t(n));
    ct->text[n] = 0;
    int32_t w[6];
    for (int k = 0; k < 6; k++) {
        // Each word is put together from bytes because the text part can have any length, which
        // leaves the words unaligned, and because their byte order is fixed.
        const uint8_t *p = bytes + text_part + 4 * k;
        w[k] = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    // The cursor and selection are taken as stored, even past the end of a shortened text;
    // cursor_of, sel_low and sel_high clamp them when they are used.
    ct->cursor = w[0];
    ct->sel_start = w[1];
    ct->sel_end = w[2];
    ct->scroll_x = std::max(w[3], 0);
    ct->scroll_y = std::max(w[4], 0);
    ct->remembered_x = w[5];
    return 1;
}

// ---- Changing the text

void ctext_remove_text(ctext *ct, int pos, int n) {
    const int len = text_length(ct);
    if (pos < 0 || pos > len || n <= 0) return;
    n = std::min(n, len - pos);
    // The extra byte moves the terminator along: removing 2 characters at 1 from a text of 5 moves
    // 3 bytes. Cursor and selection are not adjusted here, so the caller has to do it.
    std::memmove(ct->text + pos, ct->text + pos + n, size_t(len - pos - n + 1));
}

int ctext_insert_text_ex(ctext *ct, const char *s, int pos, int move) {
    if (!s) return 0;
    // The cleaned copy is made first, so carriage returns do not count against the capacity.
    std::string add;
    for (const char *p = s; *p; p++)
        if (*p != '\r') add += *p;
    const int len = text_length(ct);
    // The insertion is all or nothing: if the whole addition does not fit, or pos is outside the
    // text, the text stays unchanged and the result is 0.
    if (pos < 0 || pos > len || int64_t(len) + int64_t(add.size()) > ct->capacity) return 0;
    std::memmove(ct->text + pos + add.size(), ct->text + pos, size_t(len - pos + 1));
    std::memcpy(ct->text + pos, add.data(), add.size());
    // The cursor moves on by the added length wherever pos was, and any selection is dropped.
    // Callers that insert away from the cursor pass move as 0 and place it themselves.
    if (move) collapse_to(ct, int(std::min<int64_t>(int64_t(cursor_of(ct)) + int64_t(add.size()), ct->capacity)));
    return 1;
}

int ctext_insert_text(ctext *ct, const char *s, int pos) { return ctext_insert_text_ex(ct, s, pos, 1); }

void ctext_insert_character(ctext *ct, int c) {
    c &= 0xff;
    // A full text returns before the snapshot, so a refused character leaves no undo state behind.
    if (c == 0 || text_length(ct) >= ct->capacity) return;
    const int cat = get_char_cat(c);
    // Letters typed in a row on one line make one undo step; any other character its own.
    if (cat == 1 && last_insert_char_cat == 1 && cursor_of(ct) != 0)
        vemo_backup_ctext_if_editing_newline(ct);
    else
        vemo_backup_ctext(ct);
    last_insert_char_cat = cat;
    const char s[2] = {char(c), 0};
    ctext_insert_text_ex(ct, s, cursor_of(ct), 1);
}

// The result tells the Backspace and Delete keys whether a selection was there; on 0 they go on to
// remove a single character. The line-change snapshot may be pushed even when nothing is selected.
int ctextfield_delete_selected(ctext *ct) {
    vemo_backup_ctext_if_editing_newline(ct);
    if (!has_selection(ct)) return 0;
    vemo_backup_ctext(ct);
    const int a = sel_low(ct), b = sel_high(ct);
    ctext_remove_text(ct, a, b - a);
    collapse_to(ct, a);
    return 1;
}

void ctextfield_copy(ctext *ct, int preemptive) {
    if (!has_selection(ct)) return;
    const int a = sel_low(ct), b = sel_high(ct);
    const std::string part(ct->text + a, size_t(b - a));
    // The converted text belongs to this method, which frees it after handing it to the clipboard.
    char *utf8 = convert_glyphs_to_escaped_ex(part.c_str(), nullptr, ct->keep_capitals);
    if (!utf8) return;
    if (preemptive) vemo_set_clipboard_text_preemptive(utf8);
    else vemo_set_clipboard_text(utf8);
    vemo_free(utf8);
}

void ctextfield_paste(ctext *ct) {
    if (!vemo_has_clipboard_text()) return;
    char *utf8 = vemo_get_clipboard_text();
    if (!utf8) return;
    char *glyphs = convert_escaped_to_glyphs_ex(utf8, nullptr, ct->keep_capitals);
    vemo_free(utf8);
    if (!glyphs) return;
    // The snapshot waits until both conversions have succeeded, so a failed paste pushes nothing.
    // A selection is not removed here; the Ctrl+V branch in edit_key does that first.
    vemo_backup_ctext_allow_view(ct);
    ctext_insert_text_ex(ct, glyphs, cursor_of(ct), 1);
    vemo_free(glyphs);
}

void ctext_move_line(ctext *ct, int dir) {
    vemo_backup_ctext_allow_view(ct);
    std::string text = ct->text;
    const bool added = text.empty() || text.back() != '\n';
    if (added) text += '\n'; // every line then ends in a newline for the swap
    const int cur = cursor_of(ct);
    const int start = line_start(ct, cur), column = cur - start;
    const size_t end = text.find('\n', size_t(start)) + 1; // past this line's newline
    if (dir < 0) {
        if (start == 0) return;
        // The line above starts after the newline before its own end (text[start - 1]).
        const size_t before = start >= 2 ? text.rfind('\n', size_t(start) - 2) : std::string::npos;
        const size_t above = before == std::string::npos ? 0 : before + 1;
        const std::string mine = text.substr(size_t(start), end - size_t(start));
        const std::string other = text.substr(above, size_t(start) - above);
        text.replace(above, end - above, mine + other);
        // The cursor keeps its column within the moved line. Moving the second line of "ab\ncd" up
        // with the cursor at 4 gives above 0 and column 1, so the cursor lands on 1 in "cd\nab".
        collapse_to(ct, int(above) + column);
    } else {
        if (end >= text.size()) return;
        const size_t below_end = text.find('\n', end) + 1;
        const std::string mine = text.substr(size_t(start), end - size_t(start));
        const std::string other = text.substr(end, below_end - end);
        text.replace(size_t(start), below_end - size_t(start), other + mine);
        collapse_to(ct, start + int(other.size()) + column);
    }
    // Only a newline added for the swap is taken off, so a text that did not end in one still does
    // not.
    if (added) text.pop_back();
    set_text(ct, text);
    ct->cursor = ct->sel_start = ct->sel_end = clamp_pos(ct, ct->cursor);
}

void ctext_duplicate_line(ctext *ct) {
    vemo_backup_ctext_if_editing_newline(ct);
    const int cur = cursor_of(ct);
    const int start = line_start(ct, cur), end = line_end(ct, cur);
    if (end == start) return;
    vemo_backup_ctext(ct);
    const std::string copy = std::string(ct->text + start, size_t(end - start)) + '\n';
    // The copy goes in above, and the cursor moves by its length to stay at its column in the
    // lower line: "ab" with the cursor at 1 becomes "ab\nab" with the cursor at 1 + 3 = 4. If the
    // copy does not fit, nothing moves.
    if (ctext_insert_text_ex(ct, copy.c_str(), start, 0)) collapse_to(ct, cur + int(copy.size()));
}

void toggle_block_comment(ctext *ct) {
    vemo_backup_ctext(ct);
    const int first_pos = has_selection(ct) ? sel_low(ct) : cursor_of(ct);
    const int last_pos = has_selection(ct) ? std::max(sel_high(ct) - 1, sel_low(ct)) : cursor_of(ct);
    const int first = ctext_get_line_number_for_pos(ct->text, first_pos);
    const int last = ctext_get_line_number_for_pos(ct->text, last_pos);
    bool all = true;
    // The marks come off only when each line has one. A mixed block gets another "--" on all its
    // lines, so toggling again brings back the marks it had.
    for (int l = first; l <= last && all; l++) all = starts_with_at(ct, ctext_get_pos_for_line_number(ct->text, l), "--");
    const int lines = last - first + 1;
    // Room for the whole block is checked before the loop, so no insertion can fail halfway and
    // leave some lines marked and the bounds shifted wrongly.
    if (!all && int64_t(text_length(ct)) + 2 * int64_t(lines) > ct->capacity) return;
    int *bounds[3] = {&ct->cursor, &ct->sel_start, &ct->sel_end};
    for (int l = first; l <= last; l++) {
        const int p = ctext_get_pos_for_line_number(ct->text, l);
        if (all) ctext_remove_text(ct, p, 2);
        else ctext_insert_text_ex(ct, "--", p, 0);
        // Only bounds past the line's start move. On removal, one that stood inside the "--" falls
        // back to the start: with p 10, a bound of 11 becomes max(9, 10) = 10.
        for (int *b : bounds)
            if (*b > p) *b = all ? std::max(*b - 2, p) : *b + 2;
    }
}

// Returns 1 for a block that type_newline closes with "end", 2 for one closed with "until " and 0
// for none. The last word before the cursor is tested first, in any letter case.
int start_of_block(const ctext *ct) {
    const int cur = cursor_of(ct);
    int p = cur;
    while (p > 0 && cat_of(ct->text[p - 1]) == 0) p--;
    int q = p;
    while (q > 0 && cat_of(ct->text[q - 1]) == 1) q--;
    std::string word(ct->text + q, size_t(p - q));
    for (char &c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (word == "do" || word == "then" || word == "else") return 1;
    if (word == "repeat") return 2;
    // A function header is recognised by how its line begins, not by the last word, and only with
    // the cursor at the line's end. An optional "local " is skipped after the indentation.
    if (ct->text[cur] != 0 && ct->text[cur] != '\n') return 0;
    int s = line_start(ct, cur);
    while (ct->text[s] == ' ' || ct->text[s] == '\t') s++;
    if (starts_with_at(ct, s, "local ")) s += 6;
    return starts_with_at(ct, s, "function") ? 1 : 0;
}

int calculate_skip_steps(const ctext *ct, int dir) {
    const int cur = cursor_of(ct), len = text_length(ct);
    if (!ctrl_held()) {
        if (dir < 0) return cur > 0 ? -1 : 0;
        return cur < len ? 1 : 0;
    }
    // With Ctrl or the GUI key, the step passes blanks first and then one run of a single
    // category. In "foo  bar", going left from 8 gives -3, and from 5 it crosses both blanks and
    // "foo" and gives -5.
    int p = cur;
    if (dir < 0) {
        while (p > 0 && cat_of(ct->text[p - 1]) == 0) p--;
        if (p > 0) {
            const int c = cat_of(ct->text[p - 1]);
            while (p > 0 && cat_of(ct->text[p - 1]) == c) p--;
        }
    } else {
        while (p < len && cat_of(ct->text[p]) == 0) p++;
        if (p < len) {
            const int c = cat_of(ct->text[p]);
            while (p < len && cat_of(ct->text[p]) == c) p++;
        }
    }
    return p - cur;
}

void ctext_select_from_double_click(ctext *ct, int pos) {
    const int len = text_length(ct);
    pos = std::clamp(pos, 0, len);
    const int c = cat_of(ct->text[pos]);
    int a = pos, b = pos;
    while (a > 0 && cat_of(ct->text[a - 1]) == c) a--;
    while (b < len && cat_of(ct->text[b]) == c) b++;
    ct->sel_start = a;
    ct->sel_end = ct->cursor = b;
    // Emptying the search text makes ctext_search_for_string return at once until a new text is
    // entered.
    ct->search_text[0] = 0;
    ct->search_shown = 0;
}

void ctext_select_from_triple_click(ctext *ct, int pos) {
    pos = clamp_pos(ct, pos);
    const int a = line_start(ct, pos);
    int b = line_end(ct, pos);
    // The line's newline is selected too, so deleting the selection removes the line itself. The
    // last line may have none.
    if (ct->text[b] == '\n') b++;
    ct->sel_start = a;
    ct->sel_end = ct->cursor = b;
    ct->search_text[0] = 0;
    ct->search_shown = 0;
}

// ---- Search

void ctext_search_for_string(ctext *ct, int dir) {
    const std::string_view needle(ct->search_text, strnlen(ct->search_text, sizeof ct->search_text));
    if (needle.empty()) return;
    ct->search_shown = 1;
    const std::string_view text(ct->text);
    const int64_t cur = cursor_of(ct);
    // An occurrence counts as after the cursor when it starts past it, or, while one is
    // selected, no earlier than its end.
    const int64_t after = has_selection(ct) ? cur + int64_t(needle.size()) : cur + 1;
    size_t found = std::string_view::npos;
    if (dir >= 0) {
        // The start is held to one past the size, where find reports no match, and the search then
        // wraps to the top. In "aXbX" with the X at 1 selected, the search starts at 2 and finds
        // 3; the next starts at 4, finds nothing and wraps to 1.
        found = text.find(needle, size_t(std::min<int64_t>(after, int64_t(text.size()) + 1)));
        if (found == std::string_view::npos) found = text.find(needle);
    } else {
        // Starting at cur - 1 passes over a match at the cursor itself. At 0 the subtraction would
        // wrap round, so that case goes straight to the last match in the text.
        found = cur > 0 ? text.rfind(needle, size_t(cur - 1)) : std::string_view::npos;
        if (found == std::string_view::npos) found = text.rfind(needle);
    }
    if (found == std::string_view::npos) return;
    // The cursor stays at the start of the match, and the next forward search relies on this when
    // it adds the needle's length.
    ct->cursor = ct->sel_start = int(found);
    ct->sel_end = int(found + needle.size());
    ctext_bound_scrolling_to_cursor(ct, SEARCH_CENTRE);
}

void ctext_search_for_line(ctext *ct) {
    const char *p = ct->search_text;
    while (*p == ' ') p++;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    int64_t n = 0;
    // The loop stops once n reaches the 32-bit limit, so a long row of digits cannot overflow it.
    for (; std::isdigit(static_cast<unsigned char>(*p)) && n < 0x7fffffff; p++) n = n * 10 + (*p - '0');
    const int line = int(std::clamp<int64_t>(n - 1, 0, 0x7ffffffe));
    collapse_to(ct, ctext_get_pos_for_line_number(ct->text, line));
    ctext_bound_scrolling_to_cursor(ct, SEARCH_CENTRE);
}

void ctext_search_for_bookmark(ctext *ct, int dir) {
    const std::string_view text(ct->text);
    const size_t cur = size_t(cursor_of(ct));
    // The form with a blank is searched for first in the whole direction; the one with a tab
    // counts only if that finds nothing, even when it is nearer. Unlike the string search, this
    // does not wrap, and without a match the cursor stays.
    for (std::string_view mark : {std::string_view("function "), std::string_view("function\t")}) {
        size_t found = std::string_view::npos;
        if (dir >= 0) found = text.find(mark, cur + 1);
        else if (cur > 0) found = text.rfind(mark, cur - 1);
        if (found != std::string_view::npos) {
            collapse_to(ct, int(found));
            return;
        }
    }
}

// ---- Drawing

void draw_ctext(vemo_bitmap *target, int x, int y, int w, int h, ctext *ct) {
    if (!target || !ct) return;
    vemo_rectfill(target, x, y, x + w - 1, y + h - 1, int(FIELD_BACKGROUND));
    cpod *font = ct->font ? ct->font : vemo_font2;
    // The cursor shows only in the focused element and switches on and off each 256 units of the
    // clock.
    const bool blink_on = ct->element && (ct->element->flags & VEMO_GUIE_FOCUS) && (vemo_get_time() & 256);
    const int len = text_length(ct), cur = cursor_of(ct);
    // Kept apart from cx so that cx - left is the distance from the line's start. Tab stops then
    // stay in place when the view scrolls sideways.
    const int left = x - ct->scroll_x;
    int cx = left, cy = y - ct->scroll_y;
    auto cursor_block = [&] {
        vemo_rectfill(target, cx, cy + 1, cx + ct->char_width - 1, cy + ct->line_height - 1, int(ct->cursor_colour));
    };
    for (int i = 0; i < len; i++) {
        // The block is painted before the glyph, so the character under the cursor stays readable
        // on top of it.
        if (blink_on && i == cur) cursor_block();
        const int c = static_cast<unsigned char>(ct->text[i]);
        if (c == '\n') {
            cx = left;
            cy += std::max(ct->line_height, 4);
            continue;
        }
        auto *glyph = static_cast<vemo_bitmap *>(cpod_get_item(font, c, CPOD_BITMAP));
        if (!glyph) continue; // no glyph: nothing drawn, no room taken
        if (glyph->bits_per_pixel == 8)
            vemo_draw_sprite_col(glyph, target, 0, 0, cx, cy, glyph->width, glyph->height, int(GLYPH_COLOUR), 0);
        cx += get_char_width(ct, c, cx - left);
    }
    // The loop ends before len, so a cursor at the text's end, or past it, is drawn here after the
    // last character.
    if (blink_on && cur >= len) cursor_block();
}

// ---- The field

int vemo_gui_add_ctext_field(vemo_bitmap *target, int x, int y, int w, int h, ctext *ct) {
    const int slot = vemo_add_guie(target, x, y, w, h, VEMO_GUIE_TEXT_FIELD, vhand_ctextfield);
    vemo_guie *e = vemo_get_gui_element(slot);
    if (!e) return -1;
    // Element and record point at each other: the handler reaches the record through data, and
    // scrolling reads the view's size through element.
    e->data = ct;
    if (ct) ct->element = e;
    vemo_gui_set_keyboard_focus(e);
    return slot;
}

namespace {

// Enter: a newline and the line's indentation; with Shift after a block opener, also a tab on
// a new middle line and the closing "end" or "until " below it.
void type_newline(ctext *ct) {
    const int cur = cursor_of(ct);
    const int start = line_start(ct, cur);
    int indent_end = start;
    while (ct->text[indent_end] == ' ' || ct->text[indent_end] == '\t') indent_end++;
    const std::string indent(ct->text + start, size_t(indent_end - start));
    // This must run before the newline goes in, since start_of_block looks at the text around the
    // cursor on the line being left.
    const int block = shift_held() ? start_of_block(ct) : 0;
    // Inserting through ctext_insert_character pushes the snapshot; the indentation and the
    // closing word that follow add none, so one undo takes back all three.
    ctext_insert_character(ct, '\n');
    ctext_insert_text(ct, indent.c_str(), cursor_of(ct));
    if (block == 0) return;
    const int middle = cursor_of(ct);
    const std::string closing = "\t\n" + indent + (block == 2 ? "until " : "end");
    // With an indentation of two blanks, closing is "\t\n  end". It goes in without moving the
    // cursor, which is then set just after the tab on the middle line. If it does not fit, the
    // plain newline stays.
    if (ctext_insert_text_ex(ct, closing.c_str(), middle, 0)) collapse_to(ct, middle + 1);
}

void search_box_key(ctext *ct, int key, bool ctrl, int letter) {
    char *s = ct->search_text;
    int n = int(strnlen(s, sizeof ct->search_text));
    // The search text may have been emptied by a double or triple click since the last key, so the
    // stored cursor is brought back into range.
    ct->search_cursor = std::clamp(ct->search_cursor, 0, n);
    int &sc = ct->search_cursor;
    if (ctrl && letter == 'v') {
        ct->keep_capitals = 1;
        char *utf8 = vemo_get_clipboard_text();
        if (!utf8) return;
        convert_escaped_to_glyphs_n(utf8, s, SEARCH_TEXT_MAX + 1, 1);
        vemo_free(utf8);
        sc = int(std::strlen(s));
    } else if (key == 13) {
        ct->search_open = 0;
        if (ct->search_by_line) ctext_search_for_line(ct);
        else if (n > 0) ctext_search_for_string(ct, 1);
    } else if (key == CTEXT_KEY_LEFT) {
        sc = std::max(sc - 1, 0);
    } else if (key == CTEXT_KEY_RIGHT) {
        sc = std::min(sc + 1, n);
    } else if (key == 8 || key == CTEXT_KEY_DELETE) {
        const int at = key == 8 ? sc - 1 : sc;
        if (at >= 0 && at < n) {
            // The n - at bytes include the terminator: deleting at 1 in "abc" moves "c" and the
            // zero.
            std::memmove(s + at, s + at + 1, size_t(n - at));
            sc = at;
        }
    } else if (!ctrl && key >= 16 && key <= 255 && n <= SEARCH_TYPED_MAX) {
        // At most 252 characters are present here, so after the shift the terminator lies at index
        // 253 or lower, inside the 256-byte array.
        std::memmove(s + sc + 1, s + sc, size_t(n - sc + 1));
        s[sc++] = char(key);
    }
}

// Backspace and Delete without a selection: the character before or at the cursor.
void delete_one(ctext *ct, bool before) {
    const int cur = cursor_of(ct), at = before ? cur - 1 : cur;
    if (at < 0 || at >= text_length(ct)) return;
    const int c = static_cast<unsigned char>(ct->text[at]);
    // Deleting visible ASCII characters on one line gathers into one undo step. Blanks, newlines
    // and codes from 128 push a snapshot each time.
    if (c >= '!' && c <= 127) vemo_backup_ctext_if_editing_newline(ct);
    else vemo_backup_ctext(ct);
    ctext_remove_text(ct, at, 1);
    collapse_to(ct, at);
}

// Tab over a selection: a tab at each line start, or with Shift one leading blank or tab off
// each; the lines end up selected.
void indent_selection(ctext *ct, bool out) {
    vemo_backup_ctext(ct);
    const int first = ctext_get_line_number_for_pos(ct->text, sel_low(ct));
    const int last = ctext_get_line_number_for_pos(ct->text, std::max(sel_high(ct) - 1, sel_low(ct)));
    for (int l = first; l <= last; l++) {
        const int p = ctext_get_pos_for_line_number(ct->text, l);
        if (!out) ctext_insert_text_ex(ct, "\t", p, 0);
        else if (ct->text[p] == ' ' || ct->text[p] == '\t') ctext_remove_text(ct, p, 1);
    }
    // Indices have shifted, but the line numbers still hold, because adding or removing leading
    // blanks and tabs changes no newline.
    const int a = ctext_get_pos_for_line_number(ct->text, first);
    const int b = line_end(ct, ctext_get_pos_for_line_number(ct->text, last));
    ct->sel_start = a;
    ct->sel_end = ct->cursor = b;
}

void vertical_move(ctext *ct, vemo_guie *e, int key, bool ctrl, bool &reached_other_line) {
    vemo_backup_ctext(ct);
    const bool up = key == CTEXT_KEY_UP || key == CTEXT_KEY_PAGE_UP;
    if (ctrl && (key == CTEXT_KEY_UP || key == CTEXT_KEY_DOWN)) {
        ct->cursor = up ? 0 : text_length(ct);
        return;
    }
    // A page is the number of lines that fit the element, at least one: a height of 200 with lines
    // of 16 gives 12.
    const int step = key == CTEXT_KEY_UP || key == CTEXT_KEY_DOWN ? 1 : std::max(e->h / std::max(ct->line_height, 4), 1);
    const int line = ctext_get_line_number_for_pos(ct->text, cursor_of(ct));
    const int target = std::clamp(up ? line - step : line + step, 0, lines_in(ct) - 1);
    if (target == line) return;
    const int start = ctext_get_pos_for_line_number(ct->text, target);
    // The remembered column is used, not the current one, so crossing a short line does not lose
    // it. With 8-pixel characters and remembered_x 80, a line of 3 characters puts the cursor at
    // its end, and a longer line after it at column 10 again.
    ct->cursor = start + line_x_to_cpos(ct, start, ct->remembered_x);
    reached_other_line = true;
}

void edit_key(vemo_guie *e, ctext *ct, int key) {
    const bool ctrl = ctrl_held(), shift = shift_held(), alt = alt_held();
    int letter = 0; // the letter or digit of a shortcut
    // Shortcuts arrive either as character codes or as CTEXT_KEY plus a key code, and both forms
    // are reduced to one letter or digit. Among the key codes 0 follows 9, so it has a case of its
    // own.
    if (key >= 'a' && key <= 'z') letter = key;
    else if (key >= 'A' && key <= 'Z') letter = key - 'A' + 'a';
    else if (key >= '0' && key <= '9') letter = key;
    else if (key >= CTEXT_KEY + VEMO_KEY_A && key < CTEXT_KEY + VEMO_KEY_A + 26) letter = 'a' + key - CTEXT_KEY - VEMO_KEY_A;
    else if (key >= CTEXT_KEY + VEMO_KEY_1 && key < CTEXT_KEY + VEMO_KEY_0) letter = '1' + key - CTEXT_KEY - VEMO_KEY_1;
    else if (key == CTEXT_KEY + VEMO_KEY_0) letter = '0';

    // Tested before the search entry gets its keys, so the same shortcuts also close it. Ctrl+F
    // keeps the earlier search text, while the line search starts empty.
    if (ctrl && (letter == 'f' || letter == 'l' || letter == 'i')) {
        if (ct->search_open) {
            ct->search_open = 0;
        } else {
            ct->search_open = 1;
            ct->search_by_line = letter != 'f';
            if (ct->search_by_line) ct->search_text[0] = 0;
            ct->search_cursor = int(strnlen(ct->search_text, sizeof ct->search_text));
        }
        return;
    }
    if (ct->search_open) {
        search_box_key(ct, key, ctrl, letter);
        return;
    }

    bool navigation = false, reached_other_line = false;
    const int len = text_length(ct), cur = cursor_of(ct);
    if (key == CTEXT_KEY_HOME) {
        ct->cursor = ctrl ? 0 : line_start(ct, cur);
        navigation = true;
    } else if (key == CTEXT_KEY_END) {
        ct->cursor = ctrl ? len : line_end(ct, cur);
        navigation = true;
    } else if (key == CTEXT_KEY_LEFT || key == CTEXT_KEY_RIGHT) {
        // With Alt held the cursor stays, but the key still counts as navigation, so without Shift
        // it drops the selection.
        if (!alt) ct->cursor = cur + calculate_skip_steps(ct, key == CTEXT_KEY_LEFT ? -1 : 1);
        navigation = true;
    } else if (alt && (key == CTEXT_KEY_UP || key == CTEXT_KEY_DOWN)) {
        ctext_search_for_bookmark(ct, key == CTEXT_KEY_UP ? -1 : 1);
        ctext_bound_scrolling_to_cursor(ct, ct->line_height);
    } else if (key == CTEXT_KEY_UP || key == CTEXT_KEY_DOWN || key == CTEXT_KEY_PAGE_UP || key == CTEXT_KEY_PAGE_DOWN) {
        vertical_move(ct, e, key, ctrl, reached_other_line);
        navigation = true;
    } else if (ctrl && letter) {
        switch (letter) {
        case '1': ctext_move_line(ct, -1); break;
        case '2': ctext_move_line(ct, 1); break;
        case 'a':
            ct->sel_start = 0;
            ct->sel_end = ct->cursor = len;
            break;
        case 'd': ctext_duplicate_line(ct); break;
        case 'e': ct->cursor = line_end(ct, cur); break;
        case 'w': ct->cursor = line_start(ct, cur); break;
        case 'c': ctextfield_copy(ct, 0); break;
        case 'x':
            ctextfield_copy(ct, 0);
            ctextfield_delete_selected(ct);
            break;
        case 'v':
            ctextfield_delete_selected(ct);
            ctextfield_paste(ct);
            break;
        case 'z':
            // The current state is pushed before stepping back, because letters typed in a row on
            // one line may not have been saved yet.
            vemo_backup_ctext(ct);
            restore_undo_ctext_state(shift ? vemo_redo(ct->undo) : vemo_undo(ct->undo), ct);
            break;
        case 'y': restore_undo_ctext_state(vemo_redo(ct->undo), ct); break;
        case 'b': toggle_block_comment(ct); break;
        case 'g': ctext_search_for_string(ct, 1); break;
        // A shortcut without a meaning ends here, so a letter pressed with Ctrl is not typed into
        // the text.
        default: break;
        }
    } else if (key == 8 || key == CTEXT_KEY_DELETE) {
        if (!ctextfield_delete_selected(ct)) delete_one(ct, key == 8);
    } else if (key == 9) {
        if (has_selection(ct)) {
            indent_selection(ct, shift);
        } else {
            ctextfield_delete_selected(ct);
            ctext_insert_character(ct, '\t');
        }
    } else if (key == 13) {
        ctextfield_delete_selected(ct);
        type_newline(ct);
    } else if (key >= 16 && key <= 255 && key != 27) {
        ctextfield_delete_selected(ct);
        ctext_insert_character(ct, key);
    }

    if (navigation) {
        // With Shift, sel_start stays behind as the fixed end, so sel_end may be the lower of the
        // two; sel_low and sel_high put them in order.
        ct->sel_end = ct->cursor;
        if (!shift) ct->sel_start = ct->cursor;
    }
    // After a move to another line the old column is kept, so that a row of vertical moves aims at
    // the same x.
    if (!reached_other_line) ct->remembered_x = get_line_x(ct);
}

} // namespace

void vhand_ctextfield(vemo_guie *e, int a, int b, int, int message) {
    auto *ct = e ? static_cast<ctext *>(e->data) : nullptr;
    if (!ct) return;
    const int old_cursor = ct->cursor;
    auto pos_at = [&](int mx, int my) {
        // Turns a position on the target into one in the text: with the element at x 100 and a
        // scroll of 40, a mouse x of 130 gives 70.
        return vemo_get_ctextfield_pos_for_cursor(ct, mx + ct->scroll_x - e->x, my + ct->scroll_y - e->y);
    };
    switch (message) {
    case VEMO_GUI_PRESS:
        vemo_backup_ctext(ct);
        vemo_gui_set_keyboard_focus(e);
        if (!shift_held()) {
            double_clicked = 0;
            collapse_to(ct, pos_at(a, b));
            ct->search_shown = 0;
        } else {
            // With Shift, sel_start stays put, so the press extends the selection from there.
            ct->cursor = ct->sel_end = pos_at(a, b);
        }
        ct->remembered_x = get_line_x(ct);
        break;
    case VEMO_GUI_HELD: {
        const int now = vemo_get_time();
        // Limits how often a drag moves the cursor, and with it how fast the view scrolls. The
        // second test keeps the drag going if the clock has jumped back.
        if (now - last_ctext_drag_scroll_t >= DRAG_UPDATE_MS || now < last_ctext_drag_scroll_t) {
            ct->cursor = ct->sel_end = pos_at(a, b);
            ct->remembered_x = get_line_x(ct);
            last_ctext_drag_scroll_t = now;
        }
        break;
    }
    case VEMO_GUI_RELEASE: vemo_backup_ctext(ct); break;
    case VEMO_GUI_DOUBLE_CLICK:
        if (double_clicked != 2) {
            ctext_select_from_double_click(ct, pos_at(a, b));
            double_clicked = 1;
        }
        break;
    case VEMO_GUI_CLICK:
        vemo_backup_ctext(ct);
        ct->cursor = pos_at(a, b);
        break;
    case VEMO_GUI_WHEEL: {
        vemo_backup_ctext(ct);
        // One wheel unit is two lines: with lines of 16 pixels, b of 1 lowers the scroll by 32.
        // The sum is taken in 64 bits and clamped, so it can neither overflow nor go below 0.
        const int64_t delta = int64_t(b) * 2 * std::max(ct->line_height, 4);
        int32_t &scroll = ctrl_held() ? ct->scroll_x : ct->scroll_y;
        scroll = int32_t(std::clamp<int64_t>(int64_t(scroll) - delta, 0, 0x7fffffff));
        break;
    }
    case VEMO_GUI_TRIPLE_CLICK:
        ctext_select_from_triple_click(ct, pos_at(a, b));
        double_clicked = 2;
        break;
    case VEMO_GUI_KEY: edit_key(e, ct, a); break;
    case VEMO_GUI_DRAW: {
        vemo_bitmap *t = e->target;
        if (!t) break;
        // The target's clip is kept and put back below; otherwise later drawing on the same target
        // would stay cut to this field.
        const int x0 = t->clip_x0, x1 = t->clip_x1, y0 = t->clip_y0, y1 = t->clip_y1;
        vemo_set_clip(t, e->x, e->y, e->x + e->w, e->y + e->h);
        (ct->draw ? ct->draw : draw_ctext)(t, e->x, e->y, e->w, e->h, ct);
        t->clip_x0 = x0;
        t->clip_x1 = x1;
        t->clip_y0 = y0;
        t->clip_y1 = y1;
        break;
    }
    default: break;
    }
    // Equal bounds select nothing wherever they lie. Moving them onto the cursor makes the next
    // move with Shift start its selection there.
    if (!has_selection(ct)) ct->sel_start = ct->sel_end = ct->cursor;
    // Scrolling follows only a changed cursor, so the wheel can leave the cursor out of view.
    if (ct->cursor != old_cursor) ctext_bound_scrolling_to_cursor(ct, 0);
}
