// Console paths inside the root folder, output file names inside their folder, and screenshots
// checked by an independent PNG reader.
#include "storage_fixture.h"

#include "framework/bitmap.h"
#include "framework/png.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ConsolePaths : StorageTest {
    std::string root() const { return home.path + "/root"; }
    std::string desktop() const { return home.path + "/Desktop/"; }
    std::string output_folder() const { return user_folder() + "appdata/ruma-7/"; }

    static std::string normalise(const char *current, const char *path) {
        std::snprintf(pstate.current_directory, sizeof pstate.current_directory, "%s", current);
        char out[1024];
        normalise_ruma7_path(path, out);
        return out;
    }
    // True when host names the root folder or something inside it, whatever its ".." steps.
    bool inside(const std::string &host, const std::string &folder) const {
        const std::string normal = fs::path(host).lexically_normal().string();
        return normal == folder || normal.rfind(folder + "/", 0) == 0;
    }
    static void touch(const std::string &path) { std::ofstream(path) << "x"; }
};

TEST_F(ConsolePaths, NormalisesAgainstTheCurrentDirectory) {
    struct {
        const char *current, *path, *expected;
    } cases[] = {
        {"games/", "../x.rk", "/x.rk"},
        {"games/", "./a//b", "/games/a/b"},
        {"games/", "/..", "/"},
        {"games/", "//", ""},
        {"games/", "///", ""},
        {"", "", "/"},
        {"games/", "", "/games"},
        {"games/", "/", "/"},
        {"games/", "/a/./b/", "/a/b"},
        {"a/b/", "../../../../etc/passwd", "/etc/passwd"},
        {"a/b/", "c/../../d", "/a/d"},
        {"games", "x.rk", "/games/x.rk"}, // a current directory without its final '/'
        {"../../", "x", "/x"},            // a current directory that climbs
        {"", "...", "/..."},              // three dots are a name
        {"", "a/..b", "/a/..b"},
        {"", "//x//y//", "/x/y"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalise(c.current, c.path), c.expected) << "'" << c.current << "' + '" << c.path << "'";
    std::snprintf(pstate.current_directory, sizeof pstate.current_directory, "games/");
    char out[1024];
    normalise_ruma7_path(nullptr, out);
    EXPECT_STREQ(out, "/games");
}

TEST_F(ConsolePaths, HostNamesStayInsideTheRoot) {
    struct {
        const char *current, *path, *expected; // expected after the root folder
    } cases[] = {
        {"", "a.rk", "/a.rk"},
        {"games/", "a.rk", "/games/a.rk"},
        {"games/", "../../../../x", "/x"},
        {"", "/../etc/passwd", "/etc/passwd"},
        {"", "//", ""},
        {"", "/", "/"},
    };
    for (const auto &c : cases) {
        std::snprintf(pstate.current_directory, sizeof pstate.current_directory, "%s", c.current);
        EXPECT_EQ(resolve_to_host_filename(c.path), root() + c.expected) << c.path;
    }
    EXPECT_EQ(resolve_to_host_filename(nullptr), root() + "/");

    // Random paths of names, dots and slashes, from random current directories.
    std::mt19937 rng(7);
    const char *parts[] = {"a", "b.rk", ".", "..", "...", "..a", "", "/"};
    auto random_path = [&](int n) {
        std::string p;
        for (int i = 0; i < n; i++)
            p += std::string(parts[rng() % 8]) + (rng() % 3 ? "/" : "");
        return p;
    };
    // A symbolic link inside the root does not lead out of it: the name resolves to nothing.
    // One that stays inside the root is followed as the disk follows it.
    pstate.current_directory[0] = 0;
    const std::string outside = home.path + "/outside";
    fs::create_directories(outside);
    fs::create_directories(root() + "/games");
    fs::create_symlink(outside, root() + "/out");
    fs::create_symlink(outside + "/x.rk", root() + "/x.rk");
    fs::create_symlink(root() + "/nowhere/x.rk", root() + "/dangling.rk");
    fs::create_symlink(root() + "/games", root() + "/g");
    for (const char *path : {"out", "out/a.rk", "/out/new/a.rk", "x.rk", "dangling.rk"})
        EXPECT_EQ(resolve_to_host_filename(path), std::string()) << path;
    EXPECT_EQ(resolve_to_host_filename("g/a.rk"), root() + "/g/a.rk");
    EXPECT_EQ(resolve_to_host_filename("new/a.rk"), root() + "/new/a.rk");
    for (const char *link : {"out", "x.rk", "dangling.rk", "g"})
        fs::remove(root() + "/" + link);

    for (int i = 0; i < 2000; i++) {
        std::snprintf(pstate.current_directory, sizeof pstate.current_directory, "%s",
                      random_path(3).c_str());
        const std::string path = random_path(8);
        const std::string host = resolve_to_host_filename(path.c_str());
        ASSERT_TRUE(inside(host, root()))
            << "'" << pstate.current_directory << "' + '" << path << "' -> " << host;
    }
}

TEST_F(ConsolePaths, LongPathsAreCutAtWholeComponents) {
    // Cut inside its last name, this path would end in "/..": the cut drops that name whole.
    const std::string a(1020, 'a');
    char out[1024];
    normalise_ruma7_path(("/" + a + "/..bbbbbbb").c_str(), out);
    EXPECT_EQ(std::string(out), "/" + a);

    // A path far longer than the buffer keeps whole names only.
    std::string path;
    for (int i = 0; i < 400; i++)
        path += "/dir" + std::to_string(i);
    normalise_ruma7_path(path.c_str(), out);
    const std::string cut = out;
    EXPECT_LT(cut.size(), 1024u);
    EXPECT_EQ(path.compare(0, cut.size(), cut), 0);
    EXPECT_EQ(path[cut.size()], '/');

    // One name longer than the buffer leaves the root.
    normalise_ruma7_path(("/" + std::string(3000, 'x')).c_str(), out);
    EXPECT_STREQ(out, "/");

    // The host name: the root folder and the whole names that fit after it; cut inside its last
    // name this one would end in "/..".
    const std::string c(1019 - root().size(), 'c');
    const std::string host = resolve_to_host_filename(("/" + c + "/..d").c_str());
    EXPECT_EQ(host, root() + "/" + c);
    // A name that fits a console path but not after the root folder leaves the root folder.
    EXPECT_EQ(std::string(resolve_to_host_filename(("/" + std::string(1010, 'e')).c_str())), root());
}

TEST_F(ConsolePaths, OutputFolderHoldsTheNameAndIsMade) {
    char out[1024];
    prefix_with_file_output_path("log.rkl", out);
    EXPECT_EQ(std::string(out), output_folder() + "log.rkl");
    EXPECT_TRUE(fs::is_directory(output_folder()));

    prefix_with_file_output_path("", out);
    EXPECT_EQ(std::string(out), output_folder());

    // Names and titles that would climb out of the folder stay in it.
    struct {
        const char *title, *name, *expected; // expected after the "appdata/" folder
    } cases[] = {
        {"ruma-7", "../../../x.rkl", "ruma-7/x.rkl"},
        {"ruma-7", "/abs/x.rkl", "ruma-7/abs/x.rkl"},
        {"ruma-7", "logs//./a.rkl", "ruma-7/logs/a.rkl"},
        {"../evil", "x", ".._evil/x"},
        {"..", "x", "_/x"},
        {"", "x", "x"},
    };
    static const char *title;
    for (const auto &c : cases) {
        title = c.title;
        cart_service.cart_title = [] { return title; };
        prefix_with_file_output_path(c.name, out);
        EXPECT_EQ(std::string(out), user_folder() + "appdata/" + c.expected) << c.title << " " << c.name;
    }
}

TEST_F(ConsolePaths, OutputNamesCountUpInTheChosenFolder) {
    fs::create_directories(desktop());
    EXPECT_EQ(std::string(get_output_filename("png", 0)), desktop() + "ruma7_0.png");
    for (int i = 0; i < 3; i++)
        touch(desktop() + "ruma7_" + std::to_string(i) + ".png");
    EXPECT_EQ(std::string(get_output_filename("png", 0)), desktop() + "ruma7_3.png");
    EXPECT_EQ(std::string(get_output_filename("gif", 0)), desktop() + "ruma7_0.gif");
    EXPECT_EQ(std::string(get_output_filename("png", 1)), output_folder() + "ruma7_0.png");
}

TEST_F(ConsolePaths, ProgramSetNamesStayFileNames) {
    fs::create_directories(desktop());
    touch(desktop() + "shot.png");
    struct {
        const char *set, *expected;
    } cases[] = {
        {"shot", "shot_1.png"}, // the file there is not the player's: the next free name
        {"../../escape", "escape.png"}, {"/etc/passwd", "passwd.png"},
        {"a/", "ruma7_0.png"}, // no name left: numbered
        {"..", "ruma7_0.png"},          {"", "ruma7_0.png"},
    };
    for (const auto &c : cases) {
        std::snprintf(pstate.output_name, sizeof pstate.output_name, "%s", c.set);
        EXPECT_EQ(std::string(get_output_filename("png", 0)), desktop() + c.expected) << c.set;
    }

    // A name too long for the buffer is cut and stays in the folder.
    std::memset(pstate.output_name, 'n', sizeof pstate.output_name - 1);
    pstate.output_name[sizeof pstate.output_name - 1] = 0;
    const std::string cut = get_output_filename("png", 0);
    EXPECT_EQ(cut.size(), 1023u);
    EXPECT_EQ(fs::path(cut).parent_path().string() + "/", desktop());
    std::memset(pstate.output_name, '.', sizeof pstate.output_name - 1);
    EXPECT_EQ(std::string(get_output_filename("png", 0)), desktop()); // nothing but dots: no name
}

TEST_F(ConsolePaths, TimestampedNames) {
    capture_timestamps = 1;
    auto stamp = [] {
        char s[32];
        const std::time_t now = std::time(nullptr);
        std::strftime(s, sizeof s, "%Y%m%d_%H%M%S", std::localtime(&now));
        return std::string(s);
    };
    const std::string before = stamp();
    const std::string name = fs::path(get_output_filename("png", 1)).filename().string();
    const std::string after = stamp();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex("ruma7_(\\d{8}_\\d{6})\\.png"))) << name;
    EXPECT_TRUE(m[1] == before || m[1] == after) << name;
}

// Reads PNG files with python3's zlib: checks every chunk's CRC and that the pixel data inflates
// to the size its header promises for its colour type and depth; gives "width height" per file,
// a line each, or "" when python3 is missing, or an error text.
std::string python_png_sizes(const std::vector<std::string> &paths) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return "";
    const std::string script = R"(
import struct, sys, zlib
for path in sys.argv[1:]:
    d = open(path, 'rb').read()
    assert d[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
    i, idat, head = 8, b'', None
    while i < len(d):
        n, kind = struct.unpack('>I4s', d[i:i + 8])
        body = d[i + 8:i + 8 + n]
        assert zlib.crc32(kind + body) == struct.unpack('>I', d[i + 8 + n:i + 12 + n])[0], 'crc'
        if kind == b'IHDR': head = struct.unpack('>IIBB', body[:10])
        if kind == b'IDAT': idat += body
        i += 12 + n
    w, h, depth, colour = head
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    assert len(zlib.decompress(idat)) == h * (1 + (w * channels * depth + 7) // 8), 'pixel data'
    print(w, h)
)";
    std::string cmd = "python3 -c \"$RUMA7_PY\"";
    for (const std::string &p : paths)
        cmd += " '" + p + "'";
    cmd += " 2>&1";
    setenv("RUMA7_PY", script.c_str(), 1);
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    unsetenv("RUMA7_PY");
    return out;
}

TEST_F(ConsolePaths, ScreenshotSizes) {
    fs::create_directories(desktop());
    struct {
        int width, height, scale, setting, expected_scale;
    } cases[] = {
        {128, 128, 0, 3, 3}, // the setting
        {3, 2, 50, 3, 32},   // asked scales stop at 32
        {5, 4, -1, 0, 1},    // a setting below 1 counts as 1
        {5, 4, 0, 99, 32},   // and one above 32 as 32
        {7, 3, 2, 3, 2},
    };
    std::vector<std::string> paths;
    std::string expected;
    for (const auto &c : cases) {
        screenshot_scale = c.setting;
        vemo_bitmap *picture = vemo_create_bitmap(c.width, c.height, 8);
        paths.push_back(get_output_filename("png", 0));
        ASSERT_EQ(save_png_screenshot(picture, c.scale, 0), 0);
        vemo_destroy_bitmap(picture);
        const int w = c.width * c.expected_scale, h = c.height * c.expected_scale;
        expected += std::to_string(w) + " " + std::to_string(h) + "\n";
        vemo_bitmap *back = vemo_load_png(paths.back().c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
        vemo_destroy_bitmap(back);
    }
    const std::string independent = python_png_sizes(paths);
    if (!independent.empty()) {
        EXPECT_EQ(independent, expected);
    }
}

TEST_F(ConsolePaths, ScreenshotPixelsAreEnlargedAndOpaque) {
    vemo_palette = vemo_create_palette();
    for (int c = 0; c < 32; c++)
        for (int k = 0; k < 3; k++)
            vemo_palette->rgb[c][k] = uint8_t(c * 7 + k);
    vemo_bitmap *picture = vemo_create_bitmap(4, 2, 8);
    const uint8_t pixels[8] = {0, 1, 2, 3, 15, 0, 7, 0};
    std::memcpy(picture->pixels, pixels, 8);
    const std::string path = get_output_filename("png", 1);
    ASSERT_EQ(save_png_screenshot(picture, 3, 1), 0);
    EXPECT_EQ(fs::path(path).parent_path().string() + "/", output_folder());
    vemo_bitmap *back = vemo_load_png(path.c_str());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, 12);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 12; x++) {
            int index = pixels[(y / 3) * 4 + x / 3];
            if (index == 0) index = 16;
            const uint32_t expected = 0xff000000u | uint32_t(index * 7) << 16 | uint32_t(index * 7 + 1) << 8 |
                                      uint32_t(index * 7 + 2);
            ASSERT_EQ(vemo_row32(back, y)[x], expected) << x << "," << y;
        }
    vemo_destroy_bitmap(back);
    vemo_destroy_bitmap(picture);
    vemo_destroy_palette(vemo_palette);
    vemo_palette = nullptr;
}

TEST_F(ConsolePaths, ScreenshotThatIsNotWrittenFails) {
    vemo_bitmap *picture = vemo_create_bitmap(8, 8, 8);
    // No desktop folder: nothing can be written. Each failure is told with its file and reason.
    const std::string first = get_output_filename("png", 0);
    EXPECT_EQ(save_png_screenshot(picture, 1, 0), 1);
    EXPECT_EQ(write_failures, std::vector<std::string>{"could not write " + first + " (No such file or directory)"});
    // The program-set name is the player's own file, but the write over it fails (a file-size
    // limit stands for a full disk): the file is still there, yet the screenshot is not saved.
    fs::create_directories(desktop());
    std::snprintf(pstate.output_name, sizeof pstate.output_name, "shot");
    ASSERT_EQ(save_png_screenshot(picture, 1, 0), 0);
    ASSERT_EQ(std::string(get_output_filename("png", 0)), desktop() + "shot.png");
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    write_failures.clear();
    EXPECT_EQ(save_png_screenshot(picture, 1, 0), 1);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(fs::exists(desktop() + "shot.png"));
    EXPECT_EQ(write_failures, std::vector<std::string>{"could not write " + desktop() + "shot.png (File too large)"});
    EXPECT_EQ(save_png_screenshot(nullptr, 1, 0), 1);
    vemo_destroy_bitmap(picture);
}

} // namespace
