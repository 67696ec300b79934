// What the script engine asks of the console above it. The engine links alone: the record's
// defaults stand in for the console, and the program installs the console's own in one call.
// Work done inside library functions is charged through the framework's vemo_spend_cpu.
#pragma once

#include "framework/fixmath.h"

struct script_services {
    // Memory reads of the @, % and $ operators (16.16 address in, 16.16 value out); default 0.
    fix16 (*peek_1)(fix16 address) = nullptr;
    fix16 (*peek_2)(fix16 address) = nullptr;
    fix16 (*peek_4)(fix16 address) = nullptr;
    // Maps a line of the joined program text to the line within its code tab and stores the
    // tab's number through tab (when not null); default: the line unchanged and tab 0.
    int (*find_tab_line)(int line, int *tab) = nullptr;
    // Records the message of a failed assert; default: ignored.
    void (*assert_message)(const char *text) = nullptr;
};

extern script_services script_service;
extern const script_services script_services_default;

// Installs the record; a null entry takes its default.
void script_install_services(const script_services &services);
