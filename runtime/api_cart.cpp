// Cart and file functions bindings: loading, running, resetting and stopping carts, reload and
// cstore, saving, and the shell words of the command prompt (info, cd, ls, mkdir, folder, ...).
// Shell words act only "from the prompt": in exec mode or while no program runs.
#include "runtime/app_state.h"
#include "runtime/api_args.h"
#include "runtime/bindings.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/help.h"
#include "runtime/keyconfig.h"
#include "runtime/program.h"
#include "runtime/run_chain.h"
#include "runtime/slice.h"
#include "runtime/startup.h"

#include "cart/cart.h"
#include "cart/compress.h"
#include "cart/include.h"
#include "cart/legacy.h"
#include "cart/image.h"
#include "cart/png_cart.h"
#include "cart/share_url.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "framework/file.h"
#include "framework/fixmath.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/registers.h"
#include "script/lua.h"
#include "script/source_tokens.h"
#include "tools/delvio.h"
#include "tools/installers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int FILE_NAME_MAX = 512;
constexpr int LOAD_STALL_FRAMES = 30;
constexpr int LOAD_CHARGE = 0x800000;

int32_t save_overwrite_pending;
bool showed_scoresub_error;

bool from_prompt() { return program.exec_mode || !pstate.program_running; }

// Argument i as text when it is a string or a number (nullptr otherwise); a text holding a zero
// byte is refused, so that no name is read shorter than the script gave it.
const char *text_arg(lua_State *L, int i, size_t *length) {
    const int t = lua_type(L, i);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return nullptr;
    size_t n = 0;
    const char *s = lua_tolstring(L, i, &n);
    if (!s || std::strlen(s) != n) return nullptr;
    if (length) *length = n;
    return s;
}

// Argument i as a name: a string only (numbers are no names).
const char *name_arg(lua_State *L, int i, size_t *length) {
    return lua_type(L, i) == LUA_TSTRING ? text_arg(L, i, length) : nullptr;
}


// The file name part of the current cart file, as the prompt's messages show it.
const char *current_file_part() { return vemo_get_filename_without_path(pstate.cart_filename); }

// The root folder resolved to an absolute host path without a trailing '/'.
std::string resolved_root() {
    char out[1024];
    vemo_resolve_filename(pstate.root_folder, out);
    std::string root = out;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// ---- load

// 0 loaded, 1 failed. A failure from a running cart is silent.
int rk_load_0(const char *name, const char *label) {
    shell.cart_load_status = 0;
    const std::string previous = pstate.cart_filename;
    bool report = true; // a failure that prints its message at the prompt
    bool loaded = false;
    if (vemo_begins_with(name, "__")) {
    } else if (name[0] == '#') {
        report = false;
    } else if (std::strcmp(name, "@dropped") == 0) {
        // Carts dropped on the window are refused, so none ever waits here.
    } else if (!std::strcmp(name, "@clip") || !std::strcmp(name, "@clip.rk") ||
               !std::strcmp(name, "@clip.png") || !std::strcmp(name, "@clip.rk.png")) {
        report = false;
    } else if (embedded_cart_entry *e = get_embedded_cart_hash_for_filename(name, 1)) {
        const std::string stored = e->name; // the table entry may change under the load
        loaded = load_named_cart(stored.c_str());
        if (loaded && from_prompt() && pitem.cart) {
            char line[1200];
            std::snprintf(line, sizeof line, "loaded %s%s (%d chars)", pstate.current_directory,
                          current_file_part(), pitem.cart->code ? int(std::strlen(pitem.cart->code)) : 0);
            ruma_print_col(line, COLOUR_TEXT);
        }
    } else {
        report = false;
    }

    if (!loaded) {
        if (from_prompt() && report) {
            const int32_t reason = pstate.cart_load_error;
            ruma_print_col(reason == VEMO_ELATER  ? "could not load: future version"
                           : reason == VEMO_ECODE ? "could not load: code size > 64k"
                                                  : "could not load",
                           6);
            pstate.cart_load_error = 0;
        }
        return 1;
    }

    if (std::strlen(label) > 1) add_run_chain_item(previous.c_str(), label, 0);
    reset_runtime_state();
    ruma7_reload(&pstate, pstate.ram_cart, 0, 0, RUMA7_ADDR_DATA_END);
    spend_cpu(LOAD_CHARGE);
    if (from_prompt()) return 0;
    pstate.pending_command = COMMAND_RUN;
    if (previous != pstate.cart_filename) pstate.file_access_stall = LOAD_STALL_FRAMES;
    return 0;
}

// The 128 bytes of 0x5f00-0x5f7f that reset() restores.
constexpr std::array<uint8_t, 128> initial_state = [] {
    std::array<uint8_t, 128> s{};
    auto at = [&s](uint32_t reg) -> uint8_t & { return s[reg - RUMA7_ADDR_REGISTERS]; };
    at(REG_DRAW_PAL) = 0x10;
    for (uint32_t i = 1; i < 16; i++)
        at(REG_DRAW_PAL + i) = at(REG_DISPLAY_PAL + i) = uint8_t(i);
    at(REG_CLIP + 2) = at(REG_CLIP + 3) = 0x80; // x1 and y1
    at(REG_PEN_COLOUR) = 6;
    for (uint32_t i = 0; i < 8; i++)
        at(REG_RAND_HIGH + i) = 0x21;
    at(REG_SCREEN_WINDOW) = 0x60;
    at(REG_MAP_ADDR) = 0x20;
    at(REG_MAP_WIDTH) = 0x80;
    at(REG_BITPLANE) = 0xff;
    constexpr uint8_t secondary[16] = {0x00, 0x01, 0x12, 0x13, 0x24, 0x15, 0xd6, 0x67,
                                       0x48, 0x49, 0x9a, 0x3b, 0xdc, 0x5d, 0x8e, 0xef};
    for (uint32_t i = 0; i < 16; i++)
        at(REG_SECONDARY_PAL + i) = secondary[i];
    return s;
}();

// reload and cstore's common reading: dest, src, len (0, 0, 0x4300 without three arguments).
struct partial_args {
    int dest = 0, src = 0, len = 0x4300;
};
partial_args read_partial_args(lua_State *L) {
    partial_args a;
    if (lua_gettop(L) >= 3) {
        a.dest = int_arg(L, 1);
        a.src = int_arg(L, 2);
        a.len = int_arg(L, 3);
    }
    return a;
}

// The file argument of reload and cstore: present only as a string fourth of exactly four
// (reload) or at least four (cstore) arguments.
enum class file_check { none, refused_zero, refused_nothing, ok };

// Checks a script-given cart file name before anything is touched and gives the host path:
// a cart of the resource file (embedded non-null) or a file in the per-user cstore folder.
file_check cart_file_path(const char *name, size_t length, embedded_cart_entry **embedded, char *out) {
    *embedded = nullptr;
    out[0] = 0;
    if (length > size_t(FILE_NAME_MAX) || vemo_begins_with(name, "__")) return file_check::refused_zero;
    if ((*embedded = get_embedded_cart_hash_for_filename(name, 0))) return file_check::ok;
    const char *inner = name[0] == '/' && name[1] != '/' ? name + 1 : name;
    if (vemo_begins_with(name, "//") || std::strstr(name, "..")) return file_check::refused_nothing;
    if (!ruma7_cstore_name_to_path(inner, int(std::strlen(inner)), out)) return file_check::refused_nothing;
    return file_check::ok;
}

void print_lines(std::initializer_list<std::pair<const char *, int>> lines) {
    for (const auto &[text, colour] : lines)
        ruma_print_col(text, colour);
}

bool legal_save_char(unsigned char c) {
    return c == ' ' || c == '-' || c == '.' || c == '/' || c == '@' || c == '_' || (c >= '0' && c <= '9') ||
           (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_cart_extension(const char *name) {
    const size_t n = std::strlen(name);
    auto ends = [&](const char *e) {
        const size_t k = std::strlen(e);
        return n >= k && strcasecmp(name + n - k, e) == 0;
    };
    return ends(".rk") || ends(".rk.png") || ends(".png") || ends(".rom") || ends(".lua");
}

// Puts the working cart on the clipboard as the hex text of a PNG cart. 0 on success; a file on
// the way that could not be written or read, or a host without a clipboard (name as the cart
// gave it), is said with its reason.
int save_cart_to_clipboard(const char *name) {
    char png[1024], hex[1024];
    vemo_prefix_with_appdata_path("_clip.rk.png", png);
    vemo_prefix_with_appdata_path("_clip.rk.png.hex", hex);
    if (!pitem.cart) return 1;
    errno = 0;
    if (const int r = save_ruma7_cart_png(pitem.cart, png)) {
        if (r == 1) show_write_failed("", png, errno);
        return 1;
    }
    errno = 0;
    if (const int r = convert_binary_file_to_hex(png, hex)) {
        if (r == 1) show_read_failed("", png, errno);
        else show_write_failed("", hex, errno);
        return 1;
    }
    errno = 0;
    if (vemo_load_clipboard_from_file(hex) != 0) {
        const int error = errno;
        if (error == VEMO_ENOCLIP) show_write_failed("save failed", name, error);
        else show_read_failed("", hex, error);
        return 1;
    }
    return 0;
}

// Puts the share URL of the working cart on the clipboard when it is short enough.
void save_cart_to_url() {
    auto image = std::make_unique<cart_32k_image>();
    if (!pitem.cart || save_ruma7_cart_32k_flattened(pitem.cart, image.get()) != 0) {
        ruma_print_col("could not compress code\n", COLOUR_ERROR);
        return;
    }
    const auto code_bytes = std::span<const uint8_t>(
        image->bytes + CART_32K_CODE_OFFSET,
        size_t(std::clamp(last_save_ruma7_cart_32k_ex_comp_len, 0, CART_32K_CODE_SIZE)));
    const std::string url = share_url_build(SHARE_URL_ADDRESS, code_bytes, pitem.cart->gfx);
    if (share_url_fits(url)) {
        vemo_set_clipboard_text(url.c_str());
        ruma_print_col("copied url to clipboard", COLOUR_TEXT);
    } else {
        ruma_print_col("** failed: url is too long", COLOUR_WARNING);
    }
    char line[64];
    std::snprintf(line, sizeof line, "%d / %d chars", int(url.size()), int(SHARE_URL_LIMIT));
    ruma_print_col(line, COLOUR_TEXT);
}

} // namespace

// ---- Loading and running

int rk_load(lua_State *L) {
    if (pstate.reset_glitch_frames > 0) return 0;
    save_cdata();
    if (lua_type(L, 1) != LUA_TSTRING) return 0;
    const int n = lua_gettop(L);

    char label[RUN_CHAIN_LABEL_MAX + 1] = "";
    if (n < 2) {
        if (from_prompt()) reset_run_chain();
    } else {
        size_t length = 0;
        const char *t = text_arg(L, 2, &length);
        if (t && length <= size_t(RUN_CHAIN_LABEL_MAX)) vemo_copy_text(label, sizeof label, t);
    }

    // A failed load leaves the next run's param string as it was.
    const std::string kept_param = program.next_param_string;
    program.next_param_string[0] = 0;
    if (n > 2) {
        size_t length = 0;
        const char *t = text_arg(L, 3, &length);
        if (t && length <= size_t(RUN_CHAIN_PARAM_MAX))
            vemo_copy_text(program.next_param_string, sizeof program.next_param_string, t);
    }

    size_t length = 0;
    const char *name = name_arg(L, 1, &length);
    if (!name || length > size_t(FILE_NAME_MAX)) {
        vemo_copy_text(program.next_param_string, sizeof program.next_param_string, kept_param.c_str());
        return 0;
    }
    const std::string held = name; // the argument stays valid, but the stack may move under the load
    const int result = rk_load_0(held.c_str(), label);
    if (result != 0)
        vemo_copy_text(program.next_param_string, sizeof program.next_param_string, kept_param.c_str());
    lua_pushboolean(L, result == 0);
    return 1;
}

int rk_run(lua_State *L) {
    if (pstate.reset_glitch_frames > 0) return 0;
    save_cdata();
    size_t length = 0;
    const char *t = lua_gettop(L) >= 1 ? text_arg(L, 1, &length) : nullptr;
    if (t && length <= size_t(RUN_CHAIN_PARAM_MAX)) {
        vemo_copy_text(program.next_param_string, sizeof program.next_param_string, t);
    } else if (!t && from_prompt()) {
        program.next_param_string[0] = 0;
        program.current_param_string[0] = 0;
    }
    pstate.reset_glitch_frames = 3;
    lua_cpu_superyield();
    return 0;
}

int rk_reset(lua_State *) {
    const int32_t cx = pstate.cursor_x, cy = pstate.cursor_y, home = pstate.print_home_x;
    for (int i = 0; i < 128; i++)
        ruma7_poke(&pstate, pstate.ram_cart, int(RUMA7_ADDR_REGISTERS) + i, initial_state[size_t(i)]);
    ruma7_srand(uint32_t(std::time(nullptr)) + uint32_t(vemo_get_time()));
    pstate.cursor_x = cx, pstate.cursor_y = cy, pstate.print_home_x = home;
    spend_cpu(16);
    return 0;
}

// "stop": ends the program at the next frame, printing its arguments as print does.
int rk_stop(lua_State *L) {
    if (pstate.reset_glitch_frames > 0) return 0;
    save_cdata();
    pstate.pending_command = COMMAND_STOP;
    pstate.camera_x = pstate.camera_y = 0;
    // print's own work; its results (the cursor extent) are left on the stack unused.
    print_arguments(L);
    lua_cpu_superyield();
    return 0;
}

// ---- reload and cstore

int rk_reload(lua_State *L) {
    const partial_args a = read_partial_args(L);
    spend_cpu(std::min(a.len, 4096) * 8);
    if (lua_gettop(L) != 4 || lua_type(L, 4) != LUA_TSTRING) {
        ruma7_reload(&pstate, pstate.ram_cart, a.dest, a.src, a.len);
        lua_pushinteger(L, a.len);
        return 1;
    }
    size_t length = 0;
    const char *name = name_arg(L, 4, &length);
    char path[1024];
    embedded_cart_entry *e = nullptr;
    const file_check check = name ? cart_file_path(name, length, &e, path) : file_check::refused_zero;
    if (check == file_check::refused_nothing) return 0;
    if (check != file_check::ok) {
        lua_pushinteger(L, 0);
        return 1;
    }
    if (e) {
        vemo_copy_text(path, sizeof path, get_sandboxed_cstore_filename(e->hash));
        if (!vemo_file_exists(path)) {
            vemo_debugf("sandboxed_cstore file not found: %s\n", path);
            vemo_debugf("  --> using internal file: %s\n", e->name);
            vemo_copy_text(path, sizeof path, e->name);
        }
    }
    lua_pushinteger(L, reload_cart_partial(path, a.dest, a.src, a.len) == 0 ? a.len : 0);
    return 1;
}

int rk_cstore(lua_State *L) {
    const partial_args a = read_partial_args(L);
    spend_cpu(std::min(a.len, 4096) * 64);
    char path[1024];
    int result;
    if (lua_gettop(L) >= 4 && lua_type(L, 4) == LUA_TSTRING) {
        size_t length = 0;
        const char *name = name_arg(L, 4, &length);
        embedded_cart_entry *e = nullptr;
        const file_check check = name ? cart_file_path(name, length, &e, path) : file_check::refused_zero;
        if (check != file_check::ok) {
            // A name the cart may not write is a write that failed: said as one, and 0 as every
            // failed cstore gives. One refused for a link at it is said with its path; a link
            // that leads nowhere could not be read.
            const int error = path[0] ? errno : EPERM;
            if (error == VEMO_EDANGLING) show_read_failed("cstore failed", path, error);
            else show_write_failed("cstore failed", path[0] ? path : name ? name : "", error);
            lua_pushinteger(L, 0);
            return 1;
        }
        if (e) vemo_copy_text(path, sizeof path, get_sandboxed_cstore_filename(e->hash));
        result = cstore_cart_partial(path, a.dest, a.src, a.len, 0, e != nullptr);
    } else {
        vemo_copy_text(path, sizeof path, get_sandboxed_cstore_filename(pstate.saved_cart_hash));
        result = cstore_cart_partial(path, a.dest, a.src, a.len, 1, 1);
    }
    lua_pushinteger(L, result == 0 ? a.len : 0);
    return 1;
}

// ---- save

int rk_save(lua_State *L) {
    if (program.exec_mode) {
        if (pitem.cart)
            for (int i = 0; i < 0x4300; i++)
                ruma7_poke(nullptr, pitem.cart, i, ruma7_peek(&pstate, pstate.ram_cart, i));
    } else if (pstate.program_running) {
        // The running cart's screen hides the console: the status line and the log say it too.
        ruma_print_col("can not save while running", COLOUR_TEXT);
        show_key_failure("can not save while running", 1500);
        return 0;
    }
    size_t length = 0;
    const char *name = name_arg(L, 1, &length);
    if (!name || length == 0) {
        do_quick_save(1);
        return 0;
    }
    if (length > size_t(FILE_NAME_MAX)) {
        show_write_failed("save failed", name, ENAMETOOLONG);
        ruma_print_col("filename too long", COLOUR_TEXT);
        return 0;
    }
    if (std::strcmp(name, "@url") == 0) {
        merge_code_from_tabs();
        save_cart_to_url();
        return 0;
    }
    if (!std::strcmp(name, "@clip") || !std::strcmp(name, "@clip.rk") || !std::strcmp(name, "@clip.png") ||
        !std::strcmp(name, "@clip.rk.png")) {
        merge_code_from_tabs();
        if (pitem.cart && !pitem.cart->label) {
            ruma_print_col("warning: label is blank", COLOUR_WARNING);
            ruma_print_col("run cart and ctrl-7 to capture", COLOUR_ADVICE);
        }
        ruma_print_col(save_cart_to_clipboard(name) == 0 ? "saved to clipboard" : "failed to save to clipboard",
                       COLOUR_TEXT);
        return 0;
    }

    bool legal = name[0] != '-' && vemo_is_legal_filename(name);
    for (const char *p = name; legal && *p; p++)
        legal = legal_save_char(static_cast<unsigned char>(*p));
    if (!legal) {
        show_write_failed("save failed", name, vemo_is_legal_filename(name) ? EINVAL : int(VEMO_ERESERVED));
        ruma_print_col("* save failed *", COLOUR_WARNING);
        ruma_print_col("illegal filename:", COLOUR_HEADING);
        ruma_print_col(name, COLOUR_TEXT);
        return 0;
    }
    char with_extension[1024];
    if (has_cart_extension(name))
        vemo_copy_text(with_extension, sizeof with_extension, name);
    else
        inject_rk_extention(name, with_extension);
    char host[1024];
    vemo_copy_text(host, sizeof host, resolve_to_host_filename(with_extension));
    if (!host[0]) {
        // A name that would lead out of the root folder.
        show_write_failed("save failed", with_extension, EPERM);
        ruma_print_col("could not save", COLOUR_TEXT);
        return 0;
    }
    if (!program.exec_mode && vemo_file_exists(host)) {
        if (!save_overwrite_pending) {
            ruma_print_col("file already exists", COLOUR_TEXT);
            ruma_print_col("overwrite? [y/n]", COLOUR_HEADING);
            save_overwrite_pending = 1;
            return 0;
        }
        save_overwrite_pending = 0;
    }
    if (save_working_cart(host) != 0) {
        ruma_print_col("could not save", COLOUR_TEXT);
        return 0;
    }
    vemo_copy_text(pstate.cart_filename, sizeof pstate.cart_filename, host);
    char line[1200];
    std::snprintf(line, sizeof line, "saved %s%s", pstate.current_directory, current_file_part());
    ruma_print_col(line, COLOUR_TEXT);
    vemo_set_window_title(current_file_part());
    return 0;
}

// ---- Shell words

int rk_info(lua_State *) {
    if (!from_prompt()) return 0;
    char line[1200];
    if (pstate.cart_filename[0]) {
        const char *file = current_file_part();
        std::snprintf(line, sizeof line, "file: %s%s", pstate.current_directory, file[0] ? file : ".rk");
        ruma_print_col(line, COLOUR_HEADING);
    }
    merge_code_from_tabs();
    const char *code = pitem.cart && pitem.cart->code ? pitem.cart->code : "";
    std::vector<char> flat(std::strlen(code) + 1);
    if (ruma7_flatten_includes(code, flat.data(), flat.size()) != 0) flat.assign(1, 0);
    const int tokens = count_tokens(flat.data());
    const int chars = int(std::strlen(flat.data()));
    std::vector<uint8_t> packed(COMPRESS_MINI_OUT_SIZE);
    const int compressed = compress_mini(flat.data(), packed.data(), chars);
    std::snprintf(line, sizeof line, "tokens:     %5d /  %d", tokens, 8192);
    ruma_print_col(line, tokens <= 8192 ? COLOUR_TEXT : COLOUR_WARNING);
    std::snprintf(line, sizeof line, "chars:      %5d / %d", chars, 65535);
    ruma_print_col(line, chars < 65536 ? COLOUR_TEXT : COLOUR_WARNING);
    std::snprintf(line, sizeof line, "compressed: %5d / %d", compressed, 0x3d00);
    ruma_print_col(line, compressed < 15617 ? COLOUR_TEXT : COLOUR_WARNING);
    if (pstate.cart_filename[0] && detect_external_changes()) ruma_print_col("external changes", COLOUR_TEXT);
    return 0;
}

int rk_backup(lua_State *) {
    if (!from_prompt()) return 0;
    char line[1200];
    if (save_backup(pstate.cart_filename, nullptr) != 0) {
        // The backup it could not write, or its folder.
        show_write_failed("backup failed", last_backup_failure.path.c_str(), last_backup_failure.error);
        ruma_print_col("backup failed", COLOUR_TEXT);
        return 0;
    }
    // A cart whose bytes a backup of it holds already is not copied again: that backup is named.
    if (last_backup.made || last_backup.path.empty())
        std::snprintf(line, sizeof line, "backed up %s%s", pstate.current_directory, current_file_part());
    else
        std::snprintf(line, sizeof line, "already backed up as backup/%s",
                      vemo_get_filename_without_path(last_backup.path.c_str()));
    ruma_print_col(line, COLOUR_TEXT);
    return 0;
}

int rk_cd(lua_State *L) {
    if (!from_prompt()) return 0;
    const std::string root = resolved_root();
    size_t length = 0;
    const char *dir = name_arg(L, 1, &length);
    char line[1200];
    if (!dir || length > size_t(FILE_NAME_MAX)) {
        std::snprintf(line, sizeof line, "directory: /%s", pstate.current_directory);
        ruma_print_col(line, COLOUR_NOTE);
        return 0;
    }
    if (!storage_name_is_clean(dir, length)) {
        ruma_print_col("cd: failed", COLOUR_BRIGHT);
        return 0;
    }
    std::string wanted = root + "/";
    wanted += dir[0] == '/' ? std::string(dir + 1) : std::string(pstate.current_directory) + dir;
    wanted += "/";
    char resolved[1024];
    vemo_resolve_filename(wanted.c_str(), resolved);
    std::string path = resolved;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Inside the root by whole components: "/carts2" is not inside "/carts"; and no symbolic link
    // inside the root leads out of it.
    char below[1024];
    if (wanted.size() >= 1023 || !vemo_path_inside(path.c_str(), root.c_str(), below) ||
        !vemo_path_stays_inside(path.c_str(), root.c_str())) {
        ruma_print_col("cd: failed", COLOUR_BRIGHT);
        return 0;
    }
    vemo_find_data find{};
    const int missing = vemo_find_first(path.c_str(), "*", &find, -1);
    vemo_find_close(&find);
    if (missing && !vemo_directory_exists(path.c_str())) {
        ruma_print_col("directory not found", COLOUR_BRIGHT);
        return 0;
    }
    std::string inside = below;
    if (!inside.empty()) inside += "/";
    if (inside.size() >= sizeof pstate.current_directory) {
        ruma_print_col("cd: failed", COLOUR_BRIGHT);
        return 0;
    }
    vemo_copy_text(pstate.current_directory, sizeof pstate.current_directory, inside.c_str());
    std::snprintf(line, sizeof line, "/%s", pstate.current_directory);
    ruma_print_col(line, COLOUR_NOTE);
    return 0;
}

int rk_mkdir(lua_State *L) {
    if (!from_prompt()) return 0;
    if (lua_gettop(L) < 1) {
        ruma_print_col("mkdir [name]", COLOUR_TEXT);
        return 0;
    }
    size_t length = 0;
    const char *name = text_arg(L, 1, &length);
    if (name && length > size_t(FILE_NAME_MAX)) return 0;
    if (!name || !vemo_is_legal_filename(name) || !storage_name_is_clean(name, length)) {
        ruma_print_col("mkdir failed: illegal path name", COLOUR_TEXT);
        return 0;
    }
    // The host path never leaves the root folder; an empty one names nothing to make.
    const char *host = resolve_to_host_filename(name);
    if (!host[0]) {
        ruma_print_col("mkdir failed: illegal path name", COLOUR_TEXT);
        return 0;
    }
    vemo_mkdir(host);
    return 0;
}

int rk_folder(lua_State *L) {
    if (!from_prompt()) return 0;
    size_t length = 0;
    const char *where = lua_gettop(L) >= 1 ? text_arg(L, 1, &length) : nullptr;
    if (where && length >= 128) return 0;
    char path[2048];
    if (!where) {
        std::snprintf(path, sizeof path, "%s%s", pstate.root_folder, pstate.current_directory);
    } else if (!std::strcmp(where, "backups")) {
        vemo_prefix_with_appdata_path("backup", path);
    } else if (!std::strcmp(where, "config")) {
        vemo_prefix_with_appdata_path("", path);
    } else if (!std::strcmp(where, "bbs")) {
        vemo_prefix_with_appdata_path("bbs", path);
    } else if (!std::strcmp(where, "desktop")) {
        vemo_prefix_with_desktop_path("", path);
    } else {
        print_lines(
            {{"useage: folder [location]", COLOUR_HEADING}, {"locations:", COLOUR_TEXT}, {"backups config bbs desktop", COLOUR_TEXT}});
        return 0;
    }
    const size_t n = std::strlen(path);
    if (n > 1 && path[n - 1] == '/') path[n - 1] = 0;
    extcmd_open_folder(path);
    return 0;
}

// Lists a console folder page by page: its folders, then its cart files, or every file when the
// pattern ends in "*". Only while no cart program is in place, exec mode included.
int rk_ls(lua_State *L) {
    if (pstate.program_running) return 0;
    if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TSTRING) {
        listing_start("", 0);
        return 0;
    }
    size_t length = 0;
    const char *pattern = name_arg(L, 1, &length);
    if (!pattern || length > size_t(FILE_NAME_MAX)) return 0;
    listing_start(pattern, length > 0 && pattern[length - 1] == '*');
    return 0;
}

int rk_help(lua_State *L) {
    if (!from_prompt()) return 0;
    if (lua_gettop(L) >= 1) {
        size_t length = 0;
        const char *topic = name_arg(L, 1, &length);
        if (topic && length <= 32) {
            print_help_topic(topic);
        } else {
            print_lines({{"try: help <topic> instead. e.g.", COLOUR_HINT}, {"help gfx", COLOUR_TEXT}});
        }
        return 0;
    }
    print_lines({{"", COLOUR_TEXT},
                 {"commands", COLOUR_NOTE},
                 {"", COLOUR_TEXT},
                 {"load <filename>  save <filename>", COLOUR_TEXT},
                 {"run (or ctrl-r)  resume", COLOUR_TEXT},
                 {"shutdown         reboot", COLOUR_TEXT},
                 {"install_demos    ls", COLOUR_TEXT},
                 {"cd <dirname>     mkdir <dirname>", COLOUR_TEXT},
                 {"cd ..      to go up a directory", COLOUR_TEXT},
                 {"keyconfig  to choose buttons", COLOUR_TEXT},
                 {"delvio     to explore cartridges", COLOUR_HEADING},
                 {"", COLOUR_TEXT},
                 {"help <topic>", COLOUR_TEXT},
                 {"gfx data audio system math lua", COLOUR_NOTE},
                 {"", COLOUR_TEXT},
                 {"press esc to toggle editor view", COLOUR_TEXT},
                 {"alt+enter to toggle fullscreen", COLOUR_TEXT},
                 {"alt+f4 or ctrl-q to fastquit", COLOUR_TEXT},
                 {"ctrl-m/-/+ to adjust volume ", COLOUR_TEXT},
                 {"", COLOUR_TEXT}});
    return 0;
}

// Starts the key configuration as the console's overlay screen.
int rk_keyconfig(lua_State *) {
    if (!from_prompt()) return 0;
    keyconfig_init();
    shell.console_overlay = OVERLAY_KEYCONFIG;
    block_buttons();
    return 0;
}

// The bundles of the resource file: the player's own data.pod holds carts in their place, so
// these find nothing to install there. Each returns false when a file was not written.
int rk_install_demos(lua_State *L) {
    if (!from_prompt()) return 0;
    lua_pushboolean(L, install_demo_carts(data_pod.root_pod, pstate.root_folder));
    return 1;
}

int rk_install_games(lua_State *L) {
    if (!from_prompt()) return 0;
    ruma_print_col("installing games to /games/", COLOUR_HEADING);
    // The cart browser's favourites are written back to favourites.txt. Under -x no boot read
    // them: they are read here first, so that the file keeps what it held; a file there that
    // cannot be read is left alone.
    const bool held = delvio_lists != 0 || reload_favourites("install_games");
    bool all = held && save_delvio_favourites("install_games") == 0;
    all = install_preloaded_bbs_carts(data_pod.root_pod, pstate.root_folder) && all;
    if (held) reload_favourites();
    lua_pushboolean(L, all);
    return 1;
}

int rk_delvio(lua_State *) {
    if (!from_prompt()) return 0;
    print_lines({{"delvio is not available", COLOUR_TEXT}, {"in this version.", COLOUR_TEXT}});
    return 0;
}

// The player never has unsaved changes, so neither asks for a confirmation.
int rk_reboot(lua_State *) {
    if (!from_prompt()) return 0;
    pstate.pending_command = COMMAND_REBOOT;
    app.kiosk = 0;
    lua_cpu_superyield();
    return 0;
}

int rk_shutdown(lua_State *) {
    if (!from_prompt()) return 0;
    vemo_quit = 1;
    lua_cpu_superyield();
    return 0;
}

int rk_login(lua_State *L) {
    ruma_print_col("login unavailable", COLOUR_TEXT);
    lua_pushnil(L);
    return 1;
}

int rk_scoresub(lua_State *L) {
    if (!showed_scoresub_error) {
        showed_scoresub_error = true;
        show_message("high scores not implemented yet!", 2000);
    }
    lua_pushnil(L);
    lua_pushinteger(L, 0);
    return 2;
}

int rk_export(lua_State *) { return 0; }
int rk_import(lua_State *) { return 0; }
