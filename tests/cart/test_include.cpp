// Include lines are refused; every other line is copied unchanged, with strings and comments that
// span lines kept whole.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cart/include.h"
#include "cart/services.h"

namespace {

struct printed {
    std::string text;
    int colour;
};
std::vector<printed> messages;

// Captures the cart library's console output for one test.
struct Include : testing::Test {
    void SetUp() override {
        messages.clear();
        cart_install_services({.print = [](const char *text, int colour) { messages.push_back({text, colour}); }});
    }
    void TearDown() override { cart_install_services(cart_services_default); }

    // Flattens into a buffer as the image builder does; returns the result and the copy.
    static std::pair<int, std::string> flatten(const std::string &code) {
        std::vector<char> out(0x40000, 'z');
        const int result = ruma7_flatten_includes(code.c_str(), out.data(), out.size());
        return {result, std::string(out.data())};
    }
};

TEST_F(Include, IncludeLinesAreRefused) {
    const char *refused[] = {
        "  #include other.lua\nx=1\n",
        "\t #include a",
        "x=1\n#include a:3\ny=2",
        "#include ",
        "x='open\n#include a\n",         // a quoted string ends at its line
        "--[[ never closed\n#include a", // so does an unclosed long comment
        "--[==[\n]]\n]=]\n#include a\n", // a closing of another level closes nothing
        "s=[[a]]\n#include a",
    };
    for (const char *code : refused) {
        messages.clear();
        EXPECT_EQ(flatten(code).first, 1) << code;
        ASSERT_EQ(messages.size(), 1u) << code;
        EXPECT_EQ(messages[0].text, "can not #include");
        EXPECT_EQ(messages[0].colour, 6);
    }
}

TEST_F(Include, OtherLinesAreCopiedByteForByte) {
    const std::string copied[] = {
        "--  #include other.lua\n",
        "x=1 -- #include a\n",
        "#include\n#include\tx\n#includex\n",
        "x #include a\n",
        "s = [[first\n#include a\n]]\n",
        "s = [==[\n]]\n#include a\n]==]\nt=1",
        "--[[\n  #include a\n]] x=1\n",
        "--[==[\n]]\n#include a\n]==]",
        "s='a\\\n#include b'", // the backslash takes the line break into the string
        "x=[[\n#include a",    // an unclosed long string runs to the end of the text
        "",
        "\n\n\n",
        "function _draw()\r\n\tcls(1)\r\n\tprint(\"\x80\x8e \\\"hi\\\"\", 8, 8, 7) // ok\r\nend",
    };
    for (const std::string &code : copied) {
        const auto [result, out] = flatten(code);
        EXPECT_EQ(result, 0) << code;
        EXPECT_EQ(out, code);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(Include, StopsAfter65536Lines) {
    std::string code;
    for (int i = 0; i < 0x10000; ++i) code += "a\n";
    EXPECT_EQ(flatten(code + "b").second, code);
    EXPECT_EQ(flatten(code + "#include a").first, 0); // never reached
    code.resize(code.size() - 2);
    EXPECT_EQ(flatten(code + "#include a").first, 1); // the last line read
}

TEST_F(Include, OutputIsBoundedByItsCapacity) {
    char out[6] = "-----";
    EXPECT_EQ(ruma7_flatten_includes("abc\ndef\n", out, 5), 0);
    EXPECT_STREQ(out, "abc\n");
    EXPECT_EQ(out[5], 0); // untouched: the original terminator
    EXPECT_EQ(ruma7_flatten_includes("abc", out, 0), 0);
    EXPECT_STREQ(out, "abc\n");
    EXPECT_EQ(ruma7_flatten_includes("#include a", out, 0), 1);
}

TEST_F(Include, NoIncludeRecordIsEverFilled) {
    flatten("x=1\n");
    EXPECT_EQ(last_included_files(), 0);
    EXPECT_EQ(num_includes, 0);
    for (int n : {-1, 0, 1, 256}) {
        EXPECT_EQ(included_start(n), 0);
        EXPECT_EQ(included_end(n), 0);
        EXPECT_EQ(included_name(n), nullptr);
    }
}

} // namespace
