// The console API's bindings by family: each family lives in runtime/api_<family>.cpp.
// Every function is a script function registered by the table in api.cpp.
#pragma once

#include <cstdint>

struct lua_State;

// ---- Drawing (api_draw.cpp)
int rk_camera(lua_State *L);
int rk_clip(lua_State *L);
int rk_cls(lua_State *L);
int rkf_pset(lua_State *L);
int rkf_pget(lua_State *L);
int rk_color(lua_State *L);
int rk_print(lua_State *L);
int rk_cursor(lua_State *L);
int rkf_rect(lua_State *L);
int rkf_rectfill(lua_State *L);
int rk_rrect(lua_State *L);
int rk_rrectfill(lua_State *L);
int rk_circ(lua_State *L);
int rk_circfill(lua_State *L);
int rk_oval(lua_State *L);
int rk_ovalfill(lua_State *L);
int rk_line(lua_State *L);
int rk_pal(lua_State *L);
int rk_palt(lua_State *L);
int rk_fillp(lua_State *L);
int rk_sget(lua_State *L);
int rk_sset(lua_State *L);
int rk_map_display(lua_State *L);
// Prints the arguments as print() does (text, [x, y], [colour]) and pushes what it pushes: the
// largest cursor x and y reached, or nothing (no argument, or a print that waits for frames).
int print_arguments(lua_State *L);

// ---- Memory, maths and string (api_math.cpp)
int rk_tostr(lua_State *L);
int rk_tonum(lua_State *L);
int rk_memcpy(lua_State *L);
int rk_memset(lua_State *L);
int rk_rnd(lua_State *L);
int rkf_srand(lua_State *L);
int rkf_ceil(lua_State *L);
int rkf_sgn(lua_State *L);
int rkf_abs(lua_State *L);
int rkf_mid(lua_State *L);
int rkf_cos(lua_State *L);
int rkf_sin(lua_State *L);
int rkf_sqrt(lua_State *L);
int rkf_atan2(lua_State *L);
int rkf_bnot(lua_State *L);
int rkf_flr(lua_State *L);
int rkf_band(lua_State *L);
int rkf_bor(lua_State *L);
int rkf_bxor(lua_State *L);
int rkf_shl(lua_State *L);
int rkf_shr(lua_State *L);
int rkf_lshr(lua_State *L);
int rkf_rotl(lua_State *L);
int rkf_rotr(lua_State *L);
int rkf_min(lua_State *L);
int rkf_max(lua_State *L);
int rk_peek_multiple(lua_State *L);
int rk_peek2_multiple(lua_State *L);
int rk_peek4_multiple(lua_State *L);
int rkf_poke(lua_State *L);
int rkf_poke2(lua_State *L);
int rkf_poke4(lua_State *L);
int rk_dget(lua_State *L);
int rk_dset(lua_State *L);
int rk_sub(lua_State *L);
int rk_chr(lua_State *L);
int rk_ord(lua_State *L);
int rk_split(lua_State *L);

// ---- Sprite and map (api_sprite.cpp)
int rk_spr(lua_State *L);
int rk_sspr(lua_State *L);
int rk_map(lua_State *L);
int rk_mget(lua_State *L);
int rk_mset(lua_State *L);
int rk_fget(lua_State *L);
int rk_fset(lua_State *L);
int rk_tline(lua_State *L);

// ---- Input and sound (api_input.cpp)
int rk_btn(lua_State *L);
int rk_btnp(lua_State *L);
int rk_music(lua_State *L);
int rk_sfx(lua_State *L);

// ---- System queries (api_stat.cpp)
int rk_stat(lua_State *L);
// The sound rows of stat (16-26 live mixer, 46-56 what is heard now); -1 where nothing plays.
int audio_stat(int n);

// ---- Cart and file functions (api_cart.cpp)
int rk_reset(lua_State *L);
int rk_folder(lua_State *L);
int rk_ls(lua_State *L);
int rk_cd(lua_State *L);
int rk_mkdir(lua_State *L);
int rk_backup(lua_State *L);
int rk_install_demos(lua_State *L);
int rk_install_games(lua_State *L);
int rk_keyconfig(lua_State *L);
int rk_delvio(lua_State *L);
int rk_reload(lua_State *L);
int rk_cstore(lua_State *L);
int rk_load(lua_State *L);
int rk_save(lua_State *L);
int rk_run(lua_State *L);
int rk_reboot(lua_State *L);
int rk_shutdown(lua_State *L);
int rk_info(lua_State *L);
int rk_export(lua_State *L);
int rk_import(lua_State *L);
int rk_help(lua_State *L);
int rk_scoresub(lua_State *L);
int rk_login(lua_State *L);
int rk_stop(lua_State *L);

// ---- Frame hooks, time, coroutines, cart data, menu items and printh (api_system.cpp)
// Empties the per-minute lists and counts of printh files and bytes, cstore targets and folder
// opens once more than 60 s passed since the last time; called on every update.
void reset_rate_limits();
// The text last pasted into the program or sent by printh to "@clip" (stat(4) reads it).
const char *app_clipboard_text();
void set_app_clipboard_text(const char *text);
// Forgets the files printh wrote in this run (add_c_functions_system does it before every
// compile, so each program run starts its own count).
void reset_printh_run_files();
// What the run-time reset clears of the API's run: the program's menu items and ticks, and
// printh's files of the run.
void reset_api_run_state();
// printh's files: host paths written since the last rate-limit reset, and the bytes.
// Caps per run of a program, on top of the per-minute limits: no file grows past
// PRINTH_FILE_BYTES_MAX through printh and at most PRINTH_RUN_FILES_MAX files are written.
constexpr int PRINTH_FILES_PER_MINUTE = 64;
constexpr int32_t PRINTH_BYTES_PER_MINUTE = 0xa00000;
constexpr int32_t PRINTH_FILE_BYTES_MAX = 1 << 20;
constexpr int PRINTH_RUN_FILES_MAX = 16;
// The script functions of the frame hooks, printh, cart data and menu items.
int rk_flip(lua_State *L);
int rk_holdframe(lua_State *L);
int rk_superyield(lua_State *L);
int rk_set_fps(lua_State *L);
int rk_set_mainloop_exists(lua_State *L);
int rk_update_buttons(lua_State *L);
int rk_mark_cpu(lua_State *L);
int rk_update_frame_rate(lua_State *L);
int rk_time(lua_State *L);
int rk_yield(lua_State *L);
int rk_coresume(lua_State *L);
// "__yielded_to_escape_slice": (n) sets the caller's flag; (coroutine) that coroutine's flag;
// () the caller's. yield() clears its thread's flag, so the header's coresume loop must ask
// about the coroutine, _yielded_to_escape_slice(c): the caller's own flag is also set when its
// slice ends right after a real yield of c, and that yield would be lost.
int rk__yielded_to_escape_slice(lua_State *L);
int rk_get_menu_item_selected(lua_State *L);
int rk_menuitem(lua_State *L);
int rk_cartdata(lua_State *L);
int rk_printh(lua_State *L);
int rk_serial(lua_State *L);
int rk_set_draw_slice(lua_State *L);

// ---- Host commands (api_extcmd.cpp)
int rk_extcmd(lua_State *L);
// The name a cart gives with extcmd "set_filename" as the output name (out: capacity bytes):
// at most its first 63 characters, cut at the first '.', with every '/' and '\' removed so the
// name never leaves its folder (which also leaves no ".." behind).
void extcmd_output_name(const char *text, char *out, int capacity);
// The window title a cart gives with extcmd "set_title", without '/', '\' and "..".
void extcmd_title(const char *text, char *out, int capacity);
// Opens the host folder at path in the desktop's file manager, at most 10 times a minute whoever
// asks (extcmd "folder", folder()): past that, nothing is started.
void extcmd_open_folder(const char *path);
