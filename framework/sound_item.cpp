// Creation and destruction of PCM sound objects and synths.
#include "framework/sound_item.h"

#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"
#include "framework/services.h"

// Allocates and frees sound records with their sample blocks, and synths that may own a rendered
// sound and one output buffer per node. Each successful creation raises vemo_items_created and
// each destruction of a non-null object lowers it, so destroying a synth that holds a sound lowers
// it by two. A sound leaves its mixer channel under the audio lock before its samples are freed.
csound *vemo_create_sound(int length, int bits) {
    if (length < 0 || bits < 0) return nullptr;
    int64_t bytes = csound_data_bytes(length, bits);
    auto *s = static_cast<csound *>(vemo_malloc(sizeof(csound)));
    if (!s) return nullptr;
    // vemo_malloc gives zeroed blocks, and a few spare bytes even for an empty sound.
    s->data = bytes < 0x3FFFFFF0 ? static_cast<uint8_t *>(vemo_malloc(size_t(bytes))) : nullptr;
    if (!s->data) {
        vemo_free(s);
        return nullptr;
    }
    s->length = length;
    s->bits = bits;
    s->frequency = 22050;
    s->channels = 1;
    s->play_data = s->data;
    s->loop = 0;
    s->volume = 256;
    s->channel = -1;
    vemo_items_created++;
    return s;
}

void vemo_destroy_sound(csound *sound) {
    if (!sound) return;
    vemo_lock_audio_plat();
    if (vemo_sound_inited && sound->channel >= 0 && sound->channel < 16)
        vemo_service.sound_detach(sound, sound->channel);
    sound->channel = -1;
    vemo_unlock_audio_plat();
    vemo_free(sound->data);
    vemo_free(sound);
    vemo_items_created--;
}

uint8_t *vemo_sound_lock(csound *sound) { return sound ? sound->data : nullptr; }

void vemo_sound_release(csound *) {}

void csound_set_frequency(csound *sound, int rate) {
    if (sound) sound->frequency = rate;
}

vemo_synth *vemo_create_synth(int count) {
    auto *s = static_cast<vemo_synth *>(vemo_malloc(sizeof(vemo_synth)));
    if (!s) return nullptr;
    // The product is formed unsigned, so a large count wraps instead of overflowing a signed int:
    // 0x40000000 gives length 0.
    s->length = int32_t(uint32_t(count) * 4u);
    vemo_items_created++;
    return s;
}

void vemo_destroy_synth(vemo_synth *synth) {
    if (!synth) return;
    // This lowers the object count for the rendered sound; the synth's own count goes down below.
    vemo_destroy_sound(synth->sound);
    for (synth_node &node : synth->nodes) vemo_free(node.output);
    vemo_free(synth);
    vemo_items_created--;
}
