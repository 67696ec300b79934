// Screen capture: the ring of recent console frames, animated GIFs of it, screenshots and labels.
#pragma once

#include "framework/bitmap.h"

#include <cstdint>
#include <span>

// The ring holds at most this many frames (two minutes at 30 fps).
constexpr int VIDEO_CLIP_SLOTS = 3600;
// Bytes of one recorded frame: 128 x 128 pixels of 8 bits.
constexpr int VIDEO_FRAME_BYTES = 128 * 128;

// save_gif results.
constexpr int GIF_SAVED = 0;
constexpr int GIF_FAILED = 1;
constexpr int GIF_NOTHING_RECORDED = 9;

// Adds one 128x128 8-bit display image (display colours 0-15 and 128-143) to the ring, for a
// recording length of gif_len seconds (the player's setting); nothing while gif_len is 0 or
// less. The ring holds N - 1 frames, N = min(gif_len, 120) x 30; once it is full the oldest frame
// makes way. `glitch`, when given, is applied to the stored copy (the screen's extended-palette
// glitch, so that the capture shows it too).
void record_video_frame(const vemo_bitmap *frame, int gif_len, void (*glitch)(vemo_bitmap *) = nullptr);
// Empties the ring and ends frame-by-frame recording (clears the player's flag).
void reset_video(int32_t &frame_by_frame);
// Empties the ring and records one frame at each flip from now on (sets the player's flag).
void start_video_frames(int32_t &frame_by_frame);
// Writes the ring as a looping GIF named by get_output_filename("gif", to_output_folder), each
// pixel a block of scale, else of gif_scale (the player's setting) when scale is below 1, else 1;
// at most 8. GIF_SAVED, GIF_FAILED (no file is left behind; one that could not be written is said
// with its path and reason, cart_service.write_failed) or GIF_NOTHING_RECORDED (no file is made).
int save_gif(int scale, int gif_scale, int to_output_folder);
// The recording's length in whole seconds, rounded: (frames + 15) / 30.
int get_current_gif_len();
// Frames in the ring now.
int video_clip_frames();
// The frame `index` of the ring, oldest first, as a 128x128 8-bit bitmap valid until the next
// call or the next recorded frame; null when out of range.
const vemo_bitmap *video_clip_frame(int index);
// Frees the ring's frames (player exit, tests).
void capture_destroy();

// Captures (screenshots, labels, GIF saves and audio recordings, from the capture keys and from
// carts) are limited: at most CAPTURES_PER_SECOND in any second and CAPTURES_PER_MINUTE between
// two calls of capture_reset_minute (the rate-limit reset, every 60 s).
constexpr int CAPTURES_PER_SECOND = 4;
constexpr int CAPTURES_PER_MINUTE = 16;
// True, and the capture is counted, when a capture may be taken at `now` (milliseconds); saying
// a refusal is the caller's.
bool capture_allowed(int32_t now);
void capture_reset_minute();
// Forgets every capture counted (tests).
void capture_reset_limits();

// A PNG screenshot of an 8-bit picture (scale 0 or less: the player's screenshot_scale, through
// save_png_screenshot); 0 written, 1 not.
int capture_screenshot(const vemo_bitmap *picture, int scale, int to_output_folder);
// Keeps a 128x128 copy of the picture as the last captured label and makes the working cart's
// label a copy of it; 0 done, 1 without a working cart.
int capture_label(const vemo_bitmap *picture);
// The last captured label picture, or null when none has been captured.
const vemo_bitmap *last_captured_label();

// Hooks of the player that do nothing: no splash picture (0 lets the boot run) and no activity log.
int load_splash_bmp();
int log_activity(int value);
int flush_activity_log_buffer(int value);

// ---- GIF writer (tools/gif.cpp) ---------------------------------------------------------------

// Writes the frames (each 128x128 8-bit, display colours), oldest first, as a looping GIF89a at
// `scale` (clamped to 1-8; each pixel an s x s block), 3/100 s a frame; a pixel equal to the
// previous frame's becomes the transparent index 17. The colour table is the palette's first 18
// entries (32 in all) when every pixel is 15 or less, else all 256. Streams one frame at a time;
// on any failure the partly written file is removed. 0 written, 1 failed (nothing left on disk;
// errno the reason when the file could not be written).
int gif_write_frames(const char *path, std::span<const vemo_bitmap *const> frames, int scale,
                     const vemo_rgb_palette &palette);
