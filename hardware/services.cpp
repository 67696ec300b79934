// Default runtime services for a console running alone.
#include "hardware/services.h"

#include <cstdio>
#include <cstring>

namespace {
void nothing() {}
ruma7_cart *no_cart() { return nullptr; }
int off() { return 0; }
const vemo_bitmap *no_page() { return nullptr; }
int no_key(int) { return 0; }
void print_line(const char *text) {
    std::fputs(text, stdout);
    const size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

const console_services console_services_default = {nothing, no_cart, off, no_page, no_key, print_line};

console_services console_service = console_services_default;

void console_install_services(const console_services &s) {
    const console_services &d = console_services_default;
    console_service = {
        s.activate_extpal_glitch ? s.activate_extpal_glitch : d.activate_extpal_glitch,
        s.working_cart ? s.working_cart : d.working_cart,
        s.tv_frame ? s.tv_frame : d.tv_frame,
        s.back_page ? s.back_page : d.back_page,
        s.key_state ? s.key_state : d.key_state,
        s.alloc_print ? s.alloc_print : d.alloc_print,
    };
}
