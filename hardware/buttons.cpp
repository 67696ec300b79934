// Controller buttons: keys, controllers and the mouse sampled into pstate, btnp with its repeat
// timers, and blocks.
#include "hardware/buttons.h"

#include <algorithm>
#include <initializer_list>

#include "framework/fixmath.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"
#include "hardware/services.h"

namespace {

// Controller values run from 0 to 255 and must exceed this: a digital button gives 255, while a
// stick axis first counts at 129 x 128 = 16512.
constexpr int pressed_above = 128;

bool valid(int b, int p) { return b >= 0 && b < RUMA7_BUTTONS && p >= 0 && p < RUMA7_PLAYERS; }

// Held, or pressed since the last console frame: a tap between two frames still counts.
bool key_held(int code) { return vemo_get_frame_key_state(code) != 0; }

// The configured key of a binding when there is one, else the default scancode.
int key_or(int binding, int fallback) {
    const int k = console_service.button_key(binding);
    return k ? k : fallback;
}

// A configured key stands for every default at once.
bool any_held(int binding, std::initializer_list<int> defaults) {
    if (const int k = console_service.button_key(binding)) return key_held(k);
    for (int d : defaults)
        if (key_held(d)) return true;
    return false;
}

bool program_running() {
    return pstate.machine_mode == MACHINE_RUNNING && pstate.program_running &&
           console_service.pause_state() == 0;
}

// Keys alone, without the override word and the mouse.
[[gnu::noinline]] bool keyboard(int b, int p) {
    // BUTTON_PAUSE is the last button with keys, so the default branch below is reached by pause
    // alone.
    if (b > BUTTON_PAUSE) return false;
    if (p == 0) {
        switch (b) {
        case 0: return any_held(0, {80, 92});
        case 1: return any_held(1, {79, 94});
        case 2: return any_held(2, {82, 96});
        case 3: return any_held(3, {81, 93});
        case 4: return any_held(4, {29, 6, 17, 89, 73});
        case 5:
            // M is also the Ctrl+M shortcut, so it counts only without Ctrl.
            return any_held(5, {27, 25, 90, 76}) || (!key_held(VEMO_KEY_ANY_CTRL) && key_held(key_or(5, 16)));
        default:
            // Scancode 41 means pause only while a program runs; 19 and 40 count at any time. With
            // a configured key both halves test that same key, so it works in either state.
            return any_held(BUTTON_KEY_PAUSE, {19, 40}) ||
                   (program_running() && key_held(key_or(BUTTON_KEY_PAUSE, 41)));
        }
    }
    if (p == 1 && b < 6) {
        static constexpr int defaults[6][3] = {{22}, {9}, {8}, {7}, {225, 43, 26}, {4, 20}};
        if (const int k = console_service.button_key(6 + b)) return key_held(k);
        // Zeros pad the shorter rows and must not be looked up as scancodes.
        for (int d : defaults[b])
            if (d && key_held(d)) return true;
        return false;
    }
    if ((p == 2 || p == 3) && b < 6) {
        // The third and fourth players have no default keys: an unset binding, 0, is never held.
        const int k = console_service.button_key((p == 2 ? 13 : 19) + b);
        return k > 0 && key_held(k);
    }
    return false;
}

// The controller value of player p's button b: the merged controllers of the first player, one
// controller each for the players after it.
int player_controller(int b, int p) {
    const int m = std::max(console_service.merge_joysticks(), 1);
    // Players before joystick_index get no controller. With two merged controllers and index 0,
    // player 0 takes the stronger value of controllers 0 and 1, and player 1 gets controller 1 + 2
    // - 1 = 2.
    const int d = p - console_service.joystick_index();
    if (d < 0) return 0;
    if (d > 0) return controller_button(b, d + m - 1);
    int best = 0;
    for (int c = 0; c < m; c++) best = std::max(best, controller_button(b, c));
    return best;
}

int frame_rate() { return pstate.target_fps; }

} // namespace

int controller_button(int b, int c) {
    int x, y, word;
    vemo_get_joystick(c, &x, &y, &word);
    auto down = [&](int button) { return (word >> button & 1) != 0; };
    switch (b) {
    case 4: return down(0) || down(3) ? 255 : 0;
    case 5: return down(1) || down(2) ? 255 : 0;
    case 6: return down(6) ? 255 : 0;
    case 7: return 0;
    default: break;
    }
    if (b < 0 || b > 7) return 0;
    // Roughly half the squared stick distance, so the limit is a radius of 16384. Inside it the
    // d-pad bits decide: x = 16000, y = 0 gives 128000000, below 134217728. The sum is 64-bit
    // because two full axes come to about 2^30 and the products should keep room.
    const int64_t reach = int64_t(x) * (x / 2) + int64_t(y) * (y / 2);
    if (reach <= 0x8000000) {
        static constexpr int dpad[4] = {13, 14, 11, 12};
        return down(dpad[b]) ? 255 : 0;
    }
    // Each direction sees only its own side of an axis; the other side goes negative and clamps to
    // 0. x = -20000 gives 156 for button 0 and 0 for button 1, and -32768 gives 256, cut to 255.
    const int along = b == 0 ? -(x / 128) : b == 1 ? x / 128 : b == 2 ? -(y / 128) : y / 128;
    return std::clamp(along, 0, 255);
}

int player_button(int b, int p) {
    if (p < 0 || p >= RUMA7_PLAYERS) return 0;
    return player_controller(b, p);
}

namespace {

// O, X and pause held by the mouse buttons (right, left, middle).
[[gnu::noinline]] bool mouse_held(int b) {
    int mouse = 0;
    vemo_get_mouse(nullptr, nullptr, &mouse);
    static constexpr int mouse_bit[3] = {2, 1, 4};
    // The index needs b from 4 to 6, which held_by_keys checks before calling.
    return (mouse & mouse_bit[b - 4]) != 0;
}

// player_key for a valid button; keys is false when no key reads as held this frame, so that the
// bindings need not be looked at. The common case, nothing held, makes no call.
inline bool held_by_keys(int b, int p, bool keys) {
    // -1 means no override; its bits are all set, so without the test it would hold every button.
    // Any other word adds buttons to those held by keys and does not mask them.
    const int32_t override_word = pstate.btn_override[p];
    if (override_word != -1 && (override_word >> b & 1)) return true;
    if (keys && p < 4 && keyboard(b, p)) return true;
    constexpr uint32_t mouse_buttons = DEVKIT_INPUT | DEVKIT_MOUSE_BUTTONS;
    return p == 0 && b >= 4 && b <= BUTTON_PAUSE && (pstate.ram[REG_DEVKIT] & mouse_buttons) == mouse_buttons &&
           mouse_held(b);
}

} // namespace

int player_key(int b, int p) { return valid(b, p) && held_by_keys(b, p, true) ? 1 : 0; }

// Loads the timer set at a new press. The register counts thirtieths of a second: 15 gives 16 at
// 30 fps and 31 at 60. A repeat fires when the timer reads 1, so the extra 1 puts it a full 15 or
// 30 frames after the press.
int first_repeat_delay() {
    if (console_service.pause_state() != 0) return 16;
    const int d = pstate.ram[REG_REPEAT_DELAY] ? pstate.ram[REG_REPEAT_DELAY] : 15;
    const int f = frame_rate();
    return f > 0 ? int(int64_t(d) * f / 30) + 1 : d + 1;
}

int repeat_interval() {
    if (console_service.pause_state() != 0) return 4;
    const int r = pstate.ram[REG_REPEAT_INTERVAL] ? pstate.ram[REG_REPEAT_INTERVAL] : 4;
    const int f = frame_rate();
    return f > 0 ? int(int64_t(r) * f / 30) : r;
}

void read_buttons() {
    // Buttons start released each time, so only what is found held below is set again.
    for (auto &player : pstate.btn_current) std::fill(std::begin(player), std::end(player), 0);
    if (console_service.glitch_test() > 0) {
        for (auto &player : pstate.btn_current)
            for (int b = 0; b < 6; b++) player[b] = int32_t(vemo_random(2));
        return;
    }
    const bool pads = vemo_any_controller();
    const bool keys = vemo_any_frame_key_state();
    for (int p = 0; p < RUMA7_PLAYERS; p++) {
        for (int b = 0; b < RUMA7_BUTTONS; b++) {
            const bool held = held_by_keys(b, p, keys) || (pads && player_controller(b, p) > pressed_above);
            if (!held) {
                // Only a sample that finds the button up lifts its block; until then a continued
                // hold reads as released.
                pstate.btn_blocked[p][b] = 0;
            } else if (!pstate.btn_blocked[p][b]) {
                pstate.btn_current[p][b] = 1;
                // The timer loads only on a new press, so a continued hold keeps its countdown.
                if (pstate.btn_previous[p][b] == 0) pstate.btn_repeat[p][b] = first_repeat_delay();
            }
        }
    }
    pstate.mouse_wheel_x = vemo_state.wheel_x;
    pstate.mouse_wheel_y = vemo_state.wheel_y;
    pstate.mouse_motion_x = vemo_state.motion_x;
    pstate.mouse_motion_y = vemo_state.motion_y;
    // Cleared once copied, so the next read does not report the same motion again.
    vemo_state.wheel_x = vemo_state.wheel_y = vemo_state.motion_x = vemo_state.motion_y = 0;
    // A requested press lasts one sample, since the next read clears it, and loads no repeat
    // timer.
    if (console_service.take_pause_press_request()) pstate.btn_current[0][BUTTON_PAUSE] = 1;
}

void update_buttons() {
    // Decided once, so each call samples exactly once. While a program runs the sample comes first
    // and btn_pressed describes this frame. Otherwise it comes last, leaving the older sample in
    // btn_previous for button_pressed to compare with.
    const bool sample_first = program_running();
    if (sample_first) read_buttons();
    for (int p = 0; p < RUMA7_PLAYERS; p++) {
        for (int b = 0; b < RUMA7_BUTTONS; b++) {
            const int32_t prev = pstate.btn_previous[p][b];
            pstate.btn_pressed[p][b] = pstate.btn_current[p][b] == 1 && !pstate.btn_blocked[p][b] &&
                                       (prev == 0 || pstate.btn_repeat[p][b] == 1);
            pstate.btn_previous[p][b] = pstate.btn_current[p][b];
        }
    }
    // At 255 the timers stand still, so a press begun under it never repeats.
    if (pstate.ram[REG_REPEAT_DELAY] != 255) {
        const int interval = repeat_interval();
        for (auto &player : pstate.btn_repeat)
            for (auto &timer : player)
                if (timer > 0 && --timer == 0) timer = interval;
    }
    if (!sample_first) read_buttons();
}

// Holds buttons released until read_buttons sees them up. After a chosen menu item buttons 0 and 1
// stay unblocked.
void block_buttons(bool menu_item_chosen) {
    const int from = menu_item_chosen ? 2 : 0;
    const int delay = first_repeat_delay();
    for (int p = 0; p < RUMA7_PLAYERS; p++) {
        for (int b = from; b < RUMA7_BUTTONS; b++) {
            pstate.btn_blocked[p][b] = 1;
            pstate.btn_current[p][b] = 0;
            pstate.btn_repeat[p][b] = delay;
        }
    }
}

int button_pressed(int b, int p) {
    if (!valid(b, p)) return 0;
    if (pstate.btn_previous[p][b] == 0) return pstate.btn_current[p][b];
    if (pstate.btn_repeat[p][b] == 1) return pstate.btn_current[p][b];
    return 0;
}

// Also needs a nonzero controller value, so a press made by keys alone gives 0.
int button_pressed_nok(int b, int p) { return button_pressed(b, p) && player_button(b, p) ? 1 : 0; }

int is_key_bound(int code) {
    // 0 marks an unset binding and would match each of them.
    if (code == 0) return 0;
    for (int i = 0; i < 6; i++)
        if (console_service.button_key(i) == code) return 1;
    return 0;
}

int get_btnp_update_fps() {
    if (console_service.pause_state() != 0) return 30;
    return frame_rate() > 0 ? frame_rate() : 30;
}

int get_repeat_delay() {
    if (console_service.pause_state() != 0) return 15;
    return pstate.ram[REG_REPEAT_DELAY] ? pstate.ram[REG_REPEAT_DELAY] : 15;
}

// The repeat interval in thirtieths of a second, not scaled to the frame rate as repeat_interval
// does.
int get_repeat_delay_2() {
    if (console_service.pause_state() != 0) return 4;
    return pstate.ram[REG_REPEAT_INTERVAL] ? pstate.ram[REG_REPEAT_INTERVAL] : 4;
}
