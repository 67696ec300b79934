// The clipboard texts of sound effects, music patterns and pictures: tagged runs of hex digits
// that travel through forum posts and back into the editors.
//
//   "[sfx]" nn mm, then n effects: index (2 digits) and its 68 console-memory bytes (2 digits
//           each), then m patterns: four channel values (2 digits each) and the flags (1 digit),
//           then "[/sfx]"
//   "[gfx]" ww hh, then one digit per pixel (rows from the top), then "[/gfx]"
#pragma once

struct ruma7_cart;
struct vemo_bitmap;

// The texts are built in a buffer of this size (the terminating zero included).
constexpr int BBS_CODE_BUFFER_SIZE = 65536;
// The largest picture side the two-digit header can carry.
constexpr int BBS_CODE_MAX_SIDE = 255;

// The writers fill buffer (BBS_CODE_BUFFER_SIZE bytes) when one is given; without one they put
// the text on the host clipboard (the pre-emptive flag asks for the host's pre-emptive clipboard,
// which does nothing here). Each returns the text's length, or -1 when nothing was written.
// The first n (0-64) sound effects of the record, no patterns.
int convert_sfxes_to_bbs_code(const ruma7_cart *cart, int n, char *buffer, int preemptive);
// The first m (0-64) patterns and every effect they play or take a custom instrument from.
int convert_patterns_to_bbs_code(const ruma7_cart *cart, int m, char *buffer, int preemptive);
// An 8-bit picture of at most BBS_CODE_MAX_SIDE pixels a side (larger ones: -1).
int convert_bmp_to_bbs_code(const vemo_bitmap *bitmap, char *buffer, int preemptive);

// The readers never look past the text's terminating zero: an entry cut short by the end of the
// text ends the reading. A digit pair that is not hexadecimal reads as 0.
// A new record with the effects and patterns of the first "[sfx]" text; its sprite_flags[0]
// and [1] hold the counts carried (64 effects when there are patterns). Null without "[sfx]".
ruma7_cart *convert_bbs_code_to_song(const char *text);
// A new 8-bit picture from the first "[gfx]" text; null without one or for a side of 0.
vemo_bitmap *convert_bbs_code_to_bmp(const char *text);
