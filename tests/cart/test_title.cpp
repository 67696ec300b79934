// Cart titles: the clean-up of a title text and the title a cart gives in its first code line.
#include <gtest/gtest.h>

#include <string>

#include "cart/title.h"

namespace {

TEST(Title, SanitiseLowersAndBlanksWhatCannotBeTyped) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"Jump! 2  ", "jump! 2"},
        {"A|B", "a_b"},
        {"tab\there", "tab here"},
        {std::string("esc\x1b!", 5), "esc !"},
        {"\x10\x1f glyphs \x80\xff", "\x10\x1f glyphs \x80\xff"}, // console characters stay
        {"   ", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sanitise_title_string(c.in), c.want) << c.in;
        std::string buffer = c.in;
        sanitise_title_string(buffer.data());
        EXPECT_EQ(std::string(buffer.c_str()), c.want) << c.in;
    }
}

TEST(Title, FirstCodeLineWhenItIsAComment) {
    const struct {
        const char *code, *want;
    } cases[] = {
        {"-- Sprout Guard\n-- by someone\n", "sprout guard"},
        {"--tight|title\nx=1", "tight_title"},
        {"--  two blanks\n", " two blanks"}, // one blank belongs to the comment mark
        {"-- crlf\r\nx=1", "crlf"},
        {"-- last line only", "last line only"},
        {"x=1\n-- later\n", ""},
        {"\n-- after a blank line\n", ""},
        {"-", ""},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(cart_code_title(c.code), c.want) << c.code;
    EXPECT_EQ(cart_code_title(nullptr), "");
}

} // namespace
