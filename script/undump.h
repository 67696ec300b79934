// Binary chunks: the loader, which verifies every loaded function before it can run, and the
// dumper. Program text that begins with the binary-chunk signature is never compiled as text.
#pragma once

#include "script/lua.h"
#include "script/object.h"
#include "script/zio.h"

// The first byte of a binary chunk.
constexpr int LUA_SIGNATURE_BYTE = 0x1B;

// Size of a binary chunk's header.
constexpr int LUAC_HEADERSIZE = 18;

// Called by text compilation with the first byte of the text: raises the syntax error
// "attempt to load a binary chunk (mode is 't')" when it is the signature's first byte.
void luaU_checktext(lua_State *L, int firstchar);

// Loads a binary chunk from z, whose first byte (27) the caller has consumed; buff is scratch
// space for strings (also the check's scratch space). Every function of the chunk is checked
// before the closure is returned (also left on the stack): a chunk that is malformed, whose code
// could reach outside its registers, constants, upvalues or instructions, or could break what
// the interpreter takes on trust (instruction pairs, open results, loop registers), raises
// "%s: %s precompiled chunk" with LUA_ERRSYNTAX.
LClosure *luaU_undump(lua_State *L, ZIO *z, Mbuffer *buff, const char *name);

// Writes prototype f as a binary chunk through writer; strip leaves out the debug information.
// Returns the writer's first non-zero status, or 0.
int luaU_dump(lua_State *L, const Proto *f, lua_Writer writer, void *data, int strip);

// Fills h with the header of this engine's binary chunks.
void luaU_header(lu_byte *h);
