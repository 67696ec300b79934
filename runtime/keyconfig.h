// The key configuration overlay and the controls screen that shows the bindings.
#pragma once

#include <cstdint>

struct vemo_bitmap;

// Key configuration: the binding asked for next (0-12; 13 once all are taken), whether every
// key has been released since the last one was taken, once all are taken why config.txt will not
// be written at exit (the reason vemo_config_may_save gave; 0 when it will be), and whether it is
// open: started and neither finished nor left (its bindings are half made).
struct keyconfig_state {
    int32_t key_index;
    int32_t ready;
    int32_t unsaved;
    int32_t open;
};
extern keyconfig_state keyconfig;
constexpr int KEYCONFIG_BINDINGS = 13;
void keyconfig_init();
// One frame of key capture.
void keyconfig_update();
// Leaving it: open (before all 13 were taken), the bindings it started with come back. Escape
// leaves it, and so does the shutdown, whatever ends the player (Ctrl+Q, the window closed, a
// stop signal), before config.txt is written.
void keyconfig_close();
// The key handler of the key configuration overlay (console overlay 1).
void keyconfig_keypress(int key);
void keyconfig_draw(vemo_bitmap *b);
void draw_paused_controls_menu(vemo_bitmap *b);
// Line i (0-12) of the key list, "<button> : <key name>"; valid until the next call.
const char *keyconfig_line(int i);
// The words beside the picture once all keys are taken, ended by a null text: that the keys will
// be saved, or that they hold for this run only and why.
struct keyconfig_words {
    const char *text;
    int y, colour;
};
const keyconfig_words *keyconfig_done_words();
// Row r (0-3) of the controls screen's key names; valid until the next call.
const char *controls_key_row(int r);
// Input while the stopped console shows the key configuration overlay: keys go to the overlay,
// not to the stopped prompt. Called by the stopped console's frames; the prompt waits meanwhile.
void keyconfig_overlay_input();
// The controls screen's way into the key configuration: the K key (while no binding uses it) or
// a click on its hint line.
bool controls_keyconfig_requested();
