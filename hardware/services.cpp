// The default console output of the allocator's messages.
#include "hardware/services.h"

#include "framework/standard_streams.h"
#include "hardware/print_sound.h"

#include <string>

// Writes messages to standard output as whole lines, adding a line break only when the text lacks
// one, and measures sound commands without playing them.
void console_services_none::print_line(const char *text) {
    std::string line = text;
    if (line.empty() || line.back() != '\n') line += '\n';
    vemo_write_stdout(line.data(), line.size());
}

int64_t console_services_none::sound_command_length(const uint8_t *text) {
    return print_sound_read(text, nullptr, nullptr).length;
}
