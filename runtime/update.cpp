// The frame update: the pending machine command, the hotkeys that work at any time, pacing of the
// console's frame rate through a 16.16 accumulator, the console frames that are due (a game frame
// while a program runs, a boot step while booting), frame skipping, and the typed-key queue. The
// console's frames own the framework's key buffer and key presses: each frame reads them and
// then takes them, so a key typed or pressed between two frames counts in the next one, once.
#include "runtime/app_state.h"
#include "runtime/bindings.h"
#include "runtime/boot.h"
#include "runtime/capture_keys.h"
#include "runtime/console_text.h"
#include "runtime/delvio.h"
#include "runtime/frame.h"
#include "runtime/keyconfig.h"
#include "runtime/pause_menu.h"
#include "runtime/program.h"
#include "runtime/reset_glitch.h"
#include "runtime/slice.h"

#include "cart/cart.h"

#include "framework/config.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"
#include "framework/charset.h"
#include "framework/host.h"
#include "cart/storage/storage.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

frame_update_state frame_update;
shell_state shell;

namespace {

bool pressed_now(int scancode) { return vemo_get_key_state(scancode) == 3; }
bool ctrl_pressed_now(int scancode) { return vemo_key_pressed_with(scancode, VEMO_MOD_CTRL); }

void set_message(const char *text, int start, int end) {
    std::snprintf(app.status_text, sizeof app.status_text, "%s", text);
    app.status_colour = 15;
    app.status_start = start;
    app.status_end = end;
}

void empty_framework_key_queue() { vemo_keys.buffer_pos = 0; }

// The volume message: an eight-step bar of glyph 16 in characters 11 to 18.
void show_volume(int volume, int now) {
    char text[] = " volume:              (ctrl-/+)";
    const int level = volume / 32;
    for (int i = 0; i < 8; i++) text[11 + i] = level > i ? char(16) : '-';
    set_message(text, int32_t(uint32_t(now) - 1000u), int32_t(uint32_t(now) + 1900u));
}

void hotkeys(int now) {
    if (ctrl_pressed_now(16)) { // m
        if (cconfig.sound_volume == 0) {
            ruma7_shared_store(cconfig.sound_volume, app.volume ? app.volume : 256); // the mixer reads it
            set_message("sound on (ctrl-m)", now, int32_t(uint32_t(now) + 1400u));
        } else {
            ruma7_shared_store(cconfig.sound_volume, 0);
            set_message("sound off (ctrl-m)", now, int32_t(uint32_t(now) + 1400u));
        }
        ruma7_shared_store(cconfig.music_volume, 256);
        build_paused_menu(); // the options page shows the new state
    }
    if (ctrl_pressed_now(45) || ctrl_pressed_now(46)) { // minus, equals
        const int v = app.volume;
        if (ctrl_pressed_now(45))
            app.volume = v < 32 ? 0 : v < 288 ? v - 32 : 256;
        else
            app.volume = v < -32 ? 0 : v < 224 ? v + 32 : 256;
        ruma7_shared_store(cconfig.sound_volume, app.volume);
        show_volume(app.volume, now);
        build_paused_menu();
        empty_framework_key_queue();
    }
}

// While a game runs, a modifier key (Ctrl, Alt, Shift) bound as a game button is a button: it
// makes no shortcut (Ctrl bound, player 2's Q is no Ctrl+Q). One held as a button stays one until
// it is released, also in the pause menu its game's pause button opened (Alt bound and held, a
// second Enter is no Alt+Enter). The framework reads keys with it from the next pump on.
void take_bound_modifiers_as_buttons() {
    const bool game =
        pstate.machine_mode == MACHINE_RUNNING && pstate.program_running && app.pause_state == PAUSE_CLOSED;
    uint32_t mods = 0;
    for (int k : app.button_keys) {
        const uint32_t bit = vemo_modifier_of(k);
        if (bit && (game || ((vemo_keys.button_mods & bit) && vemo_keys.vemokey[k]))) mods |= bit;
    }
    vemo_keys.button_mods = mods;
}

void carry_out_pending_command() {
    if (pstate.pending_command == COMMAND_NONE) return;
    pstate.reset_glitch_frames = 0;
    if (pstate.pending_command == COMMAND_RUN) {
        run_cart();
        if (pstate.machine_mode == MACHINE_BOOTING) pstate.machine_mode = MACHINE_STOPPED;
    }
    if (pstate.pending_command == COMMAND_STOP) suspend_program();
    // A reboot resets the whole console and replays the boot sequence.
    if (pstate.pending_command == COMMAND_REBOOT) reboot_machine();
    if (pstate.pending_command == COMMAND_REPORT_ERROR) {
        suspend_program();
        reset_lua_machine();
        ruma_print_col("", COLOUR_TEXT);
    }
    if (pstate.pending_command == COMMAND_REBOOT_AGAIN) reboot_machine();
    if (pstate.pending_command == COMMAND_NEW_SCRIPT_MACHINE) reset_lua_machine();
    pstate.pending_command = COMMAND_NONE;
}

int skip_limit() {
    int s = vemo_is_app_active() ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
    s = std::min(s, 50);
    return s <= 0 ? 10000 : 100 / s;
}

// A foreground download of the browser takes the frame instead of the program.
void download_frame() {
    update_buttons();
    update_load_download();
    if (pstate.file_access_stall > 10) pstate.file_access_stall--;
}

// Mouse changes since the last game frame, for the program to ask about.
void track_mouse_activity() {
    int mx = 0, my = 0, mb = 0;
    vemo_get_mouse(&mx, &my, &mb);
    if (frame_update.dklmx != -1) {
        if (mx != frame_update.dklmx) shell.mouse_activity |= 1;
        if (my != frame_update.dklmy) shell.mouse_activity |= 2;
        if (mb != frame_update.dklmb) shell.mouse_activity |= 4;
    }
    frame_update.dklmx = mx, frame_update.dklmy = my, frame_update.dklmb = mb;
}

// The program's slice of the frame; a frame still held after it samples the input all the same.
void run_program_slice() {
    run_slice();
    if (!pstate.frame_held) return;
    set_frame_overrun(1);
    if (pstate.program_running && pstate.mainloop_kind == 2 && get_cpu_cycles_since_flip(0) > 0x200000) {
        read_buttons();
        update_paused_menu();
        record_resource_data();
    }
}

// A frame of the running machine: typed keys, the mouse, the buttons (unless the program's main
// loop samples them at its flip) and the program's slice, which the reset glitch holds back. A
// stalled file access takes the frame.
void game_frame() {
    if (pstate.file_access_stall > 0) {
        pstate.file_access_stall--;
        return;
    }
    if (pstate.file_access_cooldown > 0)
        pstate.file_access_cooldown = std::min(pstate.file_access_cooldown - 1, 150);
    process_running_keypresses();
    track_mouse_activity();
    if (!(pstate.program_running && pstate.mainloop_kind >= 2)) {
        update_buttons();
        if (pstate.program_running)
            program.ticks = int32_t(uint32_t(program.ticks) + (pstate.fps == 30 ? 2u : 1u));
        update_paused_menu();
        record_resource_data();
    }
    if (pstate.reset_glitch_frames <= 2) run_program_slice();
}

// A frame while no program runs: the key configuration and the browser overlays.
void shell_frame() {
    update_buttons();
    if (shell.console_overlay == OVERLAY_KEYCONFIG) {
        keyconfig_update();
        // The key configuration takes the keys, not the stopped prompt.
        if (pstate.machine_mode == MACHINE_STOPPED) keyconfig_overlay_input();
    }
    if (shell.console_overlay == OVERLAY_BROWSER) delvio_update();
    pstate.file_access_stall = 0;
}

void leave_splash_on_any_key() {
    bool any = vemo_get_any_key_down() != 0;
    for (int b = 0; b <= BUTTON_PAUSE; b++) any = any || pstate.btn_current[0][b];
    if (any) boot_init();
}

// Every console frame's end: the counters, the GIF frame, and the keys taken.
void end_console_frame(int32_t pause_state_before) {
    update_reset_glitch();
    frame_update.frame_flipper ^= 1;
    app.frame_accumulator -= 0x10000;
    frame_draw.busy_indicator_frames++;
    pstate.frame_count = int32_t(uint32_t(pstate.frame_count) + 1u);
    record_console_frame_gif(pause_state_before);
    // This frame has read what was typed and pressed since the last one; a second frame of the
    // same update must not see it again.
    vemo_take_keys();
}

// One console frame while the pause menu is closed.
void console_frame() {
    const int32_t pause_state_before = app.pause_state;
    if (pstate.machine_mode == MACHINE_RUNNING && download_state() > 0)
        download_frame();
    else if (pstate.machine_mode == MACHINE_RUNNING)
        game_frame();
    else
        shell_frame();
    if (pstate.machine_mode == MACHINE_BOOTING) move_boot();
    if (pstate.machine_mode == MACHINE_SPLASH) leave_splash_on_any_key();
    end_console_frame(pause_state_before);
}

// ---- The phases of the frame update, in their order.

// A pause button held long enough opens the menu even when the cart swallows short presses.
void watch_pause_button_hold(int now) {
    if (app.pause_state != PAUSE_CLOSED || pstate.machine_mode != MACHINE_RUNNING || !pstate.program_running) {
        frame_update.pause_button_state_t = now;
        return;
    }
    if (!player_key(BUTTON_PAUSE, 0) && player_button(BUTTON_PAUSE, 0) <= 128) {
        frame_update.pause_button_held_frames = 0;
        frame_update.pause_button_state_t = now;
        return;
    }
    frame_update.pause_button_held_frames++;
    if (pause_hold_opens_menu(frame_update.pause_button_held_frames,
                              int32_t(uint32_t(now) - uint32_t(frame_update.pause_button_state_t))))
        open_paused_menu(PAUSE_MENU, true);
}

void follow_volume_settings() {
    if (cconfig.sound_volume != 0) app.volume = cconfig.sound_volume;
    ruma7_shared_store(cconfig.music_volume, 256);
}

// A running program that asked for the devkit mouse lock gets it while the pause menu is closed.
void lock_mouse_for_program() {
    constexpr uint32_t mouse_lock = DEVKIT_INPUT | DEVKIT_MOUSE_LOCK;
    vemo_lock_mouse_cursor(app.pause_state == PAUSE_CLOSED && pstate.machine_mode == MACHINE_RUNNING &&
                           (pstate.ram[REG_DEVKIT] & mouse_lock) == mouse_lock);
}

// The glitch test: a reset glitch every 12 updates, a screenshot of each restart.
void run_glitch_test() {
    if (!app.glitch_test || pstate.machine_mode != MACHINE_RUNNING) return;
    if (++app.glitch_test == 12) pstate.reset_glitch_frames = 1;
    if (pstate.pending_command == COMMAND_RUN) {
        save_png_screenshot(frame_draw.display_image, 0, 0);
        app.glitch_test = 1;
        if (++app.glitch_captures >= 48) std::exit(0);
    }
}

void clear_button_overrides() {
    for (int p = 0; p < RUMA7_PLAYERS; p++) pstate.btn_override[p] = -1;
}

void carry_out_pending_commands() {
    while (pstate.pending_command != COMMAND_NONE)
        carry_out_pending_command();
}

// Only a running machine has a pause menu, and a stopped one runs at 30 frames a second.
void close_pause_menu_unless_running() {
    if (pstate.machine_mode == MACHINE_RUNNING) return;
    if (app.pause_state != PAUSE_CLOSED) shell.typed_keys.length = 0;
    app.pause_state = PAUSE_CLOSED;
    pstate.fps = 30;
}

// Pacing: the time counts from a day's offset so that the first update sees a long stall.
void gain_frame_time(int now) {
    const int32_t t = int32_t(uint32_t(now) + 72000000u);
    const int rate = app.pause_state != PAUSE_CLOSED ? 30 : pstate.fps;
    const int32_t dt = int32_t(uint32_t(t) - uint32_t(frame_update.last_t));
    app.frame_accumulator = pacing_gain(app.frame_accumulator, dt, rate, pstate.fps,
                                        app.glitch_test != 0 && pstate.machine_mode == MACHINE_RUNNING);
    frame_update.last_t = t;
}

// A host frame with no console frame due is skipped (up to a limit in a row), unless the mouse
// moved over a machine that does not run and half a frame is due.
void skip_host_frame_unless_due() {
    int mx = 0, my = 0;
    vemo_get_mouse(&mx, &my, nullptr);
    bool moved = false;
    if ((mx != frame_update.moved_mouse_mx || my != frame_update.moved_mouse_my) &&
        !vemo_get_key_state(VEMO_KEY_LSHIFT)) {
        frame_update.moved_mouse_mx = mx, frame_update.moved_mouse_my = my;
        moved = true;
    }
    if (app.frame_accumulator >= 0x10000 ||
        (moved && pstate.machine_mode != MACHINE_RUNNING && app.frame_accumulator >= 0x8000)) {
        frame_update.frames_skipped_in_sequence = 0;
        return;
    }
    budget.resource_ring[budget.resource_index].skipped++;
    if (frame_update.frames_skipped_in_sequence < skip_limit()) vemo_skip_frame();
    frame_update.frames_skipped_in_sequence++;
}

// The pause menu's frame: the menu runs at 30 frames a second instead of the program.
void paused_frame() {
    update_buttons();
    paused_menu_frame();
    vemo_take_keys();
    app.frame_accumulator -= 0x10000;
    record_paused_frame_gif();
}

// The console frames that are due: every whole frame of the accumulator, or one pause menu frame.
void run_due_frames() {
    if (app.pause_state == PAUSE_CLOSED) {
        skip_host_frame_unless_due();
        while (app.frame_accumulator >= 0x10000) console_frame();
    } else if (app.frame_accumulator >= 0x10000) {
        paused_frame();
    }
}

// The stopped machine's buttons end the player, or turn a listing's pages while one runs; on
// the running machine Escape closes the pause menu (and the key configuration in it).
void stopped_buttons_and_escape() {
    if (pstate.machine_mode == MACHINE_STOPPED && shell.console_overlay != OVERLAY_KEYCONFIG) {
        bool pressed = false;
        for (int b = 0; b < 6; b++)
            if (button_pressed(b, 0)) pressed = true;
        if (listing_in_progress())
            listing_update(pressed, pressed_now(VEMO_KEY_ESCAPE));
        else if (pressed)
            vemo_quit = 1;
    } else if (pstate.machine_mode == MACHINE_RUNNING) {
        if (pressed_now(VEMO_KEY_ESCAPE) && app.pause_state == PAUSE_KEYCONFIG) keyconfig_close();
        if (pressed_now(VEMO_KEY_ESCAPE) && app.pause_state != PAUSE_CLOSED) {
            vemo_keys.block_vemokey[VEMO_KEY_ESCAPE] = 1;
            shell.typed_keys.length = 0;
            app.pause_state = PAUSE_CLOSED;
        }
    }
}

void end_busy_indicator_when_idle() {
    if (pstate.file_access_stall == 0 && download_state() == 0 && pstate.file_access_cooldown == 0)
        frame_draw.busy_indicator_frames = 0;
}

// Controllers connected or removed since the last update, on the status line once booted.
void report_controller_changes(int now) {
    if (!vemo_state.controller_connected && !vemo_state.controller_removed) return;
    if (pstate.machine_mode != MACHINE_BOOTING && pstate.machine_mode != MACHINE_SPLASH) {
        char text[64];
        if (vemo_state.controller_connected) {
            std::snprintf(text, sizeof text, "joystick %d connected", vemo_state.controller_connected & 0xff);
            set_message(text, now, int32_t(uint32_t(now) + 1400u));
        }
        if (vemo_state.controller_removed) {
            std::snprintf(text, sizeof text, "joystick %d disconnected", vemo_state.controller_removed & 0xff);
            set_message(text, now, int32_t(uint32_t(now) + 1400u));
        }
    }
    vemo_state.controller_connected = vemo_state.controller_removed = 0;
}

void flush_outputs() {
    if (app.output_file) std::fflush(app.output_file);
}

} // namespace

int32_t pacing_gain(int32_t accumulator, int32_t dt, int rate, int fps, bool glitch_test) {
    dt = std::min(dt, 32000);
    // dt x 65536 stays inside 32 bits up to the 32000 ms limit; the gain is kept in 64 bits so that
    // 60 frames a second cannot overflow it.
    int64_t gain = int64_t((int64_t(dt) * 65536) / 1000) * rate;
    if (gain < 0) gain = 0;
    int64_t acc = int64_t(accumulator) + gain;
    const int64_t cap = fps == 60 ? 0x20000 : 0x1ffff;
    if (glitch_test) acc = 0x10000;
    return int32_t(std::clamp<int64_t>(acc, 0, cap));
}

int ms_until_next_frame() {
    // The glitch test sets the accumulator itself at every update.
    if (app.glitch_test && pstate.machine_mode == MACHINE_RUNNING) return -1;
    const int64_t rate = app.pause_state != PAUSE_CLOSED ? 30 : pstate.fps;
    const int64_t missing = 0x10000 - int64_t(app.frame_accumulator);
    if (missing <= 0 || rate <= 0) return 0;
    // An update gains floor(dt x 65536 / 1000) x rate: the least whole dt that covers what is
    // missing.
    const int64_t units = (missing + rate - 1) / rate;
    return int((units * 1000 + 65535) / 65536);
}

void process_running_keypresses() {
    for (int i = 0; i < vemo_keys.buffer_pos; i++) {
        int c = vemo_keys.buffer[i];
        if (c <= 0) continue;
        if (vemo_keys.buffer_mods[i] & VEMO_MOD_CTRL) { // typed with Ctrl held
            if (c >= 'A' && c <= 'Z') c += 32;
            if (c == 'p') {
                app.resource_overlay ^= 1;
                block_buttons();
            } else if (c == 'r') {
                const int now = frame_update.clock();
                if (pstate.reset_glitch_frames == 0 && int32_t(uint32_t(now) - uint32_t(app.last_reset_time)) > 500) {
                    app.pause_state = PAUSE_CLOSED;
                    pstate.reset_glitch_frames = 1;
                    app.last_reset_time = now;
                    vemo_keys.buffer_pos = 0;
                    block_buttons();
                }
            } else if (c == 'v') {
                char *clip = vemo_get_clipboard_text();
                if (clip && clip[0]) {
                    set_app_clipboard_text(clip); // what stat(4) reads
                    const size_t n = std::strlen(clip);
                    char *text = static_cast<char *>(vemo_malloc(n * 4 + 1));
                    if (text) {
                        convert_escaped_to_glyphs_n(clip, text, n * 4 + 1, 1);
                        if (app.paste_text) vemo_free(app.paste_text);
                        app.paste_text = text;
                    }
                }
                if (clip) vemo_free(clip);
                block_buttons();
            }
            if (c >= 'a' && c <= 'z' && shell.typed_keys.length < 256)
                shell.typed_keys.chars[shell.typed_keys.length++] = uint8_t(c + 95);
            continue;
        }
        if (app.pause_state != PAUSE_CLOSED) continue;
        if (c >= 'A' && c <= 'Z')
            c += 63;
        else if (c == 127)
            c = 8;
        else if (c > 153)
            continue;
        if (shell.typed_keys.length < 256) shell.typed_keys.chars[shell.typed_keys.length++] = uint8_t(c);
    }
}

void vemo_main_update() {
    const int now = frame_update.clock();
    reset_rate_limits();
    watch_pause_button_hold(now);
    handle_dropped_file();
    follow_volume_settings();
    lock_mouse_for_program();
    run_glitch_test();
    hotkeys(now);
    clear_button_overrides();
    carry_out_pending_commands();
    close_pause_menu_unless_running();
    gain_frame_time(now);
    run_due_frames();
    stopped_buttons_and_escape();
    update_capture_keys();
    end_busy_indicator_when_idle();
    update_paused_audio();
    report_controller_changes(now);
    flush_outputs();
    take_bound_modifiers_as_buttons();
}
