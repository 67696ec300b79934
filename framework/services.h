// What the framework asks of the layers above it: the application's entry points, the audio
// engine's calls and the virtual CPU's charge. One record, installed in one call by the program
// before vemo_main. Every entry always holds a function: the defaults do nothing, so the
// framework also runs alone in tests and tools.
#pragma once

#include <cstdint>
#include <cstring>

struct cmusic;
struct csound;
struct vemo_file;

// The defaults: nothing happens.
namespace vemo_services_none {
inline void init(int, char **) {}
inline void nothing() {}
inline void music_stop(cmusic *, int) {}
inline void sound_detach(csound *, int) {}
inline void charge(int) {}
inline void silence(void *, uint8_t *buffer, int length) { std::memset(buffer, 0, size_t(length)); }
inline void no_volume(int) {}
inline int ignore_line(const char *) { return 0; }
inline void save_nothing(vemo_file *) {}
inline int unknown() { return -1; }
} // namespace vemo_services_none

struct vemo_services {
    // The application: start-up (it calls vemo_init), one update and one draw per host frame,
    // shutdown.
    void (*main_init)(int argc, char **argv) = vemo_services_none::init;
    void (*main_update)() = vemo_services_none::nothing;
    void (*main_draw)() = vemo_services_none::nothing;
    void (*main_exit)() = vemo_services_none::nothing;
    // Milliseconds until the application's next frame is due (0: due now), or -1 when it cannot
    // tell. A host loop with nothing to present sleeps that long instead of its sleep setting.
    int (*ms_until_frame)() = vemo_services_none::unknown;
    // The audio engine: stop music (null: all) with a fade, advance fades once per host frame,
    // close the device at shutdown, and detach a sound from mixer channel 0-15 (called under the
    // audio lock while the device is up).
    void (*music_stop)(cmusic *music, int fade_ms) = vemo_services_none::music_stop;
    void (*update_music_fading)() = vemo_services_none::nothing;
    void (*sound_exit)() = vemo_services_none::nothing;
    void (*sound_detach)(csound *sound, int channel) = vemo_services_none::sound_detach;
    // The audio device's side: the mixer fills each device buffer (length in bytes of signed
    // 16-bit samples) on SDL's audio thread; the volume setters receive sound_volume and
    // music_volume once the device has opened or failed to.
    void (*mixer_callback)(void *userdata, uint8_t *buffer, int length) = vemo_services_none::silence;
    void (*set_sound_volume)(int volume) = vemo_services_none::no_volume;
    void (*set_music_volume)(int volume) = vemo_services_none::no_volume;
    // Charges work done inside a script API call to the virtual CPU: the console maths, the script
    // engine's libraries and the console hardware all charge through this one entry.
    void (*spend_cpu)(int cycles) = vemo_services_none::charge;
    // The application's settings in config.txt: each line whose key the framework does not know
    // (at most 254 characters, line end removed; the result is not used), and its own lines
    // written at the end of the file. vemo_set_load_config_func and vemo_set_save_config_func
    // (framework/config.h) set these two alone.
    int (*load_config_line)(const char *line) = vemo_services_none::ignore_line;
    void (*save_config)(vemo_file *f) = vemo_services_none::save_nothing;
};

inline vemo_services vemo_service;
inline constexpr vemo_services vemo_services_default{};

// Installs the record. Entries left out of a designated initialiser keep their defaults.
inline void vemo_install_services(const vemo_services &services) { vemo_service = services; }

inline void vemo_spend_cpu(int cycles) { vemo_service.spend_cpu(cycles); }
