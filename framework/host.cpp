// Host services: the clock, the program's folders and the audio lock.
#include "framework/host.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "framework/config.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"

int vemo_sound_inited;
int vemo_audio_is_locked;
SDL_AudioDeviceID vemo_audio_device;

int vemo_get_time() { return static_cast<int>(SDL_GetTicks()); }

void vemo_delay(int ms) { SDL_Delay(ms < 0 ? 0 : static_cast<Uint32>(ms)); }

int vemo_mkdir(const char *path) { return mkdir(path, 0755); }

int vemo_remove(const char *path) { return remove(path); }

// Bounded join of up to three texts into a 1024-character result.
static void join_path(char *out, const char *a, const char *b, const char *c) {
    size_t n = 0;
    for (const char *part : {a, b, c})
        for (; *part && n < 1023; part++) out[n++] = *part;
    out[n] = 0;
}

// A folder setting is used when neither empty nor starting with a blank.
static bool folder_setting_used(const char *s) { return s[0] != 0 && s[0] != ' '; }

static void setting_folder(const char *setting, char *folder) {
    vemo_mkdir(setting);
    size_t n = strlen(setting);
    join_path(folder, setting, (n > 0 && setting[n - 1] == '/') ? "" : "/", "");
}

void vemo_prefix_with_appdata_path(const char *name, char *out) {
    char folder[1024];
    if (folder_setting_used(cconfig.home_path)) {
        setting_folder(cconfig.home_path, folder);
        join_path(out, folder, name, "");
        return;
    }
    const char *home = getenv("HOME");
    if (!home || !home[0]) {
        join_path(out, name, "", "");
        return;
    }
    join_path(folder, home, "/.tannerlode", "");
    vemo_mkdir(folder);
    char app[1024];
    join_path(app, folder, "/", vemo_state.app_title);
    vemo_mkdir(app);
    join_path(out, app, "/", name);
}

void vemo_prefix_with_program_path(const char *name, char *out) {
    char exe[512];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        vemo_debug("** ERROR: vemo_prefix_with_program_path failed.\n");
        join_path(out, "./", name, "");
        return;
    }
    exe[n] = 0;
    char *slash = strrchr(exe, '/');
    if (slash) slash[1] = 0;
    join_path(out, exe, name, "");
}

void vemo_prefix_with_desktop_path(const char *name, char *out) {
    char folder[1024];
    if (folder_setting_used(cconfig.desktop_path)) {
        setting_folder(cconfig.desktop_path, folder);
        join_path(out, folder, name, "");
        return;
    }
    const char *home = getenv("HOME");
    if (!home || !home[0]) {
        join_path(out, name, "", "");
        return;
    }
    join_path(out, home, "/Desktop/", name);
}

void vemo_prefix_with_current_path(const char *name, char *out) {
    char cwd[1024];
    if (!getcwd(cwd, sizeof cwd)) {
        join_path(out, name, "", "");
        return;
    }
    size_t n = strlen(cwd);
    join_path(out, cwd, (n > 0 && cwd[n - 1] == '/') ? "" : "/", name);
}

// Recursive lock: only the outermost level locks the device.
void vemo_lock_audio_plat() {
    if (vemo_audio_is_locked == 0 && vemo_audio_device) SDL_LockAudioDevice(vemo_audio_device);
    vemo_audio_is_locked++;
}

void vemo_unlock_audio_plat() {
    vemo_audio_is_locked--;
    if (vemo_audio_is_locked == 0 && vemo_audio_device) SDL_UnlockAudioDevice(vemo_audio_device);
}

int vemo_set_clipboard_text(const char *text) { return SDL_SetClipboardText(text ? text : "") == 0 ? 0 : 1; }

char *vemo_get_clipboard_text() {
    char *host = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr;
    const char *text = host ? host : "";
    const size_t n = std::strlen(text);
    auto *copy = static_cast<char *>(vemo_malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    if (host) SDL_free(host);
    return copy;
}
