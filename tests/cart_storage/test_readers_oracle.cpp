// The oracle that judges written cart files from raw bytes (tests/support/readers_oracle.h), on
// hand-written pairs of an original and a written file: each loss it must see, and each rewriting
// that loses nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/readers_oracle.h"

namespace {

const std::string HEAD = "ruma-7 cartridge // x\nversion 43\n";

std::string repeat(char c, size_t n) { return std::string(n, c); }

} // namespace

TEST(ReadersOracle, SeesEachLossAndNoOther) {
    using namespace std::string_literals;
    const std::string kanji = HEAD + "__lua__\n-- \xe6\x97\xa5\xe6\x9c\xac\nprint(1)\n";
    const std::string gfx =
        HEAD + "__lua__\nprint(1)\n__gfx__\n" + repeat('0', 64) + "0123456789abcdef" + repeat('0', 48) + "\n";
    const std::string upper = HEAD + "__gfx__\n" + repeat('A', 128) + "\n__sfx__\n00010A0B\n";
    const std::string comment = HEAD + "__gfx__\n" + repeat('1', 128) + "\n-- sprites\n" + repeat('2', 128) + "\n";
    // U+3042 U+3044 in UTF-16, little- and big-endian, and in UTF-32 little-endian; CR LF ends the line.
    const std::string utf16 = "\xff\xfe" "B0D0\r\0\n\0p\0"s, utf16be = "\xfe\xff" "0B0D\0\r\0\n\0p"s;
    const std::string utf32 = "\xff\xfe\0\0" "B0\0\0D0\0\0\n\0\0\0p\0\0\0"s;
    const std::string hiragana = HEAD + "__lua__\n\xe3\x81\x82\xe3\x81\x84\np\n";
    std::string shared = HEAD + "__map__\n";
    for (int r = 0; r < 33; r++) shared += (r == 32 ? "12" + repeat('0', 254) : repeat('0', 256)) + "\n";
    std::string shared_as_sprites = HEAD + "__gfx__\n";
    for (int r = 0; r < 66; r++) shared_as_sprites += (r == 64 ? "21" + repeat('0', 126) : repeat('0', 128)) + "\n";

    struct pair_case {
        const char *what;
        std::string original, name, written;
        std::vector<std::string> lost; // the start of each line the verdict gives
        readers_oracle_mode mode = readers_oracle_mode::write_back;
    } cases[] = {
        {"the same bytes", kanji, "k.rk", kanji, {}},
        {"a kanji code line lost", kanji, "k.rk", HEAD + "__lua__\n-- \xe3\x82\x8c\xe3\x81\x9f\nprint(1)\n",
         {"code line 1 (line 4)"}},
        {"line ends and the header's address are not the cart", kanji, "k.rk",
         "\xef\xbb\xbfruma-7 cartridge // elsewhere\r\nversion 43\r\n__lua__\r-- \xe6\x97\xa5\xe6\x9c\xac\r\nprint(1)",
         {}},
        {"a code line added at the end", kanji, "k.rk", kanji + "\n", {"the code's end"}},
        {"a data row given other values", gfx, "g.rk", HEAD + "__lua__\nprint(1)\n__gfx__\n" + repeat('0', 128) + "\n",
         {"__gfx__ row 0 (line 6): written with other values"}},
        {"a data row given the same values, padded", gfx, "g.rk",
         HEAD + "__lua__\nprint(1)\n__gfx__\n" + repeat('0', 64) + "0123456789ABCDEF" + repeat('0', 48) + "\n" +
             repeat('0', 128) + "\n",
         {}},
        {"upper-case digits written in lower case", upper, "u.rk",
         HEAD + "__gfx__\n" + repeat('a', 128) + "\n__sfx__\n00010a0b" + repeat('0', 160) + "\n", {}},
        {"upper-case digits read as zeros", upper, "u.rk", HEAD + "__sfx__\n00010a0b\n",
         {"__gfx__ row 0 (line 4): written with other values"}},
        {"a comment row in __gfx__ written as digits", comment, "c.rk",
         HEAD + "__gfx__\n" + repeat('1', 128) + "\n" + repeat('0', 125) + "e00\n" + repeat('2', 128) + "\n",
         {"__gfx__ row 1 (line 5), which holds other characters (byte 1 is no digit)"}},
        {"a comment row in __gfx__ copied as digits", comment, "c.rk",
         HEAD + "__gfx__\n" + repeat('1', 128) + "\n" + repeat('0', 125) + "e00\n" + repeat('2', 128) + "\n",
         {}, readers_oracle_mode::copy},
        {"a comment row in __gfx__ given back", comment, "c.rk",
         HEAD + "__gfx__\r\n" + repeat('1', 128) + "\r\n-- sprites\r\n" + repeat('2', 128) + "\r\n", {}},
        {"a row longer than its width cut", HEAD + "__gfx__\n" + repeat('1', 129) + "\n", "l.rk",
         HEAD + "__gfx__\n" + repeat('1', 128) + "\n",
         {"__gfx__ row 0 (line 4), which holds other characters (past the row's 128 bytes)"}},
        {"CR-only lines of a script kept as lines", "-- a\rprint(1)\r", "s.lua", HEAD + "__lua__\n-- a\nprint(1)\n",
         {}},
        {"CR-only lines of a script joined", "-- a\rprint(1)\r", "s.lua", HEAD + "__lua__\n-- aprint(1)\n",
         {"code line 1 (line 1)"}},
        {"a UTF-16 script decoded", utf16, "w.lua", hiragana, {}},
        {"a big-endian UTF-16 script decoded", utf16be, "w.lua", hiragana, {}},
        {"a UTF-32 script decoded", utf32, "w.lua", hiragana, {}},
        {"a UTF-16 script written as escapes", utf16, "w.lua", HEAD + "__lua__\n_x4230_x4430\np\n", {"code line 1"}},
        {"a UTF-16 script cut in a unit", utf16 + "x", "w.lua", hiragana,
         {"the script's text: a last character cut short at byte 12"}},
        {"a Latin-1 script byte", "-- caf\xe9\n", "l.lua", HEAD + "__lua__\n-- caf\xc3\xa9\n", {"code line 1"}},
        {"a text cart under a script's name is a text cart", kanji, "k.lua", kanji + "__gfx__\n", {}},
        {"a meta line lost", HEAD + "__meta:notes\n\xe9t\xe9\n", "m.rk", HEAD + "__meta:notes\n?t?\n",
         {"meta section 1 (__meta:notes) at (line 4)"}},
        {"a meta section lost", HEAD + "__meta:a\n1\n__meta:b\n2\n", "m.rk", HEAD + "__meta:a\n1\n",
         {"meta section 2 (__meta:b)"}},
        {"a section header's words lost", HEAD + "__lua__ -- the game\nprint(1)\n", "h.rk",
         HEAD + "__lua__\nprint(1)\n",
         {"the section header (line 3)"}},
        {"a line before the first section dropped", HEAD + "hello\n__lua__\n", "b.rk", HEAD + "__lua__\n",
         {"line 3, which the form gives no place"}},
        {"a line past a section's rows dropped", HEAD + "__gff__\n\n\n-- third\n", "p.rk", HEAD,
         {"line 6, which the form gives no place"}},
        {"a line after the end line dropped", HEAD + "__lua__\n##end_rk\n-- notes\n", "e.rk", HEAD + "__lua__\n",
         {"line 5, which the form gives no place"}},
        {"lines the form gives no place dropped by a copy", HEAD + "hello\n__lua__\n##end_rk\nbye\n", "e.rk",
         HEAD + "__lua__\n", {}, readers_oracle_mode::copy},
        {"blank lines the form gives no place", HEAD + " \t\n__lua__\n##end_rk\n\n", "e.rk", HEAD + "__lua__\n", {}},
        {"no version line: the code is the cart's", "ruma-7 cartridge\n__lua__\nprint(1)\n", "n.rk", HEAD,
         {"code line 1 (line 3)"}},
        {"no version line: the code kept", "ruma-7 cartridge\n__lua__\nprint(1)\n", "n.rk",
         HEAD + "__lua__\nprint(1)\n", {}},
        {"an indented version line has no place", "ruma-7 cartridge\n version 43\n__lua__\n", "n.rk",
         HEAD + "__lua__\n", {"line 2, which the form gives no place"}},
        {"a map row of the shared half written as sprite rows", shared, "s.rk", shared_as_sprites, {}},
        {"a map row of the shared half lost", shared, "s.rk", HEAD, {"__map__ row 32 (line 36)"}},
        {"sound: a short row read with a new cart's values", HEAD + "__sfx__\n10\n02\n", "f.rk",
         HEAD + "__sfx__\n1001" + repeat('0', 164) + "\n0210" + repeat('0', 164) + "\n", {}},
        {"sound: a row stopping inside a field", HEAD + "__sfx__\n1\n", "f.rk", HEAD + "__sfx__\n\n",
         {"__sfx__ row 0 (line 4), which holds other characters (it stops inside a field)"}},
        {"sound: a digit whose bits the console drops", HEAD + "__sfx__\n0001\n00010000ff000\n", "f.rk",
         HEAD + "__sfx__\n0001\n000100003f000\n", {"__sfx__ row 1 (line 5): written with other values"}},
        {"music: the separator and the empty last row", HEAD + "__music__\n01 02030405\n\n", "m.rk",
         HEAD + "__music__\n01 02030405\n", {}},
        {"music: a row given other flags", HEAD + "__music__\n01 02030405\n", "m.rk", HEAD + "__music__\n00 02030405\n",
         {"__music__ row 0 (line 4): written with other values"}},
        {"the change mask's lone last digit", HEAD + "__change_mask__\n0a0\n", "c.rk",
         HEAD + "__change_mask__\n0a00" + repeat('f', 4284) + "\n", {}},
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.what);
        readers_oracle_options options;
        options.mode = c.mode;
        const readers_oracle_verdict verdict = readers_oracle_judge(c.original, c.name, c.written, options);
        EXPECT_TRUE(verdict.judged);
        EXPECT_EQ(verdict.lost.size(), c.lost.size()) << (verdict.lost.empty() ? "" : verdict.lost[0]);
        for (size_t i = 0; i < c.lost.size() && i < verdict.lost.size(); i++)
            EXPECT_EQ(verdict.lost[i].substr(0, c.lost[i].size()), c.lost[i]) << verdict.lost[i];
    }
}

// Rows the write changed are the caller's to judge; an old cart written as the current version
// has its data rows read by another rule, so only its code and meta lines are compared.
TEST(ReadersOracle, JudgesDataRowsOnlyWhereItCan) {
    std::string original = HEAD + "__lua__\nprint(1)\n__map__\n", written = original;
    for (int r = 0; r < 30; r++) {
        original += repeat('5', 256) + "\n";
        written += repeat(r == 28 ? '7' : '5', 256) + "\n";
    }
    const std::vector<std::string> lost = readers_oracle_judge(original, "m.rk", written).lost;
    EXPECT_EQ(lost, std::vector<std::string>{"__map__ row 28 (line 34): written with other values"});
    readers_oracle_options options;
    options.changed = readers_oracle_rows_of_memory(0x2e00, 16);
    const readers_oracle_verdict stored = readers_oracle_judge(original, "m.rk", written, options);
    EXPECT_TRUE(stored.lost.empty());
    EXPECT_TRUE(stored.data_judged);

    const std::string old = "ruma-7 cartridge\nversion 4\n__lua__\nprint(1)\n__music__\n00 00010203\n";
    const readers_oracle_verdict rewritten = readers_oracle_judge(old, "o.rk", HEAD + "__lua__\nprint(1)\n");
    EXPECT_TRUE(rewritten.lost.empty());
    EXPECT_FALSE(rewritten.data_judged);
    EXPECT_EQ(readers_oracle_judge(old, "o.rk", HEAD + "__lua__\nprint(2)\n").lost.size(), 1u);
    // The helpers a load puts in front of an old cart's code.
    options.code_prefix = "-- helpers\n";
    EXPECT_TRUE(readers_oracle_judge(old, "o.rk", HEAD + "__lua__\n-- helpers\nprint(1)\n", options).lost.empty());
    EXPECT_EQ(readers_oracle_judge(old, "o.rk", HEAD + "__lua__\n-- helpers\nprint(2)\n", options).lost.size(), 1u);

    // Forms the oracle does not read, and a text cart written as another form.
    EXPECT_FALSE(readers_oracle_judge("\x89PNG\r\n\x1a\n", "p.lua", HEAD).judged);
    EXPECT_FALSE(readers_oracle_judge("print(1)\n", "p.lua.rom", HEAD).judged);
    EXPECT_FALSE(readers_oracle_judge("print(1)\n", "p.rk", HEAD).judged);
    EXPECT_TRUE(readers_oracle_judge("print(1)\n", "P.LUA", HEAD + "__lua__\nprint(1)\n").lost.empty());
    EXPECT_EQ(readers_oracle_judge(original, "m.rk", "\x89PNG").lost.size(), 1u);
}

// Console memory to the rows it is read from, at the edges of each area.
TEST(ReadersOracle, RowsOfMemory) {
    using rows = std::set<readers_oracle_row>;
    EXPECT_EQ(readers_oracle_rows_of_memory(0x003f, 2), (rows{{"gfx", 0}, {"gfx", 1}}));
    EXPECT_EQ(readers_oracle_rows_of_memory(0x1234, 1), (rows{{"gfx", 72}, {"map", 36}}));
    EXPECT_EQ(readers_oracle_rows_of_memory(0x2e00, 16), (rows{{"map", 28}}));
    EXPECT_EQ(readers_oracle_rows_of_memory(0x307f, 2), (rows{{"gff", 0}, {"gff", 1}}));
    EXPECT_EQ(readers_oracle_rows_of_memory(0x31ff, 2), (rows{{"music", 63}, {"sfx", 0}}));
    EXPECT_EQ(readers_oracle_rows_of_memory(0x3243, 2), (rows{{"sfx", 0}, {"sfx", 1}}));
    EXPECT_EQ(readers_oracle_rows_of_memory(0x42ff, 5), (rows{{"sfx", 63}}));
}

TEST(ReadersOracle, SaysWhereAKeptFileChanged) {
    EXPECT_EQ(readers_oracle_change("abc", "abc"), "");
    EXPECT_EQ(readers_oracle_change("abc", "abd"), "the file changed from byte 2 (3 bytes before, 3 after)");
}
