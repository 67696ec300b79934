// Title clean-up and the output base name.
#include "cart/services.h"
#include "tools/browser_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Kept at namespace scope so that the lambda standing in for the title service can read it without
// a capture.
const char *title_now;

TEST(BrowserText, OutputBaseKeepsLettersDigitsDashesUnderscoresAndBlanks) {
    // The service table is shared by the whole program, so it is put back at the end. The checks
    // between are EXPECTs because a failing ASSERT would return before that.
    const cart_services saved = cart_service;
    cart_service.cart_title = [] { return title_now; };
    struct {
        const char *title, *base;
    } cases[] = {
        {"ruma-7", "ruma-7"},
        {"Star Quest: Part|2!", "Star Quest  Part 2 "},
        {"../up/..", "   up   "},      // no path survives
        {"caf\xc3\xa9 \x01_x", "caf    _x"}, // bytes past ASCII and control codes too
        {"", "RUMA-7"},
        {nullptr, "RUMA-7"},
    };
    for (const auto &c : cases) {
        title_now = c.title;
        EXPECT_STREQ(get_output_file_name_base(), c.base) << (c.title ? c.title : "(null)");
    }
    const std::string long_title(2000, 'a');
    title_now = long_title.c_str();
    // The name is cut at 1023 characters.
    EXPECT_EQ(std::string(get_output_file_name_base()), long_title.substr(0, 1023));
    cart_service = saved;
}

TEST(BrowserText, SanitisedTitles) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"My Game  ", "my game"},
        {"A|B", "a_b"},
        {"x\x1by\x0fz\x10", "x y z\x10"}, // 16 and up can be typed, escape cannot
        {"\x80\xff", "\x80\xff"},
        {" ", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        // The clean-up works in place on a copy. It may shorten the text without changing the
        // string's size, hence the comparison through c_str().
        std::string text = c.in;
        sanitise_title_string(text.data());
        EXPECT_EQ(text.c_str(), std::string(c.out)) << c.in;
    }
    // A null title must simply return.
    sanitise_title_string(nullptr);
}

} // namespace
