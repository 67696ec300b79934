// The oracle that judges written cart files from raw bytes (tests/support/readers_oracle.h), on
// hand-written pairs of an original and a written file: each loss it must see, and each rewriting
// that loses nothing; and the console memory it reads from a cart, against bytes worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/readers_oracle.h"

namespace {

using namespace std::string_literals;

const std::string HEAD = "ruma-7 cartridge // x\nversion 43\n";

// The character comes first and the count second, the reverse of the string constructor. Both
// types convert silently, so swapped arguments would still compile and give another length.
std::string repeat(char c, size_t n) { return std::string(n, c); }
// The same two lines as HEAD with the version number chosen: version(43) equals HEAD, so a pair
// that uses version(n) and HEAD differs in its head by the number alone.
std::string version(int v) { return "ruma-7 cartridge // x\nversion " + std::to_string(v) + "\n"; }

// A UTF-16 or UTF-32 file of the given units, in either byte order.
std::string units(const std::vector<uint32_t> &us, int size, bool little) {
    // Holds only the bytes of the units. The byte order mark is not added here: each case puts its
    // own in front, such as "\xff\xfe" for little-endian UTF-16.
    std::string out;
    // k counts the bytes in file order, and the shift picks which byte of the unit goes there.
    // With size 2, 0x3042 gives 42 30 when little and 30 42 when not. The shift binds tighter than
    // the mask, so one byte is left each time. At size 2 the bits above 16 are dropped, so a
    // character past U+FFFF must be passed as its two surrogates, as the 0xd83d, 0xde00 case does.
    for (uint32_t u : us)
        for (int k = 0; k < size; k++) out += char(u >> (8 * (little ? k : size - 1 - k)) & 255);
    return out;
}

// The two ways of judging. BACK expects the file's own lines to come back, line ends included,
// apart from what the write was to change or the form makes it write anew. COPY judges by the
// values loaded: the header's words, comment rows and lines without a place may go, but code, data
// values and meta sections must not.
const readers_oracle_mode BACK = readers_oracle_mode::write_back, COPY = readers_oracle_mode::copy;
// GFX0 says that the write was to change sprite row 0. In the script cases it is also what lets
// the script come back as a cart: with nothing changed, the verdict asks for the script's own
// bytes. NONE is spelled out only where a later field of the case has to be given after it.
const std::set<readers_oracle_row> NONE, GFX0 = {{"gfx", 0}};

} // namespace

// Judges each pair in the table and compares the verdict with the lines expected. An empty list is
// a check of its own: that rewriting must pass without a word. Many cases differ from a neighbour
// in one thing only, to pin down a limit: the same sound text may lose its effect in version 10
// but not in version 11. When one side of such a limit changes, look at the other too.
TEST(ReadersOracle, SeesEachLossAndNoOther) {
    const std::string kanji = HEAD + "__lua__\n-- \xe6\x97\xa5\xe6\x9c\xac\nprint(1)\n";
    const std::string crlf = "ruma-7 cartridge // x\r\nversion 43\r\n__lua__\r\nprint(1)\r\n";
    const std::string comment = HEAD + "__gfx__\n" + repeat('1', 128) + "\n-- sprites\n" + repeat('2', 128) + "\n";
    // Row 1 as the player reads it: the 'e' of "sprites" is pixel 8.
    const std::string comment_as_digits = repeat('0', 8) + "e" + repeat('0', 119);
    // The second string is copied from the first as it stands here, so both begin with the same
    // three lines and the loop fills them side by side.
    std::string map = HEAD + "__map__\n", map_28 = map;
    // Thirty rows, each filled with the last digit of its number, so neighbouring rows differ and
    // a row that moved up or down by one would show.
    for (int r = 0; r < 30; r++) {
        map += repeat(char('0' + r % 10), 256) + "\n";
        map_28 += repeat(r == 28 ? 'a' : char('0' + r % 10), 256) + "\n";
    }
    // Map rows from 32 on share their memory with the sprite rows from 64 on. This cart gives that
    // memory through the map.
    std::string shared = HEAD + "__map__\n";
    for (int r = 0; r < 33; r++) shared += (r == 32 ? "12" + repeat('0', 254) : repeat('0', 256)) + "\n";
    // The same memory written through the sprites, which a copy may do since both load to the same
    // bytes.
    std::string shared_as_sprites = HEAD + "__gfx__\n";
    // A map row is 128 bytes and a sprite row 64, so map row 32 fills sprite rows 64 and 65. A map
    // cell has its high digit first, a sprite byte its left pixel in the low half, so the cell
    // "12" becomes the pixels "21".
    for (int r = 0; r < 66; r++) shared_as_sprites += (r == 64 ? "21" + repeat('0', 126) : repeat('0', 128)) + "\n";
    // Version 4: sound effect 2 lasts twice as long as 1, so pattern 0 plays it on channel 0.
    const std::string sounds = "__sfx__\n0001\n00100000\n00200000\n__music__\n";
    const std::string swap = sounds + "00 01420244\n", swapped = sounds + "00 02420144\n";
    // Old versions: effect 1 at volume 0, a waveform-6 note at volume 7, a custom instrument.
    const std::string silent_slide = "__sfx__\n0010000000301\n", no_slide = "__sfx__\n0010000000300\n";
    // Each piece ends with its own line break, so the helpers can be put together and set before
    // the code without a separator. The dashed line is used three times: around the title and as
    // the last line of the block.
    const std::string dashes = "--------------------------------\n", title = "-- legacy 0.1.1 api injected\n";
    // The oracle knows the block by its frame and not by its functions: the cases below accept one
    // with "nd=0" alone, and refuse one that has a function but no "nd=0" before the last dashes.
    // That line therefore has to stay just before the closing one.
    const std::string helpers = dashes + title + dashes + "function all(c) end\nnd=0\n" + dashes;
    const std::string vandrel = "__lua__\nprint(\"vandrel\",98,34,7)\n";
    std::string crlf_helpers;
    for (char c : helpers) crlf_helpers += c == '\n' ? "\r\n" : std::string(1, c);
    // U+00E9 U+3042 U+3044, a line break, "p".
    const std::vector<uint32_t> hiragana_units = {0xe9, 0x3042, 0x3044, '\n', 'p'};
    // What hiragana_units must become in UTF-8: c3 a9 for 0xe9, e3 81 82 for 0x3042 and e3 81 84
    // for 0x3044. All four encodings are compared with this one text. It ends with a line break
    // that the units lack, since the code written into a cart ends its last line.
    const std::string hiragana = HEAD + "__lua__\n\xc3\xa9\xe3\x81\x82\xe3\x81\x84\np\n";

    // The cases fill these fields by position. To give a later field, those before it have to be
    // given too, which is why BACK is written out before GFX0, and BACK and NONE before a false. A
    // new field belongs at the end, with a default, or the cases shift.
    struct pair_case {
        const char *what;
        // The name helps to choose the form: "s.lua", "P.LUA" and "d/P.Lua" are scripts, while the
        // same bytes as "p.rk" are not judged. The contents come first, though: a text cart named
        // "k.lua" is judged as a text cart.
        std::string original, name, written;
        std::vector<std::string> lost; // the start of each line the verdict gives, in order
        // Most rules on lines and line ends show only in this mode, so it is the default; a case
        // on loaded values names COPY.
        readers_oracle_mode mode = BACK;
        // The rows that the write was meant to alter, by section and number. The pair map and
        // map_28 shows the effect: with {"map", 28} here it loses nothing, without it the same
        // bytes give two lines.
        std::set<readers_oracle_row> changed = {};
        // False for an original whose form the oracle does not read. The number of lines is still
        // compared, so such a verdict must also have nothing in its list.
        bool judged = true;
    } cases[] = {
        {"the same bytes", kanji, "k.rk", kanji, {}},
        {"a kanji code line lost", kanji, "k.rk", HEAD + "__lua__\n-- \xe3\x82\x8c\xe3\x81\x9f\nprint(1)\n",
         {"line 4, a code line: \"-- \\xe6", "code line 1 (line 4)"}},
        {"code lines in another order", HEAD + "__lua__\na\nb\n", "o.rk", HEAD + "__lua__\nb\na\n",
         {"line 5, a code line: \"b\"", "code line 1 (line 4)"}},
        {"a code line added at the end", kanji, "k.rk", kanji + "\n", {"the code's end"}},
        // 1. The header line.
        {"the header line's words rewritten", "ruma-7 cartridge // my own words\nversion 43\n__lua__\n", "h.rk",
         "ruma-7 cartridge // https://ruma7.example.org\nversion 43\n__lua__\n",
         {"line 1, the header line: \"ruma-7 cartridge // my own words\""}},
        {"a UTF-8 mark before the header line lost", "\xef\xbb\xbf" + HEAD + "__lua__\n", "m.rk", HEAD + "__lua__\n",
         {"line 1, the header line"}},
        {"the header line of a copy is the writer's", "ruma-7 cartridge // my own words\nversion 43\n__lua__\n",
         "h.rk", "ruma-7 cartridge // https://ruma7.example.org\nversion 43\n__lua__\n", {}, COPY},
        // 2. The version line.
        {"words after the version number dropped", "ruma-7 cartridge // x\nversion 42 keep this\n__lua__\n", "v.rk",
         version(42) + "__lua__\n", {"line 2, the version line: \"version 42 keep this\""}},
        {"version 11 written as 43", version(11) + "__gfx__\n12\n", "v.rk", HEAD + "__gfx__\n12\n",
         {"line 2, the version line"}},
        {"version 10 written as 43", version(10) + "__gfx__\n12\n", "v.rk", HEAD + "__gfx__\n12\n", {}},
        {"version -3 written as 43", "ruma-7 cartridge // x\nversion -3\n__gfx__\n12\n", "v.rk",
         HEAD + "__gfx__\n12\n", {}},
        {"version -3 is below 3: one digit a flag, its flags written anew",
         "ruma-7 cartridge // x\nversion -3\n__gff__\n12\n", "v.rk", HEAD + "__gff__\n0102\n", {}},
        {"a version line with a tab and a plus sign", "ruma-7 cartridge // x\nversion\t+8\n__gfx__\n12\n", "v.rk",
         HEAD + "__gfx__\n12\n", {}},
        // 2^64 + 5: held at its top, not wrapped round to 5.
        {"a version number past any range is not written as 43",
         "ruma-7 cartridge // x\nversion 18446744073709551621\n__gfx__\n12\n", "v.rk", HEAD + "__gfx__\n12\n",
         {"line 2, the version line"}},
        {"version 8 written as 43 with another line end", "ruma-7 cartridge // x\r\nversion 8\r\n__gfx__\r\n12\r\n",
         "v.rk", "ruma-7 cartridge // x\r\nversion 43\n__gfx__\r\n12\r\n",
         {"the version line written as version 43 ends with LF, not the file's CR LF"}},
        {"version 8 written as 43 with words", version(8) + "__gfx__\n12\n", "v.rk",
         "ruma-7 cartridge // x\nversion 43 mine\n__gfx__\n12\n", {"line 2, the version line"}},
        {"no version line: version 43 inserted", "ruma-7 cartridge // x\n__gfx__\n12\n", "n.rk",
         HEAD + "__gfx__\n12\n", {}},
        {"no version line: version 42 inserted", "ruma-7 cartridge // x\n__gfx__\n12\n", "n.rk",
         version(42) + "__gfx__\n12\n", {"line 2: a version line \"version 42\" written where the file had none"}},
        {"no version line: the code is the cart's", "ruma-7 cartridge\n__lua__\nprint(1)\n", "n.rk",
         "ruma-7 cartridge\n__lua__\n", {"line 3, a code line", "code line 1 (line 3)"}},
        {"an indented version line has no place", "ruma-7 cartridge\n version 43\n__lua__\n", "n.rk",
         "ruma-7 cartridge\n__lua__\n", {"line 2, a line the form gives no place"}},
        {"a version line without a number has no place", "ruma-7 cartridge\nversion x\n__lua__\n", "n.rk",
         "ruma-7 cartridge\n__lua__\n", {"line 2, a line the form gives no place"}},
        {"a header line alone without a line end: what follows ends with LF", "ruma-7 cartridge", "n.rk",
         "ruma-7 cartridge\nversion 43\n__gfx__\n1\n", {}, BACK, GFX0},
        {"a second version line dropped", HEAD + "version 43\n__lua__\n", "v.rk", HEAD + "__lua__\n",
         {"line 3, a line the form gives no place: \"version 43\""}},
        {"a copy is of version 43", HEAD + "__lua__\n", "c.rk", version(42) + "__lua__\n",
         {"the version line: the copy is read as version 42, not 43"}, COPY},
        // 3. Every other line, with its line end, in order.
        {"a line before the first section dropped", HEAD + "hello\n__lua__\n", "b.rk", HEAD + "__lua__\n",
         {"line 3, a line the form gives no place: \"hello\""}},
        {"a line holding only a NUL dropped", HEAD + "\0\n__lua__\nx=1\n"s, "z.rk", HEAD + "__lua__\nx=1\n",
         {"line 3, a line the form gives no place: \"\\x00\""}},
        {"a blank line dropped", HEAD + " \t\n__lua__\n", "b.rk", HEAD + "__lua__\n",
         {"line 3, a line the form gives no place"}},
        {"a long line dropped, shown by its first 40 bytes", HEAD + repeat('-', 40) + "x\n__lua__\n", "b.rk",
         HEAD + "__lua__\n", {"line 3, a line the form gives no place: \"" + repeat('-', 40) + "...\""}},
        {"a line past a section's rows dropped", HEAD + "__gff__\n\n\n-- third\n", "p.rk", HEAD + "__gff__\n\n\n",
         {"line 6, a line the form gives no place: \"-- third\""}},
        {"the end line's words and a line after it dropped", HEAD + "__lua__\n##end_rk my words\nnotes\n", "e.rk",
         HEAD + "__lua__\n##end_rk\n", {"line 4, the end line", "line 5, a line the form gives no place"}},
        {"lines the form gives no place dropped by a copy", HEAD + "hello\n__lua__\n##end_rk\nbye\n", "e.rk",
         HEAD + "__lua__\n", {}, COPY},
        {"sections after the end line are none", HEAD + "__lua__\n##end_rk\n__gfx__\n11\n__meta:notes\nhi\n", "e.rk",
         HEAD + "__lua__\n", {}, COPY},
        {"a code line that begins as a section's name", HEAD + "__lua__\n__gfxdata={}\n", "c.rk", HEAD + "__lua__\n",
         {"code line 1 (line 4)"}, COPY},
        {"a section header's words dropped", HEAD + "__lua__ -- the game\nprint(1)\n", "h.rk",
         HEAD + "__lua__\nprint(1)\n", {"line 3, a section header"}},
        {"a section header's words dropped by a copy", HEAD + "__lua__ -- the game\nprint(1)\n", "h.rk",
         HEAD + "__lua__\nprint(1)\n", {}, COPY},
        {"a comment row in __gfx__ written as digits", comment, "c.rk",
         HEAD + "__gfx__\n" + repeat('1', 128) + "\n" + comment_as_digits + "\n" + repeat('2', 128) + "\n",
         {"line 5, __gfx__ row 1: \"-- sprites\""}},
        {"a comment row in __gfx__ written with other values", comment, "c.rk",
         HEAD + "__gfx__\n" + repeat('1', 128) + "\n" + repeat('3', 128) + "\n" + repeat('2', 128) + "\n",
         {"line 5, __gfx__ row 1: \"-- sprites\"", "__gfx__ row 1 (line 5): written with other values"}},
        {"a comment row in __gfx__ dropped by a copy", comment, "c.rk",
         HEAD + "__gfx__\n" + repeat('1', 128) + "\n\n" + repeat('2', 128) + "\n", {}, COPY},
        {"a changed row is the caller's", map, "m.rk", map_28, {}, BACK, {{"map", 28}}},
        {"a row changed that the write was not to change", map, "m.rk", map_28,
         {"line 32, __map__ row 28", "__map__ row 28 (line 32): written with other values"}},
        {"a line given back with another line end", crlf, "c.rk",
         "ruma-7 cartridge // x\r\nversion 43\r\n__lua__\r\nprint(1)\n",
         {"line 4, a code line: \"print(1)\", given back with another line end",
          "line 4 of what was written, written anew, ends with LF, not the file's CR LF"}},
        {"a last line without a line end, lines written after it", HEAD + "__lua__\nprint(1)", "l.rk",
         HEAD + "__lua__\nprint(1)\n__gfx__\n1\n", {}, BACK, GFX0},
        {"a last line without a line end gains one at the end", HEAD + "__lua__\nprint(1)", "l.rk",
         HEAD + "__lua__\nprint(1)\n", {"line 4, a code line: \"print(1)\", given back with another line end"}},
        // 4. Lines written anew end as the file's lines do.
        {"lines written anew in a CR-only file", "ruma-7 cartridge // x\rversion 43\r__lua__\r", "r.rk",
         "ruma-7 cartridge // x\rversion 43\r__lua__\r__gfx__\n1\r", {"line 4 of what was written, written anew, "
                                                                       "ends with LF, not the file's CR"},
         BACK, GFX0},
        {"lines written anew in a CR-only file, said once", "ruma-7 cartridge // x\rversion 43\r__lua__\r", "r.rk",
         "ruma-7 cartridge // x\rversion 43\r__lua__\r__gfx__\n1\n",
         {"lines 4-5 of what was written, written anew, end with LF, not the file's CR"}, BACK, GFX0},
        {"lines written anew in a CR LF file", crlf, "c.rk", crlf + "__gfx__\r\n1\r\n", {}, BACK, GFX0},
        {"a changed row given twice, its first line given back with its own line end",
         crlf + "__gfx__\r\n11\r__gfx__\r\n22\r\n", "c.rk", crlf + "__gfx__\r\n11\r__gfx__\r\n33\r\n", {}, BACK, GFX0},
        // 5. By value as loaded: the shared half, a row given twice, the digits of each section.
        {"a map row of the shared half written as sprite rows", shared, "s.rk", shared_as_sprites, {}, COPY},
        {"a map row of the shared half lost", shared, "s.rk", HEAD, {"__map__ row 32 (line 36)"}, COPY},
        {"the shared half's last map cell written as sprite pixels", HEAD + "__map__\n" + repeat('\n', 63) +
         repeat('0', 254) + "12\n", "s.rk", HEAD + "__gfx__\n" + repeat('\n', 127) + repeat('0', 126) + "21\n", {},
         COPY},
        {"a row given twice holds its last values", HEAD + "__gfx__\n11\n__gfx__\n2\n", "t.rk",
         HEAD + "__gfx__\n2\n", {}, COPY},
        {"a sound row given twice keeps the fields its last line lacks", HEAD + "__sfx__\n01020304\n__sfx__\n05\n",
         "t.rk", HEAD + "__sfx__\n05020304\n", {}, COPY},
        {"label digits in base 32", HEAD + "__label__\ng0\n", "l.rk", HEAD + "__label__\n00\n",
         {"__label__ row 0 (line 4): written with other values"}, COPY},
        {"label digits in capitals", HEAD + "__label__\nga\n", "l.rk", HEAD + "__label__\nGA\n", {}, COPY},
        {"label digits up to v, in capitals too", HEAD + "__label__\nvV\n", "l.rk", HEAD + "__label__\n00\n",
         {"__label__ row 0 (line 4): written with other values"}, COPY},
        {"sound digits in capitals", HEAD + "__sfx__\n0A\n", "s.rk", HEAD + "__sfx__\n0b\n",
         {"__sfx__ row 0 (line 4): written with other values"}, COPY},
        {"sound digits a to f written in capitals", HEAD + "__sfx__\naf\n", "s.rk", HEAD + "__sfx__\nAF\n", {}, COPY},
        {"a sound's last note", HEAD + "__sfx__\n00010000" + repeat('0', 159) + "5\n", "s.rk",
         HEAD + "__sfx__\n00010000" + repeat('0', 160) + "\n", {"__sfx__ row 0 (line 4): written with other values"},
         COPY},
        {"rows holding more or other characters than their digits may go in a copy",
         HEAD + "__gfx__\n" + repeat('1', 129) + "\n__music__\n01x05060708\n", "o.rk", HEAD, {}, COPY},
        {"the change mask's lone last digit", HEAD + "__change_mask__\n0a5\n", "c.rk",
         HEAD + "__change_mask__\n0a50\n", {}, COPY},
        {"the change mask's missing bytes", HEAD + "__change_mask__\n0a5\n", "c.rk",
         HEAD + "__change_mask__\n0a50" + repeat('0', 4284) + "\n",
         {"__change_mask__ row 0 (line 4): written with other values"}, COPY},
        {"the change mask's last byte", HEAD + "__change_mask__\n" + repeat('f', 4286) + "00\n", "c.rk",
         HEAD + "__change_mask__\n" + repeat('f', 4288) + "\n",
         {"__change_mask__ row 0 (line 4): written with other values"}, COPY},
        {"one digit a flag before version 3", version(2) + "__gff__\n12\n", "f.rk", HEAD + "__gff__\n0102\n", {},
         COPY},
        {"music rows without flags before version 3", version(2) + "__music__\n01020304\n", "m.rk",
         HEAD + "__music__\n00 01020304\n", {}},
        {"music channel 00 is 41 before version 4", version(3) + "__music__\n00 00010203\n", "m.rk",
         HEAD + "__music__\n00 41010203\n", {}, COPY},
        {"music channel 00 from version 4 on", version(4) + "__music__\n00 00010203\n", "m.rk",
         HEAD + "__music__\n00 41010203\n", {"__music__ row 0 (line 4): written with other values"}, COPY},
        // The load fix-ups, and the rows of a file written as version 43 that they exempt.
        {"version 4: the longer channel swapped to channel 0", version(4) + swap, "w.rk", HEAD + swapped, {}},
        {"version 4: a copy without the swap", version(4) + swap, "w.rk", HEAD + swap,
         {"__music__ row 0 (line 8): written with other values"}, COPY},
        {"version 4: waveform 6 at volumes 7 and 6 played at 5", version(4) + "__sfx__\n001000000067000660\n", "w.rk",
         HEAD + "__sfx__\n001000000065000650\n", {}, COPY},
        {"version 4: a sound of speed 0 lasts as one of speed 1", version(4) + "__sfx__\n0001\n00000000\n00010000\n"
         "__music__\n00 01420244\n", "w.rk", HEAD + "__sfx__\n0001\n00000000\n00010000\n__music__\n00 01420244\n",
         {}, COPY},
        {"version 4: channel 40 is off", version(4) + sounds + "00 01400240\n", "w.rk",
         HEAD + sounds + "00 02400140\n", {}, COPY},
        {"version 10: effect 1 at volume 0 is no effect", version(10) + silent_slide, "s.rk", HEAD + no_slide, {},
         COPY},
        {"version 11: effect 1 at volume 0 stays", version(11) + silent_slide, "s.rk", HEAD + no_slide,
         {"__sfx__ row 0 (line 4): written with other values"}, COPY},
        {"version 10: effect 1 stays where a loop ends past 63", version(10) + "__sfx__\n0010004000301\n", "s.rk",
         HEAD + "__sfx__\n0010004000300\n", {"__sfx__ row 0 (line 4): written with other values"}, COPY},
        {"version 10: effect 1 stays where a loop starts past 63", version(10) + "__sfx__\n0010400000301\n", "s.rk",
         HEAD + "__sfx__\n0010400000300\n", {"__sfx__ row 0 (line 4): written with other values"}, COPY},
        {"version 10: effect 1 stays beside a custom instrument", version(10) + silent_slide + "0010000000b00\n",
         "s.rk", HEAD + no_slide + "0010000000b00\n", {"__sfx__ row 0 (line 4): written with other values"}, COPY},
        {"version 8 written as 43: the fixed row written anew", version(8) + "__gfx__\n12\n" + silent_slide, "s.rk",
         HEAD + "__gfx__\n12\n" + no_slide, {}},
        {"version 8 written as 43: the fixed row kept", version(8) + "__gfx__\n12\n" + silent_slide, "s.rk",
         HEAD + "__gfx__\n12\n" + silent_slide, {"__sfx__ row 0 (line 6): written with other values"}},
        {"version 8 written as 43: a row the fix-ups keep written anew", version(8) + "__gfx__\n12\n" + silent_slide,
         "s.rk", HEAD + "__gfx__\n1200\n" + no_slide, {"line 4, __gfx__ row 0: \"12\""}},
        {"version 2 written as 43: its flags written anew", version(2) + "__gff__\n12\n", "f.rk",
         HEAD + "__gff__\n0102\n", {}},
        {"version 8 given back by parts", version(8) + "__gfx__\n12\n" + silent_slide, "s.rk",
         version(8) + "__gfx__\n34\n" + silent_slide, {}, BACK, GFX0},
        {"version 8 by parts: a custom instrument stored ends the fix-up", version(8) + silent_slide + "00100000\n",
         "s.rk", version(8) + silent_slide + "0010000000b00\n", {"__sfx__ row 0 (line 4): written with other values"},
         BACK, {{"sfx", 1}}},
        {"version 4 written as 43: the helpers before the code", version(4) + vandrel, "h.rk",
         HEAD + "__lua__\n" + helpers + "print(\"vandrel\",98,34,7)\n", {}},
        {"version 4 written as 43 without the helpers", version(4) + vandrel, "h.rk", HEAD + vandrel,
         {"the code: written without the old-API helpers"}},
        {"version 4 written as 43: the shortest helpers", version(4) + vandrel, "h.rk",
         HEAD + "__lua__\n" + dashes + title + dashes + "nd=0\n" + dashes + "print(\"vandrel\",98,34,7)\n", {}},
        {"version 4 written as 43: helpers cut short, no \"nd=0\" before their last line", version(4) + vandrel,
         "h.rk", HEAD + "__lua__\n" + dashes + title + dashes + "function all(c) end\n" + dashes +
             "print(\"vandrel\",98,34,7)\n",
         {"the code: written without the old-API helpers", "code line 1 (line 4)"}},
        {"version 4 written as 43: its code lines written anew after the helpers",
         "ruma-7 cartridge // x\r\nversion 4\r\n__lua__\r\nprint(\"vandrel\",98,34,7)\n-- end\r\n", "h.rk",
         "ruma-7 cartridge // x\r\nversion 43\r\n__lua__\r\n" + crlf_helpers +
             "print(\"vandrel\",98,34,7)\r\n-- end\r\n",
         {}},
        {"version 4 by parts: no helpers written", version(4) + vandrel + "__gfx__\n1\n", "h.rk",
         version(4) + vandrel + "__gfx__\n2\n", {}, BACK, GFX0},
        // Plain scripts.
        {"a plain script written back with nothing changed", "print(1)\n", "s.lua", HEAD + "__lua__\nprint(1)\n",
         {"the script's bytes: written anew, though nothing changed"}},
        {"a plain script written back as its own bytes", "print(1)\n", "s.lua", "print(1)\n", {}},
        {"a script's empty last lines", "print(1)\n\n\n", "s.lua", HEAD + "__lua__\nprint(1)\n", {}, BACK, GFX0},
        {"the empty lines a script's load puts after its code", "print(1)\n", "s.lua",
         HEAD + "__lua__\nprint(1)\n\n\n\n", {}, BACK, GFX0},
        {"a script's lines ended by CR alone", "-- a\rprint(1)\r", "s.lua", HEAD + "__lua__\n-- a\nprint(1)\n", {},
         BACK, GFX0},
        {"a script's lines ended by CR alone, joined", "-- a\rprint(1)\r", "s.lua", HEAD + "__lua__\n-- aprint(1)\n",
         {"code line 1 (line 1)"}, BACK, GFX0},
        {"a UTF-8 mark before a script", "\xef\xbb\xbfprint(1)\n", "s.lua", HEAD + "__lua__\nprint(1)\n", {}, BACK,
         GFX0},
        {"a script's name in capitals", "print(1)\n", "P.LUA", HEAD + "__lua__\nprint(2)\n", {"code line 1"}, BACK,
         GFX0},
        {"a script's name in mixed case", "print(1)\n", "d/P.Lua", HEAD + "__lua__\nprint(1)\n", {}, BACK, GFX0},
        {"a Latin-1 script byte", "-- caf\xe9\n", "l.lua", HEAD + "__lua__\n-- caf\xc3\xa9\n", {"code line 1"}, BACK,
         GFX0},
        {"UTF-16, little-endian", "\xff\xfe" + units(hiragana_units, 2, true), "w.lua", hiragana, {}, BACK, GFX0},
        {"UTF-16, big-endian", "\xfe\xff" + units(hiragana_units, 2, false), "w.lua", hiragana, {}, BACK, GFX0},
        {"UTF-32, little-endian", "\xff\xfe\0\0"s + units(hiragana_units, 4, true), "w.lua", hiragana, {}, BACK, GFX0},
        {"UTF-32, big-endian", "\0\0\xfe\xff"s + units(hiragana_units, 4, false), "w.lua", hiragana, {}, BACK, GFX0},
        {"UTF-16 written as escapes", "\xff\xfe" + units(hiragana_units, 2, true), "w.lua",
         HEAD + "__lua__\n_x4230_x4430\np\n", {"code line 1"}, BACK, GFX0},
        {"a surrogate pair", "\xff\xfe" + units({0xd83d, 0xde00}, 2, true), "w.lua",
         HEAD + "__lua__\n\xf0\x9f\x98\x80\n", {}, BACK, GFX0},
        {"the last character of each UTF-8 length, the last surrogate pair",
         "\xff\xfe" + units({0x7f, 0x7ff, 0xffff, 0xdbff, 0xdfff}, 2, true), "w.lua",
         HEAD + "__lua__\n\x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\n", {}, BACK, GFX0},
        {"a lone surrogate", "\xff\xfe" + units({'a', 0xdc00, 'b'}, 2, true), "w.lua", HEAD + "__lua__\na\n",
         {"the script's text: no character at byte 4"}, BACK, GFX0},
        {"a character past U+10FFFF", "\0\0\xfe\xff"s + units({'a', 0x110000}, 4, false), "w.lua",
         HEAD + "__lua__\na\n", {"the script's text: no character at byte 8"}, BACK, GFX0},
        {"a last character cut short", "\xff\xfe" + units({'a'}, 2, true) + "x", "w.lua", HEAD + "__lua__\na\n",
         {"the script's text: a last character cut short at byte 4"}, BACK, GFX0},
        {"a text cart under a script's name is a text cart", kanji, "k.lua", kanji + "__gfx__\n", {}},
        {"a script's data rows are a new cart's", "print(1)\n", "s.lua", HEAD + "__lua__\nprint(1)\n__sfx__\n02\n",
         {"__sfx__ row 0 (no line): written with other values"}, COPY},
        // Meta sections.
        {"a meta line lost", HEAD + "__meta:notes\n\xe9t\xe9\n", "m.rk", HEAD + "__meta:notes\n?t?\n",
         {"meta section 1 (__meta:notes) at (line 4)"}, COPY},
        {"a meta section lost", HEAD + "__meta:a\n1\n__meta:b\n2\n", "m.rk", HEAD + "__meta:a\n1\n",
         {"meta section 2 (__meta:b)"}, COPY},
        {"a meta section written with more lines", HEAD + "__meta:a\n1\n", "m.rk", HEAD + "__meta:a\n1\n2\n",
         {"meta section 1 (__meta:a) written with more lines"}, COPY},
        // Forms the oracle does not read, and a text cart written as another form.
        {"a PNG picture", "\x89PNG\r\n\x1a\n", "p.lua", HEAD, {}, BACK, NONE, false},
        {"a ROM file's name", "print(1)\n", "p.lua.rom", HEAD, {}, BACK, NONE, false},
        {"no text cart and no script", "print(1)\n", "p.rk", HEAD, {}, BACK, NONE, false},
        {"written as no text cart", kanji, "k.rk", "\x89PNG", {"everything: what was written is no text cart"}},
    };
    for (const pair_case &c : cases) {
        // Names the case in each failure below; without it a failed comparison would give only a
        // line of this loop, the same for the whole table.
        SCOPED_TRACE(c.what);
        // Made anew for each case, so that no mode or changed row carries over from the one
        // before.
        readers_oracle_options options;
        options.mode = c.mode;
        options.changed = c.changed;
        // The name belongs to the original; the written bytes are passed without one and have to
        // show by themselves that they are a text cart.
        const readers_oracle_verdict verdict = readers_oracle_judge(c.original, c.name, c.written, options);
        EXPECT_EQ(verdict.judged, c.judged);
        // The whole verdict, a line each, shown when a comparison fails: a wrong count alone would
        // not say which line is missing or too many.
        std::string said;
        for (const std::string &l : verdict.lost) said += "\n  " + l;
        // This catches lines beyond the expected ones, which the loop below does not reach. It
        // expects and does not assert, so the lines there are and the remaining cases are still
        // compared.
        EXPECT_EQ(verdict.lost.size(), c.lost.size()) << said;
        for (size_t i = 0; i < c.lost.size() && i < verdict.lost.size(); i++)
            EXPECT_EQ(verdict.lost[i].substr(0, c.lost[i].size()), c.lost[i]) << said;
    }
}

// Console memory as a load gives it, each byte worked out by hand from the text: capitals are no
// digit in __gfx__ and __map__; a sound field that is not digits ends its row; the shared half
// comes from the map; a version-4 pattern's channels swapped.
TEST(ReadersOracle, DataAreaAsLoaded) {
    // Sound 1's notes: waveform 12 (4 and the custom flag), volume 7, effect 3; waveform 4, volume
    // 5, effect 11 (3 and the custom flag); pitch 0xff (0x3f), waveform 1, volume 9 (1).
    const std::string text = HEAD + "__gfx__\nAB12\n1g\n__gff__\n0102\n__map__\nabc\n" + repeat('\n', 31) +
                             "12\n__sfx__\n01zz0304\n0a1b2c3d3fc730145bff190\n__music__\n0b 01020344\n01x05060708\n";
    // A note is two bytes, low first: pitch in bits 0 to 5, waveform from bit 6, volume from bit
    // 9, effect from bit 12, the custom flag in bit 15. "3fc73" gives 0x3f + 0x100 + 0xe00 +
    // 0x3000 + 0x8000 = 0xbf3f, stored as 3f bf at 0x3244. A sound takes 68 bytes from 0x3200 on,
    // the last four being its leading fields, so sound 1's are at 0x3284. The speeds 1 of sound 0
    // and 16 of sound 2 come from no digits in the text: they are what a load starts from.
    const struct {
        int address, byte;
    } bytes[] = {
        {0x0000, 0x00}, {0x0001, 0x21}, {0x0040, 0x01}, // sprite pixels, the left one low
        {0x1000, 0x12}, {0x1001, 0x00},                 // map row 32, cell 0: sprite row 64
        {0x2000, 0xab}, {0x2001, 0xc0}, {0x3000, 0x01}, {0x3001, 0x02},
        {0x3100, 0x81}, {0x3101, 0x82}, {0x3102, 0x03}, {0x3103, 0xc4}, // flags 0b: bits 0, 1 and 3
        {0x3240, 0x01}, {0x3241, 0x01}, {0x3242, 0x00}, {0x3243, 0x00}, // "zz" ends sound 0's row
        {0x3104, 0x85}, {0x3105, 0x06}, {0x3106, 0x07}, {0x3107, 0x08}, // any character parts flags and channels
        {0x3244, 0x3f}, {0x3245, 0xbf}, {0x3246, 0x01}, {0x3247, 0xbb}, {0x3248, 0x7f}, {0x3249, 0x02},
        {0x3284, 0x0a}, {0x3285, 0x1b}, {0x3286, 0x2c}, {0x3287, 0x3d},
        {0x3288, 0x00}, {0x3289, 0x00}, {0x32c9, 0x10}, // sound 2's speed: 16
    };
    const std::optional<std::vector<uint8_t>> area = readers_oracle_data_area(text, "d.rk");
    // Stops the test here if the text was not read as a cart, since the lines below dereference
    // the result.
    ASSERT_TRUE(area);
    // The size is asserted before the loop, because operator[] does not check the addresses it is
    // given.
    ASSERT_EQ(area->size(), size_t(READERS_ORACLE_DATA_AREA));
    // std::hex makes a failure show the address as it is written in the table; it has no effect on
    // the two values, which gtest prints itself.
    for (const auto &b : bytes) EXPECT_EQ((*area)[size_t(b.address)], b.byte) << std::hex << b.address;

    // Version 4: sound 1 lasts 16 x 32 ticks, 2 and 3 twice as long, 3 loops. Channel 0 takes the
    // first non-looping channel of the longest duration, where the leftmost non-looping one is
    // shorter: in pattern 1 channel 0 is silent, in pattern 2 the longer channel 1 loops.
    const std::string old = version(4) + "__sfx__\n0001\n00100000\n00200000\n00200001\n__music__\n" +
                            "00 01420244\n00 41010244\n00 01030244\n00 02010344\n";
    const std::optional<std::vector<uint8_t>> swapped = readers_oracle_data_area(old, "o.rk");
    ASSERT_TRUE(swapped);
    // Four patterns of four channel bytes. Pattern 0 goes from 01 42 02 44 to 02 42 01 44. Pattern
    // 1 goes from 41 01 02 44 to 02 01 41 44: the silent byte moves to channel 2. Pattern 2 goes
    // from 01 03 02 44 to 02 03 01 44, passing over the looping sound 3. Pattern 3 already has
    // sound 2 on channel 0 and stays. The flags are all 00, so no byte gains its top bit.
    EXPECT_EQ(std::vector<uint8_t>(swapped->begin() + 0x3100, swapped->begin() + 0x3110),
              (std::vector<uint8_t>{0x02, 0x42, 0x01, 0x44, 0x02, 0x01, 0x41, 0x44, 0x02, 0x03, 0x01, 0x44, 0x02,
                                    0x01, 0x03, 0x44}));
    // Without the header line the text is no cart, and the answer is an empty optional, not an
    // area of zeros.
    EXPECT_FALSE(readers_oracle_data_area("print(1)\n", "p.rk"));

    // The last byte of each area: sprite row 127, map row 31, flag 255, pattern 63 (its flag 3 on
    // channel 3), sound 63's loop end.
    const std::string ends = HEAD + "__gfx__\n" + repeat('\n', 127) + repeat('0', 126) + "12\n__map__\n" +
                             repeat('\n', 31) + repeat('0', 254) + "ab\n__gff__\n\n" + repeat('0', 254) +
                             "cd\n__music__\n" + repeat('\n', 63) + "08 01020304\n__sfx__\n" + repeat('\n', 63) +
                             "000000ab\n";
    // The map here stops at row 31, so the shared half comes from the sprites and 0x1fff keeps the
    // value of sprite row 127.
    const std::optional<std::vector<uint8_t>> last = readers_oracle_data_area(ends, "e.rk");
    ASSERT_TRUE(last);
    const struct {
        // Each address is the last of its area. Sprites: 127 x 64 + 63 = 0x1fff, with the pixels
        // "12" stored as 0x21. Map: 0x2000 + 31 x 128 + 127 = 0x2fff. Music: 0x3100 + 63 x 4 + 3 =
        // 0x31ff, where flag 3 adds 0x80 to 04. Sounds: 0x3200 + 63 x 68 + 67 = 0x42ff.
        int address, byte;
    } last_bytes[] = {{0x1fff, 0x21}, {0x2fff, 0xab}, {0x30ff, 0xcd}, {0x31ff, 0x84}, {0x42ff, 0xab}};
    for (const auto &b : last_bytes) EXPECT_EQ((*last)[size_t(b.address)], b.byte) << std::hex << b.address;

    // A memory that differs: a line a row, the rows asked to skip aside.
    std::vector<uint8_t> has = *area;
    // This byte and the next are both in sprite row 0, yet one line is expected: a row is reported
    // once, at its first byte that differs.
    has[0x0001] = 0x22;
    has[0x0002] = 0x22;
    // The first byte of sound 2, in the row that the call below asks to skip, so it must not
    // appear in the answer.
    has[0x3288] = 0x01;
    // The first argument is the memory expected, the second the memory found, as "0x22, not 0x21"
    // shows. The second is a bare pointer without a length, so it must point to a whole area; has
    // is a copy of one.
    EXPECT_EQ(readers_oracle_memory_lost(*area, has.data(), {{"sfx", 2}}),
              std::vector<std::string>{"console memory 1 (__gfx__ row 0): 0x22, not 0x21"});
    // Starts again from a whole area, so the bytes altered above do not show up in this answer.
    has = *last;
    // The very last byte, which a comparison ending one byte early would miss. The message gives
    // its address in decimal: 0x42ff is 17151.
    has[0x42ff] = 0x00;
    EXPECT_EQ(readers_oracle_memory_lost(*last, has.data()),
              std::vector<std::string>{"console memory 17151 (__sfx__ row 63): 0x00, not 0xab"});
}

// Console memory to the rows it is read from, at the edges of each area.
TEST(ReadersOracle, RowsOfMemory) {
    using rows = std::set<readers_oracle_row>;
    // The arguments are an address and a number of bytes. 0x003f is the last of the 64 bytes of
    // sprite row 0, so the second byte falls in row 1.
    EXPECT_EQ(readers_oracle_rows_of_memory(0x003f, 2), (rows{{"gfx", 0}, {"gfx", 1}}));
    // An address in the shared half belongs to two rows: 0x1234 / 64 gives sprite row 72, and 32 +
    // 0x234 / 128 gives map row 36. A write there may change the text of either.
    EXPECT_EQ(readers_oracle_rows_of_memory(0x1234, 1), (rows{{"gfx", 72}, {"map", 36}}));
    // 0xe00 / 128 = 28, and 16 bytes stay within that row. Above 0x2000 the map shares nothing, so
    // no sprite row is named.
    EXPECT_EQ(readers_oracle_rows_of_memory(0x2e00, 16), (rows{{"map", 28}}));
    // A row holds 128 flags: 0x307f is flag 127, the last of row 0, and 0x3080 begins row 1.
    EXPECT_EQ(readers_oracle_rows_of_memory(0x307f, 2), (rows{{"gff", 0}, {"gff", 1}}));
    // The range crosses from one area into the next: pattern 63 ends at 0x31ff and sound 0 begins
    // at 0x3200.
    EXPECT_EQ(readers_oracle_rows_of_memory(0x31ff, 2), (rows{{"music", 63}, {"sfx", 0}}));
    // Sounds are 68 bytes long and do not begin at round addresses: sound 0 ends at 0x3243, sound
    // 1 begins at 0x3244.
    EXPECT_EQ(readers_oracle_rows_of_memory(0x3243, 2), (rows{{"sfx", 0}, {"sfx", 1}}));
    // Only the first of the five bytes is in the data area; the four past its end belong to no row
    // and add none.
    EXPECT_EQ(readers_oracle_rows_of_memory(0x42ff, 5), (rows{{"sfx", 63}}));
}

// Checks the message for a file that should have stayed as it was, where an empty string means
// that nothing changed.
TEST(ReadersOracle, SaysWhereAKeptFileChanged) {
    EXPECT_EQ(readers_oracle_change("abc", "abc"), "");
    // Bytes are counted from 0, so the third character is byte 2.
    EXPECT_EQ(readers_oracle_change("abc", "abd"), "the file changed from byte 2 (3 bytes before, 3 after)");
    // One file is the beginning of the other, so no byte they share differs: the change is placed
    // at the shorter one's end, byte 3.
    EXPECT_EQ(readers_oracle_change("abc", "abcd"), "the file changed from byte 3 (3 bytes before, 4 after)");
}
