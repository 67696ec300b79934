// The code text buffer: line and position conversions, the cursor's pixel position, the scroll
// rule, snapshots on the undo stack, ownership of the text, and the character categories.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/ctext.h"
#include "framework/file.h"
#include "framework/gui.h"
#include "framework/undo.h"

namespace {

// A code tab as the runtime sets it up: own buffer, 4-pixel characters, 6-pixel lines.
struct code_tab {
    ctext *ct = vemo_create_ctext(nullptr, 65538);
    code_tab() {
        ct->char_width = 4;
        ct->line_height = 6;
        ct->tab_width = 16;
    }
    ~code_tab() { vemo_destroy_ctext(ct); }
    void set(const std::string &s, int cursor) {
        std::strcpy(ct->text, s.c_str());
        ct->cursor = cursor;
    }
};

// "line i" lines, each followed by a newline.
std::string numbered_lines(int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

// Keeps the view-size globals as the other tests expect them.
struct view_size {
    view_size(int w, int h) { last_ctext_width = w, last_ctext_height = h; }
    ~view_size() { last_ctext_width = last_ctext_height = 128; }
};

std::vector<uint8_t> bytes_of(const vemo_file *f) { return {f->data, f->data + f->size}; }

} // namespace

TEST(Ctext, LinesAndPositions) {
    const char *abc = "a\nb\nc";
    struct line_case {
        const char *text;
        int pos, line;
    };
    const line_case lines[] = {{abc, 0, 0},   {abc, 1, 0},  {abc, 2, 1}, {abc, 4, 2},
                               {abc, 100, 2}, {abc, -5, 0}, {"", 7, 0},  {"\n\n\n", 3, 3}};
    for (const auto &c : lines)
        EXPECT_EQ(ctext_get_line_number_for_pos(c.text, c.pos), c.line)
            << '"' << c.text << "\" pos " << c.pos;
    const line_case positions[] = {{abc, 0, 0},  {abc, 2, 1}, {abc, 4, 2},    {abc, 5, 5},
                                   {abc, 5, 99}, {"", 0, 3},  {"\n\n", 2, 2}, {"\n\n", 2, 3}};
    for (const auto &c : positions)
        EXPECT_EQ(ctext_get_pos_for_line_number(c.text, c.line), c.pos)
            << '"' << c.text << "\" line " << c.line;

    // Each line's first character lies on that line, and the character before it on the line above.
    std::string text = numbered_lines(40);
    for (int line = 1; line < 40; line++) {
        int pos = ctext_get_pos_for_line_number(text.c_str(), line);
        EXPECT_EQ(ctext_get_line_number_for_pos(text.c_str(), pos), line);
        EXPECT_EQ(text[size_t(pos) - 1], '\n');
    }
}

TEST(Ctext, CursorPixelPosition) {
    struct pos_case {
        const char *name;
        std::string text;
        int cursor, tab_width, x, y;
    };
    const pos_case cases[] = {
        {"start", "abc", 0, 16, 0, 0},
        {"plain characters", "abc", 3, 16, 12, 0},
        {"codes 128-255 are twice as wide",
         "a\x80\xff"
         "b",
         4, 16, 24, 0},
        {"newline", "ab\ncd", 4, 16, 4, 6},
        {"tab to the next stop", "a\tb", 2, 16, 16, 0},
        {"tab at a stop moves a whole stop", "abcd\tb", 5, 16, 32, 0},
        {"tab width 0 counts as 4", "a\t", 2, 0, 8, 0},
        {"tab width 2 counts as 4", "\t\t", 2, 2, 8, 0},
        {"cursor at the end", "ab\nc", 4, 16, 4, 6},
        {"cursor past the end", "ab\nc", 5, 16, 0, 0},
        {"negative cursor", "abc", -1, 16, 0, 0},
    };
    code_tab tab;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tab.set(c.text, c.cursor);
        tab.ct->tab_width = c.tab_width;
        int x = -1, y = -1;
        ctext_get_cursor_pixel_pos(tab.ct, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(Ctext, ScrollFollowsTheCursor) {
    const std::string text = numbered_lines(60);
    const char *t = text.c_str();
    struct scroll_case {
        const char *name;
        int line, column, center, scroll_x, scroll_y;
        int want_x, want_y;
    };
    const scroll_case cases[] = {
        // Centred at 52 pixels below the top.
        {"centred, line 10", 10, 0, 52, 0, 0, 0, 8},
        {"centred, line 3: never negative", 3, 0, 52, 0, 40, 0, 0},
        {"centred overrides a larger scroll", 10, 0, 52, 0, 300, 0, 8},
        // Uncentred: as little movement as keeps the cursor line whole in view.
        {"inside the view: no move", 10, 0, 0, 0, 30, 0, 30},
        {"last line wholly in view", 25, 0, 0, 0, 30, 0, 30},
        {"below the view", 30, 0, 0, 0, 30, 0, 180 + 6 - 128},
        {"above the view", 2, 0, 0, 0, 100, 0, 12},
        // Horizontal: back to the cursor column, or just far enough for the cursor character.
        {"left of the view", 0, 3, 0, 40, 0, 12, 0},
        {"right of the view", 0, 40, 0, 0, 0, 160 + 4 - 128, 0},
        {"inside horizontally", 0, 5, 0, 8, 0, 8, 0},
    };
    code_tab tab;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string line_text = c.column ? std::string(size_t(c.column), 'x') + "\n" : "";
        std::string full = c.column ? line_text + text : text;
        tab.set(full, c.column ? c.column : ctext_get_pos_for_line_number(t, c.line));
        tab.ct->scroll_x = c.scroll_x;
        tab.ct->scroll_y = c.scroll_y;
        ctext_bound_scrolling_to_cursor(tab.ct, c.center);
        EXPECT_EQ(tab.ct->scroll_x, c.want_x);
        EXPECT_EQ(tab.ct->scroll_y, c.want_y);
    }

    // A cursor past the end counts as the text's start: the scroll goes back to 0, 0.
    tab.set("a\nb\n", 50);
    tab.ct->scroll_x = 20;
    tab.ct->scroll_y = 20;
    ctext_bound_scrolling_to_cursor(tab.ct, 0);
    EXPECT_EQ(tab.ct->scroll_x, 0);
    EXPECT_EQ(tab.ct->scroll_y, 0);
}

TEST(Ctext, ScrollUsesTheElementOrTheLastViewSize) {
    view_size restore(128, 128);
    const std::string text = numbered_lines(100);
    code_tab tab;
    tab.set(text, ctext_get_pos_for_line_number(text.c_str(), 60)); // y = 360

    // A tall element: its size is remembered and the centring distance becomes a third of it.
    vemo_guie element{};
    element.w = 200;
    element.h = 300;
    tab.ct->element = &element;
    ctext_bound_scrolling_to_cursor(tab.ct, 52);
    EXPECT_EQ(tab.ct->scroll_y, 360 - 100);
    EXPECT_EQ(last_ctext_width, 200);
    EXPECT_EQ(last_ctext_height, 300);

    // Without an element the remembered size serves: the line fits the bottom of a 300-pixel view.
    tab.ct->element = nullptr;
    tab.ct->scroll_y = 0;
    ctext_bound_scrolling_to_cursor(tab.ct, 0);
    EXPECT_EQ(tab.ct->scroll_y, 360 + 6 - 300);
}

TEST(Ctext, CreateOwnsOnlyItsOwnBuffer) {
    ctext *own = vemo_create_ctext(nullptr, 10);
    ASSERT_NE(own->own_buffer, nullptr);
    EXPECT_EQ(own->text, reinterpret_cast<char *>(own->own_buffer->data));
    EXPECT_GE(own->own_buffer->capacity, 11);
    EXPECT_EQ(std::string(own->text, 11), std::string(11, '\0'));
    EXPECT_EQ(own->capacity, 10);
    EXPECT_EQ(own->undo->tail, 24);
    // The first snapshot is the stack's current state: the empty text, its zero and six words.
    EXPECT_EQ(bytes_of(own->undo->current), std::vector<uint8_t>(25, 0));
    EXPECT_EQ(own->undo->undo->size, 0);
    EXPECT_EQ(own->font, nullptr);
    EXPECT_EQ(own->cursor, 0);
    vemo_destroy_ctext(own);

    // A caller's text stays with the caller (the sanitizer build reports any release of it).
    char mine[] = "print(1)";
    ctext *borrowed = vemo_create_ctext(mine, 64);
    EXPECT_EQ(borrowed->text, mine);
    EXPECT_EQ(borrowed->own_buffer, nullptr);
    EXPECT_EQ(borrowed->undo->current->size, 9 + 24);
    vemo_destroy_ctext(borrowed);
    EXPECT_STREQ(mine, "print(1)");
    vemo_destroy_ctext(nullptr);
    EXPECT_EQ(vemo_create_ctext(nullptr, 0x7fffffff), nullptr);
}

TEST(Ctext, SnapshotsMakeStepsOnlyForTextChanges) {
    code_tab tab;
    ctext *ct = tab.ct;
    std::strcpy(ct->text, "x=1");
    ct->cursor = 3;
    ct->sel_start = -1;
    ct->sel_end = -1;
    ct->scroll_x = 8;
    ct->scroll_y = 12;
    ct->remembered_x = 5;
    vemo_backup_ctext(ct);
    EXPECT_GT(ct->undo->undo->size, 0); // the empty text became "x=1"
    const std::vector<uint8_t> first = bytes_of(ct->undo->current);
    // The text with its zero, then cursor, selection start and end, scroll x and y, remembered x.
    const std::vector<uint8_t> layout = {'x',  '=',  '1', 0, 3, 0, 0,  0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 8,   0, 0, 0, 12, 0, 0,    0,    5,    0,    0,    0};
    EXPECT_EQ(first, layout);

    // Moving the cursor alone is no undo step, and the stack keeps the older words.
    const int steps = ct->undo->undo->size;
    ct->cursor = 1;
    vemo_backup_ctext(ct);
    EXPECT_EQ(ct->undo->undo->size, steps);
    EXPECT_EQ(bytes_of(ct->undo->current), first);

    // Editing the text is one; undo brings back the older text and its words whole.
    std::strcpy(ct->text, "x=10");
    ct->cursor = 4;
    vemo_backup_ctext(ct);
    EXPECT_GT(ct->undo->undo->size, steps);
    vemo_file *back = vemo_undo(ct->undo);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(bytes_of(back), first);
}

TEST(Ctext, FullCodeTabRoundTripsThroughUndo) {
    code_tab tab;
    std::string big(65538, 'a');
    for (size_t i = 0; i < big.size(); i += 37)
        big[i] = '\n';
    std::memcpy(tab.ct->text, big.data(), big.size());
    tab.ct->text[65538] = 0;
    vemo_backup_ctext(tab.ct);
    tab.ct->text[30000] = 'Z';
    vemo_backup_ctext(tab.ct);
    vemo_file *back = vemo_undo(tab.ct->undo);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->size, 65538 + 1 + 24);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back->data)), big);
    vemo_file *forward = vemo_redo(tab.ct->undo);
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(forward->data[30000], 'Z');
}

TEST(Ctext, CharacterCategories) {
    // Each category's characters as the table lists them; every code not listed is 0.
    const std::string cat1 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    const std::string cat3 = "@%$", cat4 = "#^?", cat5 = "(){}[]<>", cat2 = "!&*:;.,~=+-/\\`'\"";
    for (int c = 0; c < 256; c++) {
        int want = 0;
        if (c == 0 || c >= 128 || cat1.find(char(c)) != std::string::npos)
            want = 1;
        else if (cat3.find(char(c)) != std::string::npos)
            want = 3;
        else if (cat4.find(char(c)) != std::string::npos)
            want = 4;
        else if (cat5.find(char(c)) != std::string::npos)
            want = 5;
        else if (cat2.find(char(c)) != std::string::npos)
            want = 2;
        EXPECT_EQ(get_char_cat(c), want) << "code " << c;
    }
    EXPECT_EQ(get_char_cat(' '), 0);
    EXPECT_EQ(get_char_cat('\t'), 0);
    EXPECT_EQ(get_char_cat('|'), 0);
    // A plain char holding a code 128-255.
    EXPECT_EQ(get_char_cat(static_cast<char>(0xe9)), 1);
}
