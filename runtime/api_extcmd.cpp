// Host commands bindings.
#include "runtime/bindings.h"
#include "runtime/runtime.h"

// Not built yet: does nothing.
int rk_extcmd(lua_State *) { return 0; }
