// Code compression: exact streams, round trips, the old form, and hostile stored code.
#include <gtest/gtest.h>

#include "cart/cart.h"
#include "cart/compress.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Compresses into a buffer of exactly the promised size, so that ASan sees any write past it.
bytes compress(const std::string &text) {
    bytes out(size_t(tqz_compress_bound(int(text.size()))));
    int n = compress_mini(text.data(), out.data(), int(text.size()));
    EXPECT_GE(n, 0);
    out.resize(size_t(n));
    return out;
}

// Decodes a stored copy of exactly its own size into a buffer of exactly `capacity` bytes and
// returns the zero-terminated text (all `capacity` bytes when no terminator fits).
std::string decompress(const bytes &stored, int capacity, int *result = nullptr) {
    auto *src = new uint8_t[stored.size() + 1]; // never empty; ASan guards the end
    std::memcpy(src, stored.data(), stored.size());
    auto *out = new char[size_t(capacity)];
    std::memset(out, 0x55, size_t(capacity));
    int r = decompress_mini(src, int(stored.size()), out, capacity);
    if (result) *result = r;
    std::string text(out, strnlen(out, size_t(capacity)));
    delete[] out;
    delete[] src;
    return text;
}

// A bit stream written least significant bit first, for hand-made `tqz` inputs.
struct bit_stream {
    bytes data;
    int bits = 0;
    bit_stream &put(uint32_t value, int n) {
        for (int i = 0; i < n; i++, bits++) {
            if (bits % 8 == 0) data.push_back(0);
            data.back() = uint8_t(data.back() | ((value >> i) & 1) << (bits % 8));
        }
        return *this;
    }
    bit_stream &literal(int index) { // move-to-front index 0-255
        int prefix = index < 16 ? 0 : index < 48 ? 1 : index < 112 ? 2 : index < 240 ? 3 : 4;
        return put(1, 1)
            .put((1u << prefix) - 1, prefix)
            .put(0, 1)
            .put(uint32_t(index - ((16 << prefix) - 16)), 4 + prefix);
    }
    bit_stream &copy(int offset, int length) {
        uint32_t f = uint32_t(offset - 1);
        put(0, 1);
        if (f < 32)
            put(1, 1).put(1, 1).put(f, 5);
        else if (f < 1024)
            put(1, 1).put(0, 1).put(f, 10);
        else
            put(0, 1).put(f, 15);
        uint32_t rest = uint32_t(length - 3);
        for (; rest >= 7; rest -= 7)
            put(7, 3);
        return put(rest, 3);
    }
    bit_stream &raw(const std::string &s) {
        put(0, 1).put(1, 1).put(0, 1).put(0, 10);
        for (unsigned char c : s)
            put(c, 8);
        return put(0, 8);
    }
};

// Header with the given declared length and, unless given, the true total length.
bytes tqz(int declared, const bit_stream &s, int total = -1) {
    bytes b = {0x00, 't', 'q', 'z', uint8_t(declared >> 8), uint8_t(declared)};
    if (total < 0) total = int(s.data.size()) + 8;
    b.push_back(uint8_t(total >> 8));
    b.push_back(uint8_t(total));
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

bytes old_form(int declared, const bytes &items) {
    bytes b = {':', 'c', ':', 0x00, uint8_t(declared >> 8), uint8_t(declared), 0, 0};
    b.insert(b.end(), items.begin(), items.end());
    return b;
}

std::string random_text(std::mt19937 &rng, int length, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    std::string s(size_t(length), ' ');
    for (char &c : s)
        c = char(d(rng));
    return s;
}

// Program-like text: lines made of a few keywords and names, the bulk of real cart code.
std::string code_text(std::mt19937 &rng, int length) {
    static const char *words[] = {"function ", "end\n",     "local ",    "if ",     " then\n",
                                  "for i=1,",  " do\n",     "spr(",      "x",       "y",
                                  "+=1 ",      "pal()",     "\n",        "player.", "return ",
                                  "0x5f2",     "circfill(", "-- todo\n", "  ",      "btn(❎)"};
    std::string s;
    std::uniform_int_distribution<int> d(0, int(std::size(words)) - 1);
    while (int(s.size()) < length)
        s += words[d(rng)];
    s.resize(size_t(length));
    return s;
}

} // namespace

TEST(Compress, FormatHeaders) {
    const uint8_t old_h[] = {':', 'c', ':', 0}, tqz_h[] = {0, 't', 'q', 'z'}, text[] = {'-', '-', ' ', 'a'},
                  near[] = {':', 'c', ':', 1}, near2[] = {0, 't', 'q', 'Z'};
    EXPECT_EQ(is_compressed_format_header(old_h), 1);
    EXPECT_EQ(is_compressed_format_header(tqz_h), 2);
    EXPECT_EQ(is_compressed_format_header(text), 0);
    EXPECT_EQ(is_compressed_format_header(near), 0);
    EXPECT_EQ(is_compressed_format_header(near2), 0);
}

// Streams assembled by hand from the format: a literal of 'a' (move-to-front index 97: prefix
// 1 1 0, field 49 in 6 bits), then one overlapping copy of offset 1 (class 1 1, field 0 in 5 bits)
// whose length 19 is 3 + 7 + 7 + 2 and length 10 is 3 + 7 + 0.
TEST(Compress, ExactStreams) {
    struct {
        std::string text;
        bytes stored;
    } cases[] = {
        {std::string(20, 'a'), {0x00, 't', 'q', 'z', 0x00, 0x14, 0x00, 0x0c, 0x17, 0x1b, 0xfc, 0x02}},
        // Stored and raw lengths equal: the compressed form is kept.
        {std::string(11, 'a'), {0x00, 't', 'q', 'z', 0x00, 0x0b, 0x00, 0x0b, 0x17, 0x1b, 0x1c}},
        // One byte longer than the text: stored raw.
        {std::string(10, 'a'), bytes(10, 'a')},
        // One or two characters: the header alone is longer.
        {"a", {'a'}},
        {"ab", {'a', 'b'}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compress(c.text), c.stored) << c.text.size();
        EXPECT_EQ(decompress(c.stored, int(c.text.size()) + 1), c.text) << c.text.size();
    }
    uint8_t out[8] = {};
    EXPECT_EQ(compress_mini("", out, 0), 0);
    EXPECT_EQ(compress_mini("abc", out, 0), 0);
}

TEST(Compress, IncompressibleTextIsStoredRawAfterRawBlocks) {
    // 100 different characters 128-227: each literal costs 12 bits, so the encoder falls back to
    // raw blocks, and those with the header are longer than the text.
    std::string text;
    for (int c = 128; c < 228; c++)
        text += char(c);
    bytes out(size_t(tqz_compress_bound(100)));
    EXPECT_EQ(tqz_compress(reinterpret_cast<const uint8_t *>(text.data()), out.data(), 100), 100);
    EXPECT_EQ(std::memcmp(out.data(), text.data(), 100), 0);

    // Followed by a long repetition it compresses, and its first checkpoint became a raw block:
    // flag 0, class 1 0, ten zero bits, then 0x80 from bit 13 on and 0x81 from bit 21.
    std::string twice = text;
    for (int i = 0; i < 20; i++)
        twice += text;
    bytes stored = compress(twice);
    ASSERT_LT(stored.size(), twice.size());
    EXPECT_EQ(stored[8], 0x02);
    EXPECT_EQ(stored[9], 0x00);
    EXPECT_EQ(stored[10], 0x30);
    EXPECT_EQ(decompress(stored, int(twice.size()) + 1), twice);
}

TEST(Compress, RoundTripsACorpus) {
    std::mt19937 rng(7);
    std::vector<std::string> corpus = {
        "",
        "a",
        "print(\"hello\")",
        "x=1\ny=2\n",
        "abcabcabcabcabcabcabcabcabcabc",
        std::string(RUMA7_CODE_MAX, 'z'),
        random_text(rng, 5000, 1, 255),
        random_text(rng, 20000, 'a', 'b'),
        random_text(rng, 3000, 200, 255),
        code_text(rng, 12000),
        code_text(rng, RUMA7_CODE_MAX),
        random_text(rng, RUMA7_CODE_MAX, 1, 255),
    };
    // Every non-zero byte value, in order, reversed, and shuffled and repeated.
    std::string all;
    for (int c = 1; c < 256; c++)
        all += char(c);
    corpus.push_back(all);
    corpus.push_back(std::string(all.rbegin(), all.rend()));
    std::string shuffled = all + all + all;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    corpus.push_back(shuffled + shuffled);
    // Repeats beyond the longest offset, and a text made of mutated copies of one block.
    std::string block = random_text(rng, 20000, 32, 126);
    corpus.push_back(block + random_text(rng, 15000, 32, 126) + block.substr(0, 30000 - 15000));
    std::string mutated;
    while (mutated.size() < 60000) {
        std::string b = block.substr(0, 1000);
        b[rng() % 1000] = 'Q';
        mutated += b;
    }
    corpus.push_back(mutated);

    for (const std::string &text : corpus) {
        bytes stored = compress(text);
        EXPECT_LE(stored.size(), text.size());
        if (text.size() >= 3 && stored.size() < text.size()) {
            ASSERT_GE(stored.size(), 8u);
            EXPECT_EQ(is_compressed_format_header(stored.data()), 2);
            EXPECT_EQ(stored[4] << 8 | stored[5], int(text.size()));
            EXPECT_EQ(size_t(stored[6] << 8 | stored[7]), stored.size());
        }
        // Exactly sized: with no room for the terminator, and the code buffer's capacity.
        EXPECT_EQ(decompress(stored, std::max(int(text.size()), 1)), text) << text.size();
        EXPECT_EQ(decompress(stored, RUMA7_CODE_BUFFER_SIZE - 1), text) << text.size();
    }
    // Repetitive code shrinks well; a run is one literal and one copy.
    EXPECT_LT(compress(code_text(rng, RUMA7_CODE_MAX)).size(), size_t(RUMA7_CODE_MAX / 4));
    // 'z' is at index 122 (a 12-bit literal); the copy's length 65534 is 3 + 9361 x 7 + 4.
    EXPECT_EQ(compress(std::string(RUMA7_CODE_MAX, 'z')).size(), 8 + (12 + 1 + 2 + 5 + 3 * 9362 + 7) / 8u);
}

TEST(Compress, TextEndsAtZeroAndAtTheCodeLimit) {
    std::string longer(RUMA7_CODE_MAX + 10, 'k');
    longer[100] = 'j';
    bytes stored = compress(longer);
    EXPECT_EQ(stored[4] << 8 | stored[5], RUMA7_CODE_MAX);
    EXPECT_EQ(decompress(stored, RUMA7_CODE_BUFFER_SIZE - 1), longer.substr(0, RUMA7_CODE_MAX));

    std::string with_zero("abcabcabcabcabc\0abcabcabcabc", 28);
    EXPECT_EQ(decompress(compress(with_zero), 64), "abcabcabcabcabc");
}

TEST(Compress, MatchSearchRules) {
    tqz_chains chains;
    // Two candidates of equal score: the farther, found first, is kept.
    std::string s = "abcXabcYabc";
    auto *src = reinterpret_cast<const uint8_t *>(s.data());
    tqz_build_hash_lookup(chains, src, int(s.size()));
    int offset = 99, score = 99;
    EXPECT_EQ(tqz_find_repeatable_block(chains, src, 8, int(s.size()), &offset, &score), 3);
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(score, 3 * 256 / 10);
    // Fewer than three characters left: nothing, the outputs untouched.
    offset = score = 99;
    EXPECT_EQ(tqz_find_repeatable_block(chains, src, 9, int(s.size()), &offset, &score), 0);
    EXPECT_EQ(offset, 99);
    EXPECT_EQ(score, 99);
    // A longer match counts for more than a nearer one; an overlap runs on past `pos`.
    s = "aaaaXaaaa";
    src = reinterpret_cast<const uint8_t *>(s.data());
    tqz_build_hash_lookup(chains, src, int(s.size()));
    EXPECT_EQ(tqz_find_repeatable_block(chains, src, 5, int(s.size()), &offset, &score), 4);
    EXPECT_EQ(offset, 5);
    s = "aaaaaaX";
    src = reinterpret_cast<const uint8_t *>(s.data());
    tqz_build_hash_lookup(chains, src, int(s.size()));
    EXPECT_EQ(tqz_find_repeatable_block(chains, src, 1, int(s.size()), &offset, &score), 5);
    EXPECT_EQ(offset, 1);

    // Only positions within 32767 count: the word at 0 is out of reach from 40000 (its bucket's
    // upper-case neighbours match nothing), the one at 10000 is found with a far offset's cost.
    std::mt19937 rng(5);
    std::string far = random_text(rng, 40010, 'A', 'Z');
    far.replace(0, 6, "xyzzy1");
    far.replace(40000, 6, "xyzzy2");
    src = reinterpret_cast<const uint8_t *>(far.data());
    tqz_build_hash_lookup(chains, src, int(far.size()));
    EXPECT_EQ(tqz_find_repeatable_block(chains, src, 40000, int(far.size()), &offset, &score), 0);
    far.replace(10000, 6, "xyzzy3");
    tqz_build_hash_lookup(chains, src, int(far.size()));
    EXPECT_EQ(tqz_find_repeatable_block(chains, src, 40000, int(far.size()), &offset, &score), 5);
    EXPECT_EQ(offset, 30000);
    EXPECT_EQ(score, 5 * 256 / 21);
}

TEST(Compress, DecodesHandMadeStreams) {
    struct {
        const char *what;
        bytes stored;
        std::string text;
    } cases[] = {
        // 'b' moves to the front, so 'a' is then at index 98 and 'b' at 0.
        {"move to front", tqz(4, bit_stream().literal('b').literal(98).literal(1).literal(0)), "babb"},
        {"raw block", tqz(5, bit_stream().literal('x').raw("\x01\xffz").literal(0)), "x\x01\xffzx"},
        {"raw blocks leave the table alone", tqz(3, bit_stream().raw("q").literal('q').literal(0)), "qqq"},
        {"copy classes",
         tqz(46, bit_stream()
                     .literal('a')
                     .literal('b')
                     .literal('c')
                     .literal('d')
                     .copy(4, 36)   // 5-bit offset, length groups 7 7 7 7 5
                     .copy(40, 3)   // 10-bit offset
                     .copy(36, 3)), // 10-bit offset again
         "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcd"
         "abc"
         "dab"},
        {"15-bit offset", tqz(1030, bit_stream().literal('m').copy(1, 1026).copy(1025, 3)),
         std::string(1030, 'm')},
        {"end item", tqz(10, bit_stream().literal('e').put(0b111111, 6).literal('f')), "e"},
        {"index 256 ends", tqz(10, bit_stream().literal('e').put(0b011111, 6).put(16, 8).literal('f')), "e"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decompress(c.stored, int(c.text.size()) + 1), c.text) << c.what;
}

TEST(Compress, HostileStreamsStayInBounds) {
    bit_stream run = bit_stream().literal('r').copy(1, 60);
    auto cut = [](bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    struct {
        const char *what;
        bytes stored;
        int capacity;
        std::string text;
    } cases[] = {
        {"capacity below the declared length", tqz(61, run), 10, std::string(10, 'r')},
        {"declared length below the stream", tqz(5, run), 100, "rrrrr"},
        {"header cut short", bytes{0, 't', 'q', 'z', 0, 9, 0}, 20, ""},
        {"total of 8", tqz(61, run, 8), 100, ""},
        {"declared 0", tqz(0, run), 100, ""},
        {"total beyond the source", tqz(61, run, 0xffff), 100, std::string(61, 'r')},
        {"source cut short", cut(tqz(61, bit_stream().literal('r').literal(0).copy(1, 60)), 10), 100, "r"},
        {"total cuts the stream", tqz(61, bit_stream().literal('r').literal(0).copy(1, 60), 10), 100, "r"},
        {"copy before the start", tqz(9, bit_stream().literal('r').copy(2, 5)), 100, "r"},
        {"copy far before the start", tqz(9, bit_stream().literal('r').copy(30000, 8)), 100, "r"},
        {"raw block past the capacity", tqz(9, bit_stream().raw("abcdefgh")), 4, "abcd"},
        {"raw block never closed", tqz(9, bit_stream().put(0b010, 3).put(0, 10).put('a', 8).put('b', 8)), 100,
         "ab"},
        {"endless length groups",
         tqz(0xffff,
             [] {
                 bit_stream s = bit_stream().literal('r').put(0, 1).put(3, 2).put(0, 5);
                 for (int i = 0; i < 40000; i++)
                     s.put(7, 3);
                 return s;
             }()),
         RUMA7_CODE_BUFFER_SIZE - 1, std::string(0xffff, 'r')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decompress(c.stored, c.capacity), c.text) << c.what;

    // Random bytes behind a header: never out of bounds (ASan), never longer than declared.
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; i++) {
        bytes b = tqz(int(rng() % 300), bit_stream(), int(rng() % 400));
        for (int n = int(rng() % 300); n > 0; n--)
            b.push_back(uint8_t(rng()));
        int declared = b[4] << 8 | b[5];
        EXPECT_LE(int(decompress(b, int(rng() % 320) + 1).size()), declared);
    }
}

TEST(Compress, OldFormat) {
    const std::string update60 = "if(_update60)_update=function()_update60()_update60()end";
    const std::string buttons = "if(_update60)_update=function()_update60()_update_buttons()_update60()end";
    auto literal_items = [](const std::string &s) {
        bytes b;
        for (char c : s)
            b.push_back(uint8_t(
                std::string("^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_").find(c)));
        return b;
    };
    // Items 1-59 are the table's characters; index 0 is never one, byte 0 being a raw byte.
    const std::string table = "\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";
    struct {
        const char *what;
        bytes stored;
        int capacity;
        int result;
        std::string text;
    } cases[] = {
        {"literal table", old_form(59, literal_items(table)), 100, 59, table},
        {"raw bytes", old_form(3, {0, 'A', 0, 0x80, 0, '^'}), 100, 3, "A\x80^"},
        // Copy: length (n >> 4) + 2, offset ((b - 60) << 4) | (n & 15); overlapping.
        {"overlapping copy", old_form(9, {13, 14, 15, 60, 0x73}), 100, 9, "abcabcabc"},
        {"far copy", old_form(20, {0, 'X', 0, 'Y', 0, 'Z', 0, 'W', 0, 'V', 0, 'U', 0, 'T', 0, 'S', 0,  'R',
                                   0, 'Q', 0, 'P', 0, 'O', 0, 'N', 0, 'M', 0, 'L', 0, 'K', 0, 'J', 61, 0x10}),
         100, 20, "XYZWVUTSRQPONMLKJYZW"},
        {"capacity below the declared length", old_form(20, {13, 14}), 19, 1, ""},
        {"declared length equal to the capacity", old_form(3, {13, 60, 0x01}), 3, 3, "aaa"},
        {"offset 0", old_form(6, {13, 60, 0x40}), 100, 1, "a"},
        {"copy before the start", old_form(6, {13, 60, 0x42}), 100, 1, "a"},
        {"item cut short", old_form(6, {13, 14, 0}), 100, 2, "ab"},
        {"declared length cuts a copy", old_form(4, {13, 60, 0xf1}), 100, 4, "aaaa"},
        {"header cut short", bytes{':', 'c', ':', 0, 0}, 100, 0, ""},
    };
    for (const auto &c : cases) {
        int result = -1;
        EXPECT_EQ(decompress(c.stored, c.capacity, &result), c.text) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }

    // The 60-fps lines are cut off at the very end only.
    for (const std::string &ending : {update60, buttons}) {
        std::string text = "x=1\n" + ending;
        bytes stored = old_form(int(text.size()), literal_items("x=1\n"));
        for (char ch : ending)
            stored.insert(stored.end(), {0, uint8_t(ch)});
        int result = -1;
        EXPECT_EQ(decompress(stored, 200, &result), "x=1\n") << ending;
        EXPECT_EQ(result, 4);
        stored[5] = uint8_t(stored[5] + 1);
        stored.push_back(1); // a newline after it: kept
        EXPECT_EQ(decompress(stored, 200), text + "\n") << ending;
    }
}

TEST(Compress, LongestCodeCompressesQuickly) {
    std::mt19937 rng(3);
    for (const std::string &text :
         {code_text(rng, RUMA7_CODE_MAX), random_text(rng, RUMA7_CODE_MAX, 'a', 'c'),
          random_text(rng, RUMA7_CODE_MAX, 1, 255)}) {
        auto start = std::chrono::steady_clock::now();
        bytes stored = compress(text);
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%5zu -> %5zu bytes in %.1f ms\n", text.size(), stored.size(), ms);
        EXPECT_LT(ms, 20000.0); // loose: sanitizer builds are slow
    }
}
