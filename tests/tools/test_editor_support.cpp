// Editor support: undo snapshots of random sheets, maps and sounds read back whole, the sprite
// sheet's backup before a dropped picture, and the sound clipboard pasting what it copied.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/mem.h"
#include "framework/undo.h"
#include "tools/editor_support.h"

namespace {

// The service callbacks installed by editor_env write here. Each new editor_env empties the list,
// so a test's messages.back() is the latest message of that test, and only means something after a
// call that shows one.
std::vector<std::string> messages;
int changed_calls = 0;

// A working cart and the editor records, with the status line's messages kept.
struct editor_env {
    // Set before the constructor body runs, so it still holds the earlier cart when the body
    // replaces pitem.cart. The destructor works backwards: editor records first, then the cart
    // made here, then the saved pointer and the default services.
    ruma7_cart *saved = pitem.cart;
    editor_env() {
        pitem.cart = vemo_create_ruma7_cart();
        editor_support_init();
        messages.clear();
        changed_calls = 0;
        cart_services s;
        // The duration is checked inside the callback, so any message shown for other than 2000 ms
        // fails the test that caused it.
        s.show_message = [](const char *text, int ms) {
            EXPECT_EQ(ms, 2000);
            messages.push_back(text);
        };
        // Adds the argument rather than counting calls, so a call with 0 leaves the total alone.
        s.set_cart_changed = [](int on) { changed_calls += on; };
        cart_install_services(s);
    }
    ~editor_env() {
        editor_support_exit();
        vemo_destroy_ruma7_cart(pitem.cart);
        pitem.cart = saved;
        cart_install_services(cart_services_default);
    }
};

// Fills the bitmap with bytes from 0 to values - 1. The tests pass 2 for selection masks, 16 for
// sprite sheet pixels and 256 where a whole byte may occur. The bitmap must not be null.
void randomise(vemo_bitmap *b, std::mt19937 &rng, int values) {
    for (uint64_t i = 0; i < vemo_bitmap_pixel_bytes(b); i++)
        b->pixels[i] = uint8_t(rng() % unsigned(values));
}
// Taking the array by reference lets the compiler supply N, so the fill cannot miss the array's
// real length. The words span the full 32 bits, negative values included.
template <size_t N> void randomise(int32_t (&words)[N], std::mt19937 &rng) {
    for (int32_t &w : words)
        w = int32_t(rng());
}
// A null bitmap gives an empty vector, so "absent before" and "absent after" compare equal without
// a special case in the map test.
std::vector<uint8_t> pixels(const vemo_bitmap *b) {
    if (!b) return {};
    return std::vector<uint8_t>(b->pixels, b->pixels + vemo_bitmap_pixel_bytes(b));
}

TEST(EditorSupport, SpriteSheetSnapshotsReadBackWhole) {
    editor_env env;
    std::mt19937 rng(1);
    ruma7_cart *cart = pitem.cart;
    for (int round = 0; round < 3; round++) {
        // Only the bitmap is handed to create_undo_bmp_state, yet the flags, the selection and the
        // editor words must come back too. They are reached through pitem and editor, so the test
        // fills those globals directly.
        randomise(cart->gfx, rng, 16);
        randomise(cart->sprite_flags, rng);
        randomise(editor.sprite_rec->select, rng, 2);
        randomise(editor.sprite_state, rng);
        randomise(editor.sprite_view, rng);
        randomise(editor.editor_words, rng);
        const auto gfx = pixels(cart->gfx), select = pixels(editor.sprite_rec->select);
        std::vector<int32_t> flags(cart->sprite_flags, cart->sprite_flags + 256);
        std::vector<int32_t> words(editor.sprite_state, editor.sprite_state + 4);
        words.insert(words.end(), editor.sprite_view, editor.sprite_view + 4);
        words.insert(words.end(), editor.editor_words, editor.editor_words + 2);
        // The number travels with the snapshot and is what the restore returns. It differs per
        // round (1000, 1001, 1002), so a value left over from an earlier round would show.
        vemo_file *snapshot = create_undo_bmp_state(cart->gfx, 1000 + round);
        ASSERT_TRUE(snapshot);
        // The sum is 33840 bytes: 1024 is the 256 flag words, the two 4 * 4 terms are sprite_state
        // and sprite_view, and 8 is the two editor_words. A field added to the snapshot has to be
        // added here as well.
        EXPECT_EQ(snapshot->size, 16384 + 4 + 1024 + 16384 + 4 * 4 + 4 * 4 + 8 + 4);
        // Everything changes, then the snapshot puts it back.
        randomise(cart->gfx, rng, 16);
        randomise(cart->sprite_flags, rng);
        randomise(editor.sprite_rec->select, rng, 2);
        randomise(editor.sprite_state, rng);
        randomise(editor.sprite_view, rng);
        randomise(editor.editor_words, rng);
        EXPECT_EQ(restore_undo_bmp_state(snapshot, cart->gfx), 1000 + round);
        EXPECT_EQ(pixels(cart->gfx), gfx);
        EXPECT_EQ(pixels(editor.sprite_rec->select), select);
        EXPECT_EQ(std::vector<int32_t>(cart->sprite_flags, cart->sprite_flags + 256), flags);
        std::vector<int32_t> now(editor.sprite_state, editor.sprite_state + 4);
        now.insert(now.end(), editor.sprite_view, editor.sprite_view + 4);
        now.insert(now.end(), editor.editor_words, editor.editor_words + 2);
        EXPECT_EQ(now, words);
        vemo_destroy_buffer(snapshot);
    }
}

TEST(EditorSupport, MapSnapshotsReadBackWhole) {
    editor_env env;
    std::mt19937 rng(2);
    ruma7_cart *cart = pitem.cart;
    for (int round = 0; round < 3; round++) {
        randomise(cart->map, rng, 256);
        randomise(editor.map_rec->select, rng, 2);
        // Round 2 starts with the null that round 1's restore put back, so this call has to accept
        // a null bitmap.
        vemo_destroy_bitmap(editor.map_rec->select2);
        // The second selection may be absent.
        editor.map_rec->select2 = round == 1 ? nullptr : vemo_create_bitmap(1 + int(rng() % 40), 1 + int(rng() % 40), 8);
        // The size is random, 1 to 40 on a side, so the snapshot has to carry the dimensions of
        // this bitmap and cannot assume them.
        if (editor.map_rec->select2) randomise(editor.map_rec->select2, rng, 256);
        randomise(editor.map_rec->state, rng);
        randomise(editor.map_view, rng);
        const auto map = pixels(cart->map), s1 = pixels(editor.map_rec->select), s2 = pixels(editor.map_rec->select2);
        const std::vector<int32_t> state(editor.map_rec->state, editor.map_rec->state + 2),
            view(editor.map_view, editor.map_view + 6);
        // Passing the map instead of the sheet makes the same function save the map's record and
        // view. The numbers 0, -1 and -2 check that a negative value keeps its sign.
        vemo_file *snapshot = create_undo_bmp_state(cart->map, -round);
        ASSERT_TRUE(snapshot);
        randomise(cart->map, rng, 256);
        randomise(editor.map_rec->select, rng, 2);
        vemo_destroy_bitmap(editor.map_rec->select2);
        editor.map_rec->select2 = vemo_create_bitmap(3, 3, 8);
        randomise(editor.map_rec->state, rng);
        randomise(editor.map_view, rng);
        EXPECT_EQ(restore_undo_bmp_state(snapshot, cart->map), -round);
        EXPECT_EQ(pixels(cart->map), map);
        EXPECT_EQ(pixels(editor.map_rec->select), s1);
        EXPECT_EQ(pixels(editor.map_rec->select2), s2);
        EXPECT_EQ(std::vector<int32_t>(editor.map_rec->state, editor.map_rec->state + 2), state);
        EXPECT_EQ(std::vector<int32_t>(editor.map_view, editor.map_view + 6), view);
        vemo_destroy_buffer(snapshot);
    }
}

TEST(EditorSupport, SoundSnapshotsReadBackWhole) {
    editor_env env;
    std::mt19937 rng(3);
    ruma7_cart_ptr a(vemo_create_ruma7_cart());
    for (int round = 0; round < 3; round++) {
        // Treats the whole effect array as plain 32-bit words, so fields this test never names are
        // filled and later compared too.
        auto *words = reinterpret_cast<int32_t *>(a->sfx);
        for (size_t i = 0; i < sizeof a->sfx / 4; i++)
            words[i] = int32_t(rng());
        for (auto &p : a->music)
            randomise(p, rng);
        randomise(a->pattern_flags, rng);
        randomise(a->music_reserved, rng);
        randomise(editor.sfx_editor, rng);
        vemo_file *snapshot = create_undo_sfx64_state(a.get());
        ASSERT_TRUE(snapshot);
        // 44868 bytes in total. 43520 is the effects, 64 of 680 bytes each, and the last 13 words
        // are editor.sfx_editor.
        EXPECT_EQ(snapshot->size, 43520 + 1296 + 13 * 4);
        // The restore goes into a fresh cart, so matching contents can only have come from the
        // snapshot. The editor words are global and not part of either cart, which is why they are
        // scrambled separately before the restore.
        ruma7_cart_ptr b(vemo_create_ruma7_cart());
        const std::vector<int32_t> state(editor.sfx_editor, editor.sfx_editor + 13);
        randomise(editor.sfx_editor, rng);
        EXPECT_EQ(restore_undo_sfx64_state(snapshot, b.get()), 1);
        EXPECT_EQ(0, std::memcmp(a->sfx, b->sfx, sizeof a->sfx));
        EXPECT_EQ(0, std::memcmp(a->music, b->music, sizeof a->music));
        EXPECT_EQ(0, std::memcmp(a->pattern_flags, b->pattern_flags, sizeof a->pattern_flags));
        EXPECT_EQ(0, std::memcmp(a->music_reserved, b->music_reserved, sizeof a->music_reserved));
        EXPECT_EQ(std::vector<int32_t>(editor.sfx_editor, editor.sfx_editor + 13), state);
        vemo_destroy_buffer(snapshot);
    }
    // A null snapshot is reported as 0, against 1 for a restore that was done.
    EXPECT_EQ(restore_undo_sfx64_state(nullptr, a.get()), 0);
}

// Snapshots are read only as far as they go: a short or lying buffer reads zeros, never past
// its end, and a bitmap's claimed size must be in the buffer.
TEST(EditorSupport, ShortSnapshotsReadNoFurtherThanTheyGo) {
    editor_env env;
    vemo_file *snapshot = create_undo_bmp_state(pitem.cart->map, 5);
    ASSERT_TRUE(snapshot);
    // The lengths cover an empty buffer, less than one word (3), steps of a single word from 8192
    // to 8204, and a cut through the middle of the last word. No value is asserted in the loop;
    // getting through each cut is the check.
    for (int keep : {0, 3, 8192, 8196, 8200, 8204, snapshot->size - 2}) {
        vemo_file *cut = vemo_create_buffer(64);
        cbuffer_add_data(cut, snapshot->data, keep);
        restore_undo_bmp_state(cut, pitem.cart->map);
        vemo_destroy_buffer(cut);
    }
    vemo_destroy_buffer(snapshot);
    vemo_file *lying = vemo_create_buffer(64);
    // The buffer holds 12 bytes but claims 100000 by 100000, ten billion pixels. That product does
    // not fit in 32 bits, so the size check must not be done in 32-bit arithmetic.
    for (int32_t w : {100000, 100000, 1})
        vemo_fwrite_int32(w, lying);
    // Writing left the position at the end, and read_bitmap reads from the current position.
    lying->pos = 0;
    EXPECT_EQ(read_bitmap(lying), nullptr);
    vemo_destroy_buffer(lying);
}

TEST(EditorSupport, BackupGfxKeepsTheSheetBeforeADroppedPicture) {
    editor_env env;
    ruma7_cart *cart = pitem.cart;
    vemo_rectfill(cart->gfx, 0, 0, 7, 7, 3);
    // The first call creates cart->undo[0], copies the sheet into the sprite record's backup and
    // marks the cart changed.
    backup_gfx();
    EXPECT_EQ(changed_calls, 1);
    EXPECT_EQ(pixels(editor.sprite_rec->backup), pixels(cart->gfx));
    ASSERT_TRUE(cart->undo[0]);
    const auto before = pixels(cart->gfx);
    backup_gfx(); // the same sheet: no new undo step
    // The first backup is only the starting state, so until a different sheet is backed up there
    // is nothing to step back to.
    EXPECT_EQ(cart->undo[0]->undo->size, 0);
    vemo_rectfill(cart->gfx, 0, 0, 127, 127, 9); // the picture lands
    backup_gfx();
    EXPECT_GT(cart->undo[0]->undo->size, 0);
    // The step back yields the snapshot taken before the picture. It changes nothing on the sheet
    // until it is restored.
    vemo_file *older = vemo_undo(cart->undo[0]);
    ASSERT_TRUE(older);
    restore_undo_bmp_state(older, cart->gfx);
    EXPECT_EQ(pixels(cart->gfx), before);
}

TEST(EditorSupport, NotesPasteWhatWasCopied) {
    editor_env env;
    sfx_record &from = pitem.cart->sfx[4];
    // The fields differ from row to row, so a paste from the wrong row or into the wrong field
    // shows up. Note 6, for example, is pitch 26, waveform 6, volume 7, effect 0 and custom 128.
    for (int n = 0; n < 32; n++)
        from.notes[n] = {n + 20, n % 8, (n + 1) % 8, (n + 2) % 8, n % 3 ? 0 : 128};
    vemo_bitmap_ptr selection(vemo_create_bitmap(8, 32, 8));
    // The mask has one row per note. Rows 6 to 9 with columns 0 to 4 marked select four whole
    // notes, all five fields of each.
    for (int n = 6; n <= 9; n++)
        for (int j = 0; j < 5; j++)
            vemo_row8(selection.get(), n)[j] = 1;
    do_copy_sfx(&from, selection.get());
    EXPECT_EQ(messages.back(), "copied 4 notes");
    sfx_record &to = pitem.cart->sfx[9];
    // Pasting starts at row 30 of 32, so notes 6 and 7 land in rows 30 and 31 and notes 8 and 9
    // are dropped. The message counts what was pasted, not what was copied.
    do_paste_sfx(&to, 0, 30); // two rows fit
    EXPECT_EQ(messages.back(), "pasted 2 notes");
    for (int r = 0; r < 2; r++) {
        const sfx_note &a = from.notes[6 + r], &b = to.notes[30 + r];
        EXPECT_EQ(std::vector<int>({a.pitch, a.waveform, a.volume, a.effect, a.custom}),
                  std::vector<int>({b.pitch, b.waveform, b.volume, b.effect, b.custom}));
    }
    // Only the volume column: the other fields stay.
    vemo_clear_bitmap(selection.get());
    // Column 3 is the volume although volume is the third field of a note: mask columns do not
    // follow the order of the fields.
    vemo_row8(selection.get(), 0)[3] = 1;
    do_copy_sfx(&from, selection.get());
    do_paste_sfx(&to, 0, 0);
    EXPECT_EQ(to.notes[0].volume, from.notes[0].volume);
    // The source note has pitch 20, so the 0 of the fresh cart shows that the unselected column
    // was left out.
    EXPECT_EQ(to.notes[0].pitch, 0);
    // Nothing selected: the whole effect goes as entry 0.
    vemo_clear_bitmap(selection.get());
    do_copy_sfx(&from, selection.get());
    EXPECT_EQ(messages.back(), "copied 1 sfx");
    EXPECT_EQ(0, std::memcmp(&sound_clipboard()->sfx[0], &from, sizeof from));
}

TEST(EditorSupport, EffectsPasteWhatWasCopiedAndMove) {
    editor_env env;
    ruma7_cart *bank = pitem.cart;
    // The speed marks where an effect came from: effect k has speed k + 1, so speed 4 means effect
    // 3.
    for (int k = 0; k < 64; k++)
        bank->sfx[k].speed = k + 1;
    ruma7_cart *clip = sound_clipboard();
    do_copy_sfxes(bank, clip, 3, 5, 0);
    EXPECT_EQ(messages.back(), "copied sfxes 3..5");
    // The clipboard is itself a cart, and its first sprite flag word keeps the number of the first
    // effect copied.
    EXPECT_EQ(clip->sprite_flags[0], 3);
    // Three effects were copied, but from 62 only two places remain. Effects 3 and 4 go in and
    // effect 5 is left out.
    do_paste_sfxes(clip, bank, 62);
    EXPECT_EQ(messages.back(), "pasted 2 sfx");
    EXPECT_EQ(bank->sfx[62].speed, 4);
    EXPECT_EQ(bank->sfx[63].speed, 5);

    // 10-12 moved to 20: cleared at home, patterns renumbered.
    bank->sfx[11].notes[0].volume = 5;
    // Effect 11 lies inside the moved range and must become 11 - 10 + 20 = 21. Effect 13 is just
    // past its end, so the pattern naming it must stay unchanged.
    bank->music[7][2] = 11;
    bank->music[8][0] = 13;
    do_copy_sfxes(bank, clip, 10, 12, 1);
    EXPECT_EQ(messages.back(), "marked 3 sfx to move");
    do_paste_sfxes(clip, bank, 20);
    EXPECT_EQ(messages.back(), "moved 3 sfx");
    EXPECT_EQ(bank->sfx[21].speed, 12);
    EXPECT_EQ(bank->sfx[21].notes[0].volume, 5);
    EXPECT_EQ(bank->sfx[11].notes[0].volume, 0);
    // A cleared effect has speed 16, not 0; before the move this one had 12.
    EXPECT_EQ(bank->sfx[11].speed, 16);
    EXPECT_EQ(bank->music[7][2], 21);
    EXPECT_EQ(bank->music[8][0], 13);
    // The mark is used up by the paste.
    EXPECT_EQ(editor.move_mark, 0);
}

TEST(EditorSupport, PatternsPasteWhatWasCopied) {
    editor_env env;
    ruma7_cart *cart = pitem.cart;
    // Pattern 2 plays effects 10 and 11; effect 10 uses the custom instrument 2.
    for (int k : {2, 10, 11}) {
        cart->sfx[k].speed = 30 + k;
        // A note with volume makes the effect count as in use; a silent one would be taken for a
        // free place.
        cart->sfx[k].notes[0].volume = 3;
    }
    cart->sfx[10].notes[1] = {12, 2, 4, 0, 128};
    cart->music[2][0] = 10;
    cart->music[2][1] = 11;
    cart->pattern_flags[2] = 5;
    ruma7_cart *clip = sound_clipboard();
    do_copy_patterns(cart, clip, 2, 2, 0);
    EXPECT_EQ(messages.back(), "copied 1 patterns");

    // Into a cart whose effects are all free: effects land in the first free places and the
    // instrument's notes follow it.
    ruma7_cart_ptr other(vemo_create_ruma7_cart());
    // With place 0 in use, the instrument goes to 1, and the note that named instrument 2 must now
    // name 1.
    other->sfx[0].notes[0].volume = 1; // taken
    do_paste_patterns(clip, other.get(), 40);
    EXPECT_EQ(messages.back(), "pasted 1 patterns, added 3 sfx");
    // The places of the two effects are read from the pasted pattern, so the checks follow the
    // pattern's own references.
    const int a = other->music[40][0], b = other->music[40][1];
    EXPECT_EQ(other->sfx[1].speed, 32); // the instrument, first
    EXPECT_EQ(other->sfx[a].speed, 40);
    EXPECT_EQ(other->sfx[b].speed, 41);
    EXPECT_EQ(other->sfx[a].notes[1].waveform, 1);
    // A channel that plays nothing holds 65 plus its index: 67 in channel 2 here, 65 in channel 0
    // after the cut below.
    EXPECT_EQ(other->music[40][2], 67);
    EXPECT_EQ(other->pattern_flags[40], 5);

    // Back into the cart itself, with cut: equal effects stay where they are.
    do_copy_patterns(cart, clip, 2, 2, 1);
    EXPECT_EQ(messages.back(), "cut 1 patterns");
    // Cutting empties the pattern at once, before any paste.
    EXPECT_EQ(cart->music[2][0], 65);
    do_paste_patterns(clip, cart, 2);
    EXPECT_EQ(messages.back(), "pasted 1 patterns, added 1 sfx");
    EXPECT_EQ(cart->music[2][0], 10);
    EXPECT_EQ(cart->music[2][1], 11);
}

TEST(EditorSupport, MovedSpritesTakeTheirFlagsAndMapCells) {
    editor_env env;
    ruma7_cart *cart = pitem.cart;
    vemo_rectfill(cart->gfx, 8, 0, 15, 7, 7); // sprite 1
    cart->sprite_flags[1] = 0x21;
    vemo_row8(cart->map, 3)[4] = 1;
    // Sprite 35 is column 3 of row 2 on a sheet 16 sprites wide (2 * 16 + 3), so its pixels start
    // at 24, 16.
    editor.sprite_state[0] = 35; // the selected sprite
    // The source is given in pixels, the target as the selected sprite. Pixels, flags and the map
    // cell holding 1 all have to follow to 35, and the old place is left empty.
    move_map_sprites(8, 0, 8, 8);
    EXPECT_EQ(vemo_getpixel(cart->gfx, 8 * 3, 8 * 2), 7);
    EXPECT_EQ(vemo_getpixel(cart->gfx, 8, 0), 0);
    EXPECT_EQ(cart->sprite_flags[35], 0x21);
    EXPECT_EQ(cart->sprite_flags[1], 0);
    EXPECT_EQ(vemo_row8(cart->map, 3)[4], 35);
}

TEST(EditorSupport, RecordsSelectionsAndStopwatch) {
    editor_env env;
    ASSERT_TRUE(editor.map_rec && editor.sprite_rec);
    for (dbmp *r : editor.sfx_rec) {
        ASSERT_TRUE(r);
        // The same 8 by 32 shape as the mask that do_copy_sfx is given above.
        EXPECT_EQ(r->select->width, 8);
        EXPECT_EQ(r->select->height, 32);
    }
    selection_rect area;
    editor.map_rec->state[0] = 9, editor.map_rec->state[1] = 4;
    // With nothing selected the result is 0, but the area is still filled in from the record's
    // state: 9 across and 4 down.
    EXPECT_EQ(get_selected_area(editor.map_rec, &area), 0);
    EXPECT_EQ(area.x0, 9);
    EXPECT_EQ(area.y1, 4);
    // The row comes first, so this marks x 20, y 10. Together with x 5, y 3 it gives the box 5, 3
    // to 20, 10, with both corners included.
    vemo_row8(editor.map_rec->select, 10)[20] = 1;
    vemo_row8(editor.map_rec->select, 3)[5] = 1;
    EXPECT_EQ(selection_active(editor.map_rec->select), 1);
    EXPECT_EQ(get_selected_area(editor.map_rec, &area), 1);
    EXPECT_EQ(std::vector<int>({area.x0, area.y0, area.x1, area.y1}), std::vector<int>({5, 3, 20, 10}));
    timer_start();
    const int32_t ns = timer_end();
    // Zero is allowed, since both calls may fall within one tick of the clock.
    EXPECT_GE(ns, 0);
}

} // namespace
