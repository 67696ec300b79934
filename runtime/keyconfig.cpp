// Key configuration and the controls screen. The key configuration asks for a key for each of the
// first 13 bindings of "button_keys" in turn (Delete or Backspace keeps the default key); leaving
// it early restores the bindings it started with. The controls screen shows the keys of players 1
// and 2 with live indicators of their buttons.
#include "runtime/app_state.h"
#include "runtime/frame.h"
#include "runtime/keyconfig.h"
#include "runtime/pause_menu.h"
#include "runtime/startup.h"

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/input.h"
#include "framework/text.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "hardware/gfx.h"
#include "framework/pod.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

keyconfig_state keyconfig;

namespace {

constexpr int SCANCODES = 512;
constexpr int KEY_DELETE = 76, KEY_BACKSPACE = 42, KEY_K = 14;

// Labels of the 13 bindings, 11 characters wide (the button glyphs are double width).
constexpr const char *button_name[KEYCONFIG_BINDINGS] = {
    "p1 left    ", "p1 right   ", "p1 up      ", "p1 down    ", "p1 \x8e      ", "p1 \x97      ",
    "p2 left    ", "p2 right   ", "p2 up      ", "p2 down    ", "p2 \x8e      ", "p2 \x97      ",
    "pause      ",
};
constexpr const char *default_key_name[KEYCONFIG_BINDINGS] = {
    "left", "right", "up", "down", "z / c / n", "x / v / m", "s", "f", "e", "d", "tab", "q", "p / enter",
};

// The controls screen's rows of key names: default text, first binding (from 1) and count.
constexpr struct {
    const char *text;
    int first, count;
    int y;
} control_rows[4] = {{"cursors", 1, 4, 34}, {"z x/c v", 5, 2, 44}, {"s f e d", 7, 4, 61}, {"tab q w", 11, 2, 72}};

bool key_bound(int scancode) {
    return std::find(std::begin(app.button_keys), std::end(app.button_keys), scancode) != std::end(app.button_keys);
}

// The hint under the controls screen's joystick line that leads to the key configuration (K
// unless a binding took it; a click on the line always works).
const char *controls_hint() { return key_bound(KEY_K) ? "click: set keys" : "k: set keys"; }
// Its row in the controls picture: between player 2's buttons and the line above the joysticks.
constexpr int CONTROLS_HINT_Y = 62;
// Mouse buttons at the controls screen's last look, for clicks.
int controls_mouse_buttons;

int binding(int n) { return app.button_keys[n - 1]; }

// Down now, or pressed since the last console frame (read inside the frames).
bool key_down(int scancode) { return vemo_get_frame_key_state(scancode) != 0; }

void restore_backup() { std::copy(std::begin(app.button_keys_backup), std::end(app.button_keys_backup), app.button_keys); }


vemo_bitmap *resource_picture(int item) {
    if (!data_pod.resource_pod) return nullptr;
    auto *pic = static_cast<vemo_bitmap *>(cpod_get_item(data_pod.resource_pod, item, CPOD_BITMAP));
    return pic && pic->bits_per_pixel == 8 ? pic : nullptr;
}

// The controls box: the picture's size, or a 100 x 90 box when the resource pod lacks it.
void controls_box(int *left, int *top, int *w, int *h) {
    const vemo_bitmap *pic = resource_picture(246);
    *w = pic ? pic->width : 100;
    *h = pic ? pic->height : 90;
    *left = 64 - *w / 2;
    *top = 64 - *h / 2;
}

// The done picture's controller without its tick, for keys that will not be saved: where the
// tick is (the picture's only green), what the first key's picture (the same controller, its
// left button lit) has there.
void draw_controller_without_tick(vemo_bitmap *b, int x, int y) {
    constexpr int TICK_COLOUR = 11;
    const vemo_bitmap *done = resource_picture(168), *plain = resource_picture(169);
    if (!done || !plain || plain->width != done->width || plain->height != done->height) return;
    for (int py = 0; py < done->height; py++)
        for (int px = 0; px < done->width; px++) {
            int c = vemo_row8(done, py)[px];
            if (c == TICK_COLOUR) c = vemo_row8(plain, py)[px];
            if (c) vemo_putpixel(b, x + px, y + py, c);
        }
}

// Why config.txt, which keeps the keys, will not be written at exit (the exit writer's own
// question, vemo_config_may_save); 0 when it will be.
int32_t config_write_refusal() { return vemo_config_may_save() ? 0 : errno ? errno : EIO; }

void lower_case(char *s) {
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z') *s = char(*s - 'A' + 'a');
}

} // namespace

void keyconfig_init() {
    std::copy(app.button_keys, app.button_keys + 16, app.button_keys_backup);
    keyconfig = {};
    keyconfig.open = 1;
}

void keyconfig_update() {
    if (!keyconfig.ready) {
        bool any = false;
        for (int k = 0; k < SCANCODES && !any; k++) any = key_down(k);
        keyconfig.ready = !any && keyconfig.key_index <= 12;
        return;
    }
    for (int k = 0; k < SCANCODES && keyconfig.key_index < KEYCONFIG_BINDINGS; k++) {
        if (!key_down(k)) continue;
        app.button_keys[keyconfig.key_index] = k == KEY_DELETE || k == KEY_BACKSPACE ? 0 : k;
        keyconfig.key_index++;
        keyconfig.ready = 0;
        if (keyconfig.key_index > 12) {
            keyconfig.open = 0;
            vemo_keys.buffer_pos = 0;
            keyconfig.unsaved = config_write_refusal();
        }
    }
}

void keyconfig_close() {
    if (keyconfig.open) restore_backup();
    keyconfig.open = 0;
}

void keyconfig_keypress(int key) {
    if (keyconfig.key_index <= 12) {
        if (key != 27) return;
        keyconfig_close();
        keyconfig_draw(pstate.display[0]);
        shell.console_overlay = OVERLAY_NONE;
        return;
    }
    shell.console_overlay = OVERLAY_NONE;
    pstate.cursor_y = 120;
}

void keyconfig_overlay_input() {
    if (shell.console_overlay != OVERLAY_KEYCONFIG) return;
    if (vemo_get_frame_key_state(VEMO_KEY_ESCAPE) == 3) keyconfig_keypress(27);
    for (int i = 0; i < vemo_keys.buffer_pos && shell.console_overlay == OVERLAY_KEYCONFIG; i++)
        if (vemo_keys.buffer[i] > 0 && vemo_keys.buffer[i] != 27) keyconfig_keypress(vemo_keys.buffer[i]);
    // The key that closed the screen must not count as a button press at the stopped prompt.
    if (shell.console_overlay != OVERLAY_KEYCONFIG) block_buttons();
}

const char *keyconfig_line(int i) {
    static char line[96];
    line[0] = 0;
    if (i < 0 || i >= KEYCONFIG_BINDINGS) return line;
    const int key = binding(i + 1);
    char name[64];
    std::snprintf(name, sizeof name, "%s", key ? vemo_get_key_name(std::clamp(key, 0, 255)) : default_key_name[i]);
    lower_case(name);
    std::snprintf(line, sizeof line, "%s : %s", button_name[i], name);
    return line;
}

void keyconfig_draw(vemo_bitmap *b) {
    if (!b) return;
    vemo_rectfill(b, 0, 0, 127, 127, 1);
    vemo_rectfill(b, 4, 41, 123, 124, 6);
    vemo_rectfill(b, 0, 0, 127, 6, 7);
    draw_menu_text(b, "player key config", 6, 1, 12);
    const int k = keyconfig.key_index;
    if (k >= 13 && keyconfig.unsaved)
        draw_controller_without_tick(b, 6, 8);
    else
        draw_resource_picture(b, k == 12 ? 175 : k >= 13 ? 168 : 169 + k % 6, 6, 8);
    if (k < KEYCONFIG_BINDINGS) {
        draw_menu_text(b, "press key for:", 60, 12, 6);
        draw_menu_text(b, button_name[std::max(k, 0)], 60, 19, 7);
        draw_menu_text(b, "del for default", 60, 26, 13);
        draw_menu_text(b, "esc to cancel", 60, 33, 13);
    } else {
        for (const keyconfig_words *w = keyconfig_done_words(); w->text; w++)
            draw_menu_text(b, w->text, 60, w->y, w->colour);
    }
    for (int i = 0; i < KEYCONFIG_BINDINGS; i++) {
        const int y = 44 + 6 * i;
        if (i == k) {
            vemo_rectfill(b, 7, y - 1, 120, y + 5, 14);
            draw_menu_text(b, keyconfig_line(i), 10, y, 1);
        } else {
            draw_menu_text(b, keyconfig_line(i), 10, y, 5);
        }
    }
}

const keyconfig_words *keyconfig_done_words() {
    static constexpr keyconfig_words saved[] = {
        {"saved config.", 12, 11}, {"press escape", 22, 12}, {"to continue", 29, 12}, {}};
    // The reason in the verb of the file's other messages: could not be read or written, or changed.
    static constexpr keyconfig_words unread[] = {{"keys hold for", 9, 9},     {"this run only:", 15, 9},
                                                 {"config.txt could", 22, 6}, {"not be read", 28, 6},
                                                 {"esc to continue", 35, 12}, {}};
    static constexpr keyconfig_words unwritten[] = {{"keys hold for", 9, 9},     {"this run only:", 15, 9},
                                                    {"config.txt could", 22, 6}, {"not be written", 28, 6},
                                                    {"esc to continue", 35, 12}, {}};
    static constexpr keyconfig_words changed[] = {{"keys hold for", 9, 9},    {"this run only:", 15, 9},
                                                  {"config.txt", 22, 6},      {"changed on disk", 28, 6},
                                                  {"esc to continue", 35, 12}, {}};
    if (!keyconfig.unsaved) return saved;
    if (keyconfig.unsaved == VEMO_ECHANGED) return changed;
    return vemo_kept_read_failed(&cconfig.config_file) ? unread : unwritten;
}

const char *controls_key_row(int r) {
    static char row[8];
    row[0] = 0;
    if (r < 0 || r > 3) return row;
    const auto &spec = control_rows[r];
    std::snprintf(row, sizeof row, "%s", spec.text);
    bool configured = false;
    for (int j = 0; j < spec.count; j++) configured = configured || binding(spec.first + j) != 0;
    if (r == 0 && binding(1) == 80 && binding(2) == 79 && binding(3) == 82 && binding(4) == 81) configured = false;
    if (!configured) return row;
    std::memset(row, ' ', 7);
    row[7] = 0;
    for (int j = 0; j < spec.count; j++) {
        const int key = binding(spec.first + j);
        if (!key) continue;
        const char *name = vemo_get_key_name(std::clamp(key, 0, 255));
        row[2 * j] = std::strlen(name) == 1 ? char(std::tolower(static_cast<unsigned char>(name[0]))) : char(16);
    }
    return row;
}

bool controls_keyconfig_requested() {
    if (vemo_get_frame_key_state(KEY_K) == 3 && !key_bound(KEY_K)) return true;
    int mx = 0, my = 0, mb = 0;
    vemo_get_mouse(&mx, &my, &mb);
    const bool click = (mb & 1) && !(controls_mouse_buttons & 1);
    controls_mouse_buttons = mb;
    if (!click) return false;
    int left, top, w, h;
    controls_box(&left, &top, &w, &h);
    const int y = top + CONTROLS_HINT_Y;
    return my >= y - 1 && my <= y + 6 && mx >= left && mx < left + w;
}

void draw_paused_controls_menu(vemo_bitmap *b) {
    if (!b) return;
    int left, top, w, h;
    controls_box(&left, &top, &w, &h);
    draw_tinted_rect_adaptive(b, left - 1, top - 1, 64 + w / 2, 64 + h / 2, 1);
    vemo_rect(b, left, top, 63 + w / 2, 63 + h / 2, 7);
    draw_resource_picture(b, 246, left, top);

    for (int r = 0; r < 4; r++) {
        const char *text = controls_key_row(r);
        draw_menu_text(b, text, 90 - 2 * int(std::strlen(text)), control_rows[r].y, 13);
    }
    static constexpr unsigned char glyph[6] = {'l' + 31, 'r' + 31, 'u' + 31, 'd' + 31, 142, 151};
    for (int p = 0; p < 2; p++) {
        for (int i = 0; i < 6; i++) {
            const int x = left + (i < 4 ? 18 + 8 * i : i == 4 ? 18 : 26);
            const int y = top + (i < 4 ? 14 : 25) + 27 * p;
            const bool down = player_key(i, p) || player_button(i, p) > 128;
            draw_resource_picture(b, down ? 248 : 247, x, y);
            const char text[2] = {char(glyph[i]), 0};
            draw_menu_text(b, text, x, y + (down ? 1 : 0), 7);
        }
    }
    char line[48];
    std::snprintf(line, sizeof line, "%d joysticks detected", vemo_count_joysticks());
    draw_menu_text(b, line, left + 5, top + 80, 13);
    draw_menu_text(b, controls_hint(), left + 5, top + CONTROLS_HINT_Y, 6);

    int mx = 0, my = 0;
    vemo_get_mouse(&mx, &my, nullptr);
    if (const vemo_bitmap *pointer = resource_picture(89))
        draw_resource_picture(b, 89, mx - pointer->width / 2, my - pointer->height / 2);
}
