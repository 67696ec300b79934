// reload() and cstore() with cart files: host names of cart-given names, the access stall, the
// limit on distinct targets, the change mask, and the cstore patch applied at install.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../cart/cart_fixture.h"
#include "../support/cstore_readback.h"
#include "../support/file_size_limit.h"
#include "cart/data_area.h"
#include "cart/image.h"
#include "cart/png_cart.h"
#include "cart/text_cart.h"
#include "framework/charset.h"
#include "framework/host.h"
#include "framework/png.h"
#include "storage_fixture.h"

namespace {

namespace fs = std::filesystem;

struct CstoreTest : StorageTest {
    std::string cstore_folder() const { return user_folder() + "cstore/"; }
    std::string host_name(const std::string &name) const {
        char out[1024];
        EXPECT_TRUE(ruma7_cstore_name_to_path(name.data(), int(name.size()), out)) << name;
        return out;
    }
    void SetUp() override {
        StorageTest::SetUp();
        fs::create_directories(cstore_folder());
    }
    static std::vector<uint8_t> data_area(const ruma7_cart *c) {
        std::vector<uint8_t> bytes(RUMA7_DATA_AREA_SIZE);
        for (int a = 0; a < RUMA7_DATA_AREA_SIZE; a++)
            bytes[size_t(a)] = uint8_t(ruma7_peek(nullptr, c, a));
        return bytes;
    }
    static void fill_console(int from, int count, int seed) {
        for (int i = 0; i < count; i++)
            ruma7_poke(&pstate, pstate.ram_cart, from + i, (i * 37 + seed) & 255);
    }
    static bool mask_bit(const ruma7_cart *c, int a) { return (c->change_mask[a >> 3] >> (a & 7)) & 1; }
};

} // namespace

// Cart-given names become files strictly inside the cstore folder, or nothing.
TEST_F(CstoreTest, NamesResolveInsideTheCstoreFolderOrNotAtAll) {
    const std::string folder = cstore_folder();
    struct name_case {
        std::string name;
        const char *inside; // the file below the folder, or null when refused
    };
    const std::vector<name_case> cases = {
        {"save.rk", "save.rk"},
        {"/save.rk", "save.rk"}, // absolute names are taken below the folder
        {"sub/save.rk.png", "sub/save.rk.png"},
        {"sub//save.rk", "sub/save.rk"}, // normalised
        {"./save.rk", "save.rk"},
        {"sub/./save.rk/", "sub/save.rk"},
        {"", nullptr},
        {"/", nullptr},
        {".", nullptr},
        {"/./", nullptr},
        {"//save.rk", nullptr},
        {"//", nullptr},
        {"..", nullptr},
        {"../save.rk", nullptr},
        {"sub/../../save.rk", nullptr},
        {"/..", nullptr},
        {"a..b", nullptr}, // any ".." at all
        {std::string("a\0b.rk", 6), nullptr},
        {std::string("save.rk\0", 8), nullptr},
        {std::string(1023, 'n'), nullptr}, // does not fit with the folder
        {std::string(1000 - folder.size(), 'n'), "long"},
        // The patches ("__" at the top of the folder) however the name spells them.
        {"__" + std::string(40, 'c') + ".rk", nullptr},
        {"/__" + std::string(40, 'c') + ".rk", nullptr},
        {"./__x.rk", nullptr},
        {"/.//__x.rk", nullptr},
        {"sub/__x.rk", "sub/__x.rk"}, // below a folder: no patch
        // Control characters.
        {"a\nb.rk", nullptr},
        {"a\rb.rk", nullptr},
        {"a\x1b[2J.rk", nullptr},
        {"a\x7f.rk", nullptr},
        {"\tsave.rk", nullptr},
    };
    for (const name_case &k : cases) {
        SCOPED_TRACE(k.name.size() > 40 ? std::to_string(k.name.size()) + " characters" : k.name);
        char out[1024];
        std::memset(out, 'x', sizeof out);
        const bool ok = ruma7_cstore_name_to_path(k.name.data(), int(k.name.size()), out);
        EXPECT_EQ(ok, k.inside != nullptr);
        if (!ok) {
            EXPECT_STREQ(out, "");
            continue;
        }
        const std::string expected = std::strcmp(k.inside, "long") == 0 ? folder + k.name : folder + k.inside;
        EXPECT_EQ(out, expected);
        // Lexically inside the folder, not the folder itself.
        const fs::path normal = fs::path(out).lexically_normal();
        EXPECT_EQ(normal.string().rfind(folder, 0), 0u);
        EXPECT_GT(normal.string().size(), folder.size());
    }
    // The name is taken by its length: what follows is not read.
    char out[1024];
    EXPECT_TRUE(ruma7_cstore_name_to_path("abc/../x", 3, out));
    EXPECT_EQ(out, folder + "abc");
    EXPECT_FALSE(ruma7_cstore_name_to_path(nullptr, 4, out));

    const std::string hash(40, 'c');
    EXPECT_EQ(get_sandboxed_cstore_filename(hash.c_str()), folder + "__" + hash + ".rk");
    ruma7_prefix_with_cstore_path("name.rk", "pre_", out);
    EXPECT_EQ(out, folder + "pre_name.rk");
}

// Symbolic links inside the folder lead neither out of it nor to a patch.
TEST_F(CstoreTest, NamesDoNotFollowLinksOutOfTheFolderOrToAPatch) {
    const std::string folder = cstore_folder(), outside = home.path + "/outside";
    fs::create_directories(outside);
    fs::create_directories(folder + "sub");
    write_file(folder + "__" + std::string(40, 'c') + ".rk", "patch");
    fs::create_symlink(folder + "__" + std::string(40, 'c') + ".rk", folder + "to_patch.rk");
    fs::create_symlink(outside, folder + "out");
    fs::create_symlink(outside + "/x.rk", folder + "outside.rk");
    fs::create_symlink(home.path + "/nowhere/x.rk", folder + "dangling.rk");
    fs::create_symlink(folder + "sub", folder + "sub_link");
    // Refused, the path is given with the reason: a link that leads nowhere (outside.rk's file
    // is not there either) could not be read.
    const std::pair<const char *, int> refused[] = {{"to_patch.rk", EPERM},
                                                    {"out/x.rk", EPERM},
                                                    {"out", EPERM},
                                                    {"outside.rk", VEMO_EDANGLING},
                                                    {"dangling.rk", VEMO_EDANGLING}};
    for (const auto &[name, reason] : refused) {
        char out[1024];
        errno = 0;
        EXPECT_FALSE(ruma7_cstore_name_to_path(name, int(std::strlen(name)), out)) << name;
        EXPECT_EQ(out, folder + name);
        EXPECT_EQ(errno, reason) << name;
    }
    // A link that stays inside is followed as the disk follows it.
    EXPECT_EQ(host_name("sub_link/x.rk"), folder + "sub_link/x.rk");
    EXPECT_EQ(cstore_cart_partial((folder + "sub_link/x.rk").c_str(), 0, 0, 4, 0, 0), 0);
    EXPECT_TRUE(fs::exists(folder + "sub/x.rk"));
}

TEST_F(CstoreTest, ReloadStallsOnlyForAnotherFile) {
    ruma7_cart_ptr c(random_cart(1, ""));
    const std::string a = host_name("a.rk"), b = host_name("b.rk");
    ASSERT_EQ(vemo_save_ruma7_cart(c.get(), a.c_str()), 0);
    ASSERT_EQ(vemo_save_ruma7_cart(c.get(), b.c_str()), 0);

    ASSERT_EQ(reload_cart_partial(a.c_str(), 0, 0, 16), 0);
    EXPECT_EQ(pstate.file_access_stall, 30);
    EXPECT_EQ(pstate.file_access_cooldown, 150);
    EXPECT_EQ(pstate.last_reload_filename, a);
    // The frames go by; the same file again causes no stall.
    pstate.file_access_stall = 0;
    pstate.file_access_cooldown -= 5;
    ASSERT_EQ(reload_cart_partial(a.c_str(), 0, 0, 16), 0);
    EXPECT_EQ(pstate.file_access_stall, 0);
    EXPECT_EQ(pstate.file_access_cooldown, 145);

    struct stall_case {
        int cooldown, stall;
    };
    // Another file: 30 less the cooldown left, at least 2.
    for (const stall_case &k : {stall_case{140, 2}, stall_case{29, 2}, stall_case{27, 3}, stall_case{10, 20},
                                stall_case{1, 29}, stall_case{0, 30}}) {
        pstate.file_access_cooldown = k.cooldown;
        ASSERT_EQ(reload_cart_partial(pstate.last_reload_filename == a ? b.c_str() : a.c_str(), 0, 0, 1), 0);
        EXPECT_EQ(pstate.file_access_stall, k.stall) << k.cooldown;
        EXPECT_EQ(pstate.file_access_cooldown, 150);
    }
}

TEST_F(CstoreTest, ReloadCopiesTheFileBytesIntoConsoleMemory) {
    ruma7_cart_ptr c(random_cart(2, ""));
    const std::string path = host_name("src.rk");
    ASSERT_EQ(vemo_save_ruma7_cart(c.get(), path.c_str()), 0);
    const std::vector<uint8_t> file = data_area(c.get());

    // Sprite flags to the start of general RAM, and the whole data area in place.
    ASSERT_EQ(reload_cart_partial(path.c_str(), 0x4300, 0x3000, 0x100), 0);
    for (int i = 0; i < 0x100; i++)
        ASSERT_EQ(pstate.ram[0x4300 + i], file[0x3000 + size_t(i)]) << i;
    ASSERT_EQ(reload_cart_partial(path.c_str(), 0, 0, 0x4300), 0);
    EXPECT_EQ(data_area(pstate.ram_cart), file);
    // Addresses wrap at 64 KB: the last source bytes of the area then 0x0000 on.
    ASSERT_EQ(reload_cart_partial(path.c_str(), 0x4400, 0x42fe - 0x10000, 4), 0);
    EXPECT_EQ(pstate.ram[0x4400], file[0x42fe]);
    EXPECT_EQ(pstate.ram[0x4401], file[0x42ff]);
    EXPECT_EQ(pstate.ram[0x4402], 0); // 0x4300 of a file reads 0
    // A source that is no cart leaves memory as it was.
    fill_console(0, 0x4300, 9);
    const std::vector<uint8_t> before = data_area(pstate.ram_cart);
    write_file(host_name("junk.rk"), "not a cart");
    EXPECT_EQ(reload_cart_partial(host_name("junk.rk").c_str(), 0, 0, 0x4300), 1);
    EXPECT_EQ(reload_cart_partial(host_name("none.rk").c_str(), 0, 0, 0x4300), 1);
    EXPECT_EQ(data_area(pstate.ram_cart), before);
}

// The read record is not installed: the shared half comes from the sprite sheet, whatever the
// file's map section says.
TEST_F(CstoreTest, ReloadOfATextCartTakesTheSharedHalfFromItsSpriteSheet) {
    std::string text = "ruma-7 cartridge // x\nversion 43\n__gfx__\n";
    for (int r = 0; r < 128; r++)
        text += std::string(128, r < 64 ? '0' : "0123456789abcdef"[r % 16]) + "\n";
    text += "__map__\n";
    for (int r = 0; r < 64; r++)
        text += std::string(256, r < 32 ? '0' : '7') + "\n";
    const std::string path = host_name("shared.rk");
    write_file(path, text);
    ASSERT_EQ(reload_cart_partial(path.c_str(), 0x1000, 0x1000, 0x1000), 0);
    for (int a = 0x1000; a < 0x2000; a++) {
        const int row = a / 64, nibble = row % 16;
        ASSERT_EQ(ruma7_peek(&pstate, pstate.ram_cart, a), nibble * 17) << std::hex << a;
    }
}

// The target list holds whole names: "t1" and "t10" are two files, so the 65th distinct name is
// refused even when it is a prefix of a listed one.
TEST_F(CstoreTest, SixtyFourDistinctTargetsThenRefused) {
    fill_console(0x4300, 16, 3);
    for (int i = 63; i >= 0; i--)
        ASSERT_EQ(cstore_cart_partial(host_name("t" + std::to_string(i + 10) + ".rk").c_str(), 0, 0x4300, 16, 0, 0), 0)
            << i;
    EXPECT_EQ(cstore_target_list.count, 64);
    EXPECT_EQ(pstate.file_access_stall, 30);
    // "t10.r" is a prefix of the listed "t10.rk", yet another file: refused like the others, and
    // said as the other failures are (the messages layer says each once).
    const std::string extra[] = {host_name("t1.rk"), host_name("t7.rk"), host_name("t10.r"), host_name("x.rk")};
    for (const std::string &name : extra) {
        pstate.file_access_stall = 0;
        write_failures.clear();
        EXPECT_EQ(cstore_cart_partial(name.c_str(), 0, 0x4300, 16, 0, 0), 3) << name;
        EXPECT_FALSE(fs::exists(name));
        EXPECT_EQ(pstate.file_access_stall, 0); // nothing happened
        EXPECT_EQ(write_failures, std::vector<std::string>{"cstore failed: could not write " + name +
                                                           " (too many files written in a minute)"});
    }
    // The listed files still take stores.
    EXPECT_EQ(cstore_cart_partial(host_name("t10.rk").c_str(), 16, 0x4300, 16, 0, 0), 0);
    EXPECT_EQ(cstore_cart_partial(host_name("t73.rk").c_str(), 16, 0x4300, 16, 0, 0), 0);
    EXPECT_EQ(cstore_target_list.count, 64);
    ruma7_cart_ptr back(vemo_load_ruma7_cart(host_name("t73.rk").c_str()));
    ASSERT_TRUE(back);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(ruma7_peek(nullptr, back.get(), i), pstate.ram[0x4300 + i % 16]) << i;
}

TEST_F(CstoreTest, StoreIntoAnExistingFileKeepsTheRestAndWritesItsForm) {
    ruma7_cart_ptr c(random_cart(4, "print('kept')"));
    fill_console(0x4300, 0x100, 5);
    for (const char *name : {"f.rk", "f.rk.png", "f.rk.rom"}) {
        SCOPED_TRACE(name);
        const std::string path = host_name(name);
        ASSERT_EQ(storage_save_cart_file(c.get(), path.c_str()), 0);
        ruma7_cart_ptr expected(load_ruma7_cart_any_format(path.c_str()));
        ASSERT_EQ(cstore_cart_partial(path.c_str(), 0x3100, 0x4300, 0x100, 0, 0), 0);
        EXPECT_EQ(pstate.last_reload_filename, path);
        ruma7_cart_ptr back(load_ruma7_cart_any_format(path.c_str()));
        ASSERT_TRUE(back);
        for (int i = 0; i < 0x100; i++)
            ruma7_cart_poke(expected.get(), 0x3100 + uint32_t(i), pstate.ram[0x4300 + i]);
        EXPECT_EQ(data_area(back.get()), data_area(expected.get()));
        EXPECT_STREQ(back->code, "print('kept')");
        if (std::strstr(name, ".rom")) {
            // The ROM file holds the data area as console memory shows it.
            const std::string bytes = read_file(path);
            ASSERT_EQ(bytes.size(), size_t(CART_32K_IMAGE_SIZE));
            EXPECT_EQ(bytes.substr(0x3100, 0x100), std::string(reinterpret_cast<const char *>(&pstate.ram[0x4300]), 0x100));
        }
        if (std::strstr(name, ".png")) {
            EXPECT_EQ(read_file(path).rfind("\x89PNG", 0), 0u);
        }
    }
}

TEST_F(CstoreTest, FailedStoreReportsTwoAndTheWorkingCartKeepsTheBytes) {
    fill_console(0x4300, 8, 11);
    const std::string path = host_name("no_such_folder/x.rk");
    EXPECT_EQ(cstore_cart_partial(path.c_str(), 0x2000, 0x4300, 8, 1, 1), 2);
    EXPECT_FALSE(fs::exists(path));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(ruma7_peek(nullptr, pitem.cart, 0x2000 + i), pstate.ram[0x4300 + i]);

    // A full disk: the old target stays whole, and no temporary is left.
    const std::string target = host_name("full.rk");
    ruma7_cart_ptr c(random_cart(8, ""));
    ASSERT_EQ(vemo_save_ruma7_cart(c.get(), target.c_str()), 0);
    const std::string old_bytes = read_file(target);
    {
        file_size_limit full(0);
        EXPECT_EQ(cstore_cart_partial(target.c_str(), 0, 0x4300, 8, 0, 0), 2);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_of(target))));
    EXPECT_TRUE(read_file(target) == old_bytes);
}

// The mask bit follows the address the byte really went to: wrapped at 64 KB, and only inside the
// data area.
TEST_F(CstoreTest, MaskModeMarksExactlyTheWrittenDataBytes) {
    fill_console(0x4300, 0x400, 13);
    struct mask_case {
        int dest, count;
        int first, last; // the marked range, last excluded
    };
    const std::vector<mask_case> cases = {
        {0x3100, 0x100, 0x3100, 0x3200},
        {0x4200, 0x200, 0x4200, 0x4300},    // runs past the data area
        {-16, 32, 0x0000, 0x0010},          // wraps to 0xfff0 and on to 0x0000
        {0x10100, 8, 0x0100, 0x0108},       // beyond 64 KB
        {0x7ffffff8, 0x10, 0x0000, 0x0008}, // the sum passes the int range
        {0x4300, 0x100, 0, 0},              // general RAM only
    };
    for (const mask_case &k : cases) {
        SCOPED_TRACE(k.dest);
        const std::string path = host_name("mask.rk");
        fs::remove(path);
        cstore_target_list.count = 0;
        ASSERT_EQ(cstore_cart_partial(path.c_str(), k.dest, 0x4300, k.count, 0, 1), 0);
        ruma7_cart_ptr back(vemo_load_ruma7_cart(path.c_str()));
        ASSERT_TRUE(back);
        for (int a = 0; a < RUMA7_DATA_AREA_SIZE; a++) {
            const bool marked = a >= k.first && a < k.last;
            ASSERT_EQ(mask_bit(back.get(), a), marked) << std::hex << a;
            if (marked) {
                const int i = int((uint32_t(a) - uint32_t(k.dest)) & 0xffff);
                ASSERT_EQ(ruma7_peek(nullptr, back.get(), a), pstate.ram[0x4300 + i]) << std::hex << a;
            }
        }
    }
    // Without mask mode a new target keeps the all-set mask of a new record.
    const std::string plain = host_name("plain.rk");
    ASSERT_EQ(cstore_cart_partial(plain.c_str(), 0, 0x4300, 4, 0, 0), 0);
    ruma7_cart_ptr back(vemo_load_ruma7_cart(plain.c_str()));
    ASSERT_TRUE(back);
    EXPECT_TRUE(mask_bit(back.get(), 0x42ff) && mask_bit(back.get(), 0x100));
}

// cstore without a file name: the bytes go into the working cart and its patch; the next install
// of the same cart brings back exactly the patched bytes.
TEST_F(CstoreTest, PatchMarkingOnlyTheMusicRestoresExactlyTheMusic) {
    ruma7_cart_ptr original(random_cart(20, "music()"));
    const std::string file = pstate.root_folder + std::string("song.rk");
    ASSERT_EQ(vemo_save_ruma7_cart(original.get(), file.c_str()), 0);
    ASSERT_EQ(load_working_cart(file.c_str()), 0);
    const std::vector<uint8_t> loaded = data_area(pitem.cart);
    const std::string patch = get_sandboxed_cstore_filename(pstate.saved_cart_hash);

    // New music in console memory, stored as the running cart does.
    fill_console(0x3100, 0x100, 77);
    std::vector<uint8_t> music(pstate.ram + 0x3100, pstate.ram + 0x3200);
    ASSERT_NE(std::vector<uint8_t>(loaded.begin() + 0x3100, loaded.begin() + 0x3200), music);
    ASSERT_EQ(cstore_cart_partial(patch.c_str(), 0x3100, 0x3100, 0x100, 1, 1), 0);
    std::vector<uint8_t> expected = loaded;
    std::copy(music.begin(), music.end(), expected.begin() + 0x3100);
    EXPECT_EQ(data_area(pitem.cart), expected); // the working cart at once

    // The rest of console memory changes too, but only the music was stored.
    fill_console(0, 0x3100, 99);
    vemo_destroy_ruma7_cart(pitem.cart);
    pitem.cart = vemo_create_ruma7_cart();
    ASSERT_EQ(load_working_cart(file.c_str()), 0);
    EXPECT_EQ(data_area(pitem.cart), expected);
    EXPECT_EQ(pstate.cart_filename, file);
    // The patch keeps its name: it belongs to the cart as loaded.
    EXPECT_EQ(get_sandboxed_cstore_filename(pstate.saved_cart_hash), patch);
    // Another cart finds no patch of its own.
    ruma7_cart_ptr other(random_cart(21, "other()"));
    ASSERT_EQ(vemo_save_ruma7_cart(other.get(), file.c_str()), 0);
    ASSERT_EQ(load_working_cart(file.c_str()), 0);
    EXPECT_EQ(data_area(pitem.cart), data_area(other.get()));
}

// Only where nothing is does a store start from an empty cart: anything else at the name that is
// no cart this player can read is left as it is, and the call fails, said with the reason. The
// patch is the target no name check stands before.
TEST_F(CstoreTest, OnlyNothingAtTheNameStartsAnEmptyCart) {
    const std::string patch = get_sandboxed_cstore_filename("0123456789abcdef0123456789abcdef01234567");
    const struct {
        const char *what;
        std::function<void()> put;
        const char *reason; // null: stored into a new cart
    } cases[] = {
        {"nothing", [] {}, nullptr},
        {"a link that leads nowhere", [&] { fs::create_symlink("nowhere.rk", patch); }, "a link that leads nowhere"},
        {"a FIFO", [&] { mkfifo(patch.c_str(), 0600); }, "No such device or address"},
        {"a folder", [&] { fs::create_directory(patch); }, "Is a directory"},
        {"an empty file", [&] { write_file(patch, ""); }, "not a cart"},
        {"a later version", [&] { write_file(patch, "ruma-7 cartridge // x\nversion 99\n__lua__\n"); },
         "made by a later version"},
    };
    fill_console(0x4300, 8, 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(patch);
        c.put();
        const auto before = fs::symlink_status(patch).type();
        write_failures.clear();
        EXPECT_EQ(cstore_cart_partial(patch.c_str(), 0, 0x4300, 8, 0, 1), c.reason ? 2 : 0);
        if (!c.reason) {
            ruma7_cart_ptr back(load_ruma7_cart_any_format(patch.c_str()));
            ASSERT_TRUE(back);
            EXPECT_EQ(ruma7_peek(nullptr, back.get(), 7), pstate.ram[0x4300 + 7]);
            EXPECT_TRUE(write_failures.empty());
            continue;
        }
        EXPECT_EQ(fs::symlink_status(patch).type(), before);
        if (fs::is_regular_file(fs::symlink_status(patch))) {
            EXPECT_EQ(read_file(patch).find("__gfx__"), std::string::npos);
        }
        EXPECT_EQ(write_failures,
                  std::vector<std::string>{"cstore failed: could not read " + patch + " (" + c.reason + ")"});
    }
}

namespace {

// The bytes a writer gives a cart at a scratch name.
std::string form_bytes(const std::string &scratch, const std::function<int(const char *)> &write) {
    std::filesystem::remove(scratch);
    EXPECT_EQ(write(scratch.c_str()), 0) << scratch;
    std::string bytes = read_file(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

// A PNG cart's picture with its format version byte set to 99.
std::string later_png(const ruma7_cart *cart, const std::string &scratch) {
    vemo_bitmap_ptr picture(png_cart_create_picture(cart, nullptr, nullptr));
    EXPECT_TRUE(picture);
    const int at = PNG_CART_META_OFFSET;
    uint32_t &px = vemo_row32(picture.get(), at / PNG_CART_WIDTH)[at % PNG_CART_WIDTH];
    const uint32_t v = 99;
    px = (px & 0xfcfcfcfcu) | (v & 3u) | (v >> 2 & 3u) << 8 | (v >> 4 & 3u) << 16 | (v >> 6 & 3u) << 24;
    return form_bytes(scratch, [&](const char *p) { return vemo_save_png(p, picture.get()); });
}

} // namespace

// Every stored form, whole or in each state a reader may leave part of, refuse or not know,
// under names of its own form and of others: a cstore either fails with the file kept byte for
// byte, said with the verb and the reason, or writes what reads back as the player read the file,
// plus the stored bytes, label and meta sections included. (The stored code of a PNG cart or ROM
// file keeps its length in 16 bits: it cannot be over the limit.)
TEST_F(CstoreTest, AStoreTakesTheWholeFileOrLeavesIt) {
    cart_service.label_from_picture = cstore_readback_label;
    const std::string scratch = home.path + "/scratch";
    ruma7_cart_ptr base(random_cart(61, "-- kept whole\nprint('base')"));
    base->label = vemo_create_bitmap(128, 128, 8);
    for (int i = 0; i < 128 * 128; i++) base->label->pixels[i] = uint8_t(i % 7 == 0 ? 128 + i % 16 : i % 16);
    const std::string head = "ruma-7 cartridge // x\nversion 43\n";
    const auto png_of = [&](const char *p) { return save_ruma7_cart_png(base.get(), p); };
    const auto rom_of = [&](const char *p) { return save_ruma7_cart_rom(base.get(), p); };
    const std::string png = form_bytes(scratch + ".png", png_of), rom = form_bytes(scratch + ".rom", rom_of);
    ASSERT_EQ(ruma7_cart_add_meta(base.get(), "__meta:notes", "first\nsecond\n", 13), 0);
    const std::string text = form_bytes(scratch, [&](const char *p) { return vemo_save_ruma7_cart(base.get(), p); });
    std::string meta17 = text, meta_big = text + "__meta:big\n";
    for (int i = 2; i <= 17; i++) meta17 += "__meta:n" + std::to_string(i) + "\nline\n";
    for (int i = 0; i < 300; i++) meta_big += std::string(999, 'm') + "\n";
    // Map rows 32-63 given by the map section: the player's load moves them into the sprite sheet.
    std::string map41 = head + "__lua__\nprint('map')\n__map__\n";
    for (int r = 0; r < 41; r++) map41 += std::string(256, r == 32 ? '2' : r < 32 ? '1' : '0') + "\n";
    const std::string over = head + "__lua__\n" + std::string(RUMA7_CODE_MAX + 1, 'a') + "\n";
    std::string big_script;
    for (int i = 0; i < 2000; i++) big_script += "-- line " + std::to_string(i) + std::string(40, '.') + "\n";
    const std::string later = "ruma-7 cartridge // x\nversion 99\n__lua__\nprint('later')\n";
    const std::string later_picture = later_png(base.get(), scratch + ".png");
    const std::string old_text = "ruma-7 cartridge // x\nversion 4\n__lua__\nprint('old')\n__music__\n00 00010203\n";
    // A cart picture cut short: its header gives a cart's size, its data does not decode. A
    // picture of another size is no cart picture.
    const std::string damaged = png.substr(0, 1500);
    vemo_bitmap_ptr small(vemo_create_bitmap(4, 4, 32));
    const std::string small_picture =
        form_bytes(scratch + ".png", [&](const char *p) { return vemo_save_png(p, small.get()); });
    // Scripts longer than 131,071 bytes with code under the limit, in each encoding: UTF-8 with
    // kana comments (136 KB, 48,400 characters), UTF-16 with CR LF (132 KB), UTF-32 (168 KB).
    std::string hiragana;
    for (int c = 154; c < 194; c++) hiragana += char(c);
    std::vector<char> kana_escaped(hiragana.size() * CHARSET_MAX_ESCAPED_LENGTH + 1);
    convert_glyphs_to_escaped(hiragana.c_str(), kana_escaped.data());
    std::string kana = "\xef\xbb\xbf", utf16 = "\xff\xfe", utf32("\0\0\xfe\xff", 4);
    for (int i = 0; i < 1100; i++) kana += std::string("--") + kana_escaped.data() + "\n";
    for (int i = 0; i < 1030; i++)
        for (char c : "-- " + std::string(59, char('a' + i % 26)) + "\r\n") utf16 += std::string{c, 0};
    for (int i = 0; i < 1000; i++)
        for (char c : "-- " + std::string(37, char('a' + i % 26)) + "\n") utf32 += std::string{0, 0, 0, c};
    kana += "print('end')\n";
    for (char c : std::string("print('end')\r\n")) utf16 += std::string{c, 0};
    for (char c : std::string("print('end')\n")) utf32 += std::string{0, 0, 0, c};
    using namespace std::string_literals;
    const std::string nul_script = "printh(\"a\")\n\0printh(\"b\")\n"s;
    const std::string nul_code = head + "__lua__\nab\0cd\nprint(1)\n"s;
    const std::string nul_meta = head + "__lua__\nprint(1)\n__meta:x\nab\0cd\n"s;
    const std::string odd_utf16 = "\xff\xfe" "a\0b"s;
    const std::string header_words = "-- ruma-7 cartridge game by me\nprint('me')\n";
    const std::string zeros(size_t(TEXT_CART_MAX_BYTES) + 1, '\0');
    const std::string with_mark = "\xef\xbb\xbf" + text;
    // A sound effect whose only setting is its filter byte (console memory 0x3240 = 16).
    const std::string filter_only = head + "__lua__\nprint(1)\n__sfx__\n10\n02\n";
    // Text the console has no glyph for, which a write back gives back as it was read.
    const std::string words = "-- café 日本語 ★\nprint(\"“bravo” — 5€\")\n";
    const std::string latin1 = "-- caf\xe9\nprint(1)\n";
    const std::string cut_character = "print(1)\n-- \xe3\x81";
    std::string hiragana16 = "\xff\xfe", hiragana32("\0\0\xfe\xff", 4);
    for (const char32_t c : std::u32string_view(U"print('\u3042\u3044\u3046')\n")) {
        hiragana16 += std::string{char(c & 255), char(c >> 8)};
        hiragana32 += std::string{0, 0, char(c >> 8), char(c & 255)};
    }
    const std::string cr_only = "-- lines end in CR\rprint('cr')\r";
    const std::string no_version = "ruma-7 cartridge // x\n__lua__\nprint('nv')\n";
    const std::string indented_version =
        "ruma-7 cartridge // x\n version 43\n__lua__\nprint('iv')\n__music__\n01 02030405\n";
    // Lines the form reads as data rows, and lines it gives no place.
    std::string gfx_comment = head + "__lua__\nprint(1)\n__gfx__\n" + std::string(128, '1') + "\n-- sprites\n" +
                              std::string(128, '2') + "\n";
    std::string map_comment = head + "__lua__\nprint(1)\n__map__\n-- rooms\n" + std::string(256, '3') + "\n";
    // Map rows 0-27, then a comment read as row 28, where the store writes (line 34).
    std::string map_comment_stored = head + "__lua__\nprint(1)\n__map__\n";
    for (int i = 0; i < 28; i++) map_comment_stored += std::string(256, '3') + "\n";
    map_comment_stored += "-- rooms\n";
    const std::string before_sections = head + "-- made by hand\n__lua__\nprint(1)\n";
    const std::string past_rows = head + "__lua__\nprint(1)\n__gff__\n" + std::string(256, '1') + "\n" +
                                  std::string(256, '2') + "\n-- third\n";
    const std::string after_end = head + "__lua__\nprint(1)\n##end_rk\n-- notes\n";
    // Text the console has no glyph for (Latin-1 and UTF-8 letters, kanji, a curly quote, a dash,
    // a euro sign, a character cut off at the end), in a script and in a text cart.
    const std::string foreign = "-- caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe2\x98\x85 \xe2\x80\x9c"
                                "bravo\xe2\x80\x9d \xe2\x80\x94 \xe2\x82\xac caf\xe9\n";
    const std::string foreign_script = foreign + "print('foreign')\n-- \xe3\x81";
    const std::string foreign_text = head + "__lua__\n" + foreign + "print(1)\n";
    // Lines the form gives no place around and past sections the store does not change.
    const std::string stray_outside = "ruma-7 cartridge // x\nversion 43\nwritten by me\n__lua__\nprint(1)\n"
                                      "__gff__\n01\n02\npast the rows\n##end_rk\nafter the end\n";
    const std::string stray_mask = head + "__lua__\nprint(1)\n__change_mask__\n00\nmore\n__map__\n01\n";

    const struct {
        const char *state;
        const std::string &bytes;
        const char *name;
        const char *verb; // null: written; else "read" or "write"
        const char *reason;
    } rows[] = {
        {"text", text, "t.rk", nullptr, nullptr},
        {"text", text, "t.lua", nullptr, nullptr},
        // A file keeps the form it was read in, whatever its name holds.
        {"text", text, "t.rk.png", nullptr, nullptr},
        {"text", text, "t.rk.rom", nullptr, nullptr},
        {"text of an old version", old_text, "o.rk", nullptr, nullptr},
        {"PNG", png, "p.rk.png", nullptr, nullptr},
        {"PNG", png, "p.png", nullptr, nullptr},
        {"PNG", png, "pngcart.rk", nullptr, nullptr},
        {"PNG", png, "p.lua", nullptr, nullptr},
        {"PNG", png, "p.rk.rom", nullptr, nullptr},
        {"ROM", rom, "r.rk.rom", nullptr, nullptr},
        {"script", "print('script')\n", "s.lua", nullptr, nullptr},
        {"text, code over the limit", over, "c.rk", "read", "code over the limit"},
        {"text, code over the limit", over, "c.lua", "read", "code over the limit"},
        {"text, code over the limit", over, "c.rk.rom", "read", "code over the limit"},
        {"script, code over the limit", big_script, "big.lua", "read", "code over the limit"},
        {"ROM over 32768 bytes", rom + std::string(7232, 'x'), "big.rk.rom", "read", "File too large"},
        {"text, 17 meta sections", meta17, "m.rk", "read", "meta data over the limit"},
        {"text, a meta section over its limit", meta_big, "mb.rk", "read", "meta data over the limit"},
        {"text, 41 map rows", map41, "syn.rk", nullptr, nullptr},
        {"text, 41 map rows", map41, "syn.rk.png", nullptr, nullptr},
        {"text, 41 map rows", map41, "syn.rk.rom", nullptr, nullptr},
        {"text, later version", later, "v.rk", "read", "made by a later version"},
        {"text, later version", later, "v.rk.rom", "read", "made by a later version"},
        {"text, later version", later, "v.lua", "read", "made by a later version"},
        {"text, later version", later, "v.rk.png", "read", "made by a later version"},
        {"PNG, later version", later_picture, "v99.rk.png", "read", "made by a later version"},
        {"PNG, later version", later_picture, "v99.rk", "read", "made by a later version"},
        {"PNG, later version", later_picture, "v99.rk.rom", "read", "made by a later version"},
        {"PNG, damaged", damaged, "d.rk.png", "read", "not a cart"},
        {"PNG, damaged", damaged, "d.rk.rom", "read", "not a cart"},
        {"PNG, damaged", damaged, "d.lua", "read", "not a cart"},
        {"not a cart", "notes of the user\n", "n.rk", "read", "not a cart"},
        {"not a cart", "notes of the user\n", "n.rk.png", "read", "not a cart"},
        {"not a cart", "", "e.rk.rom", "read", "not a cart"},
        // Any bytes are a ROM image, and any text a script.
        {"not a cart", "notes of the user\n", "n.rk.rom", nullptr, nullptr},
        {"not a cart", "notes of the user\n", "n.lua", nullptr, nullptr},
        {"a picture of another size", small_picture, "s.rk.rom", nullptr, nullptr},
        // Read to the last byte, or refused with what was left out.
        {"script, UTF-8 past 131,071 bytes", kana, "kana.lua", nullptr, nullptr},
        // A text cart cannot hold a UTF-16 or UTF-32 script's text as it was.
        {"script, UTF-16 CR LF past 131,071 bytes", utf16, "u16.lua", "write", "UTF-16 or UTF-32 text, which a text cart cannot hold as read"},
        {"script, UTF-32 past 131,071 bytes", utf32, "u32.lua", "write", "UTF-16 or UTF-32 text, which a text cart cannot hold as read"},
        {"script, a NUL", nul_script, "zero.lua", "read", "a NUL byte or a broken character"},
        {"script, UTF-16 with an odd last byte", odd_utf16, "odd.lua", "read", "a NUL byte or a broken character"},
        {"script over the text form's size", zeros, "huge.lua", "read", "File too large"},
        {"text, a NUL in a code line", nul_code, "zero.rk", "read", "a NUL byte or a broken character"},
        {"text, a NUL in a meta line", nul_meta, "zerom.rk", "read", "a NUL byte or a broken character"},
        {"script whose first line holds the header's words", header_words, "me.lua", nullptr, nullptr},
        {"script whose first line holds the header's words", header_words, "me.rk", "read", "not a cart"},
        {"text after a byte-order mark", with_mark, "mark.rk", nullptr, nullptr},
        {"text, a sound effect with only its filter byte", filter_only, "filter.rk", nullptr, nullptr},
        // Given back as read, or refused (a null reason: whatever the refusal says).
        {"text, code the console has no glyph for", head + "__lua__\n" + words, "glyphs.rk", nullptr, nullptr},
        {"text, code the console has no glyph for", head + "__lua__\n" + words, "glyphs.rk.png", nullptr, nullptr},
        {"text, a Latin-1 byte in the code", head + "__lua__\n" + latin1, "latin.rk", nullptr, nullptr},
        {"script, code the console has no glyph for", words, "glyphs.lua", nullptr, nullptr},
        {"script, a Latin-1 byte", latin1, "latin.lua", nullptr, nullptr},
        {"script, a character cut off at its end", cut_character, "cut.lua", nullptr, nullptr},
        {"script, UTF-16 with a byte-order mark", hiragana16, "h16.lua", "write", "UTF-16 or UTF-32 text, which a text cart cannot hold as read"},
        {"script, UTF-32 with a byte-order mark", hiragana32, "h32.lua", "write", "UTF-16 or UTF-32 text, which a text cart cannot hold as read"},
        {"script, lines ended by CR alone", cr_only, "cr.lua", nullptr, nullptr},
        {"text, no version line", no_version, "nv.rk", nullptr, nullptr},
        // Read as the earliest version, whose music rows hold no blank: they are not stored into,
        // and given back.
        {"text, an indented version line", indented_version, "iv.rk", nullptr, nullptr},
        {"text, a comment line in __gfx__", gfx_comment, "gc.rk", nullptr, nullptr},
        {"text, a comment line in __map__", map_comment, "mc.rk", nullptr, nullptr},
        {"text, a comment line in __map__ where the store writes", map_comment_stored, "mcs.rk", "write",
         "line 34: a data row with other characters than its digits"},
        // Lines the form gives no place, in parts the store does not change, are given back.
        {"text, a line before the first section", before_sections, "before.rk", nullptr, nullptr},
        {"text, a line past a section's rows", past_rows, "past.rk", nullptr, nullptr},
        {"text, a line after the end line", after_end, "after.rk", nullptr, nullptr},
        {"script, text with no glyph", foreign_script, "foreign.lua", nullptr, nullptr},
        {"text, text with no glyph", foreign_text, "foreign.rk", nullptr, nullptr},
        {"text, text with no glyph", foreign_text, "foreign.rk.png", nullptr, nullptr},
        {"text, lines outside the sections", stray_outside, "so.rk", nullptr, nullptr},
        {"text, a line past the change mask's row", stray_mask, "sm.rk", nullptr, nullptr},
    };
    fill_console(0x4300, 16, 7);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.state) + " at " + row.name);
        const std::string path = host_name(row.name);
        write_file(path, row.bytes);
        write_failures.clear();
        cstore_target_list = cstore_targets{}; // more rows than a minute's targets
        int result = -1;
        // The stored bytes land in map rows 28-29 and, for the map rows' state, next to row 32.
        EXPECT_EQ(cstore_readback(path, 0x2e00, 0x4300, 16, &result), "");
        EXPECT_EQ(result, row.verb ? 2 : 0);
        const std::string said =
            "cstore failed: could not " + std::string(row.verb ? row.verb : "") + " " + path + " (";
        if (row.verb && !row.reason) {
            EXPECT_EQ(write_failures.size(), 1u);
            EXPECT_EQ(write_failures.empty() ? "" : write_failures[0].substr(0, said.size()), said);
        } else if (row.verb) {
            EXPECT_EQ(write_failures, std::vector<std::string>{said + row.reason + ")"});
        } else {
            EXPECT_TRUE(write_failures.empty()) << write_failures.front();
        }
    }
    // The map section keeps its 41 rows, and as the player reads them they reach the sprite sheet.
    ruma7_cart_ptr syn(vemo_load_ruma7_cart(host_name("syn.rk").c_str()));
    ASSERT_TRUE(syn);
    EXPECT_EQ(syn->map->pixels[40 * 128], 0);
    EXPECT_EQ(syn->map->pixels[32 * 128], 0x22);
    storage_apply_load_steps(syn.get());
    EXPECT_EQ(syn->gfx->pixels[64 * 128], 2);
    EXPECT_EQ(syn->gfx->pixels[66 * 128], 0);
    // The PNG carts under names without ".png" stay PNG carts, the text carts under names with it
    // text carts.
    for (const char *name : {"pngcart.rk", "p.lua", "p.rk.rom"})
        EXPECT_EQ(read_file(host_name(name)).rfind("\x89PNG", 0), 0u) << name;
    for (const char *name : {"t.rk.png", "t.rk.rom", "glyphs.rk.png", "foreign.rk.png"})
        EXPECT_EQ(read_file(host_name(name)).rfind("ruma-7 cartridge", 0), 0u) << name;
}

// A store into a file that is not there makes one in the form of its name's last extension; a
// text cart under any name, a part in the middle of it included, stays a text cart with every line
// it does not change.
TEST_F(CstoreTest, AFileTakesItsFormFromItsLastExtensionOnlyWhenNew) {
    const std::string text = "ruma-7 cartridge // my words\nversion 43\n__lua__\nprint(1)\n";
    const struct {
        const char *name;
        bool there; // a text cart is there, else nothing
        const char *starts; // the file's first bytes afterwards; empty: a 32 KB ROM image
    } rows[] = {
        {"n.rk", false, "ruma-7 cartridge"},          {"n.romhack.rk", false, "ruma-7 cartridge"},
        {"n.pngs.rk", false, "ruma-7 cartridge"},     {"n.rom.lua", false, "ruma-7 cartridge"},
        {"n.rk.rom", false, ""},                       {"N.ROM", false, ""},
        {"n.png", false, "\x89PNG"},                   {"n.rk.png", false, "\x89PNG"},
        {"game.romhack.rk", true, "ruma-7 cartridge // my words"},
        {"a.rom.lua", true, "ruma-7 cartridge // my words"},
        {"old.roms", true, "ruma-7 cartridge // my words"},
        {"x.rk.rom", true, "ruma-7 cartridge // my words"},
        {"t.rom", true, "ruma-7 cartridge // my words"},
        {"my.pngs.rk", true, "ruma-7 cartridge // my words"},
        {"x.png", true, "ruma-7 cartridge // my words"},
    };
    fill_console(0x4300, 1, 0x5a);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = cstore_folder() + row.name;
        if (row.there) write_file(path, text);
        write_failures.clear();
        EXPECT_EQ(cstore_cart_partial(path.c_str(), 0x2000, 0x4300, 1, 0, 0), 0);
        EXPECT_TRUE(write_failures.empty()) << write_failures.front();
        const std::string bytes = read_file(path);
        if (row.starts[0]) {
            EXPECT_EQ(bytes.rfind(row.starts, 0), 0u);
        } else {
            EXPECT_EQ(bytes.size(), size_t(CART_32K_IMAGE_SIZE));
        }
        if (row.there) {
            EXPECT_EQ(bytes, text + "__map__\n5a" + std::string(254, '0') + "\n");
        }
    }
}

// A link at a cart file's name that leads to a reserved device name: a store through it is
// refused as a file it could not read, and the file the link leads to is neither read nor
// written, whether it is there or not.
TEST_F(CstoreTest, ALinkToAReservedNameIsNeitherReadNorWritten) {
    const std::string nul = cstore_folder() + "nul.rk", link = cstore_folder() + "x.rk";
    const std::string cart = "ruma-7 cartridge // x\nversion 43\n__lua__\nprint(1)\n";
    fs::create_symlink("nul.rk", link);
    for (const bool there : {true, false}) {
        SCOPED_TRACE(there ? "nul.rk there" : "nothing at nul.rk");
        if (there) write_file(nul, cart);
        else fs::remove(nul);
        write_failures.clear();
        EXPECT_EQ(cstore_cart_partial(link.c_str(), 0x2000, 0x4300, 1, 0, 0), 2);
        EXPECT_EQ(write_failures,
                  std::vector<std::string>{"cstore failed: could not read " + link + " (a name reserved for a device)"});
        EXPECT_EQ(fs::exists(nul), there);
        if (there) {
            EXPECT_EQ(read_file(nul), cart);
        }
    }
}

// Text carts of earlier versions in the forms real carts take (CR LF, no final line break, a line
// holding only a NUL before the first section, words after the version number and after the end
// line, a comment row in __gfx__, sound and music the load's fix-ups change), read from the cstore
// fuzz target's corpus (its first two bytes pick the target's name and place there): a cstore of
// a sprite, a map and a sound byte into each writes what reads back as the player read the file
// plus the stored bytes, and what the oracle finds nothing lost in.
TEST_F(CstoreTest, AStoreIntoAnOldCartGivesBackWhatItDidNotChange) {
    const std::string corpus = std::string(RUMA7_SOURCE_DIR) + "/tests/fuzz/corpus/cstore/";
    const char *const carts[] = {"old_v0_versionless", "old_v8_crlf",           "old_v16_nul_line",
                                 "old_v29_after_end",  "old_v38_crlf_no_break", "old_v42_words"};
    fill_console(0x4300, 16, 7);
    for (const char *cart : carts)
        for (const int address : {0x0000, 0x2000, 0x3200}) {
            SCOPED_TRACE(std::string(cart) + " at " + std::to_string(address));
            const std::string path = host_name("old.rk");
            write_file(path, read_file(corpus + cart).substr(2));
            write_failures.clear();
            cstore_target_list = cstore_targets{};
            int result = -1;
            EXPECT_EQ(cstore_readback(path, address, 0x4300, 16, &result), "");
            EXPECT_EQ(result, 0) << (write_failures.empty() ? "" : write_failures[0]);
        }
}
