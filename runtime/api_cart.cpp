// Cart and file functions bindings.
#include "runtime/bindings.h"
#include "runtime/runtime.h"

#include "hardware/console_state.h"
#include "cart/storage/storage.h"
#include "script/lua.h"

// Not built yet: each does nothing (a fast call still gives its single number, 0).
int rk_reset(lua_State *) { return 0; }
int rk_folder(lua_State *) { return 0; }
int rk_ls(lua_State *) { return 0; }
int rk_cd(lua_State *) { return 0; }
int rk_mkdir(lua_State *) { return 0; }
int rk_backup(lua_State *) { return 0; }
int rk_install_demos(lua_State *) { return 0; }
int rk_install_games(lua_State *) { return 0; }
int rk_keyconfig(lua_State *) { return 0; }
int rk_delvio(lua_State *) { return 0; }
int rk_reload(lua_State *) { return 0; }
int rk_cstore(lua_State *) { return 0; }
int rk_load(lua_State *) { return 0; }
int rk_save(lua_State *) { return 0; }
int rk_run(lua_State *) { return 0; }
int rk_reboot(lua_State *) { return 0; }
int rk_shutdown(lua_State *) { return 0; }
int rk_info(lua_State *) { return 0; }
int rk_export(lua_State *) { return 0; }
int rk_import(lua_State *) { return 0; }
int rk_help(lua_State *) { return 0; }
int rk_scoresub(lua_State *) { return 0; }
int rk_login(lua_State *) { return 0; }

// "stop": ends the program at the next frame (the printing of its arguments comes with print).
int rk_stop(lua_State *) {
    if (pstate.reset_glitch_frames > 0) return 0;
    save_cdata();
    pstate.pending_command = 2;
    pstate.camera_x = pstate.camera_y = 0;
    lua_cpu_superyield();
    return 0;
}
