// The pause menu: a box over the picture with continue, the cart's own items, options, reset, the
// way back along the run chain and quit; the options page with sound, volume, full screen and the
// controls screen; the update prompt. While it is open the program is not resumed.
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/keyconfig.h"
#include "runtime/pause_menu.h"
#include "runtime/program.h"
#include "runtime/run_chain.h"
#include "runtime/slice.h"
#include "runtime/startup.h"

#include "audio/audio.h"
#include "cart/cart.h"

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/fixmath.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/text.h"
#include "framework/video.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "hardware/gfx.h"
#include "hardware/registers.h"
#include "tools/delvio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Only the first app.menu_rows entries are valid. Later ones may still hold rows of an earlier
// page, so readers must stop at the count.
pause_menu_item paused_menu_item[PAUSE_MENU_ROWS_MAX];

namespace {

// PAUSE_ACTION_CART_ITEM itself is only the base and names no row. Base + 1 to base + 5 stand for
// cart_menu_items[1] to [5], so the difference serves as the index.
bool is_cart_item(int action) {
    return action > PAUSE_ACTION_CART_ITEM && action <= PAUSE_ACTION_CART_ITEM + 5;
}

// block_buttons spares left and right while a chosen cart item is on its way to the cart.
void block_held_buttons() { block_buttons(app.menu_callback_pending != 0); }

// Both ends are included, and only the first player's buttons are touched. Clearing the current
// state takes the press away now, and the block mark is set beside it.
void clear_and_block(int first, int last) {
    for (int b = first; b <= last; b++) {
        pstate.btn_current[0][b] = 0;
        pstate.btn_blocked[0][b] = 1;
    }
}

// Keys typed while the menu was open are thrown away so that they are not left waiting afterwards.
// Callers that set menu_callback_pending must do so first, because the block at the end depends on
// it.
void close_menu() {
    shell.typed_keys.length = 0;
    app.pause_state = PAUSE_CLOSED;
    block_held_buttons();
}

void block_escape() { vemo_keys.block_vemokey[VEMO_KEY_ESCAPE] = 1; }

// mask has one bit per button: 1 for left, 2 for right, 0x70 for the confirming buttons. The
// item's filter removes bits, so with a filter of 3 left and right report nothing and the menu
// stays open, while 0x70 still gets through.
void choose_cart_item(int action, int mask) {
    cart_menu_item &item = program.cart_menu_items[action - PAUSE_ACTION_CART_ITEM];
    const int reported = mask & ~item.filter & 0xff;
    if (!reported) return;
    item.selected = uint8_t(reported);
    app.menu_callback_pending = 1;
    close_menu();
}

// Cases that change page set pause_state before build_paused_menu, which picks its rows by that
// state, and then select the first row. Sound and full screen rebuild only to refresh their
// labels, so the selection stays on the row just used.
void do_action(int action) {
    switch (action) {
    case PAUSE_ACTION_CONTINUE:
        close_menu();
        break;
    case PAUSE_ACTION_RESET:
        close_menu();
        pstate.reset_glitch_frames = 1;
        break;
    case PAUSE_ACTION_BROWSER:
        close_menu();
        pstate.pending_command = COMMAND_STOP;
        break;
    case PAUSE_ACTION_STOP:
        close_menu();
        suspend_program();
        shell.console_overlay = OVERLAY_NONE;
        pstate.machine_mode = MACHINE_STOPPED;
        pstate.pen_colour = 6;
        break;
    case PAUSE_ACTION_BREADCRUMB:
        follow_current_breadcrumb();
        break;
    case PAUSE_ACTION_QUIT:
        vemo_quit = 1;
        break;
    case PAUSE_ACTION_UPDATE:
        // The player fetches no carts, so a newer version cannot be installed from here: the
        // prompt closes and says so.
        close_menu();
        show_message("** update not available here", 1900);
        break;
    case PAUSE_ACTION_OPTIONS:
        app.pause_state = PAUSE_OPTIONS;
        build_paused_menu();
        app.menu_selected = 0;
        break;
    case PAUSE_ACTION_SOUND:
        // app.volume is left alone when muting, so the next press brings back the same level. If
        // that level is 0 the sound returns at 256, as otherwise it would stay off.
        if (cconfig.sound_volume != 0)
            ruma7_shared_store(cconfig.sound_volume, 0); // the mixer reads it
        else
            ruma7_shared_store(cconfig.sound_volume, app.volume ? app.volume : 256);
        build_paused_menu();
        break;
    case PAUSE_ACTION_FULLSCREEN:
        vemo_toggle_fullscreen();
        build_paused_menu();
        break;
    case PAUSE_ACTION_BACK:
        app.pause_state = PAUSE_MENU;
        build_paused_menu();
        app.menu_selected = 0;
        break;
    case PAUSE_ACTION_KEYCONFIG:
        keyconfig_init();
        app.pause_state = PAUSE_KEYCONFIG;
        block_held_buttons();
        break;
    case PAUSE_ACTION_CONTROLS:
        app.pause_state = PAUSE_CONTROLS;
        break;
    case PAUSE_ACTION_FAVOURITE:
        delvio_toggle_favourite_ingame(program.running_cart_lid, program.running_filename);
        break;
    default: // the volume row
        break;
    }
}


void draw_update_prompt(vemo_bitmap *b) {
    draw_tinted_rect_adaptive(b, 10, 25, 118, 55, 1);
    vemo_rect(b, 11, 26, 117, 54, 7);
    draw_menu_text(b, "a new version of this", 22, 34, 7);
    draw_menu_text(b, "cartridge is available", 20, 42, 7);
    // Two figures rocking to and fro.
    const uint32_t angle = uint32_t(frame_update.clock()) * 50u;
    // The two figures start at opposite phases and move in opposite directions.
    const struct {
        uint32_t phase;
        int x, dir;
    } figures[2] = {{0, 63, 1}, {0x8000u, 56, -1}};
    for (const auto &f : figures) {
        const int c = fcos(int32_t(angle + f.phase));
        // Below this limit the figure rests on its first picture. Division drops the fraction, so
        // values from -1999 to -1 give 0 and the picture number cannot go below 212. At c = 16000
        // the picture is 214 and the shift 8 pixels, which puts the figures at 71 and 48.
        if (c <= -2000)
            draw_resource_picture(b, 212, f.x, 59);
        else
            draw_resource_picture(b, 212 + (c / 8000) % 10, f.x + f.dir * (c / 2000), 59);
    }
}

} // namespace

void add_paused_menu_item(const char *label, int action) {
    // A negative count would index before the array, so it starts again at 0. When the array is
    // full the new row is dropped without notice.
    if (app.menu_rows < 0) app.menu_rows = 0;
    if (app.menu_rows >= PAUSE_MENU_ROWS_MAX) return;
    pause_menu_item &row = paused_menu_item[app.menu_rows++];
    // 17 bytes hold 16 characters and the terminator, just enough for "volume: 01234567". Longer
    // labels are cut.
    std::snprintf(row.label, 17, "%s", label ? label : "");
    row.action = action;
}

// Changes the state only. It builds no rows and blocks no buttons, so opening the menu with its
// rows goes through open_paused_menu.
void set_paused_menu_state(int state) {
    if (state == PAUSE_CLOSED && app.pause_state != PAUSE_CLOSED) shell.typed_keys.length = 0;
    app.pause_state = state;
}

// Rebuilds the rows from scratch for the current pause_state, and the closed state gives the same
// rows as the main page. The selection is not touched, so a caller whose page changes must reset
// it. The key and controls screens get no rows.
void build_paused_menu() {
    app.menu_rows = 0;
    switch (app.pause_state) {
    case PAUSE_CLOSED:
    case PAUSE_MENU:
        add_paused_menu_item("continue", PAUSE_ACTION_CONTINUE);
        for (int i = 1; i <= 5; i++)
            if (program.cart_menu_items[i].label[0])
                add_paused_menu_item(program.cart_menu_items[i].label, PAUSE_ACTION_CART_ITEM + i);
        add_paused_menu_item("options", PAUSE_ACTION_OPTIONS);
        add_paused_menu_item("reset cart", PAUSE_ACTION_RESET);
        if (const char *label = get_run_chain_label()) add_paused_menu_item(label, PAUSE_ACTION_BREADCRUMB);
        add_paused_menu_item("quit", PAUSE_ACTION_QUIT);
        if (app.run_flag) add_paused_menu_item("shutdown", PAUSE_ACTION_QUIT);
        break;
    case PAUSE_OPTIONS: {
        const bool sound_on = cconfig.sound_volume != 0;
        add_paused_menu_item(sound_on ? "sound:on" : "sound:off", PAUSE_ACTION_SOUND);
        char volume[] = "volume: 01234567";
        // One place for each 32 of volume: 100 gives 3 bars and 5 dashes, 256 fills all 8, and
        // anything below 32 shows none. A muted player keeps its bars but draws them with another
        // character.
        const int level = app.volume / 32;
        for (int i = 0; i < 8; i++) volume[8 + i] = level > i ? char(sound_on ? 16 : 18) : '-';
        add_paused_menu_item(volume, PAUSE_ACTION_VOLUME);
        add_paused_menu_item(vemo_get_windowed() ? "fullscreen:off" : "fullscreen:on", PAUSE_ACTION_FULLSCREEN);
        add_paused_menu_item("controls", PAUSE_ACTION_CONTROLS);
        add_paused_menu_item("back", PAUSE_ACTION_BACK);
        break;
    }
    default:
        break;
    }
}

void open_paused_menu(int state, bool select_first) {
    app.pause_state = state;
    build_paused_menu();
    // Without select_first the old selection is kept if the new page still has that row.
    if (select_first || app.menu_selected < 0 || app.menu_selected >= app.menu_rows) app.menu_selected = 0;
    block_held_buttons();
    block_escape();
}

// Both limits must be passed: at least 6 frames and 501 milliseconds.
bool pause_hold_opens_menu(int32_t held_frames, int32_t since_ms) { return held_frames > 5 && since_ms > 500; }

void update_paused_menu() {
    // The flag is cleared at once so the prompt opens only once. Its two rows are added by hand
    // under PAUSE_MENU, so a call to build_paused_menu would replace them with the normal page.
    if (app.update_available) {
        app.update_available = 0;
        app.pause_state = PAUSE_MENU;
        app.menu_rows = 0;
        add_paused_menu_item("update cart", PAUSE_ACTION_UPDATE);
        add_paused_menu_item("skip", PAUSE_ACTION_CONTINUE);
        app.menu_selected = 0;
        block_escape();
        block_held_buttons();
    }
    if (!pstate.btn_current[0][BUTTON_PAUSE] || !pstate.program_running || app.pause_state != PAUSE_CLOSED) return;
    // The register covers a single press, so it is cleared here and the next press opens the menu.
    // The blocks below still apply to the swallowed press.
    if (pstate.ram[REG_PAUSE_SWALLOW] == 1) {
        pstate.ram[REG_PAUSE_SWALLOW] = 0; // the cart took this press for itself
    } else {
        app.pause_state = PAUSE_MENU;
        build_paused_menu();
        app.menu_selected = 0;
    }
    block_escape();
    block_held_buttons();
}

void process_paused_keypresses() {
    const int rows = std::clamp(app.menu_rows, 0, PAUSE_MENU_ROWS_MAX);
    if (rows == 0) return;
    const bool up = button_pressed(2, 0), down = button_pressed(3, 0);
    int selected = std::clamp(app.menu_selected, 0, rows - 1);
    // Adding rows before the remainder keeps it from going negative: with 5 rows, up from row 0
    // gives (0 + 4) % 5 = 4. Up and down together cancel out.
    if (up && !down) selected = (selected + rows - 1) % rows;
    if (down && !up) selected = (selected + 1) % rows;
    app.menu_selected = selected;

    // Read after the move, so a press in the same frame acts on the newly selected row. The copy
    // also stays valid when an action rebuilds the rows.
    const int action = paused_menu_item[selected].action;
    const bool left = button_pressed(0, 0), right = button_pressed(1, 0);
    if (left || right) {
        if (is_cart_item(action)) {
            const bool was_open = app.pause_state != PAUSE_CLOSED;
            choose_cart_item(action, left ? 1 : 2);
            // Only when the item took the press and closed the menu: block_held_buttons spares
            // left and right at that moment, so they are stopped here.
            if (was_open && app.pause_state == PAUSE_CLOSED) clear_and_block(0, 1);
        } else if (action == PAUSE_ACTION_VOLUME) {
            int v = app.volume;
            if (left) v -= 32;
            if (right) v += 32;
            // The floor of 8 keeps the row from muting: left from 32 gives 8, and right from there
            // gives 40. Storing the result in sound_volume also turns muted sound back on.
            v = std::clamp(v, 8, 256);
            app.volume = v;
            ruma7_shared_store(cconfig.sound_volume, v);
            clear_and_block(0, 1);
            build_paused_menu();
        }
    }
    // Left or right may have closed the menu just above, and a confirming press in the same frame
    // must not act a second time.
    if (app.pause_state != PAUSE_CLOSED &&
        (button_pressed(4, 0) || button_pressed(5, 0) || button_pressed(BUTTON_PAUSE, 0))) {
        clear_and_block(4, BUTTON_PAUSE);
        if (is_cart_item(action))
            choose_cart_item(action, 0x70);
        else
            do_action(action);
    }
    if (app.pause_state == PAUSE_CLOSED) block_held_buttons();
}

// Runs one frame of whichever page is open. On the controls page the pause button closes the whole
// menu and does not go back to the options.
void paused_menu_frame() {
    switch (app.pause_state) {
    case PAUSE_KEYCONFIG:
        keyconfig_update();
        break;
    case PAUSE_CONTROLS:
        if (button_pressed(BUTTON_PAUSE, 0)) {
            shell.typed_keys.length = 0;
            app.pause_state = PAUSE_CLOSED;
            block_held_buttons();
        } else if (controls_keyconfig_requested()) {
            do_action(PAUSE_ACTION_KEYCONFIG);
        }
        break;
    case PAUSE_MENU:
    case PAUSE_OPTIONS:
        process_running_keypresses();
        process_paused_keypresses();
        break;
    default:
        break;
    }
}

void update_paused_audio() {
    if (pstate.machine_mode != MACHINE_RUNNING || !pstate.program_running) return;
    const int v = pstate.ram[REG_PAUSE_AUDIO];
    // A chosen cart item still on its way counts as paused, so the sound does not start between
    // the menu closing and the cart's answer.
    const bool paused = app.pause_state != PAUSE_CLOSED || app.menu_callback_pending;
    int32_t count = ruma7_shared_load(audio.audio_suspended);
    // A register value of 2 keeps the sound on while paused, and 1 silences it while running.
    // After a pause the count goes 1, 2, 3, 4, 5 and then 0, so it reaches 0 on the fifth update.
    if (paused ? v != 2 : v == 1)
        count = 1;
    else
        count = count >= 1 && count <= 4 ? count + 1 : 0; // sound returns a few updates later
    ruma7_shared_store(audio.audio_suspended, count);
}

void draw_paused_menu(vemo_bitmap *b) {
    if (!b) return;
    if (app.pause_state == PAUSE_KEYCONFIG) {
        keyconfig_draw(b);
        return;
    }
    if (app.pause_state == PAUSE_CONTROLS) {
        draw_paused_controls_menu(b);
        return;
    }
    const int rows = std::clamp(app.menu_rows, 0, PAUSE_MENU_ROWS_MAX);
    // h is half the inner height, so the box grows evenly about the middle. Five rows give h = 24,
    // with the box from 39 to 88 and rows from 46 to 78, 8 pixels apart.
    const int h = 4 * (rows + 1);
    // The prompt has no state of its own and is known by its first row. Its rows move down 22
    // pixels to clear the notice, which ends at 55.
    const bool prompt = rows > 0 && paused_menu_item[0].action == PAUSE_ACTION_UPDATE;
    const int o = prompt ? 22 : 0;
    draw_tinted_rect_adaptive(b, 23, 63 - h + o, 104, 64 + h + o, 1);
    vemo_rect(b, 24, 64 - h + o, 103, 63 + h + o, 7);
    if (prompt) draw_update_prompt(b);
    for (int i = 0; i < rows; i++) {
        const int y = 70 - h + o + 8 * i;
        const bool selected = i == app.menu_selected;
        draw_menu_text(b, paused_menu_item[i].label, selected ? 35 : 34, y, 7);
        if (selected) draw_resource_picture(b, 245, 25, y - 1);
        // The favourite heart: in its own colours when the running cart is a favourite, else all
        // in colour 13.
        if (paused_menu_item[i].action == PAUSE_ACTION_FAVOURITE) {
            // The heart is drawn into a small bitmap first so that its pixels can be recoloured on
            // the way to the screen. Pixels of colour 0 are skipped, and if the bitmap cannot be
            // made the row simply has no heart.
            vemo_bitmap *heart = vemo_create_bitmap(7, 7, 8);
            if (heart) {
                draw_resource_picture(heart, 188, 0, 0);
                const bool chosen = is_favourite(program.running_cart_lid, program.running_filename);
                for (int py = 0; py < 7; py++)
                    for (int px = 0; px < 7; px++)
                        if (const int c = vemo_getpixel(heart, px, py)) vemo_putpixel(b, 74 + px, y - 1 + py, chosen ? c : 13);
                vemo_destroy_bitmap(heart);
            }
        }
    }
}

void draw_menu_text(vemo_bitmap *b, const char *text, int x, int y, int colour) {
    vemo_draw_text_ex(b, text, data_pod.font_pod, x, y, VEMO_TEXT_ONE_COLOUR, colour);
}
