// The services the player gives the layers below it.
#include "audio/audio.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/services.h"
#include "hardware/memory.h"
#include "hardware/services.h"
#include "runtime/runtime.h"
#include "script/services.h"

void ruma7_install_services() {
    vemo_install_services({
        .main_init = vemo_main_init,
        .main_update = vemo_main_update,
        .main_draw = vemo_main_draw,
        .main_exit = vemo_main_exit,
    });
    script_install_services({.peek_1 = ruma7_peek_1, .peek_2 = ruma7_peek_2, .peek_4 = ruma7_peek_4});
    console_install_services({.working_cart = [] { return pitem.cart; }});
    cart_install_services({
        .stop_sounds = ruma7_stop_cart_sounds,
        .forget = ruma7_forget_cart,
        .print = ruma_print_col,
        .show_message = [](const char *text, int ms) { show_message(text, ms); },
        .runtime_error = ruma7_runtime_error,
    });
}
