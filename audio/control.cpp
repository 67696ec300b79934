// Stopping sound effects and music on the mixer channels.
#include "audio/audio.h"

#include "cart/cart.h"
#include "framework/host.h"

mixer_channel ms0[MIXER_CHANNELS];

void vemo_lock_audio() { vemo_lock_audio_plat(); }
void vemo_unlock_audio() { vemo_unlock_audio_plat(); }

namespace {

// A cleared channel keeps its oscillator and tick buffer, so its last note fades out.
void clear_channel(mixer_channel &c) {
    c.sound = nullptr;
    c.cart = nullptr;
    c.sfx = nullptr;
    c.loop = 0;
    c.ticks_played = 0;
    c.music = 0;
}

} // namespace

void vemo_stop_sfx(const sfx_record *sfx) {
    vemo_audio_lock_scope lock;
    for (mixer_channel &c : ms0)
        if (sfx ? c.sfx == sfx : !c.music) clear_channel(c);
}

void vemo_stop_ruma7_song(const ruma7_cart *cart) {
    vemo_audio_lock_scope lock;
    for (mixer_channel &c : ms0)
        if (c.music && (!cart || c.cart == cart)) clear_channel(c);
}

void vemo_stop_all_sounds() {
    vemo_audio_lock_scope lock;
    for (mixer_channel &c : ms0)
        clear_channel(c);
}

void ruma7_stop_cart_sounds(ruma7_cart *cart) {
    if (!cart) return;
    vemo_audio_lock_scope lock;
    vemo_stop_ruma7_song(cart);
    for (const sfx_record &s : cart->sfx)
        vemo_stop_sfx(&s);
}
