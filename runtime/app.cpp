// The player's start-up, frame and shutdown entry points. For now the player starts the
// framework, runs one frame and shuts down in order.
#include "framework/config.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "runtime/runtime.h"

static int ruma7_load_config(const char *) { return 0; }
static void ruma7_save_config(vemo_file *) {}

void vemo_main_init(int, char **) {
    vemo_set_application_title("ruma-7");
    vemo_set_load_config_func(ruma7_load_config);
    vemo_set_save_config_func(ruma7_save_config);
    vemo_init();
}

void vemo_main_update() { vemo_quit = 1; }
void vemo_main_draw() {}
void vemo_main_exit() {}
