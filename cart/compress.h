// Code compression: the stored forms of a cart's code text. Carts hold their code in one of three
// forms, told apart by the first four bytes: the current bit-packed form `tqz`, the older
// byte-oriented form, or the raw text. The encoder writes only `tqz` (or the raw text when that is
// not longer); the decoder reads all three.
// Every call keeps its working tables to itself, so calls may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

// What compress_mini may write for any code text of at most RUMA7_CODE_MAX characters.
constexpr int COMPRESS_MINI_OUT_SIZE = 0x40000;

// The most bytes tqz_compress writes for `len` input bytes (raw blocks and the look past a
// checkpoint cost a little over the text itself).
constexpr int tqz_compress_bound(int len) { return len + len / 4 + 64; }

// 1 for the old form (':' 'c' ':' 0), 2 for `tqz` (0 't' 'q' 'z'), 0 for raw text. Reads 4 bytes.
int is_compressed_format_header(const uint8_t *bytes);

// Compresses the first `len` characters of `text` into `out` (COMPRESS_MINI_OUT_SIZE bytes). The
// text ends at its first zero byte and after RUMA7_CODE_MAX characters. Returns the stored size:
// the `tqz` length, or the text length when the raw text was stored instead, or 0 for an empty
// text (nothing written).
int compress_mini(const char *text, uint8_t *out, int len);

// Restores stored code (`stored_len` bytes, never read past) into `out` (`capacity` bytes, never
// written past), zero-terminated when room remains. Old form: result 1 without decoding when
// `capacity` is below the declared length, else the text length. `tqz` and raw text: result 0.
// Callers use the zero-terminated text.
int decompress_mini(const uint8_t *stored, int stored_len, char *out, int capacity);

// The encoder and decoder of the `tqz` form. tqz_compress writes at most tqz_compress_bound(len)
// bytes and returns the stored size as compress_mini does (`len` at most RUMA7_CODE_MAX).
// tqz_decompress returns the number of characters it wrote.
int tqz_compress(const uint8_t *src, uint8_t *dst, int len);
int tqz_decompress(const uint8_t *src, int src_len, uint8_t *dst, int capacity);

// The old form's decoder: clears `capacity` bytes of `out`, refuses (1) a declared length above
// `capacity`, decodes, and drops a trailing compatibility line for 60-fps carts. Returns the text
// length.
int decompress_old_format(const uint8_t *src, int src_len, uint8_t *out, int capacity);

// The encoder's match index: the input positions of every 3-character hash bucket, ascending.
// Positions of bucket h are hash_heap[hash_list[h] .. hash_list[h + 1]).
struct tqz_chains {
    std::vector<int32_t> hash_list; // 4097 bucket starts
    std::vector<uint16_t> hash_heap;
};

// Bucket of the three characters at `s`.
int tqz_hash(const uint8_t *s);
// Indexes every position 0 to len - 3.
void tqz_build_hash_lookup(tqz_chains &chains, const uint8_t *src, int len);
// Best earlier match for position `pos` (offset at most 32767), by score = length x 256 / offset
// cost. Returns its length, stores its offset and score (offset 0, score -1 when no position is in
// range). Fewer than 3 characters left: returns 0 and leaves the outputs alone.
int tqz_find_repeatable_block(const tqz_chains &chains, const uint8_t *src, int pos, int len, int *offset_out,
                              int *score_out);

// ---- The old form's encoder parts (no encoder of the player uses them).

// The last position seen of each 3-character hash bucket (-1: none).
struct old_match_table {
    std::vector<int32_t> last = std::vector<int32_t>(4096, -1);
};
// The longest match of at most 17 characters for position `pos`, taken from the last earlier
// position with the same hash if it lies within 3120 characters; `pos` becomes that bucket's
// last position. Returns the match length (0 with fewer than 3 characters left or no earlier
// position in range) and stores its offset. A match may run on into its own copy.
int find_repeatable_block(old_match_table &table, const uint8_t *src, int pos, int len, int *offset_out);

// A bit stream written one bit at a time, least significant bit of each byte first.
struct old_bit_writer {
    std::vector<uint8_t> bytes;
    int bits = 0; // bits written
};
void putbit(old_bit_writer &w, int bit);
