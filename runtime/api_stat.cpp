// System queries bindings.
#include "runtime/bindings.h"
#include "runtime/runtime.h"

// Not built yet: each does nothing (a fast call still gives its single number, 0).
int rk_stat(lua_State *) { return 0; }
