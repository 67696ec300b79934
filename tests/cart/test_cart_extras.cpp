// Parts of the cart formats no path of the player uses: the version guess from code, the old
// compressed form's match finder and bit writer, and finding a code tab.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/compress.h"
#include "cart/include.h"
#include "cart/text_cart.h"
#include "cart_fixture.h"

namespace {

// Exercises four helpers directly, each with small inputs whose results can be worked out by hand.
// For the match finder, old_form acts as a minimal encoder around it, and its output goes through
// decompress_old_format, so finder and decoder have to agree on offsets and lengths. The match
// table carries state from call to call, which makes the order of calls part of those tests.
TEST(CartVersionGuess, FromFeaturesOfTheCode) {
    struct guess {
        const char *code;
        int version;
    };
    // The expected guess is 8 unless a feature raises it: a long string gives 9, while one inside
    // a comment does not. printh gives 10 when called without parentheses or with a comma at its
    // own argument level, so the comma inside f(a,b) or after the closing parenthesis does not
    // count.
    const std::vector<guess> cases = {
        {"print(1)", 8},
        {"[[long]]", 9},
        {"x=[[long]]", 9},
        {"--[[comment]] x=1", 8},
        {"printh(\"a\")", 8},
        {"printh \n(\"a\")", 8},
        {"printh\"a\"", 10},
        {"printh(\"a\",\"b\")", 10},
        {"printh(f(a,b))", 8},
        {"printh(\"a,b\")", 10}, // double quotes are passed over, not the text between them
        {"printh(x) y(a,b)", 8},
        {"printh(", 8},
    };
    ruma7_cart_ptr cart(vemo_create_ruma7_cart());
    for (const guess &g : cases) {
        set_code(cart.get(), g.code);
        EXPECT_EQ(vemo_determine_cart_version(cart.get()), g.version) << g.code;
    }
    EXPECT_EQ(vemo_determine_cart_version(nullptr), 8);
}

// The old form written with the match finder decodes, through the player's old-form decoder, to
// the text it was made from.
std::vector<uint8_t> old_form(const std::string &text) {
    // A character's index is its stored byte, 1 to 59. Index 0 is a placeholder, because byte 0
    // announces a raw byte; the search below therefore starts at 1, and a '^' in the text is
    // stored raw.
    static const std::string literals = "^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";
    std::vector<uint8_t> out = {':', 'c', ':', 0, uint8_t(text.size() >> 8), uint8_t(text.size()), 0, 0};
    const auto *src = reinterpret_cast<const uint8_t *>(text.data());
    const int len = int(text.size());
    old_match_table table;
    for (int p = 0; p < len;) {
        int offset = 0;
        const int n = find_repeatable_block(table, src, p, len, &offset);
        if (n >= 2) {
            EXPECT_LE(n, 17);
            EXPECT_LE(offset, 3120);
            EXPECT_EQ(text.compare(size_t(p), size_t(n), text, size_t(p - offset), size_t(n)), 0);
            // Bytes from 60 up start a copy. The largest offset, 3120, gives 60 + 195 = 255, just
            // fitting a byte; the second byte holds length - 2 in its high nibble, hence the limit
            // of 17. Offset 3 with length 3 becomes 60, 0x13.
            out.push_back(uint8_t(60 + (offset >> 4)));
            out.push_back(uint8_t((n - 2) << 4 | (offset & 15)));
            // The results are thrown away and offset is overwritten, so this must come after the
            // copy has been written out.
            for (int k = 1; k < n; k++) find_repeatable_block(table, src, p + k, len, &offset); // keep the table whole
            p += n;
            continue;
        }
        const size_t lit = literals.find(text[size_t(p)], 1);
        if (lit != std::string::npos) {
            out.push_back(uint8_t(lit));
        } else {
            out.push_back(0);
            out.push_back(src[p]);
        }
        p++;
    }
    return out;
}

TEST(OldFormMatchFinder, EncodedTextsDecode) {
    std::string far;
    for (int i = 0; i < 4000; i++) far += char('a' + (i * 7919) % 26);
    // Covers repeated words, a single run, a text too short to match, one of over 4000 characters,
    // and characters outside the literal table, which take two bytes each.
    for (const std::string &text : {std::string("function f() return 1 end function g() return 1 end"),
                                    std::string(100, 'x'), std::string("ab"), far + far.substr(0, 40),
                                    std::string("A#B#A#B#A#B#\x80\x81\x80\x81\x80\x81")}) {
        const std::vector<uint8_t> stored = old_form(text);
        // The extra byte leaves room for the terminator that the string comparison below relies
        // on.
        std::vector<uint8_t> decoded(text.size() + 1);
        EXPECT_EQ(decompress_old_format(stored.data(), int(stored.size()), decoded.data(), int(decoded.size())),
                  int(text.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(decoded.data())), text);
    }
    // A run repeats through an overlapping match: 100 characters in far fewer bytes.
    EXPECT_LT(old_form(std::string(100, 'x')).size(), 30u);

    old_match_table table;
    int offset = -1;
    const auto *s = reinterpret_cast<const uint8_t *>("abcabc");
    EXPECT_EQ(find_repeatable_block(table, s, 0, 6, &offset), 0); // nothing earlier
    EXPECT_EQ(find_repeatable_block(table, s, 3, 6, &offset), 3);
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(find_repeatable_block(table, s, 4, 6, &offset), 0); // two characters left
}

TEST(OldFormMatchFinder, BitWriterFillsBytesLowBitFirst) {
    old_bit_writer w;
    for (int bit : {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}) putbit(w, bit);
    EXPECT_EQ(w.bits, 10);
    // The first eight bits set positions 0, 2 and 3: 1 + 4 + 8 = 0x0d. The last two start a new
    // byte, 0x03, whose upper bits stay zero.
    EXPECT_EQ(w.bytes, (std::vector<uint8_t>{0x0d, 0x03}));
}

TEST(CodeTabs, FoundBySeparators) {
    // A separator is the marker line with the newlines on both sides. The third tab is empty
    // because one separator directly follows another.
    const char *code = "a\n-->8\nbb\n-->8\n\n-->8\nc";
    const std::vector<std::string> tabs = {"a", "bb", "", "c"};
    for (int i = 0; i < int(tabs.size()); i++) {
        int length = -1;
        const char *tab = find_tab_content(code, i, &length);
        // Stops the test on null, since building a string from it would be undefined. The tab
        // points into the code and is not terminated at its end, so the length is needed.
        ASSERT_TRUE(tab) << i;
        EXPECT_EQ(std::string(tab, size_t(length)), tabs[size_t(i)]);
    }
    EXPECT_EQ(find_tab_content(code, 4, nullptr), nullptr);
    EXPECT_EQ(find_tab_content(code, -1, nullptr), nullptr);
    int length = -1;
    // Empty code still has a tab 0: an empty one, not null.
    EXPECT_STREQ(find_tab_content("", 0, &length), "");
    EXPECT_EQ(length, 0);
}

} // namespace
