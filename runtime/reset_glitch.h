// The reset glitch (ctrl-r and reset()) and the machine's full reboot.
#pragma once

// The reset glitch's length in console frames: 12 at 60 fps, else 6.
int reset_glitch_length();
// Starts the reset glitch unless it runs or the last accepted start was at most 500 ms before
// now; 1 when started (now becomes the last reset time).
int start_reset_glitch(int now);
// One glitch step per console frame: counts the frame, scrambles console memory once in the
// second and at the end asks for a fresh run with the parameters the cart ran with.
void update_reset_glitch();
// The full reset of the reboot and shutdown commands: new cart records and code tabs, the console
// state cleared group by group (surfaces, page formats and draw target kept consistent), unsaved
// cart data written first, and the boot sequence replayed from its start.
void reboot_machine();
