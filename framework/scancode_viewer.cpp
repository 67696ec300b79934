// The scancode viewer: the named scancodes on standard output, then a window of 512 cells that
// light up while their keys are held.
#include "framework/scancode_viewer.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/standard_streams.h"
#include "framework/text.h"
#include "framework/video.h"

namespace {

// Shows which raw scancodes are down, both as printed text and as a grid, so that a key can be
// matched to its number. The runner starts the framework, empties the scancode maps and prints the
// name list, then repeats draw, report, pump and present until vemo_quit is set. Drawing and
// reporting read the same key tables, which the pump refreshes, so both run between two pumps to
// agree on what is down.
constexpr int columns = 32, rows = 16;
// Cells are 24 pixels apart. The last one, 511, has its number at 766, 416 and its box ends at
// 784, 428, inside the 800 by 480 window.
constexpr int first_x = 22, first_y = 56, step = 24;

constexpr const char *note[] = {
    "  .============================================================================,",
    "  |                                                                            |",
    "  |  To map key A to B (when A is pressed, it shows up as if B were pressed),  |",
    "  |  press A to get the scancode, and look up B in the list. Then, add it to   |",
    "  |  map_scancodes in config.txt. For example, to map backspace (42) as        |",
    "  |  escape (41), and also right shift(229) as right cursor key (79):          |",
    "  |                                                                            |",
    "  |  map_scancodes 42=41,229=79                                                |",
    "  |                                                                            |",
    "  |  Note: this does not apply to textinput events mapped via kbd layout.      |",
    "  |                                                                            |",
    "  `============================================================================'",
};

// The key tables as the viewer reads them: raw, without the blocks of the shortcut keys.
bool down_now(int s) { return vemo_keys.vemokey[s] != 0; }

// Where no key can be pressed the viewer would wait for ever.
bool host_has_keyboard() {
    // Without SDL video there is no driver to ask for, and the null pointer then counts as no
    // keyboard.
    const char *driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    return driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

} // namespace

std::string vemo_scancode_list() {
    std::string text;
    int shown = 0;
    for (int s = 0; s < 256; s++) {
        const char *name = vemo_get_key_name(s);
        if (!name[0]) continue;
        char cell[64];
        snprintf(cell, sizeof cell, "%20s:%03d   ", name, s);
        text += cell;
        if (++shown % 4 == 0) text += '\n';
    }
    // Ends a part-filled row only: ten names leave a row of two to close, while eight have already
    // had their line end.
    if (shown % 4 != 0) text += '\n';
    text += '\n';
    for (const char *line : note)
        text += std::string(line) + '\n';
    return text + '\n';
}

void vemo_draw_scancode_viewer(vemo_bitmap *page) {
    if (!page || page->bits_per_pixel != 32) return;
    vemo_rectfill(page, 0, 0, page->width - 1, page->height - 1, int(0xFF111122u));
    vemo_draw_text(page, ":: scancode viewer    // alt+f4 / ctrl-q to quit", vemo_font1, 20, 20);
    for (int s = 0; s < columns * rows; s++) {
        // The remainder gives the column and the quotient the row: scancode 42 is column 10 of row
        // 1, so its number goes to x 262, y 80.
        const int x = first_x + step * (s % columns), y = first_y + step * (s / columns);
        const bool down = down_now(s);
        vemo_rectfill(page, x - 2, y - 8, x + 18, y + 12, int(down ? 0xFFFFFFFFu : 0xFF555052u));
        char number[8];
        snprintf(number, sizeof number, "%03d", s);
        vemo_draw_text_ex(page, number, vemo_font1, x, y, VEMO_TEXT_ONE_COLOUR,
                          int(down ? 0xFF000000u : 0xFFAAAAAAu));
    }
}

// Compares the current table with the previous one and changes neither, so a second call before
// the next pump returns the same lines again.
std::string vemo_new_scancodes() {
    std::string text;
    for (int s = 0; s < VEMO_KEYS; s++)
        if (down_now(s) && vemo_keys.last_vemokey[s] == 0) {
            char line[96];
            snprintf(line, sizeof line, "pressed scancode:%4d    name:%16s\n", s, vemo_get_key_name(s));
            text += line;
        }
    return text;
}

[[noreturn]] void do_scancode_tester() {
    vemo_init();
    vemo_set_screen(800, 480, 32, VEMO_SCREEN_WINDOWED);
    vemo_state.scancode_viewer = 1; // vemo_exit does nothing from here on
    // Raw scancodes: the maps would show a key as the one it stands for.
    std::memset(cconfig.map_scancodes, 0, sizeof cconfig.map_scancodes);
    // The reverse map is emptied with the forward one, so that the two still agree.
    std::memset(cconfig.map_scancodes_reverse, 0, sizeof cconfig.map_scancodes_reverse);

    const std::string list = vemo_scancode_list();
    vemo_write_stdout(list.data(), list.size());
    const bool keyboard = host_has_keyboard();
    // The report comes before the pump: after it, the previous state would already have moved on
    // and a new press could be missed. A press found by the pump is therefore drawn and printed on
    // the next pass.
    while (!vemo_quit) {
        vemo_draw_scancode_viewer(vemo_back_page);
        const std::string pressed = vemo_new_scancodes();
        vemo_write_stdout(pressed.data(), pressed.size());
        vemo_handle_messages(); // the quit shortcuts and a window close end the process in here
        vemo_blit_back_page();
        // Tested at the end of the pass, so that even a host without a keyboard pumps once and
        // presents one picture.
        if (!keyboard) break;
    }
    // The function is [[noreturn]], so both ways out of the loop must end the process here.
    exit(0);
}
