// Path and file-name rules and the reserved device names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "framework/file.h"

namespace {

// The three expected parts, joined in order, give back path in every row: a split moves text
// between the parts but loses none of it.
struct split_case {
    const char *path;
    int double_ext;
    const char *dir, *name, *ext;
};

// Sets an environment variable for the life of the object.
struct scoped_env {
    // old means something only when had is true. The flag is needed because a variable set to an
    // empty string and one not set at all must be put back differently.
    std::string name, old;
    bool had;
    scoped_env(const char *n, const char *value) : name(n) {
        // The value is copied into old before the change below, since the pointer from getenv may
        // no longer be good after setenv or unsetenv.
        const char *o = getenv(n);
        had = o != nullptr;
        if (had) old = o;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~scoped_env() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// The 1024 bytes match the limit the length checks in the Resolve test rely on: 1023 characters
// and the terminator.
std::string resolve(const std::string &path) {
    char out[1024];
    vemo_resolve_filename(path.c_str(), out);
    return out;
}

} // namespace

TEST(Path, SplitFilename) {
    const split_case cases[] = {
        {"dir/file.txt", 0, "dir/", "file", ".txt"},
        {"/a/b/c.rk.png", 0, "/a/b/", "c.rk", ".png"},
        {"/a/b/c.rk.png", 1, "/a/b/", "c", ".rk.png"},
        {"a.b.c.d", 1, "", "a.b", ".c.d"}, // at most two parts
        {"noext", 1, "", "noext", ""},
        {"dir.x/file", 1, "dir.x/", "file", ""},
        {".profile", 0, "", "", ".profile"},
        {"x/", 0, "x/", "", ""},
        {"y.", 0, "", "y", "."},
        {"d\\e.txt", 0, "", "d\\e", ".txt"}, // only '/' separates here
        {"", 0, "", "", ""},
    };
    for (const auto &c : cases) {
        // The buffers start as "junk" so that a part expected to be empty must really be written
        // as empty, not just left alone.
        char dir[1024] = "junk", name[1024] = "junk", ext[1024] = "junk";
        // With double_ext 0 only the last dot splits, so "c.rk.png" gives ".png". With 1 the last
        // two dots count, giving ".rk.png".
        vemo_split_filename_ex(c.path, dir, name, ext, c.double_ext);
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    char name[1024] = "junk";
    // A caller may pass null for the parts it does not want.
    vemo_split_filename("only/name.x", nullptr, name, nullptr);
    EXPECT_STREQ(name, "name");

    // Too long: every part comes back empty.
    std::string longpath(1024, 'a');
    // 1024 characters need 1025 bytes with the terminator, one more than each buffer has. The name
    // buffer still holds "name" from the call above, so its empty result is also new.
    char dir[1024] = "junk", ext[1024] = "junk";
    vemo_split_filename(longpath.c_str(), dir, name, ext);
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(ext, "");
}

// The name is compared up to its first dot and without regard to case, so "COM9.a.b" is refused.
// The whole word must match: "com10" has a digit too many and "lpt" has none, so both are legal.
// Folders do not count.
TEST(Path, ReservedNames) {
    struct {
        const char *path;
        int legal;
    } cases[] = {
        {"CON.txt", 0},   {"con.rk.png", 0}, {"dir/Lpt3", 0}, {"aux", 0},          {"NuL.x", 0}, {"com0", 0},
        {"COM9.a.b", 0},  {"prn", 0},        {"lpt0.txt", 0}, {"console.txt", 1},  {"com10", 1}, {"lpt", 1},
        {"con/x.txt", 1}, {"my con.txt", 1}, {"", 1},         {"dir.con/file", 1}, {"a.con", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vemo_is_legal_filename(c.path), c.legal) << c.path;
    // The last component is a reserved name, yet the answer is 1, because the path is longer than
    // the 1023 characters that fit a path buffer.
    EXPECT_EQ(vemo_is_legal_filename((std::string(1100, 'x') + "/con").c_str()), 1); // too long to judge
}

// A file's form is read from its own name: whatever its folders are called.
TEST(Path, OnlyTheFileNameHoldsItsMarks) {
    // The part may stand anywhere in the file name, as "%d" does in "snd_%d.wav". A backslash ends
    // a folder here, unlike in vemo_split_filename_ex, so ".png" in the last row belongs to a
    // folder. exact_case decides whether "@CLIP" matches "@clip".
    const struct {
        const char *path, *part;
        bool exact_case, has;
    } cases[] = {
        {"game.rk.png", ".png", false, true},   {"GAME.RK.PNG", ".png", false, true},
        {"a.png/game.rk", ".png", false, false}, {"my.roms/plain.rk", ".rom", false, false},
        {"x.rk/game", ".rk", false, false},      {"r.rkl/s.lua", ".rk", false, false},
        {"h%d/snd.wav", "%d", false, false},     {"h/snd_%d.wav", "%d", false, true},
        {"rr@clip/g.rom", "@clip", true, false}, {"@clip.rk", "@clip", true, true},
        {"@CLIP", "@clip", true, false},         {"@CLIP", "@clip", false, true},
        {"dir/", ".rk", false, false},           {"v1.2.rk", ".rk", false, true},
        {".hidden.rk", ".rk", false, true},      {"", ".rk", false, false},
        {"a.png\\game.rk", ".png", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vemo_name_has(c.path, c.part, c.exact_case), c.has) << c.path << " " << c.part;
    EXPECT_FALSE(vemo_name_has(nullptr, ".rk"));
}

// Inside a folder by whole components; below is the rest of the path under it.
TEST(Path, InsideAFolder) {
    // The slash at the end of folder is optional and changes no result. "/a/bbsx" begins with the
    // letters of "/a/bbs" but is another component, so it is outside.
    const struct {
        const char *path, *folder;
        bool inside;
        const char *below;
    } cases[] = {
        {"/a/bbs", "/a/bbs/", true, ""},
        {"/a/bbs/", "/a/bbs", true, ""},
        {"/a/bbs/x.rk", "/a/bbs/", true, "x.rk"},
        {"/a/bbs/carts/x-7.rk.png", "/a/bbs", true, "carts/x-7.rk.png"},
        {"/a/bbsx/y.rk", "/a/bbs/", false, ""},
        {"/a/bbsx/y.rk", "/a/bbs", false, ""},
        {"/a/bb", "/a/bbs/", false, ""},
        {"/b/a/bbs/x", "/a/bbs/", false, ""},
        {"/home/bbs/carts/g.rk", "/home/bbs/bbs/", false, ""},
        {"/x", "/", true, "x"},
        {"h/bbs/x", "h/bbs/", true, "x"},
        {"/h/bbs/x", "h/bbs/", false, ""},
        {"/a/bbs/x", "", false, ""},
    };
    for (const auto &c : cases) {
        // The "?" shows that below is set to empty when the path is outside, not left as it was.
        char below[1024] = "?";
        EXPECT_EQ(vemo_path_inside(c.path, c.folder, below), c.inside) << c.path << " in " << c.folder;
        EXPECT_STREQ(below, c.below) << c.path << " in " << c.folder;
    }
    EXPECT_FALSE(vemo_path_inside(nullptr, "/a"));
    EXPECT_TRUE(vemo_path_inside("/a/b", "/a")); // below may be left out
}

// In the first row the outer spaces go, backslashes turn into slashes, the double one becomes
// single and a slash is added at the end: "/srv/x/". Text with nothing left stays empty and does
// not become "/".
TEST(Path, FixPathString) {
    const char *cases[][2] = {
        {" \\srv\\\\x  ", "/srv/x/"},
        {"   ", ""},
        {"", ""},
        {"a/", "a/"},
        {"a/\t/b", "a/b/"}, // a dropped control character does not end a run
        {"c:\\games", "c:/games/"},
        {"with space ", "with space/"},
    };
    for (auto &c : cases) {
        char out[1024];
        EXPECT_STREQ(vemo_fix_path_string(c[0], out), c[1]) << c[0];
    }
    EXPECT_STREQ(vemo_fix_path_string("q", nullptr), "q/");
    // The overlong result is cut to 1023 characters, which with the terminator fill 1024 bytes.
    std::string huge(3000, 'p');
    EXPECT_EQ(strlen(vemo_fix_path_string(huge.c_str(), nullptr)), 1023u);
}

// A ".." at the root has no effect: in "/a/b/../../../c" two of them reach "/", the third is
// dropped and "/c" remains. A slash at the end is kept, and names that merely begin with dots or a
// tilde are ordinary.
TEST(Path, Resolve) {
    const char *cases[][2] = {
        {"/home/user/../x/./y//z", "/home/x/y/z"},
        {"/..", "/"},
        {"/a/b/../../../c", "/c"},
        {"/a/b/", "/a/b/"},
        {"\\win\\dir\\..\\f", "/win/f"},
        {"C:\\x\\..\\y", "C:/y"},
        {"/.x/..x/~x", "/.x/..x/~x"},
    };
    for (auto &c : cases)
        EXPECT_EQ(resolve(c[0]), c[1]) << c[0];

    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string base = cwd;
    // getcwd gives "/" for the root, which already ends in a slash. A second one would make the
    // expected path wrong there.
    if (base.back() != '/') base += '/';
    EXPECT_EQ(resolve("sub/./f.txt"), base + "sub/f.txt");

    {
        // A "~" component replaces everything before it, so "/x" is gone from the result.
        scoped_env home("HOME", "/home/tester");
        EXPECT_EQ(resolve("/x/~/carts/a.rk"), "/home/tester/carts/a.rk");
    }
    {
        // Without HOME the "~" component simply disappears and what stood before it stays.
        scoped_env home("HOME", nullptr);
        EXPECT_EQ(resolve("/x/~/y"), "/x/y");
    }
    {
        // Outside text is copied bounded.
        scoped_env home("HOME", ("/" + std::string(5000, 'h')).c_str());
        EXPECT_EQ(resolve("/~/y").size(), 1023u);
    }
    EXPECT_EQ(resolve("/" + std::string(4000, 'q')).size(), 1023u);

    char out[1024];
    // Unlike vemo_resolve_filename, this ends the result with a slash even when the input has
    // none.
    vemo_unroll_filename("/a/./b", out);
    EXPECT_STREQ(out, "/a/b/");
}

TEST(Path, SmallHelpers) {
    char out[1024];
    vemo_get_filename_extension("dir.x/file.tar.gz", out);
    EXPECT_STREQ(out, "gz");
    vemo_get_filename_extension("dir.x/file", out);
    EXPECT_STREQ(out, "x/file"); // after the last dot anywhere
    vemo_get_filename_extension("none", out);
    EXPECT_STREQ(out, "");

    const char *p = "a\\b/c.txt";
    // The result points into the argument itself (index 4 is the 'c'), so it is good only as long
    // as that string is.
    EXPECT_EQ(vemo_get_filename_without_path(p), p + 4);
    EXPECT_STREQ(vemo_get_filename_without_path("a\\b"), "b");
    EXPECT_EQ(vemo_get_filename_without_path(nullptr), nullptr);
    EXPECT_STREQ(vemo_get_filename_without_path(""), "");

    // A slash at the very end is passed over, so "/a/b/" gives its parent "/a/". A colon also ends
    // the path part. With no separator the first character remains, hence "a" for "ab".
    const char *cases[][2] = {
        {"/a/b.txt", "/a/"}, {"/a/b/", "/a/"}, {"c:file", "c:"}, {"x", "x"}, {"ab", "a"}, {"/", "/"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(vemo_get_path_without_filename(c[0]), c[1]) << c[0];

    char text[] = "a\\b\\c";
    EXPECT_STREQ(vemo_fix_backslashes(text), "a/b/c");
}
