// Drawing bindings.
#include "runtime/bindings.h"
#include "runtime/runtime.h"

// Not built yet: each does nothing (a fast call still gives its single number, 0).
int rk_camera(lua_State *) { return 0; }
int rk_clip(lua_State *) { return 0; }
int rk_cls(lua_State *) { return 0; }
int rkf_pset(lua_State *) { return 0; }
int rkf_pget(lua_State *) { return 0; }
int rk_color(lua_State *) { return 0; }
int rk_print(lua_State *) { return 0; }
int rk_cursor(lua_State *) { return 0; }
int rkf_rect(lua_State *) { return 0; }
int rkf_rectfill(lua_State *) { return 0; }
int rk_rrect(lua_State *) { return 0; }
int rk_rrectfill(lua_State *) { return 0; }
int rk_circ(lua_State *) { return 0; }
int rk_circfill(lua_State *) { return 0; }
int rk_oval(lua_State *) { return 0; }
int rk_ovalfill(lua_State *) { return 0; }
int rk_line(lua_State *) { return 0; }
int rk_pal(lua_State *) { return 0; }
int rk_palt(lua_State *) { return 0; }
int rk_fillp(lua_State *) { return 0; }
int rk_sget(lua_State *) { return 0; }
int rk_sset(lua_State *) { return 0; }
int rk_map_display(lua_State *) { return 0; }
