// The event pump. Keys, mouse and controllers come with the input code; until then the pump
// sleeps, drains host events and ends the program on a quit request.
#include "framework/input.h"

#include <SDL.h>

#include <cstdlib>

#include "framework/config.h"
#include "framework/lifecycle.h"

void vemo_keys_init() {}
void vemo_keys_exit() {}
void vemo_mouse_init() {}
void vemo_joystick_init() {}
void vemo_joystick_exit() {}

int vemo_app_active() { return 1; }

void vemo_get_mouse(int *x, int *y, int *buttons) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (buttons) *buttons = 0;
}

int vemo_handle_system_messages() {
    int ms = vemo_app_active() ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
    ms = ms < 0 ? 0 : ms > 200 ? 200 : ms;
    if (ms > 0) SDL_Delay(static_cast<Uint32>(ms));
    if (cconfig.headless) return 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            vemo_exit();
            exit(0);
        }
    }
    return 0;
}
