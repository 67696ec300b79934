// Host commands: extcmd(name [, a [, b]]) asks the player for things outside the console proper:
// captures, audio recording, the output folder, the pause menu, reset, the breadcrumb, quitting,
// the window title and the output file name.
#include "runtime/app_state.h"
#include "runtime/bindings.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/pause_menu.h"
#include "runtime/reset_glitch.h"
#include "runtime/run_chain.h"

#include "audio/audio.h"
#include "cart/storage/storage.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "hardware/console_state.h"
#include "script/lua.h"
#include "tools/capture.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t EXTCMD_TEXT_MAX = 128;
constexpr int OUTPUT_NAME_MAX = 63;
constexpr int FOLDER_OPENS_PER_MINUTE = 10;

bool is(const std::string &name, const char *word) { return name == word; }

void message(const char *text) { show_message(text, 1500); }

// The screen as presented, in the display image that captures take.
void refresh_display_image() { blit_ruma7_back_page_to_ruma7_screen(pstate.current_display); }

// Removes every '/' and '\' and every ".." that is left, so that no part of the text can name
// another folder.
std::string without_path(std::string s) {
    std::erase(s, '/');
    std::erase(s, '\\');
    for (size_t at; (at = s.find("..")) != std::string::npos;) s.erase(at, 2);
    return s;
}

void copy_out(const std::string &s, char *out, int capacity) {
    if (capacity <= 0) return;
    std::snprintf(out, size_t(capacity), "%s", s.c_str());
}

} // namespace

void extcmd_output_name(const char *text, char *out, int capacity) {
    std::string s(text ? text : "");
    if (s.size() > OUTPUT_NAME_MAX) s.resize(OUTPUT_NAME_MAX);
    if (const size_t dot = s.find('.'); dot != std::string::npos) s.resize(dot);
    copy_out(without_path(s), out, capacity);
}

void extcmd_title(const char *text, char *out, int capacity) {
    copy_out(without_path(text ? text : ""), out, capacity);
}

void extcmd_open_folder(const char *path) {
    if (shell.folder_open_count >= FOLDER_OPENS_PER_MINUTE) return;
    shell.folder_open_count++;
    vemo_launch_html(path);
}

namespace {

// The arguments after the command's name: the second and third as integers (0 unless numbers),
// and the second as a text (numbers too; too long counts as none).
struct extcmd_args {
    int a, b;
    std::string text;
    bool has_text;
};

extcmd_args read_extcmd_args(lua_State *L) {
    // The integers come first: lua_tolstring turns a number on the stack into a string.
    extcmd_args args{};
    args.a = lua_type(L, 2) == LUA_TNUMBER ? int(lua_tointeger(L, 2)) : 0;
    args.b = lua_type(L, 3) == LUA_TNUMBER ? int(lua_tointeger(L, 3)) : 0;
    if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) {
        size_t tl = 0;
        const char *t = lua_tolstring(L, 2, &tl);
        if (t && tl <= EXTCMD_TEXT_MAX) args.text.assign(t, tl), args.has_text = true;
    }
    return args;
}

// The commands that write a file (or the label).
bool is_capture(const std::string &name) {
    return is(name, "label") || is(name, "screen") || is(name, "video") || is(name, "audio_end");
}

// A capture, within a bounded number a second and a minute; a refusal is said as a failed write
// is.
void capture_command(const std::string &name, const extcmd_args &args) {
    const int a = args.a, b = args.b;
    if (!capture_allowed(frame_update.clock())) {
        show_write_failed("** too many captures");
    } else if (is(name, "label")) {
        refresh_display_image();
        message(capture_label(frame_draw.display_image) == 0 ? "saved label" : "** could not save label");
    } else if (is(name, "screen")) {
        refresh_display_image();
        if (capture_screenshot(frame_draw.display_image, a, b) != 0)
            show_write_failed("** could not save screenshot");
        else
            message(b ? "saved image" : "saved screenshot to desktop");
    } else if (is(name, "video")) {
        app.frame_by_frame = 0;
        refresh_display_image();
        const int seconds = get_current_gif_len();
        const int result = save_gif(a, app.gif_scale, b);
        if (result == GIF_NOTHING_RECORDED)
            message("no video recorded (0 frames)");
        else if (result > 0)
            show_write_failed("** could not save gif");
        else
            show_message_2(b ? "saved %d second gif" : "saved %d second gif to desktop", 1500, seconds, 0);
    } else if (is(name, "audio_end")) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s", get_output_filename("wav", a != 0));
        if (save_stream_wav(path) == EXPORT_OK) output_record_written(path);
    }
}

// Every other command; a name the player does not know (or a command without what it needs) is
// said on the status line.
void host_command(const std::string &name, const extcmd_args &args) {
    const int a = args.a;
    if (is(name, "rec")) {
        reset_video(app.frame_by_frame);
    } else if (is(name, "rec_frames")) {
        start_video_frames(app.frame_by_frame);
    } else if (is(name, "audio_rec")) {
        vemo_audio_rec();
    } else if (is(name, "folder")) {
        char folder[1024];
        prefix_with_file_output_path("", folder);
        extcmd_open_folder(folder);
    } else if (is(name, "pause")) {
        open_paused_menu(PAUSE_MENU, a == 0);
    } else if (is(name, "controls")) {
        open_paused_menu(PAUSE_CONTROLS, true);
    } else if (is(name, "reset")) {
        start_reset_glitch(frame_update.clock());
    } else if ((is(name, "breadcrumb") || is(name, "go_back")) && run_chain_count() > 0) {
        follow_current_breadcrumb();
        lua_cpu_superyield();
    } else if (is(name, "shutdown")) {
        vemo_quit = 1;
    } else if (is(name, "set_title") && args.has_text) {
        char title[EXTCMD_TEXT_MAX + 1];
        extcmd_title(args.text.c_str(), title, sizeof title);
        vemo_set_window_title(title);
    } else if (is(name, "set_filename")) {
        // A name holding a control character is refused: the output name stays as it was.
        if (args.has_text && storage_name_is_clean(args.text.data(), args.text.size()))
            extcmd_output_name(args.text.c_str(), pstate.output_name, sizeof pstate.output_name);
        else if (!args.has_text)
            pstate.output_name[0] = 0;
    } else {
        char line[160];
        std::snprintf(line, sizeof line, "unknown extcmd:%s", name.c_str());
        show_message(line, 2000);
    }
}

} // namespace

int rk_extcmd(lua_State *L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    size_t length = 0;
    const char *name_text = lua_tolstring(L, 1, &length);
    if (!name_text || length > EXTCMD_TEXT_MAX) return 0;
    const std::string name(name_text, length);
    const extcmd_args args = read_extcmd_args(L);
    if (is_capture(name))
        capture_command(name, args);
    else
        host_command(name, args);
    return 0;
}
