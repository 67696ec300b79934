// The script functions that tie a running cart to the console's frame machinery and to a few
// host services: flip and the main loop's hooks, time, yields, the cart's pause-menu items,
// cart data, printh and serial, and the per-minute limits on what a cart may write.
#include "runtime/api_args.h"
#include "runtime/bindings.h"
#include "runtime/capture_keys.h"
#include "runtime/console_text.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/pause_menu.h"
#include "runtime/program.h"
#include "runtime/slice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cart/storage/storage.h"
#include "framework/charset.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/mem.h"
#include "framework/standard_streams.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "hardware/serial.h"
#include "script/libs.h"
#include "script/lua.h"
#include "script/state.h"
#include "tools/capture.h"

// printh's bookkeeping: the files and bytes of the current minute, and the files written by
// this run with the size each has reached.
namespace {
struct printh_limits {
    std::string minute_files[PRINTH_FILES_PER_MINUTE];
    int minute_file_count;
    int32_t minute_bytes;
    std::string run_files[PRINTH_RUN_FILES_MAX];
    int run_file_count;
    int32_t reset_time;
    bool reset_time_set;
};
printh_limits printh_state;
std::string clipboard_text;
} // namespace

const char *app_clipboard_text() { return clipboard_text.c_str(); }
void set_app_clipboard_text(const char *text) { clipboard_text = text ? text : ""; }

void reset_printh_run_files() {
    for (std::string &f : printh_state.run_files)
        f.clear();
    printh_state.run_file_count = 0;
}

void reset_api_run_state() {
    std::memset(program.cart_menu_items, 0, sizeof program.cart_menu_items);
    program.ticks = 0;
    reset_printh_run_files();
}

void reset_rate_limits() {
    const int32_t now = frame_update.clock();
    if (!printh_state.reset_time_set) {
        printh_state.reset_time = now;
        printh_state.reset_time_set = true;
        return;
    }
    output_record_flush_due();
    if (int32_t(uint32_t(now) - uint32_t(printh_state.reset_time)) <= 60000) return;
    capture_reset_minute();
    cstore_target_list.count = 0;
    for (std::string &f : printh_state.minute_files)
        f.clear();
    printh_state.minute_file_count = 0;
    printh_state.minute_bytes = 0;
    shell.folder_open_count = 0;
    printh_state.reset_time = now;
}

// ---------------------------------------------------------------------------------------------
// Frame hooks.

int rk_flip(lua_State *) {
    record_resource_data();
    if (pstate.fps == 30) record_resource_data();
    if (pstate.fps == 15) {
        record_resource_data();
        record_resource_data();
    }
    update_paused_menu(); // a pause press opens the menu
    read_buttons();
    pstate.frame_held = 0;
    serial_end_frame();
    lua_reset_cpu_cycles();
    pstate.api_cycles = 0;
    if (program.single_frame_step) {
        pstate.cursor_x = pstate.cursor_y = 0;
        pstate.print_home_x = 0;
        pstate.pending_command = COMMAND_STOP;
    }
    capture_frame_at_flip(); // frame-by-frame recording ("rec_frames")
    lua_cpu_superyield();
    return 0;
}

int rk_holdframe(lua_State *) {
    pstate.frame_held = 1;
    return 0;
}

int rk_superyield(lua_State *) {
    lua_cpu_superyield();
    return 0;
}

int rk_set_fps(lua_State *L) {
    pstate.fps = pstate.target_fps = int_arg(L, 1);
    return 0;
}

int rk_set_mainloop_exists(lua_State *L) {
    pstate.mainloop_kind = int_arg(L, 1);
    return 0;
}

int rk_update_buttons(lua_State *L) {
    program.ticks = int32_t(uint32_t(program.ticks) + uint32_t(int_arg(L, 1)));
    update_buttons();
    return 0;
}

int rk_mark_cpu(lua_State *L) {
    int n = int_arg(L, 1);
    mark_cpu(n < 0 ? 0 : n > 2 ? 2 : n);
    return 0;
}

int rk_update_frame_rate(lua_State *) {
    update_frame_rate();
    return 0;
}

int rk_time(lua_State *L) {
    lua_pushnumber(L, fix16(int64_t(program.ticks) * 65536 / 60));
    return 1;
}

// A yield of the program itself: its thread's flag tells the resumer's coresume that this is
// not a budget yield, even when the slice ends at the same moment.
int rk_yield(lua_State *L) {
    L->yielded_to_escape_slice = 0;
    const int n = lua_gettop(L);
    if (!lua_checkstack(L, n)) return 0;
    for (int i = 1; i <= n; i++)
        lua_pushvalue(L, i);
    return lua_yieldk(L, n, 0, nullptr);
}

int rk_coresume(lua_State *L) { return luaB_coresume(L); }

// With one number: sets the calling thread's flag. With a coroutine: whether that coroutine's
// last yield was a budget yield (the only form coresume can trust: the resumer's own flag is
// also set when the resumer's slice ends just after a real yield). Otherwise: the caller's flag.
// The header's coresume calls it three times per resume, so it reads its argument's slot directly.
int rk__yielded_to_escape_slice(lua_State *L) {
    const lua_Value *arg = L->ci->func + 1;
    const long n = L->top - arg;
    if (n == 1 && ttisnumber(arg)) {
        L->yielded_to_escape_slice = nvalue(arg) >> 16;
        return 0;
    }
    const lua_State *thread = n >= 1 && ttisthread(arg) ? thvalue(arg) : L;
    lua_pushboolean(L, thread->yielded_to_escape_slice != 0);
    return 1;
}

int rk_set_draw_slice(lua_State *) { return 0; }

// stop([text]): the cart's end at its own request. Printing the text arrives with print().

// ---------------------------------------------------------------------------------------------
// Pause-menu items and cart data.

int rk_get_menu_item_selected(lua_State *L) {
    const int n = int_arg(L, 1);
    if (n < 1 || n > 5 || program.cart_menu_items[n].selected == 0) return 0;
    lua_pushnumber(L, fix16(uint32_t(program.cart_menu_items[n].selected) << 16));
    program.cart_menu_items[n].selected = 0;
    return 1;
}

int rk_menuitem(lua_State *L) {
    const int index = int_arg(L, 1);
    const int n = index & 0xff;
    if (n < 1 || n > 5) return 0;
    cart_menu_item &item = program.cart_menu_items[n];
    item.filter = uint8_t(index >> 8 & 0xff);
    const int type = lua_type(L, 2);
    size_t len = 0;
    const char *label = (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tolstring(L, 2, &len) : nullptr;
    if (label && len <= 63) {
        std::memcpy(item.label, label, len);
        item.label[len] = 0;
    } else {
        item.label[0] = 0;
    }
    return 0;
}

int rk_cartdata(lua_State *L) {
    if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TSTRING) return 0;
    size_t len = 0;
    const char *id = lua_tolstring(L, 1, &len);
    if (len > 64) return 0;
    const int r = load_cdata(id);
    spend_cpu(32);
    lua_pushboolean(L, r == 0);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// printh.

static const char *const acceptable_log_file_extensions[] = {".rkl", ".txt", ".obj", ".mtl", ".svg",
                                                             ".pov", ".sfd", ".csv", ".ppm"};

// A log file name keeps to a-z, digits, '_', '.', '/' and blanks, and never holds "..".
static bool printh_name_ok(const char *name) {
    if (std::strstr(name, "..")) return false;
    for (const char *p = name; *p; p++) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '/' ||
              c == ' '))
            return false;
    }
    return true;
}

static bool has_log_extension(const char *name) {
    const char *dot = std::strrchr(name, '.');
    const char *slash = std::strrchr(name, '/');
    if (!dot || (slash && slash > dot)) return false;
    for (const char *ext : acceptable_log_file_extensions)
        if (std::strcmp(dot, ext) == 0) return true;
    return false;
}

// The text printh writes for argument 1.
static std::string printh_text(lua_State *L) {
    const int type = lua_type(L, 1);
    if (type == LUA_TNUMBER || type == LUA_TSTRING) {
        size_t len = 0;
        const char *s = lua_tolstring(L, 1, &len);
        return std::string(s, len);
    }
    if (type == LUA_TBOOLEAN) return lua_toboolean(L, 1) ? "true" : "false";
    return std::string("[") + lua_typename(L, type) + "]";
}

// Converts console characters to UTF-8 (up to a zero character).
static std::string printh_escaped(const std::string &text) {
    char *u = convert_glyphs_to_escaped_ex(text.c_str(), nullptr, 1);
    if (!u) return std::string();
    std::string out(u);
    vemo_free(u);
    return out;
}

// The error paths below raise through ruma7_runtime_error, which does not return: the strings
// they would leave behind are released first.
enum printh_result {
    PRINTH_DONE,
    PRINTH_BAD_NAME,
    PRINTH_TOO_MUCH,
    PRINTH_TOO_MANY,
    PRINTH_RUN_FILES,
    PRINTH_FILE_FULL
};

static printh_result printh_to_file(lua_State *L, const std::string &text, const char *name) {
    if (std::strlen(name) + std::strlen(pstate.root_folder) + std::strlen(pstate.current_directory) + 4 >
        1022)
        return PRINTH_BAD_NAME;
    if (!printh_name_ok(name)) return PRINTH_BAD_NAME;
    std::string file = name;
    if (!has_log_extension(name)) file += ".rkl";
    char path[1024];
    const bool to_desktop = lua_toboolean(L, 4);
    if (to_desktop) {
        // A desktop file is the player's own or a new one, never one the user keeps there.
        vemo_prefix_with_desktop_path(file.c_str(), path);
        output_record_choose(path, path);
    } else {
        prefix_with_file_output_path(file.c_str(), path);
    }

    printh_limits &st = printh_state;
    // Every call counts, an empty text too: it writes its line break (and a log line).
    const bool ends_at_zero = std::strlen(text.c_str()) != text.size();
    const int32_t len = int32_t(std::strlen(text.c_str())) + (ends_at_zero ? 0 : 1);
    if (int64_t(st.minute_bytes) + len >= PRINTH_BYTES_PER_MINUTE) return PRINTH_TOO_MUCH;
    st.minute_bytes += len;
    bool listed = false;
    for (int i = 0; i < st.minute_file_count; i++)
        listed = listed || st.minute_files[i] == path;
    if (!listed) {
        if (st.minute_file_count >= PRINTH_FILES_PER_MINUTE) return PRINTH_TOO_MANY;
        st.minute_files[st.minute_file_count++] = path;
    }
    // The run's own caps: a bounded number of files, each kept under a bounded size.
    bool run_listed = false;
    for (int i = 0; i < st.run_file_count; i++)
        run_listed = run_listed || st.run_files[i] == path;
    if (!run_listed) {
        if (st.run_file_count >= PRINTH_RUN_FILES_MAX) return PRINTH_RUN_FILES;
        st.run_files[st.run_file_count++] = path;
    }
    const bool overwrite = lua_toboolean(L, 3);

    const std::string out = printh_escaped(text);
    const bool whole = std::strlen(text.c_str()) == text.size(); // a zero character ends the text
    const long added = long(out.size()) + (whole ? 1 : 0);
    if (overwrite) {
        // The file's new text, written whole: a failed write leaves the old text.
        if (added > PRINTH_FILE_BYTES_MAX) return PRINTH_FILE_FULL;
        if (vemo_replace_file(path, (out + (whole ? "\n" : "")).data(), size_t(added)) != 0) {
            show_write_failed("printh", path, errno);
            return PRINTH_DONE;
        }
        show_file_written(path);
        if (to_desktop) output_record_written(path);
        return PRINTH_DONE;
    }
    FILE *f = vemo_open_output(path, "ab");
    if (!f) {
        show_write_failed("printh", path, errno);
        return PRINTH_DONE;
    }
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    if (size < 0) size = 0;
    if (size + added > PRINTH_FILE_BYTES_MAX) {
        std::fclose(f);
        return PRINTH_FILE_FULL;
    }
    // Every write and the close (which writes what the stream buffered) must go through; the
    // first failure's reason is the one said.
    bool ok = out.empty() || std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (whole && ok) ok = std::fputc('\n', f) != EOF;
    int error = ok ? 0 : errno;
    if (std::fclose(f) != 0 && ok) ok = false, error = errno;
    if (!ok) show_write_failed("printh", path, error);
    else show_file_written(path);
    if (to_desktop) output_record_written(path);
    return PRINTH_DONE;
}

int rk_printh(lua_State *L) {
    const int n = lua_gettop(L);
    if (n < 1) return 0;
    printh_result result = PRINTH_DONE;
    {
        const std::string text = printh_text(L);
        if (n == 1) {
            const std::string out = printh_escaped(text) + '\n';
            vemo_write_stdout(out.data(), out.size()); // a failure is logged once; the cart runs on
            return 0;
        }
        const int type = lua_type(L, 2);
        size_t name_len = 0;
        const char *name =
            (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tolstring(L, 2, &name_len) : nullptr;
        if (!name) return 0;
        if (name_len <= 127 && std::strcmp(name, "@clip") == 0) {
            const std::string out = printh_escaped(text);
            vemo_set_clipboard_text(out.c_str());
            set_app_clipboard_text(out.c_str());
            return 0;
        }
        result = name_len > 127 ? PRINTH_BAD_NAME : printh_to_file(L, text, name);
    }
    switch (result) {
    case PRINTH_DONE:
        break;
    case PRINTH_BAD_NAME:
        ruma7_runtime_error("printh: bad log file name");
        break;
    case PRINTH_TOO_MUCH:
        ruma7_runtime_error("printh: too much log data (10mb max)");
        break;
    case PRINTH_TOO_MANY:
        ruma7_runtime_error("too many printh files");
        break;
    case PRINTH_RUN_FILES:
        ruma7_runtime_error("printh: too many log files in one run (16 max)");
        break;
    case PRINTH_FILE_FULL:
        ruma7_runtime_error("printh: log file too large (1mb max)");
        break;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// serial: channel parameters from a text, or a block of memory moved through a channel a number
// of times.

int rk_serial(lua_State *L) {
    const int n = lua_gettop(L);
    const int channel = int_arg(L, 1);
    if (n == 2 && lua_type(L, 2) == LUA_TSTRING) {
        size_t len = 0;
        const char *text = lua_tolstring(L, 2, &len);
        if (len <= 256) {
            set_serial_parameters(channel, text);
            return 0;
        }
    }
    const int address = int_arg(L, 2);
    // The length is in bytes as a 16.16 value: its fraction gives single bits.
    const int bits = int(int64_t(lua_tonumber(L, 3)) * 8 >> 16);
    const int count = n >= 4 ? int_arg(L, 4) : 1;
    if (count < 1) {
        spend_cpu(0);
        lua_pushnumber(L, 0);
        return 1;
    }
    int64_t moved = 0; // bits transferred
    // Its cost is charged only at the end, after up to a gigabyte moved: a stop signal ends the
    // transfer, and the slice with it, at once.
    for (int i = 0; i < count && !vemo_stop_signal; i++)
        moved += write_to_serial_channel(channel, address, bits);
    spend_cpu(int(std::min<int64_t>(moved / 64, INT32_MAX)));
    lua_pushnumber(L, fix16(uint32_t(moved / 8) << 16));
    end_slice_on_stop_signal();
    return 1;
}
