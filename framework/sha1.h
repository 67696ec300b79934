// SHA-1 (FIPS 180-1): identifies carts and notices changes to config.txt.
#pragma once

#include <cstddef>
#include <cstdint>

struct sha1_context {
    uint32_t digest[5];
    uint32_t length_low;  // message length in bits, low word
    uint32_t length_high; // and high word
    uint8_t block[64];
    int block_index; // next free byte of block
    int computed;
    int corrupted;
};

void SHA1Reset(sha1_context *ctx);
void SHA1Input(sha1_context *ctx, const void *bytes, size_t n);
// 1 with the digest in ctx->digest; 0 for a corrupted context.
int SHA1Result(sha1_context *ctx);
void SHA1ProcessMessageBlock(sha1_context *ctx);
void SHA1PadMessage(sha1_context *ctx);

// The digest of n bytes as 40 lower-case hexadecimal digits and a terminating zero (out holds
// at least 41 bytes); returns 1. A negative n counts as 0.
int vemo_sha1(const void *data, int n, char *out);
// The digest of the bytes given to ctx so far (SHA1Input), as vemo_sha1 writes it; returns 1.
int vemo_sha1_finish(sha1_context *ctx, char *out);
