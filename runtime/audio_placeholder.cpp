// Music control that the framework calls; the sound chip replaces this.
#include "framework/lifecycle.h"

void cmusic_stop(cmusic *, int) {}
void vemo_update_music_fading() {}
void vemo_sound_exit() {}
