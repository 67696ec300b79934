// The source tokenizer: token kinds, where each token ends, the signed-number context, long
// brackets, the keyword table's names, the token count, the editor colours and the "?" rewrite.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/source_tokens.h"
#include "tests/support/tempdir.h"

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

struct count_case {
    const char *text;
    int count;
};

TEST(SourceTokens, CountSkipsClosersEndLocalAndComments) {
    const count_case cases[] = {
        {"", 0},
        {"-- only a comment\n\n  \n// another\n--[[ long\n ]]\n", 0},
        {"x-1", 3},
        {"x=-1", 3},
        {"f(-1)", 3},
        {"a ..= b", 3},
        {"a >>>= 2", 3},
        {"a :: b", 2},
        {"::top:: goto top", 3},
        {"local function f() end", 3},
        {"print", 1},
        {"t.print", 2},
        {"o:m(1,2);", 5},
        {"t={[1]=2}", 7},
        {"s = 'a' .. [[b\nc]] -- d", 5},
        {"#include a.lua\nx", 1},
        {"if not a and b or c~=d then return end", 11},
    };
    for (const count_case &c : cases) EXPECT_EQ(count_tokens(c.text), c.count) << "text: " << c.text;
    EXPECT_EQ(count_tokens(nullptr), 0);

    // A whole program: one count for each statement's pieces, summed.
    std::string program;
    for (int i = 0; i < 1000; ++i) program += "x[i] = -1 -- note\nlocal y\n";
    EXPECT_EQ(count_tokens(program.c_str()), 1000 * (5 + 1));

    // The free codes are the ones the count leaves out.
    for (int code : {int(')'), int(','), int('.'), int(':'), int(';'), int(']'), int('}'), TOKEN_KW_END,
                     TOKEN_LOCAL, TOKEN_DBCOLON, TOKEN_COMMENT, TOKEN_INCLUDE, TOKEN_LINE_BREAK, TOKEN_END})
        EXPECT_TRUE(is_free_token(code)) << code;
    for (int code : {int('('), int('{'), int('['), int('='), TOKEN_NAME, TOKEN_FUNCTION, TOKEN_CONCAT})
        EXPECT_FALSE(is_free_token(code)) << code;
}

TEST(SourceTokens, EditorColours) {
    const char *text = "function f(x) return pairs(x) end -- c\n#include a\ns='x' n=1 b=true and y";
    std::vector<int> colours;
    for (const char *p = get_first_token(text); get_token() != TOKEN_END; p = get_next_token(p))
        colours.push_back(get_token_color());
    const std::vector<int> expected = {14, 6, 7, 6,  7, 14, 11, 7, 6, 7, 14, 13, 6, // first line
                                       9,  6,                                      // include line
                                       6,  7, 12, 6, 7, 12, 6,  7, 12, 14, 6};
    EXPECT_EQ(colours, expected);
}

struct rewrite_case {
    const char *source;
    const char *expected;
};

TEST(SourceTokens, PreprocessRewritesPrintShorthand) {
    const rewrite_case cases[] = {
        {"?x", " print(x)"},
        {"  ?x,1 -- c\ny", "   print(x,1 )\ny"},
        {"?a ?b\n", " print(a  print(b))\n"},
        {"x=[[a\n?b]]\n?1", "x=[[a\n?b]]\n print(1 )"}, // a "?" inside a string stays
        {"--[[c\n]]x\r\n", "x\n"},
        {"", ""},
    };
    std::string out;
    for (const rewrite_case &c : cases) {
        ruma7_preprocess(c.source, out);
        EXPECT_EQ(out, c.expected) << "source: " << c.source;
    }
    ruma7_preprocess_none("?x -- c\n", out);
    EXPECT_EQ(out, "?x -- c\n");
}

// The rewritten program runs in the stock interpreter, which knows no "?", with the meaning of
// the shorthand.
TEST(SourceTokens, PreprocessedProgramRunsInStockLua) {
    const char *source = "x = 3 -- three\n"
                         "?x*2, \"a\"\n"
                         "for i=1,2 do\n"
                         "  ?i..'!'\n"
                         "end\n";
    std::string program;
    ruma7_preprocess(source, program);
    temp_dir dir;
    dir.write("program.lua", program);
    const std::string command = "lua5.2 " + dir.file("program.lua") + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
    const int status = p != nullptr ? pclose(p) : -1;
    if (status != 0 && output.find("not found") != std::string::npos) GTEST_SKIP() << "lua5.2 not available";
    EXPECT_EQ(status, 0) << output << "\nprogram:\n" << program;
    EXPECT_EQ(output, "6\ta\n1!\n2!\n") << program;
}

// The 110 names that the script API lists for the tokenizer.
constexpr const char *api_names[] = {
    "deli", "add", "del", "count", "flip", "reset", "camera", "clip", "cls", "ls", "pset", "pget",
    "color", "print", "printh", "tostr", "cursor", "tonum", "spr", "sspr", "rect", "rectfill",
    "rrect", "rrectfill", "circ", "circfill", "oval", "ovalfill", "line", "tline", "pal", "palt",
    "fillp", "mapdraw", "map", "mget", "mset", "fget", "fset", "sget", "sset", "music", "sfx",
    "serial", "memcpy", "memset", "reload", "cstore", "rnd", "srand", "ceil", "sgn", "abs", "mid",
    "cos", "sin", "sqrt", "atan2", "bnot", "flr", "band", "bor", "bxor", "shl", "shr", "lshr",
    "rotl", "rotr", "min", "max", "peek", "peek2", "peek4", "poke", "poke2", "poke4", "load", "run",
    "stop", "time", "scoresub", "extcmd", "set_draw_slice", "btn", "btnp", "cartdata", "dget",
    "dset", "stat", "sub", "chr", "ord", "split", "type", "next", "inext", "setmetatable",
    "getmetatable", "rawequal", "rawlen", "rawget", "rawset", "assert", "cocreate", "coresume",
    "yield", "costatus", "unpack", "pack", "select",
};

// In a fresh process: the table filled from the full name list holds every name without a
// collision, and each scans as a built-in name.
int full_name_list_scan() {
    init_api_function_names();
    for (const char *name : api_names) add_api_function_name(name);
    if (api_function_name_count() != 110) return 4;
    std::string text;
    for (const char *name : api_names) text += std::string(name) + " ";
    int builtins = 0;
    for (const char *p = get_first_token(text.c_str()); get_token() != TOKEN_END; p = get_next_token(p))
        builtins += get_token() == TOKEN_BUILTIN;
    if (builtins != 110) return 5;
    // Keywords and plain names are untouched by the list.
    get_first_token("ends");
    if (get_token() != TOKEN_NAME) return 6;
    return 3;
}

TEST(SourceTokens, ApiNameListFillsTableWithoutCollision) {
    static_assert(std::size(api_names) == 110);
    // A re-executed child: the table of this process may be filled already.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(full_name_list_scan()), testing::ExitedWithCode(3), "");
    GTEST_FLAG_SET(death_test_style, style);

    // The list holds at most 256 names, each cut to 63 characters.
    for (int i = 0; i < 300; ++i) add_api_function_name(std::string(100, 'n').c_str());
    EXPECT_EQ(api_function_name_count(), 256);
    EXPECT_EQ(std::string(api_function_name_at(255)), std::string(63, 'n'));
    EXPECT_EQ(api_function_name_at(256), nullptr);
    init_api_function_names();
    EXPECT_EQ(api_function_name_count(), 0);
}

} // namespace
