// The parser: one-line if and while, the "?" shorthand, compound assignment, "!=", operator
// precedence, and error messages that name a line and a code tab.
#include <string>

#include <gtest/gtest.h>

#include "compile_fixture.h"
#include "script/services.h"

namespace {

using compile_fixture::ScriptState;

// Two spellings of one program: dialect uses the short forms, plain writes out the keywords,
// operators or parentheses they stand for.
struct Equivalent {
    const char *dialect;
    const char *plain;
};

// Both texts compile to the same instructions (line numbers aside).
void expect_equivalent(ScriptState &s, const Equivalent &e) {
    const std::string a = s.listing(e.dialect), b = s.listing(e.plain);
    // A text that fails to compile yields a listing that starts with "error", and two identical
    // errors would pass the comparison below. Searching with rfind from position 0 tests the start
    // of the text only.
    EXPECT_EQ(a.rfind("error", 0), std::string::npos) << e.dialect << "\n" << a;
    EXPECT_EQ(a, b) << e.dialect << "\n   vs\n" << e.plain;
}

TEST(Parser, OneLineIfAndWhileEndAtTheEndOfTheLine) {
    ScriptState s;
    // The parentheses need not enclose the whole condition, as "if (a) == b c()" shows. A "then"
    // or "do" after a parenthesised condition keeps the ordinary form, which runs to its own
    // "end".
    const Equivalent cases[] = {
        {"if (x) y=1\nz=2", "if x then y=1 end z=2"},
        {"if (x) y=1 z=2\nw=3", "if x then y=1 z=2 end w=3"},
        {"if (x) y=1 else y=2\nz=3", "if x then y=1 else y=2 end z=3"},
        {"if (x) y=1", "if x then y=1 end"},
        {"if (a) == b c()", "if (a) == b then c() end"},
        {"if (a + (b)) c()", "if a + b then c() end"},
        {"if (x) then y=1 end", "if x then y=1 end"},
        {"if x do y=1 end", "if x then y=1 end"},
        {"if x do y=1 elseif z do y=2 end", "if x then y=1 elseif z then y=2 end"},
        {"while (i<10) i+=1\nz=1", "while i<10 do i=i+1 end z=1"},
        {"while (x) do y() end", "while x do y() end"},
        // A one-line statement hands a closing keyword to the enclosing construct.
        {"function f() if (a) return end", "function f() if a then return end end"},
        {"repeat if (a) b() until c", "repeat if a then b() end until c"},
        {"if (a) return\nx=1", "if a then return end x=1"},
        {"while x do if (a) break\ny() end", "while x do if a then break end y() end"},
        {"if (a) goto l\n::l::", "if a then goto l end ::l::"},
        // Nested one-line statements end together at a direct line break...
        {"if (a) if (b) c()\nd()", "if a then if b then c() end end d()"},
        {"while (a) if (b) c()\nd()", "while a do if b then c() end end d()"},
        // ...but a blank before the break ends only the inner one there.
        {"if (a) if (b) c() \nd()\ne()", "if a then if b then c() end d() end e()"},
        {"if (a) if (b) c() -- note\nd()\ne()", "if a then if b then c() end d() end e()"},
    };
    for (const Equivalent &e : cases) expect_equivalent(s, e);
}

TEST(Parser, OneLineFormNeedsAParenthesisedConditionOnOneLine) {
    ScriptState s;
    // "if (a) == b c()" is accepted in the test above, but a condition joined with "and" still
    // needs its "then", even when it ends in a parenthesis.
    EXPECT_EQ(s.error_of("if (a) and (b) c()"), "t:1: 'then' expected near 'c'");
    EXPECT_EQ(s.error_of("if a b()"), "t:1: 'then' expected near 'b'");
    EXPECT_EQ(s.error_of("if (x)\ny=1"), "t:2: 'then' expected near 'y'");
    // An "elseif" has no one-line form, even with a parenthesised condition.
    EXPECT_EQ(s.error_of("if a then b() elseif (x) y() end"), "t:1: 'then' expected near 'y'");
    EXPECT_EQ(s.error_of("while (a) and (b) c()"), "t:1: 'do' expected near 'c'");
    EXPECT_EQ(s.error_of("while (a)\nc()"), "t:2: 'do' expected near 'c'");
    // The for loops have no one-line form.
    EXPECT_EQ(s.error_of("for i=1,2 x()"), "t:1: 'do' expected near 'x'");
}

TEST(Parser, PrintShorthandEndsItsLine) {
    ScriptState s;
    // The argument list ends after a because no comma follows, and b is then found where the line
    // should have ended.
    EXPECT_EQ(s.error_of("? a b"), "t:1: <eol> expected near 'b'");
    // A bare "?" is a complete statement, and "?" is also accepted as an operand inside an
    // expression.
    EXPECT_EQ(s.error_of("?\n? 1, f()\n?(1)\nx = ?2 + ?3\n"), "");
    // Inside a one-line if: both owed ends of line arrive at the line break.
    EXPECT_EQ(s.error_of("if (a) ? b\nc()"), "");
    EXPECT_EQ(s.listing("if (a) ? b\nc()", LISTING_LINES),
              "1 [1] GETTABUP 0 0 k0\n"
              "2 [1] TEST 0 0\n"
              "3 [1] JMP 0 to 7\n"
              "4 [1] GETTABUP 0 0 k1\n"
              "5 [1] GETTABUP 1 0 k2\n"
              "6 [1] CALL 0 2 2\n"
              "7 [2] GETTABUP 0 0 k3\n"
              "8 [2] CALL 0 1 1\n"
              "9 [2] RETURN 0 1\n");
}

TEST(Parser, CompoundAssignmentTargetsMustBeVariables) {
    ScriptState s;
    EXPECT_EQ(s.error_of("f() += 1"), "t:1: syntax error near +=");
    EXPECT_EQ(s.error_of("(a) += 1"), "t:1: syntax error near +=");
    // The whole expression on the right belongs to the assignment, including its own
    // concatenation.
    EXPECT_EQ(s.error_of("a.b ..= 'x' .. 'y'"), "");
    // Hidden locals count toward the limit of 200 active locals until the block ends.
    std::string body;
    // Each of these statements costs one hidden local, so t plus 199 of them reaches the limit of
    // 200 exactly.
    for (int i = 0; i < 199; i++) body += "t[1+x] += 1\n";
    EXPECT_EQ(s.error_of("local t = {}\n" + body), "");
    EXPECT_EQ(s.error_of("local t = {}\n" + body + "t[1+x] += 1\n"),
              "t:201: too many local variables (limit is 200) in main function near +=");
    // The "do" block gives its hidden local back at "end", so the same 199 statements still fit
    // after it.
    EXPECT_EQ(s.error_of("local t = {}\ndo t[1+x] += 1 end\n" + body), "");
}

TEST(Parser, OperatorPrecedence) {
    ScriptState s;
    const Equivalent cases[] = {
        {"local a, b, c, d\nx = a != b", "local a, b, c, d\nx = a ~= b"},
        {"local a, b, c, d\nx = a | b ^^ c & d", "local a, b, c, d\nx = a | (b ^^ (c & d))"},
        {"local a, b, c, d\nx = a ~ b & c | d", "local a, b, c, d\nx = (a ^^ (b & c)) | d"},
        {"local a, b, c, d\nx = a << b + c", "local a, b, c, d\nx = a << (b + c)"},
        {"local a, b, c, d\nx = a >> b >>> c <<> d >>< a", "local a, b, c, d\nx = (((a >> b) >>> c) <<> d) >>< a"},
        {"local a, b, c, d\nx = a .. b << c", "local a, b, c, d\nx = (a .. b) << c"},
        {"local a, b, c, d\nx = a & b .. c", "local a, b, c, d\nx = a & (b .. c)"},
        {"local a, b, c, d\nx = a .. b .. c", "local a, b, c, d\nx = a .. (b .. c)"},
        {"local a, b, c, d\nx = a + b .. c", "local a, b, c, d\nx = (a + b) .. c"},
        {"local a, b, c, d\nx = a \\ b * c", "local a, b, c, d\nx = (a \\ b) * c"},
        {"local a, b, c, d\nx = a + b \\ c", "local a, b, c, d\nx = a + (b \\ c)"},
        {"local a, b, c, d\nx = a ^ b ^ c", "local a, b, c, d\nx = a ^ (b ^ c)"},
        {"local a, b, c, d\nx = -a ^ b", "local a, b, c, d\nx = -(a ^ b)"},
        {"local a, b, c, d\nx = ~a & b", "local a, b, c, d\nx = (~a) & b"},
        {"local a, b, c, d\nx = @a + 1", "local a, b, c, d\nx = (@a) + 1"},
        {"local a, b, c, d\nx = %a * $b", "local a, b, c, d\nx = (%a) * ($b)"},
        {"local a, b, c, d\nx = not a == b", "local a, b, c, d\nx = (not a) == b"},
        {"local a, b, c, d\nx = a < b | c", "local a, b, c, d\nx = a < (b | c)"},
        {"local a, b, c, d\nx = a == b and c | d", "local a, b, c, d\nx = (a == b) and (c | d)"},
    };
    for (const Equivalent &e : cases) expect_equivalent(s, e);
}

// Messages quote lines as a line within a code tab; here each tab holds ten lines.
class ParserMessages : public ::testing::Test {
protected:
    void SetUp() override {
        script_service.find_tab_line = [](int line, int *tab) {
            if (tab) *tab = (line - 1) / 10;
            return (line - 1) % 10 + 1;
        };
    }
    // The hook sits in the shared script_service, so leaving it in place would change the messages
    // seen by tests outside this fixture.
    void TearDown() override { script_install_services(script_services_default); }
    ScriptState s;
    static std::string lines(int n) { return std::string(n, '\n'); }
};

TEST_F(ParserMessages, ClosingTokens) {
    // An opener on the same line as the failure is not mentioned in the message.
    EXPECT_EQ(s.error_of("f(1"), "t:1: ')' expected near <eof>");
    EXPECT_EQ(s.error_of(lines(11) + "f(\n\n1"), "t:14: ')' expected (to close '(' at line 2 (tab 1)) near <eof>");
    EXPECT_EQ(s.error_of(lines(20) + "while x do\ny()\n"),
              "t:23: 'end' expected (to close 'while' at line 1 (tab 2)) near <eof>");
    EXPECT_EQ(s.error_of("t = {\n1,\n2"), "t:3: '}' expected (to close '{' at line 1 (tab 0)) near <eof>");
}

TEST_F(ParserMessages, GotosAndLabels) {
    EXPECT_EQ(s.error_of("\n\ngoto nowhere\nx=1"), "t:4: no visible label 'nowhere' for <goto> at line 3 (tab 0)");
    EXPECT_EQ(s.error_of(lines(12) + "break"), "t:13: <break> at line 3 not inside a loop");
    EXPECT_EQ(s.error_of(lines(10) + "::a:: ::a::"), "t:11: label 'a' already defined on line 1 (tab 1)");
    // The statement after the label matters. It keeps f from standing at the end of the block, so
    // the goto would enter the scope of x past its declaration.
    EXPECT_EQ(s.error_of("goto f\nlocal x\n::f::\nx=1"),
              "t:4: <goto f> at line 1 (tab 0) jumps into the scope of local 'x'");
    // A label at the end of its block is past the block's locals.
    EXPECT_EQ(s.error_of("do goto e\nlocal x\n::e:: end"), "");
    // A nested block may reuse the name of a label in the enclosing block.
    EXPECT_EQ(s.error_of("::a:: do ::a:: end"), "");
}

TEST_F(ParserMessages, Limits) {
    std::string names = "a0";
    // Makes 201 names, a0 to a200, one more than the limit.
    for (int i = 1; i <= 200; i++) names += ",a" + std::to_string(i);
    EXPECT_EQ(s.error_of("local " + names + " = 1"),
              "t:1: too many local variables (limit is 200) in main function near '='");
    EXPECT_EQ(s.error_of(lines(11) + "function f()\nlocal " + names + " = 1\nend"),
              "t:13: too many local variables (limit is 200) in function at line 2 (tab 1) near '='");
    const std::string deep = "x = " + std::string(300, '(') + "1" + std::string(300, ')');
    // 300 nested parentheses pass the limit of 200. Just part of the message is matched, so the
    // token it ends with is left open.
    EXPECT_NE(s.error_of(deep).find("too many C levels (limit is 200) in main function"), std::string::npos);
}

TEST_F(ParserMessages, OtherSyntaxErrors) {
    EXPECT_EQ(s.error_of("x = 1 ! 2"), "t:1: unexpected symbol near '!'");
    EXPECT_EQ(s.error_of("x"), "t:1: syntax error near <eof>");
    EXPECT_EQ(s.error_of("for i do end"), "t:1: '=' or 'in' expected near 'do'");
    EXPECT_EQ(s.error_of("local function f(1) end"), "t:1: <name> or '...' expected near '1'");
    EXPECT_EQ(s.error_of("function f() return ... end"), "t:1: cannot use '...' outside a vararg function near '...'");
    EXPECT_EQ(s.error_of("a:b"), "t:1: function arguments expected near <eof>");
    EXPECT_EQ(s.error_of("x = }"), "t:1: unexpected symbol near '}'");
    // "return" has to be the last statement of its block, so the parser wants the end of the text
    // where it finds x.
    EXPECT_EQ(s.error_of("return 1 x"), "t:1: <eof> expected near 'x'");
}

TEST_F(ParserMessages, TheLastStatementBegunIsPublished) {
    EXPECT_NE(s.error_of("x = 1\ny = 2\n\nz = = 3\nw = 4"), "");
    EXPECT_EQ(ruma7_last_line_number, 4);
    EXPECT_EQ(s.error_of("x = 1\nif a then\n  y = 2\n"), "t:4: 'end' expected (to close 'if' at line 2 (tab 0)) near <eof>");
    EXPECT_EQ(ruma7_last_line_number, 3);
}

TEST(Parser, BinaryChunkSignatureIsRefusedAsText) {
    ScriptState s;
    // The message has no "t:1:" in front, unlike the syntax errors above.
    EXPECT_EQ(s.error_of("\x1bLua\x52"), "attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(s.error_of(""), "");
}

} // namespace

namespace {

// Refuses every allocation after the budget is spent (frees and shrinks always succeed).
struct Budget {
    long remaining = -1; // -1: unlimited
};

// Follows the Lua allocator contract: a new size of zero frees the block, other sizes allocate or
// resize it, and a null result reports failure with the old block left intact.
void *budget_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    auto *b = static_cast<Budget *>(ud);
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    // The null test has to come first: for a new block Lua 5.2 passes a type code in osize, not a
    // size, so comparing sizes would mean nothing.
    const bool grows = ptr == nullptr || nsize > osize;
    if (grows && b->remaining >= 0) {
        // The count stays at zero, so after the first refusal each later growth is refused too,
        // while frees and shrinks still go through.
        if (b->remaining == 0) return nullptr;
        b->remaining--;
    }
    return std::realloc(ptr, nsize);
}

TEST(Parser, MemoryErrorsDuringCompilationUnwindCleanly) {
    const std::string program = "local t = {1, 2, 'x', y = 3}\n"
                                "function t:m(a, ...) if (a) return {...}\nend\n"
                                "for i = 1, 10 do t[i] ..= 'z' .. i end\n"
                                "? t, #t\n";
    int refused = 0;
    // There is no end condition. Each round allows one allocation more than the last, which moves
    // the point of failure through the compilation until a round succeeds.
    for (long budget = 0;; budget++) {
        Budget b;
        // The budget is still unlimited here, so creating the state cannot use it up; the limit is
        // set just before compiling. The allocator keeps a pointer to b, so the state must be
        // closed before b goes out of scope.
        lua_State *L = lua_newstate(budget_alloc, &b);
        ASSERT_NE(L, nullptr);
        b.remaining = budget;
        const int status = ruma7_compile_text(L, program.data(), program.size(), "=t");
        if (status == LUA_OK) {
            lua_close(L);
            break;
        }
        EXPECT_EQ(status, LUA_ERRMEM) << budget << ": " << svalue(L->top - 1);
        // With a budget of 0 nothing can grow, so this message has to reach the stack without new
        // memory.
        EXPECT_STREQ(svalue(L->top - 1), "not enough memory");
        refused++;
        lua_close(L);
    }
    // Guards against a loop that succeeds almost at once and so hardly exercises the failure
    // paths.
    EXPECT_GT(refused, 20);
}

// A long name or string read just after an inner function's "end" is anchored in the outer
// function once the inner one closes, so collections keep it alive (long strings are not interned).
TEST(ParserCollection, TokenAfterInnerFunctionSurvivesCollection) {
    // The switch takes no state, so it stays on for later tests until it is set back to 0 below.
    luai_setgcstress(1);
    // 60 characters is beyond the 40 up to which stock Lua 5.2 interns strings.
    const std::string long_name(60, 'n');
    // In the first text the long name directly follows "end", so it is read while the inner
    // function is being closed. The second uses the same 60 characters both as a string and as a
    // name.
    for (const std::string &text : {"local f = function() end\n" + long_name + " = f\nprint(" + long_name + ")",
                                    "local g = function() end\nprint(\"" + long_name + "\", " + long_name + ")"}) {
        compile_fixture::ScriptState s;
        EXPECT_EQ(s.error_of(text), "") << text;
    }
    luai_setgcstress(0);
}

} // namespace
