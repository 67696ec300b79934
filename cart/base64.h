// base64 in two alphabets, and the sprite sheet's run-length code of base64 characters that the
// share URL carries.
//
// Alphabets (value 0-63 in order):
//   standard "A-Z a-z 0-9 + /"
//   URL      "A-Z a-z 0-9 _ -"  (62 is '_', 63 is '-')
//
// Encoding groups three bytes into four characters, most significant bits first, and pads with
// '=' at the end. Decoding skips nothing: a character outside the alphabet ('=', a line break)
// counts as the value 63, so padding turns into extra bytes after the data; every stored form
// that travels this way carries its own length. Both coders take data in several blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct vemo_bitmap;

// While non-zero, every base64 function below uses the URL alphabet. The share URL's writer and
// reader set it for their duration (base64_url_scope).
inline int base64_url_mode = 0;

// Sets the URL alphabet for its lifetime and puts the previous mode back afterwards.
struct base64_url_scope {
    int previous;
    base64_url_scope() : previous(base64_url_mode) { base64_url_mode = 1; }
    ~base64_url_scope() { base64_url_mode = previous; }
    base64_url_scope(const base64_url_scope &) = delete;
    base64_url_scope &operator=(const base64_url_scope &) = delete;
};

struct base64_encodestate {
    int step;        // bytes of the current group consumed: 0-2
    uint8_t pending; // bits waiting for the next character, already in place
};

struct base64_decodestate {
    int step;        // characters of the current group consumed: 0-3
    uint8_t pending; // high bits of the next byte
};

void base64_init_encodestate(base64_encodestate *state);
// Writes the characters that the bytes complete; returns their number (at most
// base64_encode_block_bound(length)). No line breaks, no terminating zero.
size_t base64_encode_block(const uint8_t *bytes, size_t length, char *out, base64_encodestate *state);
// Writes the last character and the padding ("==" after one pending byte, "=" after two, nothing
// after none); returns their number (0, 3 or 2) and resets the state.
size_t base64_encode_blockend(char *out, base64_encodestate *state);
// The character of value v in the current alphabet; '=' for v above 63 or below 0.
char base64_encode_value(int v);

void base64_init_decodestate(base64_decodestate *state);
// Decodes all of the text; returns the number of whole bytes written (at most
// base64_decode_block_bound(length)).
size_t base64_decode_block(const char *text, size_t length, uint8_t *out, base64_decodestate *state);
// The value of character c in the current alphabet, -1 when outside it.
int base64_decode_value(char c);

// Output room that one block call may need.
constexpr size_t base64_encode_block_bound(size_t length) { return length + length / 3 + 1; }
constexpr size_t base64_decode_block_bound(size_t length) { return length - length / 4; }

// Whole-buffer forms in the current alphabet: padded text, and every byte the text decodes to
// (padding included, as above).
std::string base64_encode(std::span<const uint8_t> bytes);
std::vector<uint8_t> base64_decode(std::string_view text);

// ---- The sprite sheet's run-length code (always the URL alphabet).
//
// Pixels in row-major order, low four bits only, from pixel 0 to the last non-zero one. A run of
// colour c is one character (length - 1) x 16 + c for lengths 1-3, or two characters 48 + c and
// length - 4 for lengths 4-67; longer runs are split into runs of 67 and the rest.

constexpr int SHARE_GFX_PIXELS = 128 * 128;
constexpr int SHARE_GFX_MAX_RUN = 67;

// The code of a 128x128 8-bit sheet; empty for any other bitmap and when every pixel's low four
// bits are zero.
std::string share_gfx_encode(const vemo_bitmap *gfx);
// Writes the runs of the text into a 128x128 8-bit sheet (nothing into any other bitmap) from pixel 0
// on; pixels past the sheet are dropped and pixels past the last run keep their values. A character
// outside the alphabet counts as 63 (colour 15, a two-character run). Returns the number of pixels
// written.
int share_gfx_decode(vemo_bitmap *gfx, std::string_view text);
