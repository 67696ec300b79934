// Settings: defaults, the command line, config.txt and its write-back, and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/sha1.h"
#include "tests/support/log_lines.h"
#include "tests/support/tempdir.h"

namespace {

// Runs the option parser over a command line given as words after the program name.
void parse_args(std::vector<std::string> words) {
    static std::vector<std::string> storage;
    static std::vector<char *> argv;
    storage = std::move(words);
    storage.insert(storage.begin(), "ruma7");
    argv.clear();
    for (auto &w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    vemo_argc = static_cast<int>(storage.size());
    vemo_argv = argv.data();
    vemo_process_arguments();
}

struct ConfigTest : ::testing::Test {
    temp_dir home;
    std::vector<std::string> hook_lines;
    static ConfigTest *current;

    void SetUp() override {
        current = this;
        setenv("RUMA7_PICADE_MARKER", home.file("no-marker").c_str(), 1);
        vemo_config_default();
        snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", home.path.c_str());
        snprintf(vemo_state.app_title, sizeof vemo_state.app_title, "ruma-7");
        vemo_config_loaded = 0;
        vemo_set_load_config_func([](const char *line) {
            current->hook_lines.push_back(line);
            return 0;
        });
        vemo_set_save_config_func(nullptr);
    }
    void TearDown() override {
        vemo_set_load_config_func(nullptr);
        vemo_log_close();
        vemo_argc = 0;
        vemo_argv = nullptr;
    }
    // A start with no config.txt: the defaults, and nothing at its name that a save would write
    // over.
    void start_without_config() {
        std::filesystem::remove(home.file("config.txt"));
        vemo_config_default();
        snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", home.path.c_str());
        vemo_config_loaded = 0;
        vemo_config_load();
    }
    // Loads config.txt text, as at start-up, with the home folder kept.
    void load(const std::string &text) {
        home.write("config.txt", text);
        vemo_config_loaded = 0;
        vemo_config_load();
    }
};
ConfigTest *ConfigTest::current;

TEST_F(ConfigTest, Defaults) {
    vemo_config_default();
    EXPECT_EQ(cconfig.sound_volume, 256);
    EXPECT_EQ(cconfig.music_volume, 256);
    EXPECT_EQ(cconfig.foreground_sleep_ms, 1);
    EXPECT_EQ(cconfig.background_sleep_ms, 10);
    EXPECT_EQ(cconfig.window_x, -1);
    EXPECT_EQ(cconfig.window_y, -1);
    EXPECT_EQ(cconfig.display, -1);
    EXPECT_EQ(cconfig.mix_buffer_size, 1024);
    EXPECT_EQ(cconfig.windib, -1);
    EXPECT_EQ(cconfig.fullscreen_method, 1);
    EXPECT_EQ(cconfig.pixel_perfect, -1);
    EXPECT_EQ(cconfig.timeout, 30);
    EXPECT_EQ(cconfig.picade, 0);
    EXPECT_EQ(cconfig.home_path[0], 0);
}

TEST_F(ConfigTest, PicadeMarkerChangesDefaults) {
    home.write("marker", "");
    setenv("RUMA7_PICADE_MARKER", home.file("marker").c_str(), 1);
    vemo_config_default();
    EXPECT_EQ(cconfig.picade, 1);
    EXPECT_EQ(cconfig.sound_volume, 64);
    EXPECT_EQ(cconfig.foreground_sleep_ms, 5);
}

TEST_F(ConfigTest, CommandLineOptions) {
    struct {
        std::vector<std::string> args;
        int vemo_config::*field;
        int expected;
    } cases[] = {
        {{"-width", "800", "-height", "600"}, &vemo_config::window_width, 800},
        {{"-width", "800", "-height", "600"}, &vemo_config::window_height, 600},
        {{"-width", "-foo", "800"}, &vemo_config::window_width, 800}, // unknown option keeps the pending one
        {{"-sound_volume", "300"}, &vemo_config::sound_volume, 300},  // not clamped
        {{"-sound", "12"}, &vemo_config::sound_volume, 12},
        {{"-music", "7"}, &vemo_config::music_volume, 7},
        {{"-mix_buffer_size", "0"}, &vemo_config::mix_buffer_size, 0},
        {{"-timeout", "0"}, &vemo_config::timeout, 1},
        {{"-timeout", "500"}, &vemo_config::timeout, 240},
        {{"-preblit_scale", "9"}, &vemo_config::preblit_scale, 8},
        {{"-preblit_scale", "-3"}, &vemo_config::preblit_scale, 0},
        {{"-displays_x", "2"}, &vemo_config::display, 2}, // prefix match
        {{"-x"}, &vemo_config::headless, 1},
        {{"-xyz", "5"}, &vemo_config::headless, 1},
        {{"-headless"}, &vemo_config::headless, 1},
        {{"-framebuffer"}, &vemo_config::framebuffer, 1},
        {{"-software_blitter", "1"}, &vemo_config::software_blit, 1},
        {{"-window_x", "100"}, &vemo_config::window_x, 100},
        {{"-width", "abc"}, &vemo_config::window_width, 0}, // malformed value reads as 0
        {{"-width", "800", ">", "-height", "600"}, &vemo_config::window_height, 0}, // stops at '>'
        {{"800"}, &vemo_config::window_width, 0}, // value without an option
        {{"-width", "99999999999"}, &vemo_config::window_width, 16384}, // clamped, not undefined
        {{"-height", " -42x"}, &vemo_config::window_height, 0},
        {{"-headless", "77"}, &vemo_config::window_width, 0},
    };
    for (auto &c : cases) {
        vemo_config_default();
        parse_args(c.args);
        EXPECT_EQ(cconfig.*c.field, c.expected) << c.args[0];
    }
}

TEST_F(ConfigTest, DrawRectAndPaths) {
    parse_args({"-draw_rect", "1,2,3,4"});
    EXPECT_EQ(cconfig.draw_rect[3], 4);
    parse_args({"-draw_rect", "10,20"});
    EXPECT_EQ(cconfig.draw_rect[0], 10);
    EXPECT_EQ(cconfig.draw_rect[1], 20);
    EXPECT_EQ(cconfig.draw_rect[2], 4096);
    EXPECT_EQ(cconfig.draw_rect[3], 4096);

    parse_args({"-home", "/h", "-desktop", "/d"});
    EXPECT_STREQ(cconfig.home_path, "/h");
    EXPECT_STREQ(cconfig.desktop_path, "/d");
    // A folder too long for the path buffers is refused whole, never cut to another folder.
    for (const char *option : {"-home", "-desktop"}) {
        const std::string long_path(VEMO_FOLDER_MAX + 1, 'p');
        EXPECT_EXIT(parse_args({option, long_path}), testing::ExitedWithCode(1), "File name too long") << option;
        parse_args({option, std::string(VEMO_FOLDER_MAX, 'p')});
    }
    EXPECT_EQ(strlen(cconfig.home_path), VEMO_FOLDER_MAX);
}

TEST_F(ConfigTest, ConfigFileKeysAndClamps) {
    load("window_size 640 480\n"
         "screen_size 300 200\r\n"
         "sound_volume 300\n"
         "music_volume -5\r"
         "mix_buffer_size 100\n"
         "foreground_sleep_ms 999\n"
         "background_sleep_ms -1\n"
         "sessions 41\n"
         "rmb_key 226\n"
         "windib 99999999999\n"
         "blit_method 1\n"
         "window_position 10 20\n"
         "show_fps banana\n"
         "video_mode 1 2\n");
    EXPECT_EQ(cconfig.window_width, 1);
    EXPECT_EQ(cconfig.window_height, 2);
    EXPECT_EQ(cconfig.screen_width, 1);
    EXPECT_EQ(cconfig.screen_height, 2);
    EXPECT_EQ(cconfig.sound_volume, 256);
    EXPECT_EQ(cconfig.music_volume, 0);
    EXPECT_EQ(cconfig.mix_buffer_size, 1024);
    EXPECT_EQ(cconfig.foreground_sleep_ms, 200);
    EXPECT_EQ(cconfig.background_sleep_ms, 0);
    EXPECT_EQ(cconfig.sessions, 41);
    EXPECT_EQ(cconfig.rmb_key, 226);
    EXPECT_EQ(cconfig.windib, 2147483647);
    EXPECT_EQ(cconfig.blit_method, 1);
    EXPECT_EQ(cconfig.software_blit, 1);
    EXPECT_EQ(cconfig.window_x, 10);
    EXPECT_EQ(cconfig.window_y, 20);
    EXPECT_EQ(cconfig.show_fps, 0); // malformed value leaves the field
    EXPECT_EQ(std::string(cconfig.config_path), home.file("config.txt"));
    EXPECT_EQ(strlen(cconfig.config_file.sha1), 40u);
}

// Window and screen sides stay between 0 (the default size) and 16384, from config.txt and from
// the command line alike, and are saved back that way.
TEST_F(ConfigTest, HostileWindowSizesAreClamped) {
    load("window_size 2147483647 -5\nscreen_size -7 99999\n");
    EXPECT_EQ(cconfig.window_width, 16384);
    EXPECT_EQ(cconfig.window_height, 0);
    EXPECT_EQ(cconfig.screen_width, 0);
    EXPECT_EQ(cconfig.screen_height, 16384);
    cconfig0 = cconfig;
    vemo_config_save();
    std::string saved = home.read("config.txt");
    EXPECT_NE(saved.find("window_size 16384 0 //"), std::string::npos);
    EXPECT_NE(saved.find("screen_size 0 16384 //"), std::string::npos);

    load("video_mode -2147483648 16385\n");
    EXPECT_EQ(cconfig.window_width, 0);
    EXPECT_EQ(cconfig.window_height, 16384);
    EXPECT_EQ(cconfig.screen_width, 0);
    EXPECT_EQ(cconfig.screen_height, 16384);

    load("window_size 0 0\nscreen_size 800 600\n");
    EXPECT_EQ(cconfig.window_width, 0);
    EXPECT_EQ(cconfig.window_height, 0);
    EXPECT_EQ(cconfig.screen_width, 800);
    EXPECT_EQ(cconfig.screen_height, 600);

    parse_args({"-width", "2147483647", "-height", "-5"});
    EXPECT_EQ(cconfig.window_width, 16384);
    EXPECT_EQ(cconfig.window_height, 0);
    parse_args({"-width", "16384", "-height", "1"});
    EXPECT_EQ(cconfig.window_width, 16384);
    EXPECT_EQ(cconfig.window_height, 1);
}

// A -desktop value that a config.txt line cannot carry is not saved: cut, or split by a line
// break, its rest would be read as settings at the next start.
TEST_F(ConfigTest, DesktopPathsThatALineCannotHoldAreNotSaved) {
    const std::string long_path = std::string(241, 'p') + "windowed 9";
    for (const std::string &path : {long_path, std::string("/d\nwindowed 9"), std::string("/d\rwindowed 9")}) {
        start_without_config();
        parse_args({"-desktop", path});
        cconfig0 = cconfig;
        vemo_config_save();
        load(home.read("config.txt"));
        EXPECT_STREQ(cconfig.desktop_path, "") << path;
        EXPECT_NE(cconfig.windowed, 9) << path;
    }
    start_without_config();
    parse_args({"-desktop", "/home/me/shots/"});
    cconfig0 = cconfig;
    vemo_config_save();
    load(home.read("config.txt"));
    EXPECT_STREQ(cconfig.desktop_path, "/home/me/shots/");
}

// Every value goes back in its valid range, whether it came from config.txt or the command line
// (which is not clamped when read); a scancode map too long for one line is dropped and logged.
TEST_F(ConfigTest, SavedValuesAreClampedAndOverlongListsDropped) {
    vemo_log_open();
    std::string map_lines;
    for (int from : {100, 200}) {
        map_lines += "map_scancodes ";
        for (int i = from; i <= from + 50; i += 2)
            map_lines += std::to_string(i) + "=" + std::to_string(i + 1) + ",";
        map_lines += "\n";
    }
    load("rmb_key 99999\nfullscreen_method 9\nblit_method -3\nshow_fps 7\nsessions -9\n" + map_lines);
    EXPECT_EQ(cconfig.map_scancodes[250], 251); // both lines were read
    cconfig0 = cconfig;
    parse_args({"-sound_volume", "300", "-window_x", "99999999", "-mix_buffer_size", "0"});
    vemo_config_save();
    const std::string saved = home.read("config.txt");
    for (const char *line :
         {"rmb_key 511 ", "fullscreen_method 2 ", "blit_method 0 ", "show_fps 1 ", "sessions 0 ",
          "sound_volume 256 ", "window_position 65536 -1 ", "\nmix_buffer_size 1024\n", "\nmap_scancodes \n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line;
    EXPECT_EQ(cconfig.sound_volume, 300); // the setting itself is left as it is
    vemo_log_close();
    EXPECT_NE(home.read("log.txt").find("scancode map is too long"), std::string::npos);
}

// config.txt is written through a temporary beside it: a write that fails leaves the old file
// whole, no temporary behind, and a line in the log.
TEST_F(ConfigTest, FailedSaveKeepsTheOldFile) {
    vemo_log_open();
    load("sound_volume 100\n");
    cconfig.sound_volume = 7;
    char temp[1100];
    ASSERT_TRUE(vemo_temporary_name(home.file("config.txt").c_str(), temp, sizeof temp));
    std::filesystem::create_directory(temp); // the temporary cannot be written
    vemo_config_save();
    EXPECT_EQ(home.read("config.txt"), "sound_volume 100\n");
    EXPECT_TRUE(std::filesystem::is_directory(temp));
    std::filesystem::remove(temp);
    vemo_log_close();
    EXPECT_NE(home.read("log.txt").find("config.txt was not saved"), std::string::npos);

    vemo_config_save();
    EXPECT_NE(home.read("config.txt").find("sound_volume 7 "), std::string::npos);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(home.path), std::filesystem::directory_iterator()),
        2);
}

// The log stops at its size limit with one last line that says so.
TEST_F(ConfigTest, LogStopsAtItsSizeLimit) {
    vemo_log_open();
    const std::string line = std::string(99, 'x') + "\n";
    for (int i = 0; i < VEMO_LOG_LIMIT / 100 + 100; i++)
        vemo_debug(line.c_str());
    vemo_debug("after the limit\n");
    vemo_log_close();
    const std::string log = home.read("log.txt");
    EXPECT_LE(log.size(), size_t(VEMO_LOG_LIMIT) + 200);
    EXPECT_GE(log.size(), size_t(VEMO_LOG_LIMIT));
    const std::vector<std::string> lines = log_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("log.txt has reached its size limit"), std::string::npos) << lines.back();
    EXPECT_EQ(log.find("after the limit"), std::string::npos);

    vemo_log_open(); // a new run starts a new log
    vemo_debug("again\n");
    vemo_log_close();
    EXPECT_EQ(log_lines(home.read("log.txt")), std::vector<std::string>{"again"});
}

TEST_F(ConfigTest, UnknownLinesGoToTheApplication) {
    load("// a comment\n\nvolume 200\nsound_volume 10\n");
    // Every line once: the last line break ends the last line and begins none.
    std::vector<std::string> expected = {"// a comment", "", "volume 200"};
    EXPECT_EQ(hook_lines, expected);
}

TEST_F(ConfigTest, LongLinesAreCutAt254) {
    std::string line(300, 'q');
    load(line + "\n");
    ASSERT_EQ(hook_lines.size(), 2u);
    EXPECT_EQ(hook_lines[0].size(), 254u);
    EXPECT_EQ(hook_lines[1].size(), 46u);
}

TEST_F(ConfigTest, DesktopPathIsNormalised) {
    load("desktop_path  C:\\games\\\\ruma//shots  \n");
    EXPECT_STREQ(cconfig.desktop_path, "C:/games/ruma/shots/");
    load("desktop_path\n");
    EXPECT_STREQ(cconfig.desktop_path, "");
}

TEST_F(ConfigTest, MapScancodes) {
    load("map_scancodes 42=41,229=79,4=0,600=4,x=3,7=8\n");
    EXPECT_EQ(cconfig.map_scancodes[42], 41);
    EXPECT_EQ(cconfig.map_scancodes[229], 79);
    EXPECT_EQ(cconfig.map_scancodes[4], 0);
    EXPECT_EQ(cconfig.map_scancodes[7], 0); // parsing stopped at "x=3"
    EXPECT_EQ(cconfig.map_scancodes_reverse[41], 42);
    EXPECT_EQ(cconfig.map_scancodes_reverse[79], 229);
}

// config.txt is read whole up to its limit, once: the settings and the SHA-1 that tells a change
// on disk at exit come from the same bytes. One byte more and it counts as unreadable (the
// settings stay as they were), for the application to say: the read itself logs nothing of it.
TEST_F(ConfigTest, ConfigIsReadOnceWithinItsLimit) {
    std::string text = "sound_volume 7\n// ";
    text += std::string(size_t(VEMO_CONFIG_FILE_MAX) - text.size() - 1, 'c') + "\n";
    vemo_log_open();
    load(text);
    EXPECT_EQ(vemo_config_loaded, 1);
    EXPECT_EQ(cconfig.sound_volume, 7);
    char sha1[41];
    vemo_sha1(text.data(), int(text.size()), sha1);
    EXPECT_STREQ(cconfig.config_file.sha1, sha1);

    cconfig.sound_volume = 99;
    load(text + "\n");
    EXPECT_EQ(vemo_config_loaded, 0);
    EXPECT_EQ(cconfig.sound_volume, 99);
    EXPECT_STREQ(cconfig.config_file.sha1, "");
    EXPECT_EQ(cconfig.config_file.found, vemo_found::unreadable);
    EXPECT_EQ(cconfig.config_file.error, EFBIG);
    vemo_log_close();
    const std::string log = home.read("log.txt");
    EXPECT_EQ(log.find(home.file("config.txt")), std::string::npos) << log.substr(0, 2000);
}

TEST_F(ConfigTest, NoConfigFileLeavesDefaults) {
    vemo_config_loaded = 0;
    cconfig.sound_volume = 999;
    vemo_config_load();
    EXPECT_EQ(vemo_config_loaded, 0);
    EXPECT_EQ(cconfig.sound_volume, 999); // no clamping without a file
    EXPECT_STREQ(cconfig.config_file.sha1, "");
}

// A file of the program's folder (the config.txt for a user who has none) is never written back:
// one there that could not be read gets one line in the log, with its path and reason.
TEST_F(ConfigTest, ProgramFolderFileThatCannotBeReadIsLogged) {
    home.write("big.txt", "");
    std::filesystem::resize_file(home.file("big.txt"), uintmax_t(VEMO_CONFIG_FILE_MAX) + 1);
    std::filesystem::create_directory(home.file("folder.txt"));
    home.write("small.txt", "sound_volume 5\n");
    vemo_log_open();
    const struct {
        const char *name;
        int error; // 0: read
    } cases[] = {{"big.txt", EFBIG}, {"folder.txt", EISDIR}, {"none.txt", ENOENT}, {"small.txt", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        vemo_file *f = vemo_load_program_file(home.file(c.name).c_str(), VEMO_CONFIG_FILE_MAX);
        EXPECT_EQ(f != nullptr, c.error == 0);
        EXPECT_EQ(f ? 0 : errno, c.error);
        vemo_fclose(f);
    }
    vemo_log_close();
    std::vector<std::string> said;
    for (const std::string &line : log_lines(home.read("log.txt")))
        if (line.find(home.path) != std::string::npos) said.push_back(line);
    // Nothing at the name is nothing to say.
    EXPECT_EQ(said, (std::vector<std::string>{"could not read " + home.file("big.txt") + " (File too large)",
                                              "could not read " + home.file("folder.txt") + " (Is a directory)"}));
}

TEST_F(ConfigTest, SaveRoundTrip) {
    load("window_size 640 480\nmap_scancodes 42=41,229=79\nsound_volume 100\n");
    cconfig0 = cconfig;
    parse_args({"-width", "800", "-window_x", "100", "-sound_volume", "50"});
    vemo_set_save_config_func([](vemo_file *f) {
        const char text[] = "volume 200\n";
        vemo_fwrite(text, 1, sizeof text - 1, f);
    });
    vemo_config_save();
    std::string saved = home.read("config.txt");
    EXPECT_NE(saved.find("// Configuration for ruma-7\n// \n"), std::string::npos);
    EXPECT_NE(saved.find("window_size 640 480 // window width, height\n"), std::string::npos); // snapshot
    EXPECT_NE(saved.find("window_position 100 -1 //"), std::string::npos);                    // live
    EXPECT_NE(saved.find("sound_volume 50 // 0..256\n"), std::string::npos);
    EXPECT_NE(saved.find("map_scancodes 42=41,229=79,\n"), std::string::npos);
    EXPECT_NE(saved.find("\n\n// :: ruma-7 \n\nvolume 200\n"), std::string::npos);

    // Reading the saved file back gives the same settings.
    int width = cconfig.window_width;
    load(saved);
    EXPECT_EQ(cconfig.window_width, 640);
    EXPECT_EQ(cconfig.window_x, 100);
    EXPECT_EQ(cconfig.sound_volume, 50);
    EXPECT_EQ(cconfig.map_scancodes[229], 79);
    EXPECT_EQ(width, 800);
}

// config.txt is written back only over what was read at start, or where nothing is: one that
// could not be read (the settings stay the defaults) or that changed on disk since is left as it
// is, said once on standard error at exit unless the application said it at start.
TEST_F(ConfigTest, ConfigIsWrittenOnlyOverWhatWasRead) {
    const std::string path = home.file("config.txt"), large(size_t(VEMO_CONFIG_FILE_MAX) + 1, '/');
    const std::function<void()> nothing = [] {};
    const struct {
        const char *what;
        std::function<void()> before, during;
        bool said_at_start; // the application said it already
        int volume;         // the setting as read
        std::string after;  // the file after the save ("<written>" for the program's own form)
        const char *reason; // what standard error gives, null for nothing
    } cases[] = {
        {"read", [&] { home.write("config.txt", "sound_volume 100\n// a note\n"); }, nothing, false, 100,
         "<written>", nullptr},
        {"missing", nothing, nothing, false, 256, "<written>", nullptr},
        {"removed meanwhile", [&] { home.write("config.txt", "sound_volume 100\n"); },
         [&] { std::filesystem::remove(path); }, false, 100, "<written>", nullptr},
        {"over its limit", [&] { home.write("config.txt", large); }, nothing, false, 256, large, "File too large"},
        {"over its limit, said at start", [&] { home.write("config.txt", large); }, nothing, true, 256, large,
         nullptr},
        {"a folder", [&] { std::filesystem::create_directory(path); }, nothing, false, 256, "<folder>",
         "Is a directory"},
        {"a dangling link", [&] { std::filesystem::create_symlink("nowhere", path); }, nothing, false, 256,
         "<link>", "a link that leads nowhere"},
        {"changed", [&] { home.write("config.txt", "sound_volume 100\n"); },
         [&] { home.write("config.txt", "sound_volume 5\n"); }, false, 100, "sound_volume 5\n",
         "changed on disk since it was read"},
        {"made meanwhile", nothing, [&] { home.write("config.txt", "sound_volume 5\n"); }, false, 256,
         "sound_volume 5\n", "changed on disk since it was read"},
        {"over its limit when moved in", [&] { home.write("config.txt", "sound_volume 100\n"); },
         [&] { home.write("config.txt", large); }, false, 100, large, "File too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        c.before();
        vemo_config_default();
        snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", home.path.c_str());
        vemo_config_loaded = 0;
        vemo_config_load();
        EXPECT_EQ(cconfig.sound_volume, c.volume);
        cconfig.config_file.said = c.said_at_start;
        cconfig0 = cconfig;
        c.during();
        testing::internal::CaptureStderr();
        vemo_config_save();
        const std::string said = testing::internal::GetCapturedStderr();
        std::error_code ec;
        const std::string after = std::filesystem::is_symlink(path, ec)     ? "<link>"
                                  : std::filesystem::is_directory(path, ec) ? "<folder>"
                                  : home.read("config.txt").starts_with("// - - ")
                                      ? "<written>"
                                      : home.read("config.txt");
        EXPECT_TRUE(after == c.after) << after.substr(0, 100);
        const bool changed = c.reason && c.reason == std::string(vemo_strerror(VEMO_ECHANGED));
        const std::string verb = changed ? "write" : "read";
        EXPECT_EQ(said, c.reason ? "ruma-7: could not " + verb + " " + path + " (" + c.reason + ")\n" : "");
        // Said once: a second save says nothing more.
        testing::internal::CaptureStderr();
        vemo_config_save();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(ConfigTest, LogPrefixesIndentationAndLimit) {
    vemo_log_open();
    vemo_debug(">outer\n");
    vemo_debug("inner ");
    vemo_debug("same line\n");
    vemo_debug(std::string(900, 'a').c_str());
    vemo_debug("\n");
    vemo_debug(std::string(901, 'b').c_str());
    vemo_debug("<done\n");
    vemo_debug("<never below zero\n");
    vemo_log_close();
    vemo_debug("not written\n");

    std::vector<std::string> expected = {
        "outer",
        "  inner   same line",
        "  " + std::string(900, 'a') + "  ",
        "[debug string too long!]",
        "done",
        "never below zero",
    };
    EXPECT_EQ(log_lines(home.read("log.txt")), expected);
}

// Verbatim text keeps its markers and its length, takes a stamp and the open blocks' indentation
// on each of its lines, and leaves the blocks as they were; at the size limit it is cut.
TEST_F(ConfigTest, LogVerbatimText) {
    vemo_log_open();
    vemo_debug(">block\n");
    vemo_debug_verbatim(">y\n<x\n");
    vemo_debug_verbatim(std::string(2000, 'c').c_str());
    vemo_debug_verbatim("\n");
    vemo_debug("in the block\n");
    vemo_debug("<after\n");
    vemo_debug_verbatim("<z");
    vemo_debug_verbatim(" same line\n");
    // Control characters reach the log as escapes, in either kind of text; UTF-8 stays.
    vemo_debug("a\x9b" "b \xc2\x9b \x1b[2J \xc3\xa9\tend\n");
    vemo_debug_verbatim("v\x85w\r\n");
    vemo_log_close();
    std::vector<std::string> expected = {
        "block", "  >y", "  <x", "  " + std::string(2000, 'c'), "  in the block", "after", "<z same line",
        "a\\x9bb \\xc2\\x9b \\x1b[2J \xc3\xa9\tend", "v\\x85w\\r",
    };
    EXPECT_EQ(log_lines(home.read("log.txt")), expected);

    // A log some bytes below its limit, then a text longer than what is left: the text is cut at the
    // limit, or not written at all when its time stamp (9 bytes) ends on the limit or crosses it.
    struct Row {
        const char *what;
        int left; // bytes below the limit before the text
    };
    for (const Row &row : {Row{"text cut at the limit", 1000}, Row{"stamp ends on the limit", 9},
                           Row{"stamp crosses the limit", 4}}) {
        SCOPED_TRACE(row.what);
        // Lines of 109 bytes with their stamps, and one shorter line to end on the byte.
        const int fill = VEMO_LOG_LIMIT - row.left;
        const int lines = (fill - 10) / 109;
        vemo_log_open();
        const std::string line = std::string(99, 'x') + "\n";
        for (int i = 0; i < lines; i++)
            vemo_debug(line.c_str());
        vemo_debug((std::string(size_t(fill - lines * 109 - 10), 'y') + "\n").c_str());
        vemo_debug_verbatim(std::string(1 << 20, 'v').c_str());
        vemo_debug_verbatim("after the limit\n");
        vemo_log_close();
        const std::string log = home.read("log.txt");
        EXPECT_EQ(log.compare(size_t(fill) - 2, 3, "y\n["), 0); // the filler ends where the row says
        EXPECT_LE(log.size(), size_t(VEMO_LOG_LIMIT) + 200);
        EXPECT_NE(log_lines(log).back().find("log.txt has reached its size limit"), std::string::npos);
        EXPECT_EQ(log.find("after the limit"), std::string::npos);
    }
}

} // namespace
