// The pause menu: its rows, its input and drawing, and the sound held while it is open.
#pragma once

#include <cstdint>

struct vemo_bitmap;

// Pause states of app.pause_state.
enum : int32_t { PAUSE_CLOSED = 0, PAUSE_MENU = 1, PAUSE_KEYCONFIG = 2, PAUSE_CONTROLS = 3, PAUSE_OPTIONS = 4 };
// One row of the pause menu: its label (at most 16 characters) and its action code. The row count
// and the selected row are app.menu_rows and app.menu_selected.
struct pause_menu_item {
    char label[68];
    int32_t action;
};
constexpr int PAUSE_MENU_ROWS_MAX = 16;
extern pause_menu_item paused_menu_item[PAUSE_MENU_ROWS_MAX];
// Row action codes (the cart's items 1-5 are PAUSE_ACTION_CART_ITEM + item).
enum : int32_t {
    PAUSE_ACTION_CONTINUE = 0, PAUSE_ACTION_RESET = 1, PAUSE_ACTION_FAVOURITE = 2, PAUSE_ACTION_BROWSER = 3,
    PAUSE_ACTION_STOP = 4, PAUSE_ACTION_BREADCRUMB = 5, PAUSE_ACTION_QUIT = 6, PAUSE_ACTION_UPDATE = 7,
    PAUSE_ACTION_OPTIONS = 8, PAUSE_ACTION_SOUND = 9, PAUSE_ACTION_FULLSCREEN = 10, PAUSE_ACTION_BACK = 11,
    PAUSE_ACTION_KEYCONFIG = 12, PAUSE_ACTION_CONTROLS = 13, PAUSE_ACTION_VOLUME = 19,
    PAUSE_ACTION_CART_ITEM = 256,
};
// Fills the rows for the current pause state (main menu, options page; none on the others).
void build_paused_menu();
// Once per game frame: the update prompt, and a pause press opening the menu (unless the cart
// swallows it through 0x5f30).
void update_paused_menu();
// The menu's input for one pause-menu frame in the main menu or on the options page.
void process_paused_keypresses();
// One pause-menu frame's input for the open screen: key capture, the controls screen's pause
// press, or the menu (typed keys first).
void paused_menu_frame();
// The menu, the key configuration or the controls screen onto the back page.
void draw_paused_menu(vemo_bitmap *b);
// Text in the console font, one colour, for the pause screens.
void draw_menu_text(vemo_bitmap *b, const char *text, int x, int y, int colour);
// Once per update while a program runs: the audio output is suspended while the pause overlay is
// open or a chosen item waits for the cart (unless 0x5f2f holds 2) and always with 0x5f2f at 1;
// after a suspension the sound returns on the fifth update.
void update_paused_audio();
// Appends one row (label cut to 16 characters) while there is room.
void add_paused_menu_item(const char *label, int action);
// Sets the pause state; leaving the menu empties the typed-key queue.
void set_paused_menu_state(int state);
// Opens the pause overlay in state (menu or controls screen) with its rows rebuilt; the selection
// moves to row 0 when select_first. Blocks the held buttons and the escape key.
void open_paused_menu(int state, bool select_first);
// Pause-button hold of one update (frames held, time of the last change): true when the menu should
// open although the cart swallows short presses: held more than 5 frames and more than 500 ms.
bool pause_hold_opens_menu(int32_t held_frames, int32_t since_ms);
