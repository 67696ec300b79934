// Console text: lines the player reports in, drawn at the print cursor on the console screen in
// the console font, 32 characters a line and scrolled like a terminal. In exec mode, while no
// program runs, they go to standard output instead.
#include "cart/cart.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/ctext.h"
#include "runtime/app_state.h"
#include "runtime/config_keys.h"
#include "runtime/console_text.h"
#include "runtime/program.h"
#include "hardware/console_state.h"
#include "hardware/print.h"

#include "framework/file.h"
#include "framework/log.h"
#include "framework/standard_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int LINE_HEIGHT = 6;
constexpr int LINE_CHARS = 32;

bool to_stdout() {
    return program.exec_mode && (pstate.machine_mode == MACHINE_STOPPED || app.export_option);
}

// One glyph of the built-in table: 4 pixels wide below code 128, 8 from it, 6 rows.
int draw_console_glyph(vemo_bitmap *b, uint8_t c, int x, int y, int colour) {
    const int w = c < 128 ? 4 : 8;
    uint32_t rows[LINE_HEIGHT];
    for (int r = 0; r < LINE_HEIGHT; r++) rows[r] = bitwise_font_dat[8 * c + r];
    draw_character_bits(rows, b, x, y, w, LINE_HEIGHT, colour);
    return w;
}

} // namespace

void ruma_print_col(const char *text, int colour) {
    if (!text) text = "";
    if (to_stdout() || !pstate.draw_target) {
        // Without a console screen (before start-up made one) the line still reaches the user.
        const std::string line = std::string(text) + '\n';
        vemo_write_stdout(line.data(), line.size());
        return;
    }
    init_bitwise_font();
    vemo_bitmap *t = pstate.draw_target;
    const size_t n = std::strlen(text);
    // Extra lines beyond the first; an empty text clears (and takes) one line.
    const int extra = n ? int((n - 1) / LINE_CHARS) : 0;
    for (int i = 0; i < extra; i++) cursor_cr();
    pstate.cursor_y = int32_t(uint32_t(pstate.cursor_y) - uint32_t(LINE_HEIGHT * extra));
    const int y0 = pstate.cursor_y;
    vemo_rectfill(t, 0, y0, 127, y0 + LINE_HEIGHT * (extra + 1) - 1, 0);
    int x = pstate.cursor_x, y = y0;
    for (size_t i = 0; i < n; i++) {
        const uint8_t c = uint8_t(text[i]);
        const int w = c < 128 ? 4 : 8;
        if (x + w > 128) {
            x = pstate.cursor_x;
            y += LINE_HEIGHT;
        }
        x += draw_console_glyph(t, c, x, y, colour);
    }
    pstate.cursor_y = int32_t(uint32_t(pstate.cursor_y) + uint32_t(LINE_HEIGHT * extra));
    cursor_cr();
}

void ruma_print(const char *text) { ruma_print_col(text, COLOUR_TEXT); }

void ruma_print_2_col(const char *format, int a, int b, int colour) {
    static char scratch[4096];
    std::snprintf(scratch, sizeof scratch, format ? format : "", a, b);
    ruma_print_col(scratch, colour);
}

void ruma_print_2(const char *format, int a, int b) { ruma_print_2_col(format, a, b, COLOUR_TEXT); }

// Error reports also reach the log, where a person finds them after a run in a window: whole and
// as the window shows them.
void error_ruma_print_col(const char *text, int colour) {
    vemo_debug_verbatim(text);
    vemo_debug_verbatim("\n");
    ruma_print_col(text, colour);
}

void scroll_immediate_mode_screen(int n) { ruma7_console_scroll(n); }

void cursor_cr() { ruma7_console_cr(LINE_HEIGHT); }

namespace {

bool starts(const char *text, const char *word) { return !std::strncmp(text, word, std::strlen(word)); }

// "word value": the number after the word and its blank (0 when missing).
bool numeric_setting(const char *text, const char *word, int *value) {
    const size_t n = std::strlen(word);
    if (std::strncmp(text, word, n) || text[n] != ' ') return false;
    *value = std::atoi(text + n + 1);
    return true;
}

// "word on", "word 1", "word off", "word 0", with or without the blank: 1, 0, or -1 for anything else.
int switch_setting(const char *rest) {
    if (*rest == ' ') rest++;
    if (!std::strcmp(rest, "on") || !std::strcmp(rest, "1")) return 1;
    if (!std::strcmp(rest, "off") || !std::strcmp(rest, "0")) return 0;
    return -1;
}

void blank() { ruma_print_col("", COLOUR_TEXT); }

void set_and_report(const char *format, int value) { ruma_print_2_col(format, value, 0, COLOUR_HEADING); }

// "config theme [value]".
void config_theme(const char *rest) {
    const int theme = !std::strcmp(rest, " blue") ? 1 : !std::strcmp(rest, " auto") ? 0 : !std::strcmp(rest, " classic") ? 3 : -1;
    if (theme >= 0) {
        app.gui_theme = theme;
        ruma_print_col(theme == 1 ? "set theme to blue" : theme == 0 ? "set theme to auto" : "set theme to classic", COLOUR_HEADING);
        return;
    }
    for (const char *line : {"config theme [value]", "", "available themes:", "auto", "blue", "classic", ""})
        ruma_print_col(line, COLOUR_TEXT);
}

// What an on-off setting says: when set, its usage, its two lines of explanation and its current
// state.
struct switch_texts {
    const char *on, *off;
    const char *usage;
    const char *explanation[2];
    const char *current_on, *current_off;
};

constexpr switch_texts draw_tabs_texts = {
    "tab characters on", "tab characters off", "config draw_tabs [on | off]",
    {"when on, tab characters are ", "drawn in the code editor."}, "current setting: on", "current setting: off"};
constexpr switch_texts delvio_filter_texts = {
    "filter on", "filter off", "config filter [on | off]",
    {"when on, cartridges tagged as", "mature will not be downloaded."}, "filter is currently: on",
    "filter is currently: off"};

// An on-off setting: set from the rest of the line, or explained.
void config_switch(const char *rest, const switch_texts &t, int32_t &field) {
    const int on = switch_setting(rest);
    if (on >= 0) {
        field = on;
        ruma_print_col(on ? t.on : t.off, COLOUR_HEADING);
        return;
    }
    ruma_print_col(t.usage, COLOUR_HEADING);
    blank();
    for (const char *line : t.explanation) ruma_print_col(line, COLOUR_TEXT);
    blank();
    ruma_print_col(field ? t.current_on : t.current_off, COLOUR_NOTE);
    blank();
}

// The number settings: "NAME value" sets one, "NAME" alone explains it. False when s names none.
bool config_number(const char *s) {
    int v = 0;
    for (const config_key &k : config_keys()) {
        if (!k.settable) continue;
        char line[96];
        if (numeric_setting(s, k.name, &v)) {
            app.*k.field = std::clamp(v, k.command.lo, k.command.hi);
            if (k.follow) k.follow();
            if (k.field == &app_state::tab_width)
                for (ctext *tab : program.code_tab)
                    if (tab) tab->tab_width = 4 * std::min(app.tab_width, 4);
            std::snprintf(line, sizeof line, "set %s: %%d", k.name);
            set_and_report(line, app.*k.field);
            return true;
        }
        if (k.command.argument && starts(s, k.name)) {
            std::snprintf(line, sizeof line, "config %s [%s]", k.name, k.command.argument);
            ruma_print_col(line, COLOUR_HEADING);
            for (const char *help : k.command.help) {
                if (!help) break;
                if (help[0]) ruma_print_col(help, COLOUR_NOTE);
                else blank();
            }
            std::snprintf(line, sizeof line, "current %s: %%d", k.name);
            ruma_print_2_col(line, app.*k.field, 0, COLOUR_TEXT);
            return true;
        }
    }
    return false;
}

void config_usage() {
    ruma_print_col("config [setting]", COLOUR_TEXT);
    blank();
    ruma_print_col("available settings:", COLOUR_NOTE);
    for (const char *name : {"volume", "theme", "gif_len", "gif_reset_mode", "gif_scale", "screenshot_scale",
                             "delvio_filter", "tab_width", "draw_tabs", "enable_gpio"})
        ruma_print_col(name, COLOUR_TEXT);
    blank();
}

} // namespace

void run_config(const char *setting) {
    const char *s = setting ? setting : "";
    pstate.pen_colour = 6;
    if (starts(s, "theme"))
        config_theme(s + 5);
    else if (starts(s, "draw_tabs") || starts(s, "show_tabs"))
        config_switch(s + 9, draw_tabs_texts, app.draw_tabs);
    else if (starts(s, "delvio_filter"))
        config_switch(s + 13, delvio_filter_texts, app.delvio_filter);
    else if (!config_number(s))
        config_usage();
}
