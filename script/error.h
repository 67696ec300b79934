// How errors and yields unwind: one pair of engine macros over C++ exceptions.
//
// A protected region links a recovery record (lua_longjmp) into the thread and runs its body
// inside luai_try; luai_throw stores nothing itself: the thrower writes the status into the
// innermost record, then throws the small engine exception, which only luai_try catches.
// Destructors of objects in the abandoned frames run as usual.
#pragma once

#include "script/assert.h"
#include "script/lua.h"

// A recovery point of a thread.
struct lua_longjmp {
    lua_longjmp *previous;
    volatile int status; // status code handed to the recovery point
};

// The engine's exception; carries the status for convenience and the record it was raised to.
struct luai_unwind {
    int status;
    const lua_longjmp *target;
};

// The innermost luai_try on the native stack catches every throw, so the record thrown to must be
// its own: a throw to another record (an error raised on a thread that is not running) would
// leave its status in the wrong place.
#define luai_throw(L, c) throw luai_unwind{(c)->status, (c)}
#define luai_try(L, c, body)                                                                       \
    try {                                                                                          \
        body;                                                                                      \
    } catch (const luai_unwind &unwind) {                                                          \
        script_assert(unwind.target == (c));                                                       \
        if ((c)->status == LUA_OK) (c)->status = -1;                                               \
    }

// Body of a protected region.
using Pfunc = void (*)(lua_State *L, void *ud);

// Raises status errcode: to the thread's innermost recovery point; without one the thread dies
// and the error goes to the main thread's recovery point, or to the panic function and abort.
[[noreturn]] void luaD_throw(lua_State *L, int errcode);
// Runs f(L, ud) with a new recovery point; returns its status (LUA_OK when nothing was thrown).
int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud);

// Runtime error with a formatted message (see luaO_pushvfstring). No position prefix is added;
// the current line of a script frame goes to ruma7_runtime_line.
[[noreturn]] void luaG_runerror(lua_State *L, const char *fmt, ...);
// Raises the value on top of the stack as a runtime error.
[[noreturn]] void luaG_errormsg(lua_State *L);
