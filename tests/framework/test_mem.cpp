// The tracked allocator, memory buffers and the string helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/log.h"
#include "framework/mem.h"

namespace {

// Checks the tracked allocator, the growing memory buffers built on it and the string helpers. An
// allocated block is preceded by two 32-bit words, the magic and the recorded length, and the
// tests read them through this helper to see what the allocator noted. Buffers are then checked by
// capacity, size and position after each append, and their storage is inspected through the same
// header. Deferred release is a global switch in cconfig, so tests that need it turn it on for one
// scope only.
uint32_t header_word(const void *p, int i) { return reinterpret_cast<const uint32_t *>(p)[i - 2]; }

// Callers pass the recorded length rather than the requested one, so the extra bytes of
// vemo_malloc are checked too.
bool all_zero(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

// Tied to a scope so the global switch goes back to 0 even when an assertion leaves the test
// early; it does not restore an earlier value.
struct deferred_dealloc_on {
    deferred_dealloc_on() { cconfig.deferred_dealloc = 1; }
    ~deferred_dealloc_on() { cconfig.deferred_dealloc = 0; }
};

} // namespace

// vemo_malloc records 16 bytes more than asked, so 0 still gives a block of 16 and 10 gives 26,
// while the other two return null for 0. The limit applies after the addition: 0x3FFFFFF1 + 16 is
// 0x40000001, which is refused. SIZE_MAX + 16 would wrap to 15 and must not pass as a small
// request.
TEST(Allocator, BlocksAreZeroedAndRecordTheirLength) {
    struct {
        void *(*alloc)(size_t);
        size_t n;
        uint32_t recorded; // 0: null expected
    } cases[] = {
        {vemo_malloc, 0, 16},       {vemo_malloc, 10, 26}, {vemo_malloc, 0x3FFFFFF1, 0},
        {vemo_calloc, 0, 0},        {vemo_calloc, 5, 5},   {vemo_calloc, 0x40000001, 0},
        {vemo_malloc_, 0, 0},       {vemo_malloc_, 7, 7},  {vemo_malloc_, 0x40000001, 0},
        {vemo_malloc, SIZE_MAX, 0},
    };
    for (auto &c : cases) {
        void *p = c.alloc(c.n);
        if (c.recorded == 0) {
            EXPECT_EQ(p, nullptr) << c.n;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.n;
        EXPECT_EQ(header_word(p, 0), VEMO_MEM_MAGIC);
        EXPECT_EQ(header_word(p, 1), c.recorded);
        // vemo_malloc_ makes no promise about contents, so only its header is checked.
        if (c.alloc != vemo_malloc_) {
            EXPECT_TRUE(all_zero(p, c.recorded));
        }
        vemo_free(p);
    }
}

TEST(Allocator, ForeignBlockIsRefusedAndReported) {
    // Two words that are not a live header, then the "block".
    uint32_t fake[4] = {1, 2, 0x55, 0x66};
    // The refusal is printed as well as stored in vemo_debug_string, and the two numbers are the
    // header words found, here 1 and 2.
    testing::internal::CaptureStdout();
    vemo_free(&fake[2]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vemo_free fail 1 2\n");
    EXPECT_STREQ(vemo_debug_string, "vemo_free fail 1 2\n");
    EXPECT_EQ(fake[2], 0x55u); // nothing poisoned

    // Resizing checks the header the same way and hands nothing to the host.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vemo_realloc(&fake[2], 64), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vemo_realloc fail 1 2\n");
    EXPECT_EQ(fake[0], 1u);
    EXPECT_EQ(fake[3], 0x66u);
}

TEST(Allocator, ReallocKeepsContentsAndMagic) {
    // A null block: as vemo_malloc, 4 + 16 zero bytes.
    auto *p = static_cast<uint8_t *>(vemo_realloc(nullptr, 4));
    EXPECT_EQ(header_word(p, 1), 20u);
    EXPECT_TRUE(all_zero(p, 20));
    vemo_free(p);

    // 10 requested bytes give 26 usable ones, and all 26 are filled to show that growing copies
    // the recorded length, not the requested one.
    p = static_cast<uint8_t *>(vemo_malloc(10));
    for (int i = 0; i < 26; i++)
        p[i] = uint8_t(i + 1);
    // Resizing an existing block records exactly the new size; the 16 extra bytes come only with a
    // null block.
    p = static_cast<uint8_t *>(vemo_realloc(p, 1000));
    EXPECT_EQ(header_word(p, 0), VEMO_MEM_MAGIC);
    EXPECT_EQ(header_word(p, 1), 1000u);
    for (int i = 0; i < 26; i++)
        ASSERT_EQ(p[i], i + 1);
    p = static_cast<uint8_t *>(vemo_realloc(p, 3));
    EXPECT_EQ(header_word(p, 1), 3u);
    EXPECT_EQ(p[2], 3);
    vemo_free(p);
}

TEST(Allocator, DeferredDeallocReleasesNothing) {
    auto *p = static_cast<uint8_t *>(vemo_calloc(8));
    p[0] = 42;
    void *q;
    {
        deferred_dealloc_on on;
        vemo_free(p);
        EXPECT_EQ(header_word(p, 0), VEMO_MEM_MAGIC);
        EXPECT_EQ(header_word(p, 1), 8u);
        EXPECT_EQ(p[0], 42);
        // A resize copies and leaves the old block readable.
        q = vemo_realloc(p, 100);
        EXPECT_NE(q, p);
        EXPECT_EQ(static_cast<uint8_t *>(q)[0], 42);
        EXPECT_EQ(p[0], 42);
        EXPECT_EQ(header_word(q, 1), 100u);
    }
    // With the switch off again both blocks are really released; p still has a live header because
    // the earlier calls left it intact.
    vemo_free(p);
    vemo_free(q);
}

TEST(Buffer, GrowsToTwiceTheNeedZeroFilled) {
    vemo_file *b = vemo_create_buffer(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, VEMO_FILE_MEMORY);
    EXPECT_EQ(b->capacity, 4);
    EXPECT_EQ(header_word(b->data, 1), 4u); // exactly the capacity
    // Five bytes do not fit in 4, so the capacity becomes twice the need, 10. Later a need of 11
    // gives 22, while a need of 8 changes nothing.
    EXPECT_EQ(vemo_fwrite("hello", 1, 5, b), 5);
    EXPECT_EQ(b->capacity, 10);
    EXPECT_EQ(b->size, 5);
    EXPECT_EQ(b->pos, 5);
    EXPECT_EQ(std::memcmp(b->data, "hello", 5), 0);
    EXPECT_TRUE(all_zero(b->data + 5, 5));

    EXPECT_EQ(vemo_allocate_buffer_size(b, 8), 0); // already enough
    EXPECT_EQ(b->capacity, 10);
    EXPECT_EQ(vemo_allocate_buffer_size(b, 11), 0);
    EXPECT_EQ(b->capacity, 22);
    EXPECT_TRUE(all_zero(b->data + 5, 17));

    vemo_clear_buffer(b);
    EXPECT_EQ(b->size, 0);
    EXPECT_EQ(b->pos, 0);
    EXPECT_EQ(b->capacity, 22);
    vemo_clear_buffer(nullptr);
    vemo_destroy_buffer(b);

    b = vemo_create_buffer(100);
    EXPECT_EQ(b->capacity, 100);
    vemo_destroy_buffer(b);
}

TEST(Buffer, AddOperations) {
    vemo_file *b = vemo_create_buffer(2);
    EXPECT_EQ(*cbuffer_add_uint8(b, 7), 7);
    char *s = cbuffer_add_string(b, "");
    EXPECT_EQ(s, reinterpret_cast<char *>(b->data + 1));
    EXPECT_EQ(b->size, 2); // one zero byte
    s = cbuffer_add_string(b, "abc");
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(b->size, 6);
    // A null source appends zero bytes, taking the size from 6 to 9.
    uint8_t *z = cbuffer_add_data(b, nullptr, 3);
    EXPECT_TRUE(all_zero(z, 3));
    EXPECT_EQ(b->size, 9);
    // Appending byte by byte grows by doubling past the need.
    for (int i = 0; i < 1000; i++)
        cbuffer_add_uint8(b, uint8_t(i));
    EXPECT_EQ(b->size, 1009);
    EXPECT_GE(b->capacity, 1009);
    // Reading shares the position with writing, so it has to be rewound; the first bytes are the
    // 7, the terminator of the empty string and the start of "abc".
    b->pos = 0;
    EXPECT_EQ(cbuffer_get_uint8(b), 7u);
    EXPECT_EQ(cbuffer_get_uint8(b), 0u);
    EXPECT_EQ(cbuffer_get_uint8(b), unsigned('a'));
    b->pos = b->size;
    EXPECT_EQ(cbuffer_get_uint8(b), 0u); // nothing past the written bytes
    EXPECT_EQ(b->pos, b->size);
    vemo_destroy_buffer(b);
}

TEST(Strings, Copies) {
    char s[16] = "same";
    EXPECT_EQ(vemo_strcpy(s, s), s);
    EXPECT_STREQ(s, "same");
    char d[16];
    EXPECT_STREQ(vemo_strcpy(d, "abc"), "abc");

    // Bounded copy: the C library's rules.
    char a[8], b[8];
    std::memset(a, 'x', 8);
    std::memset(b, 'x', 8);
    // A short source is padded with zeros up to the count of 6, and the last two bytes keep their
    // 'x'.
    vemo_strncpy(a, "hi", 6);
    strncpy(b, "hi", 6);
    EXPECT_EQ(std::memcmp(a, b, 8), 0);
    vemo_strncpy(a, "longer text", 4);
    EXPECT_EQ(std::memcmp(a, "long\0\0xx", 8), 0); // no terminator added
    EXPECT_EQ(vemo_strncpy(a, a, 8), a);

    // '@' and '[' sit just outside 'A' to 'Z' in ASCII, so they catch a range that is one too
    // wide.
    char mixed[] = "AbZ\xC4[@";
    EXPECT_STREQ(vemo_lowercase(mixed), "abz\xC4[@");
}

TEST(Strings, CaseInsensitiveSearch) {
    const char *hay = "Find the WoRd here";
    EXPECT_EQ(vemo_strcasestr(hay, "WORD"), hay + 9);
    EXPECT_EQ(vemo_strcasestr(hay, ""), hay);
    EXPECT_EQ(vemo_strcasestr(hay, "missing"), nullptr);
    EXPECT_EQ(vemo_strcasestr("ab", "abc"), nullptr);
    const char *empty = "";
    EXPECT_EQ(vemo_strcasestr(empty, ""), empty);
    // Bytes 128-255 are not folded.
    const char *high = "x\xC4y";
    // 0xC4 and 0xE4 differ by 0x20, as ASCII letter cases do, so a plain bit fold would wrongly
    // match them.
    EXPECT_EQ(vemo_strcasestr(high, "\xE4"), nullptr);
    EXPECT_EQ(vemo_strcasestr(high, "\xC4Y"), high + 1);
}

TEST(Strings, Trim) {
    EXPECT_STREQ(vemo_trim(" \t\r\n  text with  inner  \r\n"), "text with  inner");
    EXPECT_STREQ(vemo_trim("\xA0keep\xA0"), "\xA0keep\xA0");
    EXPECT_STREQ(vemo_trim("   "), "");
    std::string longline(5000, 'z');
    // The argument is a temporary that lives until the end of this full expression, so the result
    // is copied into a string within it.
    EXPECT_EQ(std::string(vemo_trim(("  " + longline).c_str())), longline);
}
