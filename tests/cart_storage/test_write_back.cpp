// Write-backs over a cart file, row by row: a cstore gives back every line it does not change,
// byte for byte with its own line end, in a file of an earlier version, one without a version
// line or a final line break, one holding a NUL-only line, and a plain script; a changed row that
// holds more than its values is refused with the line's number. A cstore into the running cart's
// own file is written back as a save is. A PNG cart whose hidden data no longer matches its digest
// is not loaded. At the edges: a new section before a meta section whose last line has no break, a
// store that changes nothing over a text cart at a ROM file's name, a save's re-poke that leaves a
// music row's console bytes as they were, the "changed on disk" line only after a write that
// succeeded, and a store's own reads printing nothing.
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
// rows the byte changes written anew (a section the file lacked added, in the file's line ends),
// or nothing is written and the refusal names the line it would lose.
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
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = cstore_folder() + row.name;
        write_file(path, row.bytes);
        write_failures.clear();
        ruma7_poke(&pstate, pstate.ram_cart, 0x8000, row.value);
        const int result = cstore_cart_partial(path.c_str(), int(row.at), 0x8000, 1, 0, 0);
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
// The file lacks __map__ and ends in a meta line without a line break: the new section goes before
// the meta data, as the writer orders them, and the meta line stays unended.
TEST_F(WriteBackTest, ANewSectionGoesBeforeAMetaSectionWithoutAFinalLineBreak) {
    const std::string head = "ruma-7 cartridge // x\nversion 43\n__lua__\nprinth(1)\n";
    const std::string path = cstore_folder() + "m.rk";
    write_file(path, head + "__meta:notes\nhello");
    ruma7_poke(&pstate, pstate.ram_cart, 0x8000, 0x5a);
    EXPECT_EQ(cstore_cart_partial(path.c_str(), 0x2000, 0x8000, 1, 0, 0), 0);
    EXPECT_TRUE(write_failures.empty()) << write_failures.front();
    EXPECT_EQ(read_file(path), head + "__map__\n5a" + std::string(254, '0') + "\n__meta:notes\nhello");
}

// A store of the byte the file already holds changes nothing: a text cart at a ".rom" name stays
// byte for byte (not replaced by a 32 KB ROM image).
TEST_F(WriteBackTest, AStoreThatChangesNothingLeavesATextCartAtARomName) {
    const std::string bytes = "ruma-7 cartridge // my words\r\nversion 38 notes\r\n__lua__\r\nprinth(1)\r\n__map__\r\n01\r\n";
    const std::string path = cstore_folder() + "t.rom";
    write_file(path, bytes);
    ruma7_poke(&pstate, pstate.ram_cart, 0x8000, 0x01);
    EXPECT_EQ(cstore_cart_partial(path.c_str(), 0x2000, 0x8000, 1, 0, 0), 0);
    EXPECT_TRUE(read_file(path) == bytes) << read_file(path).size() << " bytes";
}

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

// A store into a cart file of an early version whose load steps move music channels prints
// nothing on the console (a running cart's screen): the write-back's own reads of the file are no
// load.
TEST_F(WriteBackTest, AStoreIntoAnEarlyCartPrintsNothing) {
    const std::string path = cstore_folder() + "v0.rk";
    write_file(path, "ruma-7 cartridge // x\n__lua__\nprinth(1)\n__sfx__\n0001\n0001\n0010\n__music__\n0102\n");
    ruma7_poke(&pstate, pstate.ram_cart, 0x8000, 0x5a);
    printed.clear();
    EXPECT_EQ(cstore_cart_partial(path.c_str(), 0x2000, 0x8000, 1, 0, 0), 0);
    EXPECT_TRUE(printed.empty()) << printed.size() << " lines, the first: " << printed.front();
}
