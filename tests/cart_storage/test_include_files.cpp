// Include lines' files: names checked like the cart file functions' names, code tabs, plain
// script files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../cart/cart_fixture.h"
#include "cart/storage/include_files.h"
#include "cart/legacy.h"
#include "cart/text_cart.h"
#include "framework/file.h"
#include "framework/mem.h"
#include "storage_fixture.h"

namespace {

namespace fs = std::filesystem;

struct IncludeFilesTest : StorageTest {
    std::string root() const { return home.path + "/root/"; }
    void SetUp() override {
        StorageTest::SetUp();
        fs::create_directories(root() + "carts/sub");
        std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%scarts/game.rk", root().c_str());
    }
    // The text load_included_text gives, or "<null>".
    static std::string included(const std::string &path, int tab) {
        vemo_file *b = load_included_text(path.c_str(), tab);
        if (!b) return "<null>";
        std::string s(reinterpret_cast<const char *>(b->data), size_t(b->size));
        EXPECT_EQ(b->data[b->size], 0);
        vemo_destroy_buffer(b);
        return s;
    }
};

TEST_F(IncludeFilesTest, NamesResolveInTheirFolderOrNotAtAll) {
    fs::create_directories(home.path + "/outside");
    fs::create_symlink(home.path + "/outside", root() + "carts/away");
    struct name_case {
        std::string argument;
        const char *path; // below root(), or null when refused
        int tab;
    };
    const std::vector<name_case> cases = {
        {"lib.lua", "carts/lib.lua", -1},
        {"  sub/lib.rk:2 ", "carts/sub/lib.rk", 2},
        {"lib.rk:1f", "carts/lib.rk", 31},
        {"/shared/lib.rk:a", "shared/lib.rk", 10},
        {"odd:name.lua", "carts/odd:name.lua", -1},
        {"../lib.lua", nullptr, -1},
        {"sub/../../lib.lua", nullptr, -1},
        {"/../lib.lua", nullptr, -1},
        {"", nullptr, -1},
        {":3", nullptr, 3},
        {"a\x01.lua", nullptr, -1},
        {"away/lib.lua", nullptr, -1}, // a link out of the cart's folder
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.argument);
        char path[1024], name[256];
        int tab = 99;
        const int ok = get_include_filename(c.argument.c_str(), path, &tab, name);
        EXPECT_EQ(ok, c.path ? 1 : 0);
        EXPECT_EQ(std::string(path), c.path ? root() + c.path : "");
        EXPECT_EQ(tab, c.tab);
    }
    char path[1024], name[256];
    int tab = 0;
    const std::string long_name(400, 'n');
    get_include_filename(long_name.c_str(), path, &tab, name);
    EXPECT_EQ(std::string(name), long_name.substr(0, 255));
}

TEST_F(IncludeFilesTest, TextOfCartTabsAndPlainScripts) {
    ruma7_cart_ptr cart(vemo_create_ruma7_cart());
    set_code(cart.get(), "a=1\n-->8\nb=2\n-->8\nc=3");
    const std::string rk = root() + "carts/lib.rk";
    ASSERT_EQ(vemo_save_ruma7_cart(cart.get(), rk.c_str()), 0);
    EXPECT_EQ(included(rk, -1), "a=1b=2c=3\n");
    EXPECT_EQ(included(rk, 1), "b=2\n");
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(included(rk, 3), "<null>");
    EXPECT_EQ(printed, (std::vector<std::string>{"could not find tab 3"}));
    // A cart below a folder named like a script is a cart all the same.
    fs::create_directories(root() + "carts/x.lua");
    ASSERT_EQ(vemo_save_ruma7_cart(cart.get(), (root() + "carts/x.lua/lib.rk").c_str()), 0);
    EXPECT_EQ(included(root() + "carts/x.lua/lib.rk", 1), "b=2\n");

    // Other files give their text as the plain script reader makes a cart's code of it.
    write_file(root() + "carts/lib.lua", "x = 1\r\ny = 2");
    write_file(root() + "carts/notes.txt", "hello");
    for (const char *name : {"carts/lib.lua", "carts/notes.txt"}) {
        ruma7_cart_ptr script(load_ruma7_cart_lua((root() + name).c_str()));
        ASSERT_TRUE(script);
        EXPECT_EQ(included(root() + name, -1), script->code);
        EXPECT_EQ(included(root() + name, 5), script->code); // no tabs in a script file
    }
    EXPECT_TRUE(included(root() + "carts/lib.lua", -1).starts_with("x = 1\ny = 2\n"));

    EXPECT_EQ(included(root() + "carts/missing.rk", -1), "<null>");
    EXPECT_EQ(included(root() + "carts/sub", -1), "<null>"); // a folder is no file
    ASSERT_EQ(mkfifo((root() + "carts/pipe.rk").c_str(), 0600), 0);
    EXPECT_EQ(included(root() + "carts/pipe.rk", -1), "<null>"); // never opened: it could block
}

} // namespace
