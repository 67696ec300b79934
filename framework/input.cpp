// The event pump: once per host frame it sleeps, samples the keyboard and hands every pending
// host event to its handler.
#include "framework/input.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/config.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/services.h"
#include "framework/log.h"
#include "framework/video.h"

namespace {

int add_wrapping(int a, int b) { return int(unsigned(a) + unsigned(b)); }

bool is_window(SDL_Window *window, Uint32 id) { return window && SDL_GetWindowID(window) == id; }

void window_event(const SDL_WindowEvent &w, int now) {
    const bool from_main = is_window(sdl_window, w.windowID);
    switch (w.event) {
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (from_main) vemo_system_active = 0;
        break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        vemo_system_active = 1;
        last_inactive_time = now;
        if (sdl_window && is_window(sdl_window2, w.windowID)) SDL_RaiseWindow(sdl_window);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        vemo_quit = 1;
        vemo_debugf("window closed (%d)\n", int(w.event));
        break;
    default: break;
    }
}

void dropped_file(const SDL_DropEvent &d) {
    if (!d.file) return;
    snprintf(vemo_state.dropped_file, sizeof vemo_state.dropped_file, "%s", d.file);
    SDL_free(d.file);
    if (sdl_window) SDL_RaiseWindow(sdl_window);
}

} // namespace

int vemo_is_app_active() {
    SDL_Window *focus = SDL_GetKeyboardFocus();
    return cconfig.framebuffer || vemo_system_active || (focus && (focus == sdl_window || focus == sdl_window2)) ? 1 : 0;
}

void vemo_handle_event(const SDL_Event &e, int now, vemo_pump_state &pump) {
    switch (e.type) {
    case SDL_QUIT:
        vemo_exit();
        exit(0);
    case SDL_WINDOWEVENT: window_event(e.window, now); break;
    case SDL_KEYDOWN:
        vemo_key_event_mods(int(e.key.keysym.scancode), true, e.key.keysym.mod);
        vemo_key_down(int(e.key.keysym.scancode), now, pump);
        break;
    case SDL_KEYUP: vemo_key_event_mods(int(e.key.keysym.scancode), false, e.key.keysym.mod); break;
    case SDL_TEXTINPUT: vemo_text_input(e.text.text, now, pump); break;
    case SDL_MOUSEMOTION:
        if (vemo_state.mouse_locked) {
            SDL_Window *w = SDL_GetWindowFromID(e.motion.windowID);
            vemo_mouse_locked_motion(w ? w : sdl_window, e.motion.x, e.motion.y);
        }
        break;
    case SDL_MOUSEBUTTONDOWN: pump.button_down = 1; break;
    case SDL_MOUSEBUTTONUP:
        if (pump.button_down) {
            vemo_state.click_button = e.button.button;
            vemo_state.click_time = now;
        }
        break;
    case SDL_MOUSEWHEEL:
        vemo_state.wheel_x = add_wrapping(vemo_state.wheel_x, e.wheel.x);
        vemo_state.wheel_y = add_wrapping(vemo_state.wheel_y, e.wheel.y);
        break;
    // Controllers arrive and leave as joystick devices, mapped or not: one event family, so a
    // mapped controller is not connected twice.
    case SDL_JOYDEVICEADDED: vemo_controller_added(e.jdevice.which); break;
    case SDL_JOYDEVICEREMOVED: vemo_controller_removed(e.jdevice.which); break;
    case SDL_DROPFILE: dropped_file(e.drop); break;
    case SDL_DROPTEXT: SDL_free(e.drop.file); break; // ours to free, though unused
    default: break;
    }
}

// True while nothing is shown: no window, or a video driver that draws nowhere.
static bool presents_nothing() {
    if (cconfig.headless) return true;
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
}

int vemo_handle_system_messages() {
    int setting = vemo_is_app_active() ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
    setting = setting < 0 ? 0 : setting > 200 ? 200 : setting;
    int ms = setting;
    // With nothing to present, host frames between the application's frames are wasted work:
    // sleep until the next one is due.
    if (presents_nothing()) {
        const int due = vemo_service.ms_until_frame();
        if (due >= 0) ms = due > 200 ? 200 : due;
    }
    if (ms > 0) vemo_delay(ms);
    // What the pump waited beyond its setting was for the application's frame, not for the host:
    // the measured frame rate holds only the setting's sleep, as a window's frames do, so that it
    // still tells how fast the host could go.
    if (ms > setting) vemo_register_wait_for_fps(ms - setting);
    vemo_notice_stop_signal();
    if (cconfig.headless) { // no window, keyboard or events
        vemo_sweep_wget_job_threads();
        return 0;
    }
    SDL_ShowCursor(SDL_DISABLE);

    int count = 0;
    const Uint8 *host = SDL_GetKeyboardState(&count);
    uint8_t snapshot[VEMO_KEYS] = {};
    if (host) std::memcpy(snapshot, host, size_t(count < VEMO_KEYS ? count : VEMO_KEYS));
    vemo_keys_sample(snapshot, unsigned(SDL_GetModState()), vemo_get_time());

    vemo_pump_state pump{};
    SDL_Event e;
    while (SDL_PollEvent(&e)) vemo_handle_event(e, vemo_get_time(), pump);
    vemo_pump_end(pump);
    vemo_sweep_wget_job_threads();
    return 0;
}
