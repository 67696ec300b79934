// The player's settings as config.txt and the "config" console command know them: one row per
// key gives its name, the field it fills, its range, its start-up default and the text written
// before it in config.txt. The table itself is in options.cpp; the loader, the writer, the
// start-up defaults and the config command all walk it.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/app_state.h"
#include "hardware/console_state.h"

enum class config_key_type : uint8_t {
    number,       // a whole number kept within lo..hi
    flag,         // 0 or 1
    choice,       // the default, or one of lo..hi; any other value goes back to the default
    folder,       // a host folder of pstate, normalised when read
    scancodes,    // the 25 button bindings, each kept within lo..hi
    filter_level, // an older name of delvio_filter: 2 turns it on, any other number off
    text,         // a line of text of app (an address), at most 255 characters, no control characters
};

enum class config_saved : uint8_t { always, when_set, never };

// What "config NAME VALUE" does with a setting: the number, brought into lo..hi, is stored and
// reported. "config NAME" alone prints "config NAME [argument]", the help lines (a blank line
// where a line is empty) and the current value; without an argument it shows the setting list.
struct config_command {
    int32_t lo = 0, hi = 0;
    const char *argument = nullptr;
    const char *help[3] = {};
};

struct config_key {
    const char *name;
    config_key_type type;
    int32_t app_state::*field = nullptr;           // number, flag, choice and filter_level rows
    int32_t (app_state::*list)[25] = nullptr;      // scancodes
    char (console_state::*folder)[1024] = nullptr; // folder
    char (app_state::*text)[256] = nullptr;        // text
    const char *initial_text = "";                 // text: start-up value
    int32_t lo = 0, hi = 0;                        // the range config.txt keeps (see the type)
    int32_t initial = 0;                           // start-up value; folders: the per-user folder
    const char *user_folder = nullptr;             // a folder's default, under the per-user data folder
    bool read = true;                              // a config.txt line sets it
    config_saved saved = config_saved::always;
    const char *comment = "";   // written before the line
    const char *after = "\n\n"; // written after the value
    void (*follow)() = nullptr; // after a line was read: the framework follows
    bool settable = false;      // the config command sets it, as command says
    config_command command{};
};

// Every row, in the order config.txt holds them; rows that are never written come last.
std::span<const config_key> config_keys();
// The value as config.txt keeps it: brought into the row's range.
int32_t config_key_clamp(const config_key &k, int32_t value);
// Every number, flag and choice setting of app to its row's default.
void config_keys_default();
