// Block copies, fills and reloads: their edge cases, and the page-wise forms against the
// byte-by-byte forms on random operations.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "console_fixture.h"

namespace {

// Everything a block operation can change, to compare two runs of one operation.
struct Machine {
    // Kept on the heap because console_state holds the 64 KB RAM image, and several Machines are
    // alive at once in a test.
    std::unique_ptr<console_state> state = std::make_unique<console_state>();
    // The pixels of the ten bitmaps laid end to end in console_bitmaps() order, without
    // separators; clips holds four values per bitmap in the same order.
    std::vector<uint8_t> pixels;
    std::vector<int32_t> clips;
    std::vector<int32_t> sound; // sfx, music, pattern flags, sprite flags
    // Saved and compared as an address, so two runs match only if they point at the very same
    // bitmap.
    vemo_bitmap *sprite_source = nullptr;
    std::array<uint8_t, 256> sections{};
    int32_t map[3] = {};
    uint32_t rand_words[2] = {};
    int cycles = 0, glitches = 0;
};

// The order of this list is the layout of Machine::pixels and Machine::clips. capture() and
// restore() both walk it, so a bitmap added here is picked up by both.
std::vector<vemo_bitmap *> console_bitmaps() {
    std::vector<vemo_bitmap *> all{pstate.ram_cart->gfx, pstate.ram_cart->map};
    for (int i = 0; i < 4; i++) {
        all.push_back(pstate.display[i]);
        all.push_back(pstate.video_bank[i]);
    }
    return all;
}

// Overwrites whatever m held, so one Machine can serve many captures. Pointers inside pstate are
// saved as they are, not what they point to; the bitmaps and cart fields are therefore copied
// separately below.
void capture(Machine &m) {
    std::memcpy(m.state.get(), &pstate, sizeof pstate);
    m.pixels.clear();
    m.clips.clear();
    for (vemo_bitmap *b : console_bitmaps()) {
        // Takes a bitmap's pixels as one unbroken run of width * height bytes.
        m.pixels.insert(m.pixels.end(), b->pixels, b->pixels + b->width * b->height);
        m.clips.insert(m.clips.end(), {b->clip_x0, b->clip_x1, b->clip_y0, b->clip_y1});
    }
    // The sound data becomes one list of 32-bit words: the sfx block first, then 256 music words,
    // 64 pattern flags and 256 sprite flags. restore() relies on these offsets.
    const ruma7_cart *c = pstate.ram_cart;
    const auto *sfx = reinterpret_cast<const int32_t *>(c->sfx);
    m.sound.assign(sfx, sfx + sizeof c->sfx / 4);
    m.sound.insert(m.sound.end(), &c->music[0][0], &c->music[0][0] + 256);
    m.sound.insert(m.sound.end(), c->pattern_flags, c->pattern_flags + 64);
    m.sound.insert(m.sound.end(), c->sprite_flags, c->sprite_flags + 256);
    m.sprite_source = c->sprite_source;
    m.sections = mem_section;
    m.map[0] = map_addr;
    m.map[1] = map_w;
    m.map[2] = map_h;
    m.rand_words[0] = rk_m_high;
    m.rand_words[1] = rk_m_low;
    m.cycles = ConsoleTest::cycles;
    m.glitches = ConsoleTest::extpal_glitches;
}

// Puts back a state taken by capture(). Sizes are not checked, so m must have been captured from
// this same console.
void restore(const Machine &m) {
    // This has to come first: console_bitmaps() and ram_cart below are read through pstate, so its
    // pointers must be the saved ones before the pixels are written back.
    std::memcpy(&pstate, m.state.get(), sizeof pstate);
    size_t at = 0, clip = 0;
    for (vemo_bitmap *b : console_bitmaps()) {
        const size_t n = size_t(b->width * b->height);
        std::memcpy(b->pixels, m.pixels.data() + at, n);
        at += n;
        b->clip_x0 = m.clips[clip++];
        b->clip_x1 = m.clips[clip++];
        b->clip_y0 = m.clips[clip++];
        b->clip_y1 = m.clips[clip++];
    }
    ruma7_cart *c = pstate.ram_cart;
    const int32_t *from = m.sound.data();
    std::memcpy(c->sfx, from, sizeof c->sfx);
    // After this step from points at the music words, so the pattern flags start at 256 and the
    // sprite flags at 256 + 64 = 320.
    from += sizeof c->sfx / 4;
    std::memcpy(c->music, from, sizeof c->music);
    std::memcpy(c->pattern_flags, from + 256, sizeof c->pattern_flags);
    std::memcpy(c->sprite_flags, from + 256 + 64, sizeof c->sprite_flags);
    c->sprite_source = m.sprite_source;
    mem_section = m.sections;
    map_addr = m.map[0];
    map_w = m.map[1];
    map_h = m.map[2];
    rk_m_high = m.rand_words[0];
    rk_m_low = m.rand_words[1];
    ConsoleTest::cycles = m.cycles;
    ConsoleTest::extpal_glitches = m.glitches;
}

// The RAM image behind pixel and map pages and behind video banks is a stale copy by design:
// left out of the comparison.
void blank_stale_ram(console_state &s, const std::array<uint8_t, 256> &sections) {
    // One section value describes one 256-byte page. Pages with values outside the listed ones, 0
    // and 3 among them, stay in the comparison.
    for (int p = 0; p < 256; p++) {
        const int f = sections[p];
        if (f == 1 || f == 2 || f == 8 || (f >= 4 && f <= 7)) std::memset(s.ram + p * 256, 0, 256);
    }
}

::testing::AssertionResult same_machine(Machine &a, Machine &b) {
    // Checked before the blanking: with different page formats the two images would be blanked in
    // different places and report a misleading RAM difference.
    if (a.sections != b.sections) return ::testing::AssertionFailure() << "page formats differ";
    blank_stale_ram(*a.state, a.sections);
    blank_stale_ram(*b.state, b.sections);
    if (std::memcmp(a.state->ram, b.state->ram, sizeof a.state->ram) != 0)
        for (int i = 0; i < 65536; i++)
            if (a.state->ram[i] != b.state->ram[i])
                return ::testing::AssertionFailure() << "RAM image differs at 0x" << std::hex << i;
    // RAM is already known to match here, so a difference lies in another member of the struct.
    // Pointers in it are compared by address.
    if (std::memcmp(a.state.get(), b.state.get(), sizeof(console_state)) != 0)
        return ::testing::AssertionFailure() << "console fields differ";
    // The reported index counts through all bitmaps. With a sprite sheet of 128 x 128 = 16384
    // pixels, byte 20000 is byte 3616 of the map bitmap.
    if (a.pixels != b.pixels)
        for (size_t i = 0; i < a.pixels.size(); i++)
            if (a.pixels[i] != b.pixels[i])
                return ::testing::AssertionFailure() << "pixel byte " << i << " differs";
    if (a.clips != b.clips) return ::testing::AssertionFailure() << "clip rectangles differ";
    if (a.sound != b.sound) return ::testing::AssertionFailure() << "sound data or flags differ";
    if (a.sprite_source != b.sprite_source) return ::testing::AssertionFailure() << "sprite source differs";
    if (std::memcmp(a.map, b.map, sizeof a.map) != 0)
        return ::testing::AssertionFailure() << "map mapping differs";
    if (std::memcmp(a.rand_words, b.rand_words, sizeof a.rand_words) != 0)
        return ::testing::AssertionFailure() << "random state differs";
    if (a.cycles != b.cycles || a.glitches != b.glitches)
        return ::testing::AssertionFailure() << "side-effect counts differ";
    return ::testing::AssertionSuccess();
}

// reload as a byte loop: each byte of the working cart decoded as with a null state.
void reload_reference(int dest, int src, int len) {
    // Lengths from 0x8000 up do nothing at all, the indicator included. A length of 0 passes this
    // test, copies nothing and still runs the indicator step below.
    if (len >= 0x8000) return;
    for (int i = 0; i < len; i++)
        ruma7_poke(&pstate, pstate.ram_cart, (dest + i) & 0xffff,
                   ruma7_peek(nullptr, ConsoleTest::working, (src + i) & 0xffff));
    // The stall is worked out from the old cooldown, so it must be set before the cooldown is
    // restarted at 150. Clearing the name makes the step run once per file name.
    if (pstate.last_reload_filename[0]) {
        pstate.last_reload_filename[0] = 0;
        pstate.file_access_stall = std::clamp(30 - pstate.file_access_cooldown, 2, 30);
        pstate.file_access_cooldown = 150;
    }
}

} // namespace

struct BlockTest : ConsoleTest {
    // The fixed seed gives each test the same sequence on every run, so the operation number in a
    // failure message leads back to the same operation.
    std::mt19937 rng{1234};
    // Returns 0 to n - 1; n must be above 0, since it is the divisor.
    int random(int n) { return int(rng() % uint32_t(n)); }

    // A start in one of the regions, sometimes right at a region's edge.
    int random_address() {
        static const int starts[] = {0x0000, 0x0f00, 0x1000, 0x1f80, 0x2000, 0x2f80, 0x3000, 0x3100,
                                     0x3200, 0x42c0, 0x4300, 0x5d80, 0x5e00, 0x5f00, 0x5f50, 0x5f80,
                                     0x6000, 0x7f80, 0x8000, 0x9f80, 0xa000, 0xc000, 0xe000, 0xff80};
        // One draw in four is exactly a listed start, the others lie up to 0x2ff past it. The mask
        // wraps the highest: 0xff80 + 0x2ff = 0x1027f becomes 0x027f.
        const int base = starts[random(int(std::size(starts)))];
        return (base + (random(4) == 0 ? 0 : random(0x300))) & 0xffff;
    }
    int random_length() {
        // Half the lengths are up to 300 bytes, 7 in 20 up to 4096 and 3 in 20 up to 0x7fff, the
        // longest that reload still accepts. Zero does not occur.
        const int kind = random(20);
        if (kind < 10) return 1 + random(300);
        if (kind < 17) return 1 + random(0x1000);
        return 1 + random(0x7fff);
    }
    // Random contents everywhere but the registers (those come from the operations).
    void scramble() {
        // Leaves out 0x5f00-0x5f7f, where a poke has side effects such as moving the camera or
        // remapping the sprite source.
        for (int a = 0; a < 0x10000; a++)
            if (a < 0x5f00 || a >= 0x5f80) poke(a, random(256));
        for (int a = 0; a < RUMA7_DATA_AREA_SIZE; a++)
            ruma7_poke(nullptr, working, a, random(256));
        // Puts values above 15 into up to 64 pixels of the working cart. Decoding to bytes keeps
        // only 4 bits of a pixel, so a page-wise reload that copied such pixels raw would disagree
        // with reload_reference().
        for (int i = 0; i < 64; i++)
            working->gfx->pixels[random(128 * 128)] = uint8_t(16 + random(240));
    }
};

TEST_F(BlockTest, PageFormsAgreeWithByteForms) {
    scramble();
    Machine before, reference, paged;
    int compared = 0;
    // Skipped operations do not count. Each round goes on from the state the page form left
    // behind, so contents and registers drift further with every operation.
    while (compared < 3000) {
        // Banks on and off between operations, as windows would switch them.
        if (random(4) == 0) set_high_vidmem_mode(random(4), random(2));
        const int kind = random(3);
        const int dest = random_address(), src = random_address(), len = random_length();
        const int value = random(256);
        // Only copies are skipped at the top. Fills have no source and reloads read from the
        // working cart, so overlap cannot make their two forms differ and they may wrap here.
        if (kind == 0 && (dest + len > 0x10000 || src + len > 0x10000)) continue; // checked below
        // Copies and fills need 0: pokes are blocked during the glitch while the page path is not,
        // so their two forms would differ.
        pstate.reset_glitch_frames = kind == 2 && random(3) == 0 ? 1 : 0;         // only reload honours it
        if (kind == 2 && random(4) == 0) std::strcpy(pstate.last_reload_filename, "other.rk");

        // Taken after the glitch counter and file name are set, so that both runs start with them.
        capture(before);
        if (kind == 0)
            ruma7_memcpy_simple(&pstate, cart(), dest, src, len);
        else if (kind == 1)
            ruma7_memset_simple(&pstate, cart(), dest, value, len);
        else
            reload_reference(dest, src, len);
        capture(reference);

        restore(before);
        if (kind == 0)
            ruma7_memcpy(&pstate, cart(), dest, src, len);
        else if (kind == 1)
            ruma7_memset(&pstate, cart(), dest, value, len);
        else
            ruma7_reload(&pstate, cart(), dest, src, len);
        capture(paged);

        // Stops at the first mismatch, since later rounds would build on a state already known to
        // be wrong.
        ASSERT_TRUE(same_machine(reference, paged))
            << "operation " << compared << " kind " << kind << std::hex << " dest 0x" << dest << " src 0x"
            << src << " len 0x" << len << " value 0x" << value;
        compared++;
    }
}

TEST_F(BlockTest, CopiesAcrossTheTopOfMemory) {
    scramble();
    // Without overlap the two forms agree.
    Machine before, reference, paged;
    capture(before);
    // 0xff00 + 0x200 = 0x10100, so 256 bytes go to the last page and 256 to 0x0000-0x00ff.
    ruma7_memcpy_simple(&pstate, cart(), 0xff00, 0x4300, 0x200);
    capture(reference);
    restore(before);
    ruma7_memcpy(&pstate, cart(), 0xff00, 0x4300, 0x200);
    capture(paged);
    EXPECT_TRUE(same_machine(reference, paged));

    // Overlapping around the wrap the two forms differ. The page form copies the 16 bytes up to
    // 0xffff first, then the next piece (0x0000-0x00ef to 0x0010) as memmove; the byte form
    // repeats the first 16 bytes all along.
    restore(before);
    std::vector<int> old(0x110); // old[k]: the byte at 0xfff0 + k
    for (int i = 0; i < 0x110; i++)
        old[i] = peek((0xfff0 + i) & 0xffff);
    ruma7_memcpy(&pstate, cart(), 0x0000, 0xfff0, 0x100);
    // Byte 20 is read from address 4, which the first piece has already replaced with old[4]. Byte
    // 40 is read from address 24, still untouched, and so is old[40].
    for (int i = 0; i < 0x100; i++)
        EXPECT_EQ(peek(i), old[i >= 16 && i < 32 ? i - 16 : i]) << i;
    restore(before);
    ruma7_memcpy_simple(&pstate, cart(), 0x0000, 0xfff0, 0x100);
    // Byte 40 comes from address 24, that one from address 8, and that one from 0xfff8, which is
    // old[8]; 40 % 16 = 8.
    for (int i = 0; i < 0x100; i++)
        EXPECT_EQ(peek(i), old[i % 16]) << i;
}

TEST_F(BlockTest, SpriteSheetToScreenTouchesNothingElse) {
    scramble();
    Machine before, after, expected;
    capture(before);
    ruma7_memcpy(&pstate, cart(), 0x6000, 0x0000, 0x2000);
    for (int a = 0; a < 0x2000; a++)
        ASSERT_EQ(peek(0x6000 + a), peek(a)) << a;
    capture(after);
    // Expected: the state before with only the screen's pixels replaced.
    const std::vector<uint8_t> screen(pstate.display[0]->pixels, pstate.display[0]->pixels + 128 * 128);
    restore(before);
    // The new screen is taken from the run itself, as its contents were checked by the peeks
    // above. What the comparison adds is that RAM, registers, other bitmaps and counters are
    // unchanged.
    std::memcpy(pstate.display[0]->pixels, screen.data(), screen.size());
    capture(expected);
    EXPECT_TRUE(same_machine(expected, after));
}

TEST_F(BlockTest, ScreenIntoTheSharedHalfUpdatesTheMap) {
    scramble();
    ruma7_memcpy(&pstate, cart(), 0x1000, 0x6000, 0x1000);
    for (int i = 0; i < 0x1000; i++) {
        ASSERT_EQ(cart()->map->pixels[0x1000 + i], peek(0x6000 + i)) << i;
        ASSERT_EQ(peek(0x1000 + i), peek(0x6000 + i)) << i;
    }
    // The fill crosses 0x2000. Its first half, 0x1f80-0x1fff, is map row 63 (63 * 128 = 0x1f80)
    // and also pixel row 126 of the sheet (126 * 64 = 0x1f80). The low digit of 0x5c is the left
    // pixel.
    ruma7_memset(&pstate, cart(), 0x1f80, 0x5c, 0x100);
    EXPECT_EQ(map_cell(0, 63), 0x5c);
    EXPECT_EQ(map_cell(127, 63), 0x5c);
    EXPECT_EQ(sprite_pixel(0, 126), 0xc);
    EXPECT_EQ(sprite_pixel(1, 126), 0x5);
}

TEST_F(BlockTest, OverlappingCopiesMoveLikeMemmove) {
    for (int i = 0; i < 0x101; i++)
        poke(0x4300 + i, i);
    // The destination is one byte above the source, where a plain ascending loop would spread the
    // first byte over the whole range. The copy back below covers the opposite direction.
    ruma7_memcpy(&pstate, cart(), 0x4301, 0x4300, 0x100);
    for (int i = 0; i < 0x100; i++)
        ASSERT_EQ(peek(0x4301 + i), i & 0xff) << i;
    ruma7_memcpy(&pstate, cart(), 0x4300, 0x4301, 0x100);
    for (int i = 0; i < 0x100; i++)
        ASSERT_EQ(peek(0x4300 + i), i & 0xff) << i;
    // The same within the screen, and within sound data (the byte path).
    for (int i = 0; i < 0x200; i++)
        poke(0x6000 + i, i * 3);
    ruma7_memcpy(&pstate, cart(), 0x6003, 0x6000, 0x1fd);
    for (int i = 0; i < 0x1fd; i++)
        ASSERT_EQ(peek(0x6003 + i), (i * 3) & 0xff) << i;
    for (int i = 0; i < 0x200; i++)
        poke(0x3200 + i, i);
    // The copy ends exactly at the last byte poked: 0x3202 + 0x1fe = 0x3400.
    ruma7_memcpy(&pstate, cart(), 0x3200, 0x3202, 0x1fe);
    for (int i = 0; i < 0x1fe; i++)
        ASSERT_EQ(peek(0x3200 + i), (i + 2) & 0xff) << i;
}

TEST_F(BlockTest, PixelPagesCopyPixelValuesAsTheyAre) {
    // Both values are above 15, which a poke could not leave in a pixel; they show whether the
    // copy goes through bytes.
    cart()->gfx->pixels[0] = 0x23;
    cart()->gfx->pixels[1] = 0x45;
    ruma7_memcpy(&pstate, cart(), 0x6000, 0x0000, 1);
    EXPECT_EQ(screen_pixel(0, 0), 0x23);
    EXPECT_EQ(screen_pixel(1, 0), 0x45);
    // Into bytes: left & 15, plus right shifted, cut to 8 bits.
    ruma7_memcpy(&pstate, cart(), 0x4300, 0x0000, 1);
    // 0x45 << 4 is 0x450; with 0x3 added it is 0x453, cut to 0x53. The high digits of both pixels
    // are lost.
    EXPECT_EQ(peek(0x4300), (0x3 + (0x45 << 4)) & 0xff);
}

TEST_F(BlockTest, RegisterFillRunsEverySideEffect) {
    // Moves the sprite source to the screen first, so the fill has a mapping to undo.
    poke(0x5f54, 0x60);
    ASSERT_EQ(cart()->sprite_source, pstate.display[0]);
    pstate.camera_x = 0x1234;
    ruma7_memset(&pstate, cart(), 0x5f00, 0, 0x80);
    EXPECT_EQ(pstate.camera_x, 0);
    EXPECT_EQ(pstate.pen_colour, 0);
    const vemo_bitmap *t = pstate.draw_target;
    EXPECT_EQ(t, cart()->gfx); // screen window 0: the sprite sheet
    EXPECT_EQ(t->clip_x1, 0);
    EXPECT_EQ(t->clip_y1, 0);
    EXPECT_EQ(cart()->sprite_source, cart()->gfx);
    EXPECT_EQ(map_addr, 0x2000);
    EXPECT_EQ(map_w, 256);
    EXPECT_EQ(map_h, 32);
}

TEST_F(BlockTest, FillsWrapAroundTheTop) {
    // 0xff80 + 0x100 = 0x10080: 128 bytes at the top and 128 from 0x0000. Address 0x80 is the
    // first one past the fill and must stay 0.
    ruma7_memset(&pstate, cart(), 0xff80, 7, 0x100);
    for (int a = 0xff80; a < 0x10000; a++)
        ASSERT_EQ(peek(a), 7) << a;
    for (int a = 0; a < 0x80; a++)
        ASSERT_EQ(peek(a), 7) << a;
    EXPECT_EQ(peek(0x80), 0);
}

TEST_F(BlockTest, ResetGlitchProtectsRamFromPokesOnly) {
    pstate.reset_glitch_frames = 5;
    ruma7_memset(&pstate, cart(), 0x4300, 1, 0x100);
    EXPECT_EQ(peek(0x4300), 1);
    EXPECT_EQ(peek(0x43ff), 1);
    poke(0x4400, 1);
    EXPECT_EQ(peek(0x4400), 0);
    // The copy's page path is not protected either; reload is.
    ruma7_memcpy(&pstate, cart(), 0x4500, 0x4300, 0x10);
    EXPECT_EQ(peek(0x4500), 1);
    // The working cart reads as 0 from 0x4300, so a reload that got through would have replaced
    // the ones left by the fill.
    ruma7_reload(&pstate, cart(), 0x4300, 0x4300, 0x10);
    EXPECT_EQ(peek(0x4300), 1);
}

TEST_F(BlockTest, ReloadCopiesTheWorkingCart) {
    scramble();
    ruma7_reload(&pstate, cart(), 0x8000, 0, 0x2000);
    for (int a = 0; a < 0x2000; a++)
        ASSERT_EQ(peek(0x8000 + a), ruma7_peek(nullptr, working, a)) << a;
    // A source past the cart's data does not leave the destination alone: it writes zeros.
    ruma7_reload(&pstate, cart(), 0, 0x4300, 0x100);
    for (int a = 0; a < 0x100; a++)
        ASSERT_EQ(peek(a), 0) << a;
    // The whole data area, as a program start copies it.
    ruma7_reload(&pstate, cart(), 0, 0, RUMA7_DATA_AREA_SIZE);
    for (int a = 0; a < RUMA7_DATA_AREA_SIZE; a++)
        ASSERT_EQ(peek(a), ruma7_peek(nullptr, working, a)) << a;
    for (int i = 0; i < 4096; i++)
        ASSERT_EQ(cart()->map->pixels[4096 + i], peek(0x1000 + i)) << i;
    // Too long: nothing at all, not even the indicator.
    std::strcpy(pstate.last_reload_filename, "other.rk");
    Machine before, after;
    // The file name is set before this capture and belongs to pstate, so the comparison also fails
    // if the refused reload clears it or starts the stall.
    capture(before);
    ruma7_reload(&pstate, cart(), 0x8000, 0, 0x8000);
    capture(after);
    EXPECT_TRUE(same_machine(before, after));
}

TEST_F(BlockTest, ReloadStartsTheAccessIndicatorForAnotherFile) {
    // With no file name pending, a reload of length 0 changes no indicator field.
    ruma7_reload(&pstate, cart(), 0, 0, 0);
    EXPECT_EQ(pstate.file_access_stall, 0);
    // The stall is 30 - phase held to 2..30: 10 gives 20, 29 gives 1 and is raised to 2, 150 gives
    // -120 and is raised to 2, -20 gives 50 and is cut to 30.
    struct {
        int phase, countdown;
    } cases[] = {{0, 30}, {10, 20}, {29, 2}, {150, 2}, {-20, 30}};
    for (auto k : cases) {
        std::strcpy(pstate.last_reload_filename, "other.rk");
        pstate.file_access_cooldown = k.phase;
        ruma7_reload(&pstate, cart(), 0, 0, 0);
        EXPECT_EQ(pstate.last_reload_filename[0], 0);
        EXPECT_EQ(pstate.file_access_stall, k.countdown) << k.phase;
        EXPECT_EQ(pstate.file_access_cooldown, 150);
    }
}

TEST_F(BlockTest, SegmentsAcrossMixedPagesTakeTheBytePath) {
    scramble();
    set_high_vidmem_mode(1, 1); // pages 0xa0-0xbf are bank pixels between plain pages
    Machine before, reference, paged;
    capture(before);
    // The source runs to 0xc0ff, so it has a plain page on either side of the bank pages. The
    // destination, 0x4300-0x64ff, passes over the registers and into the screen.
    ruma7_memcpy_simple(&pstate, cart(), 0x4300, 0x9f00, 0x2200);
    capture(reference);
    restore(before);
    ruma7_memcpy_segment(&pstate, cart(), 0x4300, 0x9f00, 0x2200);
    capture(paged);
    EXPECT_TRUE(same_machine(reference, paged));
    // Too long for a segment.
    restore(before);
    ruma7_memcpy_segment(&pstate, cart(), 0x4300, 0x8000, 0x8000);
    capture(paged);
    EXPECT_TRUE(same_machine(before, paged));
}
