// The application and audio-engine entry points that the framework calls by name, for framework
// tests. Counters let tests see what the framework called.
#include "framework/lifecycle.h"
#include "tests/support/app_stub.h"

app_stub_counters app_stub;

void vemo_main_init(int, char **) {
    app_stub.init++;
    if (app_stub.on_init) app_stub.on_init();
}
void vemo_main_update() {
    app_stub.update++;
    if (app_stub.on_update) app_stub.on_update();
}
void vemo_main_draw() { app_stub.draw++; }
void vemo_main_exit() {
    app_stub.exit++;
    if (app_stub.on_exit) app_stub.on_exit();
}
void cmusic_stop(cmusic *, int) { app_stub.music_stop++; }
void vemo_update_music_fading() {}
void vemo_sound_exit() {}
