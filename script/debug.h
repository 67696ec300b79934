// Debug information of running calls: current lines, names of variables and called functions,
// the runtime errors that name them, and the global names that tracebacks give functions. The
// debug library itself ("trace" and the dormant debug table) is declared in libs.h.
#pragma once

#include "script/state.h"

// Index of the instruction a script frame is running (its saved position less one).
int luaG_pcRel(const Instruction *pc, const Proto *p);
// Line of instruction pc of p; 0 when p carries no line information.
int luaG_getfuncline(const Proto *p, int pc);
// Current line of a script frame; 0 without line information, -1 for a native frame.
int luaG_currentline(CallInfo *ci);

// The name and kind ("global", "local", "field", "method", "upvalue", "constant") of whatever
// register reg holds at instruction pc of p; null when unknown.
const char *getobjname(const Proto *p, int pc, int reg, const char **name);

// Runtime errors that name the offending variable (no position prefix; the line goes to
// ruma7_runtime_line). op is "index", "call", "perform arithmetic on", "concatenate" or
// "get length of".
[[noreturn]] void luaG_typeerror(lua_State *L, const lua_Value *o, const char *op);
// Reports a when it is neither a string nor a number, else b.
[[noreturn]] void luaG_concaterror(lua_State *L, const lua_Value *a, const lua_Value *b);
// Reports b when a converts to a number, else a.
[[noreturn]] void luaG_aritherror(lua_State *L, const lua_Value *a, const lua_Value *b);
// "attempt to compare two %s values" / "attempt to compare %s with %s".
[[noreturn]] void luaG_ordererror(lua_State *L, const lua_Value *a, const lua_Value *b);

// Pushes onto L the global name ("g" or "g.f") of the function of activation ar and returns 1,
// or pushes nothing and returns 0. The search follows the traversal order of the globals table
// and looks one level into table-valued globals. The second form is for an activation of another
// thread L1.
int pushglobalfuncname(lua_State *L, lua_Debug *ar);
int pushglobalfuncname(lua_State *L, lua_State *L1, lua_Debug *ar);

// For line n of the compiled text: the line within its code tab and the tab, as 16.16 numbers,
// through the console's tab-line mapping.
lua_Number get_ruma7_line(int n);
lua_Number get_ruma7_tab(int n);
