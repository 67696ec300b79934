// What the framework asks of the layers above it: the application's entry points, the audio
// engine's calls and the virtual CPU's charge. One record, installed in one call by the program
// before vemo_main. Every entry always holds a function: the defaults do nothing, so the
// framework also runs alone in tests and tools.
#pragma once

struct cmusic;
struct csound;

struct vemo_services {
    // The application: start-up (it calls vemo_init), one update and one draw per host frame,
    // shutdown.
    void (*main_init)(int argc, char **argv) = nullptr;
    void (*main_update)() = nullptr;
    void (*main_draw)() = nullptr;
    void (*main_exit)() = nullptr;
    // The audio engine: stop music (null: all) with a fade, advance fades once per host frame,
    // close the device at shutdown, and detach a sound from mixer channel 0-15 (called under the
    // audio lock while the device is up).
    void (*music_stop)(cmusic *music, int fade_ms) = nullptr;
    void (*update_music_fading)() = nullptr;
    void (*sound_exit)() = nullptr;
    void (*sound_detach)(csound *sound, int channel) = nullptr;
    // Charges work done inside a script API call to the virtual CPU: the console maths, the script
    // engine's libraries and the console hardware all charge through this one entry.
    void (*spend_cpu)(int cycles) = nullptr;
};

extern vemo_services vemo_service;
extern const vemo_services vemo_services_default;

// Installs the record; a null entry takes its default.
void vemo_install_services(const vemo_services &services);

inline void vemo_spend_cpu(int cycles) { vemo_service.spend_cpu(cycles); }
