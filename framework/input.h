// Input: the event pump, the key tables with their auto-repeat and the key buffer, typed text, the
// mouse with its page mapping and lock, controllers, dropped files and focus.
//
// The key rules are functions of a keyboard snapshot and the time (vemo_keys_sample,
// vemo_key_down, vemo_accept_char), so tests drive them directly; the pump feeds them from SDL.
// Scancodes are SDL's (USB HID usage numbers); 500 and 501 stand for the left and right GUI keys.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;
typedef struct _SDL_GameController SDL_GameController;
typedef struct _SDL_Joystick SDL_Joystick;
struct vemo_bitmap;

constexpr int VEMO_KEYS = 512;
constexpr int VEMO_KEY_BUFFER = 32;
constexpr int VEMO_EMULATED_MAX = 64;

// Scancodes the framework itself looks at.
enum : int {
    VEMO_KEY_A = 4,
    VEMO_KEY_1 = 30,
    VEMO_KEY_0 = 39,
    VEMO_KEY_RETURN = 40,
    VEMO_KEY_ESCAPE = 41,
    VEMO_KEY_BACKSPACE = 42,
    VEMO_KEY_TAB = 43,
    VEMO_KEY_CAPSLOCK = 57,
    VEMO_KEY_F4 = 61,
    VEMO_KEY_F11 = 68,
    VEMO_KEY_RIGHT = 79,
    VEMO_KEY_LEFT = 80,
    VEMO_KEY_DOWN = 81,
    VEMO_KEY_UP = 82,
    VEMO_KEY_LCTRL = 224,
    VEMO_KEY_LSHIFT = 225,
    VEMO_KEY_LALT = 226,
    VEMO_KEY_RCTRL = 228,
    VEMO_KEY_RSHIFT = 229,
    VEMO_KEY_RALT = 230,
    VEMO_KEY_LGUI = 500,
    VEMO_KEY_RGUI = 501,
};
// Virtual codes for vemo_get_key_state: either key of a pair (Ctrl also takes the GUI keys).
enum : int { VEMO_KEY_ANY_GUI = -3, VEMO_KEY_ANY_ALT = -4, VEMO_KEY_ANY_CTRL = -5, VEMO_KEY_ANY_SHIFT = -6 };

// ---- Keyboard

// The key tables. A state is 0 up, 1 down, 3 just pressed or auto-repeated in this frame.
// A key is read with the modifiers held at its press, as its event carries them: the modifier keys
// of the tables show the keyboard as the pump began, before the events it handles, which may have
// queued through a long frame.
struct vemo_key_tables {
    int32_t vemokey[VEMO_KEYS];
    int32_t last_vemokey[VEMO_KEYS];  // vemokey before the latest sample
    int32_t block_vemokey[VEMO_KEYS]; // 1: reads as up until released (shortcut keys)
    int32_t buffer[VEMO_KEY_BUFFER];  // typed characters 1-255 and -1 markers
    int32_t buffer_pos;               // entries in use
    int32_t pressed[VEMO_KEYS];       // 1: read 3 in a pump since the consumer last took the keys
    int32_t next_press_t;             // host ms of the next auto-repeat of held keys
    int32_t last_ctrl_keypress_t;     // host ms of the last accepted character
    // Modifiers (VEMO_MOD_ bits): held as of the latest key event (the sample's until one comes);
    // those held through the scancode map; held with each key's latest press or repeat; held
    // with each key-buffer entry when it was typed.
    uint32_t mods;
    uint32_t mapped_mods;
    uint32_t press_mods[VEMO_KEYS];
    uint32_t buffer_mods[VEMO_KEY_BUFFER];
    // Modifiers the application reads as buttons now (a game's keys, set before each pump): they
    // are left out of mods, so that they make no shortcut, and their keys read as any other key.
    uint32_t button_mods;
};
// The VEMO_MOD_ bit of a modifier key's scancode; 0 for a key that is none.
unsigned vemo_modifier_of(int scancode);
extern vemo_key_tables vemo_keys;

// Focus: the application is active; host ms at which it last became active.
extern int vemo_system_active;
extern int last_inactive_time;

// What one pass of the pump keeps between its events.
struct vemo_pump_state {
    int typed;       // a character went into the key buffer
    int button_down; // a mouse button went down
    int emulated[VEMO_EMULATED_MAX];
    uint32_t emulated_mods[VEMO_EMULATED_MAX]; // the modifiers held at each one's press
    int emulated_count;
};

// Host modifier bits for vemo_keys_sample (SDL's KMOD_ values).
enum : unsigned {
    VEMO_MOD_LSHIFT = 0x1,
    VEMO_MOD_RSHIFT = 0x2,
    VEMO_MOD_LCTRL = 0x40,
    VEMO_MOD_RCTRL = 0x80,
    VEMO_MOD_LALT = 0x100,
    VEMO_MOD_RALT = 0x200,
    VEMO_MOD_LGUI = 0x400,
    VEMO_MOD_RGUI = 0x800,
    VEMO_MOD_SHIFT = VEMO_MOD_LSHIFT | VEMO_MOD_RSHIFT,
    VEMO_MOD_ALT = VEMO_MOD_LALT | VEMO_MOD_RALT,
    // Ctrl as the shortcuts count it: the GUI keys too (VEMO_KEY_ANY_CTRL).
    VEMO_MOD_CTRL = VEMO_MOD_LCTRL | VEMO_MOD_RCTRL | VEMO_MOD_LGUI | VEMO_MOD_RGUI,
};

void vemo_keys_init();
void vemo_keys_exit();
// One keyboard sample: host_down holds 512 entries, nonzero for a key that is down (SDL's
// keyboard state array); mods the host modifier bits; now host ms. Runs the scancode map, the
// auto-repeat and the release of blocks.
void vemo_keys_sample(const uint8_t *host_down, unsigned mods, int now);
// A key event of host scancode s, down or up, with the host's modifiers after it (SDL's
// keysym.mod): the modifiers that hold from it on (vemo_keys.mods). The pump calls it before
// vemo_key_down.
void vemo_key_event_mods(int scancode, bool down, unsigned host_mods);
// A key-down event of scancode s (the host's own repeats included), read with vemo_keys.mods:
// marks, shortcuts, the emulated text and the character it types.
void vemo_key_down(int scancode, int now, vemo_pump_state &pump);
// A text event: one byte goes to vemo_accept_char, anything longer is ignored.
void vemo_text_input(const char *text, int now, vemo_pump_state &pump);
// A typed character: the Ctrl double-press filter, the full-screen and quit shortcuts, the buffer.
void vemo_accept_char(int ch, int now, vemo_pump_state &pump);
// End of a pump: the -1 marker for keys that typed nothing, then the emulated characters, each
// with the modifiers of its press.
void vemo_pump_end(vemo_pump_state &pump);

// 0, 1 or 3 for scancode 0-511 or a virtual code; 0 for anything else.
int vemo_get_key_state(int code);
// True when scancode reads 3 and one of mods (VEMO_MOD_ bits) was held at that press or repeat:
// a shortcut read with the modifiers of its press, whatever the keyboard shows since.
bool vemo_key_pressed_with(int scancode, unsigned mods);
// The key buffer and the presses belong to one consumer that may run less often than the pump
// (the console's frames): both gather over pumps until it takes them, so nothing typed or
// pressed between two of its frames is lost, and nothing is seen twice.
// The key state as that consumer sees it: 3 for a key that read 3 in a pump since the last
// vemo_take_keys and is not blocked (a key blocked meanwhile has spent its press), else the
// state of vemo_get_key_state.
int vemo_get_frame_key_state(int code);
// False when vemo_get_frame_key_state reads 0 for every code: no key down and none pressed since
// the last vemo_take_keys.
bool vemo_any_frame_key_state();
// The consumer has read the key buffer and the presses: empties both.
void vemo_take_keys();
int vemo_keypressed();
// Takes the first key-buffer entry, pumping messages while there is none; 0 when the program
// starts to quit (vemo_quit) while it waits.
int vemo_readkey();
// The first scancode (Caps Lock aside) whose state is not 0; 0 when none.
int vemo_get_any_key_down();
// SDL's name for the scancode with a-z upper-cased, in one shared buffer; "?" without a name.
const char *vemo_get_key_name(int scancode);

// ---- The pump

// Sleeps the foreground or background time, samples the keyboard, handles every pending event,
// then ends the pump. Returns 0.
int vemo_handle_system_messages();
// One host event, with now in host ms. A quit request, Alt+F4 and Ctrl+Q shut down and end the
// process with status 0.
void vemo_handle_event(const SDL_Event &e, int now, vemo_pump_state &pump);
// 1 when drawing to a framebuffer, when the application is active or a window has keyboard
// focus.
int vemo_is_app_active();

// ---- Mouse

// The cursor bitmap (the host cursor is hidden; nothing in the player draws this one).
extern vemo_bitmap *vemo_mouse_bmp;
extern vemo_bitmap *vemo_current_mouse_bmp;
extern int vemo_mouse_focus_x, vemo_mouse_focus_y;
extern int mouse_visible;
// The virtual pointer in window pixels while the mouse is locked.
extern int virtual_mx, virtual_my;

void vemo_mouse_init();
// Destroys the cursor bitmap (vemo_video_exit calls it at shutdown).
void vemo_mouse_exit();
// Position in back-page pixels and buttons (bit 0 left, 1 right, 2 middle); each may be null.
void vemo_get_mouse(int *x, int *y, int *buttons);
// The pointer position in window pixels mapped into a page of page_w x page_h shown in the
// destination rectangle rect (x, y, w, h); the position itself when rect has no area.
void vemo_map_mouse_to_page(int px, int py, const int rect[4], int page_w, int page_h, int *x, int *y);
void vemo_lock_mouse_cursor(int on);
// Locked motion of the pointer to window position (x, y): moves the virtual pointer, adds to the
// motion accumulators and returns the pointer to the window's centre.
void vemo_mouse_locked_motion(SDL_Window *window, int x, int y);
void vemo_get_mouse_deltas(int *dx, int *dy);
void vemo_set_mouse(int x, int y);
void vemo_draw_mouse_cursor(vemo_bitmap *page);
void vemo_set_mouse_bmp(vemo_bitmap *bmp);
void vemo_set_mouse_focus(int x, int y);
void vemo_hide_mouse();
void vemo_show_mouse();

// ---- Controllers

constexpr int VEMO_CONTROLLER_SLOTS = 8;

struct vemo_controller_slot {
    SDL_GameController *controller; // a device with a game-controller mapping
    SDL_Joystick *joystick;         // a device without one
    int32_t instance_id;
    int32_t axis_valid[32];         // axis k has been seen near its centre
    uint32_t button_valid;          // button k has been seen released
};
extern vemo_controller_slot metacon[VEMO_CONTROLLER_SLOTS];
extern int vemo_joystick_inited;
// The built-in mappings, null-ended; SDL's own list stands behind them.
extern const char *const controller_db_mapping[];

void vemo_joystick_init();
void vemo_joystick_exit();
int vemo_count_joysticks();
// True while some slot holds a device: without one every controller reads as nothing pressed.
bool vemo_any_controller();
// Stick (axes 0 and 1) and buttons 0-20 of a slot; zeros for a slot not in use.
void vemo_get_joystick(int slot, int *x, int *y, int *buttons);
void vemo_get_joystick_axes(int slot, int axis_x, int axis_y, int *x, int *y);
// A device arrived (device index) or left (instance id): the slots follow.
void vemo_controller_added(int device);
void vemo_controller_removed(int instance_id);
// Adds the mappings of one file of the program's folder, one per line ("//" lines are comments);
// 0 when it was read, read as vemo_load_program_file reads (one there that could not be read is
// logged). A file of mappings for every controller known holds well under 1 MB; a larger one than
// this counts as unreadable.
constexpr int64_t VEMO_CONTROLLER_MAPPINGS_MAX = 8 << 20;
int vemo_read_controller_mappings(const char *path);
// The per-user sdl_controllers.txt as vemo_joystick_init found it (after the program folder's
// one): there but unreadable, it is kept as it is, and the application says so, as it says
// config.txt's (framework/file.h).
struct vemo_kept_file;
extern vemo_kept_file vemo_controller_mappings_file;
int vemo_count_joystick_buttons(int slot);
void debug_metacon_state();
void repack_metacon();
