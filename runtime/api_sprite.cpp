// Sprite and map bindings.
#include "runtime/bindings.h"
#include "runtime/runtime.h"

// Not built yet: each does nothing (a fast call still gives its single number, 0).
int rk_spr(lua_State *) { return 0; }
int rk_sspr(lua_State *) { return 0; }
int rk_map(lua_State *) { return 0; }
int rk_mget(lua_State *) { return 0; }
int rk_mset(lua_State *) { return 0; }
int rk_fget(lua_State *) { return 0; }
int rk_fset(lua_State *) { return 0; }
int rk_tline(lua_State *) { return 0; }
