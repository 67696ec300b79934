// Window, scaling and presentation: the scaling decisions as tables, the software scaler, and
// pages presented into real windows and read back, through both presentation paths. With SDL's
// dummy driver the frames come back through the BMP files it saves; under X11 (Xvfb, its own
// test entries) they are read from the X server.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/lifecycle.h"
#include "framework/text.h"
#include "framework/video.h"
#include "tests/support/tempdir.h"

#if RUMA7_TEST_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

// Rectangles print as x, y, w, h in failures.
void PrintTo(const vemo_window_rect &r, std::ostream *os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

namespace {

// ---- Scaling decisions

vemo_view view(int ww, int wh, int pw, int ph, int windowed) {
    vemo_view v{};
    v.window_w = ww;
    v.window_h = wh;
    v.page_w = pw;
    v.page_h = ph;
    v.windowed = windowed;
    v.pixel_perfect = -1;
    return v;
}

TEST(VideoGeometry, PixelPerfectPreblitAndDestinationRectangle) {
    struct geometry_case {
        const char *what;
        vemo_view v;
        int pixel_perfect, preblit;
        vemo_window_rect rect;
    };
    auto with = [](vemo_view v, auto change) {
        change(v);
        return v;
    };
    const geometry_case cases[] = {
        // 8 x 128 = 1024 reaches 972, nine tenths of 1080.
        {"128 in full screen 1920x1080", view(1920, 1080, 128, 128, 0), 1, 1, {448, 28, 1024, 1024}},
        {"128 in a 1000x700 window", view(1000, 700, 128, 128, 1), 1, 1, {180, 30, 640, 640}},
        {"128 in the dummy's full screen", view(1024, 768, 128, 128, 0), 1, 1, {128, 0, 768, 768}},
        // Relatively narrower than the page: the widths decide (5 x 128 = 640 reaches 630).
        {"128 in full screen 700x1000", view(700, 1000, 128, 128, 0), 1, 1, {30, 180, 640, 640}},
        // 4 x 128 = 512 falls short of 540: fitted, and enlarged 3 times first.
        {"128 in full screen 800x600", view(800, 600, 128, 128, 0), 0, 3, {100, 0, 600, 600}},
        {"720 wide is never pixel perfect", view(1920, 1080, 720, 400, 1), 0, 2, {0, 7, 1920, 1066}},
        {"between half and a third", view(800, 500, 300, 200, 0), 0, 2, {25, 0, 750, 500}},
        {"half the window or more", view(800, 600, 500, 400, 0), 0, 1, {25, 0, 750, 600}},
        {"windowed but smaller than the page", view(100, 100, 128, 128, 1), 0, 1, {0, 0, 100, 100}},
        {"forced on, page larger than the window",
         with(view(100, 100, 128, 128, 1), [](vemo_view &v) { v.pixel_perfect = 1; }), 1, 1, {-14, -14, 128, 128}},
        {"forced off", with(view(1920, 1080, 128, 128, 0), [](vemo_view &v) { v.pixel_perfect = 0; }), 0, 3,
         {420, 0, 1080, 1080}},
        {"pre-blit setting", with(view(1920, 1080, 128, 128, 0), [](vemo_view &v) {
             v.pixel_perfect = 0;
             v.preblit_scale = 5;
         }), 0, 5, {420, 0, 1080, 1080}},
        {"pre-blit setting past 8", with(view(1920, 1080, 128, 128, 0), [](vemo_view &v) {
             v.pixel_perfect = 0;
             v.preblit_scale = 12;
         }), 0, 8, {420, 0, 1080, 1080}},
        {"software blit", with(view(1920, 1080, 720, 400, 1), [](vemo_view &v) { v.software_blit = 1; }), 1, 1,
         {240, 140, 1440, 800}},
        {"framebuffer", with(view(800, 600, 128, 128, 0), [](vemo_view &v) { v.framebuffer = 1; }), 1, 1,
         {144, 44, 512, 512}},
        {"draw_rect whatever the window", with(view(640, 480, 128, 128, 1), [](vemo_view &v) {
             v.draw_rect[0] = 10;
             v.draw_rect[1] = 20;
             v.draw_rect[2] = v.draw_rect[3] = 4096;
         }), 1, 1, {10, 20, 4096, 4096}},
        {"draw_rect without area is ignored", with(view(1000, 700, 128, 128, 1), [](vemo_view &v) {
             v.draw_rect[2] = 4096;
         }), 1, 1, {180, 30, 640, 640}},
        {"window without area", view(0, 700, 128, 128, 1), 0, 3, {0, 0, 0, 0}},
        {"no page", view(1000, 700, 0, 0, 1), 0, 3, {0, 0, 0, 0}},
    };
    for (const geometry_case &c : cases) {
        EXPECT_EQ(vemo_view_pixel_perfect(c.v), c.pixel_perfect) << c.what;
        EXPECT_EQ(vemo_view_preblit_scale(c.v), c.preblit) << c.what;
        EXPECT_EQ(vemo_view_dest_rect(c.v), c.rect) << c.what;
    }
}

TEST(VideoGeometry, WindowPlacement) {
    constexpr int U = VEMO_WINDOWPOS_UNDEFINED;
    const vemo_window_rect none{U, U, 0, 0}, second_display{1920, 0, 1280, 1024};
    struct placement_case {
        const char *what;
        vemo_placement p;
        vemo_window_rect expected;
    };
    const placement_case cases[] = {
        {"windowed, no display", {0, 640, 540, -1, -1, 0, {}, 1920, 1080, none}, {U, U, 640, 540}},
        {"windowed at the settings", {0, 640, 540, 30, 40, 0, {}, 1920, 1080, none}, {30, 40, 640, 540}},
        {"centred on the display", {0, 640, 540, -1, -1, 1, second_display, 1280, 1024, none}, {2240, 242, 640, 540}},
        {"settings offset from the centre", {0, 640, 540, 10, -5, 1, second_display, 1280, 1024, none},
         {2250, 237, 640, 540}},
        {"full screen on the display", {1, 640, 540, 30, 40, 1, second_display, 1280, 1024, none},
         {1920, 0, 1280, 1024}},
        {"full screen without a display", {1, 640, 540, 30, 40, 0, {}, 1920, 1080, none}, {0, 0, 1920, 1080}},
        {"back where the last window was", {0, 640, 540, 30, 40, 1, second_display, 1280, 1024, {100, 120, 800, 600}},
         {100, 120, 800, 600}},
        {"the last position, the size when none was saved",
         {0, 640, 540, -1, -1, 0, {}, 1920, 1080, {100, 120, 0, 0}}, {100, 120, 640, 540}},
        {"far settings stay within int", {0, 640, 540, INT_MAX, -1, 1, second_display, 1280, 1024, none},
         {INT_MAX, 242, 640, 540}},
    };
    for (const placement_case &c : cases) {
        EXPECT_EQ(vemo_place_window(c.p), c.expected) << c.what;
    }
}

// ---- Pixel work

TEST(VideoPixels, ScalerMapsRowsAndColumnsExactly) {
    struct scale_case {
        int src_w, src_h, dst_w, dst_h;
        std::vector<std::string> expected; // source pixel (column letter, row digit) per target pixel
    };
    const scale_case cases[] = {
        {2, 2, 6, 3, {"a0a0a0b0b0b0", "a0a0a0b0b0b0", "a1a1a1b1b1b1"}},
        {4, 1, 12, 1, {"a0a0a0b0b0b0c0c0c0d0d0d0"}},
        {4, 2, 6, 2, {"a0a0b0c0c0d0", "a1a1b1c1c1d1"}},
        {5, 3, 3, 2, {"a0b0d0", "a1b1d1"}},
    };
    for (const scale_case &c : cases) {
        std::vector<uint32_t> src(size_t(c.src_w * c.src_h));
        for (int y = 0; y < c.src_h; y++)
            for (int x = 0; x < c.src_w; x++) src[size_t(y * c.src_w + x)] = uint32_t(('a' + x) << 8 | ('0' + y));
        // A wider target pitch: the columns past the width stay untouched.
        const int pitch = c.dst_w + 2;
        std::vector<uint32_t> dst(size_t(pitch * c.dst_h), 0xDEADu);
        vemo_scale_nearest(src.data(), c.src_w, c.src_h, c.src_w, dst.data(), c.dst_w, c.dst_h, pitch);
        for (int y = 0; y < c.dst_h; y++) {
            std::string got;
            for (int x = 0; x < c.dst_w; x++) {
                uint32_t p = dst[size_t(y * pitch + x)];
                got += char(p >> 8);
                got += char(p & 0xFF);
            }
            EXPECT_EQ(got, c.expected[size_t(y)]) << c.src_w << "x" << c.src_h << " to " << c.dst_w << "x" << c.dst_h;
            EXPECT_EQ(dst[size_t(y * pitch + c.dst_w)], 0xDEADu);
        }
    }
}

TEST(VideoPixels, ExpansionThroughThePalette) {
    vemo_rgb_palette *saved = vemo_palette;
    vemo_palette = vemo_create_palette();
    for (int i = 0; i < 256; i++) {
        vemo_palette->rgb[i][0] = uint8_t(i);
        vemo_palette->rgb[i][1] = uint8_t(255 - i);
        vemo_palette->rgb[i][2] = uint8_t(i / 2);
    }
    uint32_t halves[256];
    calculate_emucol(halves, 2);
    EXPECT_EQ(halves[200], 0xFF000000u | 100u << 16 | 27u << 8 | 50u);
    calculate_emucol(emucol, 0); // a divisor below 1 divides by 1
    EXPECT_EQ(emucol[7], 0xFF07F803u);

    vemo_bitmap *page = vemo_create_bitmap(4, 3, 8);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) page->rows[y][x] = uint8_t(10 * y + x);
    // The rectangle (1, 1, 2, 2) into rows of 3 words.
    std::vector<uint32_t> out(6, 0);
    blit_from_8_to_32(page, 1, 1, 2, 2, out.data(), 12);
    EXPECT_EQ(out, (std::vector<uint32_t>{emucol[11], emucol[12], 0, emucol[21], emucol[22], 0}));
    vemo_destroy_bitmap(page);
    vemo_destroy_palette(vemo_palette);
    vemo_palette = nullptr;
    calculate_emucol(emucol, 1);
    EXPECT_EQ(emucol[9], 0xFF000000u); // without a palette: black
    vemo_palette = saved;
}

// ---- Pictures in windows

// A colour that 5-6-5 bits hold exactly, so that a 16-bit screen shows it unchanged.
uint32_t colour_565(int r5, int g6, int b5) {
    uint32_t r = uint32_t(r5 << 3 | r5 >> 2), g = uint32_t(g6 << 2 | g6 >> 4), b = uint32_t(b5 << 3 | b5 >> 2);
    return r << 16 | g << 8 | b;
}
uint32_t test_colour(int i) { return i == 0 ? 0 : colour_565(i % 32, (i / 32) * 8 + 3, (i * 7) % 32); }

vemo_rgb_palette test_palette() {
    vemo_rgb_palette p;
    for (int i = 0; i < 256; i++) {
        uint32_t c = test_colour(i);
        p.rgb[i][0] = uint8_t(c >> 16);
        p.rgb[i][1] = uint8_t(c >> 8);
        p.rgb[i][2] = uint8_t(c);
    }
    return p;
}

// Neighbours differ in both directions, and no pixel is index 0 (black, like the borders).
int test_index(int x, int y) { return 1 + (x + 41 * y) % 255; }

void fill_test_page(vemo_bitmap *page) {
    for (int y = 0; y < page->height; y++)
        for (int x = 0; x < page->width; x++) {
            if (page->bits_per_pixel == 8)
                page->rows[y][x] = uint8_t(test_index(x, y));
            else
                vemo_row32(page, y)[x] = 0xFF000000u | test_colour(test_index(x, y));
        }
}

// 0xRRGGBB pixels of a window as read back.
struct picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// The test page of pw x ph scaled into rect of a w x h window: black around it, target pixel
// (x, y) of the rectangle showing page pixel (pw x x / rect w, ph x y / rect h).
picture expected_picture(int w, int h, int pw, int ph, vemo_window_rect r) {
    picture p{w, h, std::vector<uint32_t>(size_t(w) * size_t(h), 0)};
    for (int y = std::max(0, r.y); y < std::min(h, r.y + r.h); y++)
        for (int x = std::max(0, r.x); x < std::min(w, r.x + r.w); x++)
            p.px[size_t(y) * size_t(w) + size_t(x)] =
                test_colour(test_index(pw * (x - r.x) / r.w, ph * (y - r.y) / r.h));
    return p;
}

// An empty string when equal, else the first difference and the count.
std::string compare(const picture &got, const picture &want) {
    if (got.w != want.w || got.h != want.h)
        return "size " + std::to_string(got.w) + "x" + std::to_string(got.h) + ", expected " +
               std::to_string(want.w) + "x" + std::to_string(want.h);
    size_t differ = 0;
    std::string first;
    for (int y = 0; y < got.h; y++)
        for (int x = 0; x < got.w; x++)
            if (got.at(x, y) != want.at(x, y) && differ++ == 0) {
                char text[96];
                snprintf(text, sizeof text, "(%d, %d) is %06x, expected %06x", x, y, got.at(x, y), want.at(x, y));
                first = text;
            }
    return differ ? first + "; " + std::to_string(differ) + " pixels differ" : "";
}

// The window picture from an SDL surface of any format.
picture from_surface(SDL_Surface *s) {
    picture p;
    SDL_Surface *c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    if (!c) return p;
    p.w = c->w;
    p.h = c->h;
    p.px.resize(size_t(p.w) * size_t(p.h));
    for (int y = 0; y < p.h; y++) {
        const auto *row = reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(c->pixels) + y * c->pitch);
        for (int x = 0; x < p.w; x++) p.px[size_t(y * p.w + x)] = row[x] & 0xFFFFFF;
    }
    SDL_FreeSurface(c);
    return p;
}

// With SDL_VIDEO_DUMMY_SAVE_FRAMES set, the dummy driver writes every frame that reaches the
// window as SDL_window<id>-<frame>.bmp into the working directory.
struct dummy_frames {
    temp_dir dir;
    std::string cwd = std::filesystem::current_path().string();
    dummy_frames() {
        std::filesystem::current_path(dir.path);
        setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
    }
    ~dummy_frames() {
        unsetenv("SDL_VIDEO_DUMMY_SAVE_FRAMES");
        std::filesystem::current_path(cwd);
    }
    std::vector<std::string> take() {
        std::vector<std::string> files;
        for (auto &e : std::filesystem::directory_iterator(dir.path)) files.push_back(e.path().string());
        return files;
    }
    // The one frame saved since the last call (then removed).
    picture frame() {
        std::vector<std::string> files = take();
        picture p;
        EXPECT_EQ(files.size(), 1u);
        if (files.size() != 1) return p;
        SDL_Surface *s = SDL_LoadBMP(files[0].c_str());
        EXPECT_TRUE(s) << SDL_GetError();
        if (s) {
            p = from_surface(s);
            SDL_FreeSurface(s);
        }
        std::filesystem::remove(files[0]);
        return p;
    }
};

bool driver_is(const char *name) {
    const char *d = SDL_GetCurrentVideoDriver();
    return d && std::strcmp(d, name) == 0;
}

// A window made through vemo_set_screen; every test gives back what it made.
class VideoWindow : public ::testing::Test {
  protected:
    vemo_config saved = cconfig;
    int items_before = 0;
    bool video = false;
    void SetUp() override {
        vemo_config_default();
        cconfig.foreground_sleep_ms = 0;
        // A freshly started X server on a busy machine may refuse the first connections.
        for (int tries = 0; tries < 50 && !(video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0); tries++)
            SDL_Delay(100);
        ASSERT_TRUE(video) << SDL_GetError();
        items_before = vemo_items_created;
        vemo_video_init();
        vemo_rgb_palette p = test_palette();
        vemo_set_palette(&p);
        vemo_screen_mode = 1;
    }
    void TearDown() override {
        if (!video) {
            cconfig = saved;
            return;
        }
        vemo_video_exit();
        EXPECT_EQ(vemo_items_created, items_before);
        EXPECT_EQ(sdl_window, nullptr);
        if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        cconfig = saved;
    }
    // Start again between the two paths: the dummy driver makes its one window only once.
    void restart() {
        vemo_video_exit();
        vemo_video_init();
        vemo_rgb_palette p = test_palette();
        vemo_set_palette(&p);
        vemo_screen_mode = 1;
    }
    static void resize(int w, int h) {
        SDL_SetWindowFullscreen(sdl_window, 0);
        SDL_SetWindowSize(sdl_window, w, h);
    }
};

struct window_size_case {
    int w, h;
    vemo_window_rect rect;
};
// A 40 x 30 page at 1, 2 and 3 times, in a window of no whole multiple, and a page that the
// window squeezes.
const window_size_case dummy_sizes[] = {
    {40, 30, {0, 0, 40, 30}},
    {80, 60, {0, 0, 80, 60}},
    {120, 90, {0, 0, 120, 90}},
    {130, 100, {5, 5, 120, 90}},
    {167, 95, {23, 2, 120, 90}},
};

TEST_F(VideoWindow, DummyDriverPresentsThePagePixelExactOnBothPaths) {
    ASSERT_TRUE(driver_is("dummy"));
    for (int software : {0, 1}) {
        SCOPED_TRACE(software ? "software path" : "renderer path");
        restart();
        cconfig.software_blit = software;
        ASSERT_EQ(vemo_set_screen(40, 30, 8, VEMO_SCREEN_FROM_CONFIG), 0);
        ASSERT_TRUE(sdl_window);
        EXPECT_EQ(sdl_renderer != nullptr, software == 0);
        fill_test_page(vemo_back_page);

        dummy_frames frames;
        // Full screen: the dummy display's 1024 x 768, 25 times.
        vemo_blit_back_page();
        EXPECT_EQ(compare(frames.frame(), expected_picture(1024, 768, 40, 30, {12, 9, 1000, 750})), "");
        EXPECT_EQ(vemo_screen->width, 1024);

        for (const window_size_case &c : dummy_sizes) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
            resize(c.w, c.h);
            vemo_blit_back_page();
            EXPECT_EQ(compare(frames.frame(), expected_picture(c.w, c.h, 40, 30, c.rect)), "");
            int rect[4];
            get_dest_rect(rect);
            EXPECT_EQ((vemo_window_rect{rect[0], rect[1], rect[2], rect[3]}), c.rect);
        }
    }
}

TEST_F(VideoWindow, PagesOfBothDepthsAndTheirRefusals) {
    ASSERT_TRUE(driver_is("dummy"));
    cconfig.software_blit = 1;
    vemo_set_screen(40, 30, 32, VEMO_SCREEN_FROM_CONFIG);
    ASSERT_EQ(vemo_back_page->bits_per_pixel, 32);
    fill_test_page(vemo_back_page);
    resize(80, 60);
    dummy_frames frames;
    vemo_blit_back_page();
    EXPECT_EQ(compare(frames.frame(), expected_picture(80, 60, 40, 30, {0, 0, 80, 60})), "");

    // Only a whole page at (0, 0) is shown; the request is noted either way.
    const int calls = vemo_last_presentation.calls;
    vemo_blit(vemo_back_page, vemo_screen, 0, 0, 4, 0, 40, 30);
    vemo_blit(vemo_back_page, vemo_screen, 1, 1, 0, 0, 10, 10);
    vemo_draw_sprite(vemo_back_page, vemo_screen, 0, 0, 0, 2, 40, 30);
    EXPECT_EQ(vemo_last_presentation.calls, calls + 3);
    EXPECT_TRUE(frames.take().empty());
    // A sprite copy of the whole page is shown like a blit.
    vemo_draw_sprite(vemo_back_page, vemo_screen, 0, 0, 0, 0, 40, 30);
    EXPECT_EQ(compare(frames.frame(), expected_picture(80, 60, 40, 30, {0, 0, 80, 60})), "");
    // A 32-bit page copied onto an 8-bit bitmap changes nothing.
    vemo_bitmap *small = vemo_create_bitmap(4, 4, 8);
    vemo_blit(vemo_back_page, small, 0, 0, 0, 0, 4, 4);
    EXPECT_EQ(small->rows[0][0], 0);
    vemo_destroy_bitmap(small);
}

TEST_F(VideoWindow, PreblitEnlargesThePageBeforeTheRendererScales) {
    ASSERT_TRUE(driver_is("dummy"));
    cconfig.pixel_perfect = 0;
    vemo_set_screen(40, 30, 8, VEMO_SCREEN_FROM_CONFIG);
    ASSERT_TRUE(sdl_renderer);
    fill_test_page(vemo_back_page);
    // 1024 x 768 full screen, a page below a third of it: three times on the CPU, then fitted
    // with linear filtering. The centre of each page pixel's block keeps its colour exactly.
    EXPECT_EQ(vemo_get_preblit_scale(), 3);
    dummy_frames frames;
    vemo_blit_back_page();
    picture got = frames.frame();
    ASSERT_EQ(got.w, 1024);
    int wrong = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            wrong += got.at(x * 1024 / 40 + 12, y * 768 / 30 + 12) != test_colour(test_index(x, y));
    EXPECT_EQ(wrong, 0);
    // Any rectangle shows the whole enlarged page.
    vemo_blit(vemo_back_page, vemo_screen, 3, 3, 5, 5, 8, 8);
    EXPECT_EQ(frames.frame().at(12, 12), test_colour(test_index(0, 0)));
}

TEST_F(VideoWindow, FrameRateOverlayLeavesTheCallersPageAlone) {
    ASSERT_TRUE(driver_is("dummy"));
    vemo_text_init();
    cconfig.show_fps = 1;
    for (int software : {0, 1}) {
        SCOPED_TRACE(software ? "software path" : "renderer path");
        restart();
        cconfig.software_blit = software;
        vemo_set_screen(160, 120, 32, VEMO_SCREEN_FROM_CONFIG);
        vemo_clear_bitmap(vemo_back_page);
        resize(160, 120);
        dummy_frames frames;
        vemo_blit_back_page();
        picture got = frames.frame();
        ASSERT_EQ(got.w, 160);
        int white = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 40; x++) white += got.at(x, y) == 0xFFFFFF;
        EXPECT_GT(white, 10);
        EXPECT_EQ(got.at(100, 60), 0u);
        EXPECT_EQ(vemo_getpixel(vemo_back_page, 2, 2), 0);
    }
    vemo_text_exit();
}

TEST_F(VideoWindow, SetScreenSizesAndModes) {
    cconfig.headless = 1; // the page and the records, no window
    desktop_w = 1920;
    desktop_h = 1080;
    struct screen_case {
        const char *what;
        int window_set_w, window_set_h; // 0: vemo_set_window_size not called
        int desktop_w;
        int width, height, depth, flags, windowed_setting;
        int page_w, page_h, page_depth, window_w, window_h, mode;
    };
    const screen_case cases[] = {
        {"the page's size", 0, 0, 1920, 128, 128, 8, 0x100, 0, 128, 128, 8, 128, 128, 1},
        {"windowed by the setting", 0, 0, 1920, 128, 128, 8, 0x100, 1, 128, 128, 8, 128, 128, 0},
        {"the set window size", 512, 400, 1920, 128, 128, 32, 0x100, 0, 128, 128, 32, 512, 400, 1},
        {"a set size below 32", 31, 400, 1920, 128, 128, 8, 0x100, 0, 128, 128, 8, 640, 540, 1},
        {"the desktop's size", 0, 0, 1920, 0, 128, 8, 8, 0, 1920, 1080, 8, 1920, 1080, 1},
        {"no desktop size known", 0, 0, 0, 0, 0, 8, 4, 0, 384, 216, 8, 384, 216, 0},
        {"windowed then full screen", 0, 0, 1920, 64, 64, 16, 12, 1, 64, 64, 8, 64, 64, 1},
    };
    for (const screen_case &c : cases) {
        restart();
        cconfig.headless = 1;
        cconfig.windowed = c.windowed_setting;
        desktop_w = c.desktop_w;
        desktop_h = c.desktop_w ? 1080 : 0;
        if (c.window_set_w) vemo_set_window_size(c.window_set_w, c.window_set_h);
        EXPECT_EQ(vemo_set_screen(c.width, c.height, c.depth, c.flags), 0);
        ASSERT_TRUE(vemo_back_page) << c.what;
        EXPECT_EQ(vemo_back_page->width, c.page_w) << c.what;
        EXPECT_EQ(vemo_back_page->height, c.page_h) << c.what;
        EXPECT_EQ(vemo_back_page->bits_per_pixel, c.page_depth) << c.what;
        EXPECT_EQ(vemo_screen->width, c.window_w) << c.what;
        EXPECT_EQ(vemo_screen->height, c.window_h) << c.what;
        EXPECT_EQ(vemo_screen->clip_x1, c.window_w) << c.what;
        EXPECT_EQ(vemo_screen->bits_per_pixel, c.page_depth) << c.what;
        EXPECT_EQ(cconfig.window_width, c.window_w) << c.what;
        EXPECT_EQ(vemo_screen_mode, c.mode) << c.what;
        EXPECT_EQ(sdl_window, nullptr);
    }
    // The same page is kept, another size replaces it.
    vemo_bitmap *page = vemo_back_page;
    vemo_set_screen(64, 64, 8, 0);
    EXPECT_EQ(vemo_back_page, page);
    vemo_set_screen(64, 65, 8, 0);
    EXPECT_EQ(vemo_back_page->height, 65);
    // Headless: no toggling, and the setting answers for the mode.
    vemo_toggle_fullscreen();
    EXPECT_EQ(vemo_screen_mode, 1);
    cconfig.windowed = 1;
    EXPECT_EQ(vemo_get_windowed(), 1);
}

TEST_F(VideoWindow, OffX11TheWindowStaysFullScreenAndTheIconIsKept) {
    ASSERT_TRUE(driver_is("dummy"));
    cconfig.windowed = 1;
    vemo_set_screen(128, 128, 8, VEMO_SCREEN_FROM_CONFIG);
    SDL_Window *window = sdl_window;
    EXPECT_EQ(vemo_screen_mode, 1);
    vemo_toggle_fullscreen();
    EXPECT_EQ(sdl_window, window);
    EXPECT_EQ(vemo_screen_mode, 1);
    EXPECT_EQ(vemo_get_windowed(), 0);
    EXPECT_EQ(vemo_get_window_width(), 1024);
    EXPECT_EQ(vemo_get_desktop_height(), 768);

    // Only 32-bit bitmaps become the icon; a copy is kept (and given back at exit).
    const int items = vemo_items_created;
    vemo_bitmap *icon8 = vemo_create_bitmap(16, 16, 8), *icon = vemo_create_bitmap(16, 16, 32);
    vemo_set_window_icon(icon8);
    vemo_set_window_icon(nullptr);
    EXPECT_EQ(vemo_items_created, items + 2);
    vemo_set_window_icon(icon);
    EXPECT_EQ(vemo_items_created, items + 3);
    vemo_destroy_bitmap(icon8);
    vemo_destroy_bitmap(icon);
}

TEST(VideoDisplays, NameRulesOfTheSecondDisplay) {
    EXPECT_TRUE(vemo_display_name_matches("HoloPlay 8.9", "looking"));
    EXPECT_TRUE(vemo_display_name_matches("Generic PnP Monitor", "looking"));
    EXPECT_FALSE(vemo_display_name_matches("Generic PnP Monitor", "other"));
    EXPECT_TRUE(vemo_display_name_matches("LKG-2K", "other"));
    EXPECT_TRUE(vemo_display_name_matches("Big SCREEN", "screen"));
    EXPECT_FALSE(vemo_display_name_matches(nullptr, "screen"));
    // The dummy driver has one display: no second one to choose.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        if (driver_is("dummy")) {
            EXPECT_EQ(vemo_choose_display("looking", 1024, 768), -1);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

// ---- A real X11 window (Xvfb): its own test entries run these with SDL_VIDEODRIVER=x11.

#if RUMA7_TEST_X11

// The window as the X server holds it, each channel widened back to 8 bits.
picture read_x11(SDL_Window *window) {
    picture p;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return p;
    Display *d = info.info.x11.display;
    XSync(d, False);
    XWindowAttributes a;
    XGetWindowAttributes(d, info.info.x11.window, &a);
    XImage *img = XGetImage(d, info.info.x11.window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return p;
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0, bits = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            shift++;
        }
        while (mask & 1) {
            mask >>= 1;
            bits++;
        }
        uint32_t v = uint32_t(pixel >> shift) & ((1u << bits) - 1);
        return bits >= 8 ? v >> (bits - 8) : (v << (8 - bits)) | (v >> (2 * bits - 8));
    };
    p.w = a.width;
    p.h = a.height;
    p.px.resize(size_t(p.w) * size_t(p.h));
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            unsigned long v = XGetPixel(img, x, y);
            p.px[size_t(y * p.w + x)] = channel(v, a.visual->red_mask) << 16 | channel(v, a.visual->green_mask) << 8 |
                                        channel(v, a.visual->blue_mask);
        }
    XDestroyImage(img);
    return p;
}

// Waits until the X server has the window at the size SDL reports (no window manager here, so
// full-screen sizes arrive a little later); at most 30 s, which a busy machine may need.
void settle(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_GetWindowWMInfo(window, &info);
    for (int i = 0; i < 3000; i++) {
        SDL_PumpEvents();
        int w, h;
        SDL_GetWindowSize(window, &w, &h);
        XWindowAttributes a;
        XSync(info.info.x11.display, False);
        XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a);
        if (a.width == w && a.height == h && a.map_state == IsViewable) return;
        SDL_Delay(10);
    }
}

class VideoX11 : public VideoWindow {
  protected:
    void SetUp() override {
        if (!getenv("DISPLAY") || std::strcmp(getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "", "x11") != 0)
            GTEST_SKIP() << "needs an X display (the Xvfb test entries)";
        VideoWindow::SetUp();
        ASSERT_TRUE(driver_is("x11"));
    }
};

TEST_F(VideoX11, WindowedPagesReachTheScreenPixelExactOnBothPaths) {
    // A set window size below 32 would become 640 x 540: scale 1 in a slightly larger window.
    const window_size_case sizes[] = {
        {45, 35, {2, 2, 40, 30}},
        {80, 60, {0, 0, 80, 60}},
        {120, 90, {0, 0, 120, 90}},
        {130, 100, {5, 5, 120, 90}},
    };
    for (int software : {0, 1}) {
        for (const window_size_case &c : sizes) {
            SCOPED_TRACE(std::string(software ? "software path " : "renderer path ") + std::to_string(c.w) + "x" +
                         std::to_string(c.h));
            cconfig.software_blit = software;
            cconfig.windowed = 1;
            cconfig.window_x = cconfig.window_y = 20;
            vemo_set_window_size(c.w, c.h);
            vemo_set_screen(40, 30, 8, VEMO_SCREEN_FROM_CONFIG);
            ASSERT_TRUE(sdl_window);
            EXPECT_EQ(vemo_screen_mode, 0);
            EXPECT_EQ(sdl_renderer != nullptr, software == 0);
            fill_test_page(vemo_back_page);
            settle(sdl_window);
            vemo_blit_back_page();
            EXPECT_EQ(compare(read_x11(sdl_window), expected_picture(c.w, c.h, 40, 30, c.rect)), "");
        }
    }
}

TEST_F(VideoX11, FullScreenAndBackRestoresTheWindow) {
    for (int software : {0, 1}) {
        SCOPED_TRACE(software ? "software path" : "renderer path");
        restart();
        cconfig.software_blit = software;
        cconfig.windowed = 1;
        cconfig.window_x = 30;
        cconfig.window_y = 40;
        vemo_set_window_size(200, 150);
        vemo_set_screen(40, 30, 8, VEMO_SCREEN_FROM_CONFIG);
        fill_test_page(vemo_back_page);
        settle(sdl_window);
        // The window as the person left it.
        SDL_SetWindowPosition(sdl_window, 50, 60);
        SDL_SetWindowSize(sdl_window, 170, 130);
        settle(sdl_window);

        vemo_toggle_fullscreen();
        EXPECT_EQ(vemo_screen_mode, 1);
        settle(sdl_window);
        int w, h;
        SDL_GetWindowSize(sdl_window, &w, &h);
        EXPECT_EQ(w, desktop_w);
        EXPECT_EQ(h, desktop_h);
        vemo_blit_back_page();
        // Both screens used here (1024 x 768, 640 x 480) take 40 x 30 pixel perfect: 25 and 16 times.
        const int k = std::min(w / 40, h / 30);
        const vemo_window_rect r{(w - 40 * k) / 2, (h - 30 * k) / 2, 40 * k, 30 * k};
        EXPECT_EQ(compare(read_x11(sdl_window), expected_picture(w, h, 40, 30, r)), "");

        vemo_toggle_fullscreen();
        EXPECT_EQ(vemo_screen_mode, 0);
        settle(sdl_window);
        int x, y;
        SDL_GetWindowPosition(sdl_window, &x, &y);
        SDL_GetWindowSize(sdl_window, &w, &h);
        EXPECT_EQ((vemo_window_rect{x, y, w, h}), (vemo_window_rect{50, 60, 170, 130}));
        vemo_blit_back_page();
        EXPECT_EQ(compare(read_x11(sdl_window), expected_picture(170, 130, 40, 30, {5, 5, 160, 120})), "");
    }
}

#endif

} // namespace
