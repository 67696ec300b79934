// The frame ring, GIF saving through it, screenshots and labels.
#include "../support/tempdir.h"
#include "cart/cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/lifecycle.h"
#include "framework/png.h"
#include "hardware/console_state.h"
#include "tools/capture.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <vector>
#include <filesystem>
#include <string>

namespace {

// A console with an empty recording, a desktop folder of its own and a known display palette; the
// player's capture settings at their defaults (gif_len 16, gif_scale 3, screenshot_scale 3).
struct CaptureTest : ::testing::Test {
    temp_dir home;
    int32_t gif_len = 16, gif_scale = 3, frame_by_frame = 0;
    vemo_rgb_palette palette{};
    vemo_rgb_palette *saved_palette = nullptr;
    vemo_bitmap *frame = nullptr;
    int items_before = 0;

    void SetUp() override {
        items_before = vemo_items_created;
        pstate = console_state{};
        cart_install_services({.screenshot_scale = [] { return 3; }});
        std::filesystem::create_directories(desktop());
        std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/", desktop().c_str());
        for (int i = 0; i < 256; i++) palette.rgb[i][0] = uint8_t(i), palette.rgb[i][1] = 7, palette.rgb[i][2] = uint8_t(~i);
        saved_palette = vemo_palette;
        vemo_palette = &palette;
        frame = vemo_create_bitmap(128, 128, 8);
        ASSERT_TRUE(frame);
    }
    void TearDown() override {
        vemo_destroy_bitmap(frame);
        capture_destroy();
        EXPECT_EQ(vemo_items_created, items_before) << "frames or labels left behind";
        vemo_palette = saved_palette;
        cconfig.desktop_path[0] = 0;
        pstate = console_state{};
        cart_install_services(cart_services_default);
    }

    std::string desktop() const { return home.file("Desktop"); }
    std::vector<std::string> desktop_files() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(desktop())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Records frames first .. first + count - 1, frame k marked by pixel (0, 0) = k & 15 and
    // pixel (1, 0) = (k >> 4) & 15 ...: the frame number in hex digits along row 0.
    void record(int first, int count) {
        for (int k = first; k < first + count; k++) {
            for (int d = 0; d < 4; d++) vemo_row8(frame, 0)[d] = uint8_t((k >> (4 * d)) & 15);
            record_video_frame(frame, gif_len);
        }
    }
    static int frame_number(const vemo_bitmap *b) {
        int k = 0;
        for (int d = 0; d < 4; d++) k |= vemo_row8(b, 0)[d] << (4 * d);
        return k;
    }
};

struct gif_closer {
    void operator()(GifFileType *g) const {
        int e = 0;
        DGifCloseFile(g, &e);
    }
};
std::unique_ptr<GifFileType, gif_closer> read_gif(const std::string &path) {
    int e = 0;
    GifFileType *g = DGifOpenFileName(path.c_str(), &e);
    if (g && DGifSlurp(g) != GIF_OK) {
        DGifCloseFile(g, &e);
        g = nullptr;
    }
    return std::unique_ptr<GifFileType, gif_closer>(g);
}

} // namespace

TEST_F(CaptureTest, RepeatedFramesReadBackAsRecordedAcrossWrapAndRestart) {
    // Runs of equal frames (a still screen) between changes, past the ring's end, and a restart
    // between two equal frames: each slot reads back as the frame recorded into it.
    std::vector<int> recorded;
    const auto put = [&](int k) {
        record(k, 1);
        recorded.push_back(k);
    };
    for (int run = 0; run < 120; run++)
        for (int i = 0; i < 1 + run % 13; i++) put(run);
    ASSERT_EQ(video_clip_frames(), 479);
    for (int i = 0; i < 479; i++)
        EXPECT_EQ(frame_number(video_clip_frame(i)), recorded[recorded.size() - 479 + size_t(i)]) << i;

    reset_video(frame_by_frame);
    put(119); // equal to the newest frame before the restart
    put(119);
    put(7);
    ASSERT_EQ(video_clip_frames(), 3);
    EXPECT_EQ(frame_number(video_clip_frame(0)), 119);
    EXPECT_EQ(frame_number(video_clip_frame(1)), 119);
    EXPECT_EQ(frame_number(video_clip_frame(2)), 7);

    // A shorter recording length keeps the newest frames, and an equal frame follows them.
    gif_len = 1;
    put(7);
    ASSERT_EQ(video_clip_frames(), 4);
    EXPECT_EQ(frame_number(video_clip_frame(3)), 7);

    // A frame that differs from the newest in its last pixel alone is a frame of its own.
    vemo_row8(frame, 127)[127] = 9;
    record_video_frame(frame, gif_len);
    ASSERT_EQ(video_clip_frames(), 5);
    EXPECT_EQ(vemo_row8(video_clip_frame(3), 127)[127], 0);
    EXPECT_EQ(vemo_row8(video_clip_frame(4), 127)[127], 9);
}

TEST_F(CaptureTest, RingKeepsTheMostRecentFramesOldestFirst) {
    // 16 seconds at 30 fps is 480 slots, of which 479 hold frames.
    record(0, 600);
    ASSERT_EQ(video_clip_frames(), 479);
    EXPECT_EQ(get_current_gif_len(), 16); // (479 + 15) / 30
    EXPECT_EQ(frame_number(video_clip_frame(0)), 600 - 479);
    EXPECT_EQ(frame_number(video_clip_frame(478)), 599);
    EXPECT_EQ(video_clip_frame(479), nullptr);
    EXPECT_EQ(video_clip_frame(-1), nullptr);

    // Every slot holds its own frame: rotation moves them, never shares one.
    for (int i = 0; i < 479; i++) EXPECT_EQ(frame_number(video_clip_frame(i)), 600 - 479 + i) << i;

    // Starting over empties the ring and ends frame-by-frame recording.
    start_video_frames(frame_by_frame);
    EXPECT_EQ(frame_by_frame, 1);
    EXPECT_EQ(video_clip_frames(), 0);
    record(0, 2);
    reset_video(frame_by_frame);
    EXPECT_EQ(frame_by_frame, 0);
    EXPECT_EQ(video_clip_frames(), 0);
}

TEST_F(CaptureTest, LengthSettings) {
    struct {
        int gif_len, frames_recorded, held;
    } cases[] = {
        {0, 10, 0},             // recording off
        {-5, 10, 0},            // from config.txt unchecked
        {1, 100, 29},           // one second
        {INT_MAX, 3700, 3599},  // clamped to 120 seconds before it is multiplied
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gif_len);
        reset_video(frame_by_frame);
        gif_len = c.gif_len;
        record(0, c.frames_recorded);
        EXPECT_EQ(video_clip_frames(), c.held);
        if (c.held) {
            EXPECT_EQ(frame_number(video_clip_frame(c.held - 1)), c.frames_recorded - 1);
        }
    }
    // A shorter length keeps the newest frames.
    gif_len = 1;
    record(5000, 1);
    ASSERT_EQ(video_clip_frames(), 29);
    EXPECT_EQ(frame_number(video_clip_frame(28)), 5000);
    EXPECT_EQ(frame_number(video_clip_frame(0)), 3700 - 28);
}

TEST_F(CaptureTest, NothingRecordedMakesNoFile) {
    EXPECT_EQ(save_gif(0, gif_scale, 0), GIF_NOTHING_RECORDED);
    gif_len = 0;
    record(0, 30);
    EXPECT_EQ(save_gif(0, gif_scale, 0), GIF_NOTHING_RECORDED);
    EXPECT_TRUE(desktop_files().empty());
}

TEST_F(CaptureTest, SavesTheRingAtTheConfiguredScale) {
    struct {
        int scale, gif_scale, side;
    } cases[] = {{0, 0, 128}, {0, 2, 256}, {3, 2, 384}, {12, 1, 1024}};
    record(0, 4);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale * 100 + c.gif_scale);
        ASSERT_EQ(save_gif(c.scale, c.gif_scale, 0), GIF_SAVED);
        auto g = read_gif(desktop() + "/ruma7_" + std::to_string(n++) + ".gif");
        ASSERT_TRUE(g);
        EXPECT_EQ(g->SWidth, c.side);
        EXPECT_EQ(g->ImageCount, 4);
        // The table comes from the display palette.
        EXPECT_EQ(g->SColorMap->Colors[9].Red, 9);
        EXPECT_EQ(g->SColorMap->Colors[9].Blue, 255 - 9);
    }
    // Saving leaves the ring as it was: the next save has the same oldest frame and one more.
    record(4, 1);
    ASSERT_EQ(save_gif(2, gif_scale, 0), GIF_SAVED);
    auto g = read_gif(desktop() + "/ruma7_4.gif");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ImageCount, 5);
    EXPECT_EQ(g->SavedImages[0].RasterBits[0], 0);
    EXPECT_EQ(g->SavedImages[4].RasterBits[0], 4);
}

TEST_F(CaptureTest, ProgramSetNameAndFailures) {
    record(0, 2);
    // A name set by the program: every save overwrites the same file.
    std::snprintf(pstate.output_name, sizeof pstate.output_name, "clip");
    ASSERT_EQ(save_gif(1, gif_scale, 0), GIF_SAVED);
    ASSERT_EQ(save_gif(1, gif_scale, 0), GIF_SAVED);
    EXPECT_EQ(desktop_files(), std::vector<std::string>{"clip.gif"});
    // A desktop that cannot be written (a file stands in its place): failure, the ring kept, and
    // the file told with its reason.
    static std::vector<std::string> said;
    said.clear();
    cart_service.write_failed = [](const char *what, const char *path, int error) {
        said.push_back(std::string(what) + path + " (" + vemo_strerror(error) + ")");
    };
    std::filesystem::remove_all(desktop());
    home.write("Desktop", "not a folder");
    EXPECT_EQ(save_gif(1, gif_scale, 0), GIF_FAILED);
    EXPECT_EQ(video_clip_frames(), 2);
    EXPECT_EQ(said, std::vector<std::string>{desktop() + "/clip.gif (Not a directory)"});
}

TEST_F(CaptureTest, GlitchIsAppliedToTheStoredCopyOnly) {
    vemo_row8(frame, 10)[10] = 3;
    record_video_frame(frame, gif_len, [](vemo_bitmap *b) { vemo_row8(b, 10)[10] = 12; });
    ASSERT_EQ(video_clip_frames(), 1);
    EXPECT_EQ(vemo_row8(video_clip_frame(0), 10)[10], 12);
    EXPECT_EQ(vemo_row8(frame, 10)[10], 3);
}

TEST_F(CaptureTest, ScreenshotAtTheConfiguredScale) {
    vemo_row8(frame, 127)[127] = 8;
    ASSERT_EQ(capture_screenshot(frame, 0, 0), 0);
    ASSERT_EQ(capture_screenshot(frame, 2, 0), 0);
    ASSERT_EQ(desktop_files(), (std::vector<std::string>{"ruma7_0.png", "ruma7_1.png"}));
    struct {
        const char *name;
        int side;
    } expect[] = {{"ruma7_0.png", 384}, {"ruma7_1.png", 256}};
    for (const auto &e : expect) {
        vemo_bitmap *png = vemo_load_png((desktop() + "/" + e.name).c_str());
        ASSERT_TRUE(png) << e.name;
        EXPECT_EQ(png->width, e.side);
        EXPECT_EQ(png->height, e.side);
        vemo_destroy_bitmap(png);
    }
    EXPECT_EQ(capture_screenshot(nullptr, 0, 0), 1);
}

// A recording is readable by whoever may read a screenshot: both get the mode every new file gets
// under the umask in force.
TEST_F(CaptureTest, RecordingsGetTheModeOfScreenshots) {
    record(0, 2);
    int n = 0;
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        char trace[16];
        std::snprintf(trace, sizeof trace, "umask %03o", unsigned(mask));
        SCOPED_TRACE(trace);
        const mode_t old_mask = umask(mask);
        const int gif = save_gif(1, gif_scale, 0), png = capture_screenshot(frame, 1, 0);
        umask(old_mask);
        ASSERT_EQ(gif, GIF_SAVED);
        ASSERT_EQ(png, 0);
        const std::string name = desktop() + "/ruma7_" + std::to_string(n++);
        struct stat gif_stat {};
        struct stat png_stat {};
        ASSERT_EQ(stat((name + ".gif").c_str(), &gif_stat), 0);
        ASSERT_EQ(stat((name + ".png").c_str(), &png_stat), 0);
        EXPECT_EQ(gif_stat.st_mode & 0777, png_stat.st_mode & 0777);
        EXPECT_EQ(gif_stat.st_mode & 0777, 0666 & ~mask);
    }
}

TEST_F(CaptureTest, LabelReplacesTheWorkingCartsLabel) {
    EXPECT_EQ(last_captured_label(), nullptr);
    pitem.cart = vemo_create_ruma7_cart();
    ASSERT_TRUE(pitem.cart);
    vemo_row8(frame, 64)[32] = 14;
    ASSERT_EQ(capture_label(frame), 0);
    ASSERT_TRUE(pitem.cart->label);
    EXPECT_NE(pitem.cart->label, frame);
    EXPECT_EQ(vemo_row8(pitem.cart->label, 64)[32], 14);
    ASSERT_TRUE(last_captured_label());
    EXPECT_EQ(vemo_row8(last_captured_label(), 64)[32], 14);
    // A later change of the screen does not reach the label.
    vemo_row8(frame, 64)[32] = 1;
    EXPECT_EQ(vemo_row8(pitem.cart->label, 64)[32], 14);
    vemo_destroy_ruma7_cart(pitem.cart);
    pitem.cart = nullptr;
    // Without a working cart the picture is still kept as the last label.
    EXPECT_EQ(capture_label(frame), 1);
    EXPECT_EQ(vemo_row8(last_captured_label(), 64)[32], 1);
}

namespace {

// Captures asked for every frame at 60 fps: a few a second, and no more than the minute's cap
// until the minute is reset.
TEST(CaptureLimits, AFewASecondAndACapAMinute) {
    capture_reset_limits();
    // Times as the player's clock gives them: 32 bits that wrap.
    auto allowed_between = [](int64_t from_ms, int64_t to_ms) {
        int n = 0;
        for (int64_t t = from_ms; t < to_ms; t += 16)
            n += capture_allowed(int32_t(uint32_t(uint64_t(t)))) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(allowed_between(0, 1000), CAPTURES_PER_SECOND);
    EXPECT_EQ(allowed_between(1000, 10000), CAPTURES_PER_MINUTE - CAPTURES_PER_SECOND);
    capture_reset_minute();
    EXPECT_EQ(allowed_between(10000, 11000), CAPTURES_PER_SECOND);
    // The clock's wrap-around changes nothing.
    capture_reset_limits();
    EXPECT_EQ(allowed_between(int64_t(INT_MAX) - 500, int64_t(INT_MAX) + 500), CAPTURES_PER_SECOND);
    capture_reset_limits();
}

} // namespace
