// The "[sfx]" and "[gfx]" clipboard texts: random effects, patterns and pictures through text and
// back, the lists the pattern writer makes, and hand-written texts cut short, too long or with
// bad digits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/data_area.h"
#include "framework/bitmap.h"
#include "tools/bbs_code.h"

namespace {

// The returned length leaves out the terminating zero, so it has to equal strlen of what was
// written. The checks inside are EXPECTs, so a mismatch is reported and the text still goes back
// to the caller.
std::string sfx_text(const ruma7_cart *cart, int n) {
    std::vector<char> buffer(BBS_CODE_BUFFER_SIZE);
    const int length = convert_sfxes_to_bbs_code(cart, n, buffer.data(), 0);
    EXPECT_EQ(length, int(std::strlen(buffer.data())));
    return buffer.data();
}

// Only a negative return counts as failure here; the callers check the text itself.
std::string pattern_text(const ruma7_cart *cart, int m) {
    std::vector<char> buffer(BBS_CODE_BUFFER_SIZE);
    EXPECT_GE(convert_patterns_to_bbs_code(cart, m, buffer.data(), 0), 0);
    return buffer.data();
}

// Random sound effects, written in console-memory form so that every value is one a cart holds.
void randomise_sfx(ruma7_cart *cart, std::mt19937 &rng) {
    // The end address is exclusive. Masking with 255 gives each address one byte.
    for (uint32_t a = RUMA7_ADDR_SFX; a < RUMA7_ADDR_DATA_END; a++)
        ruma7_cart_poke(cart, a, rng() & 255);
}

// Reads effect k back a byte at a time through console memory, the same form randomise_sfx writes,
// so two carts compare by what the console would see and a mismatch prints as a list of bytes.
std::vector<int> sfx_bytes(const ruma7_cart *cart, int k) {
    std::vector<int> bytes;
    for (uint32_t j = 0; j < RUMA7_SFX_BYTES; j++)
        bytes.push_back(ruma7_cart_peek(cart, RUMA7_ADDR_SFX + RUMA7_SFX_BYTES * uint32_t(k) + j));
    return bytes;
}

TEST(BbsCode, RandomSoundEffectsComeBackWhole) {
    std::mt19937 rng(7);
    for (int round = 0; round < 4; round++) {
        ruma7_cart_ptr cart(vemo_create_ruma7_cart());
        randomise_sfx(cart.get(), rng);
        // The first round always covers the full bank of 64; later rounds draw 0 to 64, so an
        // empty list may come up too.
        const int n = round == 0 ? 64 : int(rng() % 65);
        const std::string text = sfx_text(cart.get(), n);
        // Five characters of opening tag, two counts of two digits, 138 per effect and six of
        // closing tag. An effect is 2 index digits, 128 for its notes and 8 for its four last
        // bytes, so a full bank makes 5 + 4 + 8832 + 6 = 8847.
        EXPECT_EQ(text.size(), 5 + 4 + 138u * n + 6);
        ruma7_cart_ptr back(convert_bbs_code_to_song(text.c_str()));
        ASSERT_TRUE(back);
        // A cart read from text has no sprites to carry, and its first two sprite flags hold the
        // number of effects and of patterns found.
        EXPECT_EQ(back->sprite_flags[0], n);
        EXPECT_EQ(back->sprite_flags[1], 0);
        for (int k = 0; k < n; k++)
            EXPECT_EQ(sfx_bytes(back.get(), k), sfx_bytes(cart.get(), k)) << "sfx " << k;
    }
}

TEST(BbsCode, RandomPatternsComeBackWithTheirEffects) {
    std::mt19937 rng(11);
    for (int round = 0; round < 4; round++) {
        ruma7_cart_ptr cart(vemo_create_ruma7_cart());
        randomise_sfx(cart.get(), rng);
        const int m = 1 + int(rng() % 64);
        for (int i = 0; i < RUMA7_PATTERN_COUNT; i++) {
            // Values run from 0 to 127: up to 63 they name an effect, above that the channel plays
            // none.
            for (int c = 0; c < 4; c++)
                cart->music[i][c] = int32_t(rng() % 128);
            cart->pattern_flags[i] = int32_t(rng() % 16);
        }
        ruma7_cart_ptr back(convert_bbs_code_to_song(pattern_text(cart.get(), m).c_str()));
        ASSERT_TRUE(back);
        // Once a text holds patterns the effect count reads 64, however many effects were listed,
        // since patterns may point anywhere in the bank.
        EXPECT_EQ(back->sprite_flags[0], 64);
        EXPECT_EQ(back->sprite_flags[1], m);
        for (int i = 0; i < m; i++) {
            for (int c = 0; c < 4; c++) {
                EXPECT_EQ(back->music[i][c], cart->music[i][c]);
                const int v = cart->music[i][c];
                // Only effects that a written pattern plays are compared; a channel value of 64 or
                // more has no effect behind it.
                if (v <= 63) {
                    EXPECT_EQ(sfx_bytes(back.get(), v), sfx_bytes(cart.get(), v)) << "sfx " << v;
                }
            }
            EXPECT_EQ(back->pattern_flags[i], cart->pattern_flags[i]);
        }
    }
}

TEST(BbsCode, RandomPicturesComeBackWhole) {
    std::mt19937 rng(3);
    // 1 and 255 are the smallest and largest sides two hex digits can give. The uneven sizes would
    // show width and height being swapped.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {128, 128}, {255, 255}, {37, 5}, {3, 200}}) {
        vemo_bitmap_ptr b(vemo_create_bitmap(w, h, 8));
        // Colours stay within 0 to 15 because each pixel is written as a single hex digit.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                vemo_row8(b.get(), y)[x] = uint8_t(rng() & 15);
        std::vector<char> buffer(BBS_CODE_BUFFER_SIZE);
        ASSERT_EQ(convert_bmp_to_bbs_code(b.get(), buffer.data(), 0), 5 + 4 + w * h + 6);
        vemo_bitmap_ptr back(convert_bbs_code_to_bmp(buffer.data()));
        ASSERT_TRUE(back);
        ASSERT_EQ(back->width, w);
        ASSERT_EQ(back->height, h);
        // One comparison over w * h bytes relies on rows following each other without padding.
        EXPECT_EQ(0, std::memcmp(back->pixels, b->pixels, size_t(w * h))) << w << "x" << h;
    }
    // The header carries two digits a side: larger pictures are not written.
    vemo_bitmap_ptr wide(vemo_create_bitmap(256, 1, 8));
    std::vector<char> buffer(BBS_CODE_BUFFER_SIZE, 'x');
    EXPECT_EQ(convert_bmp_to_bbs_code(wide.get(), buffer.data(), 0), -1);
}

TEST(BbsCode, PatternListsCustomInstrumentsFirstAndNothingForSilentChannels) {
    ruma7_cart_ptr cart(vemo_create_ruma7_cart());
    cart->music[0][0] = 10;
    // With custom set, the note's waveform is the number of another effect used as its instrument,
    // here 2. Effect 2 must therefore be in the text although no channel names it.
    cart->sfx[10].notes[4].custom = 128;
    cart->sfx[10].notes[4].waveform = 2;
    const std::string text = pattern_text(cart.get(), 1);
    // Two effects, one pattern: effect 2 (the instrument) before effect 10.
    EXPECT_EQ(text.substr(0, 11), "[sfx]020102");
    EXPECT_EQ(text.substr(5 + 4 + 138, 2), "0a");
    // The pattern follows both effects, at 9 + 276 = 285. Its channels are 0a for effect 10, then
    // 42, 43 and 44 for the untouched 66, 67 and 68, and the last digit is the flags.
    EXPECT_EQ(text.substr(5 + 4 + 2 * 138), "0a4243440[/sfx]");

    ruma7_cart_ptr silent(vemo_create_ruma7_cart()); // channels 65-68
    EXPECT_EQ(pattern_text(silent.get(), 1), "[sfx]0001414243440[/sfx]");
}

TEST(BbsCode, EffectsAreWrittenUnderTheirPlaceInTheRecord) {
    ruma7_cart_ptr clip(vemo_create_ruma7_cart());
    clip->sfx[1].speed = 77;
    const std::string text = sfx_text(clip.get(), 2);
    EXPECT_EQ(text.substr(0, 11), "[sfx]020000");
    EXPECT_EQ(text.substr(5 + 4 + 138, 2), "01");
    // The tag is found in the middle of other text, and what follows the closing tag is ignored.
    ruma7_cart_ptr back(convert_bbs_code_to_song(("forum post " + text + " more").c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sfx[1].speed, 77);
}

// Hand-written texts: what each reads as.
TEST(BbsCode, HandWrittenSoundTexts) {
    const std::string one_sfx = "05" + std::string(2 * 64, '0') + "00" "0a" "00" "00"; // sfx 5, speed 10
    // Speed 16 is what an effect keeps when the text never reaches it. Index 45 is 69 and wraps to
    // 69 - 64 = 5, while "zz" reads as 0, so that effect lands in slot 0 and effect 5 stays at 16.
    // Effects and patterns cut short are not counted.
    const struct {
        const char *what;
        std::string text;
        // False means that a null pointer is expected, which happens only without the tag.
        bool record;
        int effects, patterns, speed5;
    } cases[] = {
        {"no tag", "[gfx]0101f[/gfx]", false, 0, 0, 0},
        {"tag only", "[sfx]", true, 0, 0, 16},
        {"counts cut short", "[sfx]01", true, 0, 0, 16},
        {"effect cut short", "[sfx]0100" + one_sfx.substr(0, 100), true, 0, 0, 16},
        {"one effect", "[sfx]0100" + one_sfx + "[/sfx]", true, 1, 0, 10},
        {"more effects counted than given", "[sfx]ff00" + one_sfx, true, 1, 0, 10},
        {"index above 63 wraps", "[sfx]0100" + std::string("45") + one_sfx.substr(2), true, 1, 0, 10},
        {"bad digits read as 0", "[sfx]0100" + std::string("zz") + one_sfx.substr(2), true, 1, 0, 16},
        {"patterns counted past the bank", "[sfx]00ff" + std::string(9 * 70, '1'), true, 64, 64, 16},
        {"pattern cut short", "[sfx]0002" "414243440" "4142", true, 64, 1, 16},
    };
    for (const auto &c : cases) {
        ruma7_cart_ptr r(convert_bbs_code_to_song(c.text.c_str()));
        ASSERT_EQ(bool(r), c.record) << c.what;
        if (!r) continue;
        EXPECT_EQ(r->sprite_flags[0], c.effects) << c.what;
        EXPECT_EQ(r->sprite_flags[1], c.patterns) << c.what;
        EXPECT_EQ(r->sfx[5].speed, c.speed5) << c.what;
    }
    // Pattern values keep to the channel byte's seven bits and the flags to a digit.
    ruma7_cart_ptr p(convert_bbs_code_to_song("[sfx]0001ff0a3fzzf"));
    ASSERT_TRUE(p);
    // ff is 255, and dropping the top bit leaves 127.
    EXPECT_EQ(p->music[0][0], 0x7f);
    EXPECT_EQ(p->music[0][1], 0x0a);
    EXPECT_EQ(p->music[0][3], 0);
    EXPECT_EQ(p->pattern_flags[0], 15);
}

TEST(BbsCode, HandWrittenPictureTexts) {
    const struct {
        const char *what, *text;
        // A width of 0 marks a text that must give no picture at all.
        int w, h;
        // Row by row from the top. Digits missing at the end leave 0, and a bad digit still takes
        // up its pixel, so "x9" gives 0 and 9.
        std::vector<int> pixels;
    } cases[] = {
        {"two by two", "[gfx]02021234[/gfx]", 2, 2, {1, 2, 3, 4}},
        {"pixels cut short", "[gfx]0202f", 2, 2, {15, 0, 0, 0}},
        {"more pixels than fit", "[gfx]0201123456789", 2, 1, {1, 2}},
        {"stops at a bracket", "[gfx]02011[2", 2, 1, {1, 0}},
        {"bad digit reads 0", "[gfx]0201x9", 2, 1, {0, 9}},
        {"size cut short", "[gfx]02", 0, 0, {}},
        {"width 0", "[gfx]0002ff", 0, 0, {}},
        {"bad size digits", "[gfx]zz02ff", 0, 0, {}},
        {"no tag", "[sfx]0000", 0, 0, {}},
    };
    for (const auto &c : cases) {
        vemo_bitmap_ptr b(convert_bbs_code_to_bmp(c.text));
        if (c.w == 0) {
            EXPECT_FALSE(b) << c.what;
            continue;
        }
        ASSERT_TRUE(b) << c.what;
        ASSERT_EQ(b->width, c.w) << c.what;
        ASSERT_EQ(b->height, c.h) << c.what;
        for (size_t k = 0; k < c.pixels.size(); k++)
            EXPECT_EQ(b->pixels[k], c.pixels[k]) << c.what << " pixel " << k;
    }
}

} // namespace
