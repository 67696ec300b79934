// The framework's record of services from above, with its defaults.
#include "framework/services.h"

namespace {
// Lets the framework call its services without testing for null: functions that do nothing fill a
// default record, and the live record starts as a copy of it.
void no_init(int, char **) {}
void nothing() {}
void no_music_stop(cmusic *, int) {}
void no_detach(csound *, int) {}
void no_charge(int) {}
} // namespace

const vemo_services vemo_services_default = {
    no_init, nothing, nothing, nothing, no_music_stop, nothing, nothing, no_detach, no_charge,
};

vemo_services vemo_service = vemo_services_default;

// Builds the whole record anew, so a null entry falls back to its default and not to what an
// earlier call installed.
void vemo_install_services(const vemo_services &s) {
    const vemo_services &d = vemo_services_default;
    vemo_service = {
        s.main_init ? s.main_init : d.main_init,
        s.main_update ? s.main_update : d.main_update,
        s.main_draw ? s.main_draw : d.main_draw,
        s.main_exit ? s.main_exit : d.main_exit,
        s.music_stop ? s.music_stop : d.music_stop,
        s.update_music_fading ? s.update_music_fading : d.update_music_fading,
        s.sound_exit ? s.sound_exit : d.sound_exit,
        s.sound_detach ? s.sound_detach : d.sound_detach,
        s.spend_cpu ? s.spend_cpu : d.spend_cpu,
    };
}
