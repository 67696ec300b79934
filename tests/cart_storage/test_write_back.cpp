// Write-backs over a cart file, row by row: a cstore gives back every line it does not change,
// byte for byte with the line end each line had, in a file of an earlier version, one without a
// version line or a final line break, one holding a NUL-only line, and a plain script; a changed
// row that holds more than its values, or code the load adds, is refused with the line's number.
// A PNG cart whose hidden data no longer matches its digest is not loaded. A save's re-poke leaves a
// music row's console bytes as they were, and a script's changed code keeps a line with no glyph.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../cart/cart_fixture.h"
#include "cart/png_cart.h"
#include "framework/bitmap.h"
#include "framework/png.h"
#include "hardware/memory.h"
#include "storage_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct WriteBackTest : StorageTest {
    std::string cstore_folder() const { return user_folder() + "cstore/"; }
    std::string root() const { return pstate.root_folder; }
    void SetUp() override {
        StorageTest::SetUp();
        fs::create_directories(cstore_folder());
    }
};

std::string zeros(size_t n) { return std::string(n, '0'); }

// A sound effect's row: its settings (filters, speed, loop start and end, two digits each), then
// its 32 notes of five digits, those not given silent.
std::string sfx_row(const std::string &settings, const std::string &notes) {
    return settings + notes + zeros(160 - notes.size());
}

// The text writer's own header line, which a file written whole begins with.
const std::string WRITER_HEADER = "ruma-7 cartridge // https://ruma7.example.org";

} // namespace

// One byte stored (from console memory) into a file: either the file comes back with only the
// rows the byte changes written anew (a section the file lacked added, before its meta data), or
// nothing is written and the refusal names the line it would lose. A line written anew ends as the
// line it replaces, a new one as the line before it. Nothing is printed on the console.
TEST_F(WriteBackTest, AStoreGivesBackEveryLineItDoesNotChange) {
    const std::string map_row = "5a01" + zeros(252);
    const std::string new_map_row = "5a" + zeros(254);
    const std::string old_head = "ruma-7 cartridge // my own words\r\nversion 41 keep this\r\n__lua__\r\nprinth(1)\r\n"
                                 "__gfx__\r\n0123456789abcdef\r\n__map__\r\n";
    const std::string old_tail = "##end_rk\r\nafter\r\n";
    const std::string nul_head = "ruma-7 cartridge // x\nversion 42\n\0\n__lua__\nprinth(1)\n__map__\n"s;
    const std::string no_version = "ruma-7 cartridge // x\n__lua__\nprinth(1)\n__gfx__\n-- sprites\n0123\n";
    const std::string unended = "ruma-7 cartridge // my notes\r\nversion 43\r\n__lua__\r\nprinth(1)\r\n__gfx__\r\n12";
    const std::string script = "-- my script\r\nprinth(\"hi\")\r\n";
    // Sound effect 0 (line 6) holds pitch 0x7f, read as 0x3f.
    const std::string held = "ruma-7 cartridge // x\nversion 43\n__lua__\nprinth(1)\n__sfx__\n" +
                             sfx_row("00100000", "7f050") + "\n";
    const std::string digits = "a data row with other characters than its digits";
    // Version 4 with the old call its load puts helpers before (line 4): effect 0's notes of
    // effect 1 and volume 0 lose the effect at load while no effect loops past 63.
    const std::string v4 = "ruma-7 cartridge // old\nversion 4\n__lua__\nprint(\"vandrel\",98,34,7)\n__sfx__\n" +
                           sfx_row("00100000", "1800118001") + "\n" + sfx_row("00100000", "24350") + "\n";
    // The first line ends in a bare CR, the others in LF. After it an empty sprite row, or an
    // empty line past the flags' rows and another after the end line.
    const std::string cr_head = "ruma-7 cartridge // my words\rversion 43\n__lua__\nprinth(1)\n";
    const std::string gfx_tail = "\n4567\n__map__\n0101\n";
    const std::string gff_tail = "\n-- note\n##end_rk\n\nafter\n";
    const std::string lf_head = "ruma-7 cartridge // x\nversion 43\r\n__lua__\r\nprinth(1)\r\n";
    const std::string sprite_row = "0123" + zeros(124);
    const std::string meta_head = "ruma-7 cartridge // x\nversion 43\n__lua__\nprinth(1)\n";
    const std::string rom =
        "ruma-7 cartridge // my words\r\nversion 38 notes\r\n__lua__\r\nprinth(1)\r\n__map__\r\n01\r\n";
    // Version 0 (no version line): its load steps move music channels and print.
    const std::string v0 = "ruma-7 cartridge // x\n__lua__\nprinth(1)\n__sfx__\n0001\n0001\n0010\n__music__\n0102\n";
    const struct {
        const char *what, *name;
        std::string bytes;
        uint32_t at;       // where the byte goes
        uint8_t value;
        std::string written; // the file afterwards; empty when refused (the file kept)
        std::string refused;
    } rows[] = {
        {"an earlier version, CR LF, words after the version number and after the end line; a map byte", "old.rk",
         old_head + "0101\r\n" + old_tail, 0x2000, 0x5a, old_head + map_row + "\r\n" + old_tail, ""},
        {"a NUL-only line before the first section; a map byte", "zero.rk", nul_head + "0101\n", 0x2000, 0x5a,
         nul_head + map_row + "\n", ""},
        {"no version line, a comment row in __gfx__; a map byte", "nv.rk", no_version, 0x2000, 0x5a,
         no_version + "__map__\n" + new_map_row + "\n", ""},
        {"CR LF, no final line break; a sound byte", "unended.rk", unended, 0x3200, 0x5a,
         unended + "\r\n__sfx__\r\n" + sfx_row("00010000", "1a100") + "\r\n", ""},
        // The code's last lines are the line breaks a script's load puts after its text.
        {"a UTF-8 script with CR LF; a map byte", "s.lua", script, 0x2000, 0x5a,
         WRITER_HEADER + "\r\nversion 43\r\n__lua__\r\n" + script + "\r\n\r\n\r\n__map__\r\n" + new_map_row + "\r\n", ""},
        {"a sound row holding a pitch above 63; its speed", "held.rk", held, 0x3200 + 65, 0x20, "",
         "line 6: " + digits},
        {"a sound row holding a pitch above 63; another effect's speed", "held_other.rk", held, 0x3200 + 68 + 65,
         0x20, held + sfx_row("00200000", "") + "\n", ""},
        // Version 43 would keep the helpers as the cart's own code.
        {"version 4 with helpers added at load; a loop end that needs version 43", "v4.rk", v4, 0x3287, 0xff, "",
         "line 4: code the load adds to a cart of its version, which version 43 would keep"},
        {"version 4 with helpers added at load; a sprite byte", "v4_sprite.rk", v4, 0, 0x5a,
         v4 + "__gfx__\na5" + zeros(126) + "\n", ""},
        {"a bare CR after the first line; the sprite row before an empty one", "cr.rk",
         cr_head + "__gfx__\n0123\n" + gfx_tail, 0, 0x5a, cr_head + "__gfx__\na523" + zeros(124) + "\n" + gfx_tail, ""},
        {"a bare CR after the first line; the flag row before an empty line past the rows", "cr_gff.rk",
         cr_head + "__gff__\n00\n00\n" + gff_tail, 0x3080, 0x5a,
         cr_head + "__gff__\n00\n5a" + zeros(254) + "\n" + gff_tail, ""},
        {"the first line ending in LF, the others in CR LF; a map byte", "lf.rk", lf_head, 0x2000, 0x5a,
         lf_head + "__map__\r\n" + new_map_row + "\r\n", ""},
        {"a sound row in capitals; its speed", "caps.rk", "ruma-7 cartridge // x\nversion 43\n__sfx__\n0A1000001A140\n",
         0x3200 + 65, 0x20, "ruma-7 cartridge // x\nversion 43\n__sfx__\n" + sfx_row("0a200000", "1a140") + "\n", ""},
        {"words after a sprite row's digits", "words.rk",
         "ruma-7 cartridge // x\nversion 43\n__gfx__\n" + sprite_row + " the hero\n", 0, 0x5a, "", "line 4: " + digits},
        // The load puts helpers before a script's code too: its lines are not the code's.
        {"a script with the old call", "old.lua", "print(\"vandrel\",98,34,7)\n", 0x2000, 0x5a, "",
         "line 1: a line it would not give back as it was"},
        {"a meta section whose last line has no break; a map byte", "m.rk", meta_head + "__meta:notes\nhello", 0x2000,
         0x5a, meta_head + "__map__\n" + new_map_row + "\n__meta:notes\nhello", ""},
        // Not replaced by a 32 KB ROM image.
        {"a text cart at a ROM name; the byte it holds", "t.rom", rom, 0x2000, 0x01, rom, ""},
        {"version 0, music its load moves; a map byte", "v0.rk", v0, 0x2000, 0x5a,
         v0 + "__map__\n" + new_map_row + "\n", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = cstore_folder() + row.name;
        write_file(path, row.bytes);
        write_failures.clear();
        printed.clear();
        ruma7_poke(&pstate, pstate.ram_cart, 0x8000, row.value);
        const int result = cstore_cart_partial(path.c_str(), int(row.at), 0x8000, 1, 0, 0);
        EXPECT_TRUE(printed.empty()) << printed.size() << " lines, the first: " << printed.front();
        if (row.refused.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(write_failures.empty()) << write_failures.front();
            EXPECT_EQ(read_file(path), row.written);
        } else {
            EXPECT_EQ(result, 2);
            EXPECT_EQ(write_failures,
                      std::vector<std::string>{"cstore failed: could not write " + path + " (" + row.refused + ")"});
            EXPECT_TRUE(read_file(path) == row.bytes);
        }
    }
}

// A PNG cart the player wrote, one bit of its hidden data then flipped and the picture encoded
// again (a valid PNG): refused as corrupted, and the refusal ends the chain of names, so that the
// text cart at the next name does not play in its stead.
TEST_F(WriteBackTest, APngCartWhoseDataDoesNotMatchItsDigestIsNotLoaded) {
    const std::string path = root() + "game";
    ruma7_cart_ptr picture(vemo_create_ruma7_cart());
    set_code(picture.get(), "-- the picture\n");
    ASSERT_EQ(save_ruma7_cart_png(picture.get(), path.c_str()), 0);
    write_file(root() + "game.rk", "ruma-7 cartridge // x\nversion 43\n__lua__\n-- beside\n");
    ASSERT_EQ(load_working_cart(path.c_str()), 0);
    EXPECT_NE(std::strstr(pitem.cart->code, "the picture"), nullptr) << pitem.cart->code;

    vemo_bitmap *b = vemo_load_png(path.c_str());
    ASSERT_TRUE(b);
    vemo_row32(b, 0)[100] ^= 1u; // bit 0 of the block's byte 100, in the sprite sheet
    ASSERT_EQ(vemo_save_png(path.c_str(), b), 0);
    vemo_destroy_bitmap(b);
    printed.clear();
    EXPECT_EQ(load_working_cart(path.c_str()), 1);
    EXPECT_EQ(printed, std::vector<std::string>{"cartridge data is corrupted"});
    EXPECT_EQ(last_load_failure.path, path);
    EXPECT_EQ(last_load_failure.reason, VEMO_ENOTCART);
}

// ---- Edges ----------------------------------------------------------------------------------
// save() in execution mode pokes all of console memory back into the record. A music row whose
// console bytes do not change ("c1": bit 7 of a channel value is no part of the console's byte)
// is given back when another row changes.
TEST_F(WriteBackTest, ASaveGivesBackAMusicRowWhoseConsoleBytesDidNotChange) {
    const std::string head = "ruma-7 cartridge // mine\nversion 43\n__lua__\nprinth(1)\n__gfx__\n";
    const std::string tail = "__music__\n00 c1424344\n\n";
    const std::string path = root() + "own.rk";
    write_file(path, head + "0123\n" + tail);
    ASSERT_EQ(load_working_cart(path.c_str()), 0);
    for (int a = 0; a < 0x4300; a++) ruma7_poke(nullptr, pitem.cart, a, ruma7_peek(nullptr, pitem.cart, a));
    ruma7_poke(nullptr, pitem.cart, 1, 0x77);
    ASSERT_EQ(save_working_cart(path.c_str()), 0);
    EXPECT_EQ(read_file(path), head + "0177" + std::string(124, '0') + "\n" + tail);
}

// A write-back over a plain script whose code changed: the file written would hold the new code,
// not the line the console has no glyph for: refused with that line, the script kept.
TEST_F(WriteBackTest, AWriteBackOverAScriptWithNewCodeKeepsALineWithNoGlyph) {
    const std::string script = "-- caf\xc3\xa9\nprinth(1)\n";
    const std::string path = root() + "s.lua";
    write_file(path, script);
    cart_file_read was;
    ASSERT_TRUE(storage_read_file(path.c_str(), &was));
    ruma7_cart_ptr cart(storage_cart_from_bytes(was, nullptr));
    ASSERT_TRUE(cart);
    std::strcpy(cart->code, "printh(2)\n");
    const write_back_refusal r = storage_write_back(cart.get(), path.c_str(), was);
    EXPECT_EQ(r.error, VEMO_EGLYPH);
    EXPECT_EQ(r.line, 1);
    EXPECT_TRUE(read_file(path) == script);
}
