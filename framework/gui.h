// GUI elements: rectangles with a handler function, kept in a fixed pool, that receive mouse,
// wheel, click, key and draw messages. Once per host frame the frame loop runs one pass over them
// (vemo_process_gui). The pass itself is a function of the mouse snapshot and the time
// (vemo_gui_pass), so tests drive it directly.
#pragma once

struct cpod;
struct vemo_bitmap;
struct vemo_guie;

// Receives every message of its element with the message's three arguments; its result is unused.
using vemo_gui_handler = void (*)(vemo_guie *e, int a, int b, int c, int message);

// Element kinds the framework knows.
enum : int {
    VEMO_GUIE_TEXT_FIELD = 4, // gets keys while it has the keyboard focus
    VEMO_GUIE_ALL_KEYS = 7,   // gets every key
};

// Element flags.
enum : int {
    VEMO_GUIE_HOVER = 1,     // the mouse is inside
    VEMO_GUIE_PRESSED = 2,   // a press began on it and the button is still down
    VEMO_GUIE_FOCUS = 0x10,  // keyboard focus
    VEMO_GUIE_RAISED = 0x20, // keeps the mouse against elements later in the order
};

// Messages, with the handler's a, b, c. "Mouse" is the mouse x, y in back-page pixels.
enum : int {
    VEMO_GUI_ENTER = 1,           // mouse, buttons
    VEMO_GUI_LEAVE = 2,           // mouse, buttons
    VEMO_GUI_HOVER = 3,           // mouse, 0: over it, no button down, not pressed
    VEMO_GUI_PRESS = 4,           // mouse, buttons: a press began over it
    VEMO_GUI_HELD = 5,            // mouse, buttons: pressed and a button still down
    VEMO_GUI_RELEASE = 6,         // mouse, 0: the buttons went up after a press
    VEMO_GUI_DRAW = 7,            // mouse, buttons (sent by broadcast)
    VEMO_GUI_KEY = 9,             // key code, 0, 0
    VEMO_GUI_DOUBLE_CLICK = 11,   // mouse, buttons: at press time
    VEMO_GUI_CLICK = 12,          // mouse, the buttons that were down
    VEMO_GUI_DOUBLE_RELEASE = 15, // mouse, the buttons that were down: a second release close by
    VEMO_GUI_WHEEL = 16,          // wheel x, wheel y, buttons
    VEMO_GUI_DROP = 17,           // mouse, 0: the buttons went up over the hovered element
    VEMO_GUI_TRIPLE_CLICK = 18,   // mouse, buttons: at press time
};

// An element; every field is zero when it is added, then the rectangle, kind, target and handler
// are filled in. A point is inside when x <= px < x + w and y <= py < y + h.
struct vemo_guie {
    int type;
    int x, y, w, h;
    int flags;
    vemo_bitmap *target; // what it draws into; its width also scales the double-click distance
    vemo_gui_handler handler;
    void *data; // the element's own object
};

constexpr int VEMO_GUI_POOL_SIZE = 1024;
// The pool: a pea pod of VEMO_GUI_POOL_SIZE records. Element order is the pod's dense order,
// element identity its slot number. Null outside vemo_gui_init .. vemo_gui_exit.
extern cpod *vemo_gui;

// What the pass keeps between frames. Times are host milliseconds.
struct vemo_gui_clicks {
    int click1_x, click1_y, click1_t; // the last press
    int click1b_t;                    // the last double click
    int click2_x, click2_y, click2_t; // the last release
    int lmb;                          // the buttons of the previous pass
    int lmb_drop;
};
extern vemo_gui_clicks vemo_gui_click;

void vemo_gui_init();
void vemo_gui_exit();

// The slot taken, or -1 when the pool is full or missing.
int vemo_add_guie(vemo_bitmap *target, int x, int y, int w, int h, int type, vemo_gui_handler handler);
// Frees the slot; nothing is destroyed.
void vemo_delete_guie(int slot);
// Frees every slot; a button down now does not count as a new press.
void vemo_gui_clear();
int vemo_gui_num_elements();
// The slot's record; null without a pool or for a slot outside the pool.
vemo_guie *vemo_get_gui_element(int slot);
// The highest slot number of an element with the hover flag; -1 when none.
int vemo_gui_cursor_element();
void vemo_gui_elevate_element(vemo_guie *e);

// Sends the message with the mouse position and buttons to every element in order (type 0) or to
// every element of that type. Handlers may add and remove elements meanwhile.
void vemo_gui_broadcast(int message, int type);
// Sends the message to the element in the slot, if the slot holds one: with the mouse position
// and buttons, or with the caller's arguments.
void vemo_gui_message(int slot, int message);
void vemo_gui_message_ex(int slot, int message, int a, int b, int c);
// A key to every text field with the keyboard focus and every element of kind 7, in order.
void vemo_gui_key_event(int key);
// The focus flag on e alone (null: on none).
void vemo_gui_set_keyboard_focus(vemo_guie *e);
// The first element in order with the focus flag, or null.
vemo_guie *vemo_gui_get_keyboard_focus();

// One pass with the mouse at (mx, my) in back-page pixels, these buttons (bit 0 left, 1 right,
// 2 middle) and now in host ms. Nothing without a pool or an element; otherwise the handlers run
// under the audio lock, and the input layer's quick click (click_button of vemo_state) is used up.
void vemo_gui_pass(int mx, int my, int buttons, int now);
// One pass for the frame loop: reads the mouse and the time only when there are elements.
void vemo_process_gui();
