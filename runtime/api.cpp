// The console API of a cart state: the 150 globals in their fixed order, the list of API names
// the tokenizer learns from them, and the conventions every binding follows for its arguments
// and colours.
#include "runtime/api.h"
#include "runtime/bindings.h"
#include "runtime/slice.h"

#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "script/libs.h"
#include "script/source_tokens.h"
#include "script/lua.h"
#include "script/state.h"

// ---------------------------------------------------------------------------------------------
// Arguments.

fix16 api_fast_arg(lua_State *L, int k) {
    // Checked before the slot is computed, since a k beyond the count would address a slot at or
    // above the stack top.
    if (k > L->nargs) return 0;
    // The arguments are the last nargs slots below top: with 3 arguments, k = 1 reads top - 3 and
    // k = 3 reads top - 1.
    const lua_Value *slot = L->top - L->nargs + (k - 1);
    return ttisnumber(slot) ? nvalue(slot) : lua_tonumber_from_tvalue(slot);
}

// Steps 1-3 of the colour reader for a present (given) or absent argument of 16.16 value v.
static int colour_from(bool given, fix16 v) {
    // An absent colour changes no draw state: the pen, fill pattern and inverted fill all stay as
    // they were.
    if (!given) return pstate.pen_colour;
    // The unsigned copy keeps the bit tests and the shift free of sign extension for negative
    // values. The colour is the low byte of the whole part, so 0x0108.0000 gives colour 8.
    const uint32_t bits = uint32_t(v);
    const int c = int(bits >> 16 & 0xff);
    pstate.pen_colour = c;
    // The masks are written for the whole part, hence the shift by 16. With colour_mode bit 0 set,
    // 0x1108.5a5a sets the pen to 8 and the pattern to 0x5a5a plus FILLP_TRANSPARENT. Without
    // 0x1000 the fraction and the other flag bits are ignored.
    if (bits & 0x1000u << 16) {
        if (pstate.colour_mode & 1) {
            // The pattern is built afresh from this value, so a flag left out of the colour is
            // cleared rather than kept from the previous pattern.
            uint32_t pattern = bits & 0xffff;
            if (bits & 0x100u << 16) pattern |= FILLP_TRANSPARENT;
            if (bits & 0x200u << 16) pattern |= FILLP_SPRITE;
            if (bits & 0x400u << 16) pattern |= FILLP_SECONDARY;
            pstate.fill_pattern = int32_t(pattern);
        }
        // Depends on its own mode bit, separate from the pattern's. A flagged colour without 0x800
        // turns inverted fill off again.
        if (pstate.colour_mode & 2) pstate.inverted_fill = (bits & 0x800u << 16) ? 1 : 0;
    }
    return c;
}

// Turns a pen value into the byte to draw. It reads the fill pattern, so it has to run after
// colour_from, which may have just changed FILLP_SECONDARY through the same argument.
static int mapped_colour(int c) {
    const int lo = pstate.draw_pal[c & 15] & 15;
    // Here the draw palette is applied first and its result indexes the secondary palette. The
    // pen's high nibble plays no part.
    if (uint32_t(pstate.fill_pattern) & FILLP_SECONDARY) return pstate.secondary_pal[lo];
    // Each nibble is mapped on its own. For pen 0x21 with draw_pal[1] = 5 and draw_pal[2] = 0x8c,
    // lo is 5 and the high part is 0xc0, giving 0xc5; the mask drops the upper bits of the second
    // entry.
    return lo | ((pstate.draw_pal[(c >> 4) & 15] << 4) & 0xff);
}

int getp_col(lua_State *L, int index, int mapped) {
    const bool given = index <= lua_gettop(L);
    // The argument is read only when present, so a missing one cannot be mistaken for colour 0,
    // which would move the pen.
    const int c = colour_from(given, given ? lua_tonumber(L, index) : 0);
    return mapped ? mapped_colour(c) : c;
}

int getp_col_fast(lua_State *L, int index) {
    // A fast call counts its arguments in nargs, where getp_col asks lua_gettop. An explicit nil
    // still counts as given: it reads as 0 and sets the pen to 0.
    const bool given = index <= L->nargs;
    return mapped_colour(colour_from(given, api_fast_arg(L, index)));
}

// "type": nothing without an argument, else the engine's type name.
static int rk_type(lua_State *L) {
    // Returning 0 means no result at all, whereas type(nil) has an argument and goes on to
    // luaB_type.
    if (lua_gettop(L) < 1) return 0;
    return luaB_type(L);
}

// ---------------------------------------------------------------------------------------------
// Registration.

enum : uint8_t { API_PLAIN = 0, API_FAST = 1, API_LISTED = 2 };

// A binding that reads or writes host files from a running cart: its real time is not in the
// cycle budget, so after each call a stop signal ends the slice.
template <lua_CFunction f> int on_host_files(lua_State *L) {
    // The result count is kept across the check because Lua needs it to find the values f left on
    // the stack. Making f a template parameter gives each wrapped binding a plain function that
    // fits in a table row.
    const int results = f(L);
    end_slice_on_stop_signal();
    return results;
}

// A change in the number of rows needs API_TABLE_ROWS changed too: extra rows fail to compile, but
// missing ones leave entries with null names and handlers that add_c_functions would still
// register. API_FAST must match how the handler reads its arguments, through nargs or through
// lua_gettop. Several names share one handler, as time and t do, and each row decides separately
// whether its name is listed.
const api_row api_table[API_TABLE_ROWS] = {
    {"deli", tremove, API_LISTED},
    {"add", tinsert, API_LISTED},
    {"del", tdel, API_LISTED},
    {"count", tcount, API_LISTED},
    {"flip", rk_flip, API_LISTED},
    {"__flip", rk_flip, API_PLAIN},
    {"__superyield", rk_superyield, API_PLAIN},
    {"reset", rk_reset, API_LISTED},
    {"camera", rk_camera, API_LISTED},
    {"clip", rk_clip, API_LISTED},
    {"cls", rk_cls, API_LISTED},
    {"folder", rk_folder, API_PLAIN},
    {"ls", rk_ls, API_LISTED},
    {"dir", rk_ls, API_PLAIN},
    {"cd", rk_cd, API_PLAIN},
    {"mkdir", rk_mkdir, API_PLAIN},
    {"backup", rk_backup, API_PLAIN},
    {"install_demos", rk_install_demos, API_PLAIN},
    {"install_games", rk_install_games, API_PLAIN},
    {"keyconfig", rk_keyconfig, API_PLAIN},
    {"delvio", rk_delvio, API_PLAIN},
    {"pset", rkf_pset, API_FAST | API_LISTED},
    {"pget", rkf_pget, API_FAST | API_LISTED},
    {"color", rk_color, API_LISTED},
    {"print", rk_print, API_LISTED},
    {"printh", on_host_files<rk_printh>, API_LISTED},
    {"tostr", rk_tostr, API_LISTED},
    {"__tostr", rk_tostr, API_PLAIN},
    {"__print", rk_print, API_PLAIN},
    {"__printh", on_host_files<rk_printh>, API_PLAIN},
    {"cursor", rk_cursor, API_LISTED},
    {"tonum", rk_tonum, API_LISTED},
    {"spr", rk_spr, API_LISTED},
    {"sspr", rk_sspr, API_LISTED},
    {"rect", rkf_rect, API_FAST | API_LISTED},
    {"rectfill", rkf_rectfill, API_FAST | API_LISTED},
    {"rrect", rk_rrect, API_LISTED},
    {"rrectfill", rk_rrectfill, API_LISTED},
    {"circ", rk_circ, API_LISTED},
    {"circfill", rk_circfill, API_LISTED},
    {"oval", rk_oval, API_LISTED},
    {"ovalfill", rk_ovalfill, API_LISTED},
    {"line", rk_line, API_LISTED},
    {"tline", rk_tline, API_LISTED},
    {"pal", rk_pal, API_LISTED},
    {"palt", rk_palt, API_LISTED},
    {"fillp", rk_fillp, API_LISTED},
    {"mapdraw", rk_map, API_LISTED},
    {"map", rk_map, API_LISTED},
    {"mget", rk_mget, API_LISTED},
    {"mset", rk_mset, API_LISTED},
    {"fget", rk_fget, API_LISTED},
    {"fset", rk_fset, API_LISTED},
    {"sget", rk_sget, API_LISTED},
    {"sset", rk_sset, API_LISTED},
    {"music", rk_music, API_LISTED},
    {"sfx", rk_sfx, API_LISTED},
    {"serial", rk_serial, API_LISTED},
    {"memcpy", rk_memcpy, API_LISTED},
    {"memset", rk_memset, API_LISTED},
    {"reload", on_host_files<rk_reload>, API_LISTED},
    {"cstore", on_host_files<rk_cstore>, API_LISTED},
    {"rnd", rk_rnd, API_LISTED},
    {"srand", rkf_srand, API_FAST | API_LISTED},
    {"ceil", rkf_ceil, API_FAST | API_LISTED},
    {"sgn", rkf_sgn, API_FAST | API_LISTED},
    {"abs", rkf_abs, API_FAST | API_LISTED},
    {"mid", rkf_mid, API_FAST | API_LISTED},
    {"cos", rkf_cos, API_FAST | API_LISTED},
    {"sin", rkf_sin, API_FAST | API_LISTED},
    {"sqrt", rkf_sqrt, API_FAST | API_LISTED},
    {"atan2", rkf_atan2, API_FAST | API_LISTED},
    {"bnot", rkf_bnot, API_FAST | API_LISTED},
    {"flr", rkf_flr, API_FAST | API_LISTED},
    {"band", rkf_band, API_FAST | API_LISTED},
    {"bor", rkf_bor, API_FAST | API_LISTED},
    {"bxor", rkf_bxor, API_FAST | API_LISTED},
    {"shl", rkf_shl, API_FAST | API_LISTED},
    {"shr", rkf_shr, API_FAST | API_LISTED},
    {"lshr", rkf_lshr, API_FAST | API_LISTED},
    {"rotl", rkf_rotl, API_FAST | API_LISTED},
    {"rotr", rkf_rotr, API_FAST | API_LISTED},
    {"min", rkf_min, API_FAST | API_LISTED},
    {"max", rkf_max, API_FAST | API_LISTED},
    {"peek", rk_peek_multiple, API_LISTED},
    {"peek2", rk_peek2_multiple, API_LISTED},
    {"peek4", rk_peek4_multiple, API_LISTED},
    {"poke", rkf_poke, API_FAST | API_LISTED},
    {"poke2", rkf_poke2, API_FAST | API_LISTED},
    {"poke4", rkf_poke4, API_FAST | API_LISTED},
    {"__load", on_host_files<rk_load>, API_PLAIN},
    {"load", on_host_files<rk_load>, API_LISTED},
    {"save", on_host_files<rk_save>, API_PLAIN},
    {"run", rk_run, API_LISTED},
    {"stop", rk_stop, API_LISTED},
    {"reboot", rk_reboot, API_PLAIN},
    {"shutdown", rk_shutdown, API_PLAIN},
    {"exit", rk_shutdown, API_PLAIN},
    {"info", rk_info, API_PLAIN},
    {"export", rk_export, API_PLAIN},
    {"import", rk_import, API_PLAIN},
    {"help", rk_help, API_PLAIN},
    {"time", rk_time, API_LISTED},
    {"t", rk_time, API_PLAIN},
    {"scoresub", rk_scoresub, API_LISTED},
    {"extcmd", on_host_files<rk_extcmd>, API_LISTED},
    {"__extcmd", on_host_files<rk_extcmd>, API_PLAIN},
    {"set_draw_slice", rk_set_draw_slice, API_LISTED},
    {"btn", rk_btn, API_LISTED},
    {"btnp", rk_btnp, API_LISTED},
    {"_menuitem", rk_menuitem, API_PLAIN},
    {"cartdata", on_host_files<rk_cartdata>, API_LISTED},
    {"dget", rk_dget, API_LISTED},
    {"dset", rk_dset, API_LISTED},
    {"stat", rk_stat, API_LISTED},
    {"sub", rk_sub, API_LISTED},
    {"chr", rk_chr, API_LISTED},
    {"ord", rk_ord, API_LISTED},
    {"split", rk_split, API_LISTED},
    {"__pairs__", luaB_pairs, API_PLAIN},
    {"__ipairs__", luaB_ipairs, API_PLAIN},
    {"type", rk_type, API_LISTED},
    {"next", luaB_next, API_LISTED},
    {"inext", ipairsaux, API_LISTED},
    {"setmetatable", luaB_setmetatable, API_LISTED},
    {"getmetatable", luaB_getmetatable, API_LISTED},
    {"rawequal", luaB_rawequal, API_LISTED},
    {"rawlen", luaB_rawlen, API_LISTED},
    {"rawget", luaB_rawget, API_LISTED},
    {"rawset", luaB_rawset, API_LISTED},
    {"assert", luaB_assert, API_LISTED},
    {"cocreate", luaB_cocreate, API_LISTED},
    {"coresume", rk_coresume, API_LISTED},
    {"yield", rk_yield, API_LISTED},
    {"costatus", luaB_costatus, API_LISTED},
    {"unpack", unpack, API_LISTED},
    {"pack", pack, API_LISTED},
    {"select", luaB_select, API_LISTED},
    {"__trace", db_traceback, API_PLAIN},
    {"trace", db_traceback, API_PLAIN},
    {"holdframe", rk_holdframe, API_PLAIN},
    {"_startframe", rk_holdframe, API_PLAIN},
    {"_get_menu_item_selected", rk_get_menu_item_selected, API_PLAIN},
    {"_update_buttons", rk_update_buttons, API_PLAIN},
    {"_update_framerate", rk_update_frame_rate, API_PLAIN},
    {"_set_mainloop_exists", rk_set_mainloop_exists, API_PLAIN},
    {"_set_fps", rk_set_fps, API_PLAIN},
    {"_mark_cpu", rk_mark_cpu, API_PLAIN},
    {"_map_display", rk_map_display, API_PLAIN},
    {"__refund_cpu__", rk_refund_cpu, API_PLAIN},
};

void add_c_functions(lua_State *L) {
    // Has to come before the loop, which fills the list again name by name.
    init_api_function_names();
    for (const api_row &row : api_table) {
        // The last parameter, ordinarily the number of upvalues, carries the fast-call flag here;
        // these handlers are registered without upvalues. The push and lua_setglobal balance, so
        // the stack is unchanged after each row.
        lua_pushcclosure(L, row.handler, (row.kind & API_FAST) ? LUA_FASTCALL : 0);
        lua_setglobal(L, row.name);
        // An unlisted name is still a working global; it is just not added to the names the
        // tokenizer gets.
        if (row.kind & API_LISTED) add_api_function_name(row.name);
    }
}

// The hidden helpers and shell words, set again before every compile.
static const api_row system_table[] = {
    {"__refund_cpu__", rk_refund_cpu, API_PLAIN},
    {"__pairs__", luaB_pairs, API_PLAIN},
    {"__ipairs__", luaB_ipairs, API_PLAIN},
    {"__stop", rk_stop, API_PLAIN},
    {"__print", rk_print, API_PLAIN},
    {"__printh", on_host_files<rk_printh>, API_PLAIN},
    {"__tostr", rk_tostr, API_PLAIN},
    {"__load", on_host_files<rk_load>, API_PLAIN},
    {"__extcmd", on_host_files<rk_extcmd>, API_PLAIN},
    {"__tostring__", luaB_tostring, API_PLAIN},
    {"tostring", luaB_tostring, API_PLAIN},
    {"__type", luaB_type, API_PLAIN},
    {"__select", luaB_select, API_PLAIN},
    {"__coresume", rk_coresume, API_PLAIN},
    {"__yielded_to_escape_slice", rk__yielded_to_escape_slice, API_PLAIN},
    {"cd", rk_cd, API_PLAIN},
    {"mkdir", rk_mkdir, API_PLAIN},
    {"run", rk_run, API_PLAIN},
    {"ls", rk_ls, API_PLAIN},
    {"login", rk_login, API_PLAIN},
    {"load", on_host_files<rk_load>, API_PLAIN},
    {"save", on_host_files<rk_save>, API_PLAIN},
    {"help", rk_help, API_PLAIN},
    {"reboot", rk_reboot, API_PLAIN},
    {"reset", rk_reset, API_PLAIN},
    {"shutdown", rk_shutdown, API_PLAIN},
    {"exit", rk_shutdown, API_PLAIN},
    {"info", rk_info, API_PLAIN},
    {"export", rk_export, API_PLAIN},
    {"import", rk_import, API_PLAIN},
};
// The array takes its size from its rows, so this check makes any added or removed row a
// deliberate change of the count.
static_assert(sizeof system_table / sizeof system_table[0] == 30);

// Every program compiles after this registration, so a new run of printh's caps starts here.
void add_c_functions_system(lua_State *L) {
    // Tied to registration, so calling this function for any purpose also restarts the caps.
    reset_printh_run_files();
    for (const api_row &row : system_table) {
        // The row's kind is not consulted: everything here is pushed as an ordinary call, so a
        // handler that reads its arguments through nargs does not belong in system_table.
        lua_pushcclosure(L, row.handler, 0);
        // Overwrites whatever the global held, so a script's own assignment to a name such as load
        // or __type is replaced by the binding before the next compile. Names found only in
        // api_table are left alone.
        lua_setglobal(L, row.name);
    }
}
