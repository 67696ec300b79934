// The default console output of the allocator's messages.
#include "hardware/services.h"

#include "hardware/print_sound.h"

#include <cstdio>
#include <cstring>

void console_services_none::print_line(const char *text) {
    std::fputs(text, stdout);
    const size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

int64_t console_services_none::sound_command_length(const uint8_t *text) {
    return print_sound_read(text, nullptr, nullptr).length;
}
