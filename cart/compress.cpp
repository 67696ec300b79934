// Code compression: the `tqz` encoder and decoder, the old form's decoder and the entry points.
#include "cart/compress.h"
#include "cart/cart.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

constexpr uint8_t TQZ_MAGIC[4] = {0x00, 't', 'q', 'z'};
constexpr uint8_t OLD_MAGIC[4] = {':', 'c', ':', 0x00};
constexpr int HEADER_SIZE = 8;
constexpr int HASH_BUCKETS = 4096;
constexpr int MAX_OFFSET = 32767;
// A checkpoint closes once the output has grown by more than this many bytes.
constexpr int CHECKPOINT_BYTES = 31;
// A length field of more groups than this is malformed; the decoder stops adding.
constexpr int MAX_LENGTH_GROUPS = 33334;

// Move-to-front table over the 256 character codes, with each code's position.
struct tqz_mtf {
    std::array<uint8_t, 256> table;
    std::array<uint8_t, 256> where;
};

void tqz_mtf_reset(tqz_mtf &m) {
    for (int i = 0; i < 256; i++)
        m.table[i] = m.where[i] = uint8_t(i);
}

void tqz_mtf_front(tqz_mtf &m, int index) {
    uint8_t c = m.table[index];
    for (int i = index; i > 0; i--) {
        m.table[i] = m.table[i - 1];
        m.where[m.table[i]] = uint8_t(i);
    }
    m.table[0] = c;
    m.where[c] = 0;
}

// Unary prefix length of a move-to-front index: its literal carries a field of 4 + prefix bits.
int tqz_literal_prefix(int index) {
    return index < 16 ? 0 : index < 48 ? 1 : index < 112 ? 2 : index < 240 ? 3 : 4;
}
int tqz_prefix_base(int prefix) { return (16 << prefix) - 16; }

// Bits least significant first, bytes in order. Writes past `cap` are dropped and remembered.
struct tqz_bit_writer {
    uint8_t *out;
    int cap;
    int byte;
    int bit;
    bool overflow;
};

void tqz_put(tqz_bit_writer &w, uint32_t value, int bits) {
    for (int i = 0; i < bits; i++) {
        if (w.byte >= w.cap) {
            w.overflow = true;
            return;
        }
        if (w.bit == 0) w.out[w.byte] = 0;
        w.out[w.byte] = uint8_t(w.out[w.byte] | (((value >> i) & 1u) << w.bit));
        if (++w.bit == 8) {
            w.bit = 0;
            w.byte++;
        }
    }
}

// Bytes begun so far.
int tqz_written(const tqz_bit_writer &w) { return w.byte + (w.bit ? 1 : 0); }

// Back to an earlier bit position, dropping what follows it in the current byte.
void tqz_rewind(tqz_bit_writer &w, int byte, int bit) {
    w.byte = byte;
    w.bit = bit;
    if (bit && byte < w.cap) w.out[byte] = uint8_t(w.out[byte] & ((1u << bit) - 1));
}

struct tqz_bit_reader {
    const uint8_t *src;
    int limit;
    int byte;
    int bit;
    bool exhausted; // a read went past `limit`
};

uint32_t tqz_get(tqz_bit_reader &r, int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; i++) {
        if (r.byte >= r.limit) {
            r.exhausted = true;
            return 0;
        }
        v |= uint32_t((r.src[r.byte] >> r.bit) & 1) << i;
        if (++r.bit == 8) {
            r.bit = 0;
            r.byte++;
        }
    }
    return v;
}

// Where the output would go back to if the characters since then were cheaper as a raw block.
struct tqz_checkpoint {
    int byte, bit, written, input;
    tqz_mtf mtf;
};

void tqz_write_literal(tqz_bit_writer &w, tqz_mtf &m, uint8_t c) {
    int index = m.where[c];
    int prefix = tqz_literal_prefix(index);
    tqz_put(w, 1, 1);
    tqz_put(w, (1u << prefix) - 1, prefix);
    tqz_put(w, 0, 1);
    tqz_put(w, uint32_t(index - tqz_prefix_base(prefix)), 4 + prefix);
    tqz_mtf_front(m, index);
}

void tqz_write_copy(tqz_bit_writer &w, int offset, int length) {
    uint32_t field = uint32_t(offset - 1);
    tqz_put(w, 0, 1);
    if (field < 32) {
        tqz_put(w, 0b11, 2); // 1, 1
        tqz_put(w, field, 5);
    } else if (field < 1024) {
        tqz_put(w, 0b01, 2); // 1, 0
        tqz_put(w, field, 10);
    } else {
        tqz_put(w, 0, 1);
        tqz_put(w, field, 15);
    }
    uint32_t rest = uint32_t(length - 3);
    for (; rest >= 7; rest -= 7)
        tqz_put(w, 7, 3);
    tqz_put(w, rest, 3);
}

int tqz_literal_score(const tqz_mtf &m, uint8_t c) { return 256 / (2 * tqz_literal_prefix(m.where[c]) + 6); }

// The 60-fps compatibility lines that the old form's writer appended to carts.
constexpr std::string_view OLD_FORMAT_ENDINGS[] = {
    "if(_update60)_update=function()_update60()_update60()end",
    "if(_update60)_update=function()_update60()_update_buttons()_update60()end",
};

// Characters of the old form's one-byte items 1-59 (index 0 is never used: byte 0 is a raw byte).
constexpr char OLD_LITERALS[61] = "^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";

} // namespace

int is_compressed_format_header(const uint8_t *bytes) {
    if (std::memcmp(bytes, OLD_MAGIC, 4) == 0) return 1;
    if (std::memcmp(bytes, TQZ_MAGIC, 4) == 0) return 2;
    return 0;
}

int tqz_hash(const uint8_t *s) { return int((7u * s[0] + 1503u * s[1] + 51717u * s[2]) % HASH_BUCKETS); }

void tqz_build_hash_lookup(tqz_chains &chains, const uint8_t *src, int len) {
    // Counting sort of the positions by bucket keeps each bucket's positions ascending.
    int positions = std::max(len - 2, 0);
    chains.hash_list.assign(HASH_BUCKETS + 1, 0);
    chains.hash_heap.assign(size_t(positions), 0);
    for (int i = 0; i < positions; i++)
        chains.hash_list[tqz_hash(src + i) + 1]++;
    for (int h = 0; h < HASH_BUCKETS; h++)
        chains.hash_list[h + 1] += chains.hash_list[h];
    std::vector<int32_t> fill(chains.hash_list.begin(), chains.hash_list.end() - 1);
    for (int i = 0; i < positions; i++)
        chains.hash_heap[size_t(fill[tqz_hash(src + i)]++)] = uint16_t(i);
}

int tqz_find_repeatable_block(const tqz_chains &chains, const uint8_t *src, int pos, int len, int *offset_out,
                              int *score_out) {
    int n = len - pos;
    if (n < 3) return 0;
    int h = tqz_hash(src + pos);
    const uint16_t *begin = chains.hash_heap.data() + chains.hash_list[h];
    const uint16_t *end = chains.hash_heap.data() + chains.hash_list[h + 1];
    // Positions farther back than the longest offset are skipped; the chain is ascending.
    const uint16_t *q = std::lower_bound(begin, end, std::max(pos - MAX_OFFSET, 0));
    int best_len = 0, best_offset = 0, best_score = -1;
    for (; q != end && *q < pos; ++q) {
        const uint8_t *a = src + pos, *b = src + *q;
        int length = 0;
        while (length < n && a[length] == b[length])
            length++;
        int offset = pos - *q;
        int cost = offset < 32 ? 10 : offset < 1024 ? 16 : 21;
        int score = length * 256 / cost;
        if (score > best_score) { // a tie keeps the farther one found first
            best_score = score;
            best_len = length;
            best_offset = offset;
        }
    }
    *offset_out = best_offset;
    *score_out = best_score;
    return best_len;
}

int tqz_compress(const uint8_t *src, uint8_t *dst, int len) {
    len = std::min(len, RUMA7_CODE_MAX);
    if (len <= 0) return 0;
    tqz_chains chains;
    tqz_build_hash_lookup(chains, src, len);
    tqz_mtf mtf;
    tqz_mtf_reset(mtf);

    std::memcpy(dst, TQZ_MAGIC, 4);
    dst[4] = uint8_t(len >> 8);
    dst[5] = uint8_t(len);
    dst[6] = dst[7] = 0;
    tqz_bit_writer w{dst, tqz_compress_bound(len), HEADER_SIZE, 0, false};
    tqz_checkpoint cp{w.byte, w.bit, tqz_written(w), 0, mtf};
    bool after_raw = false; // the last checkpoint closed a raw block

    for (int p = 0; p < len;) {
        int offset = 0, score = -1;
        int length = tqz_find_repeatable_block(chains, src, p, len, &offset, &score);
        int literal = tqz_literal_score(mtf, src[p]);
        bool copy = length >= 3 && score > literal;
        if (copy && score < 128) {
            // A much better match one or two characters on is worth a literal now.
            int limit = score * 6 / 5;
            for (int ahead = 1; ahead <= 2 && copy; ahead++) {
                int o = 0, s = -1;
                tqz_find_repeatable_block(chains, src, p + ahead, len, &o, &s);
                if (s > limit) copy = false;
            }
        }
        if (copy) {
            tqz_write_copy(w, offset, length);
            p += length;
        } else {
            tqz_write_literal(w, mtf, src[p]);
            p++;
        }

        int grown = tqz_written(w) - cp.written;
        if (grown <= CHECKPOINT_BYTES && p < len) continue;
        int chars = p - cp.input;
        // Raw bytes cannot hold a zero: it closes the block.
        bool raw =
            (after_raw ? chars < grown : chars + 3 < grown) && !std::memchr(src + cp.input, 0, size_t(chars));
        if (raw) {
            if (after_raw) {
                tqz_rewind(w, cp.byte - 1, cp.bit); // reopen the block over its closing zero
            } else {
                tqz_rewind(w, cp.byte, cp.bit);
                tqz_put(w, 0, 1);
                tqz_put(w, 0b01, 2);
                tqz_put(w, 0, 10);
            }
            for (int i = cp.input; i < p; i++)
                tqz_put(w, src[i], 8);
            tqz_put(w, 0, 8);
            mtf = cp.mtf; // raw characters leave the table alone
        }
        after_raw = raw;
        cp = tqz_checkpoint{w.byte, w.bit, tqz_written(w), p, mtf};
    }

    int total = tqz_written(w); // the last byte's spare bits are already zero
    if (!w.overflow && total <= len) {
        dst[6] = uint8_t(total >> 8);
        dst[7] = uint8_t(total);
        return total;
    }
    std::memcpy(dst, src, size_t(len));
    return len;
}

int tqz_decompress(const uint8_t *src, int src_len, uint8_t *dst, int capacity) {
    if (capacity > 0) dst[0] = 0;
    if (src_len < HEADER_SIZE) return 0;
    int declared = src[4] << 8 | src[5];
    int total = src[6] << 8 | src[7];
    int want = std::min(capacity, declared);
    if (total <= HEADER_SIZE || want <= 0) return 0;

    tqz_mtf mtf;
    tqz_mtf_reset(mtf);
    tqz_bit_reader r{src, std::min(total, src_len), HEADER_SIZE, 0, false};
    int out = 0;
    while (r.byte < r.limit && out < want) {
        if (tqz_get(r, 1)) {
            int prefix = 0;
            while (prefix < 5 && tqz_get(r, 1))
                prefix++;
            if (prefix == 5) break; // index 496 or more: the end item
            int index = int(tqz_get(r, 4 + prefix)) + tqz_prefix_base(prefix);
            if (r.exhausted || index >= 256) break;
            dst[out++] = mtf.table[index];
            tqz_mtf_front(mtf, index);
        } else {
            int bits = tqz_get(r, 1) == 0 ? 15 : tqz_get(r, 1) ? 5 : 10;
            int field = int(tqz_get(r, bits));
            if (r.exhausted) break;
            if (bits == 10 && field == 0) {
                // Raw block: bytes up to a zero byte.
                for (;;) {
                    uint8_t c = uint8_t(tqz_get(r, 8));
                    if (r.exhausted || c == 0 || out >= want) break;
                    dst[out++] = c;
                }
                if (r.exhausted) break;
            } else {
                int offset = field + 1;
                int length = 3;
                for (int groups = 0; groups < MAX_LENGTH_GROUPS; groups++) {
                    int g = int(tqz_get(r, 3));
                    length += g;
                    if (g != 7) break;
                }
                if (r.exhausted || offset > out) break; // cut short, or reaching before the start
                int n = std::min(length, want - out);
                for (int i = 0; i < n; i++, out++)
                    dst[out] = dst[out - offset]; // overlapping copies repeat the pattern
            }
        }
    }
    if (out < capacity) dst[out] = 0;
    return out;
}

int decompress_old_format(const uint8_t *src, int src_len, uint8_t *out, int capacity) {
    if (capacity > 0) std::memset(out, 0, size_t(capacity));
    if (src_len < HEADER_SIZE) return 0;
    int declared = src[4] << 8 | src[5];
    if (declared > capacity) return 1;
    int n = 0;
    for (int pos = HEADER_SIZE; n < declared && pos < src_len;) {
        uint8_t b = src[pos++];
        if (b >= 1 && b < 60) {
            out[n++] = uint8_t(OLD_LITERALS[b]);
            continue;
        }
        if (pos >= src_len) break; // the item's second byte is missing
        uint8_t second = src[pos++];
        if (b == 0) {
            out[n++] = second;
            continue;
        }
        int length = (second >> 4) + 2;
        int offset = (b - 60) << 4 | (second & 15);
        if (offset == 0 || offset > n) break; // malformed: nothing to copy from
        for (int i = std::min(length, declared - n); i > 0; i--, n++)
            out[n] = out[n - offset];
    }
    std::string_view text(reinterpret_cast<const char *>(out), size_t(n));
    for (std::string_view ending : OLD_FORMAT_ENDINGS)
        if (text.ends_with(ending)) {
            n -= int(ending.size());
            std::memset(out + n, 0, ending.size());
            break;
        }
    return n;
}

int compress_mini(const char *text, uint8_t *out, int len) {
    if (!text || len <= 0) return 0;
    len = int(strnlen(text, size_t(std::min(len, RUMA7_CODE_MAX))));
    return tqz_compress(reinterpret_cast<const uint8_t *>(text), out, len);
}

int decompress_mini(const uint8_t *stored, int stored_len, char *out, int capacity) {
    if (!out || capacity <= 0) return 0;
    auto *dst = reinterpret_cast<uint8_t *>(out);
    if (!stored || stored_len <= 0) {
        dst[0] = 0;
        return 0;
    }
    switch (stored_len >= 4 ? is_compressed_format_header(stored) : 0) {
    case 1:
        return decompress_old_format(stored, stored_len, dst, capacity);
    case 2:
        tqz_decompress(stored, stored_len, dst, capacity);
        return 0;
    default: {
        int limit = std::min({stored_len, capacity, RUMA7_CODE_MAX});
        int n = 0;
        while (n < limit && stored[n]) {
            dst[n] = stored[n];
            n++;
        }
        if (n < capacity) dst[n] = 0;
        return 0;
    }
    }
}

int find_repeatable_block(old_match_table &table, const uint8_t *src, int pos, int len, int *offset_out) {
    constexpr int OLD_MATCH_MAX = 17, OLD_WINDOW = 3120;
    if (len - pos < 3 || pos < 0) return 0;
    int32_t &last = table.last[size_t(tqz_hash(src + pos))];
    const int q = last;
    last = pos;
    if (q < 0 || q >= pos || pos - q > OLD_WINDOW) return 0;
    const int limit = std::min(OLD_MATCH_MAX, len - pos);
    int n = 0;
    while (n < limit && src[pos + n] == src[q + n]) n++;
    if (offset_out) *offset_out = pos - q;
    return n;
}

void putbit(old_bit_writer &w, int bit) {
    if (w.bits % 8 == 0) w.bytes.push_back(0);
    if (bit) w.bytes.back() = uint8_t(w.bytes.back() | 1u << (w.bits % 8));
    w.bits++;
}
