// Input and sound bindings.
#include "runtime/bindings.h"
#include "runtime/runtime.h"

// Not built yet: each does nothing (a fast call still gives its single number, 0).
int rk_btn(lua_State *) { return 0; }
int rk_btnp(lua_State *) { return 0; }
int rk_music(lua_State *) { return 0; }
int rk_sfx(lua_State *) { return 0; }
