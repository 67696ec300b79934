// The lexer: numerals, comments, strings and escapes, the console's operators and the owed
// end-of-line tokens of one-line statements.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile_fixture.h"
#include "script/lexer.h"
#include "script/memory.h"
#include "script/parser.h"
#include "script/strings.h"
#include "script/table.h"

namespace {

using compile_fixture::ScriptState;

// Runs the script lexer by itself over short source texts and compares what it yields with
// expected tokens, line numbers, parenthesis depths or error messages. lex() makes a fresh state
// for a text and runs lex_body() under protection; lex_body() pulls tokens until the end marker
// and stores each one as text through render(). The results live outside the protected call, so
// tokens read before an error are kept beside its message. tokens() and lex_error() are shortcuts
// for cases that need only one of the two.
struct LexResult {
    std::vector<std::string> tokens;
    std::vector<int> lines;  // linenumber after each token
    std::vector<int> depths; // parendepth after each token
    std::string error;
};

// A protected call hands its body a single pointer, so all inputs and outputs travel in this
// struct. text and out are borrowed from lex(), and buff stays here so that it can still be freed
// after an error has cut lex_body() short.
struct LexJob {
    const std::string *text;
    bool given;
    int pendingeol;
    int parendepth;
    LexResult *out;
    Mbuffer buff;
    Dyndata dyd;
};

const char *job_reader(lua_State *, void *ud, size_t *size) {
    auto *job = static_cast<LexJob *>(ud);
    // The whole text goes out as one chunk on the first call; a null return then marks the end of
    // input. An empty text has no chunk to give and ends at once.
    if (job->given || job->text->empty()) return nullptr;
    job->given = true;
    *size = job->text->size();
    return job->text->data();
}

std::string render(const LexState &ls) {
    const int t = ls.t.token;
    char raw[16];
    switch (t) {
    case TK_NAME: return "name:" + std::string(getstr(ls.t.seminfo.ts), ls.t.seminfo.ts->len);
    // The raw 32 bits are shown rather than a decimal value, so a case can tell apart numbers that
    // differ by 1/65536. The result takes ten bytes with its terminator.
    case TK_NUMBER: std::snprintf(raw, sizeof raw, "#%08x", static_cast<uint32_t>(ls.t.seminfo.r)); return raw;
    case TK_STRING: {
        std::string s = "str:";
        const TString *ts = ls.t.seminfo.ts;
        for (uint32_t i = 0; i < ts->len; i++) {
            // Without the unsigned cast, a byte above 127 could be printed as a negative number.
            // Backslash is escaped too, so a literal one reads as \92 and can't be taken for the
            // start of an escaped byte.
            const unsigned char c = static_cast<unsigned char>(getstr(ts)[i]);
            if (c >= 32 && c < 127 && c != '\\') {
                s += static_cast<char>(c);
            } else {
                std::snprintf(raw, sizeof raw, "\\%d", c);
                s += raw;
            }
        }
        return s;
    }
    default:
        // A single-character token is its own character code, below FIRST_RESERVED; the other
        // tokens index luaX_tokens from that base.
        if (t < FIRST_RESERVED) return std::string(1, static_cast<char>(t));
        return luaX_tokens[t - FIRST_RESERVED];
    }
}

void lex_body(lua_State *L, void *ud) {
    auto *job = static_cast<LexJob *>(ud);
    ZIO z;
    luaZ_init(L, &z, job_reader, job);
    LexState ls;
    FuncState fs{};
    ls.buff = &job->buff;
    ls.dyd = &job->dyd;
    TString *source = luaS_new(L, "=t");
    // The source name and, further down, the table in fs.h are pushed on the stack to stay
    // reachable: the collector may run while tokens are being read.
    setsvalue2s(L, L->top, source);
    incr_top(L);
    luaX_setinput(L, &ls, &z, source, zgetc(&z));
    fs.h = luaH_new(L);
    sethvalue2s(L, L->top, fs.h);
    incr_top(L);
    fs.ls = &ls;
    ls.fs = &fs;
    // Set after luaX_setinput and before the first luaX_next, so the first token is already read
    // with the job's values, whatever the setup call stored there.
    ls.pendingeol = job->pendingeol;
    ls.parendepth = job->parendepth;
    for (;;) {
        luaX_next(&ls);
        // The end marker isn't recorded, so an empty list means that the text held no tokens.
        if (ls.t.token == TK_EOS) break;
        job->out->tokens.push_back(render(ls));
        job->out->lines.push_back(ls.linenumber);
        job->out->depths.push_back(ls.parendepth);
    }
}

LexResult lex(const std::string &text, int pendingeol = 0, int parendepth = -1) {
    ScriptState s;
    LexResult out;
    LexJob job{&text, false, pendingeol, parendepth, &out, {}, {}};
    luaZ_initbuffer(s.L, &job.buff);
    // The message is copied into the result while the state is still open; the string on the Lua
    // stack goes away with s.
    if (luaD_rawrunprotected(s.L, lex_body, &job) != LUA_OK) out.error = svalue(s.L->top - 1);
    luaZ_freebuffer(s.L, &job.buff);
    return out;
}

std::vector<std::string> tokens(const std::string &text) {
    LexResult r = lex(text);
    // The text is printed on failure because many cases share one test. The check doesn't stop the
    // test, so the tokens read before the error are compared as well.
    EXPECT_EQ(r.error, "") << text;
    return r.tokens;
}

std::string lex_error(const std::string &text) { return lex(text).error; }

using Tokens = std::vector<std::string>;

TEST(Lexer, NumeralsConvertToFixedPoint) {
    // raw is the number in 16.16 fixed point: 1 is 0x10000. Digits beyond that precision are cut,
    // not rounded: 0.1 is 6553.6 units and gives 0x1999, which is 6553.
    struct Case {
        const char *text;
        uint32_t raw;
    };
    const Case cases[] = {
        {"0", 0},
        {"1", 0x10000},
        {"32767", 0x7FFF0000},
        {"32768", 0x80000000},        // wraps to -32768
        {"65536", 0},                 // wraps to 0
        {"0.1", 0x1999},
        {".5", 0x8000},
        {"1.", 0x10000},
        {"0x12345", 0x23450000},      // only the low 16 bits of the integer part count
        {"0x1.8", 0x18000},
        {"0x.8", 0x8000},
        {"0X1F", 0x1F0000},
        {"0xffff.ffff", 0xFFFFFFFF},  // -1/65536
        {"0x8000", 0x80000000},
        {"0x1.00001", 0x10000},       // fraction digits past four are ignored
        {"0xe", 0xE0000},             // "e" is a hexadecimal digit
        {"0b101.1", 0x58000},
        {"0B11", 0x30000},
        {"0b.01", 0x4000},
        {"0b1.0000000000000001", 0x10001},
        {"12345678901234567890", 0xFFFFFFFF}, // too large: clamped to 64 bits, then the low 32 kept
    };
    for (const Case &c : cases) {
        char want[16];
        std::snprintf(want, sizeof want, "#%08x", c.raw);
        EXPECT_EQ(tokens(c.text), Tokens{want}) << c.text;
    }
}

TEST(Lexer, NumeralsEndWhereTheirDigitsEnd) {
    // A character that can't continue the numeral starts the next token: "0b102" is binary 10,
    // which is 2, and then a separate numeral 2. The parentheses around Tokens keep the macro from
    // splitting its argument at the commas.
    EXPECT_EQ(tokens("1e5"), (Tokens{"#00010000", "name:e5"})); // no exponent part
    EXPECT_EQ(tokens("3f"), (Tokens{"#00030000", "name:f"}));
    EXPECT_EQ(tokens("0b102"), (Tokens{"#00020000", "#00020000"}));
    EXPECT_EQ(tokens("0x1p4"), (Tokens{"#00010000", "name:p4"}));
    EXPECT_EQ(tokens("a.b"), (Tokens{"name:a", ".", "name:b"}));
    EXPECT_EQ(tokens(".0x1"), (Tokens{"#00000000", "name:x1"})); // a numeral from "." has no prefix
}

TEST(Lexer, MalformedNumerals) {
    // A second point is taken into the numeral and spoils it, while in "0b2" the 2 is no binary
    // digit and stays out of the quoted text. The "t:1:" prefix comes from the chunk name "=t" and
    // the line.
    EXPECT_EQ(lex_error("x = 1.2.3"), "t:1: malformed number near '1.2.3'");
    EXPECT_EQ(lex_error("0x"), "t:1: malformed number near '0x'");
    EXPECT_EQ(lex_error("0x."), "t:1: malformed number near '0x.'");
    EXPECT_EQ(lex_error("0b2"), "t:1: malformed number near '0b'");
}

TEST(Lexer, Comments) {
    EXPECT_EQ(tokens("a -- rest\nb"), (Tokens{"name:a", "name:b"}));
    EXPECT_EQ(tokens("a --[[ long\n comment ]] b"), (Tokens{"name:a", "name:b"}));
    // Only a closing bracket with the same number of equals signs ends the comment, so "]]" and
    // "]=]" are part of its text. In the next case "--[=" lacks its second bracket and is an
    // ordinary line comment.
    EXPECT_EQ(tokens("a --[==[ ]] ]=] ]==] b"), (Tokens{"name:a", "name:b"}));
    EXPECT_EQ(tokens("a --[= not long\nb"), (Tokens{"name:a", "name:b"}));
    EXPECT_EQ(tokens("a // rest\nb"), (Tokens{"name:a", "name:b"}));
    EXPECT_EQ(tokens("a / / b"), (Tokens{"name:a", "/", "/", "name:b"}));
    EXPECT_EQ(tokens("a --= b\nc"), (Tokens{"name:a", "name:c"}));
    EXPECT_EQ(tokens("a -- last"), (Tokens{"name:a"}));
    EXPECT_EQ(lex_error("a --[[ open"), "t:1: unfinished long comment near <eof>");
    // Lines inside a long comment are counted.
    LexResult r = lex("--[[\n\n]] a");
    EXPECT_EQ(r.lines, (std::vector<int>{3}));
}

TEST(Lexer, ConsoleOperators) {
    // The blanks make each operator stand alone. The "?" owes an end-of-line token, but this text
    // has no line break to deliver it.
    EXPECT_EQ(tokens("~= != ! ~ ^^ << >> >>> <<> >>< \\ @ % $ ? & |"),
              (Tokens{"~=", "!=", "!", "~", "^^", "<<", ">>", ">>>", "<<>", ">><", "\\", "@", "%", "$", "?", "&",
                      "|"}));
    EXPECT_EQ(tokens("+= -= *= /= %= ^= \\= &= |= ^^= <<= >>= >>>= <<>= >><= ..="),
              (Tokens{"+=", "-=", "*=", "/=", "%=", "^=", "\\=", "&=", "|=", "^^=", "<<=", ">>=", ">>>=", "<<>=",
                      ">><=", "..="}));
    // The longest operator wins, and "...=" is none: it splits into "..." and "=".
    EXPECT_EQ(tokens("... ...= .. . :: : == = <= < >= >"),
              (Tokens{"...", "...", "=", "..", ".", "::", ":", "==", "=", "<=", "<", ">=", ">"}));
    EXPECT_EQ(tokens("a-=-1"), (Tokens{"name:a", "-=", "-", "#00010000"}));
}

TEST(Lexer, NamesTakeBytesAbove127AndControlBytes30And31) {
    EXPECT_EQ(tokens("\x80x \x1e\x1f _9 \xff\xfe"), (Tokens{"name:\x80x", "name:\x1e\x1f", "name:_9", "name:\xff\xfe"}));
    EXPECT_EQ(tokens("while whilex"), (Tokens{"while", "name:whilex"}));
}

TEST(Lexer, StringsAndEscapes) {
    EXPECT_EQ(tokens(R"("\*\#\-\|\+\^")"), (Tokens{"str:\\1\\2\\3\\4\\5\\6"}));
    EXPECT_EQ(tokens(R"('\a\b\f\n\r\t\v\\\"\'')"), (Tokens{"str:\\7\\8\\12\\10\\13\\9\\11\\92\"'"}));
    // A decimal escape takes at most three digits, so \0659 is "A" followed by "9". The zero byte
    // survives because render() goes by the stored length.
    EXPECT_EQ(tokens(R"("\x41\65\0659\0")"), (Tokens{"str:AAA9\\0"}));
    EXPECT_EQ(tokens("\"a\\z  \n  b\" c"), (Tokens{"str:ab", "name:c"}));
    EXPECT_EQ(tokens("\"a\\\nb\""), (Tokens{"str:a\\10b"}));
    // A line break directly after the opening bracket is dropped, and "\r\n" inside the string
    // becomes the single byte 10.
    EXPECT_EQ(tokens("[[\nx\r\ny]] [==[]]]==]"), (Tokens{"str:x\\10y", "str:]]"}));
    LexResult r = lex("\"a\\z\n\n\" b");
    EXPECT_EQ(r.lines, (std::vector<int>{3, 3}));
}

TEST(Lexer, StringErrorsNameOnlyTheBadEscape) {
    // The quoted text starts at the backslash, not at the opening quote, and includes the
    // character that broke the escape, even when that is the closing quote.
    EXPECT_EQ(lex_error(R"(x = "ab\x4g")"), R"(t:1: hexadecimal digit expected near '\x4g')");
    EXPECT_EQ(lex_error(R"(x = "ab\x")"), R"(t:1: hexadecimal digit expected near '\x"')");
    EXPECT_EQ(lex_error(R"(x = "\256")"), R"(t:1: decimal escape too large near '\256')");
    EXPECT_EQ(lex_error(R"(x = "\q")"), R"(t:1: invalid escape sequence near '\q')");
    EXPECT_EQ(lex_error("x = \"ab\ny\""), "t:1: unfinished string near '\"ab'");
    EXPECT_EQ(lex_error("x = \"ab"), "t:1: unfinished string near <eof>");
    EXPECT_EQ(lex_error("x = \"ab\\"), "t:1: unfinished string near <eof>");
    EXPECT_EQ(lex_error("x = [[ab"), "t:1: unfinished long string near <eof>");
    EXPECT_EQ(lex_error("x = [==x"), "t:1: invalid long string delimiter near '[=='");
}

TEST(Lexer, LineBreaksInEitherOrderCountOnce) {
    LexResult r = lex("a\r\nb\n\rc\n\nd\re");
    // "\r\n" and "\n\r" are one break each, but "\n\n" is two, which takes the count from 3 to 5.
    EXPECT_EQ(r.tokens, (Tokens{"name:a", "name:b", "name:c", "name:d", "name:e"}));
    EXPECT_EQ(r.lines, (std::vector<int>{1, 2, 3, 5, 6}));
}

TEST(Lexer, PrintShorthandOwesAnEndOfLine) {
    EXPECT_EQ(tokens("?a\nb\nc"), (Tokens{"?", "name:a", "<eol>", "name:b", "name:c"}));
    // Each "?" owes its own token, so two of them yield two.
    EXPECT_EQ(tokens("??\n\n"), (Tokens{"?", "?", "<eol>", "<eol>"}));
}

TEST(Lexer, OwedEndsOfLineArriveTogetherAtADirectLineBreak) {
    // Two one-line statements open: both end at a line break that follows the last token.
    EXPECT_EQ(lex("x\ny\nz", 2).tokens, (Tokens{"name:x", "<eol>", "<eol>", "name:y", "name:z"}));
    // A blank before the break: one arrives there, the other at the next line break.
    EXPECT_EQ(lex("x \ny\nz", 2).tokens, (Tokens{"name:x", "<eol>", "name:y", "<eol>", "name:z"}));
    // A comment between the token and the break acts like the blank above: one token at this
    // break, the other at the next.
    EXPECT_EQ(lex("x -- c\ny\nz", 2).tokens, (Tokens{"name:x", "<eol>", "name:y", "<eol>", "name:z"}));
}

TEST(Lexer, ParenthesisDepthTracksTheConditionOnly) {
    // The condition's opening "(" has been read: the depth starts at 1.
    LexResult r = lex("( ) ) ( )", 0, 1);
    // Above 0 the two parentheses count up and down as usual. At 0 or below, either of them lowers
    // the depth by one, so 0 is reached once, when the condition closes, and can't come again.
    EXPECT_EQ(r.depths, (std::vector<int>{2, 1, 0, -1, -2})); // never returns to 0
    r = lex("a ) ( (", 0, 1);
    EXPECT_EQ(r.depths, (std::vector<int>{1, 0, -1, -2}));
    r = lex("( )", 0, -1);
    EXPECT_EQ(r.depths, (std::vector<int>{-2, -3}));
}

TEST(Lexer, TokenTexts) {
    ScriptState s;
    LexState ls{};
    // Only L is set, as these calls need nothing else from the lexer state. The last four texts
    // come back without quotes, unlike the ones before.
    ls.L = s.L;
    EXPECT_STREQ(luaX_token2str(&ls, '+'), "'+'");
    EXPECT_STREQ(luaX_token2str(&ls, TK_WHILE), "'while'");
    EXPECT_STREQ(luaX_token2str(&ls, TK_BANGEQ), "'!='");
    EXPECT_STREQ(luaX_token2str(&ls, TK_ROTR), "'>><'");
    EXPECT_STREQ(luaX_token2str(&ls, TK_EOS), "<eof>");
    EXPECT_STREQ(luaX_token2str(&ls, TK_EOL), "<eol>");
    EXPECT_STREQ(luaX_token2str(&ls, TK_PRINT), "?");
    EXPECT_STREQ(luaX_token2str(&ls, TK_ADDEQ), "+=");
}

} // namespace
