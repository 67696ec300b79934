// Length-prefixed LZ4 blocks: round trips, a block made by hand and hostile lengths.
#include <gtest/gtest.h>

#include <lz4.h>

#include <string>
#include <vector>

#include "framework/file.h"
#include "tests/support/tempdir.h"

namespace {

// A memory handle holding an int32 prefix and then the given bytes.
vemo_file *prefixed(int32_t length, const std::vector<uint8_t> &bytes) {
    vemo_file *b = vemo_create_buffer(0);
    vemo_fwrite_int32(length, b);
    vemo_fwrite(bytes.data(), 1, int(bytes.size()), b);
    b->pos = 0;
    return b;
}

// One sequence of 4 literals "abcd" and a match of 8 bytes at offset 4, then a last sequence
// of the 5 literals "efghi": 17 bytes "abcdabcdabcdefghi".
const std::vector<uint8_t> hand_made = {0x44, 'a', 'b', 'c', 'd', 0x04, 0x00, 0x50, 'e', 'f', 'g', 'h', 'i'};
const std::string hand_made_text = "abcdabcdabcdefghi";

} // namespace

TEST(Lz4, HandMadeBlock) {
    vemo_file *b = prefixed(int32_t(hand_made.size()), hand_made);
    std::vector<char> out(64, '?');
    EXPECT_EQ(vemo_fread_lz4(out.data(), 64, b), 17);
    EXPECT_EQ(std::string(out.data(), 17), hand_made_text);
    EXPECT_EQ(b->pos, b->size);

    // An exact-size destination decodes; one byte short is refused.
    std::vector<char> exact(17), short_by_one(16);
    b->pos = 0;
    EXPECT_EQ(vemo_fread_lz4(exact.data(), 17, b), 17);
    b->pos = 0;
    EXPECT_LT(vemo_fread_lz4(short_by_one.data(), 16, b), 0);
    EXPECT_EQ(b->pos, b->size); // the block is taken whatever the decoder found
    vemo_fclose(b);
}

TEST(Lz4, RoundTripThroughMemoryAndHostFiles) {
    std::string text;
    for (int i = 0; i < 5000; i++)
        text += "line " + std::to_string(i % 37) + "\n";
    std::string noise(70000, '\0');
    uint32_t x = 12345;
    for (char &c : noise)
        c = char((x = x * 1103515245u + 12345u) >> 24);

    temp_dir dir;
    for (const std::string *src : {&text, &noise}) {
        vemo_file *b = vemo_create_buffer(0);
        vemo_fwrite_uint8(0x7E, b); // blocks sit anywhere in a stream
        int n = vemo_fwrite_lz4(src->data(), int(src->size()), b);
        ASSERT_GT(n, 0);
        EXPECT_EQ(b->size, 1 + 4 + n);
        // The block is plain LZ4: the library decodes it on its own.
        std::string direct(src->size(), '\0');
        EXPECT_EQ(
            LZ4_decompress_safe(reinterpret_cast<char *>(b->data + 5), direct.data(), n, int(direct.size())),
            int(src->size()));
        EXPECT_EQ(direct, *src);

        b->pos = 1;
        std::string back(src->size(), '\0');
        EXPECT_EQ(vemo_fread_lz4(back.data(), int(back.size()), b), int(src->size()));
        EXPECT_EQ(back, *src);

        vemo_file *h = vemo_fopen(dir.file("block").c_str(), "wb");
        EXPECT_EQ(vemo_fwrite_lz4(src->data(), int(src->size()), h), n);
        vemo_fwrite_uint8(0x55, h);
        vemo_fclose(h);
        h = vemo_fopen(dir.file("block").c_str(), "rb");
        std::string from_host(src->size(), '\0');
        EXPECT_EQ(vemo_fread_lz4(from_host.data(), int(from_host.size()), h), int(src->size()));
        EXPECT_EQ(from_host, *src);
        EXPECT_EQ(vemo_fread_uint8(h), 0x55); // positioned right after the block
        vemo_fclose(h);
        vemo_fclose(b);
    }

    vemo_file *b = vemo_create_buffer(0);
    EXPECT_GT(vemo_fwrite_lz4("", 0, b), 0);
    b->pos = 0;
    char none;
    EXPECT_EQ(vemo_fread_lz4(&none, 0, b), 0);
    EXPECT_LT(vemo_fwrite_lz4("x", -1, b), 0);
    vemo_fclose(b);
}

TEST(Lz4, HostileLengths) {
    std::vector<char> out(32, '?');
    // A negative prefix takes nothing after it.
    vemo_file *b = prefixed(-5, hand_made);
    EXPECT_LT(vemo_fread_lz4(out.data(), 32, b), 0);
    EXPECT_EQ(b->pos, 4);
    vemo_fclose(b);

    // A prefix past the end takes only what is there.
    b = prefixed(0x7FFFFFFF, hand_made);
    EXPECT_EQ(vemo_fread_lz4(out.data(), 32, b), 17);
    EXPECT_EQ(b->pos, b->size);
    vemo_fclose(b);

    // Fewer than four bytes for the prefix: assembled from what remains, then nothing to decode.
    uint8_t two[2] = {3, 0};
    b = vemo_fopen_memory(two, 2);
    EXPECT_LT(vemo_fread_lz4(out.data(), 32, b), 0);
    EXPECT_EQ(b->pos, 2);
    vemo_fclose(b);

    struct {
        const char *what;
        std::vector<uint8_t> block;
    } malformed[] = {
        {"offset before the start", {0x14, 'a', 0xFF, 0xFF, 0x50, 'b', 'c', 'd', 'e', 'f'}},
        {"literal run past the block", {0xF0, 0xFF, 0xFF, 0x10, 'a'}},
        {"match length runs past the output",
         {0x1F, 'a', 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x10, 'a', 'b', 'c', 'd', 'e'}},
        {"cut in the middle", {0x44, 'a', 'b'}},
    };
    for (auto &m : malformed) {
        b = prefixed(int32_t(m.block.size()), m.block);
        std::vector<char> dst(32);
        EXPECT_LT(vemo_fread_lz4(dst.data(), int(dst.size()), b), 0) << m.what;
        EXPECT_EQ(b->pos, b->size) << m.what;
        vemo_fclose(b);
    }

    // A host file whose prefix claims 2 GB holds two bytes: no huge buffer, and those two bytes
    // are the block.
    temp_dir dir;
    b = prefixed(0x7FFFFFFF, {0x10, 'z'});
    vemo_file *h = vemo_fopen(dir.file("hostile").c_str(), "wb");
    vemo_fwrite(b->data, 1, b->size, h);
    vemo_fclose(h);
    vemo_fclose(b);
    h = vemo_fopen(dir.file("hostile").c_str(), "rb");
    EXPECT_EQ(vemo_fread_lz4(out.data(), 32, h), 1);
    EXPECT_EQ(out[0], 'z');
    EXPECT_TRUE(vemo_feof(h));
    vemo_fclose(h);
}
