// Host services: the clock, the program's folders, the clipboard, the date, and the audio device
// with its recursive lock.
#include "framework/host.h"
#include "framework/services.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"

int vemo_sound_inited;
int vemo_audio_is_locked;
SDL_AudioDeviceID vemo_audio_device;

vemo_clock_record vemo_clock = {
    .now = [] { return static_cast<int>(SDL_GetTicks()); },
    .sleep = [](int ms) { SDL_Delay(ms < 0 ? 0 : static_cast<Uint32>(ms)); },
};

int vemo_get_time() { return vemo_clock.now(); }

void vemo_delay(int ms) { vemo_clock.sleep(ms); }

// Bounded join of up to three texts into a 1024-character result.
static void join_path(char *out, const char *a, const char *b, const char *c) {
    size_t n = 0;
    for (const char *part : {a, b, c})
        for (; *part && n < 1023; part++)
            out[n++] = *part;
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

// Makes the folders along path that come after its first `keep` characters, as mkdir -p does:
// those within the kept part (HOME itself) are never made. 0, or the errno of the first folder
// that could not be made.
static int make_folders(const char *path, size_t keep) {
    const size_t n = strlen(path);
    char part[1024];
    int error = 0;
    for (size_t i = keep + 1; i <= n && i < sizeof part; i++) {
        if ((i < n && path[i] != '/') || path[i - 1] == '/') continue;
        memcpy(part, path, i);
        part[i] = 0;
        if (vemo_mkdir(part) != 0 && errno != EEXIST && error == 0) error = errno;
    }
    return error;
}

int vemo_make_user_folder(char *folder) {
    size_t keep = 0;
    if (folder_setting_used(cconfig.home_path)) {
        join_path(folder, cconfig.home_path, "", "");
    } else {
        const char *home = getenv("HOME");
        if (!home || !home[0]) {
            folder[0] = 0;
            return ENOENT;
        }
        if (strlen(home) + strlen("/.tannerlode/") + strlen(vemo_state.app_title) > VEMO_FOLDER_MAX) {
            folder[0] = 0;
            return ENAMETOOLONG;
        }
        join_path(folder, home, "/.tannerlode/", vemo_state.app_title);
        keep = strlen(home);
    }
    const int error = make_folders(folder, keep);
    struct stat st;
    if (stat(folder, &st) != 0) return error ? error : errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // Root passes this everywhere but on a read-only mount.
    if (access(folder, W_OK | X_OK) != 0) return errno;
    // A full disk or an exhausted quota shows only in a real write.
    return vemo_prove_folder(folder);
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

namespace {

bool device_held;        // the outermost lock level holds the open device's lock
bool audio_subsystem_up; // vemo_sound_init_plat started SDL's audio subsystem
bool exit_hook_set;


void hold_device() {
    if (device_held || !vemo_audio_device) return;
    SDL_LockAudioDevice(vemo_audio_device);
    device_held = true;
}

void release_device() {
    if (!device_held) return;
    SDL_UnlockAudioDevice(vemo_audio_device);
    device_held = false;
}

// A process that ends without vemo_exit still stops the callback before static objects go.
void close_at_exit() { vemo_sound_exit_plat(); }

void open_device(int rate, int channels) {
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(cconfig.mix_buffer_size);
    want.callback = vemo_service.mixer_callback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to what the hardware takes, the callback keeps this format.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) {
        vemo_debug("SDL_OpenAudio failed\n");
        vemo_debugf(" %s\n", SDL_GetError());
        vemo_state.requested_rate = vemo_state.requested_channels = 0;
        return;
    }
    vemo_debug("SDL_OpenAudio ok\n");
    vemo_audio_device = device;
    vemo_state.obtained_rate = have.freq ? have.freq : rate;
    vemo_state.obtained_channels = have.channels ? have.channels : channels;
    vemo_debugf(" freq:%d\n", vemo_state.obtained_rate);
    vemo_debugf(" channels:%d\n", vemo_state.obtained_channels);
    // A lock taken before the device existed keeps its callback out as well.
    if (vemo_audio_is_locked > 0) hold_device();
    SDL_PauseAudioDevice(device, 0);
    vemo_sound_inited = 1;
    if (!exit_hook_set) exit_hook_set = std::atexit(close_at_exit) == 0;
}

void log_audio_drivers() {
    const int n = SDL_GetNumAudioDrivers();
    if (n > 0) {
        vemo_debug("Built-in audio drivers:");
        for (int i = 0; i < n; i++)
            vemo_debugf(" %d %s", i, SDL_GetAudioDriver(i));
        vemo_debug("\n");
    } else {
        vemo_debug("No built-in audio drivers\n");
    }
    const char *current = SDL_GetCurrentAudioDriver();
    vemo_debugf("Current audio driver: %s\n", current ? current : "(null)");
}

} // namespace

int vemo_sound_init_plat(int rate, int channels) {
    if (cconfig.mix_buffer_size == 0 || vemo_audio_device) return 0;
    if (!audio_subsystem_up) audio_subsystem_up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    vemo_debug("vemo_sound_init\n");
    if (audio_subsystem_up) {
        vemo_debug("SDL_INIT_AUDIO ok\n");
        open_device(rate, channels);
        log_audio_drivers();
    }
    vemo_service.set_sound_volume(cconfig.sound_volume);
    vemo_service.set_music_volume(cconfig.music_volume);
    return 0;
}

int vemo_sound_exit_plat() {
    if (vemo_audio_device) {
        // Paused first, so the callback cannot run once more in the gap; then the device lock is
        // let go, since closing waits for the audio thread, which must not be waiting for it.
        SDL_PauseAudioDevice(vemo_audio_device, 1);
        release_device();
        SDL_CloseAudioDevice(vemo_audio_device);
        vemo_audio_device = 0;
        vemo_sound_inited = 0;
    }
    if (audio_subsystem_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_subsystem_up = false;
    return 0;
}

// Recursive lock: only the outermost level locks the device.
void vemo_lock_audio_plat() {
    if (vemo_audio_is_locked == 0) hold_device();
    vemo_audio_is_locked++;
}

void vemo_unlock_audio_plat() {
    if (vemo_audio_is_locked <= 0) {
        vemo_debug("vemo_unlock_audio_plat: unlock without a lock\n");
        return;
    }
    if (--vemo_audio_is_locked == 0) release_device();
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

int vemo_set_clipboard_text_preemptive(const char *) { return 0; }

int vemo_has_clipboard_text() { return SDL_HasClipboardText() ? 1 : 0; }

int vemo_load_clipboard_from_file(const char *path) {
    vemo_file *f = vemo_fopen(path, "rb");
    if (!f) return 1;
    constexpr int limit = 1048576;
    std::string text(limit, '\0');
    const int n = vemo_fread(text.data(), 1, limit, f);
    vemo_fclose(f);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (vemo_set_clipboard_text(text.c_str()) != 0) {
        errno = VEMO_ENOCLIP;
        return 1;
    }
    return 0;
}

int vemo_save_clipboard_to_file(const char *path) {
    if (!SDL_HasClipboardText()) return 1;
    char *text = SDL_GetClipboardText();
    if (!text) return 1;
    const size_t n = std::strlen(text);
    int result = 1;
    if (n <= INT_MAX) {
        if (vemo_file *f = vemo_fopen(path, "wb")) {
            const bool written = vemo_fwrite(text, 1, static_cast<int>(n), f) == static_cast<int>(n);
            result = vemo_fclose(f) == 0 && written ? 0 : 1;
        }
    }
    SDL_free(text);
    return result;
}

int vemo_get_datetime(vemo_datetime *record, int local) {
    record->year = record->month = record->day = 0;
    record->hour = record->minute = record->second = 0;
    const time_t now = time(nullptr);
    tm t{};
    if (!(local ? localtime_r(&now, &t) : gmtime_r(&now, &t))) return 0;
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return sscanf(text, "%d-%d-%d %d:%d:%d", &record->year, &record->month, &record->day, &record->hour,
                  &record->minute, &record->second);
}

int vemo_get_date(int *year, int *month, int *day) {
    const time_t now = time(nullptr);
    tm t{};
    if (!localtime_r(&now, &t)) {
        vemo_debug("warning: vemo_get_date failed\n");
        return 0;
    }
    if (year) *year = t.tm_year + 1900;
    if (month) *month = t.tm_mon + 1;
    if (day) *day = t.tm_mday;
    return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

void vemo_print_date(time_t t, char *out) {
    tm local{};
    out[0] = 0;
    if (localtime_r(&t, &local)) strftime(out, 32, "%Y-%m-%d %H:%M:%S", &local);
}
