// The services the player gives the layers below it.
#include "cart/services.h"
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
    console_install_services({});
    cart_install_services({.forget = ruma7_forget_cart});
}
