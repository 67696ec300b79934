// The player: its start-up, frame and shutdown entry points, and the services it gives the layers
// below it.
#pragma once

void vemo_main_init(int argc, char **argv);
void vemo_main_update();
void vemo_main_draw();
void vemo_main_exit();

// Installs what the framework, the script engine, the console hardware and the cart record ask
// of the layers above them, one record each. The program calls it once, before vemo_main.
void ruma7_install_services();

struct lua_State;

// The script state that runs the current program (null while none does).
extern lua_State *L0;

// Status-line message for a number of milliseconds; returns the time it disappears.
int show_message(const char *text, int milliseconds);
// One line of console text in a colour.
void ruma_print_col(const char *text, int colour);
// Raises a script error with the message on behalf of a script function. Returns 0 during the
// reset glitch, which swallows errors, and 1 (message printed) while no program runs.
int ruma7_runtime_error(const char *message);
