// Persistent cart data: ids and slots, the ".rkd.txt" file, the timed save.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/file_size_limit.h"
#include "framework/host.h"
#include "storage_fixture.h"

namespace {

namespace fs = std::filesystem;

// What a command prints on its standard output.
std::string run_command(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

struct CartDataTest : StorageTest {
    std::string cdata_folder() const { return user_folder() + "cdata/"; }
    std::string file_of(const std::string &id) const { return cdata_folder() + id + ".rkd.txt"; }
    static bool all_zero() {
        for (int32_t v : pstate.cart_data_values)
            if (v != 0) return false;
        return true;
    }
    static bool slots_empty() {
        for (auto &slot : pstate.cart_data_slots)
            if (slot[0]) return false;
        return true;
    }
};

} // namespace

TEST_F(CartDataTest, SavedFileIsReadByPythonAsTheExpectedWords) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    run_program();
    ASSERT_EQ(load_cdata("hiscore"), 1); // no file yet
    EXPECT_TRUE(all_zero());
    ruma7_poke(&pstate, pstate.ram_cart, 0x5e02, 5); // value 0 becomes the 16.16 number 5
    EXPECT_EQ(pstate.cart_data_changed, 1);
    pstate.cart_data_values[1] = -1;
    pstate.cart_data_values[8] = INT32_MIN;
    pstate.cart_data_values[63] = 0x12345678;
    ASSERT_EQ(save_cdata(), 0);
    EXPECT_EQ(pstate.cart_data_changed, 0);

    const std::string path = file_of("hiscore");
    const std::string script = home.file("check.py");
    write_file(script, "import re, sys\n"
                       "d = open(sys.argv[1], 'rb').read()\n"
                       "ok = len(d) == 520 and re.fullmatch(rb'([0-9a-f]{64}\\n){8}', d) is not None\n"
                       "w = [int(l[i:i + 8], 16) for l in d.split(b'\\n')[:8] for i in range(0, 64, 8)]\n"
                       "print('ok' if ok else 'bad', len(w), d[:8].decode(),\n"
                       "      ' '.join(str(x - (1 << 32) if x >= 1 << 31 else x) for x in w if x))\n");
    EXPECT_EQ(run_command("python3 '" + script + "' '" + path + "'"),
              "ok 64 00050000 327680 -1 -2147483648 305419896\n");
    // Only the file itself is left in the folder: no temporary.
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(cdata_folder())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"hiscore.rkd.txt"});
}

TEST_F(CartDataTest, ValuesRoundTripAndSwitchingIdsSavesThePreviousOne) {
    run_program();
    ASSERT_EQ(load_cdata("first"), 1);
    const int32_t values[] = {-1, 1, INT32_MIN, INT32_MAX, 0x00050000, -0x8000};
    for (int i = 0; i < 6; i++) pstate.cart_data_values[i * 11] = values[i];
    pstate.cart_data_changed = 1;

    ASSERT_EQ(load_cdata("second"), 1); // "first" is saved on the way
    EXPECT_STREQ(pstate.cart_data_id, "second");
    EXPECT_TRUE(all_zero());
    EXPECT_EQ(pstate.cart_data_changed, 0);
    EXPECT_TRUE(fs::exists(file_of("first")));
    EXPECT_FALSE(fs::exists(file_of("second")));

    ASSERT_EQ(load_cdata("first"), 0);
    for (int i = 0; i < 64; i++) {
        const int32_t expected = (i % 11 == 0 && i / 11 < 6) ? values[i / 11] : 0;
        EXPECT_EQ(pstate.cart_data_values[i], expected) << "value " << i;
    }
}

TEST_F(CartDataTest, ReadingKeepsHexDigitsOnly) {
    const std::string full = std::string(64 * 8, '0');
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::pair<int, int32_t>> expected; // (index, value); all others 0
    };
    const std::vector<Case> cases = {
        {"all bits set reads as -1", "ffffffff" + full.substr(8), {{0, -1}}},
        {"spaces between digits", "0005 0000 0000 00 01\n", {{0, 0x50000}, {1, 1}}},
        {"upper case digits", "ABCDEF01", {{0, int32_t(0xabcdef01u)}}},
        {"other characters ignored", "x0g0z0!0\r\n0,0.0-5h", {{0, 5}}},
        {"short file, short last word", "00000001 0000ab", {{0, 1}, {1, 0xab}}},
        {"512 digits at the end of 1024 bytes", std::string(512, ' ') + full.substr(8) + "00000007", {{63, 7}}},
        {"empty file", "", {}},
    };
    run_program();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(cdata_folder());
        write_file(file_of("edited"), c.text);
        for (int32_t &v : pstate.cart_data_values) v = 99;
        ASSERT_EQ(load_cdata("edited"), 0);
        int32_t expected[64] = {};
        for (auto [i, v] : c.expected) expected[i] = v;
        for (int i = 0; i < 64; i++) EXPECT_EQ(pstate.cart_data_values[i], expected[i]) << "value " << i;
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(CartDataTest, TimedSaveWithInjectedClock) {
    struct Case {
        int32_t last_save;
        int changed;
        int now;
        bool saves;
    };
    const Case cases[] = {
        {1000, 1, 1500, false},
        {1000, 1, 2000, false}, // exactly 1000 ms: not yet
        {1000, 1, 2001, true},
        {1000, 0, 90000, false}, // nothing changed
        {INT32_MAX - 100, 1, INT32_MIN + 800, false}, // clock wrapped, 901 ms
        {INT32_MAX - 100, 1, INT32_MIN + 900, true},  // clock wrapped, 1001 ms
    };
    run_program();
    ASSERT_EQ(load_cdata("hiscore"), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.last_save << " -> " << c.now << " changed " << c.changed);
        fs::remove(file_of("hiscore"));
        pstate.cart_data_values[0] = 5 << 16;
        pstate.cart_data_save_time = c.last_save;
        pstate.cart_data_changed = c.changed;
        ruma7_cdata_autosave(c.now);
        EXPECT_EQ(fs::exists(file_of("hiscore")), c.saves);
        EXPECT_EQ(pstate.cart_data_save_time, c.saves ? c.now : c.last_save);
        EXPECT_EQ(pstate.cart_data_changed, c.saves ? 0 : c.changed);
        if (c.saves) {
            EXPECT_EQ(read_file(file_of("hiscore")).substr(0, 8), "00050000");
        }
    }
}

TEST_F(CartDataTest, BadIdsRaiseTheirErrorBeforeTakingASlot) {
    struct Case {
        std::string id;
        const char *message;
    };
    const Case cases[] = {
        {"", "bad cart data id"},
        {std::string(65, 'a'), "bad cart data id"},
        {"HiScore", "cart data id: bad char"},
        {"hi score", "cart data id: bad char"},
        {"../hiscore", "cart data id: bad char"},
        {"a/b", "cart data id: bad char"},
        {"caf\xc3\xa9", "cart data id: bad char"},
    };
    run_program();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        errors.clear();
        pstate.cart_data_values[3] = 77;
        EXPECT_EQ(load_cdata(c.id.c_str()), 2);
        EXPECT_EQ(errors, std::vector<std::string>{c.message});
        EXPECT_TRUE(slots_empty());
        EXPECT_STREQ(pstate.cart_data_id, "");
        EXPECT_EQ(pstate.cart_data_values[3], 77);
    }
    EXPECT_FALSE(fs::exists(cdata_folder()) && !fs::is_empty(cdata_folder()));

    // The longest id, every allowed character.
    errors.clear();
    const std::string longest = "abcdefghijklmnopqrstuvwxyz0123456789_-" + std::string(26, 'z');
    ASSERT_EQ(longest.size(), 64u);
    EXPECT_EQ(load_cdata(longest.c_str()), 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_STREQ(pstate.cart_data_id, longest.c_str());
}

TEST_F(CartDataTest, FourIdsPerRun) {
    run_program();
    for (const char *id : {"a", "b", "c"}) ASSERT_EQ(load_cdata(id), 1);
    // A bad id takes no slot: "d" still gets the fourth.
    EXPECT_EQ(load_cdata("BAD"), 2);
    EXPECT_EQ(load_cdata("d"), 1);
    EXPECT_EQ(errors, std::vector<std::string>{"cart data id: bad char"});

    errors.clear();
    EXPECT_EQ(load_cdata("e"), 2);
    EXPECT_EQ(errors, std::vector<std::string>{"too many cartdata() slots"});
    EXPECT_STREQ(pstate.cart_data_id, "d");
    // With the slots full a bad id is refused for the slots first, as before.
    errors.clear();
    EXPECT_EQ(load_cdata("BAD"), 2);
    EXPECT_EQ(errors, std::vector<std::string>{"too many cartdata() slots"});

    errors.clear();
    EXPECT_EQ(load_cdata("a"), 0); // its file was written when "b" took over
    EXPECT_STREQ(pstate.cart_data_id, "a");
    EXPECT_TRUE(errors.empty());
}

TEST_F(CartDataTest, NothingHappensWithoutARunningProgram) {
    EXPECT_EQ(load_cdata(nullptr), 3);
    const std::pair<machine_mode_code, int> not_running[] = {
        {MACHINE_STOPPED, 1}, {MACHINE_RUNNING, 0}, {MACHINE_BOOTING, 1}};
    for (auto [mode, running] : not_running) {
        pstate.machine_mode = mode;
        pstate.program_running = running;
        pstate.cart_data_values[0] = 7;
        EXPECT_EQ(load_cdata("hiscore"), 1);
        EXPECT_EQ(pstate.cart_data_values[0], 7);
        EXPECT_STREQ(pstate.cart_data_id, "");
        EXPECT_TRUE(slots_empty());

        // Nothing is written, even with an id in place; the dirty flag is cleared.
        std::snprintf(pstate.cart_data_id, sizeof pstate.cart_data_id, "hiscore");
        pstate.cart_data_changed = 1;
        EXPECT_EQ(save_cdata(), 0);
        EXPECT_EQ(pstate.cart_data_changed, 0);
        EXPECT_FALSE(fs::exists(file_of("hiscore")));
        pstate.cart_data_id[0] = 0;
    }
    run_program();
    EXPECT_EQ(load_cdata(nullptr), 3);
    EXPECT_EQ(save_cdata(), 0); // no id: nothing to write
}

TEST_F(CartDataTest, FolderSettingNamesTheFile) {
    run_program();
    fs::create_directories(home.file("data"));
    for (const std::string &folder : {home.file("data") + "/", home.file("data")}) {
        SCOPED_TRACE(folder);
        std::snprintf(pstate.cart_data_folder, sizeof pstate.cart_data_folder, "%s", folder.c_str());
        pstate.cart_data_id[0] = 0;
        pstate.cart_data_slots[0][0] = 0;
        ASSERT_EQ(load_cdata("hiscore"), 1);
        ASSERT_EQ(save_cdata(), 0);
        EXPECT_EQ(fs::file_size(home.file("data/hiscore.rkd.txt")), 520u);
        fs::remove(home.file("data/hiscore.rkd.txt"));
    }
    EXPECT_FALSE(fs::exists(file_of("hiscore")));
    // A folder that does not exist: the file cannot be created.
    std::snprintf(pstate.cart_data_folder, sizeof pstate.cart_data_folder, "%s/missing/", home.path.c_str());
    EXPECT_EQ(save_cdata(), 1);
}

// The save goes through a temporary renamed over the file: a new file gets the mode every new file
// gets, and a saved one keeps the mode it had.
TEST_F(CartDataTest, SaveKeepsTheFilesMode) {
    run_program();
    fs::create_directories(cdata_folder());
    const std::string path = file_of("hiscore");
    ASSERT_EQ(load_cdata("hiscore"), 1);
    const mode_t old_mask = umask(027);
    const int first = save_cdata();
    umask(old_mask);
    ASSERT_EQ(first, 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    pstate.cart_data_values[0] = 7;
    ASSERT_EQ(save_cdata(), 0);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(read_file(path).substr(0, 8), "00000007");
}

TEST_F(CartDataTest, FailedSaveLeavesTheOldFileWhole) {
    run_program();
    fs::create_directories(cdata_folder());
    const std::string path = file_of("hiscore");
    const std::string old = std::string(512, '1') + "\n";
    write_file(path, old);
    ASSERT_EQ(load_cdata("hiscore"), 0);
    pstate.cart_data_values[0] = 42;
    const std::string failed = "cartdata: could not write " + path + " (";

    // A folder in the temporary's place (the save writes beside the file first), a full disk, and
    // a file this user may not write: the save fails, is told, and the old file stays whole.
    const std::string temp = temporary_of(path);
    fs::create_directory(temp);
    EXPECT_EQ(save_cdata(), 1);
    EXPECT_TRUE(read_file(path) == old);
    fs::remove(temp);
    {
        file_size_limit full(0);
        EXPECT_EQ(save_cdata(), 1);
    }
    EXPECT_TRUE(read_file(path) == old);
    int expected_failures = 2;
    if (geteuid() != 0) { // root writes any file
        fs::permissions(path, fs::perms::owner_read);
        EXPECT_EQ(save_cdata(), 1);
        EXPECT_TRUE(read_file(path) == old);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        expected_failures++;
    }
    std::vector<std::string> said = {failed + "File exists)", failed + "File too large)"};
    if (expected_failures == 3) said.push_back(failed + "Permission denied)");
    EXPECT_EQ(write_failures, said);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    // The values stayed in memory: the next save writes them.
    EXPECT_EQ(pstate.cart_data_values[0], 42);
    EXPECT_EQ(save_cdata(), 0);
    EXPECT_EQ(read_file(path).substr(0, 8), "0000002a");

    // The temporary's name is the player's own: a FIFO there (which would hold an open for
    // writing until a reader came) or a link to a device is removed, never opened, and the save
    // goes through.
    ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0);
    pstate.cart_data_values[0] = 43;
    EXPECT_EQ(save_cdata(), 0);
    EXPECT_EQ(read_file(path).substr(0, 8), "0000002b");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    fs::create_symlink("/dev/null", temp);
    pstate.cart_data_values[0] = 44;
    EXPECT_EQ(save_cdata(), 0);
    EXPECT_EQ(read_file(path).substr(0, 8), "0000002c");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(write_failures.size(), size_t(expected_failures));
}

// A file that is there but cannot be read whole (not a regular file, over its limit) makes
// cartdata() report so (4), said with the verb and reason (the runtime says each once a run), and
// is never written this run: not by a save, the timed save or a switch to another id and back.
// One that changed on disk since it was read or last written is not written over either. Nothing
// there, a file is made.
TEST_F(CartDataTest, AFileThatCouldNotBeReadIsNeverWrittenOver) {
    run_program();
    fs::create_directories(cdata_folder());
    const std::string digits = "0000000700000000" + std::string(48, '0') + "\n";
    // Over the byte limit (as a file of 16 lines and a note), or with more digits than the values.
    const std::string large = digits + std::string(size_t(CDATA_FILE_MAX) - digits.size() + 1, ' ');
    std::string more_digits;
    for (int i = 0; i < 8; i++) more_digits += digits;
    more_digits += "note: best\n";
    const std::string path = file_of("kept");
    const std::function<void()> nothing = [] {};
    const struct {
        const char *what;
        std::function<void()> before, during; // the name before the read; changed before the save
        int loaded;                           // load_cdata's result
        int32_t value;                        // value 0 as read
        std::string after;                    // the name after the saves ("<written>": the values)
        std::vector<std::string> said;        // the lines told, whatever the number of saves
    } cases[] = {
        {"missing", nothing, nothing, 1, 0, "<written>", {}},
        {"read", [&] { write_file(path, digits); }, nothing, 0, 7, "<written>", {}},
        {"at its limit", [&] { write_file(path, large.substr(0, size_t(CDATA_FILE_MAX))); }, nothing, 0, 7,
         "<written>", {}},
        {"over its limit", [&] { write_file(path, large); }, nothing, 4, 0, large,
         {"cartdata: could not read " + path + " (File too large)"}},
        {"more digits than the values", [&] { write_file(path, more_digits); }, nothing, 4, 0, more_digits,
         {"cartdata: could not read " + path + " (File too large)"}},
        {"a FIFO", [&] { mkfifo(path.c_str(), 0600); }, nothing, 4, 0, "<fifo>",
         {"cartdata: could not read " + path + " (No such device or address)"}},
        {"a folder", [&] { fs::create_directory(path); }, nothing, 4, 0, "<folder>",
         {"cartdata: could not read " + path + " (Is a directory)"}},
        {"changed", [&] { write_file(path, digits); }, [&] { write_file(path, "edited"); }, 0, 7, "edited",
         {"cartdata: could not write " + path + " (changed on disk since it was read)"}},
        {"made meanwhile", nothing, [&] { write_file(path, "made"); }, 1, 0, "made",
         {"cartdata: could not write " + path + " (changed on disk since it was read)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        c.before();
        pstate.cart_data_id[0] = 0;
        for (auto &slot : pstate.cart_data_slots) slot[0] = 0;
        write_failures.clear();
        EXPECT_EQ(load_cdata("kept"), c.loaded);
        EXPECT_EQ(pstate.cart_data_values[0], c.value);
        c.during();
        // A new value, saved by the timed save, by a save of its own, and by a switch to another
        // id and back (the file read again).
        pstate.cart_data_values[1] = 5;
        pstate.cart_data_changed = 1;
        pstate.cart_data_save_time = 0;
        ruma7_cdata_autosave(2000);
        EXPECT_EQ(save_cdata(), c.after == "<written>" ? 0 : 1);
        EXPECT_EQ(load_cdata("other"), 1);
        EXPECT_EQ(load_cdata("kept"), c.loaded == 4 ? 4 : 0);
        std::error_code ec;
        const std::string bytes = fs::is_regular_file(path, ec) ? read_file(path) : "";
        const std::string after = fs::is_symlink(path, ec)     ? "<link>"
                                  : fs::is_directory(path, ec) ? "<folder>"
                                  : fs::is_fifo(path, ec)      ? "<fifo>"
                                  : bytes.size() == 520 && bytes.starts_with(c.value ? "00000007" : "00000000")
                                      ? "<written>"
                                      : bytes;
        EXPECT_TRUE(after == c.after) << after.substr(0, 100);
        if (after == "<written>") {
            EXPECT_EQ(bytes.substr(8, 8), "00000005");
        }
        std::vector<std::string> told;
        for (const std::string &line : write_failures)
            if (std::find(told.begin(), told.end(), line) == told.end()) told.push_back(line);
        EXPECT_EQ(told, c.said);
        fs::remove(file_of("other"));
    }
}
