// Binary chunks. Program text that begins with the binary-chunk signature is never compiled.
#pragma once

#include "script/lua.h"

// The first byte of a binary chunk.
constexpr int LUA_SIGNATURE_BYTE = 0x1B;

// Called by text compilation with the first byte of the text: raises the syntax error
// "attempt to load a binary chunk (mode is 't')" when it is the signature's first byte.
void luaU_checktext(lua_State *L, int firstchar);
