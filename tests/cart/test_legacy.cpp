// Version fix-ups of old carts, plain script files read as carts, and the "[cart]" hex text.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/file_size_limit.h"
#include "../support/tempdir.h"
#include "cart/legacy.h"
#include "cart/services.h"
#include "cart/text_cart.h"
#include "framework/file.h"
#include "framework/charset.h"
#include "script/auxlib.h"
#include "script/lua.h"

namespace {

// Checks how old carts are brought up to date, how plain Lua files become carts, and how binary
// files go to hex text and back. The fixture's tests build a synthetic old cart, run the fix-ups
// on it and compare both the cart's fields and what was reported. Those reports reach two shared
// vectors, one for console lines and one for on-screen messages, through callbacks that are
// installed before a test and taken out after it. The remaining tests need no fixture: they
// compile or run the prelude, or pass small files through a temporary directory and compare bytes
// and result codes.
std::vector<std::string> printed;
std::vector<std::string> status;

struct Legacy : testing::Test {
    void SetUp() override {
        printed.clear();
        status.clear();
        // The callbacks are captureless lambdas, so what they record has to live at namespace
        // scope instead of in the fixture.
        cart_install_services({
            .print = [](const char *text, int) { printed.push_back(text); },
            .show_message =
                [](const char *text, int ms) {
                    EXPECT_EQ(ms, 3000);
                    status.push_back(text);
                },
        });
    }
    void TearDown() override { cart_install_services(cart_services_default); }
};

using cart_ptr = std::unique_ptr<ruma7_cart, decltype(&vemo_destroy_ruma7_cart)>;
// The deleter frees the cart on every way out, including the early return of a failed ASSERT.
cart_ptr make_cart() { return {vemo_create_ruma7_cart(), vemo_destroy_ruma7_cart}; }

// The print line is what brings in the prelude on versions below 5, and the "@@" is what the
// deprecation warning looks for, so one text serves both steps. Changing a single character of
// either stops its step, as WarningNeedsTheMarkerAndPreludeNeedsTheLine shows.
constexpr const char *VANDREL = "x=1\nprint(\"vandrel\",98,34,7)\n-- @@\n";
// Stands for a silent channel in the pattern tables below.
constexpr int OFF = 64;

// sfx 1: non-looping, speed 16; sfx 2: non-looping, speed 32; sfx 3: looping, speed 64.
// sfx 4 notes: 0 waveform 6 volume 7, 1 waveform 6 volume 5, 2 effect 1 volume 0,
// 3 effect 1 volume 3.
cart_ptr make_old_cart(int version) {
    cart_ptr cart = make_cart();
    cart->version = version;
    std::strcpy(cart->code, VANDREL);
    cart->sfx[1].speed = 16;
    cart->sfx[2].speed = 32;
    cart->sfx[3].speed = 64;
    cart->sfx[3].loop_end = 8;
    // Example for pattern 0: channel 0 plays sfx 1 at speed 16 and channel 2 plays sfx 2 at speed
    // 32, so channel 2 lasts longer and the two trade places, giving {2, OFF, 1, OFF}. Pattern 3
    // has two equally long candidates, and the swap takes the first, giving {2, 1, 2, OFF}.
    const std::array<std::array<int32_t, 4>, 4> patterns = {{
        {1, OFF, 2, OFF}, // leftmost non-looping is shorter: 0 and 2 swap
        {OFF, 1, 3, OFF}, // only non-looping one is shorter than a looping one: stays
        {2, 1, OFF, OFF}, // leftmost non-looping already the longest: stays
        {1, 2, 2, OFF},   // first of the longest is channel 1
    }};
    for (size_t p = 0; p < patterns.size(); p++)
        for (int c = 0; c < 4; c++)
            cart->music[p][c] = patterns[p][c];
    // The notes come in pairs, one that a step must change and one that it must leave: volume 7 is
    // clamped to 5 while 5 stays, and effect 1 is cleared at volume 0 but kept at volume 3.
    sfx_note *n = cart->sfx[4].notes;
    n[0].waveform = 6, n[0].volume = 7;
    n[1].waveform = 6, n[1].volume = 5;
    n[2].effect = 1, n[2].volume = 0;
    n[3].effect = 1, n[3].volume = 3;
    return cart;
}

TEST_F(Legacy, EachVersionGetsItsSteps) {
    struct step_case {
        int version;
        std::function<void(ruma7_cart *)> tweak;
        bool swaps, clamps, prelude, clears_effect, warns;
    };
    const auto none = [](ruma7_cart *) {};
    // The versions sit on both sides of each limit: 4 and 5 for swaps, clamps and prelude, 10 and
    // 11 for clearing the effect, 18 and 19 then 23 and 24 for the warning. The tweaks set a loop
    // point of 64 or a custom value of 128 on sfx 9, and that alone stops the clearing in sfx 4,
    // so the check looks at the whole cart. The version 3 row shows that the other steps still run
    // then.
    const step_case cases[] = {
        {0, none, true, true, true, true, false},
        {4, none, true, true, true, true, false},
        {5, none, false, false, false, true, false},
        {10, none, false, false, false, true, false},
        {10, [](ruma7_cart *c) { c->sfx[9].loop_end = 64; }, false, false, false, false, false},
        {10, [](ruma7_cart *c) { c->sfx[9].loop_start = 64; }, false, false, false, false, false},
        {3, [](ruma7_cart *c) { c->sfx[9].notes[31].custom = 128; }, true, true, true, false, false},
        {11, none, false, false, false, false, false},
        {18, none, false, false, false, false, false},
        {19, none, false, false, false, false, true},
        {20, none, false, false, false, false, true},
        {23, none, false, false, false, false, true},
        {24, none, false, false, false, false, false},
        {43, none, false, false, false, false, false},
    };
    for (const step_case &t : cases) {
        SCOPED_TRACE("version " + std::to_string(t.version));
        // SetUp runs once for the whole test, so the loop has to empty the records itself or one
        // case's messages would count against the next.
        printed.clear();
        status.clear();
        cart_ptr cart = make_old_cart(t.version);
        t.tweak(cart.get());
        apply_legacy_changes(cart.get());
        EXPECT_EQ(cart->legacy_applied, 1);
        // The version stays as loaded, so only legacy_applied tells that the fix-ups have been
        // done.
        EXPECT_EQ(cart->version, t.version);

        using row = std::array<int32_t, 4>;
        // Copies the four channels into an array, which compares as a whole and prints on failure.
        auto pattern = [&](int p) {
            return row{cart->music[p][0], cart->music[p][1], cart->music[p][2], cart->music[p][3]};
        };
        EXPECT_EQ(pattern(0), (t.swaps ? row{2, OFF, 1, OFF} : row{1, OFF, 2, OFF}));
        EXPECT_EQ(pattern(1), (row{OFF, 1, 3, OFF}));
        EXPECT_EQ(pattern(2), (row{2, 1, OFF, OFF}));
        EXPECT_EQ(pattern(3), (t.swaps ? row{2, 1, 2, OFF} : row{1, 2, 2, OFF}));
        // make_old_cart fills patterns 0 to 3 only, so this is a new cart's own content, which the
        // swap must not touch.
        EXPECT_EQ(pattern(4), (row{0x41, 0x42, 0x43, 0x44}));

        const sfx_note *n = cart->sfx[4].notes;
        EXPECT_EQ(n[0].volume, t.clamps ? 5 : 7);
        EXPECT_EQ(n[1].volume, 5);
        EXPECT_EQ(n[2].effect, t.clears_effect ? 0 : 1);
        EXPECT_EQ(n[3].effect, 1);

        const std::string code = cart->code;
        EXPECT_EQ(code, t.prelude ? std::string(LEGACY_PRELUDE) + VANDREL : std::string(VANDREL));

        // Messages are expected in the order of the steps, swaps by rising pattern and then the
        // prelude. Comparing whole vectors also catches a message too many.
        std::vector<std::string> expected;
        if (t.swaps) expected = {"legacy: pat 0 swap chan: 0 2", "legacy: pat 3 swap chan: 0 1"};
        if (t.prelude) expected.push_back("legacy: 0.1.1 api injected");
        EXPECT_EQ(printed, expected);
        EXPECT_EQ(status, t.warns ? std::vector<std::string>{"warning: possible deprecated @@"}
                                  : std::vector<std::string>{});
    }
}

TEST_F(Legacy, WarningNeedsTheMarkerAndPreludeNeedsTheLine) {
    // Version 20 is within the warning's range, so only the broken "@ @" can keep the status
    // empty. Likewise version 2 below would get the prelude but for the space before the closing
    // bracket.
    cart_ptr cart = make_old_cart(20);
    std::strcpy(cart->code, "print(\"vandrel\",98,34,7 )\n@ @\n");
    apply_legacy_changes(cart.get());
    EXPECT_TRUE(status.empty());
    cart_ptr old = make_old_cart(2);
    std::strcpy(old->code, "print(\"vandrel\",98,34,7 )\n");
    apply_legacy_changes(old.get());
    EXPECT_STREQ(old->code, "print(\"vandrel\",98,34,7 )\n");
}

TEST_F(Legacy, RunsOnlyOnce) {
    cart_ptr cart = make_old_cart(1);
    apply_legacy_changes(cart.get());
    const std::string once = cart->code;
    const std::vector<std::string> printed_once = printed;
    // The version is still 1 and the print line is still in the code, so without the flag this
    // call would put a second prelude in front.
    apply_legacy_changes(cart.get());
    EXPECT_EQ(cart->code, once);
    EXPECT_EQ(printed, printed_once);
    EXPECT_EQ(cart->music[0][0], 2); // not swapped back

    cart_ptr marked = make_old_cart(1);
    // With the flag set beforehand no step may run: the code, the volume of 7 and the message
    // count all stay as they were.
    marked->legacy_applied = 1;
    apply_legacy_changes(marked.get());
    EXPECT_STREQ(marked->code, VANDREL);
    EXPECT_EQ(marked->sfx[4].notes[0].volume, 7);
    EXPECT_TRUE(printed_once.size() == printed.size());
    // A null cart must be accepted and ignored.
    apply_legacy_changes(nullptr);
}

TEST_F(Legacy, PreludeIsCutToTheCodeBuffer) {
    cart_ptr cart = make_old_cart(4);
    std::string code = VANDREL;
    // Fills the code to its limit, so whatever the prelude adds in front must push as much off the
    // end. The script's own lines come first and survive; only padding is lost.
    code.resize(RUMA7_CODE_MAX, 'y');
    std::strcpy(cart->code, code.c_str());
    apply_legacy_changes(cart.get());
    const std::string result = cart->code;
    ASSERT_EQ(result.size(), static_cast<size_t>(RUMA7_CODE_MAX));
    EXPECT_EQ(result.substr(0, std::strlen(LEGACY_PRELUDE)), LEGACY_PRELUDE);
    EXPECT_EQ(result.substr(std::strlen(LEGACY_PRELUDE), std::strlen(VANDREL)), VANDREL);
}

TEST(LegacyPrelude, ShapeAndOurEngineCompilesIt) {
    const std::string p = LEGACY_PRELUDE;
    const std::string rule(32, '-');
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(p.rfind(rule + "\n-- legacy 0.1.1 api injected\n" + rule + "\n", 0), 0u);
    EXPECT_NE(p.find("\nnd=0\n" + rule + "\n"), std::string::npos);
    // The closing rule is 32 dashes and a line break, 33 characters. Without the break the cart's
    // first line would become part of the Lua comment.
    EXPECT_EQ(p.substr(p.size() - 33), rule + "\n");

    lua_State *L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    // Loading compiles the chunk without running it; on failure the error text is on top of the
    // stack, where the message reads it.
    EXPECT_EQ(luaL_loadstring(L, LEGACY_PRELUDE), 0) << lua_tostring(L, -1);
    lua_close(L);
}

// Runs the prelude and a script after it with the stock interpreter; its output, or nothing when
// lua5.2 is not installed.
std::string run_stock_lua(const std::string &script, bool &ran) {
    temp_dir dir;
    dir.write("t.lua", std::string(LEGACY_PRELUDE) + script);
    // The flag keeps a missing interpreter apart from a script that printed nothing, so the caller
    // can skip instead of fail.
    ran = std::system("command -v lua5.2 >/dev/null 2>&1") == 0;
    if (!ran) return {};
    std::string out;
    // Error output is merged in, so a script that fails shows its error in the comparison.
    FILE *pipe = popen(("lua5.2 " + dir.file("t.lua") + " 2>&1").c_str(), "r");
    char buf[256];
    // A line longer than the buffer arrives in pieces, which the appending joins again.
    while (std::fgets(buf, sizeof buf, pipe))
        out += buf;
    pclose(pipe);
    return out;
}

TEST(LegacyPrelude, StockLuaCompilesIt) {
    if (std::system("command -v luac5.2 >/dev/null 2>&1") != 0) GTEST_SKIP() << "luac5.2 not installed";
    temp_dir dir;
    dir.write("p.lua", LEGACY_PRELUDE);
    EXPECT_EQ(std::system(("luac5.2 -p " + dir.file("p.lua")).c_str()), 0);
}

TEST(LegacyPrelude, CollectionHelpersBehave) {
    bool ran = false;
    // Follows a table with holes. Deleting 20 from {10,20,30,40} leaves nil in slot 2, with _num
    // 3, _max still 4 and _min 2. Adding 50 fills that slot and moves _min to 3, although slot 3
    // is taken, so _min is where a search may start and not a promise of a free slot. Deleting 30
    // inside foreach must not stop it from reaching 40, and all() then steps over the hole.
    const std::string out = run_stock_lua(R"(
local function show(c) local s="" for i=1,c._max do s=s..tostring(c[i]).."," end
  print(s, c._num, c._max, c._min) end
local t={10,20,30}
print(count(t), count(nil))
add(t,40) show(t)
del(t,20) show(t)
add(t,50) show(t)
del(t,99) show(t)
local seen=""
foreach(t,function(v) seen=seen..v.."," if v==30 then del(t,v) end end)
print(seen) show(t)
local s="" for v in all(t) do s=s..v.."," end print(s)
for v in all(nil) do print("never") end
foreach(nil,print) add(nil,1) del(nil,1) del(t,nil)
local e={} print(count(e), add(e,"a"), count(e), e._max)
local tail={1,2,3} _validate(tail) tail[3]=nil tail[2]=nil del(tail,7) print(tail._max)
)",
                                          ran);
    if (!ran) GTEST_SKIP() << "lua5.2 not installed";
    // The last line shows that del trims _max past trailing nils even when the value is not found:
    // slots 3 and 2 were emptied, so _max falls from 3 to 1.
    EXPECT_EQ(out, "3\t0\n"
                   "10,20,30,40,\t4\t4\t5\n"
                   "10,nil,30,40,\t3\t4\t2\n"
                   "10,50,30,40,\t4\t4\t3\n"
                   "10,50,30,40,\t4\t4\t3\n"
                   "10,50,30,40,\n"
                   "10,50,nil,40,\t3\t4\t3\n"
                   "10,50,40,\n"
                   "0\ta\t1\t1\n"
                   "1\n");
}

// ---------------------------------------------------------------------------------------------
// Plain script files.

std::string load_code(const temp_dir &dir, const std::string &bytes) {
    dir.write("s.lua", bytes);
    cart_ptr cart{load_ruma7_cart_lua(dir.file("s.lua").c_str()), vemo_destroy_ruma7_cart};
    // ASSERT cannot be used in a function that returns a value, so a null cart is reported here
    // and a marker text returned before anything reads through it.
    EXPECT_NE(cart, nullptr);
    if (!cart) return "<null>";
    // A plain script counts as version 0 with the fix-ups still to come; the loader does not apply
    // them itself.
    EXPECT_EQ(cart->version, 0);
    EXPECT_EQ(cart->legacy_applied, 0);
    return cart->code;
}

TEST(LegacyLua, EncodingsLineEndsAndEscapes) {
    using namespace std::string_literals;
    struct lua_case {
        const char *name;
        std::string bytes, code;
    };
    // Two line breaks are added after the text whether or not it ends in one, so an empty file
    // gives just those two. The s suffix keeps zero bytes that would otherwise end the literal,
    // and splitting a literal after \xfe keeps a following "a" from being read as a hex digit. The
    // surrogate pair D83D DC31 works out as 0x10000 + (0x3D << 10) + 0x31 = 0x1F431, which becomes
    // the single byte 0x82.
    const lua_case cases[] = {
        {"plain CR LF", "a\r\nb", "a\nb\n\n"},
        {"lone CR ends a line", "x=1\ry=2\n", "x=1\ny=2\n\n\n"},
        {"CR CR LF", "a\r\r\nb", "a\n\nb\n\n"},
        {"utf-8 BOM", "\xef\xbb\xbfx=1", "x=1\n\n"},
        {"empty", "", "\n\n"},
        // U+2665 and U+1F431 are console codes 135 and 130; U+20AC has no glyph and stays its
        // UTF-8 bytes.
        {"utf-16 LE glyph",
         "\xff\xfe"
         "a\0\x65\x26"s,
         "a\x87\n\n"},
        {"utf-16 LE CR LF",
         "\xff\xfe"
         "a\0\r\0\n\0b\0"s,
         "a\nb\n\n"},
        {"utf-16 LE lone CR", "\xff\xfe" "a\0\r\0b\0"s, "a\nb\n\n"},
        {"utf-16 BE no glyph", "\xfe\xff\0a\x20\xac"s, "a\xe2\x82\xac\n\n"},
        {"utf-16 LE surrogate pair", "\xff\xfe" "\x3d\xd8\x31\xdc"s, "\x82\n\n"},
        {"utf-32 LE",
         "\xff\xfe\0\0"
         "a\0\0\0\x31\xf4\x01\0"s,
         "a\x82\n\n"},
        {"utf-32 BE", "\0\0\xfe\xff\0\0\0a\0\x01\xf4\x31"s, "a\x82\n\n"},
        {"utf-32 BE CR", "\0\0\xfe\xff\0\0\0\r\0\0\0b"s, "\nb\n\n"},
    };
    temp_dir dir;
    for (const lua_case &t : cases)
        EXPECT_EQ(load_code(dir, t.bytes), t.code) << t.name;
}

TEST(LegacyLua, GlyphsBecomeConsoleCharacters) {
    // Whatever UTF-8 the character set writes for console codes 128-255 reads back as those codes.
    std::string glyphs, utf8;
    for (int c = 128; c < 256; c++)
        glyphs += static_cast<char>(c);
    // Room for each code at its longest escaped form, plus the terminator.
    std::vector<char> out(glyphs.size() * CHARSET_MAX_ESCAPED_LENGTH + 1);
    convert_glyphs_to_escaped(glyphs.c_str(), out.data());
    utf8 = out.data();
    // Had the conversion left the bytes alone, the round trip below would prove nothing.
    ASSERT_GT(utf8.size(), glyphs.size());
    temp_dir dir;
    EXPECT_EQ(load_code(dir, utf8), glyphs + "\n\n");
    EXPECT_EQ(load_code(dir, "\xef\xbb\xbf" + utf8), glyphs + "\n\n");
}

TEST(LegacyLua, LongFilesAreCut) {
    temp_dir dir;
    // The code is at most RUMA7_CODE_MAX characters and always ends in a newline.
    const std::string big = load_code(dir, std::string(200000, 'a'));
    ASSERT_EQ(big.size(), static_cast<size_t>(RUMA7_CODE_MAX));
    EXPECT_EQ(big, std::string(RUMA7_CODE_MAX - 1, 'a') + "\n");
    // The loader tells a cut: not for a text that fits, nor for line breaks alone left out.
    struct cut_case {
        std::string text;
        bool cut;
    };
    // The limit includes the closing newline, so one character less than RUMA7_CODE_MAX fits
    // exactly. A full RUMA7_CODE_MAX of letters loses its last one to that newline and counts as
    // cut.
    for (const cut_case &c : {cut_case{std::string(RUMA7_CODE_MAX - 1, 'a'), false},
                              cut_case{std::string(RUMA7_CODE_MAX - 1, 'a') + "\n\n", false},
                              cut_case{std::string(RUMA7_CODE_MAX, 'a'), true},
                              cut_case{std::string(RUMA7_CODE_MAX - 1, 'a') + "\nb", true},
                              // A NUL left out too: the cut is what is said.
                              cut_case{std::string(RUMA7_CODE_MAX, 'a') + '\0', true}}) {
        dir.write("s.lua", c.text);
        // Starts at a value the loader is not expected to give, so a 0 shows that it was really
        // written.
        int left_out = -1;
        cart_ptr cart{load_ruma7_cart_lua(dir.file("s.lua").c_str(), &left_out), vemo_destroy_ruma7_cart};
        EXPECT_EQ(left_out, c.cut ? VEMO_ECODE : 0) << c.text.size();
    }
    // The whole file is read, and the limit counts characters after the decoding: CR LF pairs
    // past 131,071 bytes are one character each, and a UTF-32 file of 4-byte units counts one
    // character a unit.
    std::string crlf;
    // 65,536 pairs are 131,072 bytes but only 65,536 characters.
    for (int i = 0; i < 0x10000; i++) crlf += "\r\n";
    EXPECT_EQ(load_code(dir, crlf + "tail"), std::string(RUMA7_CODE_MAX, '\n'));
    std::string wide("\xff\xfe\0\0", 4);
    // 32,768 units of 4 bytes are also 131,072 bytes, yet the text is short enough to stay whole
    // with both added line breaks.
    for (int i = 0; i < 0x8000; i++) wide += std::string("a\0\0\0", 4);
    EXPECT_EQ(load_code(dir, wide), std::string(0x8000, 'a') + "\n\n");
}

// NUL characters and the bytes of a last character cut short are left out and said; a file
// over the text form's size is not read.
TEST(LegacyLua, WhatIsLeftOutIsSaid) {
    using namespace std::string_literals;
    // Each kind of loss gives VEMO_ETEXT while the rest of the text is kept: the lone surrogate
    // D83D goes but the "a" after it stays, and 0x110000 is the first value past the Unicode
    // range. The last row is exactly as large as a file may be, so it is read and then cut to the
    // code limit, giving VEMO_ECODE.
    const struct {
        const char *name;
        std::string bytes, code;
        int left_out;
    } cases[] = {
        {"NUL", "a\0b"s, "ab\n\n", VEMO_ETEXT},
        {"NUL at the end", "print(1)\n\0"s, "print(1)\n\n\n", VEMO_ETEXT},
        {"utf-16 NUL", "\xff\xfe" "a\0\0\0b\0"s, "ab\n\n", VEMO_ETEXT},
        {"utf-16 odd tail", "\xff\xfe" "a\0b"s, "a\n\n", VEMO_ETEXT},
        {"utf-32 cut last character", "\xff\xfe\0\0" "a\0\0\0b\0"s, "a\n\n", VEMO_ETEXT},
        {"utf-16 unpaired surrogate", "\xff\xfe" "\x3d\xd8" "a\0"s, "a\n\n", VEMO_ETEXT},
        {"utf-32 past U+10FFFF", "\xff\xfe\0\0" "a\0\0\0\0\0\x11\0"s, "a\n\n", VEMO_ETEXT},
        {"whole", "\xff\xfe\0\0" "a\0\0\0"s, "a\n\n", 0},
        {"at the size limit", std::string(size_t(TEXT_CART_MAX_BYTES), ' '), std::string(RUMA7_CODE_MAX - 1, ' ') + "\n", VEMO_ECODE},
    };
    temp_dir dir;
    for (const auto &c : cases) {
        dir.write("s.lua", c.bytes);
        int left_out = -1;
        cart_ptr cart{load_ruma7_cart_lua(dir.file("s.lua").c_str(), &left_out), vemo_destroy_ruma7_cart};
        ASSERT_NE(cart, nullptr) << c.name;
        EXPECT_EQ(cart->code, c.code) << c.name;
        EXPECT_EQ(left_out, c.left_out) << c.name;
    }
    // One byte over the limit turns the whole file away. Clearing errno first keeps an older value
    // from passing for this result.
    dir.write("s.lua", std::string(size_t(TEXT_CART_MAX_BYTES) + 1, '\0'));
    errno = 0;
    EXPECT_EQ(load_ruma7_cart_lua(dir.file("s.lua").c_str()), nullptr);
    EXPECT_EQ(errno, EFBIG);
}

TEST(LegacyLua, BinaryGarbageAndMissingFiles) {
    temp_dir dir;
    EXPECT_EQ(load_ruma7_cart_lua(dir.file("missing.lua").c_str()), nullptr);
    // A fixed seed makes the bytes the same on each run, so a failure can be repeated. The
    // unsigned product wraps by definition, and the top byte is taken because the low bits of such
    // a generator repeat quickly.
    uint32_t seed = 12345;
    for (int round = 0; round < 8; round++) {
        std::string bytes(1000 + round * 7919, '\0');
        for (char &b : bytes) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<char>(seed >> 24);
        }
        static const char *marks[] = {"",         "\xef\xbb\xbf", "\xff\xfe",
                                      "\xfe\xff", "\xff\xfe\0\0", "\0\0\xfe\xff"};
        // The two UTF-32 marks contain zero bytes, where strlen would stop at 2 and 0, so their
        // length of 4 is given outright.
        const std::string mark(marks[round % 6], round % 6 >= 4 ? 4 : std::strlen(marks[round % 6]));
        const std::string code = load_code(dir, mark + bytes);
        // The check must end the test, since back() on an empty string is undefined.
        ASSERT_FALSE(code.empty());
        EXPECT_LE(code.size(), static_cast<size_t>(RUMA7_CODE_MAX));
        EXPECT_EQ(code.back(), '\n');
    }
}

// ---------------------------------------------------------------------------------------------
// The "[cart]" hex text.

TEST(LegacyHex, RoundTripAndFormat) {
    temp_dir dir;
    std::string bytes;
    for (int i = 0; i < 256; i++)
        bytes += static_cast<char>(i);
    dir.write("c.png", bytes);
    ASSERT_EQ(convert_binary_file_to_hex(dir.file("c.png").c_str(), dir.file("c.txt").c_str()), 0);
    const std::string text = dir.read("c.txt");
    // 6 characters of opening marker, two digits for each of 256 bytes, and 7 of closing marker,
    // so no line break is written.
    ASSERT_EQ(text.size(), 6 + 512 + 7u);
    EXPECT_EQ(text.substr(0, 12), "[cart]000102");
    EXPECT_EQ(text.substr(text.size() - 11), "feff[/cart]");
    ASSERT_EQ(convert_hex_to_binary_file(text.c_str(), dir.file("back.png").c_str()), 0);
    EXPECT_EQ(dir.read("back.png"), bytes);
}

TEST(LegacyHex, EdgesAndErrors) {
    temp_dir dir;
    const std::string nowhere = dir.file("no/such/dir/x");
    // Writing hex tells an unreadable source (1) from a failed output (2); the way back has text
    // as its source and reports a failed output as 1.
    EXPECT_EQ(convert_binary_file_to_hex(dir.file("missing").c_str(), dir.file("x").c_str()), 1);
    dir.write("src", "ab");
    EXPECT_EQ(convert_binary_file_to_hex(dir.file("src").c_str(), nowhere.c_str()), 2);
    EXPECT_EQ(convert_hex_to_binary_file("[cart]00", nowhere.c_str()), 1);
    // A full disk is a failure too, though it shows only when the stream is closed.
    {
        // The limit must hold only within this block, because the later cases write files again;
        // the source was written before it for the same reason.
        file_size_limit full(0);
        EXPECT_EQ(convert_binary_file_to_hex(dir.file("src").c_str(), dir.file("full.txt").c_str()), 2);
        EXPECT_EQ(convert_hex_to_binary_file("[cart]00", dir.file("full.bin").c_str()), 1);
    }

    struct hex_case {
        const char *text;
        std::string bytes;
    };
    const hex_case cases[] = {
        {"[cart]4142f", "AB"},                   // odd last digit dropped
        {"[cart]41[42", "A"},                    // stops at '['
        {"######4A4b", "JK"},                    // the marker is skipped, not checked; either case of digits
        {"[ca", ""},                             // shorter than the marker
        {"[cart]", ""},        {"[cart]4[", ""}, // '[' in place of the second digit
    };
    // The cases share one output file, so a shorter result must replace a longer one: "A" follows
    // "AB". Input without a full pair of digits still succeeds and leaves an empty file.
    for (const hex_case &t : cases) {
        ASSERT_EQ(convert_hex_to_binary_file(t.text, dir.file("out").c_str()), 0) << t.text;
        EXPECT_EQ(dir.read("out"), t.bytes) << t.text;
    }

    // At most LEGACY_HEX_SOURCE_MAX bytes of the source.
    dir.write("big", std::string(LEGACY_HEX_SOURCE_MAX + 10, '\x5a'));
    ASSERT_EQ(convert_binary_file_to_hex(dir.file("big").c_str(), dir.file("big.txt").c_str()), 0);
    const std::string big = dir.read("big.txt");
    // The 13 is both markers, 6 and 7 characters; the 10 extra source bytes leave no trace, and
    // the closing marker is still written after the cut.
    EXPECT_EQ(big.size(), 2u * LEGACY_HEX_SOURCE_MAX + 13);
    EXPECT_EQ(big.substr(big.size() - 9), "5a[/cart]");
}

} // namespace
