// Compiling program text into a function.
#pragma once

#include <cstddef>

#include "script/lua.h"

// Compiles length bytes of program text under the chunk name (as given to the parser, e.g.
// "=cart") in a protected region. On success pushes the main closure (its upvalues closed and
// nil) and returns LUA_OK; otherwise pushes the error message and returns the status
// (LUA_ERRSYNTAX, LUA_ERRMEM). Text that begins with the binary-chunk signature byte is refused.
int ruma7_compile_text(lua_State *L, const char *text, size_t length, const char *chunkname);
