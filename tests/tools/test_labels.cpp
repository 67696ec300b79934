// Cart labels cut out of cart files, and the label of a PNG cart through a load and a second save.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cart/cart.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/png.h"
#include "tests/support/tempdir.h"
#include "tools/labels.h"

namespace {

constexpr uint32_t TEMPLATE_COLOUR = 0xff3050d0u;

// A current palette whose console colours (0-15, 128-143) lie far apart, and a plain template.
struct label_env {
    vemo_rgb_palette *saved = vemo_palette;
    vemo_bitmap_ptr tpl{vemo_create_bitmap(PNG_CART_WIDTH, PNG_CART_HEIGHT, 32)};
    png_cart_art art;
    label_env() {
        vemo_palette = vemo_create_palette();
        for (int i = 0; i < 256; i++) {
            const int k = i & 15, extended = i >= 128;
            vemo_palette->rgb[i][0] = uint8_t(k * 16 + extended * 8);
            vemo_palette->rgb[i][1] = uint8_t(255 - k * 16);
            vemo_palette->rgb[i][2] = uint8_t(extended ? 200 : 40);
        }
        for (int y = 0; y < PNG_CART_HEIGHT; y++)
            for (int x = 0; x < PNG_CART_WIDTH; x++)
                vemo_row32(tpl.get(), y)[x] = TEMPLATE_COLOUR;
        art = {tpl.get(), nullptr, vemo_palette};
    }
    ~label_env() {
        vemo_destroy_palette(vemo_palette);
        vemo_palette = saved;
        cart_install_services(cart_services_default);
    }
};

// A label of every console colour: 0-15 and 128-143 in diagonal bands.
vemo_bitmap_ptr every_colour_label() {
    vemo_bitmap_ptr label(vemo_create_bitmap(128, 128, 8));
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const int k = (x / 4 + y / 4) % 32;
            vemo_row8(label.get(), y)[x] = uint8_t(k < 16 ? k : 128 + k - 16);
        }
    return label;
}

bool same_pixels(const vemo_bitmap *a, const vemo_bitmap *b) {
    if (!a || !b || a->width != b->width || a->height != b->height || a->bits_per_pixel != b->bits_per_pixel)
        return false;
    return std::memcmp(a->pixels, b->pixels, size_t(vemo_bitmap_pixel_bytes(a))) == 0;
}

ruma7_cart_ptr cart_with_label(const vemo_bitmap *label) {
    ruma7_cart_ptr c(vemo_create_ruma7_cart());
    std::strcpy(c->code, "-- labelled\nprint(1)\n");
    if (label) {
        c->label = vemo_create_bitmap(128, 128, 8);
        std::memcpy(c->label->pixels, label->pixels, 128 * 128);
    }
    return c;
}

} // namespace

TEST(Labels, CutFromCartFilesOfEveryForm) {
    label_env env;
    temp_dir dir;
    vemo_bitmap_ptr label = every_colour_label();
    ruma7_cart_ptr c = cart_with_label(label.get());
    ASSERT_EQ(save_ruma7_cart_png(c.get(), dir.file("a.rk.png").c_str(), &env.art), 0);
    ASSERT_EQ(save_ruma7_cart_png(c.get(), dir.file("b.RK.PNG").c_str(), &env.art), 0);
    ASSERT_EQ(vemo_save_ruma7_cart(c.get(), dir.file("t.rk").c_str()), 0);
    // A folder's name says nothing of the files in it.
    std::filesystem::create_directories(dir.file("a.png"));
    ASSERT_EQ(vemo_save_ruma7_cart(c.get(), dir.file("a.png/t.rk").c_str()), 0);
    ruma7_cart_ptr plain = cart_with_label(nullptr);
    ASSERT_EQ(vemo_save_ruma7_cart(plain.get(), dir.file("n.rk").c_str()), 0);
    // The form is told by the bytes, not by the name: a PNG cart under a name without ".png", a
    // text cart under one with it.
    ASSERT_EQ(save_ruma7_cart_png(c.get(), dir.file("pngcart.rk").c_str(), &env.art), 0);
    ASSERT_EQ(vemo_save_ruma7_cart(c.get(), dir.file("text.rk.png").c_str()), 0);
    // Any 160x205 picture gives the area at (16, 24); other sizes give nothing.
    vemo_bitmap_ptr pic(vemo_create_bitmap(PNG_CART_WIDTH, PNG_CART_HEIGHT, 32));
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const uint8_t *rgb = vemo_palette->rgb[vemo_row8(label.get(), y)[x]];
            vemo_row32(pic.get(), 24 + y)[16 + x] = 0xff000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        }
    ASSERT_EQ(vemo_save_png(dir.file("picture.png").c_str(), pic.get()), 0);
    vemo_bitmap_ptr small(vemo_create_bitmap(PNG_CART_WIDTH, PNG_CART_HEIGHT - 1, 32));
    ASSERT_EQ(vemo_save_png(dir.file("small.png").c_str(), small.get()), 0);
    dir.write("text.png", "-- not a picture\n");

    struct file_case {
        const char *name;
        bool has_label;
    };
    const file_case cases[] = {
        {"a.rk.png", true}, {"b.RK.PNG", true},   {"t.rk", true},      {"picture.png", true},
        {"n.rk", false},    {"small.png", false}, {"text.png", false}, {"missing.rk.png", false},
        {"a.png/t.rk", true}, {"pngcart.rk", true}, {"text.rk.png", true},
    };
    for (const file_case &fc : cases) {
        SCOPED_TRACE(fc.name);
        vemo_bitmap_ptr got(create_label_from_file(dir.file(fc.name).c_str()));
        if (fc.has_label)
            EXPECT_TRUE(same_pixels(got.get(), label.get()));
        else
            EXPECT_FALSE(got);
    }
    EXPECT_FALSE(vemo_bitmap_ptr(create_label_from_file(nullptr)));
    EXPECT_FALSE(vemo_bitmap_ptr(create_label_from_file("")));
    // Without a current palette there are no console colours to convert to.
    vemo_rgb_palette *palette = vemo_palette;
    vemo_palette = nullptr;
    EXPECT_FALSE(vemo_bitmap_ptr(create_label_from_file(dir.file("a.rk.png").c_str())));
    vemo_palette = palette;
}

TEST(Labels, PngCartKeepsItsLabelThroughLoadAndSave) {
    label_env env;
    temp_dir dir;
    cart_install_services({.label_from_picture = attach_label_from_picture});
    vemo_bitmap_ptr label = every_colour_label();
    ruma7_cart_ptr c = cart_with_label(label.get());
    ASSERT_EQ(save_ruma7_cart_png(c.get(), dir.file("first.rk.png").c_str(), &env.art), 0);

    // The load chain's attempt attaches the label cut from the picture: the cart's own, exactly.
    ruma7_cart_ptr loaded(load_ruma7_cart_any_format(dir.file("first.rk.png").c_str()));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same_pixels(loaded->label, label.get()));
    // Saved again, the picture's label area is the same, pixel by pixel.
    ASSERT_EQ(save_ruma7_cart_png(loaded.get(), dir.file("second.rk.png").c_str(), &env.art), 0);
    vemo_bitmap_ptr first(vemo_load_png(dir.file("first.rk.png").c_str()));
    vemo_bitmap_ptr second(vemo_load_png(dir.file("second.rk.png").c_str()));
    ASSERT_TRUE(first && second);
    int differing = 0;
    for (int y = 24; y < 24 + 128; y++)
        for (int x = 16; x < 16 + 128; x++)
            differing += (vemo_row32(first.get(), y)[x] & 0xfcfcfcfcu) != (vemo_row32(second.get(), y)[x] & 0xfcfcfcfcu);
    EXPECT_EQ(differing, 0);

    // A cart saved without label gets the template's label area when loaded (here one colour); no
    // label cut (no picture, or no palette to convert to) leaves the label a record already has.
    ruma7_cart_ptr plain = cart_with_label(nullptr);
    ASSERT_EQ(save_ruma7_cart_png(plain.get(), dir.file("plain.rk.png").c_str(), &env.art), 0);
    ruma7_cart_ptr back(load_ruma7_cart_any_format(dir.file("plain.rk.png").c_str()));
    ASSERT_TRUE(back && back->label);
    const uint8_t nearest = vemo_row8(back->label, 0)[0];
    for (int i = 0; i < 128 * 128; i++) ASSERT_EQ(back->label->pixels[i], nearest) << i;
    attach_label_from_picture(loaded.get(), nullptr);
    EXPECT_TRUE(same_pixels(loaded->label, label.get()));
    vemo_bitmap_ptr picture(vemo_load_png(dir.file("plain.rk.png").c_str()));
    vemo_rgb_palette *palette = vemo_palette;
    vemo_palette = nullptr;
    attach_label_from_picture(loaded.get(), picture.get());
    vemo_palette = palette;
    EXPECT_TRUE(same_pixels(loaded->label, label.get()));

    // A PNG cart under a name without ".png" is read as one, and its label with it.
    std::filesystem::copy_file(dir.file("first.rk.png"), dir.file("pngcart.rk"));
    ruma7_cart_ptr renamed(load_ruma7_cart_any_format(dir.file("pngcart.rk").c_str()));
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(same_pixels(renamed->label, label.get()));
}
