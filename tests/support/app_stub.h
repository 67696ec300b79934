// A stand-in application for the framework tests: its services count what the framework called.
#pragma once

#include "framework/services.h"

struct app_stub_counters {
    int init, update, draw, exit, music_stop;
    void (*on_init)();
    void (*on_update)();
    void (*on_exit)();
};

extern app_stub_counters app_stub;
// The record to install: application entry points and music stop that count into app_stub.
vemo_services app_stub_services();
