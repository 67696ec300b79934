// The error reports of a program: compile errors, runtime errors with their traceback, failed
// asserts, and the errors script functions raise.
#pragma once

struct lua_State;

// Raises a script error with the message on behalf of a script function, in the thread that runs
// it (a coroutine's error goes to its coresume). Returns 0 during the reset glitch, which swallows
// errors, and 1 (message printed) while no program runs.
int ruma7_runtime_error(const char *message);
// Records a failed assert's message (at most 254 characters); null clears it.
void ruma7_assert_message(const char *text);
// Compile message extraction, runtime message and traceback.
const char *extract_syntax_error(const char *message, int with_position);
void extract_runtime_error(const char *message);
void print_traceback(lua_State *L);
void report_compile_error(const char *message, int command);
void report_runtime_error(lua_State *L);
