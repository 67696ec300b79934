// The scancode viewer (`-scancodes` as the first argument): a window that lights up the
// scancodes of the keys held down and names each newly pressed one on standard output, so that
// people can write their map_scancodes line in config.txt.
#pragma once

#include <string>

struct vemo_bitmap;

// The named scancodes 0-255, four to a line, then the note on map_scancodes.
std::string vemo_scancode_list();
// One picture of the viewer on a 32-bit page of at least 800 x 480: the title and 512 cells,
// those of the keys down now lit.
void vemo_draw_scancode_viewer(vemo_bitmap *page);
// A line for every scancode that is down now and was up at the previous pump.
std::string vemo_new_scancodes();
// Runs the viewer until the window is closed or a quit shortcut is pressed, and ends the process
// with status 0 without the framework's shutdown, so config.txt is left alone. A host without a
// keyboard to read (no video, or SDL's dummy and offscreen drivers) gets one picture and the
// same ending.
[[noreturn]] void do_scancode_tester();
