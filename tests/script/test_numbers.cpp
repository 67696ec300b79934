// Numbers: text to number, number to text, the operator codes, formatted messages, short
// source names and the small encodings.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "script/services.h"
#include "script/object.h"
#include "script/undump.h"

namespace {

// Turns a whole number into the 16.16 form used in these tables: F(1) is 0x10000 and F(32767) is
// 0x7FFF0000.
constexpr fix16 F(int n) { return ruma7_int2num(n); }

// One numeral and its outcome. The value is compared only when ok is true, so the 0 given for a
// rejected numeral asserts nothing.
struct Str2dCase {
    const char *text;
    bool ok;
    fix16 value;
};

// Fractions are cut toward zero, neither rounded nor floored: 0.1 * 65536 is 6553.6 and gives
// 0x1999 (6553), and -0.1 gives -0x1999. Whole parts wrap to 16 bits, so 0x12345 keeps only
// 0x2345.
TEST(Str2d, Numerals) {
    const Str2dCase cases[] = {
        {"12", true, F(12)},
        {"  12  ", true, F(12)},
        {"0.1", true, 0x1999},
        {"-0.1", true, -0x1999},
        {".5", true, 0x8000},
        {"32767", true, F(32767)},
        {"32768", true, INT32_MIN}, // wraps
        {"65536", true, 0},
        {"1e5", true, -2036334592}, // decimal exponent: 100000 wraps to -31072
        {"0x.8", true, 0x8000},
        {"-0x1.8", true, -0x18000},
        {"0x1.", true, 0x10000},
        {"0X1F", true, F(31)},
        {"0x1.00001", true, 0x10000}, // fraction digits past four are ignored
        {"0xffff.ffff", true, -1},
        {"0x8000", true, INT32_MIN},
        {"0x10000", true, 0},
        {"0x12345", true, 0x23450000}, // only the low 16 bits of the whole part
        {"0B11", true, F(3)},
        {"0b101.1", true, 0x58000},
        {"0b.01", true, 0x4000},
        {"-0b1", true, -0x10000},
        {"0b1.00000000000000001", true, 0x10000}, // fraction digits past sixteen are ignored
        {"0x1p4", false, 0},
        {"0x", false, 0},
        {"0x.", false, 0},
        {"0b", false, 0},
        {"0b2", false, 0},
        {"12a", false, 0},
        {"1 2", false, 0},
        {"- 1", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"nan", false, 0},
        {"inf", false, 0},
        {"infinity", false, 0},
        {"1..2", false, 0},
        {"0x1.2.3", false, 0},
        {"1b", false, 0},
    };
    for (const auto &c : cases) {
        // Matches no expected value in the table, so a call that reports success without storing a
        // result fails the comparison below.
        fix16 v = 12345;
        const int ok = luaO_str2d(c.text, std::strlen(c.text), &v);
        EXPECT_EQ(ok, c.ok ? 1 : 0) << '"' << c.text << '"';
        if (c.ok && ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

// Scaled by 65536, 123456789012345 still fits in 64 bits and is not clamped. Its low word holds
// the low 16 bits of the whole part, 0xDF79, which gives 0xDF790000. Clamped values leave just the
// low word of the limit: all ones on the positive side, all zeros on the negative.
TEST(Str2d, HugeDecimalsClampToSixtyFourBitsThenKeepTheLowWord) {
    const struct {
        const char *text;
        fix16 value;
    } cases[] = {
        {"1e300", -1},  // 0x7fffffffffffffff
        {"1e999", -1},  // overflow to infinity, clamped the same way
        {"-1e300", 0},  // 0x8000000000000000
        {"1e-300", 0},
        {"123456789012345", fix16(uint32_t(uint64_t(123456789012345ULL) << 16))},
        {"-123456789012345", fix16(uint32_t(0 - (uint64_t(123456789012345ULL) << 16)))},
    };
    for (const auto &c : cases) {
        fix16 v = 12345;
        ASSERT_EQ(luaO_str2d(c.text, std::strlen(c.text), &v), 1) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// The length counts the zero byte, so the reader must account for each byte it was given. Stopping
// where a C string ends would accept "1" and "0x1".
TEST(Str2d, EmbeddedZeroIsNotANumber) {
    fix16 v;
    EXPECT_EQ(luaO_str2d("1\0", 2, &v), 0);
    EXPECT_EQ(luaO_str2d("0x1\0", 4, &v), 0);
}

// Also checks that the returned count leaves out the terminator. EXPECT is required here: a fatal
// ASSERT returns without a value and does not compile in a function that returns a string.
std::string text_of(fix16 v) {
    char buff[RUMA7_NUMBER_TEXT_SIZE];
    const int n = ruma7_fixed_to_string(buff, v);
    EXPECT_EQ(size_t(n), std::strlen(buff));
    return buff;
}

// At most four decimals are printed. 0x10003 is about 1.00005 and snaps to "1", while 0x10007 is
// about 1.00011 and prints "1.0001". The text need not read back to the same value: 0x7FFFFFFF
// prints "32768", which luaO_str2d wraps to INT32_MIN.
TEST(FixedToString, RoundingAndSnapping) {
    const struct {
        fix16 v;
        const char *text;
    } cases[] = {
        {0, "0"},
        {F(1), "1"},
        {0xFFFF, "1"},           // within 0.0001 of a whole number
        {0x7FFFFFFF, "32768"},
        {0x10003, "1"},
        {0x10007, "1.0001"},
        {0x8000, "0.5"},
        {-0x8000, "-0.5"},
        {0x1999, "0.1"},
        {0x5555, "0.3333"},
        {1, "0"},
        {-1, "-0"},              // keeps its sign
        {INT32_MIN, "-32768"},
        {0x28000, "2.5"},
        {7, "0.0001"},
        {F(100), "100"},
        {F(-32767) - 0x1999, "-32767.1"},
        {0x7FFF8000, "32767.5"},
    };
    for (const auto &c : cases) EXPECT_EQ(text_of(c.v), c.text) << std::hex << c.v;
}

// Sixteenths print the same in the dialect and in stock Lua 5.2, and read back exactly.
TEST(FixedToString, SixteenthsAgreeWithLua52) {
    // What popen starts is a shell, so a missing interpreter does not show here but as a nonzero
    // pclose status below. The range and step must match the loop that compares the lines.
    FILE *p = popen("lua5.2 -e 'for k = -32000, 32000, 37 do print(k / 16) end' 2>/dev/null", "r");
    if (p == nullptr) GTEST_SKIP() << "lua5.2 not available";
    std::vector<std::string> lines;
    char line[64];
    while (std::fgets(line, sizeof line, p)) {
        // Without a line break strcspn returns the full length, and the terminator is merely
        // written over itself.
        line[std::strcspn(line, "\n")] = '\0';
        lines.push_back(line);
    }
    if (pclose(p) != 0 || lines.empty()) GTEST_SKIP() << "lua5.2 not available";
    size_t i = 0;
    for (int k = -32000; k <= 32000; k += 37, i++) {
        ASSERT_LT(i, lines.size());
        // k/16 in 16.16 form is k * 4096, hence the shift by 12: k = -8 gives -0x8000, which is
        // -0.5. The shift is done unsigned because k can be negative.
        const fix16 v = fix16(uint32_t(k) << 12);
        EXPECT_EQ(text_of(v), lines[i]) << k << "/16";
        fix16 back = 0;
        EXPECT_EQ(luaO_str2d(lines[i].c_str(), lines[i].size(), &back), 1);
        // A sixteenth needs at most four decimals (1/16 is 0.0625), so the text loses nothing and
        // the comparison can be exact.
        EXPECT_EQ(back, v) << lines[i];
    }
    // Catches surplus output, as the ASSERT_LT above catches output that is too short. Both sides
    // should come to 1730 lines.
    EXPECT_EQ(i, lines.size());
}

TEST(Arith, OperatorCodes) {
    fix16 peeked_at = 0;
    // The hook lambdas capture nothing, so they cannot use the automatic peeked_at but can use a
    // static pointer. It is assigned again on each run because peeked_at is then a new variable.
    static fix16 *where = nullptr;
    where = &peeked_at;
    // The three hooks return different numbers, so an operator that reached the wrong hook would
    // show up as a wrong result.
    script_service.peek_1 = [](fix16 a) -> fix16 { *where = a; return F(7); };
    script_service.peek_2 = [](fix16) -> fix16 { return F(8); };
    script_service.peek_4 = [](fix16) -> fix16 { return F(9); };
    // Division by zero saturates to plus or minus 0x7FFFFFFF, and integer division gives the floor
    // of that, 32767 or -32768. Modulo is floored too, so -1 mod 3 is 2. Shift counts are 16.16
    // numbers: F(4) means four bits. LUA_OPBNOT ignores b, hence the arbitrary 12345.
    const struct {
        int op;
        fix16 a, b, result;
    } cases[] = {
        {LUA_OPADD, F(32767), F(1), INT32_MIN},
        {LUA_OPSUB, INT32_MIN, F(1), F(32767)},
        {LUA_OPMUL, F(3), 0x8000, 0x18000},
        {LUA_OPDIV, F(1), 0, 0x7FFFFFFF},
        {LUA_OPDIV, F(-1), 0, -0x7FFFFFFF},
        {LUA_OPMOD, F(-1), F(3), F(2)},
        {LUA_OPMOD, F(5), 0, 0},
        {LUA_OPPOW, F(2), F(3), F(8)},
        {LUA_OPBAND, 0x0F0F0000, 0x00FF0000, 0x000F0000},
        {LUA_OPBOR, 0x0F000000, 0x00F00000, 0x0FF00000},
        {LUA_OPBXOR, -1, 0x0000FFFF, -65536},
        {LUA_OPSHL, F(1), F(4), F(16)},
        {LUA_OPSHR, F(-16), F(2), F(-4)},
        {LUA_OPLSHR, -1, F(31), 1},
        {LUA_OPROTL, INT32_MIN, F(1), 1},
        {LUA_OPROTR, 1, F(1), INT32_MIN},
        {LUA_OPBNOT, 0, 12345, -1},
        {LUA_OPIDIV, F(7), F(2), F(3)},
        {LUA_OPIDIV, F(-7), F(2), F(-4)},
        {LUA_OPIDIV, F(-5), F(2), F(-3)},
        {LUA_OPIDIV, F(1), 0, F(32767)},
        {LUA_OPIDIV, F(-1), 0, F(-32768)},
        {LUA_OPPEEK, F(0x5f00), 0, F(7)},
        {LUA_OPPEEK2, F(1), 0, F(8)},
        {LUA_OPPEEK4, F(1), 0, F(9)},
        {LUA_OPUNM, INT32_MIN, 0, INT32_MIN},
        {LUA_OPUNM, F(5), 0, F(-5)},
        {20, F(1), F(1), 0},
        {-1, F(1), F(1), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(luaO_arith(c.op, c.a, c.b), c.result) << "op " << c.op << " a " << c.a << " b " << c.b;
    // The hook gets the operand as the full 16.16 value 0x5F000000, not as the whole part 0x5F00.
    EXPECT_EQ(peeked_at, F(0x5f00));
    // script_service is shared with other tests, and the peek_1 hook writes through a pointer to a
    // local of this function, so the defaults must be back before it returns.
    script_install_services(script_services_default);
    EXPECT_EQ(luaO_arith(LUA_OPPEEK, F(1), 0), 0); // default hook reads nothing
}

TEST(Encodings, FloatingPointBytes) {
    for (unsigned x = 0; x < 8; x++) EXPECT_EQ(luaO_fb2int(luaO_int2fb(x)), int(x));
    // 100 has no exact byte and rounds up. 37 is exponent 4 and mantissa 5, which decodes as (8 +
    // 5) * 2^3 = 104.
    EXPECT_EQ(luaO_int2fb(100), 37);
    EXPECT_EQ(luaO_fb2int(37), 104);
    // Decoding must not fall below the input and may exceed it by about an eighth: 100 comes back
    // as 104, within the limit of 100 + 12 + 1 = 113.
    for (unsigned x = 0; x < 200000; x += 97) {
        const int back = luaO_fb2int(luaO_int2fb(x));
        EXPECT_GE(back, int(x));
        EXPECT_LE(back, int(x + x / 8 + 1));
    }
    EXPECT_EQ(luaO_fb2int(0xFF), MAX_INT); // beyond an int: clamped
    const struct {
        unsigned x;
        int l;
    } logs[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {256, 8}, {257, 9}, {32767, 15}, {32768, 15}, {65536, 16}};
    // The logarithm rounds up: 256 gives 8, but 257 already gives 9.
    for (const auto &c : logs) EXPECT_EQ(luaO_ceillog2(c.x), c.l) << c.x;
    EXPECT_EQ(luaO_hexavalue('7'), 7);
    EXPECT_EQ(luaO_hexavalue('a'), 10);
    EXPECT_EQ(luaO_hexavalue('F'), 15);
}

// Results hold at most 59 characters plus the terminator. A name after "=" keeps its start, a name
// after "@" keeps its end behind dots, and other text is quoted as source.
TEST(ChunkId, ShortSourceNames) {
    char out[LUA_IDSIZE];
    const std::string hundred(100, 'x');
    luaO_chunkid(out, "=stdin", sizeof out);
    EXPECT_STREQ(out, "stdin");
    luaO_chunkid(out, ("=" + hundred).c_str(), sizeof out);
    EXPECT_EQ(std::string(out), hundred.substr(0, 59));
    luaO_chunkid(out, "@cart.lua", sizeof out);
    EXPECT_STREQ(out, "cart.lua");
    const std::string path = "@" + std::string(40, 'a') + std::string(60, 'b');
    luaO_chunkid(out, path.c_str(), sizeof out);
    EXPECT_EQ(std::string(out), "..." + std::string(56, 'b'));
    luaO_chunkid(out, "print(1)", sizeof out);
    EXPECT_STREQ(out, "[string \"print(1)\"]");
    luaO_chunkid(out, hundred.c_str(), sizeof out);
    // Nine characters of opening, 45 of source and five for the dots, quote and bracket make 59.
    EXPECT_EQ(std::string(out), "[string \"" + hundred.substr(0, 45) + "...\"]");
    // A line break cuts the text and adds the dots even though the whole of it would fit.
    luaO_chunkid(out, "line1\nline2", sizeof out);
    EXPECT_STREQ(out, "[string \"line1...\"]");
}

class Pushfstring : public EngineTest {};

TEST_F(Pushfstring, Conversions) {
    // %d reads a fix16, not an int, so whole numbers have to go through F.
    EXPECT_STREQ(luaO_pushfstring(L, "%d", F(5)), "5");
    EXPECT_STREQ(luaO_pushfstring(L, "%f", 0x8000), "0.5");
    EXPECT_STREQ(luaO_pushfstring(L, "%p", nullptr), "0x0");
    EXPECT_STREQ(luaO_pushfstring(L, "%s", static_cast<const char *>(nullptr)), "(null)");
    EXPECT_STREQ(luaO_pushfstring(L, "a%cb%%c", 'Z'), "aZb%c");
    EXPECT_STREQ(luaO_pushfstring(L, "%s:%d: %s", "src", F(12), "oops"), "src:12: oops");
    // Whole numbers beyond 32767 do not fit a 16.16 number: %i prints them in full.
    EXPECT_STREQ(luaO_pushfstring(L, "line %i", 40000), "line 40000");
    EXPECT_STREQ(luaO_pushfstring(L, "limit is %i", 67108863), "limit is 67108863");
    EXPECT_TRUE(ttisstring(L->top - 1));
}

TEST_F(Pushfstring, UnknownConversionIsARuntimeError) {
    // run_protected turns the raised error into a status and leaves the message on top of the
    // stack, where the checks below read it.
    const int status = run_protected(L, [&] { luaO_pushfstring(L, "x%q"); });
    EXPECT_EQ(status, LUA_ERRRUN);
    ASSERT_TRUE(ttisstring(L->top - 1));
    EXPECT_STREQ(svalue(L->top - 1), "invalid option '%q' to 'lua_pushfstring'");
}

TEST_F(Pushfstring, BinaryChunkSignatureIsRefusedAsText) {
    // A single character is passed in, so the first one alone decides whether a text is refused.
    EXPECT_EQ(run_protected(L, [&] { luaU_checktext(L, 'p'); }), LUA_OK);
    EXPECT_EQ(run_protected(L, [&] { luaU_checktext(L, LUA_SIGNATURE[0]); }), LUA_ERRSYNTAX);
    EXPECT_STREQ(svalue(L->top - 1), "attempt to load a binary chunk (mode is 't')");
}

} // namespace
