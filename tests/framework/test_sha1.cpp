// SHA-1 digests checked against the system's sha1sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/sha1.h"
#include "tests/support/tempdir.h"

namespace {

std::string our_digest(const std::string &bytes) {
    char out[41];
    EXPECT_EQ(vemo_sha1(bytes.data(), int(bytes.size()), out), 1);
    return out;
}

// What sha1sum prints for the same bytes.
std::string sha1sum_digest(const std::string &bytes) {
    temp_dir dir;
    dir.write("data", bytes);
    std::string cmd = "sha1sum '" + dir.file("data") + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char line[128] = {};
    if (!fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
    return std::string(line).substr(0, 40);
}

} // namespace

TEST(Sha1, MatchesSha1sum) {
    std::string binary;
    for (int i = 0; i < 3000; i++)
        binary += char((i * 7919 + (i >> 3)) & 0xFF);
    const std::string cases[] = {
        "",
        "abc",
        "abcdbcdecdefdefgefghfghighijhijkijkljklmjklmnklmnolmnomnopnopq",
        std::string(55, 'x'), // padding fits in the last block
        std::string(56, 'x'), // padding needs one more block
        std::string(63, 'x'),
        std::string(64, 'x'),
        std::string(65, 'x'),
        std::string(1000000, 'a'),
        binary,
    };
    for (const std::string &c : cases) {
        std::string ours = our_digest(c);
        EXPECT_EQ(ours.size(), 40u);
        EXPECT_EQ(ours, sha1sum_digest(c)) << "length " << c.size();
    }
}

TEST(Sha1, KnownDigests) {
    // The printed form of sha1sum for these inputs: lower case, H0 first.
    EXPECT_EQ(our_digest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(our_digest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PiecewiseInputEqualsWhole) {
    std::string msg(1000, '\0');
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = char(i * 31);
    sha1_context ctx;
    SHA1Reset(&ctx);
    for (size_t at = 0, step = 1; at < msg.size(); at += step, step = step * 2 % 97 + 1)
        SHA1Input(&ctx, msg.data() + at, std::min(step, msg.size() - at));
    ASSERT_EQ(SHA1Result(&ctx), 1);
    char hex[41];
    snprintf(hex, sizeof hex, "%08x%08x%08x%08x%08x", ctx.digest[0], ctx.digest[1], ctx.digest[2],
             ctx.digest[3], ctx.digest[4]);
    EXPECT_EQ(hex, our_digest(msg));
}

TEST(Sha1, InputAfterResultCorrupts) {
    sha1_context ctx;
    SHA1Reset(&ctx);
    SHA1Input(&ctx, "abc", 3);
    ASSERT_EQ(SHA1Result(&ctx), 1);
    EXPECT_EQ(SHA1Result(&ctx), 1); // a second result keeps the digest
    SHA1Input(&ctx, "", 0);         // nothing to absorb: no change
    EXPECT_EQ(ctx.corrupted, 0);
    SHA1Input(&ctx, "d", 1);
    EXPECT_EQ(ctx.corrupted, 1);
    EXPECT_EQ(SHA1Result(&ctx), 0);
}

TEST(Sha1, BitLengthOverflowCorrupts) {
    sha1_context ctx;
    SHA1Reset(&ctx);
    // 16 bits short of the 64-bit limit: one byte still fits, the second wraps the count.
    ctx.length_low = 0xFFFFFFF0u;
    ctx.length_high = 0xFFFFFFFFu;
    SHA1Input(&ctx, "a", 1);
    EXPECT_EQ(ctx.corrupted, 0);
    SHA1Input(&ctx, "b", 1);
    EXPECT_EQ(ctx.corrupted, 1);
}
