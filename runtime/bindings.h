// The console API's bindings by family: each family lives in runtime/api_<family>.cpp.
// Every function is a script function registered by the table in api.cpp.
#pragma once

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

#include <cstdint>
// The run chain (run_chain.cpp): the stack of carts a cart left with a breadcrumb label, each
// with the param string it was running with. At most RUN_CHAIN_USED_MAX entries are filled.
constexpr int RUN_CHAIN_SLOTS = 512;
constexpr int RUN_CHAIN_USED_MAX = 511;
constexpr int RUN_CHAIN_LABEL_MAX = 16;
constexpr int RUN_CHAIN_FILENAME_MAX = 1023; // any cart file name the player holds
constexpr int RUN_CHAIN_PARAM_MAX = 1024;
// Pushes the cart file name with its label, pending mark and the current param string. Refused
// (result 0) when the chain is full or the name or label does not fit whole; 1 when pushed.
int add_run_chain_item(const char *filename, const char *label, int pending);
// Empties the chain and clears the devkit-input notice flag.
void reset_run_chain();
// The top entry's label, file name or param string; null when the chain is empty.
const char *get_run_chain_label();
const char *get_run_chain_filename();
const char *get_run_chain_param_str();
int run_chain_count();
void pop_run_chain();
// Drops the top entry when it is pending; clears the top entry's pending mark.
void run_chain_cancel_pending();
void run_chain_confirm_pending();
// Loads the top entry's cart, asks for its run with its param string, stalls file access for 20
// frames, pops it and closes the pause menu. Nothing when the chain is empty.
void follow_current_breadcrumb();
// Set by stat once it showed its devkit-input notice; reset_run_chain clears it.
extern int32_t devkit_notice_shown;
// The load status of the last load (stat(107)): 0 after a load from the player's own carts.
extern int32_t cart_load_status;
// The param string of the running cart (stat(6)), at most 1024 characters.
const char *get_current_param_string();

// ---- Host commands (api_extcmd.cpp)
int rk_extcmd(lua_State *L);
