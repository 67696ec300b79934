// The console's controller buttons: eight players with eight buttons each (0 left, 1 right, 2 up,
// 3 down, 4 O, 5 X, 6 pause, 7 only through the override word), sampled from the host keys,
// controllers and mouse once per console frame into pstate, with btnp's repeat timing and the
// blocks that make a held button wait for its release.
#pragma once

#include <cstdint>

// Key bindings: one scancode per binding, 0 = the default key. Index 0-5 player 0 buttons 0-5,
// 6-11 player 1 buttons 0-5, 12 the pause button, 13-18 player 2, 19-24 player 3.
constexpr int BUTTON_KEY_BINDINGS = 25;
constexpr int BUTTON_KEY_PAUSE = 12;
// The pause button's number (buttons 0-5 are the game's).
constexpr int BUTTON_PAUSE = 6;


// Samples every input into current, blocked and the repeat timers.
void read_buttons();
// Computes pressed for all buttons, runs the repeat timers and samples.
void update_buttons();
// Blocks held buttons until they are released; when a cart pause-menu item was just chosen, all
// but left and right (buttons 0 and 1).
void block_buttons(bool menu_item_chosen = false);
// The live pressed state of button b (0-7) of player p (0-7); 0 for others.
int button_pressed(int b, int p);
int button_pressed_nok(int b, int p);
// Nonzero while a key (or mouse button) of player p's button b is held.
int player_key(int b, int p);
// 0-255: the strongest controller value of player p's button b (above 128 counts as pressed).
int player_button(int b, int p);
// 0-255: button b of controller slot c.
int controller_button(int b, int c);
// Nonzero when the scancode is one of player 0's six configured button keys.
int is_key_bound(int code);
// Frames from a press to its first repeat, and between repeats, at the target frame rate.
int first_repeat_delay();
int repeat_interval();
int get_btnp_update_fps();
int get_repeat_delay();
int get_repeat_delay_2();
