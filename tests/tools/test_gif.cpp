// The GIF writer, read back through giflib's own decoder and through ImageMagick.
#include "../support/tempdir.h"
#include "framework/bitmap.h"
#include "tools/capture.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frames with a recognisable pattern: frame k has colour (x + y + k) & 15 at (x, y).
struct frame_set {
    // owned keeps the bitmaps alive; frames points at the same bitmaps, so a pixel changed through
    // at() later still reaches the writer through span().
    std::vector<vemo_bitmap_ptr> owned;
    std::vector<const vemo_bitmap *> frames;
    explicit frame_set(int count) {
        for (int k = 0; k < count; k++) {
            owned.emplace_back(vemo_create_bitmap(128, 128, 8));
            // Neighbouring frames differ at each pixel: at (0, 0) frame 0 holds 0 and frame 1
            // holds 1; after 15 the colour wraps to 0.
            for (int y = 0; y < 128; y++)
                for (int x = 0; x < 128; x++) vemo_row8(owned.back().get(), y)[x] = uint8_t((x + y + k) & 15);
            frames.push_back(owned.back().get());
        }
    }
    vemo_bitmap *at(int k) { return owned[size_t(k)].get(); }
    std::span<const vemo_bitmap *const> span() const { return frames; }
};

// Entry i of the palette: (i, 255 - i, 3i).
vemo_rgb_palette test_palette() {
    vemo_rgb_palette p{};
    for (int i = 0; i < 256; i++) p.rgb[i][0] = uint8_t(i), p.rgb[i][1] = uint8_t(255 - i), p.rgb[i][2] = uint8_t(3 * i);
    return p;
}

// Closes the decoder and frees the decoded images; unique_ptr skips it for null.
struct gif_deleter {
    void operator()(GifFileType *g) const {
        int error = 0;
        DGifCloseFile(g, &error);
    }
};
using gif_ptr = std::unique_ptr<GifFileType, gif_deleter>;

// Decodes the whole file up front: DGifSlurp fills SavedImages, with extension blocks attached to
// the image they precede. Null when the file does not open or does not decode to its end.
gif_ptr read_gif(const std::string &path) {
    int error = 0;
    GifFileType *g = DGifOpenFileName(path.c_str(), &error);
    if (!g) return nullptr;
    if (DGifSlurp(g) != GIF_OK) {
        DGifCloseFile(g, &error);
        return nullptr;
    }
    return gif_ptr(g);
}

std::string read_file_head(const std::string &path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    // Prefilled with zeros: for a missing or short file the rest stays zero and a comparison with
    // a signature fails.
    std::string head(n, '\0');
    in.read(head.data(), std::streamsize(n));
    return head;
}

GraphicsControlBlock frame_control(GifFileType *g, int i) {
    GraphicsControlBlock gcb{};
    EXPECT_EQ(DGifSavedExtensionToGCB(g, i, &gcb), GIF_OK);
    return gcb;
}

// Runs the command through the shell and collects its standard output; error output comes along
// only where the command itself redirects it. Empty when nothing is printed or the command cannot
// be started.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

} // namespace

TEST(GifWriter, ReadsBackAtEachScale) {
    temp_dir dir;
    frame_set set(3);
    // Frame 2 repeats frame 1 except for one pixel.
    for (int y = 0; y < 128; y++) std::memcpy(vemo_row8(set.at(2), y), vemo_row8(set.at(1), y), 128);
    // Frame 1 holds (7 + 5 + 1) & 15 = 13 at (7, 5), so 9 is a real change.
    vemo_row8(set.at(2), 5)[7] = 9;
    const vemo_rgb_palette palette = test_palette();

    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE(scale);
        const std::string path = dir.file("s" + std::to_string(scale) + ".gif");
        ASSERT_EQ(gif_write_frames(path.c_str(), set.span(), scale, palette), 0);
        gif_ptr g = read_gif(path);
        ASSERT_TRUE(g);
        const int side = 128 * scale;
        EXPECT_EQ(g->SWidth, side);
        EXPECT_EQ(g->SHeight, side);
        ASSERT_EQ(g->ImageCount, 3);
        EXPECT_EQ(read_file_head(path, 6), "GIF89a");

        // 32 entries: the first 18 from the palette, the rest black.
        ASSERT_TRUE(g->SColorMap);
        ASSERT_EQ(g->SColorMap->ColorCount, 32);
        for (int i = 0; i < 32; i++) {
            const GifColorType c = g->SColorMap->Colors[i];
            // Colours 0-15 plus entries 16 and 17 make 18; a GIF table's size is a power of two,
            // hence 32.
            const bool used = i < 18;
            EXPECT_EQ(c.Red, used ? palette.rgb[i][0] : 0) << i;
            EXPECT_EQ(c.Green, used ? palette.rgb[i][1] : 0) << i;
            EXPECT_EQ(c.Blue, used ? palette.rgb[i][2] : 0) << i;
        }
        ASSERT_TRUE(g->SavedImages[0].ImageDesc.ColorMap);
        EXPECT_EQ(g->SavedImages[0].ImageDesc.ColorMap->ColorCount, 32);
        EXPECT_FALSE(g->SavedImages[1].ImageDesc.ColorMap);

        // Frame 0 opens with the loop-for-ever application extension.
        const SavedImage &first = g->SavedImages[0];
        // giflib keeps the extension's name and its data as two blocks, and the graphics control
        // block is a third.
        ASSERT_GE(first.ExtensionBlockCount, 3);
        EXPECT_EQ(first.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(first.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        ASSERT_EQ(first.ExtensionBlocks[1].ByteCount, 3);
        // Byte 0 is the sub-block's id; bytes 1 and 2 are the loop count, low byte first, where 0
        // means without end.
        EXPECT_EQ(first.ExtensionBlocks[1].Bytes[0], 1);
        EXPECT_EQ(first.ExtensionBlocks[1].Bytes[1], 0);
        EXPECT_EQ(first.ExtensionBlocks[1].Bytes[2], 0);

        for (int i = 0; i < 3; i++) {
            const GraphicsControlBlock gcb = frame_control(g.get(), i);
            // GIF delays count hundredths of a second: 3 is 30 ms a frame.
            EXPECT_EQ(gcb.DelayTime, 3);
            EXPECT_EQ(gcb.TransparentColor, 17);
            EXPECT_EQ(gcb.DisposalMode, DISPOSAL_UNSPECIFIED);
            EXPECT_FALSE(gcb.UserInputFlag);
        }

        // Each console pixel is a scale x scale block; unchanged pixels are index 17.
        int mismatches = 0;
        for (int i = 0; i < 3; i++) {
            const GifByteType *raster = g->SavedImages[i].RasterBits;
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++) {
                    const int p = vemo_row8(set.at(i), y / scale)[x / scale];
                    // Frame 0 has no predecessor; i > 0 is tested first so that at(-1) is not
                    // called.
                    const bool same = i > 0 && vemo_row8(set.at(i - 1), y / scale)[x / scale] == p;
                    mismatches += raster[y * side + x] != (same ? 17 : p);
                }
        }
        EXPECT_EQ(mismatches, 0);
        // Frame 2 differs from frame 1 in one console pixel: one block of opaque pixels.
        int opaque = 0;
        for (int k = 0; k < side * side; k++) opaque += g->SavedImages[2].RasterBits[k] != 17;
        // At scale 3 the pixel (7, 5) covers columns 21-23 and rows 15-17, so 9 pixels.
        EXPECT_EQ(opaque, scale * scale);
    }
}

// Each case is written, decoded and checked for picture size and table size; extended_pixel 0
// leaves the pattern as it is, any other value replaces one pixel of the second frame.
TEST(GifWriter, ColourTableAndScaleLimits) {
    temp_dir dir;
    const vemo_rgb_palette palette = test_palette();
    struct {
        int scale, side, extended_pixel, table;
    } cases[] = {
        {1, 128, 0, 32},   // standard colours only
        {1, 128, 131, 256}, // one extended colour makes the whole file 256 colours
        {0, 128, 143, 256}, // scale 0 counts as 1
        {12, 1024, 0, 32},  // at most 8
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale * 1000 + c.extended_pixel);
        frame_set set(2);
        // This is the last pixel of the last frame, so the table, which stands ahead of the images
        // in the file, depends on the very end of the input. The pattern has 14 there in frame 0,
        // so the extended colour is a change and must not come out transparent.
        if (c.extended_pixel) vemo_row8(set.at(1), 127)[127] = uint8_t(c.extended_pixel);
        const std::string path = dir.file("c.gif");
        ASSERT_EQ(gif_write_frames(path.c_str(), set.span(), c.scale, palette), 0);
        gif_ptr g = read_gif(path);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->SWidth, c.side);
        ASSERT_EQ(g->SColorMap->ColorCount, c.table);
        if (c.table == 256) {
            EXPECT_EQ(g->SColorMap->Colors[131].Blue, palette.rgb[131][2]);
            EXPECT_EQ(g->SColorMap->Colors[255].Green, palette.rgb[255][1]);
        }
        if (c.extended_pixel) {
            EXPECT_EQ(g->SavedImages[1].RasterBits[size_t(c.side) * c.side - 1], c.extended_pixel);
        }
    }
}

TEST(GifWriter, IdenticalFramesAreWhollyTransparent) {
    temp_dir dir;
    frame_set set(1);
    const vemo_bitmap *same[] = {set.at(0), set.at(0), set.at(0)};
    const std::string path = dir.file("same.gif");
    ASSERT_EQ(gif_write_frames(path.c_str(), same, 2, test_palette()), 0);
    gif_ptr g = read_gif(path);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->ImageCount, 3);
    for (int i = 1; i < 3; i++) {
        int opaque = 0;
        for (int k = 0; k < 256 * 256; k++) opaque += g->SavedImages[i].RasterBits[k] != 17;
        EXPECT_EQ(opaque, 0) << i;
    }
}

TEST(GifWriter, RefusesWhatItCannotWrite) {
    temp_dir dir;
    frame_set set(2);
    const vemo_rgb_palette palette = test_palette();
    // No folder to write into.
    EXPECT_EQ(gif_write_frames(dir.file("missing/x.gif").c_str(), set.span(), 1, palette), 1);
    // No frames, or a frame that is not a 128x128 8-bit picture: nothing is written.
    EXPECT_EQ(gif_write_frames(dir.file("none.gif").c_str(), {}, 1, palette), 1);
    vemo_bitmap_ptr small(vemo_create_bitmap(64, 64, 8));
    // The good frame comes first, so a check of the first frame alone would let this through.
    const vemo_bitmap *bad[] = {set.at(0), small.get()};
    EXPECT_EQ(gif_write_frames(dir.file("bad.gif").c_str(), bad, 1, palette), 1);
    const vemo_bitmap *null_frame[] = {nullptr};
    EXPECT_EQ(gif_write_frames(dir.file("null.gif").c_str(), null_frame, 1, palette), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.gif")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.gif")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("null.gif")));
}

// A disk that fills up while a long recording is written: the writer reports the failure and
// leaves no half-written file at the name, nor a temporary beside it; an earlier recording
// there stays as it was. A child process runs it under a 64 KB file-size limit.
TEST(GifWriter, FailureMidwayLeavesWhatWasThere) {
    for (const bool earlier : {false, true}) {
        temp_dir dir;
        const std::string path = dir.file("full.gif");
        const std::string old_bytes = "an earlier recording\n";
        if (earlier) dir.write("full.gif", old_bytes);
        // The size limit holds for a whole process, so a child takes it and the test runner can go
        // on writing.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default SIGXFSZ kills a process that writes past the limit; when it is ignored
            // the write fails with EFBIG, which the writer can report.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{65536, 65536};
            setrlimit(RLIMIT_FSIZE, &limit);
            // These are 40 frames of 512x512 in which each pixel changes from frame to frame; the
            // output has to outgrow 65536 bytes for the write to fail.
            frame_set set(40);
            const int result = gif_write_frames(path.c_str(), set.span(), 4, test_palette());
            // _exit leaves without destructors, so the child does not remove the folder the parent
            // is about to inspect, nor run the rest of the test program. Status 0 stands for the
            // expected result 1.
            _exit(result == 1 ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the write was not reported as failed";
        if (earlier)
            EXPECT_EQ(dir.read("full.gif"), old_bytes);
        else
            EXPECT_FALSE(std::filesystem::exists(path));
        // Without an earlier recording the folder must be empty and the loop has no rounds; with
        // one, full.gif must be its only entry.
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            EXPECT_EQ(e.path().filename().string(), "full.gif") << "left behind";
    }
}

// ImageMagick's reading of the same file: frames, size, delay, loop and palette size.
TEST(GifWriter, ImageMagickReadsIt) {
    if (run("command -v identify").empty()) GTEST_SKIP() << "ImageMagick's identify is not installed";
    temp_dir dir;
    frame_set set(5);
    const std::string path = dir.file("im.gif");
    ASSERT_EQ(gif_write_frames(path.c_str(), set.span(), 2, test_palette()), 0);
    // identify applies the format to each frame, so each of the five lines repeats the frame count
    // 5; %T is the delay.
    const std::string out = run("identify -format '%n %w %h %T %r\\n' '" + path + "' 2>&1");
    std::string expected;
    for (int i = 0; i < 5; i++) expected += "5 256 256 3 PseudoClass sRGB Matte\n";
    EXPECT_EQ(out, expected);
    // Looping for ever, and the colour table of 32 entries.
    const std::string verbose = run("identify -verbose '" + path + "[0]' 2>&1");
    EXPECT_NE(verbose.find("Iterations: 0"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("Colormap entries: 32"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("Transparent color"), std::string::npos) << verbose;
}
