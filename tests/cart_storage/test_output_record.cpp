// The record of desktop files the player wrote: a name is the player's own only while the file is
// as the player left it; anything else makes the output take the next free numbered name.
#include "storage_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct OutputRecord : StorageTest {
    std::string desk() const { return home.path + "/desk/"; }
    void SetUp() override {
        StorageTest::SetUp();
        fs::create_directories(desk());
    }
    std::string choose(const std::string &name) {
        char out[1024];
        output_record_choose((desk() + name).c_str(), out);
        return std::string(out).substr(std::string(out).rfind('/') + 1);
    }
    // A cart's write: the name chosen, the bytes written (appended or not), the write noted.
    std::string write(const std::string &name, const std::string &bytes, bool append = false) {
        const std::string chosen = choose(name);
        std::ofstream(desk() + chosen, append ? std::ios::binary | std::ios::app : std::ios::binary) << bytes;
        output_record_written((desk() + chosen).c_str());
        return chosen;
    }
};

TEST_F(OutputRecord, ForeignFilesAreNeverReused) {
    write_file(desk() + "notes.txt", "user's");
    write_file(desk() + "notes_1.txt", "user's too");
    EXPECT_EQ(write("notes.txt", "a\n"), "notes_2.txt");
    EXPECT_EQ(write("notes.txt", "b\n", true), "notes_2.txt"); // the player's own: appended
    EXPECT_EQ(read_file(desk() + "notes_2.txt"), "a\nb\n");
    EXPECT_EQ(read_file(desk() + "notes.txt"), "user's");
    EXPECT_EQ(read_file(desk() + "notes_1.txt"), "user's too");

    // New names are the player's from their first write; overwriting keeps them.
    EXPECT_EQ(write("log.rkl", "1\n"), "log.rkl");
    EXPECT_EQ(write("log.rkl", "2\n"), "log.rkl");
    EXPECT_EQ(read_file(desk() + "log.rkl"), "2\n");

    // A file the user changed (other size), or replaced by another with the same size and time,
    // is the user's now.
    write_file(desk() + "log.rkl", "user edit\n");
    EXPECT_EQ(choose("log.rkl"), "log_1.rkl");
    EXPECT_EQ(write("shot.png", "xyz"), "shot.png");
    struct stat before;
    ASSERT_EQ(::stat((desk() + "shot.png").c_str(), &before), 0);
    write_file(desk() + "other", "abc");
    fs::rename(desk() + "other", desk() + "shot.png");
    const timespec times[2] = {before.st_mtim, before.st_mtim};
    utimensat(AT_FDCWD, (desk() + "shot.png").c_str(), times, 0);
    EXPECT_EQ(choose("shot.png"), "shot_1.png");

    // A folder, a dot-file and a name in a sub-folder: the number goes before the extension of
    // the last component.
    fs::create_directories(desk() + "dir.d/x.txt");
    EXPECT_EQ(choose("dir.d/x.txt"), "x_1.txt");
    write_file(desk() + ".hidden", "");
    EXPECT_EQ(choose(".hidden"), ".hidden_1");
}

TEST_F(OutputRecord, TheRecordIsBoundedAndKeepsTheLatest) {
    auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".txt"); };
    for (int i = 0; i < OUTPUT_RECORD_MAX + 20; i++)
        write(name(i), "x");
    output_record_flush();
    std::istringstream lines(read_file(user_folder() + "outputs.txt"));
    int count = 0;
    std::string line, last;
    while (std::getline(lines, line))
        count++, last = line;
    EXPECT_EQ(count, OUTPUT_RECORD_MAX);
    EXPECT_NE(last.find(desk() + name(OUTPUT_RECORD_MAX + 19)), std::string::npos) << last;
    // The oldest left the record: its file counts as somebody else's now.
    EXPECT_EQ(choose("f0.txt"), "f0_1.txt");
    EXPECT_EQ(choose("f30.txt"), "f30.txt");
    // No temporary is left beside the record.
    for (const auto &e : fs::directory_iterator(user_folder()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

} // namespace
