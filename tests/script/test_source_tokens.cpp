// The source tokenizer: token kinds, where each token ends, the signed-number context, long
// brackets, and the keyword table's names.
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/source_tokens.h"

namespace {

struct tok {
    int code;
    std::string text; // the source the token spans, leading blanks dropped
    bool operator==(const tok &) const = default;
};

void PrintTo(const tok &t, std::ostream *os) { *os << "{" << t.code << ", \"" << t.text << "\"}"; }

// Every token up to the end of the text; each token's span runs from the previous end.
std::vector<tok> scan_all(const std::string &text) {
    std::vector<tok> out;
    const char *from = text.c_str();
    const char *p = get_first_token(from);
    while (get_token() != TOKEN_END) {
        std::string span(from, p);
        span.erase(0, span.find_first_not_of(" \t\r\b"));
        out.push_back({get_token(), span});
        from = p;
        p = get_next_token(p);
    }
    return out;
}

constexpr int N = TOKEN_NAME, NUM = TOKEN_NUMBER, STR = TOKEN_STRING, COM = TOKEN_COMMENT,
              NL = TOKEN_LINE_BREAK;

struct tokens_case {
    const char *text;
    std::vector<tok> expected;
};

const std::vector<tokens_case> cases = {
    // names and keywords; after "." or ":" a keyword is a plain name
    {"a.end", {{N, "a"}, {'.', "."}, {N, "end"}}},
    {"end", {{TOKEN_KW_END, "end"}}},
    {"o:if", {{N, "o"}, {':', ":"}, {N, "if"}}},
    {"a..end", {{N, "a"}, {TOKEN_CONCAT, ".."}, {TOKEN_KW_END, "end"}}},
    {"local function f() end",
     {{TOKEN_LOCAL, "local"}, {TOKEN_FUNCTION, "function"}, {N, "f"}, {'(', "("}, {')', ")"},
      {TOKEN_KW_END, "end"}}},
    {"true false nil", {{TOKEN_LITERAL, "true"}, {TOKEN_LITERAL, "false"}, {TOKEN_LITERAL, "nil"}}},
    {"not and or", {{TOKEN_NOT, "not"}, {TOKEN_AND, "and"}, {TOKEN_OR, "or"}}},
    {"pairs ipairs all foreach menuitem",
     {{TOKEN_BUILTIN, "pairs"}, {TOKEN_BUILTIN, "ipairs"}, {TOKEN_BUILTIN, "all"},
      {TOKEN_BUILTIN, "foreach"}, {TOKEN_BUILTIN, "menuitem"}}},
    {"ends _x1 \x80\x9f \x1e\x1f", {{N, "ends"}, {N, "_x1"}, {N, "\x80\x9f"}, {N, "\x1e\x1f"}}},
    // signed numbers only where a value cannot precede
    {"x-1", {{N, "x"}, {'-', "-"}, {NUM, "1"}}},
    {"x=-1", {{N, "x"}, {'=', "="}, {NUM, "-1"}}},
    {"f(-1)", {{N, "f"}, {'(', "("}, {NUM, "-1"}, {')', ")"}}},
    {"return -.5", {{TOKEN_RETURN, "return"}, {NUM, "-.5"}}},
    {"a==~2", {{N, "a"}, {TOKEN_EQ, "=="}, {NUM, "~2"}}},
    {"a<<-1", {{N, "a"}, {TOKEN_SHL, "<<"}, {NUM, "-1"}}},
    {"-1", {{'-', "-"}, {NUM, "1"}}},
    {"x=- 1", {{N, "x"}, {'=', "="}, {'-', "-"}, {NUM, "1"}}},
    {"=\n-1", {{'=', "="}, {NL, "\n"}, {NUM, "-1"}}},     // a line break is never previous
    {"x--c\n-1", {{N, "x"}, {COM, "--c"}, {NL, "\n"}, {'-', "-"}, {NUM, "1"}}}, // nor a comment
    // numbers
    {"0x1f.8 0Xg", {{NUM, "0x1f.8"}, {NUM, "0X"}, {N, "g"}}},
    {"0b101.1 0b2", {{NUM, "0b101.1"}, {NUM, "0b"}, {NUM, "2"}}},
    {"1.5.5 1e5 .5", {{NUM, "1.5.5"}, {NUM, "1"}, {N, "e5"}, {NUM, ".5"}}},
    // operators: the longest form
    {"a ..= b", {{N, "a"}, {TOKEN_COMPOUND, "..="}, {N, "b"}}},
    {">>>= >>> >>= >> >= >",
     {{TOKEN_COMPOUND, ">>>="}, {TOKEN_LSHR, ">>>"}, {TOKEN_COMPOUND, ">>="}, {TOKEN_SHR, ">>"},
      {TOKEN_GE, ">="}, {'>', ">"}}},
    {"<<>= <<> <<= << <= <",
     {{TOKEN_COMPOUND, "<<>="}, {TOKEN_ROTL, "<<>"}, {TOKEN_COMPOUND, "<<="}, {TOKEN_SHL, "<<"},
      {TOKEN_LE, "<="}, {'<', "<"}}},
    {">><= >>< ^^= ^^ ^",
     {{TOKEN_COMPOUND, ">><="}, {TOKEN_ROTR, ">><"}, {TOKEN_COMPOUND, "^^="}, {TOKEN_BXOR, "^^"},
      {'^', "^"}}},
    {"+= -= *= /= \\= %= ^= &= |=",
     {{TOKEN_COMPOUND, "+="}, {TOKEN_COMPOUND, "-="}, {TOKEN_COMPOUND, "*="}, {TOKEN_COMPOUND, "/="},
      {TOKEN_COMPOUND, "\\="}, {TOKEN_COMPOUND, "%="}, {TOKEN_COMPOUND, "^="}, {TOKEN_COMPOUND, "&="},
      {TOKEN_COMPOUND, "|="}}},
    {"... .. . != ~= == :: :",
     {{TOKEN_DOTS, "..."}, {TOKEN_CONCAT, ".."}, {'.', "."}, {TOKEN_NE, "!="}, {TOKEN_NE, "~="},
      {TOKEN_EQ, "=="}, {TOKEN_DBCOLON, "::"}, {':', ":"}}},
    {":=.=", {{':', ":"}, {'=', "="}, {'.', "."}, {'=', "="}}},
    {"{@}\x7f", {{'{', "{"}, {'@', "@"}, {'}', "}"}, {0x7f, "\x7f"}}},
    // quoted strings: escapes, and a line break ends an open one
    {R"(s='a\'b' "c\"")", {{N, "s"}, {'=', "="}, {STR, R"('a\'b')"}, {STR, R"("c\"")"}}},
    {"\"abc\nx", {{STR, "\"abc"}, {NL, "\n"}, {N, "x"}}},
    {"'a\\\nb' x", {{STR, "'a\\\nb'"}, {N, "x"}}}, // the backslash takes the line break along
    {"'a\\", {{STR, "'a\\"}}},
    // long strings
    {"[[a\nb]]x", {{STR, "[[a\nb]]"}, {N, "x"}}},
    {"[==[ ]] ]=] ]==] x", {{STR, "[==[ ]] ]=] ]==]"}, {N, "x"}}},
    {"[[open\n\nx", {{STR, "[[open\n\nx"}}},
    {"t[=x]\ny", {{N, "t"}, {STR, "[=x]\ny"}}},
    {"t[x]", {{N, "t"}, {'[', "["}, {N, "x"}, {']', "]"}}},
    // comments
    {"x -- c\ny", {{N, "x"}, {COM, "-- c"}, {NL, "\n"}, {N, "y"}}},
    {"// c\r\ny", {{COM, "// c\r"}, {NL, "\n"}, {N, "y"}}},
    {"--[[a\nb]] y", {{COM, "--[[a\nb]]"}, {N, "y"}}},
    {"--[==[a\n]]\n]==]y", {{COM, "--[==[a\n]]\n]==]"}, {N, "y"}}},
    {"--[==[a\nb", {{COM, "--[==[a"}, {NL, "\n"}, {N, "b"}}},
    {"--[=[a]==]\nb", {{COM, "--[=[a]==]"}, {NL, "\n"}, {N, "b"}}},
    // include lines
    {"#include a.lua\nx", {{TOKEN_INCLUDE, "#include a.lua"}, {NL, "\n"}, {N, "x"}}},
    {" \t#include a", {{TOKEN_INCLUDE, "#include a"}}},
    {"#include", {{'#', "#"}, {N, "include"}}},
    {"x #include a", {{N, "x"}, {'#', "#"}, {N, "include"}, {N, "a"}}},
    // blanks
    {" \t\r\b", {}},
    {"", {}},
};

TEST(SourceTokens, KindsAndSpans) {
    for (const tokens_case &c : cases) EXPECT_EQ(scan_all(c.text), c.expected) << "text: " << c.text;
}

TEST(SourceTokens, LongBracketLevelsStopAtSixty) {
    const std::string sixty(60, '='), sixty_one(61, '=');
    const std::string fits = "--[" + sixty + "[a\n]" + sixty + "]x";
    EXPECT_EQ(scan_all(fits), (std::vector<tok>{{COM, fits.substr(0, fits.size() - 1)}, {N, "x"}}));
    // Past sixty it is no opening: a line comment, and a string to the end of the text.
    const std::string over = "--[" + sixty_one + "[a\n]" + sixty_one + "]";
    EXPECT_EQ(scan_all(over).front(), (tok{COM, "--[" + sixty_one + "[a"}));
    const std::string s = "[" + sixty_one + "[a]" + sixty_one + "]\nx";
    EXPECT_EQ(scan_all(s), (std::vector<tok>{{STR, s}}));

    const std::string closed = "[" + sixty + "[]" + sixty + "]tail";
    EXPECT_EQ(find_multiline_end(closed.c_str()), closed.c_str() + closed.size() - 4);
    EXPECT_EQ(find_multiline_end("[[no close"), nullptr);
    EXPECT_EQ(find_multiline_end("[=x"), nullptr);
    EXPECT_EQ(find_multiline_end("x[[]]"), nullptr);
}

TEST(SourceTokens, IdentTextLastTokenAndLines) {
    const char *text = "x = 'it''s'\n-- note\n\ny = -0x10";
    const char *p = get_first_token(text);
    EXPECT_STREQ(get_token_ident(), "x");
    std::vector<std::string> idents;
    std::vector<int> previous;
    while (get_token() != TOKEN_END) {
        if (get_token() == N || get_token() == NUM || get_token() == STR) idents.push_back(get_token_ident());
        p = get_next_token(p);
        previous.push_back(get_last_token());
    }
    EXPECT_EQ(idents, (std::vector<std::string>{"x", "'it'", "'s'", "y", "-0x10"}));
    // Previous of each scan: the line breaks and the comment never become previous.
    EXPECT_EQ(previous, (std::vector<int>{N, '=', STR, STR, STR, STR, STR, STR, N, '=', NUM}));
    EXPECT_EQ(get_token_line(), 3);
    EXPECT_EQ(p, text + std::char_traits<char>::length(text)); // the end stays put

    // Token text is cut to its buffer.
    const std::string long_name(70000, 'n');
    get_first_token(long_name.c_str());
    EXPECT_EQ(get_token(), N);
    EXPECT_EQ(std::string(get_token_ident()), long_name.substr(0, 65535));
}

// In a child process: one API name added; a too long name ignored.
int api_names_scan() {
    add_to_keyword_hash_table("print", TOKEN_BUILTIN);
    add_to_keyword_hash_table("a_name_of_sixteen", TOKEN_BUILTIN);
    const std::vector<tok> expected = {
        {TOKEN_BUILTIN, "print"}, {N, "t"}, {'.', "."}, {N, "print"}, {N, "a_name_of_sixteen"}};
    return scan_all("print t.print a_name_of_sixteen") == expected ? 3 : 4;
}

// In a child process: a name in a taken slot ends the program with status 0.
void add_twice() {
    add_to_keyword_hash_table("print", TOKEN_BUILTIN);
    add_to_keyword_hash_table("print", TOKEN_BUILTIN);
    std::exit(5);
}

TEST(SourceTokens, NameSetsAndCollisions) {
    EXPECT_TRUE(is_identifier_char('_') && is_identifier_char(0x1e) && is_identifier_char(0xff));
    EXPECT_FALSE(is_identifier_char('1') || is_identifier_char(0x1d) || is_identifier_char(0x7f));
    EXPECT_TRUE(is_alphanum('9') && is_alphanum('z'));
    EXPECT_FALSE(is_alphanum('.'));

    // The table is shared by the whole process: names are added in child processes only.
    EXPECT_EXIT(std::exit(api_names_scan()), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(add_twice(), testing::ExitedWithCode(0), "");
}

} // namespace
