// The text field: editing operations driven through the GUI element's messages, as the pass
// and the key events send them. Clipboard cases run under SDL's dummy video driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/ctext.h"
#include "framework/ctext_edit.h"
#include "framework/gui.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/mem.h"
#include "framework/text.h"
#include "framework/undo.h"

namespace {

// Runs scripted edits on a text field and compares the outcome with a marked-up string. A field
// turns the start string into a ctext with a GUI element around it, act turns each action into
// held modifiers plus a key event or a GUI message, and shown writes the final text back with its
// cursor and selection marks. Modifier keys, click state and undo grouping live in globals, so
// SetUp resets them before a test and the table's loop resets some again for each case. A field
// has to be built after SetUp has run, because its constructor adds an element to the GUI.
constexpr int CW = 4, LH = 6; // char width, line height

struct field {
    ctext *ct;
    vemo_bitmap_ptr target{vemo_create_bitmap(128, 128, 32)};
    int slot;

    // The text with '|' at the cursor and '[' ']' around the selection.
    field(const std::string &marked, int capacity) : ct(vemo_create_ctext(nullptr, capacity)) {
        ct->char_width = CW;
        ct->line_height = LH;
        ct->tab_width = 16;
        ct->cursor_colour = 0xffff0000;
        std::string text;
        int cursor = 0;
        for (char c : marked) {
            // The mark is not stored; its offset is the length of the text gathered so far, so
            // "ab|c" gives the text "abc" with the cursor at 2. Brackets are not parsed here and
            // would become text, which is why cases build their selections with actions.
            if (c == '|') cursor = int(text.size());
            else text += c;
        }
        // The extra byte is the terminator. Nothing here compares the length with the capacity, so
        // a start text must fit the capacity its case asks for.
        std::memcpy(ct->text, text.c_str(), text.size() + 1);
        ct->cursor = ct->sel_start = ct->sel_end = cursor;
        // Has to follow the cursor assignment, since vertical moves aim for this x. In the
        // "remembered x" case it keeps column 4 across a line of two characters.
        ct->remembered_x = get_line_x(ct);
        // The clear comes before the backup so that the start text stays as the state undo can
        // return to; the undo cases count their steps from there.
        vemo_clear_undo_stack(ct->undo);
        vemo_backup_ctext(ct);
        // The view is 64 pixels high, which holds 64 / 6 = 10 whole lines. That is why PgDn goes
        // from line a to line k, and the scroll test counts with the same 64.
        slot = vemo_gui_add_ctext_field(target.get(), 0, 0, 128, 64, ct);
    }
    ~field() { vemo_destroy_ctext(ct); }

    // Runs one position past the last character so that marks at the end of the text appear too.
    // At a shared position the bracket is written before the cursor: a selection of 1 to 3 in
    // "abcdef" with the cursor at 1 reads "a[|bc]def", and with the cursor at 3 it reads
    // "a[bc]|def". An empty selection has no brackets, and its ends may come in either order.
    std::string shown() const {
        std::string s;
        const int len = int(std::strlen(ct->text));
        const int lo = std::min(ct->sel_start, ct->sel_end), hi = std::max(ct->sel_start, ct->sel_end);
        for (int p = 0; p <= len; p++) {
            if (lo != hi && p == lo) s += '[';
            if (lo != hi && p == hi) s += ']';
            if (p == ct->cursor) s += '|';
            if (p < len) s += ct->text[p];
        }
        return s;
    }
};

// Modifiers held for one action.
void hold(const std::string &mods, int down) {
    // Touches only the keys named in mods, so the call with 0 must get the same string as the call
    // with 1, or a modifier stays down for the next action.
    if (mods.find('C') != std::string::npos) vemo_keys.vemokey[VEMO_KEY_LCTRL] = down;
    if (mods.find('S') != std::string::npos) vemo_keys.vemokey[VEMO_KEY_LSHIFT] = down;
    if (mods.find('A') != std::string::npos) vemo_keys.vemokey[VEMO_KEY_LALT] = down;
}

int key_code(const std::string &name) {
    static const std::vector<std::pair<std::string, int>> names = {
        {"Left", CTEXT_KEY_LEFT}, {"Right", CTEXT_KEY_RIGHT}, {"Up", CTEXT_KEY_UP},      {"Down", CTEXT_KEY_DOWN},
        {"Home", CTEXT_KEY_HOME}, {"End", CTEXT_KEY_END},     {"PgUp", CTEXT_KEY_PAGE_UP}, {"PgDn", CTEXT_KEY_PAGE_DOWN},
        {"Del", CTEXT_KEY_DELETE}, {"Bksp", 8},               {"Tab", 9},                 {"Enter", 13},
    };
    for (const auto &[n, code] : names)
        if (n == name) return code;
    // Any other name is sent as its first character, so "z" gives 'z'. A misspelt key name does
    // not fail here: it types its first letter.
    return static_cast<unsigned char>(name[0]);
}

// One action: "t:TEXT" types, "clip:TEXT" puts text on the clipboard, "press:X,Y" and the other
// mouse messages go to the field, anything else is a key with optional "C-", "S-", "A-" (any
// combination, e.g. "CS-z").
void act(field &f, const std::string &action) {
    std::string mods, body = action;
    // A dash ends a modifier prefix only if it is neither first nor last and everything before it
    // is C, S or A. "CS-z" splits into "CS" and "z", while "t:a-b" stays whole because its first
    // character is already outside the set.
    const size_t dash = action.find('-');
    if (dash != std::string::npos && dash > 0 && dash < action.size() - 1 &&
        action.find_first_not_of("CSA") == dash) {
        mods = action.substr(0, dash);
        body = action.substr(dash + 1);
    }
    hold(mods, 1);
    const size_t colon = body.find(':');
    const std::string verb = body.substr(0, colon), arg = colon == std::string::npos ? "" : body.substr(colon + 1);
    int x = 0, y = 0;
    // Text that is not a number leaves both at 0, and "wheel:2" fills x alone.
    std::sscanf(arg.c_str(), "%d,%d", &x, &y);
    static const std::vector<std::pair<std::string, int>> mouse = {
        {"press", VEMO_GUI_PRESS},         {"held", VEMO_GUI_HELD},     {"release", VEMO_GUI_RELEASE},
        {"click", VEMO_GUI_CLICK},         {"dbl", VEMO_GUI_DOUBLE_CLICK}, {"triple", VEMO_GUI_TRIPLE_CLICK},
        {"wheel", VEMO_GUI_WHEEL},
    };
    bool done = false;
    if (colon != std::string::npos) {
        if (verb == "t") {
            // Key events name no field, unlike the mouse messages below, which go to f.slot. The
            // cast keeps bytes above 127 from arriving as negative codes.
            for (char c : arg) vemo_gui_key_event(c == '\n' ? 13 : static_cast<unsigned char>(c));
            done = true;
        } else if (verb == "clip") {
            // A fatal assertion would return from here and skip the release of the modifiers at
            // the end.
            EXPECT_EQ(vemo_set_clipboard_text(arg.c_str()), 0);
            done = true;
        }
        for (const auto &[n, message] : mouse)
            if (n == verb) {
                // Puts the time of the last drag scroll 1000 back from now, so that how recently
                // an earlier case dragged does not decide what this message does.
                if (message == VEMO_GUI_HELD) last_ctext_drag_scroll_t = vemo_get_time() - 1000;
                // The wheel's amount is read into x but travels in the argument where the other
                // messages carry y.
                if (message == VEMO_GUI_WHEEL) vemo_gui_message_ex(f.slot, message, 0, x, 0);
                else vemo_gui_message_ex(f.slot, message, x, y, 1);
                done = true;
            }
    }
    // Reached by every action without a colon, and also by one whose verb is unknown; the latter
    // goes out as the key of its first letter.
    if (!done) vemo_gui_key_event(key_code(body));
    hold(mods, 0);
}

struct edit_case {
    const char *name;
    const char *start;
    std::vector<std::string> actions;
    const char *expected;
    // Counts characters without the terminator: at capacity 5, "abcd" still takes the 'x' of "xyz"
    // and then refuses the rest. A paste is taken whole or not at all, so "xyz" after "ab" at
    // capacity 4 changes nothing.
    int capacity = 1000;
};

struct CtextEditTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        vemo_gui_init();
        vemo_text_init();
        std::memset(&vemo_keys, 0, sizeof vemo_keys);
        last_insert_char_cat = -1;
        double_clicked = 0;
        last_ctext_width = last_ctext_height = 128;
    }
    // Undoes SetUp in reverse order, with the SDL video subsystem last because the clipboard calls
    // depend on it.
    void TearDown() override {
        std::memset(&vemo_keys, 0, sizeof vemo_keys);
        vemo_text_exit();
        vemo_gui_exit();
        last_ctext_width = last_ctext_height = 128;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// Each row is independent: it gets its own field, plays its actions in order and is judged only by
// the final marked text. A new row therefore needs no knowledge of its neighbours, and
// SCOPED_TRACE puts its name into a failure.
TEST_F(CtextEditTest, OperationsDrivenByMessages) {
    const std::vector<edit_case> cases = {
        // Typing, undo grouping and redo: a run of letters is one step, a blank one of its own.
        {"typing", "|", {"t:ab cd"}, "ab cd|"},
        {"undo letters", "|", {"t:ab cd", "C-z"}, "ab |"},
        {"undo blank", "|", {"t:ab cd", "C-z", "C-z"}, "ab|"},
        {"undo all", "|", {"t:ab cd", "C-z", "C-z", "C-z", "C-z"}, "|"},
        {"redo", "|", {"t:ab cd", "C-z", "C-z", "C-z", "C-y"}, "ab|"},
        {"redo shift", "|", {"t:ab cd", "C-z", "C-z", "CS-z"}, "ab |"},
        // Typing over a selection: the removal and the character are two steps.
        {"undo over selection", "ab|c", {"S-Left", "t:x", "C-z"}, "a|c"},
        {"undo removal", "ab|c", {"S-Left", "t:x", "C-z", "C-z"}, "ab|c"},
        {"full", "abcd|", {"t:xyz"}, "abcdx|", 5},
        // Enter keeps the line's indentation; with Shift after an opener the block is closed.
        {"indent", "  if x then|", {"Enter"}, "  if x then\n  |"},
        {"close then", "  if x then|", {"S-Enter"}, "  if x then\n  \t|\n  end"},
        {"close repeat", "repeat|", {"S-Enter"}, "repeat\n\t|\nuntil "},
        {"close function", "local function f(a)|", {"S-Enter"}, "local function f(a)\n\t|\nend"},
        {"no opener", "x = 1|", {"S-Enter"}, "x = 1\n|"},
        // Keys: selection with Shift, word moves with Ctrl, lines, Home and End.
        {"shift select", "abc|def", {"S-Left", "S-Left"}, "a[|bc]def"},
        {"type over selection", "abc|def", {"S-Left", "S-Left", "t:X"}, "aX|def"},
        {"word right", "|foo  bar(x)", {"C-Right", "C-Right"}, "foo  bar|(x)"},
        {"word left", "foo bar|", {"C-Left"}, "foo |bar"},
        {"alt arrows", "ab|c", {"A-Left"}, "ab|c"},
        {"ends", "ab\ncd|ef\ngh", {"Home"}, "ab\n|cdef\ngh"},
        {"text ends", "ab\ncd|ef\ngh", {"C-End"}, "ab\ncdef\ngh|"},
        {"select line end", "ab\ncd|ef\ngh", {"S-End"}, "ab\ncd[ef]|\ngh"},
        {"remembered x", "abcd|ef\nab\nabcdef", {"Down", "Down"}, "abcdef\nab\nabcd|ef"},
        {"up at top", "ab|c\nd", {"Up"}, "ab|c\nd"},
        {"ctrl up", "ab\ncd|", {"C-Up"}, "|ab\ncd"},
        {"page down", "|a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm", {"PgDn"}, "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n|k\nl\nm"},
        {"select all", "ab|c", {"C-a"}, "[abc]|"},
        {"line start and end", "ab\ncd|ef", {"C-w", "C-e"}, "ab\ncdef|"},
        // Deleting.
        {"backspace", "ab|c", {"Bksp"}, "a|c"},
        {"delete", "ab|c", {"Del"}, "ab|"},
        {"delete selection", "abc|d", {"S-Left", "S-Left", "Del"}, "a|d"},
        {"backspace at start", "|ab", {"Bksp"}, "|ab"},
        // Lines: move, duplicate, block comments, indenting a selection.
        {"move down", "a|b\ncd\nef", {"C-2"}, "cd\na|b\nef"},
        {"move up last", "ab\nc|d", {"C-1"}, "c|d\nab"},
        {"move up top", "a|b\ncd", {"C-1"}, "a|b\ncd"},
        {"duplicate", "ab\nc|d", {"C-d"}, "ab\ncd\nc|d"},
        {"comment", "ab\nc|d", {"C-b"}, "ab\n--c|d"},
        {"comment twice", "ab\nc|d", {"C-b", "C-b"}, "ab\nc|d"},
        {"comment mixed", "|--a\nb\n--c", {"CS-End", "C-b"}, "[----a\n--b\n----c]|"},
        {"uncomment", "|--a\n--b", {"CS-End", "C-b"}, "[a\nb]|"},
        {"indent lines", "a|b\ncd", {"S-Down", "Tab"}, "[\tab\n\tcd]|"},
        {"unindent lines", "\ta|b\n c", {"S-Down", "S-Tab"}, "[ab\nc]|"},
        {"tab", "a|b", {"Tab"}, "a\t|b"},
        // The mouse: press, drag, word and line selection; a triple click keeps its line.
        {"press", "abc\ndefg", {"press:9,7"}, "abc\nde|fg"},
        {"press past line end", "abc\ndefg", {"press:100,1"}, "abc|\ndefg"},
        {"press below text", "abc\ndefg", {"press:1,50"}, "abc\ndefg|"},
        {"drag", "abc\ndefg", {"press:4,1", "held:9,7", "release:9,7"}, "a[bc\nde]|fg"},
        {"shift press", "a|bc", {"S-press:12,0"}, "a[bc]|"},
        {"double click", "foo bar.baz", {"press:17,1", "dbl:17,1"}, "foo [bar]|.baz"},
        {"triple click", "ab\ncd ef\ngh", {"triple:5,7"}, "ab\n[cd ef\n]|gh"},
        {"triple then double", "ab\ncd ef\ngh", {"triple:5,7", "dbl:5,7"}, "ab\n[cd ef\n]|gh"},
        {"click", "abc", {"click:5,0"}, "a|bc"},
        // The clipboard.
        {"copy paste", "ab|c", {"S-Left", "C-c", "End", "C-v"}, "abcb|"},
        {"cut paste", "ab|cd", {"S-Home", "C-x", "End", "C-v"}, "cdab|"},
        {"paste over selection", "ab|cd", {"clip:xy", "S-Right", "C-v"}, "abxy|d"},
        {"paste crlf", "|", {"clip:a\r\nb", "C-v"}, "a\nb|"},
        {"paste too long", "ab|", {"clip:xyz", "C-v"}, "ab|", 4},
        {"undo paste", "ab|", {"clip:xyz", "C-v", "C-z"}, "ab|"},
        // Search for text (forward, wrapping) and for a line.
        {"search", "|foo bar foo", {"C-f", "t:foo", "Enter"}, "foo bar [|foo]"},
        {"search again", "|foo bar foo", {"C-f", "t:foo", "Enter", "C-g"}, "[|foo] bar foo"},
        {"search edit", "|ab xb", {"C-f", "t:aa", "Left", "Bksp", "t:x", "Del", "t:b", "Enter"}, "ab [|xb]"},
        {"search missing", "ab|c", {"C-f", "t:zz", "Enter"}, "ab|c"},
        {"line search", "a\nb\nc|", {"C-l", "t:2", "Enter"}, "a\n|b\nc"},
        {"search closed", "ab|", {"C-f", "C-f", "t:c"}, "abc|"},
        {"search paste", "|xy q xy", {"clip:xy", "C-f", "C-v", "Enter"}, "xy q [|xy]"},
    };
    for (const edit_case &c : cases) {
        SCOPED_TRACE(c.name);
        // These globals outlive a field, so a case that ends in a typed run or a double click
        // would otherwise affect the next one.
        last_insert_char_cat = -1;
        double_clicked = 0;
        field f(c.start, c.capacity);
        ASSERT_GE(f.slot, 0);
        for (const std::string &a : c.actions) act(f, a);
        EXPECT_EQ(f.shown(), c.expected);
        // Done while f is still alive, since the element was given the ctext that f's destructor
        // destroys at the end of this pass.
        vemo_delete_guie(f.slot);
    }
}

TEST_F(CtextEditTest, CopyGivesUtf8AndCursorLinesStayInView) {
    field f("|abc\n", 1000);
    f.ct->text[1] = char(0x80); // a console glyph: several bytes of UTF-8 on the clipboard
    act(f, "CS-End");
    act(f, "C-c");
    char *clip = vemo_get_clipboard_text();
    ASSERT_TRUE(clip);
    // The selection holds four characters, so one byte for each would give exactly 4; more shows
    // that the glyph was expanded.
    EXPECT_GT(std::strlen(clip), 4u);
    EXPECT_EQ(clip[0], 'a');
    EXPECT_EQ(std::string(clip).substr(std::strlen(clip) - 2), "c\n");
    vemo_free(clip);

    // 30 lines in a 64-pixel view: moving down to the end scrolls, the wheel scrolls back.
    field g("|", 1000);
    // Typing a line break acts as Enter, so the cursor ends on an empty line below 30 full ones.
    for (int i = 0; i < 30; i++) act(g, "t:x\n");
    // The bottom of the cursor's line is at 30 * 6 + 6 = 186, and 186 - 64 = 122 just brings it
    // into view.
    EXPECT_EQ(g.ct->scroll_y, 30 * LH + LH - 64);
    act(g, "wheel:2");
    // A wheel step is two lines: 122 - 2 * 2 * 6 = 98. The 100 steps below would go far past the
    // top, and the scroll stops at 0.
    EXPECT_EQ(g.ct->scroll_y, 30 * LH + LH - 64 - 2 * 2 * LH);
    act(g, "wheel:100");
    EXPECT_EQ(g.ct->scroll_y, 0);
}

TEST_F(CtextEditTest, DrawsTextAndCursorInsideTheElement) {
    field f("ab\n|c", 1000);
    vemo_rectfill(f.target.get(), 0, 0, 127, 127, 0x123456);
    vemo_guie *e = vemo_get_gui_element(f.slot);
    // Moved away from the origin after it was added, so the drawing must follow the element's
    // current rectangle: columns 10 to 49 and rows 20 to 49.
    e->x = 10;
    e->y = 20;
    e->w = 40;
    e->h = 30;
    vemo_gui_message_ex(f.slot, VEMO_GUI_DRAW, 0, 0, 0);
    const vemo_bitmap *t = f.target.get();
    EXPECT_EQ(vemo_row32(t, 19)[10], 0x123456u); // outside: untouched
    EXPECT_EQ(vemo_row32(t, 20)[50], 0x123456u);
    EXPECT_EQ(vemo_row32(t, 49)[49] & 0xffffff, 0x404040u); // inside: the field's background
    // Counts only fully white pixels, so the cursor, set to 0xffff0000 by the field, cannot pass
    // for the 'c' it stands at.
    auto ink = [&](int x0, int y0, int w, int h) {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) n += vemo_row32(t, y)[x] == 0xffffffffu;
        return n;
    };
    EXPECT_GT(ink(10, 20, 4, 5), 0); // 'a'
    EXPECT_GT(ink(14, 20, 4, 5), 0); // 'b'
    EXPECT_GT(ink(10, 26, 4, 5), 0); // 'c' on the second line
    EXPECT_EQ(t->clip_x0, 0);        // the clip is restored
    EXPECT_EQ(t->clip_x1, 128);
}

} // namespace
