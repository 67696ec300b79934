// What the script engine asks of the console above it. The engine links alone: the record's
// defaults stand in for the console, and the program installs the console's own in one call.
// Work done inside library functions is charged through the framework's vemo_spend_cpu.
#pragma once

#include "framework/fixmath.h"

// The defaults: memory reads 0, lines stay as they are in tab 0, assert messages are ignored.
namespace script_services_none {
inline fix16 peek(fix16) { return 0; }
inline int same_line(int line, int *tab) {
    if (tab) *tab = 0;
    return line;
}
inline void ignore(const char *) {}
} // namespace script_services_none

struct script_services {
    // Memory reads of the @, % and $ operators (16.16 address in, 16.16 value out); default 0.
    fix16 (*peek_1)(fix16 address) = script_services_none::peek;
    fix16 (*peek_2)(fix16 address) = script_services_none::peek;
    fix16 (*peek_4)(fix16 address) = script_services_none::peek;
    // Maps a line of the joined program text to the line within its code tab and stores the
    // tab's number through tab (when not null); default: the line unchanged and tab 0.
    int (*find_tab_line)(int line, int *tab) = script_services_none::same_line;
    // Records the message of a failed assert; default: ignored.
    void (*assert_message)(const char *text) = script_services_none::ignore;
};

inline script_services script_service;
inline constexpr script_services script_services_default{};

// Installs the record. Entries left out of a designated initialiser keep their defaults.
inline void script_install_services(const script_services &services) { script_service = services; }
