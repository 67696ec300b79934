// Fuzz target for the settings: the input is both a config.txt and, split at NUL and newline
// bytes, a command line. They are read in start-up order, config.txt is written back, and what
// was written must read back to the settings it was written from. A second save and load, with
// no command line, must then change nothing at all.
// links: framework
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/config.h"
#include "framework/lifecycle.h"
#include "tests/fuzz/fuzz_tempdir.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Longest line the loader takes whole.
constexpr size_t MAX_LINE = 254;

std::string home;

void setup_once() {
    if (!home.empty()) return;
    home = fuzz_temp_folder("config");
    setenv("RUMA7_PICADE_MARKER", (home + "/no-marker").c_str(), 1);
    snprintf(vemo_state.app_title, sizeof vemo_state.app_title, "ruma-7");
    // Every line the framework passes on must be one cut line without its line end.
    vemo_set_load_config_func([](const char *line) {
        check(strlen(line) <= MAX_LINE && !strchr(line, '\r') && !strchr(line, '\n'));
        return 0;
    });
}

std::string config_path() { return home + "/config.txt"; }

void write_file(const std::string &text) {
    FILE *f = fopen(config_path().c_str(), "wb");
    check(f != nullptr);
    check(fwrite(text.data(), 1, text.size(), f) == text.size());
    check(fclose(f) == 0);
}

// Whatever the command line said, the data folder stays the temporary one, so that nothing is
// read or written anywhere else, and the allocator keeps releasing memory (deferred release
// would make every run a leak). Neither is a saved setting.
void keep_harmless() {
    snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", home.c_str());
    cconfig.deferred_dealloc = 0;
}

void defaults() {
    vemo_config_default();
    keep_harmless();
}

void process_arguments() {
    vemo_process_arguments();
    keep_harmless();
}

void load() {
    vemo_config_loaded = 0;
    vemo_config_load();
    check(vemo_config_loaded == 1);
}

// The settings config.txt holds, as the saver takes them: some from the snapshot, some live.
struct saved_settings {
    int window_width, window_height, screen_width, screen_height, show_fps, windowed, window_x, window_y,
        frameless, fullscreen_method, blit_method, foreground_sleep_ms, background_sleep_ms, sessions, rmb_key,
        read_controllers_in_background, sound_volume, music_volume, mix_buffer_size, use_wget;
    std::string desktop_path;
    std::vector<int> map;

    bool operator==(const saved_settings &) const = default;
};

saved_settings written_settings(const vemo_config &c, const vemo_config &c0) {
    return {c0.window_width, c0.window_height, c0.screen_width, c0.screen_height, c0.show_fps, c.windowed,
            c.window_x, c.window_y, c0.frameless, c.fullscreen_method, c0.blit_method, c0.foreground_sleep_ms,
            c0.background_sleep_ms, c.sessions, c0.rmb_key, c.read_controllers_in_background, c.sound_volume,
            c.music_volume, c.mix_buffer_size, c0.use_wget, c0.desktop_path,
            std::vector<int>(c.map_scancodes, c.map_scancodes + 512)};
}

// The settings as a load leaves them in cconfig.
saved_settings loaded_settings() { return written_settings(cconfig, cconfig); }

// Whether a "desktop_path" line can carry the path whole: short enough, no control character.
bool line_carries(const std::string &path) {
    bool carried = strlen("desktop_path ") + path.size() <= MAX_LINE;
    for (unsigned char ch : path)
        carried = carried && ch >= 32;
    return carried;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The saver puts one blank between key and path, and the loader skips every blank there, so a
// path that begins with blanks (possible when dropped control characters stood before them)
// reads back without them.
std::string read_back_path(const std::string &path) {
    const size_t start = path.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : path.substr(start);
}

// The reverse map names, for each scancode, the last one mapped to it.
void check_reverse_map() {
    int expected[512] = {};
    for (int a = 0; a < 512; a++) {
        const int b = cconfig.map_scancodes[a];
        if (b > 0 && b < 512) expected[b] = a;
    }
    check(memcmp(expected, cconfig.map_scancodes_reverse, sizeof expected) == 0);
}

size_t map_line_length(const std::vector<int> &map) {
    size_t n = strlen("map_scancodes ");
    char entry[32];
    for (int a = 0; a < 512; a++)
        if (map[a] >= 1 && map[a] <= 511) n += size_t(snprintf(entry, sizeof entry, "%d=%d,", a, map[a]));
    return n;
}

// Splits the input at NUL and newline bytes into the words after the program name.
struct command_line {
    std::vector<std::string> words{"ruma7"};
    std::vector<char *> argv;

    command_line(const uint8_t *data, size_t size) {
        std::string word;
        for (size_t i = 0; i < size; i++) {
            if (data[i] == 0 || data[i] == '\n') {
                words.push_back(word);
                word.clear();
            } else {
                word += char(data[i]);
            }
        }
        words.push_back(word);
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        vemo_argc = int(words.size());
        vemo_argv = argv.data();
    }
    ~command_line() {
        vemo_argc = 0;
        vemo_argv = nullptr;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x4000) return 0;
    setup_once();
    const int items = vemo_items_created;

    // Start-up order: defaults, command line, config.txt, snapshot, command line again.
    write_file(std::string(reinterpret_cast<const char *>(data), size));
    {
        command_line args(data, size);
        defaults();
        process_arguments();
        const std::string desktop_from_arguments = cconfig.desktop_path;
        load();
        cconfig0 = cconfig;
        process_arguments();
        vemo_config_save();
        // What config.txt holds: the settings brought into their ranges.
        const saved_settings written =
            written_settings(vemo_config_clamped_for_saving(cconfig), vemo_config_clamped_for_saving(cconfig0));

        // A desktop path given on the command line is saved as typed, and the loader tidies it
        // up; one that a line cannot carry whole (too long, or holding a control character) is
        // not saved at all.
        const std::string &path = cconfig0.desktop_path;
        const bool path_as_typed = !desktop_from_arguments.empty() && desktop_from_arguments == path;
        const bool carried = line_carries(path);
        defaults();
        load();
        check_reverse_map();
        saved_settings expected = written, got = loaded_settings();
        // The loader brings these into range; the command line does not.
        expected.sound_volume = clamp(written.sound_volume, 0, 256);
        expected.music_volume = clamp(written.music_volume, 0, 256);
        if (written.mix_buffer_size < 512 || written.mix_buffer_size > 8192) expected.mix_buffer_size = 1024;
        expected.desktop_path = carried ? read_back_path(written.desktop_path) : std::string();
        if (path_as_typed && carried) got.desktop_path = expected.desktop_path;
        // A map longer than a line loses what does not fit.
        if (map_line_length(written.map) > MAX_LINE) got.map = expected.map;
        check(got == expected);
    }

    // What the first round read is in the loader's own form: another round keeps it.
    saved_settings first = loaded_settings();
    // The loader's final '/' can make a path one character too long to be saved again.
    first.desktop_path = line_carries(first.desktop_path) ? read_back_path(first.desktop_path) : std::string();
    cconfig0 = cconfig;
    vemo_config_save();
    defaults();
    load();
    check(loaded_settings() == first);

    check(vemo_items_created == items);
    return 0;
}
