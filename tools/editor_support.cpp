// Editor support: backup records, undo snapshots, the sound clipboard, the sprite move and the
// CPU stopwatch.
#include "tools/editor_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/mem.h"
#include "framework/standard_streams.h"
#include "framework/undo.h"
#include "tools/bbs_code.h"

// Keeps what the editors need to undo, copy, move and time, in one global state beside the cart in
// pitem.cart. Sound records travel as flat arrays of words, and the same conversion serves
// copying, comparing, snapshots and swaps. Snapshots are plain word and byte streams without field
// names, so each create function and its restore function must agree on order and sizes. Copying
// fills the clipboard cart or the notes bitmap, and the paste functions read these back along with
// the counts left there. editor_support_init has to run before the backup records exist, and code
// that uses them copes with their absence.
editor_support_state editor;

namespace {

constexpr int MESSAGE_MS = 2000;
// A sprite-sheet snapshot pushed while redo steps exist is compared over its first bytes only.
constexpr int SPRITE_COMPARE_WITH_REDO = 33028;
// These tags are stored in a snapshot right after the pixels and tell restore_undo_bmp_state which
// fields follow. Sprite snapshots and map snapshots have different tails, so a new kind needs a
// branch in both the create and the restore function.
constexpr int SNAPSHOT_KIND_MAP = 1;
constexpr int SNAPSHOT_KIND_SPRITES = 0;
constexpr int SNAPSHOT_KIND_OTHER = 2;

void message(const char *text) { cart_service.show_message(text, MESSAGE_MS); }

// The text is cut to 127 characters and a terminator, so a long format cannot overrun the buffer.
template <typename... A> void messagef(const char *format, A... a) {
    char text[128];
    std::snprintf(text, sizeof text, format, a...);
    message(text);
}

// A null on either side counts as a different size, which is why copy_pixels and restore_bmp need
// no null checks of their own.
bool same_size(const vemo_bitmap *a, const vemo_bitmap *b) {
    return a && b && a->width == b->width && a->height == b->height && a->bits_per_pixel == b->bits_per_pixel;
}

// Does nothing when the sizes or depths differ; callers get no sign of it, and the target keeps
// its old pixels.
void copy_pixels(vemo_bitmap *to, const vemo_bitmap *from) {
    if (same_size(to, from)) std::memcpy(to->pixels, from->pixels, vemo_bitmap_pixel_bytes(from));
}

void write_words(vemo_file *out, const int32_t *words, int n) {
    for (int i = 0; i < n; i++)
        vemo_fwrite_int32(words[i], out);
}

// Reads words; what the buffer does not hold reads as 0.
void read_words(vemo_file *in, int32_t *words, int n) {
    // The test is made for every word: with 6 bytes left the first word is read, the second would
    // need 8 and becomes 0, and the last 2 bytes stay unread.
    for (int i = 0; i < n; i++)
        words[i] = in->pos + 4 <= in->size ? vemo_fread_int32(in) : 0;
}

void read_bytes(vemo_file *in, uint8_t *to, int64_t n) {
    // The clamp gives the bytes that can really be read: 0 when the position is already past the
    // end, and n at most. The rest of the target is zeroed, so it never keeps old contents.
    const int64_t have = std::clamp<int64_t>(int64_t(in->size) - in->pos, 0, n);
    if (have > 0) vemo_fread(to, 1, int(have), in);
    if (have < n) std::memset(to + have, 0, size_t(n - have));
}

// A sound record as plain words: five of header, 32 notes of five, five extra.
constexpr int SFX_WORDS = int(sizeof(sfx_record) / 4);
// 5 header words + 32 notes × 5 + 5 extra words = 170. The fixed offsets 5 and 165 in the two
// converters depend on it, so a changed record stops the build here.
static_assert(SFX_WORDS == 170);
constexpr int MUSIC_WORDS = RUMA7_PATTERN_COUNT * 4 + RUMA7_PATTERN_COUNT + 4;
// 64 patterns × 4 channels + 64 flags + 4 reserved words = 324 words, or 1296 bytes.
static_assert(MUSIC_WORDS * 4 == 1296);

// Every field is loaded on its own through ruma7_shared_load, since the mixer may use the record
// at the same time. Note n starts at word 5 + 5n, so note 31 fills words 160 to 164 and the extras
// begin at 165. words_to_sfx must keep the same order.
void sfx_to_words(const sfx_record &s, int32_t *w) {
    w[0] = ruma7_shared_load(s.filters);
    w[1] = ruma7_shared_load(s.editor);
    w[2] = ruma7_shared_load(s.speed);
    w[3] = ruma7_shared_load(s.loop_start);
    w[4] = ruma7_shared_load(s.loop_end);
    for (int n = 0; n < RUMA7_SFX_NOTES; n++) {
        const sfx_note &note = s.notes[n];
        int32_t *p = w + 5 + 5 * n;
        p[0] = ruma7_shared_load(note.pitch);
        p[1] = ruma7_shared_load(note.waveform);
        p[2] = ruma7_shared_load(note.volume);
        p[3] = ruma7_shared_load(note.effect);
        p[4] = ruma7_shared_load(note.custom);
    }
    for (int i = 0; i < 5; i++)
        w[165 + i] = ruma7_shared_load(s.extra[i]);
}

// Stores a record field by field: the mixer may be playing it.
void words_to_sfx(const int32_t *w, sfx_record &s) {
    ruma7_shared_store(s.filters, w[0]);
    ruma7_shared_store(s.editor, w[1]);
    ruma7_shared_store(s.speed, w[2]);
    ruma7_shared_store(s.loop_start, w[3]);
    ruma7_shared_store(s.loop_end, w[4]);
    for (int n = 0; n < RUMA7_SFX_NOTES; n++) {
        sfx_note &note = s.notes[n];
        const int32_t *p = w + 5 + 5 * n;
        ruma7_shared_store(note.pitch, p[0]);
        ruma7_shared_store(note.waveform, p[1]);
        ruma7_shared_store(note.volume, p[2]);
        ruma7_shared_store(note.effect, p[3]);
        ruma7_shared_store(note.custom, p[4]);
    }
    for (int i = 0; i < 5; i++)
        ruma7_shared_store(s.extra[i], w[165 + i]);
}

// Goes through a word array rather than a struct assignment, so that both sides are accessed field
// by field with the shared loads and stores.
void copy_sfx(sfx_record &to, const sfx_record &from) {
    int32_t w[SFX_WORDS];
    sfx_to_words(from, w);
    words_to_sfx(w, to);
}

// Compares all 170 words, including the editor word and the extras, so two effects with the same
// notes still differ when only one of those does.
bool sfx_equal(const sfx_record &a, const sfx_record &b) {
    int32_t wa[SFX_WORDS], wb[SFX_WORDS];
    sfx_to_words(a, wa);
    sfx_to_words(b, wb);
    return std::memcmp(wa, wb, sizeof wa) == 0;
}

// Only volumes count: a record with pitches, a speed or loop points set but all 32 volumes at 0 is
// taken as free, and the paste functions may overwrite it.
bool sfx_unused(const sfx_record &s) {
    for (const sfx_note &n : s.notes)
        if (ruma7_shared_load(n.volume) != 0) return false;
    return true;
}

// Layout: 256 channel words, then 64 pattern flags from word 256, then the reserved words from
// word 320. words_to_music reads the same offsets.
void music_to_words(const ruma7_cart *c, int32_t *w) {
    std::memcpy(w, c->music, sizeof c->music);
    std::memcpy(w + RUMA7_PATTERN_COUNT * 4, c->pattern_flags, sizeof c->pattern_flags);
    std::memcpy(w + RUMA7_PATTERN_COUNT * 5, c->music_reserved, sizeof c->music_reserved);
}

void words_to_music(const int32_t *w, ruma7_cart *c) {
    std::memcpy(c->music, w, sizeof c->music);
    std::memcpy(c->pattern_flags, w + RUMA7_PATTERN_COUNT * 4, sizeof c->pattern_flags);
    std::memcpy(c->music_reserved, w + RUMA7_PATTERN_COUNT * 5, sizeof c->music_reserved);
}

int clamp_index(int v, int most) { return std::clamp(v, 0, most); }

timespec stopwatch_start;

} // namespace

// ---- Backup records --------------------------------------------------------------------------

dbmp *create_dbmp(int width, int height) {
    // The zeroed memory matters twice: destroy_dbmp may run on a record whose bitmaps were only
    // partly made, and select2, which is not created here, stays null until a map snapshot is
    // restored.
    auto *d = static_cast<dbmp *>(vemo_malloc(sizeof(dbmp))); // zeroed
    if (!d) return nullptr;
    d->select = vemo_create_bitmap(width, height, 8);
    d->spare = vemo_create_bitmap(width, height, 8);
    d->backup = vemo_create_bitmap(width, height, 8);
    d->select_backup = vemo_create_bitmap(width, height, 8);
    if (!d->select || !d->spare || !d->backup || !d->select_backup) {
        destroy_dbmp(d);
        return nullptr;
    }
    return d;
}

// Frees the record along with all five bitmaps it owns; a null record is ignored, so records that
// were never created can be passed.
void destroy_dbmp(dbmp *d) {
    if (!d) return;
    vemo_destroy_bitmap(d->select);
    vemo_destroy_bitmap(d->select2);
    vemo_destroy_bitmap(d->spare);
    vemo_destroy_bitmap(d->backup);
    vemo_destroy_bitmap(d->select_backup);
    vemo_free(d);
}

void editor_support_init() {
    // Dropping the old state first lets init be called again without leaking the earlier records
    // and clipboards.
    editor_support_exit();
    editor.map_rec = create_dbmp(128, 128);
    editor.sprite_rec = create_dbmp(128, 128);
    // One row for each of the 32 notes; restore_sfx uses the first six of the eight columns.
    for (dbmp *&r : editor.sfx_rec)
        r = create_dbmp(8, 32);
}

void editor_support_exit() {
    destroy_dbmp(editor.map_rec);
    destroy_dbmp(editor.sprite_rec);
    for (dbmp *r : editor.sfx_rec)
        destroy_dbmp(r);
    vemo_destroy_ruma7_cart(editor.sound_clip);
    vemo_destroy_bitmap(editor.notes_clip);
    // Resetting the whole state clears the pointers just freed, so a second exit, or the exit
    // inside init, does not free them again.
    editor = editor_support_state{};
}

// Stacks are made on first use and kept in the cart, for k from 0 to 3. The result is null for a
// null cart, another k or a failed creation, so callers have to check it.
vemo_undo_stack *cart_undo_stack(ruma7_cart *cart, int k) {
    if (!cart || k < 0 || k > 3) return nullptr;
    if (!cart->undo[k]) cart->undo[k] = vemo_create_undo_stack();
    return cart->undo[k];
}

void backup_gfx() {
    ruma7_cart *cart = pitem.cart;
    if (!cart) return;
    vemo_undo_stack *st = cart_undo_stack(cart, 0);
    vemo_file *snapshot = create_undo_bmp_state(cart->gfx, 0);
    if (st && snapshot) {
        const int compare = st->redo && st->redo->size > 0 ? SPRITE_COMPARE_WITH_REDO : -4;
        // The snapshot is handed to the stack here and not touched again; the other branch
        // destroys it because no stack took it.
        vemo_push_undo_state(snapshot, st, compare);
    } else {
        vemo_destroy_buffer(snapshot);
    }
    // Done whether or not a snapshot could be pushed, so the record's backup follows the sheet in
    // both cases.
    if (editor.sprite_rec) copy_pixels(editor.sprite_rec->backup, cart->gfx);
    cart_service.set_cart_changed(1);
}

// Takes the single-step backup that restore_bmp swaps back. The sprite flags are saved only for
// the sprite record, because they belong to the sheet and not to other bitmaps.
void backup_bmp(vemo_bitmap *bitmap, dbmp *rec) {
    if (!bitmap || !rec) return;
    copy_pixels(rec->backup, bitmap);
    copy_pixels(rec->select_backup, rec->select);
    if (rec == editor.sprite_rec && pitem.cart) std::memcpy(rec->flags, pitem.cart->sprite_flags, sizeof rec->flags);
}

// Swaps rather than copies: after one call the backup holds the edited pixels, so a second call
// brings the edit back. Sprite flags are swapped along with the sheet, and the selection is
// cleared each time.
void restore_bmp(vemo_bitmap *bitmap, dbmp *rec) {
    if (!bitmap || !rec) return;
    if (same_size(bitmap, rec->backup))
        std::swap_ranges(bitmap->pixels, bitmap->pixels + vemo_bitmap_pixel_bytes(bitmap), rec->backup->pixels);
    if (rec == editor.sprite_rec && pitem.cart)
        std::swap_ranges(std::begin(rec->flags), std::end(rec->flags), pitem.cart->sprite_flags);
    if (rec->select) vemo_clear_bitmap(rec->select);
}

// Copies only the sound part of a cart: effects, patterns, pattern flags and reserved words. The
// two carts must be different ones, because copy is cleared before from is read.
void backup_audio(const ruma7_cart *from, ruma7_cart *copy) {
    if (!from || !copy) return;
    std::memset(copy->sfx, 0, sizeof copy->sfx);
    std::memset(copy->music, 0, sizeof copy->music);
    std::memset(copy->pattern_flags, 0, sizeof copy->pattern_flags);
    std::memset(copy->music_reserved, 0, sizeof copy->music_reserved);
    for (int i = 0; i < RUMA7_SFX_COUNT; i++)
        copy_sfx(copy->sfx[i], from->sfx[i]);
    int32_t w[MUSIC_WORDS];
    music_to_words(from, w);
    words_to_music(w, copy);
}

// Exchanges the sound of the two carts, so calling it again undoes the restore. Both sides are
// read into word arrays before either is written; otherwise the second write would only return
// what the first had just stored.
void restore_audio(ruma7_cart *block, ruma7_cart *copy) {
    if (!block || !copy) return;
    for (int i = 0; i < RUMA7_SFX_COUNT; i++) {
        int32_t a[SFX_WORDS], b[SFX_WORDS];
        sfx_to_words(block->sfx[i], a);
        sfx_to_words(copy->sfx[i], b);
        words_to_sfx(b, block->sfx[i]);
        words_to_sfx(a, copy->sfx[i]);
    }
    int32_t a[MUSIC_WORDS], b[MUSIC_WORDS];
    music_to_words(block, a);
    music_to_words(copy, b);
    words_to_music(b, block);
    words_to_music(a, copy);
}

void restore_sfx(sfx_record *sfx, dbmp *rec) {
    // Columns 0 to 5 and 32 rows are read below, so a smaller backup is refused and the effect
    // stays as it is.
    if (!sfx || !rec || !rec->backup || rec->backup->width < 6 || rec->backup->height < RUMA7_SFX_NOTES) return;
    for (int n = 0; n < RUMA7_SFX_NOTES; n++) {
        const uint8_t *row = vemo_row8(rec->backup, n);
        sfx_note &note = sfx->notes[n];
        // The note fields keep their ranges whatever the bitmap holds.
        ruma7_shared_store(note.pitch, std::min(row[0] * 12 + row[1] % 12, 63));
        // Row layout: octave, semitone, waveform, volume, effect, custom flag. The pitch is octave
        // × 12 + semitone, so 3 and 4 give 40, while 5 and 9 give 69 and are capped at 63. The
        // notes clipboard keeps the semitone first, so the two bitmaps are not interchangeable.
        ruma7_shared_store(note.waveform, row[2] & 7);
        ruma7_shared_store(note.volume, row[3] & 7);
        ruma7_shared_store(note.effect, row[4] & 7);
        ruma7_shared_store(note.custom, row[5] ? 128 : 0);
    }
    // The backup is used up: calling again without a new one would set every note to zero.
    vemo_clear_bitmap(rec->backup);
}

// ---- Snapshots -------------------------------------------------------------------------------

void write_bitmap(const vemo_bitmap *bitmap, vemo_file *out) {
    // An absent bitmap becomes a single zero word. read_bitmap takes that as width 0 and returns
    // null without reading a height, so the fields after it stay aligned.
    if (!bitmap || bitmap->bits_per_pixel != 8) {
        vemo_fwrite_int32(0, out);
        return;
    }
    vemo_fwrite_int32(bitmap->width, out);
    vemo_fwrite_int32(bitmap->height, out);
    vemo_fwrite(bitmap->pixels, 1, int(vemo_bitmap_pixel_bytes(bitmap)), out);
}

// Returns a new bitmap that the caller owns, or null for the zero marker, a size that is not
// positive, or a size whose pixels are not all in the buffer.
vemo_bitmap *read_bitmap(vemo_file *in) {
    if (!in || in->pos + 4 > in->size) return nullptr;
    const int32_t w = vemo_fread_int32(in);
    if (w <= 0 || in->pos + 4 > in->size) return nullptr;
    const int32_t h = vemo_fread_int32(in);
    // The pixels must be in the buffer: a size read from it never asks for more.
    if (h <= 0 || int64_t(w) * h > int64_t(in->size) - in->pos) return nullptr;
    vemo_bitmap *b = vemo_create_bitmap(w, h, 8);
    if (b) vemo_fread(b->pixels, 1, w * h, in);
    return b;
}

// Writes the pixels, a kind tag, the fields of that kind, then two editor words and the caller's
// value. The bitmap's size is not stored, so the snapshot fits only a bitmap of the same size.
vemo_file *create_undo_bmp_state(const vemo_bitmap *bitmap, int value) {
    if (!bitmap || bitmap->bits_per_pixel != 8) return nullptr;
    const int pixels = int(vemo_bitmap_pixel_bytes(bitmap));
    vemo_file *out = vemo_create_buffer(2 * pixels + 1024);
    if (!out) return nullptr;
    vemo_fwrite(bitmap->pixels, 1, pixels, out);
    const ruma7_cart *cart = pitem.cart;
    // The kind is chosen by pointer, not by size: a copy of the map is not cart->map and gets only
    // the common tail.
    if (cart && bitmap == cart->map) {
        vemo_fwrite_int32(SNAPSHOT_KIND_MAP, out);
        const dbmp *rec = editor.map_rec;
        write_bitmap(rec ? rec->select : nullptr, out);
        write_bitmap(rec ? rec->select2 : nullptr, out);
        // Zeros stand in when there is no map record, so the view words after them keep their
        // place.
        const int32_t state[2] = {rec ? rec->state[0] : 0, rec ? rec->state[1] : 0};
        write_words(out, state, 2);
        write_words(out, editor.map_view, 6);
    } else if (cart && bitmap == cart->gfx) {
        vemo_fwrite_int32(SNAPSHOT_KIND_SPRITES, out);
        write_words(out, cart->sprite_flags, RUMA7_SPRITE_COUNT);
        // The selection always takes 128 × 128 bytes, zeros if the record is missing or has
        // another size, because the restore reads exactly that many.
        std::vector<uint8_t> selection(size_t(128 * 128), 0);
        const dbmp *rec = editor.sprite_rec;
        if (rec && rec->select && rec->select->width == 128 && rec->select->height == 128)
            std::memcpy(selection.data(), rec->select->pixels, selection.size());
        vemo_fwrite(selection.data(), 1, int(selection.size()), out);
        write_words(out, editor.sprite_state, 4);
        write_words(out, editor.sprite_view, 4);
    } else {
        vemo_fwrite_int32(SNAPSHOT_KIND_OTHER, out);
    }
    write_words(out, editor.editor_words, 2);
    vemo_fwrite_int32(value, out);
    // Rewound so that whoever reads the snapshot starts at its first byte.
    out->pos = 0;
    return out;
}

// Returns the value that was given to create_undo_bmp_state, and also 0 for unusable arguments, so
// a 0 does not tell the two apart. The editor state is overwritten along with the bitmap.
int restore_undo_bmp_state(vemo_file *snapshot, vemo_bitmap *bitmap) {
    if (!snapshot || !bitmap || bitmap->bits_per_pixel != 8) return 0;
    snapshot->pos = 0;
    read_bytes(snapshot, bitmap->pixels, int64_t(vemo_bitmap_pixel_bytes(bitmap)));
    int32_t kind = 0;
    read_words(snapshot, &kind, 1);
    ruma7_cart *cart = pitem.cart;
    if (kind == SNAPSHOT_KIND_MAP) {
        vemo_bitmap *select = read_bitmap(snapshot);
        vemo_bitmap *select2 = read_bitmap(snapshot);
        dbmp *rec = editor.map_rec;
        if (rec) {
            // Has no effect if the snapshot held no selection or one of another size; the current
            // selection then stays.
            copy_pixels(rec->select, select);
            // Ownership of select2 passes to the record: the old bitmap is freed first, and the
            // local pointer is nulled so that the cleanup below does not free the one just
            // installed.
            vemo_destroy_bitmap(rec->select2);
            rec->select2 = select2;
            select2 = nullptr;
            read_words(snapshot, rec->state, 2);
        } else {
            int32_t ignored[2];
            // The two words are read even without a record, or the map view would be taken from
            // the wrong place.
            read_words(snapshot, ignored, 2);
        }
        vemo_destroy_bitmap(select);
        vemo_destroy_bitmap(select2);
        read_words(snapshot, editor.map_view, 6);
    } else if (kind == SNAPSHOT_KIND_SPRITES) {
        int32_t flags[RUMA7_SPRITE_COUNT];
        // Read into a local array first, so the stream moves on past the flags even when there is
        // no cart to receive them.
        read_words(snapshot, flags, RUMA7_SPRITE_COUNT);
        if (cart) std::memcpy(cart->sprite_flags, flags, sizeof flags);
        std::vector<uint8_t> selection(size_t(128 * 128));
        read_bytes(snapshot, selection.data(), int64_t(selection.size()));
        dbmp *rec = editor.sprite_rec;
        if (rec && rec->select && rec->select->width == 128 && rec->select->height == 128)
            std::memcpy(rec->select->pixels, selection.data(), selection.size());
        read_words(snapshot, editor.sprite_state, 4);
        read_words(snapshot, editor.sprite_view, 4);
    }
    read_words(snapshot, editor.editor_words, 2);
    int32_t value = 0;
    read_words(snapshot, &value, 1);
    return value;
}

vemo_file *create_undo_sfx64_state(const ruma7_cart *cart) {
    if (!cart) return nullptr;
    // Only a starting size: a record takes 680 bytes, so the thirteenth already passes 8192 and
    // the writes rely on the buffer growing.
    vemo_file *out = vemo_create_buffer(8192);
    if (!out) return nullptr;
    int32_t w[SFX_WORDS];
    for (const sfx_record &s : cart->sfx) {
        sfx_to_words(s, w);
        write_words(out, w, SFX_WORDS);
    }
    int32_t m[MUSIC_WORDS];
    music_to_words(cart, m);
    write_words(out, m, MUSIC_WORDS);
    write_words(out, editor.sfx_editor, 13);
    out->pos = 0;
    return out;
}

// Returns 1 whenever both arguments are given, even for a short snapshot, whose lacking words
// become 0 in the cart.
int restore_undo_sfx64_state(vemo_file *snapshot, ruma7_cart *cart) {
    if (!snapshot || !cart) return 0;
    snapshot->pos = 0;
    int32_t w[SFX_WORDS];
    for (sfx_record &s : cart->sfx) {
        read_words(snapshot, w, SFX_WORDS);
        words_to_sfx(w, s);
    }
    int32_t m[MUSIC_WORDS];
    read_words(snapshot, m, MUSIC_WORDS);
    words_to_music(m, cart);
    read_words(snapshot, editor.sfx_editor, 13);
    set_view(editor.sfx_editor[0]);
    return 1;
}

// ---- The sound clipboard ---------------------------------------------------------------------

ruma7_cart *sound_clipboard() {
    // Made on first use and freed by editor_support_exit; null if the cart could not be created.
    if (!editor.sound_clip) editor.sound_clip = vemo_create_ruma7_cart();
    return editor.sound_clip;
}

// With cells selected, copies just those cells into the notes clipboard; with none, copies the
// whole effect into slot 0 of the clipboard cart.
void do_copy_sfx(const sfx_record *sfx, const vemo_bitmap *selection) {
    if (!sfx) return;
    vemo_set_clipboard_text("");
    editor.clip_kind = SFX_CLIP_NOTES;
    vemo_destroy_bitmap(editor.notes_clip);
    editor.notes_clip = vemo_create_bitmap(6, RUMA7_SFX_NOTES, 8);
    vemo_bitmap *clip = editor.notes_clip;
    if (!clip) return;
    // Cells left at this mark were not selected, and do_paste_sfx leaves the matching note fields
    // alone.
    std::memset(clip->pixels, NOTES_CLIP_EMPTY, vemo_bitmap_pixel_bytes(clip));
    int first = -1, copied = 0;
    if (selection && selection->bits_per_pixel == 8)
        for (int n = 0; n < RUMA7_SFX_NOTES && n < selection->height; n++) {
            const uint8_t *sel = vemo_row8(selection, n);
            bool any = false;
            for (int j = 0; j < 5 && j < selection->width; j++)
                any = any || sel[j];
            if (!any) continue;
            // The first selected note becomes row 0 and gaps are kept: selected notes 4 and 6 land
            // in rows 0 and 2.
            if (first < 0) first = n;
            uint8_t *row = vemo_row8(clip, n - first);
            const sfx_note &note = sfx->notes[n];
            for (int j = 0; j < 5 && j < selection->width; j++) {
                if (!sel[j]) continue;
                const int pitch = ruma7_shared_load(note.pitch);
                switch (j) {
                // Pitch 40 is stored as semitone 4 in column 0 and octave 3 in column 1, so either
                // can be pasted without the other.
                case 0: row[0] = uint8_t(pitch % 12); break;
                case 1: row[1] = uint8_t(pitch / 12); break;
                case 2:
                    row[2] = uint8_t(ruma7_shared_load(note.waveform));
                    // The custom flag travels with the waveform, since it decides whether that
                    // number means a built-in waveform or one of the effects used as an
                    // instrument.
                    row[5] = uint8_t(ruma7_shared_load(note.custom) ? 1 : 0);
                    break;
                case 3: row[3] = uint8_t(ruma7_shared_load(note.volume)); break;
                default: row[4] = uint8_t(ruma7_shared_load(note.effect)); break;
                }
            }
            copied++;
        }
    if (copied > 0) {
        messagef("copied %d notes", copied);
        return;
    }
    ruma7_cart *sc = sound_clipboard();
    if (!sc) return;
    copy_sfx(sc->sfx[0], *sfx);
    // In the clipboard cart the first two sprite flags serve as counts: effects in [0], patterns
    // in [1]. The paste functions read them from there.
    sc->sprite_flags[0] = 1;
    sc->sprite_flags[1] = 0;
    convert_sfxes_to_bbs_code(sc, 1, nullptr, 0);
    message("copied 1 sfx");
}

void do_paste_sfx(sfx_record *sfx, int, int first_note) {
    const vemo_bitmap *clip = editor.notes_clip;
    if (!sfx || !clip) return;
    int pasted = 0;
    // Rows that would fall after the last note are dropped, and for a negative first_note the rows
    // before note 0 are skipped.
    for (int r = 0; r < clip->height && first_note + r < RUMA7_SFX_NOTES; r++) {
        if (first_note + r < 0) continue;
        const uint8_t *row = vemo_row8(clip, r);
        sfx_note &note = sfx->notes[first_note + r];
        bool any = false;
        int pitch = ruma7_shared_load(note.pitch);
        // Each half of the pitch is replaced separately. For a note at 40, semitone 7 gives 36 + 7
        // = 43, and octave 2 then gives 24 + 7 = 31.
        if (row[0] != NOTES_CLIP_EMPTY) pitch = pitch / 12 * 12 + row[0] % 12, any = true;
        if (row[1] != NOTES_CLIP_EMPTY) pitch = row[1] * 12 + pitch % 12, any = true;
        // Octave 5 with semitone 9 would give 69, so the result is held at 63, the highest pitch.
        ruma7_shared_store(note.pitch, std::min(pitch, 63));
        if (row[2] != NOTES_CLIP_EMPTY) ruma7_shared_store(note.waveform, row[2] & 7), any = true;
        if (row[3] != NOTES_CLIP_EMPTY) ruma7_shared_store(note.volume, row[3] & 7), any = true;
        if (row[4] != NOTES_CLIP_EMPTY) ruma7_shared_store(note.effect, row[4] & 7), any = true;
        if (row[5] != NOTES_CLIP_EMPTY) ruma7_shared_store(note.custom, row[5] ? 128 : 0), any = true;
        pasted += any;
    }
    messagef("pasted %d notes", pasted);
}

// Copies the slots first to last, both included and in either order, into slots 0 onwards of clip.
// With move set nothing leaves the bank yet; the range is only marked for do_paste_sfxes.
void do_copy_sfxes(const ruma7_cart *bank, ruma7_cart *clip, int first, int last, int move) {
    if (!bank || !clip) return;
    first = clamp_index(first, 63);
    last = clamp_index(last, 63);
    if (first > last) std::swap(first, last);
    editor.clip_kind = SFX_CLIP_SFXES;
    // Every slot is reset first, so that a shorter copy does not leave effects of a longer one
    // behind it.
    for (int i = 0; i < RUMA7_SFX_COUNT; i++)
        ruma7_reset_sfx(clip, i);
    const int n = last - first + 1;
    for (int i = 0; i < n; i++)
        copy_sfx(clip->sfx[i], bank->sfx[first + i]);
    clip->sprite_flags[0] = n;
    clip->sprite_flags[1] = 0;
    convert_sfxes_to_bbs_code(clip, n, nullptr, 0);
    if (move) {
        editor.move_mark = 1;
        editor.move_first = first;
        editor.move_last = last;
        messagef("marked %d sfx to move", n);
        return;
    }
    // A plain copy cancels a move that was marked but not yet pasted.
    editor.move_mark = 0;
    if (n == 1)
        messagef("copied sfx %d", first);
    else
        messagef("copied sfxes %d..%d", first, last);
}

void do_paste_sfxes(const ruma7_cart *clip, ruma7_cart *bank, int at) {
    if (!clip || !bank) return;
    const int count = std::clamp(int(clip->sprite_flags[0]), 0, RUMA7_SFX_COUNT);
    const bool moving = editor.move_mark != 0;
    const int first = editor.move_first, last = editor.move_last;
    // The source slots are emptied before anything is written, so overlapping ranges work: moving
    // 2..4 to 3 resets 2, 3 and 4, then fills 3, 4 and 5 from the clipboard.
    if (moving)
        for (int k = first; k <= last; k++)
            ruma7_reset_sfx(bank, k);
    int pasted = 0;
    for (int i = 0; i < count && at + i < RUMA7_SFX_COUNT; i++) {
        if (at + i < 0) continue;
        copy_sfx(bank->sfx[at + i], clip->sfx[i]);
        pasted++;
    }
    // A mark serves one paste; pasting again only copies, with no references changed.
    editor.move_mark = 0;
    if (!moving) {
        messagef("pasted %d sfx", pasted);
        return;
    }
    for (auto &pattern : bank->music)
        for (int32_t &v : pattern) {
            // Patterns must follow the moved effects. The low six bits are the effect number and
            // the higher bits are kept: when 8..10 moves to 20, the value 73 (64 + 9) becomes 85
            // (64 + 21).
            const int f = v & 63;
            if (f >= first && f <= last && at + f - first < RUMA7_SFX_COUNT && at + f - first >= 0)
                v = (v & ~63) | (at + f - first);
        }
    for (sfx_record &s : bank->sfx)
        for (sfx_note &note : s.notes) {
            const int f = ruma7_shared_load(note.waveform);
            // Notes with the custom flag name an effect as their instrument, so they follow the
            // move too, but only to slots 0 to 7, the numbers a waveform can hold.
            if (ruma7_shared_load(note.custom) && f >= first && f <= last && at + f - first < 8 && at + f - first >= 0)
                ruma7_shared_store(note.waveform, at + f - first);
        }
    messagef("moved %d sfx", pasted);
}

void do_copy_patterns(ruma7_cart *cart, ruma7_cart *clip, int first, int last, int cut) {
    if (!cart || !clip) return;
    first = clamp_index(first, 63);
    last = clamp_index(last, 63);
    if (first > last) std::swap(first, last);
    editor.clip_kind = SFX_CLIP_PATTERNS;
    // All effects are taken along, not just the ones used, so patterns pasted into another cart
    // can bring their sounds with them.
    for (int i = 0; i < RUMA7_SFX_COUNT; i++)
        copy_sfx(clip->sfx[i], cart->sfx[i]);
    const int n = last - first + 1;
    for (int i = 0; i < n; i++) {
        for (int c = 0; c < 4; c++)
            clip->music[i][c] = cart->music[first + i][c];
        clip->pattern_flags[i] = cart->pattern_flags[first + i];
        if (cut) {
            for (int c = 0; c < 4; c++)
                cart->music[first + i][c] = 65 + c;
            cart->pattern_flags[first + i] = 0;
        }
    }
    clip->sprite_flags[0] = RUMA7_SFX_COUNT;
    clip->sprite_flags[1] = n;
    convert_patterns_to_bbs_code(clip, n, nullptr, 0);
    messagef(cut ? "cut %d patterns" : "copied %d patterns", n);
}

int find_sfx_index(const ruma7_cart *bank, const sfx_record *sfx) {
    if (!bank || !sfx) return -1;
    for (int i = 0; i < RUMA7_SFX_COUNT; i++)
        if (sfx_equal(bank->sfx[i], *sfx)) return i;
    return -1;
}

int find_unused_sfx_index(const ruma7_cart *bank) {
    if (!bank) return -1;
    for (int i = 0; i < RUMA7_SFX_COUNT; i++)
        if (sfx_unused(bank->sfx[i])) return i;
    return -1;
}

// Prefers an identical record already in the bank to filling a free slot; returns -1 when there is
// neither.
int create_sfx_index(ruma7_cart *bank, const sfx_record *sfx) {
    int i = find_sfx_index(bank, sfx);
    if (i >= 0) return i;
    i = find_unused_sfx_index(bank);
    if (i >= 0) copy_sfx(bank->sfx[i], *sfx);
    return i;
}

// Works in three steps: collect the instruments the patterns need, place them in slots 0 to 7,
// then write the patterns while placing each effect and renumbering references.
void do_paste_patterns(const ruma7_cart *clip, ruma7_cart *cart, int at) {
    if (!clip || !cart) return;
    const int count = std::clamp(int(clip->sprite_flags[1]), 0, RUMA7_PATTERN_COUNT);
    auto pasted_pattern = [&](int i) { return at + i >= 0 && at + i <= 63; };
    // The custom instruments that the pasted patterns' effects play.
    std::vector<int> insts;
    for (int i = 0; i < count; i++) {
        if (!pasted_pattern(i)) continue;
        for (int c = 0; c < 4; c++) {
            const int b = clip->music[i][c];
            if (b < 0 || b > 63) continue;
            for (const sfx_note &note : clip->sfx[b].notes) {
                const int k = ruma7_shared_load(note.waveform) & 7;
                if (ruma7_shared_load(note.custom) && std::find(insts.begin(), insts.end(), k) == insts.end())
                    insts.push_back(k);
            }
        }
    }
    // Starts as the identity; an entry changes when its instrument ends up in another slot.
    int inst_map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    int added = 0;
    for (int k : insts) {
        vemo_printf_stdout("copy_inst %d\n", k);
        int idx = find_sfx_index(cart, &clip->sfx[k]);
        if (idx < 0) {
            idx = find_unused_sfx_index(cart);
            if (idx >= 0 && idx <= 7) copy_sfx(cart->sfx[idx], clip->sfx[k]);
        }
        // A waveform number has three bits, so an instrument beyond slot 7 could not be named by a
        // note. Giving up here comes before any pattern is written.
        if (idx < 0 || idx > 7) {
            message("* insufficient space for insts *");
            return;
        }
        inst_map[k] = idx;
        added++;
    }
    // Where each clipboard effect went, once placed.
    int placed[RUMA7_SFX_COUNT];
    // -1 means not placed yet. Remembering the slot lets an effect used by several patterns be
    // copied only once.
    std::fill(std::begin(placed), std::end(placed), -1);
    int patterns = 0;
    for (int i = 0; i < count; i++) {
        if (!pasted_pattern(i)) continue;
        int32_t *target = cart->music[at + i];
        for (int c = 0; c < 4; c++) {
            const int b = clip->music[i][c];
            // Values outside 0 to 63 refer to no effect and go through unchanged.
            target[c] = b;
            if (b < 0 || b > 63) continue;
            if (placed[b] < 0) {
                // Tries the same slot number first, then an equal record elsewhere, and only then
                // a free slot, so pasting within one cart normally keeps its numbers.
                if (sfx_equal(cart->sfx[b], clip->sfx[b])) {
                    placed[b] = b;
                } else if (int idx = find_sfx_index(cart, &clip->sfx[b]); idx >= 0) {
                    placed[b] = idx;
                } else if (int free = find_unused_sfx_index(cart); free >= 0) {
                    copy_sfx(cart->sfx[free], clip->sfx[b]);
                    // Only a freshly copied effect is renumbered: with instrument 2 placed in slot
                    // 5, its custom notes of waveform 2 now say 5.
                    for (sfx_note &note : cart->sfx[free].notes)
                        if (ruma7_shared_load(note.custom))
                            ruma7_shared_store(note.waveform, inst_map[ruma7_shared_load(note.waveform) & 7]);
                    placed[b] = free;
                    added++;
                }
            }
            // With no free slot left the channel gets 128, which is above the effect numbers,
            // rather than a wrong effect.
            target[c] = placed[b] >= 0 ? placed[b] : 128;
        }
        cart->pattern_flags[at + i] = clip->pattern_flags[i];
        patterns++;
    }
    messagef("pasted %d patterns, added %d sfx", patterns, added);
}

// ---- Selections and the sprite move ----------------------------------------------------------

int selection_active(const vemo_bitmap *selection) {
    if (!selection) return 0;
    const uint64_t n = vemo_bitmap_pixel_bytes(selection);
    for (uint64_t i = 0; i < n; i++)
        if (selection->pixels[i]) return 1;
    return 0;
}

// Returns 1 and the box around the selected pixels, corners included, or 0 and the single cell in
// the record's state pair. Callers that want only a real selection must test the result, as out is
// filled either way.
int get_selected_area(const dbmp *rec, selection_rect *out) {
    if (!out) return 0;
    *out = {};
    if (!rec) return 0;
    int result = 0;
    const vemo_bitmap *s = rec->select;
    if (s && s->bits_per_pixel == 8 && selection_active(s)) {
        // Starts as an inside-out box, so the first selected pixel sets all four sides. Pixels
        // (2,5) and (4,3) give 2,3 to 4,5.
        out->x0 = s->width, out->y0 = s->height, out->x1 = -1, out->y1 = -1;
        for (int y = 0; y < s->height; y++)
            for (int x = 0; x < s->width; x++)
                if (vemo_row8(s, y)[x]) {
                    out->x0 = std::min(out->x0, x), out->x1 = std::max(out->x1, x);
                    out->y0 = std::min(out->y0, y), out->y1 = std::max(out->y1, y);
                }
        result = 1;
    } else {
        // Without editors the cursor is the record's state pair.
        out->x0 = out->x1 = rec->state[0];
        out->y0 = out->y1 = rec->state[1];
    }
    if (out->x0 > out->x1) std::swap(out->x0, out->x1);
    if (out->y0 > out->y1) std::swap(out->y0, out->y1);
    return result;
}

// Moves a block of the sheet, given in pixels, to the sprite in editor.sprite_state[0]. The sprite
// flags go along, and map cells that show the block are renumbered.
void move_map_sprites(int x, int y, int width, int height) {
    ruma7_cart *cart = pitem.cart;
    if (!cart || width < 8 || height < 8) return;
    // The block stays on the sheet.
    x = std::clamp(x, 0, 120), y = std::clamp(y, 0, 120);
    width = std::min(width, 128 - x), height = std::min(height, 128 - y);
    // Sprites are 8 pixels wide, 16 to a row: x 24 and y 16 give 3 + 2 × 16 = 35.
    const int source = (x / 8) + (y / 8) * 16;
    const int target = std::clamp(int(editor.sprite_state[0]), 0, RUMA7_SPRITE_COUNT - 1);
    const int offset = target - source;
    const int cols = width / 8, rows = height / 8;
    // The pixels are lifted into a block of their own because source and target may overlap.
    vemo_bitmap_ptr block(vemo_create_bitmap(width, height, 8));
    if (!block) return;
    vemo_blit(cart->gfx, block.get(), x, y, 0, 0, width, height);
    std::vector<int32_t> flags(size_t(cols * rows));
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            const int s = source + r * 16 + c;
            flags[size_t(r * cols + c)] = s < RUMA7_SPRITE_COUNT ? cart->sprite_flags[s] : 0;
            // Flags are lifted and cleared in a first pass and set in a second, so an overlapping
            // target does not lose flags already placed.
            if (s < RUMA7_SPRITE_COUNT) cart->sprite_flags[s] = 0;
        }
    // Clearing must come before the block is put down, or it would erase the part of the target
    // that overlaps the source.
    vemo_rectfill(cart->gfx, x, y, x + width - 1, y + height - 1, 0);
    vemo_blit(block.get(), cart->gfx, 0, 0, (target & 15) * 8, (target / 16) * 8, width, height);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            const int t = source + r * 16 + c + offset;
            if (t >= 0 && t < RUMA7_SPRITE_COUNT) cart->sprite_flags[t] = flags[size_t(r * cols + c)];
        }
    sync_shared_gfx_to_map(cart);
    selection_rect area{0, 0, 127, 31};
    // Without a selection get_selected_area has filled in the cursor cell, so the default of 128
    // by 32 cells is set again.
    if (!editor.map_rec || !get_selected_area(editor.map_rec, &area)) area = {0, 0, 127, 31};
    area.x1 = std::min(area.x1, cart->map->width - 1);
    area.y1 = std::min(area.y1, cart->map->height - 1);
    for (int my = std::max(area.y0, 0); my <= area.y1; my++)
        for (int mx = std::max(area.x0, 0); mx <= area.x1; mx++) {
            uint8_t &cell = vemo_row8(cart->map, my)[mx];
            const int sx = cell & 15, sy = cell / 16;
            const int moved = cell + offset;
            // Only cells showing a sprite of the block change, and each is visited once. With
            // sprite 35 moved to 40 the offset is 5, so a cell of 35 becomes 40; a result outside
            // 0 to 255 leaves the cell alone.
            if (sx >= x / 8 && sx < x / 8 + cols && sy >= y / 8 && sy < y / 8 + rows && moved >= 0 && moved < 256)
                cell = uint8_t(moved);
        }
    sync_shared_map_to_gfx(cart);
}

// ---- Hooks and the stopwatch -----------------------------------------------------------------

void set_view(int) {}

// Measures processor time of the whole process, so time spent sleeping is not counted. There is
// one stopwatch, and a new start replaces the last.
void timer_start() { clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &stopwatch_start); }

int32_t timer_end() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // The nanosecond part may be negative and still be right: from 1.9 s to 2.1 s is 1000000000 -
    // 800000000 = 200000000.
    const int64_t ns = (int64_t(now.tv_sec) - stopwatch_start.tv_sec) * 1000000000LL + (now.tv_nsec - stopwatch_start.tv_nsec);
    // Only the low 32 bits are kept, so the result turns negative after about 2.1 seconds and
    // repeats about every 4.3.
    return int32_t(uint32_t(uint64_t(ns)));
}
