// The sound command of printed text (control code 7): a slot number, or a compact note string
// that is built into one of the RAM-side cart's sound-effect records.
#pragma once

#include <cstdint>

struct ruma7_cart;
struct sfx_record;

struct print_sound_command {
    int slot;       // sound effect to play, 0-63
    int built;      // 1 when the record was rebuilt from the text
    int64_t length; // characters of the command after the code, the ending blank included
};

// Reads the command at text (the characters after code 7; a 0 ends the text). busy tells
// whether a record plays on one of the console's four sound-effect channels; it picks the slot
// when the text names none. With a cart, notes in the text are built into its record (only the
// record: console memory is left as it is).
print_sound_command print_sound_read(const uint8_t *text, ruma7_cart *cart, bool (*busy)(const sfx_record *));
