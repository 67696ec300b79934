// The library opener and the empty io opener. Neither opens a library: carts get single
// functions registered by the runtime, and the os and package libraries stay out of the player.
#include "script/auxlib.h"
#include "script/lualib.h"

int luaopen_io(lua_State *) { return 0; }

void luaL_openlibs(lua_State *L) {
    luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
    lua_pop(L, 1);
}
