// The key tables, their auto-repeat, key-down events, typed characters and the key buffer.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "framework/config.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/video.h"

// Turns host key states, key events and text into per-key states, typed characters and the
// framework's shortcuts, all kept in vemo_keys. vemo_keys_sample rebuilds the tables from a
// snapshot of the host's keys, while vemo_key_event_mods and vemo_key_down bring in single events
// between samples. Characters pass through vemo_accept_char, which takes out the shortcuts, into
// the key buffer. vemo_pump_end closes a pump: from the states as they then stand it adds the last
// buffer entries and latches presses in pressed. Those latches and the buffer last until
// vemo_take_keys.
vemo_key_tables vemo_keys;
int vemo_system_active = 1;
int last_inactive_time;

namespace {

constexpr unsigned first_repeat_ms = 500;
constexpr unsigned repeat_ms = 80;
constexpr int ctrl_filter_ms = 40; // a character this soon after an accepted one under Ctrl is a double
constexpr int tab_focus_ms = 39;   // a Tab this soon after focus returned is dropped

// Host ms differences, wrapping like the tick counter.
int ms_since(int then, int now) { return int(unsigned(now) - unsigned(then)); }

bool held(int code) { return vemo_get_key_state(code) != 0; }

// Raises only 0 to 1, so a repeat state of 3 survives. With last_vemokey still 0, the 1 reads as a
// fresh press in scancode_state.
void mark_down(int scancode) {
    if (scancode >= 0 && scancode < VEMO_KEYS && vemo_keys.vemokey[scancode] == 0) vemo_keys.vemokey[scancode] = 1;
}

// The modifier keys and their bits.
constexpr struct {
    unsigned mod;
    int key;
} modifier_keys[] = {{VEMO_MOD_LCTRL, VEMO_KEY_LCTRL}, {VEMO_MOD_RCTRL, VEMO_KEY_RCTRL},
                     {VEMO_MOD_LALT, VEMO_KEY_LALT},   {VEMO_MOD_RALT, VEMO_KEY_RALT},
                     {VEMO_MOD_LGUI, VEMO_KEY_LGUI},   {VEMO_MOD_RGUI, VEMO_KEY_RGUI},
                     {VEMO_MOD_LSHIFT, VEMO_KEY_LSHIFT}, {VEMO_MOD_RSHIFT, VEMO_KEY_RSHIFT}};

// What host scancode s stands for through the scancode map (itself when unmapped).
int mapped(int s) {
    // A map entry of 0 means unmapped; one outside the table is ignored, so the result is a valid
    // index whenever s is.
    const int to = s >= 0 && s < VEMO_KEYS ? cconfig.map_scancodes[s] : 0;
    return to > 0 && to < VEMO_KEYS ? to : s;
}

bool mod_held(unsigned mods) { return (vemo_keys.mods & mods) != 0; }

// Ctrl held without Alt or either Shift: the combination of the framework's shortcuts.
bool plain_ctrl() { return mod_held(VEMO_MOD_CTRL) && !mod_held(VEMO_MOD_ALT | VEMO_MOD_SHIFT); }

[[noreturn]] void quit_now() {
    vemo_exit();
    exit(0);
}

// A key-buffer entry typed with mods held (by default those held now).
void push_key(int value, vemo_pump_state *pump, uint32_t mods = vemo_keys.mods) {
    if (vemo_keys.buffer_pos >= VEMO_KEY_BUFFER) return;
    vemo_keys.buffer_mods[vemo_keys.buffer_pos] = mods;
    vemo_keys.buffer[vemo_keys.buffer_pos++] = value;
    if (pump) pump->typed = 1;
}

// What a US keyboard types for the symbol, plain and with Shift; 0 for nothing.
int us_keyboard_char(SDL_Keycode k, bool shift) {
    if ((k >= 'a' && k <= 'z') || k == ' ') return int(k);
    static constexpr char plain[] = "1234567890-=`[];'\\,./";
    static constexpr char shifted[] = "!@#$%^&*()_+~{}:\"|<>?";
    // strchr would find the terminator for 0, and a large keycode could match once cut down to a
    // char. The two strings must stay aligned: ';' is at index 15 in plain, and shifted[15] is
    // ':'.
    if (k <= 0 || k > 127) return 0;
    const char *at = std::strchr(plain, int(k));
    if (!at) return 0;
    return shift ? shifted[at - plain] : *at;
}

} // namespace

unsigned vemo_modifier_of(int scancode) {
    for (auto m : modifier_keys)
        if (m.key == scancode) return m.mod;
    return 0;
}

void vemo_keys_init() {
    vemo_keys = {};
    vemo_system_active = 1;
    last_inactive_time = 0;
}

void vemo_keys_exit() {}

void vemo_keys_sample(const uint8_t *host_down, unsigned mods, int now) {
    // Collected apart from vemokey, whose old values must still move to last_vemokey. Host keys
    // mapped to the same code merge here.
    int fresh[VEMO_KEYS] = {};
    vemo_keys.mapped_mods = 0;
    for (int s = 0; s < VEMO_KEYS; s++) {
        if (!host_down[s]) continue;
        fresh[mapped(s)] = 1;
        // The host's own modifier bits know nothing of the scancode map, so modifiers reached
        // through it are gathered separately.
        if (mapped(s) != s) vemo_keys.mapped_mods |= vemo_modifier_of(mapped(s));
    }
    for (int i = 0; i < VEMO_KEYS; i++) {
        // One timer serves all keys, so a new press also delays the repeat of those already held.
        // last_vemokey is read before the next line replaces it and so looks two samples back: a
        // press not yet marked by mark_down sets the timer on its first two samples.
        if (fresh[i] == 1 && vemo_keys.last_vemokey[i] == 0) vemo_keys.next_press_t = int(unsigned(now) + first_repeat_ms);
        vemo_keys.last_vemokey[i] = vemo_keys.vemokey[i];
        vemo_keys.vemokey[i] = fresh[i];
    }
    vemo_keys.mods = 0;
    for (auto m : modifier_keys) {
        if (mods & m.mod) vemo_keys.vemokey[m.key] = 1;
        if (vemo_keys.vemokey[m.key]) vemo_keys.mods |= m.mod;
    }
    // Bits in button_mods are withheld from mods only; the modifier's own entry in vemokey stays
    // set.
    vemo_keys.mods &= ~vemo_keys.button_mods;
    // A key whose timer was last set at 1000 repeats at the first sample from 1500 on. If that
    // comes at 1510, the next repeat is due at 1590; the samples between put the state back to 1.
    if (ms_since(vemo_keys.next_press_t, now) >= 0) {
        for (int i = 0; i < VEMO_KEYS; i++) {
            if (vemo_keys.vemokey[i] != 1 || vemo_keys.block_vemokey[i]) continue;
            vemo_keys.vemokey[i] = 3;
            vemo_keys.press_mods[i] = vemo_keys.mods;
        }
        vemo_keys.next_press_t = int(unsigned(now) + repeat_ms);
    }
    for (int i = 0; i < VEMO_KEYS; i++) {
        if (vemo_keys.vemokey[i] != 0) continue;
        // Without this the latched press would show in frame_scancode_state as soon as the block
        // is lifted below.
        if (vemo_keys.block_vemokey[i]) vemo_keys.pressed[i] = 0; // the press went to a shortcut
        vemo_keys.block_vemokey[i] = 0;
    }
}

// Keeps mods right between samples, so a character typed just after a modifier changed gets the
// modifiers of its own moment.
void vemo_key_event_mods(int s, bool down, unsigned host_mods) {
    if (const unsigned bit = mapped(s) != s ? vemo_modifier_of(mapped(s)) : 0)
        vemo_keys.mapped_mods = down ? vemo_keys.mapped_mods | bit : vemo_keys.mapped_mods & ~bit;
    const unsigned held = (host_mods & (VEMO_MOD_SHIFT | VEMO_MOD_ALT | VEMO_MOD_CTRL)) | vemo_keys.mapped_mods;
    vemo_keys.mods = held & ~vemo_keys.button_mods;
}

void vemo_key_down(int s, int now, vemo_pump_state &pump) {
    // AltGr: while right Alt is down the Ctrl keys read as released.
    if (mod_held(VEMO_MOD_RALT)) {
        // Windows layouts report AltGr as left Ctrl with right Alt. Left set, Ctrl would be stored
        // with the character and would satisfy the Ctrl+Q test, which does not look at Alt.
        vemo_keys.mods &= ~unsigned(VEMO_MOD_LCTRL | VEMO_MOD_RCTRL);
        vemo_keys.vemokey[VEMO_KEY_LCTRL] = vemo_keys.vemokey[VEMO_KEY_RCTRL] = 0;
    }
    if (s >= 0 && s < VEMO_KEYS) {
        // From here on s is the mapped code, for press_mods and the symbol alike. A mapped key is
        // not marked at this point; it waits for the next sample unless the arrow or Ctrl cases
        // below mark it.
        if (cconfig.map_scancodes[s] != 0)
            s = cconfig.map_scancodes[s];
        else if (cconfig.map_scancodes_reverse[s] == 0)
            mark_down(s); // seen even when it is released again before the next sample
        if (s >= 0 && s < VEMO_KEYS) vemo_keys.press_mods[s] = vemo_keys.mods;
    }
    // A code out of range becomes scancode 0, the unknown key, which matches no case below.
    const SDL_Keycode k = SDL_GetKeyFromScancode(SDL_Scancode(s >= 0 && s < SDL_NUM_SCANCODES ? s : 0));

    int ch = 0;
    switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: ch = 13; break;
    case SDLK_BACKSPACE: ch = 8; break;
    case SDLK_ESCAPE: ch = 27; break;
    case SDLK_TAB:
        // With focus back at 1000, a Tab at 1039 is dropped and one at 1040 is kept. Alt+Tab
        // belongs to the window switcher.
        if (!mod_held(VEMO_MOD_ALT) && ms_since(last_inactive_time, now) > tab_focus_ms) ch = 9;
        break;
    case SDLK_RIGHT: mark_down(VEMO_KEY_RIGHT); break;
    case SDLK_LEFT: mark_down(VEMO_KEY_LEFT); break;
    case SDLK_DOWN: mark_down(VEMO_KEY_DOWN); break;
    case SDLK_UP: mark_down(VEMO_KEY_UP); break;
    default: break;
    }

    if (plain_ctrl()) {
        if (k >= 'a' && k <= 'z') {
            // Marked by symbol as well as by position, so shortcuts follow the layout: on a French
            // keyboard Ctrl with the key that types 'a' marks VEMO_KEY_A, though that key sits
            // where a US keyboard has Q.
            mark_down(VEMO_KEY_A + int(k - 'a'));
            ch = int(k);
        } else if (k >= '0' && k <= '9') {
            mark_down(k == '0' ? VEMO_KEY_0 : VEMO_KEY_1 + int(k - '1'));
            ch = int(k);
        }
    }

    if (cconfig.emulate_textinput && ch == 0) {
        const int typed = us_keyboard_char(k, mod_held(VEMO_MOD_SHIFT));
        if (typed) {
            // Held back until vemo_pump_end, with the modifiers of this moment. typed is set even
            // when the list is full, so the pump adds no -1 entry for the key.
            if (pump.emulated_count < VEMO_EMULATED_MAX) {
                pump.emulated_mods[pump.emulated_count] = vemo_keys.mods;
                pump.emulated[pump.emulated_count++] = typed;
            }
            pump.typed = 1;
        }
        return;
    }
    vemo_accept_char(ch, now, pump);
}

void vemo_text_input(const char *text, int now, vemo_pump_state &pump) {
    // Only text of a single byte passes, so characters UTF-8 writes in several bytes are dropped.
    // Under emulation vemo_key_down already supplies the characters, and taking both would double
    // them.
    if (cconfig.emulate_textinput || !text || !text[0] || text[1]) return;
    vemo_accept_char(static_cast<unsigned char>(text[0]), now, pump);
}

void vemo_accept_char(int ch, int now, vemo_pump_state &pump) {
    // Under Ctrl vemo_key_down supplies letters and digits itself, and the host may send the same
    // one as text. After one accepted at 1000, another at 1039 is dropped and one at 1040 passes.
    if (plain_ctrl() && ms_since(vemo_keys.last_ctrl_keypress_t, now) < ctrl_filter_ms) return;
    if (ch == 0) return;
    vemo_keys.last_ctrl_keypress_t = now;
    const bool alt = mod_held(VEMO_MOD_ALT), alt_f4 = alt && held(VEMO_KEY_F4);
    if (held(VEMO_KEY_F11)) {
        vemo_toggle_fullscreen();
        vemo_keys.block_vemokey[VEMO_KEY_F11] = 1;
        return;
    }
    if (ch == 13) {
        if (alt && !vemo_keys.block_vemokey[VEMO_KEY_RETURN]) {
            vemo_toggle_fullscreen();
            // The block lasts until a sample finds Return up, so holding the keys toggles only
            // once.
            vemo_keys.block_vemokey[VEMO_KEY_RETURN] = 1;
            return;
        }
        if (alt_f4) quit_now();
    } else if (alt_f4 || (ch == 'q' && mod_held(VEMO_MOD_CTRL))) {
        quit_now();
    }
    push_key(ch, &pump);
}

void vemo_pump_end(vemo_pump_state &pump) {
    if (!pump.typed) {
        for (int s = 0; s < VEMO_KEYS; s++) {
            if (vemo_get_key_state(s) == 3) {
                // A press that types nothing still gets one entry, -1, which wakes a caller
                // waiting in vemo_readkey.
                push_key(-1, nullptr);
                break;
            }
        }
    }
    for (int i = 0; i < pump.emulated_count && vemo_keys.buffer_pos < VEMO_KEY_BUFFER; i++)
        push_key(pump.emulated[i], nullptr, pump.emulated_mods[i]);
    // Latches add up over several pumps, so a short press is still there for the frame that reads
    // it.
    for (int s = 0; s < VEMO_KEYS; s++)
        if (vemo_get_key_state(s) == 3) vemo_keys.pressed[s] = 1;
}

namespace {

// Gives 0 for up or blocked, 1 for held, and 3 for a press: either the first sample of a key or a
// repeat.
int scancode_state(int s) {
    if (s < 0 || s >= VEMO_KEYS) return 0;
    if (vemo_keys.vemokey[s] == 0 || vemo_keys.block_vemokey[s]) return 0;
    if (vemo_keys.vemokey[s] == 1 && vemo_keys.last_vemokey[s] != 0) return 1;
    return 3;
}

int frame_scancode_state(int s) {
    if (s >= 0 && s < VEMO_KEYS && vemo_keys.pressed[s] && !vemo_keys.block_vemokey[s]) return 3;
    return scancode_state(s);
}

// A scancode, or a virtual code read as the first of its keys whose state is not 0.
int key_state(int code, int (*state)(int)) {
    if (code >= 0) return state(code);
    static constexpr int shift[] = {VEMO_KEY_LSHIFT, VEMO_KEY_RSHIFT, 0, 0};
    static constexpr int ctrl[] = {VEMO_KEY_LCTRL, VEMO_KEY_RCTRL, VEMO_KEY_LGUI, VEMO_KEY_RGUI};
    static constexpr int alt[] = {VEMO_KEY_LALT, VEMO_KEY_RALT, 0, 0};
    static constexpr int gui[] = {VEMO_KEY_LGUI, VEMO_KEY_RGUI, 0, 0};
    const int *keys = code == VEMO_KEY_ANY_SHIFT  ? shift
                      : code == VEMO_KEY_ANY_CTRL ? ctrl
                      : code == VEMO_KEY_ANY_ALT  ? alt
                      : code == VEMO_KEY_ANY_GUI  ? gui
                                                  : nullptr;
    if (!keys) return 0;
    for (int i = 0; i < 4 && keys[i]; i++)
        if (int s = state(keys[i])) return s;
    return 0;
}

} // namespace

int vemo_get_key_state(int code) { return key_state(code, scancode_state); }

bool vemo_key_pressed_with(int scancode, unsigned mods) {
    // The state test also guards the index, since a code outside the table reads as 0. One
    // matching bit of mods is enough.
    return scancode_state(scancode) == 3 && (vemo_keys.press_mods[scancode] & mods) != 0;
}

int vemo_get_frame_key_state(int code) { return key_state(code, frame_scancode_state); }

// Reads the tables directly, so keys blocked by a shortcut count too.
bool vemo_any_frame_key_state() {
    int32_t any = 0;
    for (int s = 0; s < VEMO_KEYS; s++) any |= vemo_keys.vemokey[s] | vemo_keys.pressed[s];
    return any != 0;
}

void vemo_take_keys() {
    vemo_keys.buffer_pos = 0;
    std::memset(vemo_keys.pressed, 0, sizeof vemo_keys.pressed);
}

int vemo_keypressed() { return vemo_keys.buffer_pos > 0 ? 1 : 0; }

// Pumps messages until an entry arrives or the program quits. The entry's modifiers are discarded
// with it, so a caller that wants them must read buffer_mods[0] first.
int vemo_readkey() {
    while (vemo_keys.buffer_pos <= 0 && !vemo_quit) vemo_handle_messages();
    if (vemo_keys.buffer_pos <= 0) return 0; // the program is quitting: nothing more will come
    const int key = vemo_keys.buffer[0];
    const size_t rest = size_t(vemo_keys.buffer_pos - 1);
    std::memmove(vemo_keys.buffer, vemo_keys.buffer + 1, sizeof(int32_t) * rest);
    std::memmove(vemo_keys.buffer_mods, vemo_keys.buffer_mods + 1, sizeof(uint32_t) * rest);
    vemo_keys.buffer_pos--;
    return key;
}

int vemo_get_any_key_down() {
    for (int s = 0; s < VEMO_KEYS; s++)
        if (s != VEMO_KEY_CAPSLOCK && vemo_keys.vemokey[s] != 0) return s;
    return 0;
}

// The result lives in one static buffer that the next call overwrites. Only ASCII letters are put
// in upper case.
const char *vemo_get_key_name(int scancode) {
    static char name[256];
    const char *sdl = scancode >= 0 && scancode < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(scancode)) : nullptr;
    if (!sdl) return std::strcpy(name, "?");
    size_t i = 0;
    for (; sdl[i] && i < sizeof name - 1; i++)
        name[i] = sdl[i] >= 'a' && sdl[i] <= 'z' ? char(sdl[i] - 'a' + 'A') : sdl[i];
    name[i] = 0;
    return name;
}
