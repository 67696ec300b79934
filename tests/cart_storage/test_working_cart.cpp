// The working cart: the load chain, installing, saving by extension with its checks and
// messages, failed saves that keep the old file, backups, and changes made behind our back.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../cart/cart_fixture.h"
#include "../support/file_size_limit.h"
#include "cart/compress.h"
#include "cart/image.h"
#include "cart/png_cart.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/png.h"
#include "storage_fixture.h"

namespace {

namespace fs = std::filesystem;

// The UTC time as a backup's stamp shows it, read from the clock the player reads (time(), which
// can lag the finer clocks that date(1) reads by a few milliseconds at a second's turn).
std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &utc);
    return text;
}

std::string hash_of(const ruma7_cart *cart) {
    char h[CART_HASH_SIZE];
    hash_cart(cart, h);
    return h;
}

// Forms a test file can take.
enum class form { text, png, rom, lua, text_future, png_future, png_damaged };

// A file holding a cart whose code carries the marker, in the given form.
void make_cart_file(const std::string &path, form f, const std::string &marker) {
    ruma7_cart_ptr c(vemo_create_ruma7_cart());
    set_code(c.get(), "-- " + marker + "\n");
    switch (f) {
    case form::text:
        ASSERT_EQ(vemo_save_ruma7_cart(c.get(), path.c_str()), 0);
        break;
    case form::text_future: {
        ASSERT_EQ(vemo_save_ruma7_cart(c.get(), path.c_str()), 0);
        std::string t = read_file(path);
        const size_t at = t.find("version 43");
        ASSERT_NE(at, t.npos);
        t.replace(at, 10, "version 44");
        write_file(path, t);
        break;
    }
    case form::png:
    case form::png_future:
    case form::png_damaged:
        ASSERT_EQ(save_ruma7_cart_png(c.get(), path.c_str()), 0);
        if (f == form::png_future) {
            // The version byte's bits sit in the low bits of its pixel's four channels.
            vemo_bitmap *b = vemo_load_png(path.c_str());
            ASSERT_TRUE(b);
            uint32_t &px = vemo_row32(b, PNG_CART_META_OFFSET / PNG_CART_WIDTH)[PNG_CART_META_OFFSET % PNG_CART_WIDTH];
            const uint32_t v = 44;
            px = (px & 0xfcfcfcfcu) | (v & 3u) | (v >> 2 & 3u) << 8 | (v >> 4 & 3u) << 16 | (v >> 6 & 3u) << 24;
            ASSERT_EQ(vemo_save_png(path.c_str(), b), 0);
            vemo_destroy_bitmap(b);
        } else if (f == form::png_damaged) {
            const std::string whole = read_file(path);
            write_file(path, whole.substr(0, whole.size() / 2));
        }
        break;
    case form::rom:
        ASSERT_EQ(save_ruma7_cart_rom(c.get(), path.c_str()), 0);
        break;
    case form::lua:
        write_file(path, "-- " + marker + "\n");
        break;
    }
}

// What fn returns, computed in a child as the user nobody (65534) when this process is root, for
// whom no file is unreadable; here otherwise.
std::string as_another_user(const std::function<std::string()> &fn) {
    if (geteuid() != 0) return fn();
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        const bool user = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                          setresuid(65534, 65534, 65534) == 0;
        const std::string r = user ? fn() : "could not become the user nobody";
        const ssize_t ignored = write(out[1], r.data(), r.size());
        (void)ignored;
        _exit(0);
    }
    close(out[1]);
    std::string r;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        r.append(buffer, size_t(n));
    close(out[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return r;
}

struct WorkingCartTest : StorageTest {
    std::string root() const { return pstate.root_folder; }
    // Replaces the working cart with a record the test owns until then.
    static void set_working(ruma7_cart_ptr c) {
        vemo_destroy_ruma7_cart(pitem.cart);
        pitem.cart = c.release();
    }
    static bool printed_line(const std::string &line) {
        return std::find(printed.begin(), printed.end(), line) != printed.end();
    }
    std::vector<std::string> backups() const {
        std::vector<std::string> names;
        if (fs::exists(user_folder() + "backup"))
            for (auto &e : fs::directory_iterator(user_folder() + "backup")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

// ---- The load chain ---------------------------------------------------------------------------

TEST_F(WorkingCartTest, LoadChainTriesItsNamesInOrderAndStopsAtARefusal) {
    struct file {
        const char *name;
        form f;
    };
    struct chain_case {
        const char *what;
        std::vector<file> files;
        const char *request;
        int result;
        const char *installed; // file name under the root, or null when nothing is installed
    };
    const std::vector<chain_case> cases = {
        {"the path itself first", {{"game", form::text}, {"game.rk", form::text}}, "game", 0, "game"},
        {"then the extension rule", {{"game.rk", form::text}, {"game.rk.png", form::png}, {"game.png", form::png}}, "game", 0, "game.rk"},
        {"then that with .png", {{"game.rk.png", form::png}, {"game.png", form::png}}, "game", 0, "game.rk.png"},
        {"then the path with .png", {{"game.png", form::png}}, "game", 0, "game.png"},
        {"png name itself", {{"game.png", form::png}, {"game.rk.png", form::png}}, "game.png", 0, "game.png"},
        {"png name, rule puts .rk before .png", {{"game.rk.png", form::png}, {"game.png.png", form::png}}, "game.png", 0, "game.rk.png"},
        {"png name, third", {{"game.rk.png.png", form::png}, {"game.png.png", form::png}}, "game.png", 0, "game.rk.png.png"},
        {"png name, fourth", {{"game.png.png", form::png}}, "game.png", 0, "game.png.png"},
        {"full png name", {{"game.rk.png", form::png}}, "game.rk.png", 0, "game.rk.png"},
        {"rom by the rule", {{"game.rk.rom", form::rom}}, "game.rom", 0, "game.rk.rom"},
        {"rom by name", {{"game.rk.rom", form::rom}}, "game.rk.rom", 0, "game.rk.rom"},
        {"a text cart named .png", {{"game.png", form::text}}, "game.png", 0, "game.png"},
        {"plain script", {{"tool.lua", form::lua}}, "tool.lua", 0, "tool.lua"},
        {"a rom file not named .rom is no cart", {{"game.rk", form::rom}}, "game", 1, nullptr},
        {"a script not named .lua is no cart", {{"tool", form::lua}}, "tool", 1, nullptr},
        {"missing", {}, "game", 1, nullptr},
        {"damaged png ends the chain", {{"game.rk.png", form::png_damaged}, {"game.png", form::png}}, "game", 1, nullptr},
        {"damaged alone", {{"game.rk.png", form::png_damaged}}, "game.rk.png", 1, nullptr},
        {"future text stops at once", {{"game", form::text_future}, {"game.rk", form::text}}, "game", 1, nullptr},
        {"future png stops the chain", {{"game.rk.png", form::png_future}, {"game.png", form::png}}, "game", 1, nullptr},
    };
    for (const chain_case &k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(root());
        fs::create_directories(root());
        for (const file &f : k.files)
            make_cart_file(root() + f.name, f.f, std::string("from ") + f.name);
        set_working(ruma7_cart_ptr(vemo_create_ruma7_cart()));
        const ruma7_cart *before = pitem.cart;
        std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "before");

        EXPECT_EQ(load_working_cart((root() + k.request).c_str()), k.result);
        if (k.installed) {
            EXPECT_EQ(pstate.cart_filename, root() + k.installed);
            EXPECT_NE(std::strstr(pitem.cart->code, (std::string("from ") + k.installed).c_str()), nullptr)
                << pitem.cart->code;
        } else {
            EXPECT_EQ(pitem.cart, before);
            EXPECT_STREQ(pstate.cart_filename, "before");
        }
    }
    // The readers' reasons for the last name tried come back for load()'s message.
    cart_load_errors why;
    make_cart_file(root() + "future.rk.png", form::png_future, "x");
    EXPECT_EQ(load_working_cart((root() + "future").c_str(), &why), 1);
    EXPECT_EQ(why.png, PNG_CART_FUTURE);
    EXPECT_EQ(why.refused, VEMO_ELATER);
    make_cart_file(root() + "new", form::text_future, "x");
    EXPECT_EQ(load_working_cart((root() + "new").c_str(), &why), 1);
    EXPECT_EQ(why.refused, VEMO_ELATER);
    EXPECT_EQ(why.png, PNG_CART_UNREADABLE);
    EXPECT_EQ(load_working_cart(nullptr, &why), 1);
    EXPECT_EQ(why.refused, 0);
    EXPECT_EQ(why.png, PNG_CART_OK);
}

// The first name where something is ends the chain when it is a cart by its name or a reader
// refuses it: the cart beside it never plays in its stead, and the failure names that file with
// its reason. A reader's refusal ends a single attempt too, with the reason in the readers'
// record. A name where nothing is, or something no reader takes under a name without a cart's
// form, hands over to the next. A file this user may not read is read as the user nobody in a
// child when the test runs as root (root reads any file).
TEST_F(WorkingCartTest, LoadChainEndsAtTheFirstNameWhereSomethingIsWithItsReason) {
    const std::string code_over = "ruma-7 cartridge // x\nversion 43\n__lua__\n" + std::string(70000, 'a') + "\n";
    std::string huge = "ruma-7 cartridge // x\nversion 43\n__lua__\nprinth(1)\n__gfx__\n";
    while (huge.size() <= size_t(TEXT_CART_MAX_BYTES)) huge += std::string(126, '0') + "\n";
    std::string huge_script = "printh(1)\n";
    while (huge_script.size() <= size_t(TEXT_CART_MAX_BYTES)) huge_script += "-- " + std::string(124, 'a') + "\n";
    enum class bad { code_over, huge, damaged, later, notes, empty, unreadable, folder, dangling, comment, huge_script };
    struct refusal_case {
        const char *name, *beside;
        bad b;
        int reason;   // 0: the cart beside plays
        bool refusal; // a reader refuses the file (no refusal: nothing reads it)
    };
    const refusal_case cases[] = {
        {"cb.rk", "cb.rk.png", bad::code_over, VEMO_ECODE, true},
        {"cb.rk", "cb.rk.png", bad::huge, EFBIG, true},
        {"cb.rk", "cb.rk.png", bad::damaged, VEMO_ENOTCART, true},
        {"cb.rk", "cb.rk.png", bad::later, VEMO_ELATER, true},
        {"cb.rk", "cb.rk.png", bad::notes, VEMO_ENOTCART, false},
        {"cb.rk", "cb.rk.png", bad::comment, VEMO_ENOTCART, false},
        {"cb.rk", "cb.rk.png", bad::empty, VEMO_ENOTCART, false},
        {"cb.rk", "cb.rk.png", bad::unreadable, EACCES, false},
        {"cb.rk", "cb.rk.png", bad::folder, EISDIR, false},
        {"cb.rk", "cb.rk.png", bad::dangling, VEMO_EDANGLING, false},
        {"cb.lua", "cb.lua.rk", bad::huge_script, EFBIG, true},
        {"game", "game.rk", bad::code_over, VEMO_ECODE, true},
        {"game", "game.rk", bad::huge, EFBIG, true},
        {"game", "game.rk", bad::damaged, VEMO_ENOTCART, true},
        {"game", "game.rk", bad::later, VEMO_ELATER, true},
        {"game", "game.rk", bad::notes, 0, false},
        {"game", "game.rk", bad::empty, 0, false},
        {"game", "game.rk", bad::folder, 0, false},
        {"game", "game.rk", bad::dangling, 0, false},
    };
    ASSERT_EQ(chmod(home.path.c_str(), 0755), 0);
    for (const refusal_case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " bad " + std::to_string(int(k.b)));
        fs::remove_all(root());
        fs::create_directories(root());
        const std::string name = root() + k.name;
        switch (k.b) {
        case bad::code_over: write_file(name, code_over); break;
        case bad::huge: write_file(name, huge); break;
        case bad::damaged: make_cart_file(name, form::png_damaged, "damaged"); break;
        case bad::later: make_cart_file(name, form::text_future, "later"); break;
        case bad::notes: write_file(name, "notes of the user\n"); break;
        case bad::empty: write_file(name, ""); break;
        case bad::folder: fs::create_directories(name); break;
        case bad::dangling: fs::create_symlink(root() + "nowhere", name); break;
        case bad::huge_script: write_file(name, huge_script); break;
        case bad::comment:
            make_cart_file(name, form::text, "commented");
            write_file(name, "-- my game\n" + read_file(name));
            break;
        case bad::unreadable:
            make_cart_file(name, form::text, "unreadable");
            ASSERT_EQ(chmod(name.c_str(), 0), 0);
            break;
        }
        make_cart_file(root() + k.beside, vemo_name_has(k.beside, ".png") ? form::png : form::text, "beside");
        set_working(ruma7_cart_ptr(vemo_create_ruma7_cart()));
        std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "before");

        // What the load did, and what a single attempt's readers reported.
        const auto outcome = [&] {
            const int result = load_working_cart(name.c_str());
            cart_load_errors why;
            ruma7_cart_ptr single(load_ruma7_cart_any_format(name.c_str(), &why));
            return std::to_string(result) + " " + pstate.cart_filename + " " + last_load_failure.path + " " +
                   vemo_strerror(last_load_failure.reason) + ", refused: " + vemo_strerror(why.refused);
        };
        const std::string got = k.b == bad::unreadable ? as_another_user(outcome) : outcome();
        if (k.reason)
            EXPECT_EQ(got, "1 before " + name + " " + vemo_strerror(k.reason) +
                               ", refused: " + vemo_strerror(k.refusal ? k.reason : 0));
        else
            EXPECT_EQ(got.substr(0, got.find(' ', 2)), "0 " + root() + k.beside);
    }
    // Nothing at any name: the name given, and why.
    fs::remove_all(root());
    fs::create_directories(root());
    EXPECT_EQ(load_working_cart((root() + "none").c_str()), 1);
    EXPECT_EQ(last_load_failure.path, root() + "none");
    EXPECT_EQ(last_load_failure.reason, ENOENT);
}

// ---- Installing -------------------------------------------------------------------------------

// Only regular files are opened: a FIFO (which would block the open until a writer comes) or a
// folder named as the cart fails at once.
TEST_F(WorkingCartTest, LoadChainOpensOnlyRegularFiles) {
    const std::string fifo = root() + "/game.rk", folder = root() + "/folder.rk";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(storage_may_read_cart(fifo.c_str()));
    EXPECT_FALSE(storage_may_read_cart(folder.c_str()));
    EXPECT_TRUE(storage_may_read_cart((root() + "/missing.rk").c_str())); // may be on the virtual disk
    EXPECT_EQ(load_working_cart(fifo.c_str()), 1);
    EXPECT_EQ(load_ruma7_cart_any_format(folder.c_str()), nullptr);
    EXPECT_EQ(reload_cart_partial(fifo.c_str(), 0, 0, 16), 1);
}

TEST_F(WorkingCartTest, InstallKeepsTheSharedHalfThatHoldsData) {
    // A text cart whose map section fills rows 32-63, and one whose sprite sheet alone does.
    std::string mapped = "ruma-7 cartridge // x\nversion 43\n__gfx__\n";
    for (int r = 0; r < 128; r++)
        mapped += std::string(128, r >= 64 ? '5' : '0') + "\n";
    mapped += "__map__\n";
    auto cell = [](int r, int c) { return (r * 7 + c * 3) % 255 + 1; };
    for (int r = 0; r < 64; r++) {
        for (int c = 0; c < 128; c++) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", r >= 32 ? cell(r, c) : 0);
            mapped += h;
        }
        mapped += "\n";
    }
    write_file(root() + "mapped.rk", mapped);
    ASSERT_EQ(load_working_cart((root() + "mapped.rk").c_str()), 0);
    const ruma7_cart *c = pitem.cart;
    for (int r = 32; r < 64; r++)
        for (int col = 0; col < 128; col++) {
            const uint8_t *p = &c->gfx->pixels[(2 * r + (col >> 6)) * 128 + 2 * (col & 63)];
            ASSERT_EQ(c->map->pixels[r * 128 + col], cell(r, col));
            ASSERT_EQ(p[0] + 16 * p[1], cell(r, col)) << r << "," << col;
        }

    ruma7_cart_ptr sheet(random_cart(7, "print(1)"));
    std::memset(sheet->map->pixels + 128 * 32, 0, 128 * 32);
    ASSERT_EQ(vemo_save_ruma7_cart(sheet.get(), (root() + "sheet.rk").c_str()), 0);
    ASSERT_EQ(load_working_cart((root() + "sheet.rk").c_str()), 0);
    sync_shared_gfx_to_map(sheet.get());
    expect_same_cart(sheet.get(), pitem.cart);
}

TEST_F(WorkingCartTest, InstallSetsHashesNameAndFiltersAndCallsTheRuntime) {
    static std::vector<std::string> calls;
    calls.clear();
    cart_service.split_code_tabs = [] { calls.push_back("split"); };
    cart_service.join_code_tabs = [] { calls.push_back("join"); };
    cart_service.reset_editor_state = [] { calls.push_back("editor"); };
    cart_service.clear_param = [] { calls.push_back("param"); };

    // Filter flags: any of the bits 0x126 turns the setting on.
    const std::vector<std::pair<int, int>> filters = {{0, 0},    {0x02, 1}, {0x04, 1}, {0x20, 1},
                                                      {0x08, 0}, {0x10, 0}, {0x40, 0}, {0x80, 0}, {0xfe, 1}};
    for (auto [bits, expected] : filters) {
        ruma7_cart_ptr c(random_cart(3, "x=1"));
        for (sfx_record &s : c->sfx)
            s.filters = 0;
        c->sfx[63].filters = bits;
        sfx_filters = 1 - expected;
        prepare_loaded_cart(c.release(), "/x.rk");
        EXPECT_EQ(sfx_filters, expected) << bits;
    }

    ruma7_cart_ptr c(random_cart(5, "y=2"));
    c->legacy_applied = 0;
    c->version = 43;
    const std::string hash = hash_of(c.get());
    cart_changed = 1;
    calls.clear();
    ruma7_cart *raw = c.release();
    EXPECT_EQ(prepare_loaded_cart(raw, nullptr), 0);
    EXPECT_EQ(pitem.cart, raw);
    EXPECT_EQ(raw->legacy_applied, 1);
    EXPECT_EQ(cart_changed, 0);
    EXPECT_EQ(pstate.loaded_cart_hash, hash);
    EXPECT_EQ(pstate.saved_cart_hash, hash);
    // Without a path the cart is known by its cstore patch file.
    EXPECT_EQ(pstate.cart_filename, user_folder() + "cstore/__" + hash + ".rk");
    EXPECT_EQ(calls, (std::vector<std::string>{"split", "join", "editor", "param"}));

    // A running program keeps its param string; a null record changes nothing.
    run_program();
    calls.clear();
    prepare_loaded_cart(random_cart(6, "z=3").release(), "/z.rk");
    EXPECT_EQ(calls, (std::vector<std::string>{"split", "join", "editor"}));
    ruma7_cart *kept = pitem.cart;
    EXPECT_EQ(prepare_loaded_cart(nullptr, "/n.rk"), 0);
    EXPECT_EQ(pitem.cart, kept);
    EXPECT_STREQ(pstate.cart_filename, "/z.rk");
}

// ---- Saving -----------------------------------------------------------------------------------

TEST_F(WorkingCartTest, SaveNamesTheFileByExtensionAndWritesThatForm) {
    struct save_case {
        const char *request, *written;
        const char *starts; // the file's first bytes
    };
    const std::vector<save_case> cases = {
        {"x", "x.rk", "ruma-7 cartridge"},         {"x.rk", "x.rk", "ruma-7 cartridge"},
        {"x.png", "x.rk.png", "\x89PNG"},          {"x.rk.png", "x.rk.png", "\x89PNG"},
        {"X.PNG", "X.rk.PNG", "\x89PNG"},          {"x.rom", "x.rk.rom", ""},
        {"sub.d/x", "sub.d/x.rk", "ruma-7 cartridge"},
        // The form and the ".rk" are read from the file's own name, never from its folders.
        {"my.roms/plain", "my.roms/plain.rk", "ruma-7 cartridge"},
        {"a.png/.hidden.rk", "a.png/.hidden.rk", "ruma-7 cartridge"},
        {"r.rk/s.lua", "r.rk/s.lua.rk", "ruma-7 cartridge"},
        {"r.rkl/pic.png", "r.rkl/pic.rk.png", "\x89PNG"},
        {"rr@clip/g.rom", "rr@clip/g.rk.rom", ""},
    };
    for (const char *folder : {"sub.d", "my.roms", "a.png", "r.rk", "r.rkl", "rr@clip"})
        fs::create_directories(root() + folder);
    for (const save_case &k : cases) {
        SCOPED_TRACE(k.request);
        set_working(random_cart(11, "print('saved')"));
        ASSERT_EQ(save_working_cart((root() + k.request).c_str()), 0);
        const std::string path = root() + k.written;
        EXPECT_EQ(pstate.cart_filename, path);
        EXPECT_EQ(pstate.saved_cart_hash, hash_of(pitem.cart));
        const std::string bytes = read_file(path);
        EXPECT_EQ(bytes.rfind(k.starts, 0), 0u);
        if (vemo_name_has(k.written, ".rom")) {
            EXPECT_EQ(bytes.size(), size_t(CART_32K_IMAGE_SIZE));
        }
        ruma7_cart_ptr back(load_ruma7_cart_any_format(path.c_str()));
        ASSERT_TRUE(back);
        // The text form leaves the shared half to the sprite sheet.
        sync_shared_gfx_to_map(back.get());
        expect_same_cart(pitem.cart, back.get());
    }
    // Only the written files: no temporaries left behind.
    int files = 0;
    for (auto &e : fs::recursive_directory_iterator(root()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 10);
}

TEST_F(WorkingCartTest, SaveOverAnotherFileBacksItUpUnderTheUtcTime) {
    // Local time far from UTC, so that a local-time name would show.
    const char *old_tz = std::getenv("TZ");
    const std::string saved_tz = old_tz ? old_tz : "";
    setenv("TZ", "XXX-14", 1);
    tzset();

    // 2,026,316 bytes: the copy must stop at no block size.
    std::string old_bytes(2026316, '\0');
    for (size_t i = 0; i < old_bytes.size(); i++)
        old_bytes[i] = char(i * 31 + 7);
    write_file(root() + "other.rk", old_bytes);
    set_working(random_cart(12, "a=1"));

    const std::string before = utc_stamp();
    ASSERT_EQ(save_working_cart((root() + "other.rk").c_str()), 0);
    const std::string after = utc_stamp();
    if (old_tz) setenv("TZ", saved_tz.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    const std::vector<std::string> made = backups();
    ASSERT_EQ(made.size(), 1u);
    const std::string &name = made[0];
    ASSERT_EQ(name.size(), 16u + std::strlen("other.rk"));
    EXPECT_EQ(name.substr(16), "other.rk");
    EXPECT_EQ(name[15], '_');
    EXPECT_GE(name.substr(0, 15), before);
    EXPECT_LE(name.substr(0, 15), after);
    // The copy holds the whole old file.
    EXPECT_TRUE(read_file(user_folder() + "backup/" + name) == old_bytes);

    // Saving over the current file, and to a new file, makes none.
    pitem.cart->sprite_flags[0] ^= 1;
    ASSERT_EQ(save_working_cart((root() + "other.rk").c_str()), 0);
    ASSERT_EQ(save_working_cart((root() + "fresh").c_str()), 0);
    EXPECT_EQ(backups().size(), 1u);
}

// Something at the name that is no regular file (a FIFO no writer will open, a folder of the
// user's) cannot be backed up: it is never opened to read, and the save fails, told as a file it
// could not read.
TEST_F(WorkingCartTest, SaveOverWhatIsNoFileFailsWithoutReadingIt) {
    set_working(random_cart(17, "a=2"));
    const std::string fifo = root() + "piped.rk", folder = root() + "foldered.rk";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    write_file(folder + "/inside.txt", "the user's");
    for (const std::string &path : {fifo, folder}) {
        write_failures.clear();
        EXPECT_EQ(save_working_cart(path.c_str()), 1) << path;
        const char *reason = path == fifo ? "No such device or address" : "Is a directory";
        EXPECT_EQ(write_failures,
                  std::vector<std::string>{"save failed: could not read " + path + " (" + reason + ")"});
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(read_file(folder + "/inside.txt"), "the user's");
    EXPECT_TRUE(backups().empty());
}

TEST_F(WorkingCartTest, SaveChecksCodeSizeAndLabel) {
    // 65537 characters: refused for every form, nothing written.
    set_working(random_cart(13, std::string(65537, 'a')));
    EXPECT_EQ(save_working_cart((root() + "big").c_str()), 1);
    EXPECT_EQ(printed, std::vector<std::string>{"program over size limit\n"});
    EXPECT_FALSE(fs::exists(root() + "big.rk"));

    // Code that stores in 15617 bytes: bytes no compressor can shorten, so stored raw.
    std::mt19937 rng(5);
    std::string code;
    while (code.size() < 15617) {
        const char ch = char(1 + rng() % 255);
        if (ch != '\r' && ch != '_' && ch != '#') code += ch;
    }
    std::vector<uint8_t> out(COMPRESS_MINI_OUT_SIZE);
    ASSERT_EQ(compress_mini(code.c_str(), out.data(), int(code.size())), 15617);
    set_working(random_cart(14, code));

    printed.clear();
    EXPECT_EQ(save_working_cart((root() + "near.png").c_str()), 1);
    EXPECT_EQ(printed, (std::vector<std::string>{"compressed code size too large\n", "15617 / 15616 bytes"}));
    EXPECT_FALSE(fs::exists(root() + "near.rk.png"));
    printed.clear();
    EXPECT_EQ(save_working_cart((root() + "near.rom").c_str()), 1);
    EXPECT_FALSE(fs::exists(root() + "near.rk.rom"));

    printed.clear();
    EXPECT_EQ(save_working_cart((root() + "near").c_str()), 0);
    EXPECT_EQ(printed, (std::vector<std::string>{"warning: compressed code too big", "to be exported or saved as png",
                                                 "15617 / 15616 bytes", "(saving .rk anyway)"}));
    ruma7_cart_ptr back(vemo_load_ruma7_cart((root() + "near.rk").c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->code), code);

    // An include line cannot be resolved: the image forms fail, the text form keeps the line.
    set_working(random_cart(16, "a=1\n#include other.lua\n"));
    for (const char *name : {"inc.png", "inc.rom"}) {
        printed.clear();
        EXPECT_EQ(save_working_cart((root() + name).c_str()), 1) << name;
        EXPECT_EQ(printed, std::vector<std::string>{"can not #include"});
    }
    printed.clear();
    EXPECT_EQ(save_working_cart((root() + "inc").c_str()), 0);
    EXPECT_EQ(printed, std::vector<std::string>{"can not #include"});
    EXPECT_NE(read_file(root() + "inc.rk").find("#include other.lua\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(root() + "inc.rk.png") || fs::exists(root() + "inc.rk.rom"));

    // A blank label is only a warning; a label with two colours none.
    set_working(random_cart(15, "print(1)"));
    printed.clear();
    EXPECT_EQ(save_working_cart((root() + "l.png").c_str()), 0);
    EXPECT_EQ(printed, (std::vector<std::string>{"warning: label is blank", "run cart and ctrl-7 to capture"}));
    pitem.cart->label = vemo_create_bitmap(128, 128, 8);
    std::memset(pitem.cart->label->pixels, 3, 128 * 128);
    printed.clear();
    EXPECT_EQ(save_working_cart((root() + "l.png").c_str()), 0);
    EXPECT_TRUE(printed_line("warning: label is blank"));
    pitem.cart->label->pixels[128 * 128 - 1] = 4;
    printed.clear();
    EXPECT_EQ(save_working_cart((root() + "l.png").c_str()), 0);
    EXPECT_TRUE(printed.empty());
}

// A failed write (no temporary can be made beside the file, the disk is full, the file may not be
// written, or the old file cannot be backed up when the save goes over another file) keeps the
// old file byte for byte, leaves the names and hashes alone, and is reported with the file and
// the reason of the step that failed (the backup folder, for the backup).
TEST_F(WorkingCartTest, FailedSaveKeepsTheOldFileWhole) {
    const std::string folder = root() + "games/";
    const std::string backup = user_folder() + "backup";
    fs::create_directories(folder);
    const bool root_user = geteuid() == 0; // root writes read-only files and folders
    enum class fault { read_only_folder, folder_at_temporary, full_disk, read_only_file, backup_is_a_file };
    const struct {
        const char *label;
        fault f;
        int error;
    } faults[] = {{"read-only folder", fault::read_only_folder, root_user ? EEXIST : EACCES},
                  {"folder at the temporary", fault::folder_at_temporary, EEXIST},
                  {"full disk", fault::full_disk, EFBIG},
                  {"read-only file", fault::read_only_file, EACCES},
                  {"backup/ is a file", fault::backup_is_a_file, ENOTDIR}};
    for (const char *name : {"game.rk", "game.rk.png", "game.rk.rom"}) {
        for (const auto &[label, f, error] : faults) {
            if (f == fault::read_only_file && root_user) continue;
            SCOPED_TRACE(std::string(name) + ", " + label);
            const std::string path = folder + name;
            set_working(random_cart(21, "old()"));
            ASSERT_EQ(save_working_cart(path.c_str()), 0);
            const std::string old_bytes = read_file(path);
            const std::string old_hash = pstate.saved_cart_hash;
            // The temporary the safe writer uses in the file's folder.
            const std::string temp = temporary_of(path);
            // The backup is made only when the save goes over a file other than the current one.
            const bool over_another = f == fault::backup_is_a_file;
            std::optional<file_size_limit> full;
            auto inject = [&] {
                switch (f) {
                case fault::full_disk: full.emplace(0); break;
                case fault::folder_at_temporary: fs::create_directory(temp); break;
                case fault::read_only_file: fs::permissions(path, fs::perms::owner_read); break;
                case fault::read_only_folder:
                    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
                    // Root writes into read-only folders: a folder in the temporary's place stops it.
                    if (access(folder.c_str(), W_OK) == 0) fs::create_directory(temp);
                    break;
                case fault::backup_is_a_file:
                    fs::remove_all(backup);
                    write_file(backup, "not a folder");
                    vemo_copy_text(pstate.cart_filename, sizeof pstate.cart_filename, (folder + "other.rk").c_str());
                    break;
                }
            };
            auto undo = [&] {
                full.reset();
                fs::permissions(folder, fs::perms::owner_all);
                fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
                std::error_code ec;
                fs::remove(temp, ec);
                if (fs::is_regular_file(backup)) fs::remove(backup);
                vemo_copy_text(pstate.cart_filename, sizeof pstate.cart_filename, path.c_str());
            };
            // Changed data and code, so a whole write would change the file.
            pitem.cart->sprite_flags[5] ^= 0x40;
            set_code(pitem.cart, "new()");
            write_failures.clear();

            inject();
            EXPECT_NE(save_working_cart(path.c_str()), 0);
            EXPECT_TRUE(read_file(path) == old_bytes);
            EXPECT_EQ(pstate.cart_filename, over_another ? folder + "other.rk" : path);
            undo();
            if (!over_another) {
                inject();
                printed.clear();
                do_quick_save(1);
                undo();
                inject();
                messages.clear();
                do_quick_save(0);
                undo();
                EXPECT_TRUE(printed_line("save failed"));
                EXPECT_EQ(messages, std::vector<std::string>{"**** save failed ****"});
            }
            const std::string said = "save failed: could not write " + (over_another ? backup + "/" : path) + " (" +
                                     std::strerror(error) + ")";
            EXPECT_EQ(write_failures, std::vector<std::string>(over_another ? 1 : 3, said));

            EXPECT_TRUE(read_file(path) == old_bytes);
            EXPECT_EQ(pstate.cart_filename, path);
            EXPECT_EQ(pstate.saved_cart_hash, old_hash);
            EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
            // Once the fault is gone the same save goes through.
            ASSERT_EQ(save_working_cart(path.c_str()), 0);
            EXPECT_NE(read_file(path), old_bytes);
        }
    }
}

// A cart read in part runs as read, but its file, which holds more, is not written over: neither
// by a save nor by a cstore into the running cart's file (a cart run from cstore/); "could not
// read", with what was left out. Saved under another name, the cart is whole there, and saves and
// stores go on as usual.
TEST_F(WorkingCartTest, ACartReadInPartIsNotWrittenBackOverItsFile) {
    const std::string folder = user_folder() + "cstore/games/";
    fs::create_directories(folder);
    std::string meta = "ruma-7 cartridge // x\nversion 43\n__lua__\nprint(1)\n";
    for (int i = 1; i <= 17; i++) meta += "__meta:m" + std::to_string(i) + "\nline\n";
    std::string script;
    while (script.size() <= size_t(RUMA7_CODE_MAX)) script += "-- a long script line\n";
    const struct {
        const char *name;
        std::string bytes;
        const char *reason;
        bool saved_elsewhere; // save() gives the name ".rk": another file
    } cases[] = {
        {"meta.rk", meta, "meta data over the limit", false},
        {"big.rk.rom", std::string(CART_32K_IMAGE_SIZE + 1, 'x'), "File too large", false},
        {"big.lua", script, "code over the limit", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + c.name;
        write_file(path, c.bytes);
        ASSERT_EQ(load_working_cart(path.c_str()), 0);
        write_failures.clear();
        const std::string refused = "could not read " + path + " (" + c.reason + ")";
        if (!c.saved_elsewhere) {
            EXPECT_EQ(save_working_cart(path.c_str()), 1);
            do_quick_save(0);
            EXPECT_EQ(write_failures, std::vector<std::string>(2, "save failed: " + refused));
            write_failures.clear();
        }
        EXPECT_EQ(cstore_cart_partial(path.c_str(), 0, 0x4300, 4, 0, 0), 2);
        EXPECT_EQ(write_failures, std::vector<std::string>{"cstore failed: " + refused});
        EXPECT_TRUE(read_file(path) == c.bytes);

        const std::string copy = folder + "copy_" + c.name + ".rk";
        ASSERT_EQ(save_working_cart(copy.c_str()), 0);
        EXPECT_EQ(save_working_cart(copy.c_str()), 0);
        EXPECT_EQ(cstore_cart_partial(copy.c_str(), 0, 0x4300, 4, 0, 0), 0);
        EXPECT_TRUE(read_file(path) == c.bytes);
    }
}

// A save over the cart's own file, by whatever name leads to it (a link among them), keeps the
// form the file was read in, whatever its name holds ("game.romhack.rk", "x.png", "t.rom"): a text
// cart stays a text cart with every line the save does not change, a PNG cart a PNG cart, a ROM
// file a ROM file. What that form cannot hold (meta data in a PNG cart, a label in a ROM file)
// fails with the form's reason, and a file read in part "could not read"; the file stays byte for
// byte each time.
TEST_F(WorkingCartTest, SaveOverItsOwnFileKeepsTheFormItWasReadIn) {
    const std::string folder = root() + "carts/";
    const std::string head = "ruma-7 cartridge // x\nversion 43\n__lua__\nprint(1)\n";
    // A comment row, which only a write-back gives back.
    const std::string text = head + "__gfx__\n-- the hero\n0123\n";
    const std::string scratch = home.path + "/scratch";
    make_cart_file(scratch + ".png", form::png, "picture");
    make_cart_file(scratch + ".rom", form::rom, "image");
    const std::string png = read_file(scratch + ".png"), rom = read_file(scratch + ".rom");
    const std::string big(CART_32K_IMAGE_SIZE + 1, 'x');
    const std::string form = "its form cannot hold all of it";
    enum class change { map, meta, label };
    const struct {
        const char *name, *link; // link: null, or a name beside that leads to the file
        const std::string &bytes;
        change what;
        cart_form written; // none: refused, with the verb and reason
        const char *verb, *reason;
    } cases[] = {
        {"game.romhack.rk", nullptr, text, change::map, cart_form::text, nullptr, nullptr},
        {"a.rom.lua", nullptr, text, change::map, cart_form::text, nullptr, nullptr},
        {"old.roms", nullptr, text, change::map, cart_form::text, nullptr, nullptr},
        {"x.rk.rom", nullptr, text, change::map, cart_form::text, nullptr, nullptr},
        {"t.rom", nullptr, text, change::map, cart_form::text, nullptr, nullptr},
        {"my.pngs.rk", nullptr, text, change::map, cart_form::text, nullptr, nullptr},
        {"x.png", nullptr, text, change::map, cart_form::text, nullptr, nullptr},
        {"a.png.rk", "b.rk.png", text, change::map, cart_form::text, nullptr, nullptr},
        {"pic.rk", nullptr, png, change::map, cart_form::png, nullptr, nullptr},
        {"pic.rk", nullptr, png, change::meta, cart_form::none, "write", form.c_str()},
        {"r.rom", nullptr, rom, change::map, cart_form::rom, nullptr, nullptr},
        {"r.rom", "alias.rk", rom, change::label, cart_form::none, "write", form.c_str()},
        {"big.rk.rom", "alias.rk", big, change::map, cart_form::none, "read", "File too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.link ? std::string(" by ") + c.link : ""));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string path = folder + c.name;
        write_file(path, c.bytes);
        std::string target = path;
        if (c.link) {
            target = folder + c.link;
            fs::create_symlink(c.name, target);
        }
        ASSERT_EQ(load_working_cart(path.c_str()), 0);
        write_failures.clear();
        if (c.verb && std::string(c.verb) == "write") {
            // A save that changes nothing leaves the file as it is.
            EXPECT_EQ(save_working_cart(target.c_str()), 0);
            EXPECT_TRUE(read_file(path) == c.bytes);
        }
        switch (c.what) {
        case change::map: pitem.cart->map->pixels[0] = 0x11; break;
        case change::meta: ASSERT_EQ(ruma7_cart_add_meta(pitem.cart, "__meta:notes", "hello\n", 6), 0); break;
        case change::label:
            pitem.cart->label = vemo_create_bitmap(128, 128, 8);
            std::memset(pitem.cart->label->pixels, 3, 128 * 128);
            break;
        }
        EXPECT_EQ(save_working_cart(target.c_str()), c.verb ? 1 : 0);
        EXPECT_TRUE(backups().empty());
        if (c.verb) {
            EXPECT_EQ(write_failures, std::vector<std::string>{std::string("save failed: could not ") + c.verb + " " +
                                                               target + " (" + c.reason + ")"});
            EXPECT_TRUE(read_file(path) == c.bytes);
            continue;
        }
        EXPECT_TRUE(write_failures.empty()) << write_failures.front();
        const std::string bytes = read_file(path);
        if (c.written == cart_form::text)
            EXPECT_EQ(bytes, text + "__map__\n11" + std::string(254, '0') + "\n");
        else if (c.written == cart_form::png)
            EXPECT_EQ(bytes.rfind("\x89PNG", 0), 0u);
        else
            EXPECT_EQ(bytes.size(), size_t(CART_32K_IMAGE_SIZE));
        ruma7_cart_ptr back(load_ruma7_cart_any_format(path.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->map->pixels[0], 0x11);
    }
    // Another file of that form is the user's choice: the cart is written there, what it cannot
    // hold left out, and the file read stays as it was.
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_file(folder + "a.rk", head + "__meta:notes__\nhello\n");
    ASSERT_EQ(load_working_cart((folder + "a.rk").c_str()), 0);
    EXPECT_EQ(save_working_cart((folder + "copy.png").c_str()), 0);
    EXPECT_EQ(read_file(folder + "copy.rk.png").rfind("\x89PNG", 0), 0u);
    EXPECT_TRUE(read_file(folder + "a.rk") == head + "__meta:notes__\nhello\n");
}

// A save over the cart's own file gives back every part it did not change byte for byte (text the
// console has no glyph for, a comment row), writes a changed part anew, and refuses, keeping the
// file, where a changed part holds lines it cannot give back.
TEST_F(WorkingCartTest, SaveOverItsOwnFileGivesBackWhatItDidNotChange) {
    const std::string folder = root() + "carts/";
    const std::string bytes = "ruma-7 cartridge // mine\nversion 43\n__lua__\n-- caf\xc3\xa9 \xe2\x82\xac\nprint(1)\n"
                              "__gfx__\n-- the hero\n0123\n";
    const struct {
        const char *name, *link;
        bool sprite; // a sprite pixel changed, else a map cell
        std::string written; // empty: refused
        const char *reason;
    } cases[] = {
        {"g.rk", nullptr, false, bytes + "__map__\n55" + std::string(254, '0') + "\n", nullptr},
        {"g.rk", nullptr, true, "", "line 7: a data row with other characters than its digits"},
        {"g.rk", "g.rk.png", false, bytes + "__map__\n55" + std::string(254, '0') + "\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.sprite ? " sprite" : " map") + (c.link ? c.link : ""));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string path = folder + c.name;
        write_file(path, bytes);
        std::string target = path;
        if (c.link) {
            target = folder + c.link;
            fs::create_symlink(c.name, target);
        }
        ASSERT_EQ(load_working_cart(path.c_str()), 0);
        if (c.sprite) pitem.cart->gfx->pixels[0] = 5;
        else pitem.cart->map->pixels[0] = 0x55;
        write_failures.clear();
        EXPECT_EQ(save_working_cart(target.c_str()), c.reason ? 1 : 0);
        if (c.reason) {
            EXPECT_EQ(write_failures, std::vector<std::string>{"save failed: could not write " + target + " (" + c.reason + ")"});
            EXPECT_TRUE(read_file(path) == bytes);
        } else {
            EXPECT_TRUE(write_failures.empty());
            EXPECT_EQ(read_file(path), c.written);
        }
        EXPECT_TRUE(backups().empty());
    }
}

// ---- The cart's own file ---------------------------------------------------------------------

// The cart's own file is the one holding the bytes the player last read or wrote there, whatever
// file it is: after the cart's own cstore into it, or the same bytes saved anew by another program
// (a new file), a save writes it back with every line it does not change, and says nothing. An
// edit made on disk, even one a cstore then stored into, is another cart's file: kept whole in
// backup/ and said, the edit there in full.
TEST_F(WorkingCartTest, TheCartsOwnFileIsTheOneHoldingTheBytesNoted) {
    const std::string own = user_folder() + "cstore/own.rk";
    const std::string bytes = "ruma-7 cartridge // my own words\nversion 42\n__lua__\nprint(1)\n"
                              "__gfx__\n-- the hero\n0123\n";
    const std::string edit = "ruma-7 cartridge // edited\nversion 43\n__lua__\n-- edited by the user\n";
    enum class before { own_store, same_bytes_anew, edit_then_store, edit };
    const struct {
        const char *what;
        before b;
        bool backed_up; // the file found kept in backup/, and said
    } rows[] = {
        {"the cart's own cstore", before::own_store, false},
        {"the same bytes saved anew", before::same_bytes_anew, false},
        {"an edit, then the cart's cstore", before::edit_then_store, true},
        {"an edit", before::edit, true},
    };
    ruma7_poke(&pstate, pstate.ram_cart, 0x8000, 0x5a);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(user_folder());
        fs::create_directories(user_folder() + "cstore");
        write_file(own, bytes);
        ASSERT_EQ(load_working_cart(own.c_str()), 0);
        if (row.b == before::edit || row.b == before::edit_then_store) {
            write_file(own + ".new", edit);
            fs::rename(own + ".new", own);
        }
        if (row.b == before::same_bytes_anew) {
            write_file(own + ".new", bytes);
            fs::rename(own + ".new", own);
        }
        if (row.b == before::own_store || row.b == before::edit_then_store) {
            ASSERT_EQ(cstore_cart_partial(own.c_str(), 0x2000, 0x8000, 1, 0, 0), 0);
        }
        const std::string found = read_file(own);
        pitem.cart->map->pixels[1] = 0x11;
        said_once.clear();
        ASSERT_EQ(save_working_cart(own.c_str()), 0);
        EXPECT_TRUE(write_failures.empty()) << write_failures.front();
        const std::vector<std::string> made = backups();
        if (row.backed_up) {
            ASSERT_EQ(made.size(), 1u);
            const std::string backup = user_folder() + "backup/" + made[0];
            EXPECT_TRUE(read_file(backup) == found);
            EXPECT_EQ(said_once, std::vector<std::string>{own + " changed on disk since it was read: kept as " + backup +
                                                          ", then written over"});
            // Written whole, in the writer's own header.
            EXPECT_EQ(read_file(own).rfind("ruma-7 cartridge // https://", 0), 0u);
        } else {
            EXPECT_TRUE(made.empty());
            EXPECT_TRUE(said_once.empty()) << said_once.front();
            // Every line the save does not change, the header's words, the version and the comment
            // row among them, byte for byte; the map row the save changed written anew.
            EXPECT_EQ(read_file(own), bytes + "__map__\n0011" + std::string(252, '0') + "\n");
        }
    }
}

// A file renamed to the cart's name just as the player replaces it is another cart's file: a
// save keeps it whole in backup/ and says so after it wrote the cart, or fails, the file put back,
// when no backup can be made; a cstore puts it back and is refused. The same after an edit on disk
// found at the save's read, when the whole write then fails: nothing claims the file was written
// over, and the edit is in backup/.
TEST_F(WorkingCartTest, AFileRenamedThereAsTheNameIsReplacedIsKept) {
    const std::string folder = user_folder() + "cstore/";
    const std::string own = folder + "own.rk", other = folder + "other.rk";
    const std::string bytes = "ruma-7 cartridge // mine\nversion 43\n__lua__\nprint(1)\n";
    const std::string another = "ruma-7 cartridge // another\nversion 43\n__lua__\n-- another program's\n";
    static std::string renamed_from, renamed_to;
    vemo_before_replace = [](const char *) {
        if (!renamed_from.empty()) fs::rename(renamed_from, renamed_to);
        renamed_from.clear();
    };
    enum class how { save, save_without_backup, cstore };
    for (const how h : {how::save, how::save_without_backup, how::cstore}) {
        SCOPED_TRACE(int(h));
        fs::remove_all(user_folder());
        fs::create_directories(folder);
        write_file(own, bytes);
        write_file(other, another);
        ASSERT_EQ(load_working_cart(own.c_str()), 0);
        if (h == how::save_without_backup) write_file(user_folder() + "backup", "a file in backup/'s place");
        renamed_from = other;
        renamed_to = own;
        write_failures.clear();
        said_once.clear();
        pitem.cart->map->pixels[0] = 0x11;
        ruma7_poke(&pstate, pstate.ram_cart, 0x8000, 0x5a);
        const int result = h == how::cstore ? cstore_cart_partial(own.c_str(), 0x2000, 0x8000, 1, 0, 0)
                                            : save_working_cart(own.c_str());
        EXPECT_TRUE(renamed_from.empty()) << "the name was never replaced";
        if (h == how::save) {
            EXPECT_EQ(result, 0);
            const std::vector<std::string> made = backups();
            ASSERT_EQ(made.size(), 1u);
            const std::string backup = user_folder() + "backup/" + made[0];
            EXPECT_EQ(read_file(backup), another);
            EXPECT_EQ(said_once, std::vector<std::string>{own + " changed on disk since it was read: kept as " + backup +
                                                          ", then written over"});
            EXPECT_EQ(read_file(own), bytes + "__map__\n11" + std::string(254, '0') + "\n");
            continue;
        }
        EXPECT_NE(result, 0);
        EXPECT_EQ(read_file(own), another);
        EXPECT_TRUE(said_once.empty()) << said_once.front();
        const std::string said = h == how::cstore
                                     ? "cstore failed: could not write " + own + " (changed on disk since it was read)"
                                     : "save failed: could not write " + user_folder() + "backup/ (Not a directory)";
        EXPECT_EQ(write_failures, std::vector<std::string>{said});
    }
    vemo_before_replace = nullptr;

    // An edit found at the save's read, and code the text form cannot carry: the whole write fails.
    fs::remove_all(user_folder());
    fs::create_directories(folder);
    write_file(own, bytes);
    ASSERT_EQ(load_working_cart(own.c_str()), 0);
    write_file(own + ".new", another);
    fs::rename(own + ".new", own);
    std::snprintf(pitem.cart->code, 64, "print(1)\n__gfx__\n");
    said_once.clear();
    EXPECT_NE(save_working_cart(own.c_str()), 0);
    for (const std::string &line : said_once) EXPECT_EQ(line.find("then written over"), std::string::npos) << line;
    EXPECT_EQ(read_file(own), another);
    const std::vector<std::string> made = backups();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(read_file(user_folder() + "backup/" + made[0]), another);
}

// The cart's own file replaced while it runs by a FIFO no writer opens, or by a link to an endless
// device or to standard input: a save fails at once, said as a file it could not read, and what is
// there stays; the cart was named on the command line (read as a regular file then).
TEST_F(WorkingCartTest, SaveOverAFifoAtTheCartsNameFailsAtOnce) {
    const std::string own = root() + "own.rk", fifo = root() + "stdin";
    write_file(own, "ruma-7 cartridge // mine\nversion 43\n__lua__\nprint(1)\n");
    vemo_name_input(own.c_str());
    ASSERT_EQ(load_working_cart(own.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::function<void()> replacements[] = {
        [&] { ASSERT_EQ(mkfifo(own.c_str(), 0600), 0); },
        [&] { fs::create_symlink("/dev/zero", own); },
        [&] { fs::create_symlink(fifo, own); },
    };
    for (const auto &replace : replacements) {
        fs::remove(own);
        replace();
        write_failures.clear();
        EXPECT_EQ(save_working_cart(own.c_str()), 1);
        EXPECT_EQ(write_failures,
                  std::vector<std::string>{"save failed: could not read " + own + " (No such device or address)"});
    }
    EXPECT_TRUE(fs::is_symlink(own));
    EXPECT_TRUE(backups().empty());
    vemo_name_input(nullptr);
}

TEST_F(WorkingCartTest, QuickSaveReportsInWords) {
    do_quick_save(1);
    do_quick_save(0);
    EXPECT_EQ(printed, std::vector<std::string>{"please speficy a filename"});
    EXPECT_EQ(messages, std::vector<std::string>{"*** no filename. not saved! ***"});

    fs::create_directories(user_folder() + "bbs/carts");
    const std::string bbs = user_folder() + "bbs/carts/12345.rk.png";
    std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", bbs.c_str());
    printed.clear();
    messages.clear();
    do_quick_save(1);
    do_quick_save(0);
    EXPECT_EQ(printed, std::vector<std::string>{"can not overwrite bbs cart"});
    EXPECT_EQ(messages, std::vector<std::string>{"* can not overwrite bbs cart! *"});
    EXPECT_FALSE(fs::exists(bbs));

    // Console lines show the folder below the root and below the current folder.
    fs::create_directories(root() + "games/old");
    std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%sgames/old/jump", root().c_str());
    struct shown_case {
        const char *current, *line;
    };
    for (const shown_case &k : {shown_case{"", "saved games/old/jump.rk"}, shown_case{"games/", "saved old/jump.rk"},
                                shown_case{"games/old/", "saved jump.rk"}, shown_case{"music/", "saved games/old/jump.rk"}}) {
        std::snprintf(pstate.current_directory, sizeof pstate.current_directory, "%s", k.current);
        printed.clear();
        do_quick_save(1);
        EXPECT_EQ(printed, std::vector<std::string>{k.line});
    }
    messages.clear();
    do_quick_save(0);
    EXPECT_EQ(messages, std::vector<std::string>{"saved jump.rk"});
    EXPECT_TRUE(fs::exists(root() + "games/old/jump.rk"));
    EXPECT_TRUE(backups().empty());
}

TEST_F(WorkingCartTest, BackupOfTheWorkingCartTakesTheFormOfItsName) {
    static int joins = 0;
    joins = 0;
    cart_service.join_code_tabs = [] { joins++; };
    set_working(random_cart(31, "backup()"));
    EXPECT_EQ(save_backup_ex("/elsewhere/thing.rk.png", nullptr, 0), 0);
    EXPECT_EQ(save_backup_ex("", nullptr, 0), 0);
    EXPECT_EQ(save_backup_ex("/elsewhere/thing.rk.rom", nullptr, 0), 0);
    EXPECT_EQ(joins, 3);
    EXPECT_EQ(backups(), (std::vector<std::string>{"thing.rk.png", "thing.rk.rom", "untitled.rk"}));
    for (const char *name : {"thing.rk.png", "untitled.rk", "thing.rk.rom"}) {
        ruma7_cart_ptr back(load_ruma7_cart_any_format((user_folder() + "backup/" + name).c_str()));
        ASSERT_TRUE(back) << name;
        sync_shared_gfx_to_map(back.get());
        expect_same_cart(pitem.cart, back.get());
    }
    EXPECT_TRUE(ruma7_cart_ptr(load_ruma7_cart_png((user_folder() + "backup/thing.rk.png").c_str())));
    // Nothing at the name: nothing to keep, and no failure.
    EXPECT_EQ(save_backup("/no/such/file.rk", "/no/such/file.rk"), 0);
    EXPECT_EQ(backups().size(), 3u);
}

// A dated backup never replaces a file in backup/: with its name and the first numbered one
// taken for this second and the next ones, each backup takes the next free number, put before the
// name's whole extension so that it still opens as a cart. A failed write leaves nothing there
// and names the backup it could not write: with all its numbered names taken, the last of them,
// and a save over the file is refused, said so.
TEST_F(WorkingCartTest, DatedBackupsTakeTheNextFreeName) {
    set_working(random_cart(32, "numbered()"));
    write_file(root() + "notes", "the user's notes");
    write_file(root() + ".hid.lua", "the user's notes");
    const std::string backup = user_folder() + "backup/";
    fs::create_directories(backup);
    // STAMP_STEM.EXT and STAMP_STEM_1.EXT ... STAMP_STEM_(numbers-1).EXT for three seconds still to
    // come, then a wait for the first of them: the saves that follow fall in them however slow the
    // planting is (planted too late, it is tried again further ahead).
    auto plant = [&](const std::string &stem, const std::string &ext, int numbers) {
        std::vector<std::string> planted;
        std::time_t planted_to = 0; // the seconds of an earlier try, which stay planted
        for (std::time_t lead = 1;; lead *= 2) {
            const std::time_t first = std::time(nullptr) + lead;
            for (std::time_t t = std::max(first, planted_to); t < first + 3; t++) {
                std::tm utc{};
                gmtime_r(&t, &utc);
                char stamp[32];
                std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S_", &utc);
                for (int n = 0; n < numbers; n++) {
                    const std::string name = stamp + stem + (n ? "_" + std::to_string(n) : "") + ext;
                    write_file(backup + name, "planted " + name);
                    planted.push_back(name);
                }
            }
            planted_to = first + 3;
            if (std::time(nullptr) >= first) continue;
            while (std::time(nullptr) < first) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return planted;
        }
    };
    const struct {
        const char *name; // under the root
        bool copy;        // the file there copied; otherwise the working cart written by the name
        std::string stem, ext;
    } cases[] = {{"thing.rk.png", false, "thing", ".rk.png"}, {"old.rk", false, "old", ".rk"},
                 {"notes", true, "notes", ""}, {".hid.lua", true, ".hid", ".lua"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> planted = plant(c.stem, c.ext, 2);
        const std::vector<std::string> before = backups();
        const std::string path = root() + c.name;
        for (int i = 0; i < 2; i++) {
            // A version of its own each time: the same bytes again would be held by the first.
            if (c.copy) write_file(path, "the user's notes, version " + std::to_string(i));
            else pitem.cart->sprite_flags[0] ^= 1;
            ASSERT_EQ(save_backup(path.c_str(), c.copy ? path.c_str() : nullptr), 0);
        }
        for (const std::string &name : planted)
            EXPECT_EQ(read_file(backup + name), "planted " + name);
        std::vector<std::string> made;
        for (const std::string &name : backups())
            if (std::find(before.begin(), before.end(), name) == before.end()) made.push_back(name);
        ASSERT_EQ(made.size(), 2u);
        for (const std::string &name : made) {
            // STAMP_STEM_N.EXT, N from 2 on.
            ASSERT_GT(name.size(), 17 + c.stem.size()) << name;
            const std::string tail = name.substr(16 + c.stem.size()); // "_N.EXT"
            EXPECT_EQ(name.substr(16, c.stem.size()), c.stem) << name;
            EXPECT_EQ(tail, "_" + std::to_string(std::atoi(tail.c_str() + 1)) + c.ext) << name;
            EXPECT_GE(std::atoi(tail.c_str() + 1), 2) << name;
            if (c.copy) {
                EXPECT_EQ(read_file(backup + name).rfind("the user's notes, version ", 0), 0u);
                continue;
            }
            ruma7_cart_ptr back(load_ruma7_cart_any_format((backup + name).c_str()));
            ASSERT_TRUE(back) << name;
            sync_shared_gfx_to_map(back.get());
            back->sprite_flags[0] = pitem.cart->sprite_flags[0]; // the versions' one difference
            expect_same_cart(pitem.cart, back.get());
        }
    }
    // The backup a failure names: BACKUP/STAMP_NAME, and its reason.
    auto expect_named = [&](const std::string &name, int error) {
        const backup_failure &f = last_backup_failure;
        EXPECT_EQ(f.error, error);
        EXPECT_FALSE(f.read);
        EXPECT_EQ(f.path.size(), backup.size() + 16 + name.size()) << f.path;
        EXPECT_EQ(f.path.substr(0, backup.size()), backup) << f.path;
        EXPECT_EQ(f.path.substr(f.path.size() - name.size()), name) << f.path;
    };
    const std::vector<std::string> before = backups();
    {
        file_size_limit full(0);
        EXPECT_EQ(save_backup((root() + "thing.rk.png").c_str(), nullptr), 1);
        expect_named("thing.rk.png", EFBIG);
        EXPECT_EQ(save_backup((root() + "notes").c_str(), (root() + "notes").c_str()), 1);
        expect_named("notes", EFBIG);
    }
    EXPECT_EQ(backups(), before);
    // A backup whose name cannot be made says why.
    errno = 0;
    const std::string long_name = std::string(1010, 'n') + ".rk";
    EXPECT_EQ(save_backup((root() + long_name).c_str(), nullptr), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    expect_named(long_name, ENAMETOOLONG);
    EXPECT_EQ(backups(), before);

    // All 1000 names of the second taken: a save over a.rk is refused, names the last of them.
    write_file(root() + "a.rk", "the user's a.rk");
    write_failures.clear();
    const std::vector<std::string> taken = plant("a", ".rk", 1000);
    EXPECT_EQ(save_working_cart((root() + "a.rk").c_str()), 1);
    EXPECT_EQ(read_file(root() + "a.rk"), "the user's a.rk");
    expect_named("a_999.rk", EEXIST);
    const std::string named = last_backup_failure.path.substr(backup.size());
    EXPECT_NE(std::find(taken.begin(), taken.end(), named), taken.end()) << named;
    EXPECT_EQ(write_failures,
              std::vector<std::string>{"save failed: could not write " + backup + named + " (File exists)"});
    std::vector<std::string> all_taken = before;
    all_taken.insert(all_taken.end(), taken.begin(), taken.end());
    std::sort(all_taken.begin(), all_taken.end());
    EXPECT_EQ(backups(), all_taken);
}

// A dated backup whose bytes are those of any backup of its file is not written again: that
// backup is named as holding them. A cart changed and changed back gets one backup of each
// version, whatever the order of the stamps.
TEST_F(WorkingCartTest, UnchangedBackupIsNotWrittenAgain) {
    set_working(random_cart(33, "same()"));
    write_file(root() + "notes", "the user's notes");
    for (const char *name : {"same.rk", "notes"}) {
        SCOPED_TRACE(name);
        const std::string path = root() + name;
        const char *copy = name == std::string("notes") ? path.c_str() : nullptr;
        const size_t before = backups().size();
        ASSERT_EQ(save_backup(path.c_str(), copy), 0);
        ASSERT_TRUE(last_backup.made);
        const std::string first = last_backup.path;
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(save_backup(path.c_str(), copy), 0);
            EXPECT_FALSE(last_backup.made);
            EXPECT_EQ(last_backup.path, first);
        }
        EXPECT_EQ(backups().size(), before + 1);
    }
    // A change is backed up; changed back, the first backup holds it.
    const size_t before = backups().size();
    for (int i = 0; i < 2; i++) {
        pitem.cart->sprite_flags[0] ^= 1;
        ASSERT_EQ(save_backup((root() + "same.rk").c_str(), nullptr), 0);
        EXPECT_EQ(last_backup.made, i == 0);
    }
    EXPECT_EQ(backups().size(), before + 1);

    // Any backup of the file holding the bytes counts, whatever the stamps say: a backup stamped
    // ahead of the clock (here of the same size, one byte apart) does not make every call write,
    // and calls that go back and forth between versions keep one file of each.
    const std::string path = root() + "ahead.rk";
    set_working(random_cart(34, "ahead()"));
    pitem.cart->sprite_flags[0] = 0;
    ASSERT_EQ(storage_save_cart_file(pitem.cart, path.c_str()), 0);
    std::string ahead = read_file(path);
    ahead.back() ^= 1;
    write_file(user_folder() + "backup/29991231_235959_ahead.rk", ahead);
    const size_t with_ahead = backups().size();
    for (int i = 0; i < 100; i++) ASSERT_EQ(save_backup(path.c_str(), nullptr), 0);
    EXPECT_EQ(backups().size(), with_ahead + 1);
    EXPECT_FALSE(last_backup.made);
    for (int i = 0; i < 60; i++) {
        pitem.cart->sprite_flags[0] = uint8_t(i % 3);
        ASSERT_EQ(save_backup(path.c_str(), nullptr), 0);
        EXPECT_EQ(last_backup.made, i == 1 || i == 2) << i;
    }
    EXPECT_EQ(backups().size(), with_ahead + 3);
}

TEST_F(WorkingCartTest, ExternalChangesAreThoseMatchingNoKnownState) {
    EXPECT_FALSE(detect_external_changes()); // no file name
    const std::string path = root() + "ext.rk";
    ruma7_cart_ptr a(random_cart(41, "a()"));
    ASSERT_EQ(vemo_save_ruma7_cart(a.get(), path.c_str()), 0);
    ASSERT_EQ(load_working_cart(path.c_str()), 0);
    EXPECT_FALSE(detect_external_changes());

    // Edited in the player only: the file still holds the cart as loaded.
    pitem.cart->sprite_flags[1] ^= 2;
    EXPECT_FALSE(detect_external_changes());
    // Saved: the file holds the saved cart.
    ASSERT_EQ(save_working_cart(path.c_str()), 0);
    EXPECT_FALSE(detect_external_changes());
    // Another program wrote something else there.
    ruma7_cart_ptr b(random_cart(42, "b()"));
    ASSERT_EQ(vemo_save_ruma7_cart(b.get(), path.c_str()), 0);
    EXPECT_TRUE(detect_external_changes());
    // An unreadable file is no change.
    write_file(path, "garbage");
    EXPECT_FALSE(detect_external_changes());
}
