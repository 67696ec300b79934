// A stand-in application for the framework tests.
#include "tests/support/app_stub.h"

// Shared by the captureless lambdas below; stub_session::begin() zeroes it, hooks included, so a
// test must set its hooks after begin().
app_stub_counters app_stub;

vemo_services app_stub_services() {
    vemo_services s{};
    s.main_init = [](int, char **) {
        app_stub.init++;
        // The count rises before the hook runs, so on the first call on_init sees init at 1.
        if (app_stub.on_init) app_stub.on_init();
    };
    s.main_update = [] {
        app_stub.update++;
        if (app_stub.on_update) app_stub.on_update();
    };
    s.main_draw = [] { app_stub.draw++; };
    s.main_exit = [] {
        app_stub.exit++;
        if (app_stub.on_exit) app_stub.on_exit();
    };
    s.music_stop = [](cmusic *, int) { app_stub.music_stop++; };
    return s;
}
