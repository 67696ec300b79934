// Text compilation refuses binary chunks: untrusted program text never loads as bytecode.
#include "script/error.h"
#include "script/object.h"
#include "script/undump.h"

void luaU_checktext(lua_State *L, int firstchar) {
    if (firstchar != LUA_SIGNATURE_BYTE) return;
    luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", "binary", "t");
    luaD_throw(L, LUA_ERRSYNTAX);
}
