// The data.pod that the build assembles from assets/: the printer's table from the shipped
// font, a picture of the whole font as the console prints it, and the head cart's list of the
// further carts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cart/cart.h"
#include "cart/image.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/png.h"
#include "framework/pod.h"
#include "hardware/print.h"
#include "test_gfx_support.h"

namespace {

struct pod_deleter {
    void operator()(cpod *p) const { vemo_destroy_pod(p); }
};
using pod_ptr = std::unique_ptr<cpod, pod_deleter>;

// Item `index` of the root pod, a file item, read as a pod.
pod_ptr nested_pod(cpod *root, int index) {
    auto *f = static_cast<vemo_file *>(cpod_get_item(root, index, CPOD_FILE));
    if (!f) return nullptr;
    f->pos = 0;
    return pod_ptr(vemo_load_pod_file("", f));
}

struct ShippedData : GfxTest {
    pod_ptr root;
    void SetUp() override {
        GfxTest::SetUp();
        root.reset(vemo_load_pod(RUMA7_DATA_POD));
        ASSERT_NE(root, nullptr) << RUMA7_DATA_POD;
    }
};

TEST_F(ShippedData, FontTableHeaderAndEveryGlyphInsideItsCell) {
    pod_ptr font = nested_pod(root.get(), 2);
    ASSERT_NE(font, nullptr);
    uint8_t table[PRINT_FONT_BYTES];
    ruma7_build_font_table(font.get(), table);
    EXPECT_EQ(table[0], 4);
    EXPECT_EQ(table[1], 8);
    EXPECT_EQ(table[2], 6);
    EXPECT_EQ(table[3], 0);
    EXPECT_EQ(table[4], 0);

    // Glyphs 16-255, each printed alone on a clear screen at (8, 8), must stay inside the cell
    // the header gives (4 or 8 wide, 6 high); the cells go into a sheet of 15 columns.
    ruma7_print_set_font_pod(font.get());
    init_print_context();
    vemo_bitmap_ptr sheet = bitmap(128, 128, 1);
    int blank = 0;
    for (int c = 16; c < 256; c++) {
        const int w = c < 128 ? 4 : 8;
        const char glyph = char(c);
        fill(screen(), 1);
        pstate.cursor_x = pstate.cursor_y = 8;
        poke(0x5f36, peek(0x5f36) | 4); // no line break after the glyph
        ruma7_print_text(screen(), &glyph, 1, 0, 7);
        int ink = 0;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) {
                if (screen()->pixels[y * 128 + x] != 7) continue;
                ink++;
                EXPECT_TRUE(x >= 8 && x < 8 + w && y >= 8 && y < 14)
                    << "glyph " << c << " draws outside its cell at " << x - 8 << "," << y - 8;
            }
        if (ink == 0 && c != ' ') blank++;
        const int sx = ((c - 16) % 15) * 8 + 4, sy = ((c - 16) / 15) * 8;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                sheet->pixels[(sy + y) * 128 + sx + x] = screen()->pixels[(8 + y) * 128 + 8 + x];
    }
    EXPECT_LE(blank, 2) << "glyphs without ink";
    destroy_print_buffer();
    ruma7_print_set_font_pod(nullptr);

    // The picture, through the shipped palette, for people to look at.
    pod_ptr resources = nested_pod(root.get(), 1);
    ASSERT_NE(resources, nullptr);
    auto *palette = static_cast<vemo_rgb_palette *>(cpod_get_item(resources.get(), 1, CPOD_PALETTE));
    ASSERT_NE(palette, nullptr);
    vemo_bitmap *picture = vemo_create_bitmap(128 * 4, 128 * 4, 32);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            const uint8_t *rgb = palette->rgb[sheet->pixels[(y / 4) * 128 + x / 4] & 15];
            vemo_row32(picture, y)[x] =
                0xff000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        }
    EXPECT_EQ(vemo_save_png(RUMA7_BUILD_DIR "/shipped_font.png", picture), 0);
    vemo_destroy_bitmap(picture);
}

TEST_F(ShippedData, HeadCartListsTheFurtherCarts) {
    auto *head = static_cast<vemo_file *>(cpod_get_item(root.get(), 3, CPOD_FILE));
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(head->size, CART_32K_IMAGE_SIZE);
    cart_32k_image image;
    std::memcpy(image.bytes, head->data, sizeof image.bytes);
    ruma7_cart *cart = vemo_create_ruma7_cart();
    ASSERT_EQ(load_ruma7_cart_32k(cart, &image), 0);
    const std::string code = cart->code;
    EXPECT_EQ(code.find("--@carts@"), std::string::npos);
    for (int i = 4; i < 8; i++) {
        auto *item = static_cast<vemo_file *>(cpod_get_item(root.get(), i, CPOD_FILE));
        if (!item) break;
        EXPECT_NE(code.find("{\"" + std::string(item->name) + "\","), std::string::npos) << item->name;
    }
    // The shipped game is listed by its title.
    EXPECT_NE(code.find("{\"game.rk\",\"sprout guard\"},\n"), std::string::npos) << code.substr(0, 800);
    vemo_destroy_ruma7_cart(cart);
}

} // namespace
