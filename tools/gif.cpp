// Animated GIF writer over giflib's low-level encoder.
//
// Frames are enlarged and encoded one output row at a time, so the writer holds one row of
// scratch memory (and one block of output) whatever the recording's length and scale. The file is
// written whole: one that cannot be finished never takes the name.
#include "tools/capture.h"

#include "framework/file.h"
#include "framework/log.h"
#include "framework/mem.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int GIF_TRANSPARENT = 17;
constexpr int GIF_FRAME_SIDE = 128;

// 256 colours when any pixel of any frame is an extended colour (above 15), else 18: the 16
// console colours and the transparent index.
int gif_colour_count(std::span<const vemo_bitmap *const> frames) {
    for (const vemo_bitmap *f : frames)
        for (int y = 0; y < GIF_FRAME_SIDE; y++) {
            const uint8_t *r = vemo_row8(f, y);
            for (int x = 0; x < GIF_FRAME_SIDE; x++)
                if (r[x] > 15) return 256;
        }
    return 18;
}

bool gif_frame_usable(const vemo_bitmap *f) {
    return f && f->bits_per_pixel == 8 && f->width >= GIF_FRAME_SIDE && f->height >= GIF_FRAME_SIDE && f->rows;
}

// The encoder's output, gathered in blocks and written to the file's temporary; the first failed
// write is kept and every later one fails at once, so that giflib reports it.
struct gif_sink {
    int fd;
    bool failed;
    int error; // errno of the failed write
    size_t used;
    GifByteType block[65536];
};

bool gif_sink_flush(gif_sink *sink) {
    if (!sink->failed && sink->used > 0 && !vemo_write_all(sink->fd, sink->block, sink->used)) {
        sink->failed = true;
        sink->error = errno;
    }
    sink->used = 0;
    return !sink->failed;
}

int gif_sink_write(GifFileType *gif, const GifByteType *bytes, int length) {
    auto *sink = static_cast<gif_sink *>(gif->UserData);
    if (length < 0) return 0;
    for (int done = 0; done < length;) {
        if (sink->used == sizeof sink->block && !gif_sink_flush(sink)) return 0;
        if (sink->failed) return 0;
        const size_t n = std::min(size_t(length - done), sizeof sink->block - sink->used);
        std::memcpy(sink->block + sink->used, bytes + done, n);
        sink->used += n;
        done += int(n);
    }
    return length;
}

// The graphic control extension of every frame: transparent index on, 3/100 s delay.
bool gif_put_frame_control(GifFileType *gif) {
    const GifByteType control[4] = {1, 3, 0, GIF_TRANSPARENT};
    return EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
}

// The application extension that makes the animation loop for ever.
bool gif_put_loop(GifFileType *gif) {
    const GifByteType name[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[3] = {1, 0, 0};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, 11, name) == GIF_OK && EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
           EGifPutExtensionTrailer(gif) == GIF_OK;
}

// Encodes one frame; pixels unchanged since `previous` (when given) become the transparent index.
bool gif_put_frame(GifFileType *gif, const vemo_bitmap *frame, const vemo_bitmap *previous, int scale,
                   ColorMapObject *local_map, GifPixelType *row) {
    const int side = GIF_FRAME_SIDE * scale;
    // giflib drops (without freeing) the previous image's table when the next has none.
    if (!local_map && gif->Image.ColorMap) {
        GifFreeMapObject(gif->Image.ColorMap);
        gif->Image.ColorMap = nullptr;
    }
    if (EGifPutImageDesc(gif, 0, 0, side, side, false, local_map) != GIF_OK) return false;
    for (int y = 0; y < side; y++) {
        const uint8_t *src = vemo_row8(frame, y / scale);
        const uint8_t *old = previous ? vemo_row8(previous, y / scale) : nullptr;
        for (int x = 0; x < side; x++) {
            const int fx = x / scale;
            row[x] = old && old[fx] == src[fx] ? GifPixelType(GIF_TRANSPARENT) : GifPixelType(src[fx]);
        }
        if (EGifPutLine(gif, row, side) != GIF_OK) return false;
    }
    return true;
}

} // namespace

int gif_write_frames(const char *path, std::span<const vemo_bitmap *const> frames, int scale,
                     const vemo_rgb_palette &palette) {
    if (!path || frames.empty()) return 1;
    for (const vemo_bitmap *f : frames)
        if (!gif_frame_usable(f)) return 1;
    scale = std::clamp(scale, 1, 8);
    const int side = GIF_FRAME_SIDE * scale;

    const int colours = gif_colour_count(frames);
    const int bits = GifBitSize(colours);
    ColorMapObject *map = GifMakeMapObject(1 << bits, nullptr);
    auto *row = static_cast<GifPixelType *>(vemo_malloc(size_t(side)));
    if (!map || !row) {
        GifFreeMapObject(map);
        vemo_free(row);
        vemo_debug("** gif: out of memory\n");
        return 1;
    }
    for (int i = 0; i < map->ColorCount; i++) {
        const bool used = i < colours;
        map->Colors[i] = {GifByteType(used ? palette.rgb[i][0] : 0), GifByteType(used ? palette.rgb[i][1] : 0),
                          GifByteType(used ? palette.rgb[i][2] : 0)};
    }

    // Written whole through a temporary beside the file: a failed write (a full disk, a size
    // limit) leaves no part of a recording at the name, and what was there stays.
    int error = 0;
    vemo_pending pending;
    auto sink = std::make_unique<gif_sink>();
    sink->fd = vemo_pending_begin(&pending, path);
    GifFileType *gif = sink->fd >= 0 ? EGifOpen(sink.get(), gif_sink_write, &error) : nullptr;
    if (!gif) {
        // A file that could not be begun keeps its errno for the caller to say.
        if (sink->fd >= 0) {
            vemo_debugf("** gif: could not start the encoder (error %d): %s\n", error, path);
            vemo_pending_finish(&pending, false);
        }
        GifFreeMapObject(map);
        vemo_free(row);
        return 1;
    }
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, side, side, bits, 0, map) == GIF_OK;
    for (size_t j = 0; ok && j < frames.size(); j++) {
        if (j == 0) ok = gif_put_loop(gif);
        ok = ok && gif_put_frame_control(gif) &&
             gif_put_frame(gif, frames[j], j ? frames[j - 1] : nullptr, scale, j == 0 ? map : nullptr, row);
    }
    if (!ok) vemo_debugf("** gif: write error %d\n", gif->Error);
    // Closing puts out the trailer; it frees the record whatever happens.
    if (EGifCloseFile(gif, &error) != GIF_OK) {
        vemo_debugf("** gif: close error %d\n", error);
        ok = false;
    }
    ok = gif_sink_flush(sink.get()) && ok;
    GifFreeMapObject(map);
    vemo_free(row);
    // Synced, closed and renamed into place only when every byte was written.
    if (sink->failed) errno = sink->error;
    return vemo_pending_finish(&pending, ok) == 0 ? 0 : 1;
}
