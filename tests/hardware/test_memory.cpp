// Peek and poke: where every address is stored, the register side effects, the 16.16 readers.
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "console_fixture.h"
namespace {

// One row of the address map: poke value at address, then let stored look at the decoded field or
// bitmap directly. The direct look matters because a poke and a peek that were wrong in the same
// way would still agree with each other.
struct StoreCase {
    const char *what;
    int address;
    int value;
    std::function<bool()> stored; // the decoded form holds the byte
};

} // namespace

// The rows run in order on one machine with no reset between them, so a new row must not depend on
// a field an earlier row has already changed. Values are picked so that swapped nibbles or a
// misplaced flag bit show up: 0x5a must give 0xa on the left and 5 on the right.
TEST_F(ConsoleTest, EveryRegionStoresWhereTheAddressMapSays) {
    auto *c = cart();
    const StoreCase cases[] = {
        {"sprite pixels, low nibble left", 0x0000, 0x5a,
         [] { return sprite_pixel(0, 0) == 0xa && sprite_pixel(1, 0) == 0x5; }},
        {"last sprite byte", 0x1fff, 0x12,
         [] { return sprite_pixel(126, 127) == 2 && sprite_pixel(127, 127) == 1; }},
        {"shared half: sprite row 72 and map row 36", 0x1234, 0xc7,
         [] {
             // 0x1234 is 4660: at 64 bytes a sprite row that is row 72, byte 52, so pixels 104 and
             // 105. Counted from 0x1000, where map row 32 starts, it is 564 bytes on, which at 128
             // cells a row gives row 36, column 52.
             return sprite_pixel(104, 72) == 7 && sprite_pixel(105, 72) == 0xc && map_cell(52, 36) == 0xc7;
         }},
        {"map row 3", 0x2185, 0x99, [] { return map_cell(5, 3) == 0x99; }},
        {"last map byte of rows 0-31", 0x2fff, 0x42, [] { return map_cell(127, 31) == 0x42; }},
        {"sprite flag 255", 0x30ff, 0xf1, [c] { return c->sprite_flags[255] == 0xf1; }},
        {"music pattern 0, channel 0", 0x3100, 0x85,
         [c] { return c->music[0][0] == 5 && c->pattern_flags[0] == 1; }},
        {"music pattern 63, channel 3: flag bit 3", 0x31ff, 0xc0,
         [c] { return c->music[63][3] == 0x40 && c->pattern_flags[63] == 8; }},
        {"sfx 0 note 0, first byte", 0x3200, 0xc5,
         [c] { return c->sfx[0].notes[0].pitch == 5 && c->sfx[0].notes[0].waveform == 3; }},
        {"sfx 0 note 31, second byte", 0x323f, 0x5b,
         [c] {
             // 0x5b is 0101 1011 in binary: bit 0 is waveform bit 2 (4), bits 1-3 are the volume
             // (5), bits 4-6 the effect (5) and bit 7 the custom flag (0).
             const sfx_note &n = c->sfx[0].notes[31];
             return n.waveform == 4 && n.volume == 5 && n.effect == 5 && n.custom == 0;
         }},
        {"sfx 1 filters and editor bit", 0x3244 + 64, 0x0b,
         [c] { return c->sfx[1].filters == 0x0a && c->sfx[1].editor == 1; }},
        {"sfx 63 speed", 0x42fd, 0xfe, [c] { return c->sfx[63].speed == 0xfe; }},
        {"sfx 63 loop start", 0x42fe, 0x07, [c] { return c->sfx[63].loop_start == 7; }},
        {"sfx 63 loop end", 0x42ff, 0x80, [c] { return c->sfx[63].loop_end == 0x80; }},
        {"general RAM", 0x4300, 0x33, [] { return pstate.ram[0x4300] == 0x33; }},
        {"last general RAM byte", 0x5dff, 0x34, [] { return pstate.ram[0x5dff] == 0x34; }},
        {"cart data value 0, byte 0", 0x5e00, 0x01, [] { return pstate.cart_data_values[0] == 1; }},
        {"cart data value 1, byte 3", 0x5e07, 0x80, [] { return uint32_t(pstate.cart_data_values[1]) == 0x80000000u; }},
        {"cart data value 63, byte 3", 0x5eff, 0x12,
         [] { return uint32_t(pstate.cart_data_values[63]) == 0x12000000u; }},
        {"GPIO pin 0", 0x5f80, 0x77, [] { return pstate.ram[0x5f80] == 0x77; }},
        {"GPIO pin 127", 0x5fff, 0x78, [] { return pstate.ram[0x5fff] == 0x78; }},
        {"screen", 0x6000, 0x3e, [] { return screen_pixel(0, 0) == 0xe && screen_pixel(1, 0) == 3; }},
        {"last screen byte", 0x7fff, 0x21,
         [] { return screen_pixel(126, 127) == 1 && screen_pixel(127, 127) == 2; }},
        {"upper memory, plain bank", 0x8000, 0x9c, [] { return pstate.ram[0x8000] == 0x9c; }},
        {"upper memory end", 0xffff, 0x9d, [] { return pstate.ram[0xffff] == 0x9d; }},
    };
    for (const StoreCase &k : cases) {
        SCOPED_TRACE(k.what);
        poke(k.address, k.value);
        EXPECT_TRUE(k.stored());
        EXPECT_EQ(peek(k.address), k.value);
    }
    // Set by the cart data rows in the table; the rows after them leave it set.
    EXPECT_EQ(pstate.cart_data_changed, 1);
}

// Only the low 16 bits of an address count, for negative ones too: 0x14300 and -0x10000 + 0x4300
// both land on 0x4300.
TEST_F(ConsoleTest, AddressesWrapTo16Bits) {
    poke(0x14300, 0x11);
    EXPECT_EQ(pstate.ram[0x4300], 0x11);
    EXPECT_EQ(peek(-0x10000 + 0x4300), 0x11);
    poke(0x4301, 0x1234); // only the low 8 bits of the value
    EXPECT_EQ(peek(0x4301), 0x34);
}

// A note's waveform is split over two bytes: its bits 0-1 are the top bits of the first byte, its
// bit 2 is bit 0 of the second. Writing one byte must therefore keep the part held by the other.
TEST_F(ConsoleTest, SoundBytesFollowTheNoteLayout) {
    auto *c = cart();
    // The second byte of sfx 0 note 0 set to 0xff while its waveform is 0.
    poke(0x3201, 0xff);
    // A reference into the live record, so the pokes further down show through it without fetching
    // the note again.
    const sfx_note &n = c->sfx[0].notes[0];
    EXPECT_EQ(n.waveform, 4);
    EXPECT_EQ(n.volume, 7);
    EXPECT_EQ(n.effect, 7);
    EXPECT_EQ(n.custom, 128);
    EXPECT_EQ(peek(0x3201), 0xff);
    // The first byte keeps waveform bit 2 and sets bits 0-1.
    poke(0x3200, 0x80 | 17);
    // The byte is 0x91: the low six bits give pitch 17 and the top two give 2, which joins the 4
    // kept from the other byte to make waveform 6.
    EXPECT_EQ(n.pitch, 17);
    EXPECT_EQ(n.waveform, 6);
    EXPECT_EQ(peek(0x3200), 0x91);
    // Fields set beyond their byte width read back masked.
    c->sfx[2].speed = 0x1ff;
    // An sfx takes 68 bytes: 64 for its 32 notes, then filters, speed, loop start and loop end.
    // Speed is therefore read at offset 65, and note 1 at offsets 2 and 3.
    c->sfx[2].notes[1].pitch = 63;
    c->sfx[2].notes[1].waveform = 7;
    EXPECT_EQ(peek(0x3200 + 2 * 68 + 65), 0xff);
    // Pitch 63 fills the low six bits and waveform bits 0-1 the top two, giving 0xff; the
    // remaining waveform bit is the 1 in the next byte.
    EXPECT_EQ(peek(0x3200 + 2 * 68 + 2), 0xff);
    EXPECT_EQ(peek(0x3200 + 2 * 68 + 3), 1);
    // Music reads the channel's low 7 bits and the pattern flag.
    c->music[5][2] = 0x41;
    // Flag bit n shows as bit 7 of channel n. The value 4 is bit 2, so channel 2 reads 0x41 + 0x80
    // = 0xc1, while channel 1 keeps its default 0x42 with the top bit clear.
    c->pattern_flags[5] = 4;
    EXPECT_EQ(peek(0x3100 + 5 * 4 + 2), 0xc1);
    EXPECT_EQ(peek(0x3100 + 5 * 4 + 1), 0x42);
}

// Other tests lean on these defaults: the null-state test expects 0x41 at 0x3100 as proof that the
// machine's cart was not written.
TEST_F(ConsoleTest, NewCartReadsItsDefaults) {
    EXPECT_EQ(peek(0x3100), 0x41);
    EXPECT_EQ(peek(0x3103), 0x44);
    EXPECT_EQ(peek(0x3200 + 65), 1);       // sfx 0 speed
    EXPECT_EQ(peek(0x3200 + 68 + 65), 16); // sfx 1 speed
    EXPECT_EQ(peek(0x3000), 0);
}

TEST_F(ConsoleTest, PixelsAboveFifteenReadPerRegion) {
    // The same pixel values read as screen bytes keep only the low nibbles; as sprite-source
    // bytes they are left + 16 x right, cut to 8 bits.
    pstate.draw_target->pixels[0] = 0x13;
    pstate.draw_target->pixels[1] = 0x24;
    cart()->gfx->pixels[0] = 0x13;
    cart()->gfx->pixels[1] = 0x24;
    // The low nibbles are 3 on the left and 4 on the right, giving 0x43. The sprite sum below is
    // 0x13 + 0x240 = 0x253, cut to 0x53, because the left pixel's upper bits carry into the right
    // pixel's nibble.
    EXPECT_EQ(peek(0x6000), 0x43);
    EXPECT_EQ(peek(0x0000), (0x13 + 0x24 * 16) & 0xff);
}

namespace {

// One register write. The expected field is kept apart from the value written because a field can
// be wider than a byte, signed, or only part of the byte.
struct RegisterCase {
    const char *what;
    int address;
    int value;
    std::function<int()> field;
    int expected_field;
};

} // namespace

TEST_F(ConsoleTest, RegisterWritesSetTheirFields) {
    // Order matters for fields spread over several registers, since each write merges into what
    // the rows above left. The fill pattern grows from 0x34 to 0x1234 to 0x31234, and line_x goes
    // from 0xf0 to 0xfff0, which is -16 as a signed 16-bit value. The byte 0x3f at 0x5f5e splits
    // into write mask 15 (low nibble) and read mask 3 (high nibble).
    const RegisterCase cases[] = {
        {"draw palette 0", 0x5f00, 0x13, [] { return pstate.draw_pal[0]; }, 0x13},
        {"draw palette 15", 0x5f0f, 0xff, [] { return pstate.draw_pal[15]; }, 0xff},
        {"display palette 3", 0x5f13, 0x05, [] { return pstate.display_pal[3]; }, 5},
        {"clip x0", 0x5f20, 9, [] { return pstate.clip_x0; }, 9},
        {"clip y1", 0x5f23, 99, [] { return pstate.clip_y1; }, 99},
        {"print home", 0x5f24, 12, [] { return pstate.print_home_x; }, 12},
        {"pen colour", 0x5f25, 0x8c, [] { return pstate.pen_colour; }, 0x8c},
        {"cursor x", 0x5f26, 200, [] { return pstate.cursor_x; }, 200},
        {"cursor y", 0x5f27, 201, [] { return pstate.cursor_y; }, 201},
        {"camera y low byte", 0x5f2a, 0x80, [] { return pstate.camera_y; }, 0x80},
        {"camera y high byte", 0x5f2b, 0x01, [] { return pstate.camera_y; }, 0x180},
        {"screen mode", 0x5f2c, 3, [] { return pstate.screen_mode; }, 3},
        {"fill pattern bits 0-7", 0x5f31, 0x34, [] { return pstate.fill_pattern; }, 0x34},
        {"fill pattern bits 8-15", 0x5f32, 0x12, [] { return pstate.fill_pattern; }, 0x1234},
        {"fill pattern flags", 0x5f33, 0x03, [] { return pstate.fill_pattern; }, 0x31234},
        {"colour-argument mode", 0x5f34, 2, [] { return pstate.colour_mode; }, 2},
        {"line-start flag", 0x5f35, 1, [] { return pstate.line_start; }, 1},
        {"line end x low", 0x5f3c, 0xf0, [] { return pstate.line_x; }, 0xf0},
        {"line end x high", 0x5f3d, 0xff, [] { return pstate.line_x; }, -16},
        {"line end y high", 0x5f3f, 0x02, [] { return pstate.line_y; }, 0x200},
        {"audio effect 0", 0x5f40, 0x11, [] { return pstate.audio_fx[0]; }, 0x11},
        {"audio effect 3", 0x5f43, 0xf0, [] { return pstate.audio_fx[3]; }, 0xf0},
        {"random high word byte 0", 0x5f44, 0xab, [] { return int(rk_m_high & 0xff); }, 0xab},
        {"random high word byte 3", 0x5f47, 0xcd, [] { return int(rk_m_high >> 24); }, 0xcd},
        {"random low word byte 1", 0x5f49, 0xef, [] { return int(rk_m_low >> 8 & 0xff); }, 0xef},
        {"bitplane byte", 0x5f5e, 0x3f, [] { return pstate.bitplane; }, 0x3f},
        {"write mask", 0x5f5e, 0x3f, [] { return pstate.write_mask; }, 15},
        {"read mask", 0x5f5e, 0x3f, [] { return pstate.read_mask; }, 3},
        {"secondary palette 0", 0x5f60, 0x21, [] { return pstate.secondary_pal[0]; }, 0x21},
        {"secondary palette 15", 0x5f6f, 0xef, [] { return pstate.secondary_pal[15]; }, 0xef},
    };
    for (const RegisterCase &k : cases) {
        SCOPED_TRACE(k.what);
        poke(k.address, k.value);
        EXPECT_EQ(k.field(), k.expected_field);
        EXPECT_EQ(peek(k.address), k.value);
    }
}

TEST_F(ConsoleTest, CameraHighByteIsSignedAndKeepsTheLowByte) {
    pstate.camera_x = 0x34;
    poke(0x5f29, 0xff);
    // 0xff over the low byte 0x34 is 0xff34, or -204 signed. Clearing the low byte afterwards
    // leaves 0xff00, or -256.
    EXPECT_EQ(pstate.camera_x, -204);
    EXPECT_EQ(peek(0x5f29), 0xff);
    EXPECT_EQ(peek(0x5f28), 0x34);
    poke(0x5f28, 0x00); // the low byte keeps the upper bits
    EXPECT_EQ(pstate.camera_x, -256);
}

// The fields are plain integers that C++ code may set beyond a byte; a peek returns just the low 8
// bits, so -1 reads as 0xff.
TEST_F(ConsoleTest, FieldsReadBackTheirLowByte) {
    pstate.pen_colour = 0x1234;
    pstate.cursor_x = -1;
    pstate.draw_pal[2] = 0x1ff;
    EXPECT_EQ(peek(0x5f25), 0x34);
    EXPECT_EQ(peek(0x5f26), 0xff);
    EXPECT_EQ(peek(0x5f02), 0xff);
}

// One register per player from 0x5f4c on, so 0x5f53 is player 7. A write reaches buttons 0-5
// alone.
TEST_F(ConsoleTest, ButtonRegistersSetButtonsZeroToFive) {
    poke(0x5f4c, 0x3f);
    for (int b = 0; b < 6; b++)
        EXPECT_EQ(pstate.btn_current[0][b], 1) << b;
    EXPECT_EQ(peek(0x5f4c), 0x3f);

    // Buttons 6 and 7 come from the sampled state, bits 6-7 also from the RAM image.
    pstate.btn_current[7][6] = 1;
    poke(0x5f53, 0x81);
    EXPECT_EQ(pstate.btn_current[7][0], 1);
    EXPECT_EQ(pstate.btn_current[7][7], 0); // unchanged by the write
    // 0x81 from the write plus 0x40 from held button 6. Writing 0 next clears the written bits,
    // yet the held button still reads as 0x40.
    EXPECT_EQ(peek(0x5f53), 0xc1);
    poke(0x5f53, 0x00);
    EXPECT_EQ(peek(0x5f53), 0x40);
    EXPECT_EQ(pstate.btn_current[7][6], 1);
}

// Bit 7 of a display palette entry is what counts: 0x0f leaves the counter at 0, 0x83 raises it to
// 1.
TEST_F(ConsoleTest, DisplayPaletteExtendedColourArmsTheGlitch) {
    poke(0x5f10, 0x0f);
    EXPECT_EQ(extpal_glitches, 0);
    poke(0x5f1f, 0x83);
    EXPECT_EQ(extpal_glitches, 1);
    EXPECT_EQ(peek(0x5f1f), 0x83);
}

TEST_F(ConsoleTest, ClipRegistersClipTheDrawTarget) {
    for (int a = 0x5f20; a < 0x5f24; a++)
        poke(a, a < 0x5f22 ? 0 : 255);
    // The clip rectangle is kept in the target bitmap itself and updated by the register pokes, so
    // this pointer sees the later changes. The 255 written for x1 and y1 is cut to the bitmap size
    // of 128.
    const vemo_bitmap *t = pstate.draw_target;
    EXPECT_EQ(t->clip_x0, 0);
    EXPECT_EQ(t->clip_y0, 0);
    EXPECT_EQ(t->clip_x1, 128);
    EXPECT_EQ(t->clip_y1, 128);
    poke(0x5f20, 10);
    poke(0x5f23, 20);
    EXPECT_EQ(t->clip_x0, 10);
    EXPECT_EQ(t->clip_y1, 20);
    EXPECT_EQ(peek(0x5f22), 255); // the field, not the clamped rectangle
}

// The steps build on each other: the screen window has to go back to 0x60 before the sprite window
// is tested, or the target would still be the sprite sheet.
TEST_F(ConsoleTest, WindowRegistersChooseSourceAndTarget) {
    // Screen window 0: drawing and screen bytes go into the sprite sheet.
    poke(0x5f55, 0x00);
    EXPECT_EQ(pstate.draw_target, cart()->gfx);
    poke(0x6000, 0x21);
    EXPECT_EQ(sprite_pixel(0, 0), 1);
    EXPECT_EQ(peek(0x0000), 0x21);

    // Sprite window 0x60: sprite bytes show the current display.
    poke(0x5f55, 0x60);
    poke(0x5f54, 0x60);
    EXPECT_EQ(cart()->sprite_source, pstate.display[0]);
    poke(0x0002, 0x54);
    // Byte 2 holds pixels 4 and 5, with the low nibble of 0x54 on the left. The same byte is then
    // visible at 0x6002, since both windows show one display.
    EXPECT_EQ(pstate.display[0]->pixels[4], 4);
    EXPECT_EQ(peek(0x6002), 0x54);

    // Sprite window on bank 1 makes it a video bank, once.
    poke(0x5f54, 0xa0);
    EXPECT_EQ(pstate.bank_flag[1], 1);
    // Turning a bank from bytes into pixels costs 1024 cycles. Naming the same bank again finds it
    // already converted and adds nothing.
    EXPECT_EQ(cycles, 1024);
    poke(0x5f54, 0xa0);
    EXPECT_EQ(cycles, 1024);
    poke(0x5f54, 0x00);
    EXPECT_EQ(pstate.bank_flag[1], 1); // moving the window away keeps the bank
    EXPECT_EQ(cart()->sprite_source, cart()->gfx);
}

// Bank 2 covers 0xc000-0xdfff, which is pages 0xc0 to 0xdf. In mem_section, 10 marks a page held
// as plain bytes and 6 one held in a video bank; the pages on either side must keep 10.
TEST_F(ConsoleTest, VideoBankPagesAndContents) {
    for (int i = 0; i < 0x2000; i++)
        poke(0xc000 + i, i * 7);
    EXPECT_EQ(mem_section[0xc0], 10);
    EXPECT_EQ(set_high_vidmem_mode(2, 1), 1);
    for (int p = 0xc0; p < 0xe0; p++)
        EXPECT_EQ(mem_section[p], 6) << p;
    EXPECT_EQ(mem_section[0xbf], 10);
    EXPECT_EQ(mem_section[0xe0], 10);
    // The RAM bytes became pixel pairs, read back unchanged.
    EXPECT_EQ(pstate.video_bank[2]->pixels[2 * 5], (5 * 7) & 15);
    // Byte 5 was written as 35, or 0x23: pixel 10 gets 3 and pixel 11 gets 2.
    EXPECT_EQ(pstate.video_bank[2]->pixels[2 * 5 + 1], ((5 * 7) & 0xff) >> 4);
    for (int i = 0; i < 0x2000; i += 97)
        EXPECT_EQ(peek(0xc000 + i), (i * 7) & 0xff) << i;
    // Writes now go to the bitmap and are packed back when the bank returns to bytes.
    poke(0xc001, 0xab);
    EXPECT_EQ(pstate.video_bank[2]->pixels[2], 0xb);
    EXPECT_EQ(set_high_vidmem_mode(2, 0), 0);
    for (int p = 0xc0; p < 0xe0; p++)
        EXPECT_EQ(mem_section[p], 10) << p;
    EXPECT_EQ(pstate.ram[0xc001], 0xab);
    // Both directions are charged, 1024 cycles for each conversion.
    EXPECT_EQ(cycles, 2048);
}

// While reset_glitch_frames is above zero, pokes to general RAM and cart data are dropped, and the
// dropped cart data write must not mark the data as changed either.
TEST_F(ConsoleTest, ResetGlitchDropsWritesToRamAndCartData) {
    pstate.reset_glitch_frames = 3;
    poke(0x4300, 1);
    poke(0x5eff, 1);
    EXPECT_EQ(peek(0x4300), 0);
    EXPECT_EQ(peek(0x5eff), 0);
    EXPECT_EQ(pstate.cart_data_changed, 0);
    poke(0x4200, 1); // sound data still written
    EXPECT_EQ(peek(0x4200), 1);
    poke(0x5f80, 2); // so are GPIO pins
    EXPECT_EQ(peek(0x5f80), 2);
}

TEST_F(ConsoleTest, CartDataDirtyOnlyWhenTheValueChanges) {
    poke(0x5e00, 1);
    EXPECT_EQ(pstate.cart_data_changed, 1);
    // Cleared by hand so that the second, identical poke can show that it does not set the flag
    // again.
    pstate.cart_data_changed = 0;
    poke(0x5e00, 1);
    EXPECT_EQ(pstate.cart_data_changed, 0);
}

// With a null state, only data held in the cart record can be read or written; RAM and registers
// read as 0 and writes to RAM are ignored.
TEST_F(ConsoleTest, NullStateWorksOnTheCartAlone) {
    ruma7_cart *c = working;
    ruma7_poke(nullptr, c, 0x3100, 0x85);
    EXPECT_EQ(c->music[0][0], 5);
    EXPECT_EQ(ruma7_peek(nullptr, c, 0x3100), 0x85);
    EXPECT_EQ(peek(0x3100), 0x41); // the machine is untouched

    pstate.ram[0x8000] = 0x12;
    // Run with bank 0 as plain bytes and then as a video bank, because the two keep their contents
    // in different places. The machine's 0x12 must survive in both, including the conversion
    // between them.
    for (int flag = 0; flag < 2; flag++) {
        set_high_vidmem_mode(0, flag);
        ruma7_poke(nullptr, c, 0x8000, 0x99);
        ruma7_poke(nullptr, c, 0x4300, 0x99);
        EXPECT_EQ(ruma7_peek(nullptr, c, 0x8000), 0);
        EXPECT_EQ(ruma7_peek(nullptr, c, 0x5f25), 0);
        EXPECT_EQ(peek(0x8000), 0x12);
        EXPECT_EQ(peek(0x4300), 0);
    }
}

// Each byte is read back at once, not after the whole sweep, because later writes can change it:
// 0x1000-0x1fff is shared with the map, and the window registers redirect whole regions. Register
// values left by one round stay in force at the start of the next, so later rounds cover other
// window and bank settings. The fixed seed makes a failure repeatable.
TEST_F(ConsoleTest, PokeThenPeekGivesTheByteEverywhere) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3; round++) {
        for (int a = 0; a < 0x10000; a++) {
            const int v = int(rng() & 0xff);
            poke(a, v);
            ASSERT_EQ(peek(a), v) << std::hex << "address 0x" << a << " round " << round;
        }
    }
    // The button registers also show held buttons 6 and 7, whatever was written.
    pstate.btn_current[2][7] = 1;
    poke(0x5f4e, 0x01);
    // Player 2's register: 0x01 as written, plus 0x80 for held button 7.
    EXPECT_EQ(peek(0x5f4e), 0x81);
}

TEST_F(ConsoleTest, ScriptReadersTakeTheIntegerPartOfTheAddress) {
    poke(0x4300, 0xfe);
    poke(0x4301, 0xff);
    // Addresses and results are 16.16 numbers. The fraction 0xffff is ignored, not rounded up to
    // the next address, and the byte 0xfe comes back as the integer 254, stored as 0xfe0000.
    EXPECT_EQ(ruma7_peek_1(0x4300 << 16 | 0xffff), fix16(0xfe0000));
    EXPECT_EQ(ruma7_peek_2(0x4300 << 16), fix16(0xfffe0000u)); // -2 as a signed 16-bit value
    // peek_2 at 0xffff reads 0xffff, then 0x0000.
    poke(0xffff, 0x34);
    poke(0x0000, 0x12);
    EXPECT_EQ(ruma7_peek_2(fix16(0xffff0000u)), fix16(0x12340000));
    // peek_4 of cart data value 0 is the raw value.
    pstate.cart_data_values[0] = int32_t(0x87654321u);
    EXPECT_EQ(ruma7_peek_4(0x5e00 << 16), int32_t(0x87654321u));
    // peek_4 wraps each byte address.
    poke(0xfffe, 0x01);
    // Four bytes, lowest first, form the raw 16.16 value, so the first two are the fraction. From
    // 0xfffe they are 0x01, 0x34, 0x12 and whatever is at 0x0001, the last two read after wrapping
    // to the start of memory.
    EXPECT_EQ(ruma7_peek_4(fix16(0xfffe0000u)), fix16(0x00123401 | peek(0x0001) << 24));
}

TEST_F(ConsoleTest, DataAreaDecodesIntoACartAndBack) {
    std::mt19937 rng(11);
    for (int a = 0; a < RUMA7_DATA_AREA_SIZE; a++)
        poke(a, int(rng() & 0xff));
    ruma7_cart *copy = vemo_create_ruma7_cart();
    // The null state makes these writes go to the copy alone. Going through peek and poke byte by
    // byte proves that the packed form carries all the decoded data compared below.
    for (int a = 0; a < RUMA7_DATA_AREA_SIZE; a++)
        ruma7_poke(nullptr, copy, a, peek(a));
    for (int a = 0; a < RUMA7_DATA_AREA_SIZE; a++)
        ASSERT_EQ(ruma7_peek(nullptr, copy, a), peek(a)) << std::hex << a;
    // The record holds the same decoded data, the shared half in both bitmaps.
    EXPECT_EQ(0, std::memcmp(copy->gfx->pixels, cart()->gfx->pixels, 128 * 128));
    // The map is compared as well as the sheet because a byte in 0x1000-0x1fff has to be decoded
    // into both bitmaps.
    EXPECT_EQ(0, std::memcmp(copy->map->pixels, cart()->map->pixels, 128 * 64));
    EXPECT_EQ(0, std::memcmp(copy->sfx, cart()->sfx, sizeof copy->sfx));
    EXPECT_EQ(0, std::memcmp(copy->music, cart()->music, sizeof copy->music));
    EXPECT_EQ(0, std::memcmp(copy->pattern_flags, cart()->pattern_flags, sizeof copy->pattern_flags));
    vemo_destroy_ruma7_cart(copy);
}

TEST_F(ConsoleTest, MixerReadsSoundDataWhileProgramsWriteIt) {
    // The audio thread reads sound records and audio registers without a lock while the main
    // thread pokes them; every value it sees is a whole value of the field's range.
    std::atomic<bool> done{false};
    // The mixer thread counts bad values and the main thread checks the total after the join, when
    // no more can be added.
    std::atomic<int> bad{0};
    const ruma7_cart *c = cart();
    std::thread mixer([&] {
        while (!done.load()) {
            for (int i = 0; i < RUMA7_SFX_COUNT; i++) {
                const sfx_record &s = c->sfx[i];
                // The cast to unsigned turns a negative value into a huge one, so a single
                // comparison checks both ends of the range.
                if (uint32_t(ruma7_shared_load(s.speed)) > 255) bad++;
                for (const sfx_note &n : s.notes)
                    if (uint32_t(ruma7_shared_load(n.waveform)) > 7 ||
                        uint32_t(ruma7_shared_load(n.pitch)) > 63)
                        bad++;
            }
            for (int i = 0; i < RUMA7_PATTERN_COUNT; i++)
                if (uint32_t(ruma7_shared_load(c->music[i][0])) > 127 ||
                    uint32_t(ruma7_shared_load(c->pattern_flags[i])) > 15)
                    bad++;
            for (const int32_t &fx : pstate.audio_fx)
                if (uint32_t(ruma7_shared_load(fx)) > 255) bad++;
        }
    });
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; i++) {
        // The offsets span 0x3100-0x42ff, all of the music and sfx data. The value is a full
        // random integer, of which poke keeps the low 8 bits.
        poke(0x3100 + int(rng() % 0x1200), int(rng()));
        poke(0x5f40 + int(rng() % 4), int(rng()));
    }
    // The bulk fill runs before done is set, so the mixer may be reading while it writes. It must
    // likewise leave fields in range: 0xff gives pitch 63 and a music channel value of 127.
    ruma7_memset(&pstate, cart(), 0x3100, 0xff, 0x1200);
    // Must come before the join, since the mixer loops until it sees this flag.
    done = true;
    mixer.join();
    EXPECT_EQ(bad.load(), 0);
}
