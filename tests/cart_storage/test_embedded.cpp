// Carts of the resource file mounted on the virtual disk and found by name; files dropped on the
// window.
#include "storage_fixture.h"

#include "../cart/cart_fixture.h"
#include "cart/image.h"
#include "cart/png_cart.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/png.h"
#include "hardware/serial.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks two ways files reach the cart code from outside the normal disk. The first fixture mounts
// carts, then looks them up by name or hash in the global table hash_to_filename and loads them
// back from the virtual disk, which keeps its files when the table is cleared. The second writes
// real files, puts a path in vemo_state.dropped_file, runs handle_dropped_file and compares what
// came out through the cart_service callbacks, messages and printed. Table, callbacks, palette and
// recorders are global or static, so setup must reset them before a test and teardown must undo
// them after it.
struct EmbeddedCarts : StorageTest {
    void SetUp() override {
        StorageTest::SetUp();
        // Tests index hash_to_filename from 0 and compare embedded_carts with exact counts, so an
        // entry left by an earlier test would break them.
        clear_embedded_carts();
    }
    void TearDown() override {
        clear_embedded_carts();
        StorageTest::TearDown();
    }
    static ruma7_cart_ptr cart_with(const std::string &code) {
        ruma7_cart_ptr c(vemo_create_ruma7_cart());
        set_code(c.get(), code);
        return c;
    }
    // Turns a null result into "(none)", because building a std::string from a null pointer is
    // undefined.
    static std::string found(const char *name, int with_variants) {
        const embedded_cart_entry *e = get_embedded_cart_hash_for_filename(name, with_variants);
        return e ? e->name : "(none)";
    }
};

TEST_F(EmbeddedCarts, FoundByNameAndItsVariantsInMountingOrder) {
    for (const char *name : {"game.rk", "pic.rk.png", "a.rk", "a.rk.png", "b.rk.png", "b.rk", "plain"})
        mount_embedded_cart(cart_with(name).get(), name);
    // With variants 0 the name must match exactly, case included. With variants 1 an exact match
    // has no priority over mounting order: "b.rk" gives b.rk.png, which was mounted earlier,
    // although an entry b.rk exists.
    struct {
        const char *name;
        int variants;
        const char *expected;
    } cases[] = {
        {"game.rk", 0, "game.rk"}, {"game", 0, "(none)"},    {"game", 1, "game.rk"},
        {"game.rk", 1, "game.rk"}, {"pic.png", 0, "(none)"}, {"pic.png", 1, "pic.rk.png"},
        {"pic", 1, "pic.rk.png"},  {"GAME", 1, "(none)"},    {"plain", 0, "plain"},
        {"a", 1, "a.rk"},          {"b", 1, "b.rk.png"}, // the first entry that matches any form wins
        {"b.rk", 1, "b.rk.png"},   {"b.rk", 0, "b.rk"},      {"nothing", 1, "(none)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(found(c.name, c.variants), c.expected) << c.name << " " << c.variants;
    EXPECT_EQ(get_embedded_cart_hash_for_filename(nullptr, 1), nullptr);
}

TEST_F(EmbeddedCarts, MountWritesTheTextCartOnTheVirtualDisk) {
    ruma7_cart_ptr c = random_cart(3, "print('hi')\n");
    mount_embedded_cart(c.get(), "carts/game.rk");
    ASSERT_EQ(embedded_carts, 1);
    char hash[CART_HASH_SIZE];
    hash_cart(c.get(), hash);
    EXPECT_STREQ(hash_to_filename[0].hash, hash);
    EXPECT_STREQ(hash_to_filename[0].name, "carts/game.rk");

    // The virtual disk knows it by its base name.
    ruma7_cart_ptr back(vemo_load_ruma7_cart("game.rk"));
    ASSERT_NE(back, nullptr);
    char back_hash[CART_HASH_SIZE];
    hash_cart(back.get(), back_hash);
    EXPECT_STREQ(back_hash, hash);

    // Mounting the name again replaces the file; clearing the table keeps it.
    mount_embedded_cart(cart_with("second").get(), "game.rk");
    clear_embedded_carts();
    EXPECT_EQ(embedded_carts, 0);
    EXPECT_EQ(get_embedded_cart_hash_for_filename("game.rk", 1), nullptr);
    // Both mounts share the base name game.rk, so the second wrote over the first one's file.
    // Loading goes by the disk and not by the table, which is why it works although the lookup
    // above gives null.
    back.reset(vemo_load_ruma7_cart("game.rk"));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->code, "second");
}

TEST_F(EmbeddedCarts, EqualCartsHashAlikeAndTheFirstNameIsFound) {
    // The first two carts have the same seed and code; the third differs only in its code, which
    // must be enough to change the hash.
    ruma7_cart_ptr a = random_cart(5, "x=1"), b = random_cart(5, "x=1"), other = random_cart(5, "x=2");
    mount_embedded_cart(a.get(), "one.rk");
    mount_embedded_cart(other.get(), "other.rk");
    mount_embedded_cart(b.get(), "two.rk");
    EXPECT_STREQ(hash_to_filename[0].hash, hash_to_filename[2].hash);
    EXPECT_STRNE(hash_to_filename[0].hash, hash_to_filename[1].hash);
    // The hash is taken from entry 2, yet the name of entry 0 comes back: equal carts keep
    // separate entries, and the search by hash stops at the first.
    EXPECT_STREQ(get_embedded_cart_filename_for_hash(hash_to_filename[2].hash), "one.rk");
    EXPECT_STREQ(get_embedded_cart_filename_for_hash(hash_to_filename[1].hash), "other.rk");
    EXPECT_EQ(get_embedded_cart_filename_for_hash(std::string(40, 'f').c_str()), nullptr);
    EXPECT_EQ(get_embedded_cart_filename_for_hash(nullptr), nullptr);
}

TEST_F(EmbeddedCarts, TableLimitsAndNamesThatCannotBeMounted) {
    ruma7_cart_ptr c = cart_with("x");
    // The names run from c0.rk to c32.rk, one more than the table holds. The same cart under a new
    // name takes a new entry, so c31.rk fills the last place, and c32.rk gets neither an entry nor
    // a file.
    for (int i = 0; i < 33; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "c%d.rk", i);
        mount_embedded_cart(c.get(), name);
    }
    EXPECT_EQ(embedded_carts, EMBEDDED_CARTS_MAX);
    EXPECT_EQ(found("c31.rk", 0), "c31.rk");
    EXPECT_EQ(found("c32.rk", 0), "(none)");
    EXPECT_EQ(vemo_fopen_vdisk("c32.rk", "r"), nullptr);

    // A name too long for the virtual disk keeps its entry (cut to 255 characters); no file.
    clear_embedded_carts();
    const std::string longname = std::string(300, 'n') + ".rk";
    mount_embedded_cart(c.get(), longname.c_str());
    ASSERT_EQ(embedded_carts, 1);
    // The name has 303 characters, so the cut takes the extension as well and the entry holds 255
    // times the letter n.
    EXPECT_EQ(std::string(hash_to_filename[0].name), longname.substr(0, 255));
    EXPECT_EQ(vemo_fopen_vdisk(longname.c_str(), "r"), nullptr);
    mount_embedded_cart(nullptr, "x.rk");
    EXPECT_EQ(embedded_carts, 1);
}

// ---- Dropped files ----

struct DroppedFiles : StorageTest {
    struct picture {
        int width, height;
        std::vector<uint8_t> pixels;
    };
    // Static, because the lambdas in SetUp capture nothing and could not reach members of the
    // fixture object. They outlive a single test, hence the clearing in SetUp.
    static inline std::vector<picture> images;
    static inline std::vector<std::vector<uint8_t>> files;
    static inline int gfx_backups;

    void SetUp() override {
        StorageTest::SetUp();
        images.clear();
        files.clear();
        gfx_backups = 0;
        // Copies the pixels, so the record stays valid whatever happens to the bitmap after the
        // callback returns.
        cart_service.dropped_image = [](vemo_bitmap *b) {
            images.push_back({b->width, b->height, {b->pixels, b->pixels + vemo_bitmap_pixel_bytes(b)}});
            EXPECT_EQ(b->bits_per_pixel, 8);
        };
        cart_service.dropped_file = [](const uint8_t *bytes, int n) { files.emplace_back(bytes, bytes + n); };
        cart_service.backup_gfx = [] { gfx_backups++; };
        vemo_palette = vemo_create_palette();
        // Gives the 16 entries distinct colours, so a colour leads back to one index. Entry 1 is
        // (16, 21, 26) and entry 15 is (240, 245, 250), which still fits in a byte.
        for (int c = 0; c < 16; c++)
            for (int k = 0; k < 3; k++)
                vemo_palette->rgb[c][k] = uint8_t(c * 16 + k * 5);
        // Pictures and plain files are handed over only while a program is loaded; without this
        // the drops would end in "could not load cartridge".
        run_program();
    }
    void TearDown() override {
        vemo_destroy_palette(vemo_palette);
        vemo_palette = nullptr;
        StorageTest::TearDown();
    }

    void drop(const std::string &path) {
        std::snprintf(vemo_state.dropped_file, sizeof vemo_state.dropped_file, "%s", path.c_str());
        handle_dropped_file();
        EXPECT_STREQ(vemo_state.dropped_file, "") << "the dropped path is forgotten";
    }
    // A PNG picture whose pixel (x, y) has the colour of palette entry (x + y) % 16.
    std::string picture_file(const std::string &name, int w, int h) {
        vemo_bitmap *b = vemo_create_bitmap(w, h, 32);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const uint8_t *rgb = vemo_palette->rgb[(x + y) % 16];
                // Opaque, with red above green above blue: pixel (1, 0) takes entry 1 and becomes
                // 0xff10151a. The file thus holds true colours, and the handler has to find the
                // palette indices again.
                vemo_row32(b, y)[x] = 0xff000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
            }
        const std::string path = home.file(name);
        EXPECT_EQ(vemo_save_png(path.c_str(), b), 0);
        vemo_destroy_bitmap(b);
        return path;
    }
    std::string bytes_file(const std::string &name, size_t n) {
        std::string bytes(n, 0);
        // The factor is odd, so 256 bytes in a row take all 256 values (7, 138, 13 and so on).
        // Zero is among them, so a copy that stopped at a zero byte would be noticed.
        for (size_t i = 0; i < n; i++)
            bytes[i] = char((i * 131 + 7) & 0xff);
        home.write(name, bytes);
        return home.file(name);
    }
};

TEST_F(DroppedFiles, WhatEachKindOfFileGives) {
    ruma7_cart_ptr c = random_cart(9, "print(1)");
    ASSERT_EQ(vemo_save_ruma7_cart(c.get(), home.file("cart.rk").c_str()), 0);
    ASSERT_EQ(save_ruma7_cart_png(c.get(), home.file("cart.rk.png").c_str()), 0);
    home.write("broken.png", "\x89PNG not really");
    // What a dropped file is, is read from its own name, never from its folders.
    for (const char *folder : {"a.png", "b.rkm.png"})
        std::filesystem::create_directories(home.file(folder));

    // Building this table also writes the files, so the folders above must exist first. The limits
    // are inclusive: 128 pixels a side and 0x80000 bytes pass, one more is refused. An empty file
    // is still handed over, while a broken picture or a missing file gives no message at all.
    struct {
        std::string path;
        std::vector<std::string> messages;
        size_t images, files;
    } cases[] = {
        {home.file("cart.rk"), {"can not load"}, 0, 0},
        {home.file("cart.rk.png"), {"can not load"}, 0, 0},
        {picture_file("pic.png", 100, 100), {}, 1, 0},
        {picture_file("max.png", 128, 128), {}, 1, 0},
        {picture_file("wide.png", 129, 10), {"image is too large (128 max)"}, 0, 0},
        {picture_file("tall.png", 10, 129), {"image is too large (128 max)"}, 0, 0},
        {picture_file("shot.RKM.png", 8, 8), {"rkm.png not supported"}, 0, 0},
        {home.file("broken.png"), {}, 0, 0},
        {bytes_file("data.bin", 0x80000), {}, 0, 1},
        {bytes_file("big.bin", 0x80001), {"file is too large (512k max)"}, 0, 0},
        {bytes_file("empty.bin", 0), {}, 0, 1},
        {bytes_file("a.png/data.bin", 16), {}, 0, 1},
        {bytes_file("b.rkm.png/data.bin", 16), {}, 0, 1},
        {home.file("missing.bin"), {}, 0, 0},
    };
    for (const auto &c : cases) {
        // The recorders start empty for each case, but printed is not cleared: no case may add to
        // it.
        messages.clear();
        images.clear();
        files.clear();
        drop(c.path);
        EXPECT_EQ(messages, c.messages) << c.path;
        EXPECT_EQ(images.size(), c.images) << c.path;
        EXPECT_EQ(files.size(), c.files) << c.path;
        EXPECT_TRUE(printed.empty()) << c.path;
    }
}

TEST_F(DroppedFiles, PicturesArriveInConsoleColours) {
    drop(picture_file("pic.png", 100, 100));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(gfx_backups, 1);
    const picture &p = images[0];
    ASSERT_EQ(p.width, 100);
    ASSERT_EQ(p.height, 100);
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++)
            ASSERT_EQ(p.pixels[size_t(y * 100 + x)], (x + y) % 16) << x << "," << y;
    // The working cart's sprite sheet is not touched.
    for (int i = 0; i < 128 * 128; i++)
        ASSERT_EQ(pitem.cart->gfx->pixels[i], 0);
}

TEST_F(DroppedFiles, FileBytesArriveWhole) {
    const std::string path = bytes_file("data.bin", 0x80000);
    drop(path);
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(files[0], expected);
}

TEST_F(DroppedFiles, NothingRunsAndNothingIsHandedOver) {
    pstate.program_running = 0;
    pstate.machine_mode = MACHINE_STOPPED;
    drop(picture_file("pic.png", 10, 10));
    drop(bytes_file("data.bin", 100));
    // Without a program the refusals go to printed, one line per drop. They leave messages empty,
    // as the exact comparison after the cart drop below confirms.
    EXPECT_EQ(printed, (std::vector<std::string>{"could not load cartridge", "could not load cartridge"}));
    EXPECT_TRUE(images.empty());
    EXPECT_TRUE(files.empty());

    // A cart is refused in every state.
    ruma7_cart_ptr c = random_cart(1, "");
    ASSERT_EQ(vemo_save_ruma7_cart(c.get(), home.file("cart.rk").c_str()), 0);
    drop(home.file("cart.rk"));
    EXPECT_EQ(messages, (std::vector<std::string>{"can not load"}));

    // A paused program (stopped, still loaded) takes the picture.
    pstate.program_running = 1;
    drop(picture_file("pic.png", 10, 10));
    EXPECT_EQ(images.size(), 1u);

    // No dropped path: nothing happens.
    printed.clear();
    messages.clear();
    // Called directly, since drop would set a path; the previous drop left the field empty.
    handle_dropped_file();
    EXPECT_TRUE(printed.empty() && messages.empty());
}

// Through the serial channels that the player installs: the bytes of a 300 KB file read back in
// chunks of 1000 through channel 0x800, a picture through 0x802 in console colours.
TEST_F(DroppedFiles, ReadBackThroughTheSerialChannels) {
    serial_destroy();
    // These replace the recorders, so images and files stay empty here. The backup_gfx recorder
    // stays in place and is checked at the end.
    cart_service.dropped_image = serial_set_dropped_image_file;
    cart_service.dropped_file = serial_set_dropped_file;
    vemo_install_services({.spend_cpu = [](int) {}});
    const std::string path = bytes_file("data.bin", 300 * 1024);
    drop(path);
    const std::string expected = read_file(path);
    std::string got;
    // Lengths are passed and returned in bits, hence the factor 8. Each call writes to the same
    // address, so a chunk must be copied out before the next call; a result of 0 ends the loop. In
    // full chunks, 307200 bytes make 307 of 1000 and one of 200.
    for (int bytes; (bytes = write_to_serial_channel(SERIAL_DROPPED_FILE, 0x8000, 1000 * 8) / 8) > 0;)
        for (int i = 0; i < bytes; i++)
            got += char(ruma7_peek(&pstate, pstate.ram_cart, 0x8000 + i));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);

    drop(picture_file("pic.png", 100, 70));
    std::vector<int> image;
    // 777 divides neither the header nor the rows evenly, so chunks end in the middle of a row.
    // The 7004 bytes make nine full chunks and a last one of 11.
    for (int bytes; (bytes = write_to_serial_channel(SERIAL_DROPPED_IMAGE, 0x8000, 777 * 8) / 8) > 0;)
        for (int i = 0; i < bytes; i++)
            image.push_back(ruma7_peek(&pstate, pstate.ram_cart, 0x8000 + i));
    ASSERT_EQ(image.size(), 4u + 100 * 70);
    // The picture is preceded by its width and height, two bytes each with the low byte first;
    // then comes one byte per pixel, row by row.
    EXPECT_EQ((std::vector<int>(image.begin(), image.begin() + 4)), (std::vector<int>{100, 0, 70, 0}));
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < 100; x++)
            ASSERT_EQ(image[size_t(4 + y * 100 + x)], (x + y) % 16) << x << "," << y;
    EXPECT_EQ(gfx_backups, 1);
    // The services are global, so the defaults must return before another test runs.
    vemo_install_services(vemo_services_default);
    serial_destroy();
}

} // namespace
