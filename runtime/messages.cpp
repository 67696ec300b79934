// The player's words to the user: status-line messages, console text lines and the runtime
// errors that script functions raise.
#include "runtime/runtime.h"

#include "framework/host.h"
#include "hardware/app_state.h"
#include "hardware/console_state.h"
#include "script/lua.h"

#include <cstdio>

lua_State *L0;

int show_message(const char *text, int milliseconds) {
    const int now = vemo_get_time();
    std::snprintf(app.status_text, sizeof app.status_text, "%s", text ? text : "");
    app.status_start = now;
    app.status_colour = 15;
    // The extra 400 ms are the slide in and out.
    app.status_end = int32_t(uint32_t(now) + uint32_t(milliseconds) + 400u);
    return app.status_end;
}

// Until the console text view draws lines on the console screen, every line goes where the
// execution mode sends them: standard output.
void ruma_print_col(const char *text, int) {
    std::printf("%s\n", text ? text : "");
    std::fflush(stdout);
}

int ruma7_runtime_error(const char *message) {
    if (pstate.reset_glitch_frames > 0) return 0; // the glitch swallows errors
    if (!L0) {
        ruma_print_col(message, 8);
        return 1;
    }
    lua_pushstring(L0, message);
    return lua_error(L0); // does not return
}
