// Screen capture: the ring of recent console frames, GIF saving, screenshots and labels.
//
// The ring holds each frame compressed (LZ4): a console frame is mostly runs and repeats, and a
// ring of raw frames would take 16 KB a frame, nearly 8 MB for the default 16 seconds. A slot's
// buffer is made when a frame is first recorded into it and only grows; once the ring is full
// each new frame reuses the buffer of the oldest.
#include "tools/capture.h"

#include "cart/cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "framework/host.h"
#include "framework/log.h"

#include <lz4.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One recorded frame: its 128 x 128 pixels, row by row, LZ4-compressed.
struct clip_frame {
    char *data;
    int size, capacity;
};
clip_frame video_clip[VIDEO_CLIP_SLOTS];
int video_clip_index; // frames held: slots 0 .. index - 1, oldest first
vemo_bitmap *clip_scratch; // a frame on its way in, or the last frame read back
// The pixels of the newest recorded frame: a frame equal to it takes a copy of its compressed
// bytes instead of a compression (a still screen is common).
uint8_t newest_pixels[VIDEO_FRAME_BYTES];
vemo_bitmap *label_picture;

// The captures of the last second (a ring of their times) and of the current minute.
struct capture_limits {
    int32_t recent[CAPTURES_PER_SECOND];
    int recent_count, next;
    int minute_count;
};
capture_limits capture_limit_state;

// The ring's capacity for a recording length in seconds; the length is clamped before it is
// multiplied so that no setting can overflow.
int clip_capacity(int gif_len) {
    if (gif_len <= 0) return 0;
    return std::min(gif_len, VIDEO_CLIP_SLOTS / 30) * 30;
}

// Copies the top-left 128 x 128 pixels (or as many as both have) from one 8-bit bitmap to another.
void copy_frame(const vemo_bitmap *src, vemo_bitmap *dst) {
    const int w = std::min({src->width, dst->width, 128});
    const int h = std::min({src->height, dst->height, 128});
    vemo_copy_rows8(src, dst, 0, 0, w, 0, h);
}

bool is_frame_picture(const vemo_bitmap *b) { return b && b->bits_per_pixel == 8 && b->pixels; }

} // namespace

// The scratch bitmap, made on first use; null when out of memory.
vemo_bitmap *scratch() {
    if (!clip_scratch) clip_scratch = vemo_create_bitmap(128, 128, 8);
    return clip_scratch;
}

// Decompresses a recorded frame into a 128 x 128 8-bit bitmap; false if it does not decode whole.
bool clip_frame_read(const clip_frame &f, vemo_bitmap *out) {
    if (out->width != 128 || out->height != 128 || out->bits_per_pixel != 8) return false;
    return LZ4_decompress_safe(f.data, reinterpret_cast<char *>(out->pixels), f.size, VIDEO_FRAME_BYTES) == VIDEO_FRAME_BYTES;
}

namespace {

// Puts size compressed bytes into a slot, growing its buffer; false when it cannot grow.
bool store_clip_bytes(clip_frame &slot, const char *bytes, int size) {
    if (slot.capacity < size) {
        char *grown = static_cast<char *>(std::realloc(slot.data, size_t(size)));
        if (!grown) return false;
        slot.data = grown;
        slot.capacity = size;
    }
    std::memcpy(slot.data, bytes, size_t(size));
    slot.size = size;
    return true;
}

// The slot just written becomes the newest frame of a ring of n.
void advance_clip(int n) {
    if (video_clip_index < n - 1) {
        video_clip_index++;
    } else {
        std::rotate(video_clip, video_clip + 1, video_clip + n);
    }
}

} // namespace

void record_video_frame(const vemo_bitmap *frame, int gif_len, void (*glitch)(vemo_bitmap *)) {
    const int n = clip_capacity(gif_len);
    if (n == 0 || !is_frame_picture(frame)) return;
    // After a shorter setting the oldest frames beyond the new capacity leave the recording.
    if (video_clip_index > n - 1) {
        std::rotate(video_clip, video_clip + (video_clip_index - (n - 1)), video_clip + video_clip_index);
        video_clip_index = n - 1;
    }
    clip_frame &slot = video_clip[video_clip_index];
    const auto repeat_newest = [&] {
        const clip_frame &newest = video_clip[video_clip_index - 1];
        if (store_clip_bytes(slot, newest.data, newest.size)) advance_clip(n);
    };
    // A whole frame without the glitch is compared where it is.
    if (video_clip_index > 0 && !glitch && frame->width >= 128 && frame->height >= 128) {
        bool same = true;
        if (frame->width == 128 && vemo_rows_packed(frame))
            same = std::memcmp(frame->pixels, newest_pixels, VIDEO_FRAME_BYTES) == 0;
        else
            for (int y = 0; y < 128 && same; y++) same = std::memcmp(vemo_row8(frame, y), newest_pixels + 128 * y, 128) == 0;
        if (same) return repeat_newest();
    }
    vemo_bitmap *picture = scratch();
    if (!picture) return; // out of memory: this frame is not recorded
    if (frame->width < 128 || frame->height < 128) std::memset(picture->pixels, 0, VIDEO_FRAME_BYTES);
    copy_frame(frame, picture);
    if (glitch) glitch(picture);
    if (video_clip_index > 0 && std::memcmp(picture->pixels, newest_pixels, VIDEO_FRAME_BYTES) == 0) {
        return repeat_newest();
    }
    static char packed[LZ4_COMPRESSBOUND(VIDEO_FRAME_BYTES)];
    // One compression state for every frame: a fast reset makes each frame a block of its own
    // without clearing the state's 16 KB table again.
    static LZ4_stream_t stream;
    static const bool stream_ready = LZ4_initStream(&stream, sizeof stream) != nullptr;
    if (!stream_ready) return;
    LZ4_resetStream_fast(&stream);
    const int size = LZ4_compress_fast_continue(&stream, reinterpret_cast<const char *>(picture->pixels), packed,
                                                VIDEO_FRAME_BYTES, int(sizeof packed), 1);
    if (size <= 0 || !store_clip_bytes(slot, packed, size)) return;
    std::memcpy(newest_pixels, picture->pixels, VIDEO_FRAME_BYTES);
    advance_clip(n);
}

void reset_video(int32_t &frame_by_frame) {
    video_clip_index = 0;
    frame_by_frame = 0;
}

void start_video_frames(int32_t &frame_by_frame) {
    video_clip_index = 0;
    frame_by_frame = 1;
}

int save_gif(int scale, int gif_scale, int to_output_folder) {
    if (video_clip_index == 0) return GIF_NOTHING_RECORDED;
    char path[1024];
    std::snprintf(path, sizeof path, "%s", get_output_filename("gif", to_output_folder));
    const int s = std::min(scale >= 1 ? scale : gif_scale >= 1 ? gif_scale : 1, 8);
    vemo_rgb_palette black{};
    const vemo_rgb_palette &palette = vemo_palette ? *vemo_palette : black;
    vemo_debugf("saving gif to: %s\n", path);
    // The frames come out of the ring for the encoder, and go again when it is done.
    std::vector<vemo_bitmap_ptr> frames;
    std::vector<const vemo_bitmap *> pictures;
    for (int i = 0; i < video_clip_index; i++) {
        frames.emplace_back(vemo_create_bitmap(128, 128, 8));
        if (!frames.back() || !clip_frame_read(video_clip[i], frames.back().get())) return GIF_FAILED;
        pictures.push_back(frames.back().get());
    }
    errno = 0;
    const int result = gif_write_frames(path, pictures, s, palette);
    if (result == GIF_SAVED) output_record_written(path);
    else cart_service.write_failed("", path, errno);
    return result;
}

bool capture_allowed(int32_t now) {
    capture_limits &c = capture_limit_state;
    // The oldest of the last CAPTURES_PER_SECOND captures must be a second old.
    const bool too_soon =
        c.recent_count == CAPTURES_PER_SECOND && int32_t(uint32_t(now) - uint32_t(c.recent[c.next])) < 1000;
    if (c.minute_count >= CAPTURES_PER_MINUTE || too_soon) return false;
    c.recent[c.next] = now;
    c.next = (c.next + 1) % CAPTURES_PER_SECOND;
    if (c.recent_count < CAPTURES_PER_SECOND) c.recent_count++;
    c.minute_count++;
    return true;
}

void capture_reset_minute() { capture_limit_state.minute_count = 0; }

void capture_reset_limits() { capture_limit_state = {}; }

int get_current_gif_len() { return (video_clip_index + 15) / 30; }

int video_clip_frames() { return video_clip_index; }

const vemo_bitmap *video_clip_frame(int index) {
    if (index < 0 || index >= video_clip_index) return nullptr;
    vemo_bitmap *picture = scratch();
    return picture && clip_frame_read(video_clip[index], picture) ? picture : nullptr;
}

void capture_destroy() {
    for (clip_frame &f : video_clip) {
        std::free(f.data);
        f = {};
    }
    clip_scratch = vemo_destroy_bitmap(clip_scratch);
    video_clip_index = 0;
    label_picture = vemo_destroy_bitmap(label_picture);
}

int capture_screenshot(const vemo_bitmap *picture, int scale, int to_output_folder) {
    if (!is_frame_picture(picture)) return 1;
    return save_png_screenshot(picture, scale, to_output_folder);
}

int capture_label(const vemo_bitmap *picture) {
    if (!is_frame_picture(picture)) return 1;
    if (!label_picture) label_picture = vemo_create_bitmap(128, 128, 8);
    if (!label_picture) return 1;
    vemo_clear_bitmap(label_picture);
    copy_frame(picture, label_picture);
    if (!pitem.cart) return 1;
    vemo_bitmap *label = vemo_create_bitmap(128, 128, 8);
    if (!label) return 1;
    copy_frame(label_picture, label);
    vemo_destroy_bitmap(pitem.cart->label);
    pitem.cart->label = label;
    return 0;
}

const vemo_bitmap *last_captured_label() { return label_picture; }

int load_splash_bmp() { return 0; }
int log_activity(int value) { return value; }
int flush_activity_log_buffer(int value) { return value; }
