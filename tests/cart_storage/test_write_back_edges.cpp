// Write-back cases at the edges: a new section after a meta section whose last line has no line
// break, a store that changes nothing over a text cart at a ROM file's name, a save's re-poke of
// console memory that leaves a music row's console bytes as they were, the "changed on disk" line
// only after a write that succeeded, and a store's own reads printing nothing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hardware/memory.h"
#include "storage_fixture.h"

namespace {

namespace fs = std::filesystem;

struct WriteBackEdgesTest : StorageTest {
    std::string cstore_folder() const { return user_folder() + "cstore/"; }
    std::string root() const { return pstate.root_folder; }
    void SetUp() override {
        StorageTest::SetUp();
        fs::create_directories(cstore_folder());
    }
};

} // namespace

// The file lacks __map__ and ends in a meta line without a line break: the new section may be
// added (the text form holds it before the meta data), so the store is written.
TEST_F(WriteBackEdgesTest, ANewSectionIsAddedAfterAMetaSectionWithoutAFinalLineBreak) {
    const std::string bytes = "ruma-7 cartridge // x\nversion 43\n__lua__\nprinth(1)\n__meta:notes\nhello";
    const std::string path = cstore_folder() + "m.rk";
    write_file(path, bytes);
    ruma7_poke(&pstate, pstate.ram_cart, 0x8000, 0x5a);
    EXPECT_EQ(cstore_cart_partial(path.c_str(), 0x2000, 0x8000, 1, 0, 0), 0);
    EXPECT_TRUE(write_failures.empty()) << write_failures.front(); // "(the form of its name cannot hold all of it)"
}

// A store of the byte the file already holds changes nothing: a text cart at a ".rom" name stays
// byte for byte (not replaced by a 32 KB ROM image).
TEST_F(WriteBackEdgesTest, AStoreThatChangesNothingLeavesATextCartAtARomName) {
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
TEST_F(WriteBackEdgesTest, ASaveGivesBackAMusicRowWhoseConsoleBytesDidNotChange) {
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

// The file changed on disk since it was read, and the whole write then fails: the line said must
// not claim the file was written over.
TEST_F(WriteBackEdgesTest, TheChangedOnDiskLineIsNotSaidForAWriteThatFailed) {
    const std::string path = root() + "own.rk";
    write_file(path, "ruma-7 cartridge // mine\nversion 43\n__lua__\nprinth(1)\n");
    ASSERT_EQ(load_working_cart(path.c_str()), 0);
    fs::remove(path);
    write_file(path, "ruma-7 cartridge // edited\nversion 43\n__lua__\nprinth(2)\n");
    // Code the text form cannot carry: the whole write fails.
    std::snprintf(pitem.cart->code, 64, "print(1)\n__gfx__\n");
    EXPECT_NE(storage_write_working_cart(path.c_str(), "save failed"), 0);
    for (const std::string &line : said_once) EXPECT_EQ(line.find("then written over"), std::string::npos) << line;
}

// A store into a cart file of an early version whose load steps move music channels prints
// nothing on the console (a running cart's screen): the write-back's own reads of the file are no
// load.
TEST_F(WriteBackEdgesTest, AStoreIntoAnEarlyCartPrintsNothing) {
    const std::string path = cstore_folder() + "v0.rk";
    write_file(path, "ruma-7 cartridge // x\n__lua__\nprinth(1)\n__sfx__\n0001\n0001\n0010\n__music__\n0102\n");
    ruma7_poke(&pstate, pstate.ram_cart, 0x8000, 0x5a);
    printed.clear();
    EXPECT_EQ(cstore_cart_partial(path.c_str(), 0x2000, 0x8000, 1, 0, 0), 0);
    EXPECT_TRUE(printed.empty()) << printed.size() << " lines, the first: " << printed.front();
}
