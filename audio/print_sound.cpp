// Playing the sound command of printed text: the record it names or builds, on a console
// channel the mixer chooses, for the RAM-side cart.
#include "audio/audio.h"

#include "cart/cart.h"
#include "hardware/console_state.h"
#include "hardware/print_sound.h"

int64_t vemo_print_sound(const uint8_t *text) {
    ruma7_cart *cart = pstate.ram_cart;
    const auto busy = [](const sfx_record *s) {
        for (int i = 0; i < 4; i++)
            if (vemo_get_ruma7_channel_sfx(i) == s) return true;
        return false;
    };
    const print_sound_command cmd = print_sound_read(text, cart, busy);
    if (!cart) return cmd.length;
    // Sounds left over from a stopped program go first.
    if (!pstate.program_running && ruma7_shared_load(audio.audio_suspended)) {
        cmusic_stop(nullptr, 0);
        vemo_stop_all_sounds();
        ruma7_shared_store(audio.audio_suspended, 0);
    }
    vemo_play_sfx_ex(&cart->sfx[cmd.slot], 0, 0, cart, -1);
    return cmd.length;
}
