// Services of the console that the script engine calls. The engine links alone: each service is
// a function pointer with a harmless default, which the console replaces with its own.
#pragma once

#include "framework/fixmath.h"

// Memory reads of the @, % and $ operators (16.16 address in, 16.16 value out); default 0.
extern fix16 (*hook_ruma7_peek_1)(fix16 address);
extern fix16 (*hook_ruma7_peek_2)(fix16 address);
extern fix16 (*hook_ruma7_peek_4)(fix16 address);
// Charges API work to the virtual CPU; default nothing.
extern void (*hook_spend_cpu)(int cost);
// Maps a line of the joined program text to the line within its code tab and stores the tab's
// number through tab (when not null); default: the line unchanged and tab 0.
extern int (*hook_find_tab_line)(int line, int *tab);
// Records the message of a failed assert; default: ignored.
extern void (*hook_ruma7_assert_message)(const char *text);

// Restores every hook to its default (tests).
void ruma7_reset_console_hooks();
