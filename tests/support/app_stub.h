// What the stub application hooks of the framework tests record.
#pragma once

struct app_stub_counters {
    int init, update, draw, exit, music_stop;
    void (*on_init)();
    void (*on_update)();
    void (*on_exit)();
};

extern app_stub_counters app_stub;
