// SHA-1 over a 64-byte block buffer.
#include "framework/sha1.h"

#include <cstdio>
#include <cstring>

namespace {
// Computes a SHA-1 digest from input that may arrive in pieces. The context carries everything
// between calls: reset it first, feed it any number of times, then ask for the result, which pads
// the message once. Input collects in the block buffer, and each full block is folded into the
// five digest words.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
} // namespace

// The block itself is not cleared: only its first block_index bytes count, and padding overwrites
// the rest.
void SHA1Reset(sha1_context *ctx) {
    ctx->digest[0] = 0x67452301;
    ctx->digest[1] = 0xEFCDAB89;
    ctx->digest[2] = 0x98BADCFE;
    ctx->digest[3] = 0x10325476;
    ctx->digest[4] = 0xC3D2E1F0;
    ctx->length_low = ctx->length_high = 0;
    ctx->block_index = 0;
    ctx->computed = ctx->corrupted = 0;
}

// Twenty rounds with one round function and constant. Unrolled, so that the five working
// words rotate by renaming instead of by moves; a cart hash runs over 512 blocks.
template <typename F>
inline void sha1_rounds(const uint32_t *w, uint32_t k, F f, uint32_t &a, uint32_t &b, uint32_t &c,
                        uint32_t &d, uint32_t &e) {
#pragma GCC unroll 20
    // The working words are references, so each group of twenty rounds carries on from where the
    // one before it stopped.
    for (int t = 0; t < 20; t++) {
        const uint32_t temp = rotl(a, 5) + f(b, c, d) + e + w[t] + k;
        // The words move from e upwards, so that each takes its neighbour's old value before that
        // is overwritten.
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
}

void SHA1ProcessMessageBlock(sha1_context *ctx) {
    uint32_t w[80];
    // Assembles big-endian words by shifts, whatever the host's byte order: bytes 61 62 63 80
    // become 0x61626380.
    for (int t = 0; t < 16; t++)
        w[t] = uint32_t(ctx->block[t * 4]) << 24 | uint32_t(ctx->block[t * 4 + 1]) << 16 |
               uint32_t(ctx->block[t * 4 + 2]) << 8 | uint32_t(ctx->block[t * 4 + 3]);
    for (int t = 16; t < 80; t++)
        w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = ctx->digest[0], b = ctx->digest[1], c = ctx->digest[2], d = ctx->digest[3],
             e = ctx->digest[4];
    // Takes the bits of y where x has ones and those of z where it has zeros.
    const auto choose = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    const auto parity = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    const auto majority = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    sha1_rounds(w, 0x5A827999, choose, a, b, c, d, e);
    sha1_rounds(w + 20, 0x6ED9EBA1, parity, a, b, c, d, e);
    sha1_rounds(w + 40, 0x8F1BBCDC, majority, a, b, c, d, e);
    sha1_rounds(w + 60, 0xCA62C1D6, parity, a, b, c, d, e);
    // Adds to the previous digest instead of replacing it, which chains the blocks; the sums wrap
    // at 32 bits.
    ctx->digest[0] += a;
    ctx->digest[1] += b;
    ctx->digest[2] += c;
    ctx->digest[3] += d;
    ctx->digest[4] += e;
    ctx->block_index = 0;
}

// An empty input returns before the state is checked, so it does no harm even after the result was
// taken. Other input at that point marks the context corrupted.
void SHA1Input(sha1_context *ctx, const void *bytes, size_t n) {
    if (n == 0) return;
    if (ctx->computed || ctx->corrupted) {
        ctx->corrupted = 1;
        return;
    }
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        // Takes no more than the block has room for: with 60 bytes waiting, an input of 10 is
        // split into 4, which complete the block, and 6 for the next.
        size_t take = 64 - size_t(ctx->block_index);
        if (take > n) take = n;
        std::memcpy(ctx->block + ctx->block_index, p, take);
        ctx->block_index += int(take);
        p += take;
        n -= take;

        // Count the bits in 64 bits; running past that corrupts the context.
        uint64_t len = uint64_t(ctx->length_high) << 32 | ctx->length_low;
        uint64_t add = uint64_t(take) * 8;
        // Unsigned addition wraps, so a sum below the old length means that the 64-bit count
        // overflowed.
        if (len + add < len) {
            ctx->corrupted = 1;
            return;
        }
        len += add;
        ctx->length_low = uint32_t(len);
        ctx->length_high = uint32_t(len >> 32);

        // A full block is processed at once, so block_index is below 64 on return and padding has
        // room for its marker.
        if (ctx->block_index == 64) SHA1ProcessMessageBlock(ctx);
    }
}

void SHA1PadMessage(sha1_context *ctx) {
    // 0x80, zeros, then the bit length big-endian in the last eight bytes; when the length
    // does not fit after the marker, one more block follows.
    ctx->block[ctx->block_index++] = 0x80;
    // With 55 bytes waiting the marker brings the index to 56 and the length still fits. With 56
    // it becomes 57, so this block is zero-filled and processed, and the length goes into another.
    if (ctx->block_index > 56) {
        std::memset(ctx->block + ctx->block_index, 0, size_t(64 - ctx->block_index));
        SHA1ProcessMessageBlock(ctx);
    }
    std::memset(ctx->block + ctx->block_index, 0, size_t(56 - ctx->block_index));
    for (int i = 0; i < 4; i++) {
        ctx->block[56 + i] = uint8_t(ctx->length_high >> (24 - 8 * i));
        ctx->block[60 + i] = uint8_t(ctx->length_low >> (24 - 8 * i));
    }
    SHA1ProcessMessageBlock(ctx);
}

// The computed flag makes repeated calls harmless: padding a second time would change the digest.
int SHA1Result(sha1_context *ctx) {
    if (ctx->corrupted) return 0;
    if (!ctx->computed) {
        SHA1PadMessage(ctx);
        std::memset(ctx->block, 0, sizeof ctx->block);
        ctx->length_low = ctx->length_high = 0;
        ctx->computed = 1;
    }
    return 1;
}

int vemo_sha1(const void *data, int n, char *out) {
    sha1_context ctx;
    SHA1Reset(&ctx);
    // A negative n must not reach the cast, which would turn it into a huge size.
    if (n > 0) SHA1Input(&ctx, data, size_t(n));
    return vemo_sha1_finish(&ctx, out);
}

int vemo_sha1_finish(sha1_context *ctx, char *out) {
    SHA1Result(ctx);
    // Each word is padded to eight digits, so leading zeros are kept and the text is always 40
    // digits long.
    std::snprintf(out, 41, "%08x%08x%08x%08x%08x", ctx->digest[0], ctx->digest[1], ctx->digest[2], ctx->digest[3],
                  ctx->digest[4]);
    return 1;
}
