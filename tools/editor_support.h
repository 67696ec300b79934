// What the player keeps for the console's editors, which it does not contain: the editor backup
// records, the undo snapshots of the sprite sheet, map and sound, the sound clipboard (notes,
// effects and patterns, on the "[sfx]" text), the sprite move and a CPU stopwatch. Live paths
// reach backup_gfx (a picture dropped on the window), editor_support_init and the stopwatch.
//
// Snapshot layouts (int32 little-endian words):
//   sprite sheet: 16384 pixels, 0, 256 sprite flags, 16384 selection pixels, 4 state words,
//                 4 view words, 2 editor words, the value
//   map:          8192 cells, 1, selection and second selection (each width, height, pixels, or a
//                 single 0), 2 state words, 6 view words, 2 editor words, the value
//   sound:        the 64 sound effects' 43520 bytes (170 words each), the music block's 1296
//                 bytes (music, pattern flags, reserved), 13 sound-editor words
#pragma once

#include <cstdint>

struct ruma7_cart;
struct sfx_record;
struct vemo_bitmap;
struct vemo_file;

// An editor backup record.
struct dbmp {
    vemo_bitmap *select;        // selection: non-zero pixels are marked
    vemo_bitmap *select2;       // a second selection; may be null
    int32_t state[2];           // editor state (the cursor when nothing is selected)
    vemo_bitmap *spare;         // unused by the player
    vemo_bitmap *backup;        // the backup of the edited bitmap
    vemo_bitmap *select_backup; // the backup of the selection
    int32_t flags[256];         // sprite flags of a sprite-sheet backup
};
// A record with four blank bitmaps of that size (null when one cannot be had); null accepted.
dbmp *create_dbmp(int width, int height);
void destroy_dbmp(dbmp *d);

// The clipboard kinds.
enum : int32_t { SFX_CLIP_NONE = 0, SFX_CLIP_NOTES = 1, SFX_CLIP_SFXES = 2, SFX_CLIP_PATTERNS = 3 };
constexpr int NOTES_CLIP_EMPTY = 255; // a notes-clipboard field that was not copied

// The editor support's state: the backup records made at start-up, the editors' state words
// (fixed words in a player without editors) and the sound clipboard.
struct editor_support_state {
    dbmp *map_rec;         // 128x128
    dbmp *sprite_rec;      // 128x128
    dbmp *sfx_rec[64];     // 8x32 each
    int32_t sprite_state[4]; // selected sprite, a position pair, a size
    int32_t sprite_view[4];
    int32_t map_view[6];
    int32_t editor_words[2];
    int32_t sfx_editor[13]; // word 0: the editor view
    ruma7_cart *sound_clip; // sprite_flags[0]: effects carried, [1]: patterns carried
    vemo_bitmap *notes_clip; // 6 x 32: pitch mod 12, octave, waveform, volume, effect, custom flag
    int32_t clip_kind;
    int32_t move_mark, move_first, move_last;
};
extern editor_support_state editor;

// Start-up: the map, sprite and 64 sound-effect records. Exit frees them and the clipboards.
void editor_support_init();
void editor_support_exit();

// The sprite sheet of the working cart is about to be replaced: its snapshot goes onto the cart's
// first undo stack, the sheet into the sprite record's backup, and the cart counts as changed.
void backup_gfx();
// The working cart's undo stack k (0-3), made when first asked for; null without a working cart.
struct vemo_undo_stack;
vemo_undo_stack *cart_undo_stack(ruma7_cart *cart, int k);

// Editor backups.
void backup_bmp(vemo_bitmap *bitmap, dbmp *rec);
void restore_bmp(vemo_bitmap *bitmap, dbmp *rec);
void backup_audio(const ruma7_cart *from, ruma7_cart *copy);
void restore_audio(ruma7_cart *block, ruma7_cart *copy);
void restore_sfx(sfx_record *sfx, dbmp *rec);

// Snapshots. create_undo_bmp_state knows the working cart's map and sprite sheet by identity;
// another bitmap gets its pixels, the kind 2 and the editor words. The restores read at most
// what the buffer holds (missing bytes read as 0) and return the value stored last.
vemo_file *create_undo_bmp_state(const vemo_bitmap *bitmap, int value);
int restore_undo_bmp_state(vemo_file *snapshot, vemo_bitmap *bitmap);
vemo_file *create_undo_sfx64_state(const ruma7_cart *cart);
int restore_undo_sfx64_state(vemo_file *snapshot, ruma7_cart *cart);
void write_bitmap(const vemo_bitmap *bitmap, vemo_file *out);
// A new bitmap, or null for the width 0 or for a size the buffer does not hold.
vemo_bitmap *read_bitmap(vemo_file *in);

// The sound clipboard. Each shows its message in the status line.
void do_copy_sfx(const sfx_record *sfx, const vemo_bitmap *selection);
void do_paste_sfx(sfx_record *sfx, int ignored, int first_note);
void do_copy_sfxes(const ruma7_cart *bank, ruma7_cart *clip, int first, int last, int move);
void do_paste_sfxes(const ruma7_cart *clip, ruma7_cart *bank, int at);
void do_copy_patterns(ruma7_cart *cart, ruma7_cart *clip, int first, int last, int cut);
void do_paste_patterns(const ruma7_cart *clip, ruma7_cart *cart, int at);
int find_sfx_index(const ruma7_cart *bank, const sfx_record *sfx);
int find_unused_sfx_index(const ruma7_cart *bank);
int create_sfx_index(ruma7_cart *bank, const sfx_record *sfx);
// The sound clipboard record, made when first needed.
ruma7_cart *sound_clipboard();

// Selections: any marked pixel; the marked pixels' bounding box (1), or the cursor's cell (0).
int selection_active(const vemo_bitmap *selection);
struct selection_rect {
    int x0, y0, x1, y1; // inclusive
};
int get_selected_area(const dbmp *rec, selection_rect *out);

// Moves the sprites of a sheet rectangle (pixels) to the sprite editor's selected sprite and
// renumbers the map cells that named them.
void move_map_sprites(int x, int y, int width, int height);

// The editor view (nothing to show in the player).
void set_view(int view);

// The CPU stopwatch: nanoseconds of process time since timer_start, as a signed 32-bit count.
void timer_start();
int32_t timer_end();
