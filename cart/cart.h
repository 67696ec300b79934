// The cart record: one cartridge in memory, the form every stored cart format is read into and
// written from. The console keeps two of them: the RAM-side cart behind console memory
// 0x0000-0x42ff, and the working cart that loads produce.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct vemo_bitmap;
struct vemo_file;
struct vemo_undo_stack;

// Code text: at most RUMA7_CODE_MAX characters, zero-terminated, in a block of this size.
constexpr int RUMA7_CODE_BUFFER_SIZE = 65538;
// The longest code text a cart may hold: every stored form keeps its length in 16 bits.
constexpr int RUMA7_CODE_MAX = 65535;
// Bytes of a cart's data area in console-memory layout (0x0000-0x42ff).
constexpr int RUMA7_DATA_AREA_SIZE = 0x4300;
// One change-mask bit per data-area byte.
constexpr int RUMA7_CHANGE_MASK_SIZE = RUMA7_DATA_AREA_SIZE / 8;
constexpr int RUMA7_SFX_COUNT = 64;
constexpr int RUMA7_SFX_NOTES = 32;
constexpr int RUMA7_PATTERN_COUNT = 64;
constexpr int RUMA7_SPRITE_COUNT = 256;

// One note of a sound effect.
struct sfx_note {
    int32_t pitch;    // 0-63
    int32_t waveform; // 0-7
    int32_t volume;   // 0-7
    int32_t effect;   // 0-7
    int32_t custom;   // custom-instrument flag: 0 or 128
};

// One sound effect. Console memory shows it as 68 bytes: the notes as two bytes each, then
// filters | editor, speed, loop start, loop end.
struct sfx_record {
    int32_t filters;    // filter flags, bits 1-7 (bit 0 always 0)
    int32_t editor;     // editor bit, 0 or 1
    int32_t speed;      // 0-255
    int32_t loop_start; // 0-255
    int32_t loop_end;   // 0-255
    sfx_note notes[RUMA7_SFX_NOTES];
    int32_t extra[5]; // not shown in console memory; 0 in a new record
};

struct ruma7_cart {
    char *code;                 // owned block of RUMA7_CODE_BUFFER_SIZE bytes
    vemo_bitmap *gfx;           // owned 128x128 sprite sheet, one colour 0-15 per pixel
    vemo_bitmap *sprite_source; // not owned: where sprite reads take pixels; gfx by default
    vemo_bitmap *map;           // owned 128x64, one byte per cell; rows 32-63 mirror gfx rows 64-127
    sfx_record sfx[RUMA7_SFX_COUNT];
    // Music patterns: music[i][c] is channel c's value (bits 0-5 the sound effect, bit 6 silent),
    // pattern_flags[i] bit c is the channel byte's bit 7 (loop start, loop back, stop, spare).
    int32_t music[RUMA7_PATTERN_COUNT][4];
    int32_t pattern_flags[RUMA7_PATTERN_COUNT];
    int32_t music_reserved[4];
    int32_t sprite_flags[RUMA7_SPRITE_COUNT]; // low 8 bits used
    vemo_bitmap *label;                       // owned 128x128 label picture, or null
    int32_t version;                          // format version the data was written in
    int32_t legacy_applied;                   // the legacy fix-ups have run on this record
    // The editors' undo stacks (sprite-sheet snapshots in the first), made when first used by
    // the editor support (tools/editor_support.h); destroyed with the record.
    vemo_undo_stack *undo[4];
    uint8_t change_mask[RUMA7_CHANGE_MASK_SIZE]; // data byte i: byte i >> 3, bit i & 7
    // The text form's "__meta:" sections in file order: each an owned growable memory buffer
    // holding the header line, its terminating zero, then the content lines.
    int32_t meta_count;
    vemo_file **meta_sections; // owned array of meta_count buffers, or null when there are none
    // The code as its file held it, or null: a text writer writes these lines while the record's
    // code is still what the reader made of them, so that a copy keeps text the console has no
    // glyph for.
    struct ruma7_code_as_read *code_as_read;
};

// The code lines of a file as read (UTF-8, joined by '\n', no carriage returns), and the console
// characters the reader made of them.
struct ruma7_code_as_read {
    std::string text;
    std::string code;
};
// Notes the record's code as read from text (the code as the reader made it is cart->code now).
void ruma7_cart_note_code_as_read(ruma7_cart *cart, std::string text);
// The lines as read while the record's code is still what was read of them, else null.
const std::string *ruma7_cart_code_text_as_read(const ruma7_cart *cart);

// The value of a hexadecimal digit of either case; 0 for any other character.
inline int ruma7_hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// A new record: empty code, blank sprite sheet and map, default sound effects and music, every
// change-mask bit set. Null when memory runs out. The caller owns it.
ruma7_cart *vemo_create_ruma7_cart();
// A new record holding what cart holds: code (and the code as read), console data, the values
// beside it (music flags, sound words, label, change mask), meta data, version and whether the
// fix-ups ran; no undo stacks. The fields are read plainly: not for a record the mixer plays.
// Null when memory runs out. The caller owns it.
ruma7_cart *ruma7_cart_copy(const ruma7_cart *cart);
// Stops the record's sounds and lets the console forget it (cart_service, cart/services.h), then
// frees it and all it owns.
// Null accepted.
void vemo_destroy_ruma7_cart(ruma7_cart *cart);
// Owns a cart record and destroys it at the end of its scope.
struct ruma7_cart_deleter {
    void operator()(ruma7_cart *c) const { vemo_destroy_ruma7_cart(c); }
};
using ruma7_cart_ptr = std::unique_ptr<ruma7_cart, ruma7_cart_deleter>;

// What a record holds beside console memory and code, as the text form keeps it: a label (a
// 128x128 8-bit picture with a pixel other than 0) and a change mask (any bit of it clear). The
// PNG and ROM forms keep no change mask; the ROM form keeps no label.
bool ruma7_cart_has_label(const ruma7_cart *cart);
bool ruma7_cart_has_change_mask(const ruma7_cart *cart);

// Whether two records hold the same: code, console data, label, change mask and meta data (the
// meta data alone: ruma7_cart_same_meta).
bool ruma7_cart_same(const ruma7_cart *a, const ruma7_cart *b);
bool ruma7_cart_same_meta(const ruma7_cart *a, const ruma7_cart *b);

// Sets a sound effect to its defaults (everything 0, speed 1 for sfx 0 and 16 for the others).
void ruma7_reset_sfx(ruma7_cart *cart, int index);
// Clears a record's settings and notes (not its extra words) with the speed given, field by field
// through ruma7_shared_store, as the mixer may be playing it.
void ruma7_clear_sfx_record(sfx_record &s, int32_t speed);

// The shared lower map half: map row r (32-63), column c is the pixel pair of sprite-sheet row
// 2r + (c >> 6), columns 2(c & 63) and 2(c & 63) + 1, left pixel in the low nibble.
ruma7_cart *sync_shared_gfx_to_map(ruma7_cart *cart); // cells = left + 16 x right
ruma7_cart *sync_shared_map_to_gfx(ruma7_cart *cart); // pixels = the cell's nibbles


// The sound records and the audio-effect registers are written on the main thread while the
// mixer reads them on the audio thread, without a lock. Both sides go through these: one relaxed
// 32-bit atomic access per field, so the mixer sees either the old or the new value of a field.
inline void ruma7_shared_store(int32_t &field, int32_t value) {
    std::atomic_ref<int32_t>(field).store(value, std::memory_order_relaxed);
}
inline int32_t ruma7_shared_load(const int32_t &field) {
    // atomic_ref needs a mutable object; the field never lives in read-only memory.
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(field)).load(std::memory_order_relaxed);
}
