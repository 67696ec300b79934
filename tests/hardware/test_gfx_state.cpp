// Draw state: colour bytes, windows and displays, palette converters.
#include "test_gfx_support.h"

TEST_F(GfxTest, ColourBytesFromThePen) {
    EXPECT_EQ(ruma7_colour_byte(0x12), 0x12);
    EXPECT_EQ(ruma7_colour_byte(0x01), 0x01); // entry 0 holds 16: its colour is 0
    EXPECT_EQ(ruma7_colour_byte(0x10), 0x10);
    EXPECT_EQ(ruma7_colour_byte(0x3f7), 0xf7); // only the pen's low byte
    poke(0x5f07, 0x1c);                        // transparency bit ignored, colour 12
    poke(0x5f03, 0x2e);
    EXPECT_EQ(ruma7_colour_byte(0x37), 0xec);
    // With the secondary-palette flag: the secondary entry of the mapped low colour.
    poke(0x5f33, 4);
    poke(0x5f6c, 0xa5);
    EXPECT_EQ(ruma7_colour_byte(0x37), 0xa5);
}

TEST_F(GfxTest, ScreenWindowOnTheSheetOrAMappedBank) {
    // Screen window 0: drawing goes into the sprite sheet, which sprites also read.
    poke(0x5f55, 0x00);
    EXPECT_EQ(screen(), cart()->gfx);
    EXPECT_EQ(draw_hline(screen(), 0, 7, 0, 0x09), 8);
    EXPECT_EQ(peek(0x0000), 0x99);
    ruma7_draw_sprite(cart()->sprite_source, screen(), 0, 0, 4, 1, 8, 1);
    EXPECT_EQ(row(cart()->gfx, 1, 0, 16), "0000999999990000");
    // A bank under the map stays bytes: the target falls back to the current display.
    poke(0x5f56, 0x80);
    poke(0x5f55, 0x80);
    EXPECT_EQ(pstate.bank_flag[0], 0);
    EXPECT_EQ(screen(), pstate.display[0]);
    EXPECT_EQ(cycles, 0);
    poke(0x5f55, 0xa0); // also above the map start
    EXPECT_EQ(screen(), pstate.display[0]);
    poke(0x5f55, 0x60);
    poke(0x5f56, 0x20);
    poke(0x5f55, 0xe0);
    EXPECT_EQ(screen(), pstate.video_bank[3]);
    EXPECT_EQ(cycles, 1024);
    // Display numbers are clamped; the target follows the display.
    poke(0x5f55, 0x60);
    EXPECT_EQ(set_draw_display(7), pstate.display[3]);
    EXPECT_EQ(pstate.current_display, 3);
    EXPECT_EQ(set_draw_display(-2), pstate.display[0]);
    // Clip registers up to 255 are cut to the bitmap.
    clip(0, 0, 255, 255);
    EXPECT_EQ(screen()->clip_x1, 128);
    EXPECT_EQ(screen()->clip_y1, 128);
}

TEST_F(GfxTest, SelectVideoMemory) {
    vemo_bitmap *fallback = pstate.display[2];
    set_draw_display(1);
    EXPECT_EQ(select_video_memory(0x00, fallback), cart()->gfx);
    EXPECT_EQ(select_video_memory(0x60, fallback), pstate.display[1]);
    EXPECT_EQ(select_video_memory(0xc0, fallback), pstate.video_bank[2]);
    EXPECT_EQ(pstate.bank_flag[2], 1);
    for (int w : {0x20, 0x40, 0x61, 0x81, 0x90, 0x180, -0x80})
        EXPECT_EQ(select_video_memory(w, fallback), fallback) << w;
    poke(0x5f56, 0xa0); // the map now covers banks 1-3
    EXPECT_EQ(select_video_memory(0xa0, fallback), fallback);
    EXPECT_EQ(select_video_memory(0x80, fallback), pstate.video_bank[0]);
}

TEST_F(GfxTest, NumberOfDisplays) {
    EXPECT_EQ(get_number_of_displays(), 1); // nothing set up
    static vemo_bitmap page;
    static int tv_frame;
    console_install_services({
        .tv_frame = [] { return tv_frame; },
        .back_page = [] { return static_cast<const vemo_bitmap *>(&page); },
    });
    struct {
        int w, h, displays;
    } cases[] = {{128, 128, 1},   {256, 128, 2}, {384, 128, 3}, {256, 256, 4},
                 {1024, 1024, 4}, {100, 100, 1}, {255, 383, 2}};
    for (auto k : cases) {
        page.width = k.w;
        page.height = k.h;
        EXPECT_EQ(get_number_of_displays(), k.displays) << k.w << "x" << k.h;
    }
    tv_frame = 1;
    EXPECT_EQ(get_number_of_displays(), 1);
    console_install_services(console_services_default);
}

namespace {
struct palette_deleter {
    void operator()(vemo_rgb_palette *p) const { vemo_destroy_palette(p); }
};
void set_rgb(vemo_rgb_palette *p, int i, int r, int g, int b) {
    p->rgb[i][0] = uint8_t(r);
    p->rgb[i][1] = uint8_t(g);
    p->rgb[i][2] = uint8_t(b);
}
uint32_t *row32(vemo_bitmap *b, int y) { return vemo_row32(b, y); }
} // namespace

TEST_F(GfxTest, ConvertBitmapBetweenDepths) {
    std::unique_ptr<vemo_rgb_palette, palette_deleter> pal(vemo_create_palette());
    for (int i = 0; i < 256; i++)
        set_rgb(pal.get(), i, 255, 255, 255);
    set_rgb(pal.get(), 0, 200, 200, 200);
    set_rgb(pal.get(), 1, 10, 20, 30);
    set_rgb(pal.get(), 5, 255, 0, 0);
    set_rgb(pal.get(), 128, 0, 0, 0);
    set_rgb(pal.get(), 130, 250, 4, 4);
    set_rgb(pal.get(), 200, 0, 0, 0); // never searched

    vemo_bitmap_ptr small(vemo_create_bitmap(4, 2, 8));
    vemo_bitmap_ptr wide(vemo_create_bitmap(4, 2, 32));
    small->rows[0][0] = 0;
    small->rows[0][1] = 1;
    small->rows[0][2] = 5;
    small->rows[0][3] = 200;
    ruma7_convert_bitmap(small.get(), wide.get(), pal.get());
    EXPECT_EQ(row32(wide.get(), 0)[0], 0x00c8c8c8u); // index 0: alpha 0
    EXPECT_EQ(row32(wide.get(), 0)[1], 0xff0a141eu);
    EXPECT_EQ(row32(wide.get(), 0)[2], 0xffff0000u);
    EXPECT_EQ(row32(wide.get(), 0)[3], 0xff000000u);

    // Back to 8 bits: the nearest of entries 0-15 and 128-143 (the first on ties), on colours
    // with the two low bits of every channel dropped. The search is skipped while that reduced
    // colour (alpha included) repeats, across rows too, starting from colour 0 and index 0.
    set_rgb(pal.get(), 2, 0, 100, 0);
    set_rgb(pal.get(), 131, 0, 100, 0);
    const uint32_t in[8] = {0x00000002, 0xff000000, 0xff0b1520, 0xfffe0101,
                            0xfffc0000, 0x00000000, 0xfffa0606, 0xff006502};
    for (int i = 0; i < 8; i++)
        row32(wide.get(), i / 4)[i % 4] = in[i];
    ruma7_convert_bitmap(wide.get(), small.get(), pal.get());
    const uint8_t want[8] = {0, 128, 1, 5, 5, 128, 130, 2};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(small->rows[i / 4][i % 4], want[i]) << i;

    // Bitmaps of different sizes are left alone.
    vemo_bitmap_ptr other(vemo_create_bitmap(4, 3, 32));
    ruma7_convert_bitmap(other.get(), small.get(), pal.get());
    EXPECT_EQ(small->rows[1][3], 2);
}

TEST_F(GfxTest, ConvertBitmapToTheDisplayPalette) {
    std::unique_ptr<vemo_rgb_palette, palette_deleter> pal(vemo_create_palette());
    for (int i = 0; i < 256; i++)
        set_rgb(pal.get(), i, 255, 255, 255);
    set_rgb(pal.get(), 0, 200, 200, 200);
    set_rgb(pal.get(), 1, 10, 20, 30);
    set_rgb(pal.get(), 2, 0, 100, 0);
    set_rgb(pal.get(), 5, 255, 0, 0);
    set_rgb(pal.get(), 130, 250, 4, 4);
    poke(0x5f13, 0x82); // colour 3 shows entry 130
    poke(0x5f15, 0x25); // & 0x8f: entry 5
    vemo_bitmap_ptr src(vemo_create_bitmap(4, 1, 32));
    vemo_bitmap_ptr dst = bitmap(4, 1, 9);
    const uint32_t in[4] = {0xfffa0404, 0x00ff0000, 0xff000000, 0xffffffff};
    for (int i = 0; i < 4; i++)
        row32(src.get(), 0)[i] = in[i];
    ruma7_convert_bitmap_to_screen_pal(src.get(), dst.get(), pal.get());
    EXPECT_EQ(picture(dst.get(), 0, 0, 4, 1), "3514\n");
    // Only 32 to 8 bits; 8 to 8 is a copy.
    ruma7_convert_bitmap_to_screen_pal(dst.get(), src.get(), pal.get());
    EXPECT_EQ(row32(src.get(), 0)[0], 0xfffa0404u);
    vemo_bitmap_ptr copy = bitmap(4, 1);
    ruma7_convert_bitmap_to_screen_pal(dst.get(), copy.get(), pal.get());
    EXPECT_EQ(picture(copy.get(), 0, 0, 4, 1), "3514\n");
}
