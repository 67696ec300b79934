// The capture keys (screenshots, labels, GIF recording) and the GIF recording of console frames.
#pragma once

#include <cstdint>

struct vemo_bitmap;

// Adds a picture to the GIF recording, with the extended-palette glitch while it shows.
void record_gif_frame(const vemo_bitmap *picture);
// The recording after one console frame (pause state as the frame found it): once a frame at
// 30 fps, every second frame at 60, three times at 15, once for the frame that opened the pause
// menu; nothing while frames are recorded at each flip.
void record_console_frame_gif(int32_t pause_state_before);
// The recording after one pause-menu frame.
void record_paused_frame_gif();
// At a flip while frame-by-frame recording is on: the screen as it is now joins the recording.
void capture_frame_at_flip();
// The capture keys of this update: ctrl-6 or F1/F6 screenshot, ctrl-7 or F2/F7 label, ctrl-8 or
// F3/F8 start the recording, ctrl-9 or F4/F9 save it as a GIF; ctrl-0 cancels; nothing with alt.
void update_capture_keys();
