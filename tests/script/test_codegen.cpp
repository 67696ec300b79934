// The instruction set and the code generator: encodings, constant folding with the console's
// 16.16 operators, the console's opcodes, constants, and listings of sample programs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "compile_fixture.h"
#include "script/opcodes.h"
#include "tests/support/tempdir.h"

namespace {

using compile_fixture::ScriptState;

// Compares the opcode table byte by byte with literal values, then packs and unpacks instructions
// at the limits of each field, so a shifted bit position or a reordered opcode fails here before
// it confuses the listings below.
TEST(Opcodes, ModeBytesAndFieldLayout) {
    // Mode bytes of opcodes 0-52.
    const uint8_t expected[NUM_OPCODES] = {
        96,  113, 65,  84,  80,  80,  92,  108, 60,  16,  60,  84,  108, 124, 124, 124, 124, 124,
        124, 124, 124, 124, 124, 124, 124, 124, 124, 96,  124, 96,  96,  96,  96,  96,  96,  104,
        34,  188, 188, 188, 132, 228, 84,  84,  16,  98,  98,  4,   98,  20,  81,  80,  23,
    };
    for (int op = 0; op < NUM_OPCODES; op++) EXPECT_EQ(luaP_opmodes[op], expected[op]) << luaP_opnames[op];
    EXPECT_STREQ(luaP_opnames[OP_RKBXOR], "RKBXOR");
    EXPECT_STREQ(luaP_opnames[OP_EXTRAARG], "EXTRAARG");
    // The name table has one entry more than there are opcodes: a null pointer that ends it.
    EXPECT_EQ(luaP_opnames[NUM_OPCODES], nullptr);

    Instruction i = CREATE_ABC(OP_ADD, 255, 511, 300);
    // Opcode in bits 0-5, A from bit 6, C from bit 14 and B from bit 23. C lies below B although
    // CREATE_ABC takes A, B, C in that order. A = 255 and B = 511 fill their fields, so a spill
    // into a neighbour would show.
    EXPECT_EQ(i, 13u | (255u << 6) | (300u << 14) | (511u << 23));
    EXPECT_EQ(GET_OPCODE(i), OP_ADD);
    EXPECT_EQ(GETARG_A(i), 255);
    EXPECT_EQ(GETARG_B(i), 511);
    EXPECT_EQ(GETARG_C(i), 300);
    // B held all ones, so the setter has to clear the old bits before it writes 7, and must leave
    // C alone.
    SETARG_B(i, 7);
    EXPECT_EQ(GETARG_B(i), 7);
    EXPECT_EQ(GETARG_C(i), 300);
    Instruction j = CREATE_ABx(OP_JMP, 0, 0);
    // The signed form is stored with 131071 added: -131071 becomes 0 and 131072 becomes 262143,
    // the largest Bx. These are the two ends of the jump range.
    SETARG_sBx(j, -131071);
    EXPECT_EQ(GETARG_sBx(j), -131071);
    EXPECT_EQ(GETARG_Bx(j), 0);
    SETARG_sBx(j, 131072);
    EXPECT_EQ(GETARG_Bx(j), MAXARG_Bx);
    // Ax takes all 26 bits above the opcode: 2^26 - 1 = 67108863.
    EXPECT_EQ(GETARG_Ax(CREATE_Ax(OP_EXTRAARG, MAXARG_Ax)), 67108863);
    // An RK operand is a register or a constant, told apart by a flag above the low eight bits.
    // The same 255 is a constant once RKASK has set the flag and a register without it.
    EXPECT_TRUE(ISK(RKASK(255)));
    EXPECT_FALSE(ISK(255));
}

// ---------------------------------------------------------------------------------------------
// Listings of programs in the part of the language the dialect shares with standard Lua 5.2,
// checked against the listings of Debian's luac5.2 (skipped when it is not installed).

// Rewrites the output of "luac5.2 -l -l" into the form of ruma7_listing with all flags.
std::string normalise_luac(const std::string &text) {
    std::istringstream in(text);
    std::string line, out;
    // The section decides how the next lines are read; lines of locals and upvalues fall under
    // OTHER and are dropped.
    enum { CODE, CONSTANTS, OTHER } section = OTHER;
    std::string constants;
    // Writes the collected constants as one line, and only while a constants section is open. A
    // function with an empty list still gets its bare "constants:" line. The callers change the
    // section afterwards.
    auto flush_constants = [&] {
        if (section == CONSTANTS) out += "constants:" + constants + "\n";
        constants.clear();
    };
    // Holds the header and, despite its name, the instruction lines too, until the "constants ("
    // line releases them.
    std::string pending_header;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.rfind("main <", 0) == 0 || line.rfind("function <", 0) == 0) {
            flush_constants();
            section = OTHER;
            // Searches backwards from '>' for the colon before the line range, so a colon inside
            // the path does no harm. The scan then reads "2,5> (15" as first line, last line and
            // instruction count.
            const size_t colon = line.rfind(':', line.find('>'));
            int first = 0, last = 0, count = 0;
            std::sscanf(line.c_str() + colon + 1, "%d,%d> (%d", &first, &last, &count);
            // The counts stand on the line after the "main" or "function" line, so it is consumed
            // here and never reaches the section checks.
            std::getline(in, line);
            // "0+ params, 6 slots, 1 upvalue, 6 locals, 11 constants, 0 functions"
            int params = 0, slots = 0, ups = 0, locals = 0, funcs = 0;
            // Only the parameter count can carry a plus sign, as in "0+ params", so looking for it
            // anywhere in the line is enough.
            const bool vararg = line.find('+') != std::string::npos;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, ',');) {
                // atoi skips the blank after the comma and stops at the plus sign or the word. The
                // searches below use the singular, which matches both "1 upvalue" and "2
                // upvalues".
                const int n = std::atoi(field.c_str());
                if (field.find("param") != std::string::npos) params = n;
                if (field.find("slot") != std::string::npos) slots = n;
                if (field.find("upvalue") != std::string::npos) ups = n;
                if (field.find("local") != std::string::npos) locals = n;
                if (field.find("function") != std::string::npos) funcs = n;
            }
            char header[200];
            std::snprintf(header, sizeof header,
                          "function <%d,%d> %d instructions, %d params%s, %d slots, %d upvalues, %d locals, %d functions\n",
                          first, last, count, params, vararg ? "+" : "", slots, ups, locals, funcs);
            pending_header = header;
            section = CODE;
            continue;
        }
        // The code of this function is complete now, so it goes out ahead of its constants.
        if (line.rfind("constants (", 0) == 0) {
            out += pending_header;
            section = CONSTANTS;
            continue;
        }
        if (line.rfind("locals (", 0) == 0 || line.rfind("upvalues (", 0) == 0) {
            flush_constants();
            section = OTHER;
            continue;
        }
        if (section == CONSTANTS) {
            // A constant line is a tab, the index, a tab and the value. Starting at 1 skips the
            // leading tab, so the index is dropped and the value kept: the third entry "hi" adds
            // just "hi" with its quotes.
            const size_t tab = line.find('\t', 1);
            constants += ' ';
            constants += line.substr(tab + 1);
            continue;
        }
        if (section != CODE) continue;
        // "\t<pc>\t[<line>]\t<NAME>   \t<operands>[\t; comment]"
        int pc = 0, srcline = 0;
        char name[16];
        // The width 15 leaves room for the terminating zero in name.
        std::sscanf(line.c_str(), "%d [%d] %15s", &pc, &srcline, name);
        // Two characters past ']' the name begins, so the next tab is the one after the padded
        // name and the operands start behind it. They end at the tab before the comment, or at the
        // end of the line if there is none.
        const size_t op_start = line.find('\t', line.find(']') + 2) + 1;
        const size_t op_end = line.find('\t', op_start);
        std::istringstream ops(line.substr(op_start, op_end == std::string::npos ? std::string::npos : op_end - op_start));
        // luac prints the name but not the number, and the operand modes are looked up by number.
        int op = 0;
        while (op < NUM_OPCODES && std::strcmp(luaP_opnames[op], name) != 0) op++;
        std::vector<int> v;
        for (int x; ops >> x;) v.push_back(x);
        std::string text = std::to_string(pc);
        text += " [" + std::to_string(srcline) + "] ";
        text += name;
        // luac prints constant k as -1 - k, so -1 becomes k0 and -3 becomes k2. Where the mode
        // admits constants, a value that is not negative is a register and stays as it is.
        auto operand = [&](int x, OpArgMask mode) {
            text += (mode == OpArgK && x < 0) ? " k" : " ";
            text += std::to_string(mode == OpArgK && x < 0 ? -x - 1 : x);
        };
        switch (getOpMode(op)) {
        case iABC:
            text += ' ';
            text += std::to_string(v[0]);
            // luac leaves unused operands out. When B is unused, the second number printed is
            // therefore C and needs C's mode, as with TEST.
            for (size_t n = 1; n < v.size(); n++) operand(v[n], n == 1 && getBMode(op) != OpArgN ? getBMode(op) : getCMode(op));
            break;
        case iABx:
            text += ' ';
            text += std::to_string(v[0]);
            if (v.size() > 1) operand(v[1], getBMode(op));
            break;
        // Turns the relative jump into its target. Offsets count from the following instruction:
        // offset 3 printed at instruction 5 leads to 5 + 1 + 3 = 9.
        case iAsBx: text += ' ' + std::to_string(v[0]) + " to " + std::to_string(pc + 1 + v[1]); break;
        // The extra argument is printed in the same negative form as a constant, so -1 stands for
        // 0.
        case iAx: text += ' ' + std::to_string(-v[0] - 1); break;
        }
        // The constants follow the code in luac's output; keep the code until they come.
        pending_header += text + "\n";
    }
    // Needed when the text ends inside a constants section; otherwise it adds nothing.
    flush_constants();
    return out;
}

// Our listing with the constant list moved after the code, as luac prints it.
std::string reorder_ours(const std::string &listing) {
    std::istringstream in(listing);
    std::string line, out, constants;
    while (std::getline(in, line)) {
        if (line.rfind("function <", 0) == 0) {
            // The next header is the first sign that the previous function's code is over, so the
            // held constants are written before it.
            if (!constants.empty()) out += constants;
            constants.clear();
            out += line + "\n";
        } else if (line.rfind("constants:", 0) == 0) {
            constants = line + "\n";
        } else {
            out += line + "\n";
        }
    }
    // No header follows the last function, so its constants are appended here.
    return out + constants;
}

// Runs the installed luac on the program and returns its listing in our form. The option -p only
// parses, so no compiled file is written, and the doubled -l adds constants, locals and upvalues.
// If the command cannot be started, the result is an empty string and the comparison in the test
// fails.
std::string luac_listing(const std::string &program) {
    temp_dir dir;
    dir.write("program.lua", program);
    const std::string command = "luac5.2 -l -l -p " + dir.file("program.lua") + " 2>&1";
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        // Reads to the end of the pipe before closing it, since a listing can be longer than one
        // buffer.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return normalise_luac(out);
}

// A program belongs here only if both compilers must give the same code. Folded values have to
// agree in 16.16 and in floating point: 2 + 3 * 4 - 2 ^ 3 is 6 in both, while a result out of the
// 16.16 range would differ. Dialect syntax goes into the handwritten listings further down.
const char *const shared_programs[] = {
    // locals, folding, calls, table constructors
    "local a = 2 + 3 * 4 - 2 ^ 3\n"
    "print(a, \"hi\", -a, #a)\n"
    "local t = {1, 2, 3, x = 4, [5] = 6}\n"
    "for i = 1, 10 do a = a + i end\n"
    "for i = 10, 1, -2 do a = a - i end\n"
    "local x = 1 / 0\n"
    "local y = 7 % 0\n"
    "return a ~= t\n",
    // comparisons, logic, concatenation
    "local a, b, c, d = 1, nil, \"x\", false\n"
    "local e = a and b or c\n"
    "local f = not (a == b) and (c ~= d) or a < 3 and a >= 0\n"
    "local g = a .. c .. \"y\" .. d\n"
    "local h = a > b, a <= b\n"
    "if not a then e = 1 elseif b and c then e = 2 else e = 3 end\n"
    "local k = {[1] = 1, [c] = 2, x = {y = {z = 3}}}\n"
    "k.x.y.z = k.x.y.z * 2\n"
    "while a < 10 and not d do a = a + 1 end\n"
    "return e, f, g, h, #g + -a\n",
    // closures, upvalues and the jumps that close them
    "local function counter()\n"
    "  local n = 0\n"
    "  return function() n = n + 1; return n end\n"
    "end\n"
    "local fs = {}\n"
    "for i = 1, 3 do fs[i] = function() return i end end\n"
    "while true do local x = 1; fs.x = function() return x end; if x then break end end\n"
    "repeat local y = 2; fs.y = function() return y end until y\n"
    "for k, v in pairs(fs) do print(k, v) end\n"
    "local x = 10\n"
    "local function outer()\n"
    "  local y = 20\n"
    "  local function inner()\n"
    "    x = x - y\n"
    "    return function() return x + y end\n"
    "  end\n"
    "  return inner\n"
    "end\n"
    "return counter, outer\n",
    // gotos and labels
    "do\n"
    "  local i = 1\n"
    "  ::top::\n"
    "  if i < 3 then i = i + 1 goto top end\n"
    "end\n"
    "for i = 1, 3 do\n"
    "  for j = 1, 3 do\n"
    "    if j == 2 then goto continue end\n"
    "    local z = j\n"
    "    print(i, z, function() return z end)\n"
    "    ::continue::\n"
    "  end\n"
    "  if i == 2 then break end\n"
    "end\n",
    // varargs, methods, multiple assignment
    "local function f(...)\n"
    "  local a, b = ...\n"
    "  local t = {...}\n"
    "  return select('#', ...), a, b, t\n"
    "end\n"
    "local obj = {n = 1}\n"
    "function obj:get(x) return self.n + x end\n"
    "function obj.static(y) return y end\n"
    "local a, b, c = obj:get(1), obj.static(2)\n"
    "local t = {}\n"
    "local i = 1\n"
    "i, t[i] = i + 1, 20\n"
    "a, b = b, a\n"
    "t.x, t.y, a = 1\n"
    "local u = {f()}\n"
    "local v = {f(), f(), ...}\n"
    "return f(1, 2, 3)\n",
    // fifty-one items: two SETLIST; a long string; nil merging
    "local t = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,\n"
    "31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51}\n"
    "local a, b\n"
    "local c\n"
    "local s = [[long\nstring]]\n"
    "a, b, c = nil\n"
    "return s\n",
};

TEST(Codegen, ListingsAgreeWithStandardLua) {
    // The shell returns a non-zero status when the command is missing, which skips the test
    // instead of failing it.
    if (std::system("luac5.2 -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "luac5.2 is not installed";
    ScriptState s;
    for (const char *program : shared_programs) {
        std::string error;
        const Proto *p = s.compile(program, &error);
        ASSERT_NE(p, nullptr) << error;
        // All three flags are needed, because normalise_luac produces line numbers, nested
        // functions and headers.
        const std::string ours = reorder_ours(ruma7_listing(p, LISTING_LINES | LISTING_NESTED | LISTING_HEADER));
        EXPECT_EQ(ours, luac_listing(program)) << program;
    }
}

// ---------------------------------------------------------------------------------------------
// Listings derived by hand for the dialect.

TEST(Codegen, ConstantFoldingUsesTheConsoleArithmetic) {
    struct Case {
        const char *expr;
        // The expected 16.16 number as raw bits, with 0x10000 for one.
        uint32_t raw;
    };
    const Case cases[] = {
        {"2 + 3", 0x50000},
        {"32767 + 1", 0x80000000},
        {"- -32768", 0x80000000},
        {"-1", 0xFFFF0000},
        {"- -1", 0x10000},
        {"1 \\ 0", 0x7FFF0000}, // integer division folds even by zero
        {"-1 \\ 0", 0x80000000},
        {"-5 \\ 2", 0xFFFD0000},
        {"7 & 3", 0x30000},
        {"5 | 2", 0x70000},
        {"6 ^^ 3", 0x50000},
        {"6 ~ 3", 0x50000},
        {"1 << 4", 0x100000},
        {"-16 >> 2", 0xFFFC0000},
        {"-1 >>> 16", 0xFFFF},
        {"1 <<> 16", 0x1},
        {"1 >>< 1", 0x8000},
        {"2 ^ 3", 0x80000},
        {"-5 % 3", 0x10000},
        {"1 / 3", 0x5555},
        {"2 * 0.5", 0x10000},
        {"0.5 - 1", 0xFFFF8000},
        {"1 + 2 << 3 & 255", 0x180000},
    };
    ScriptState s;
    for (const Case &c : cases) {
        const std::string text = std::string("local x = ") + c.expr;
        const Proto *p = s.compile(text);
        ASSERT_NE(p, nullptr) << c.expr;
        // A single LOADK shows that no operator was left for run time.
        EXPECT_EQ(ruma7_listing(p, 0), "1 LOADK 0 k0\n2 RETURN 0 1\n") << c.expr;
        // Exactly one constant: the operands of a folded expression must not stay behind in the
        // table.
        ASSERT_EQ(p->sizek, 1) << c.expr;
        // Compared as unsigned bits, so negative results can be written as plain hex above.
        EXPECT_EQ(static_cast<uint32_t>(nvalue(&p->k[0])), c.raw) << c.expr;
    }
}

// Unlike \, the operators / and % are not folded when the divisor is zero; the instruction stays
// in the code.
TEST(Codegen, DivisionAndModuloByZeroRunAtRunTime) {
    ScriptState s;
    // B is k1 and C is k0: the divisor enters the constant table before the dividend, which is why
    // the list reads "0 1".
    EXPECT_EQ(s.listing("local x = 1 / 0"), "1 DIV 0 k1 k0\n2 RETURN 0 1\n");
    EXPECT_EQ(s.constants("local x = 1 / 0"), "0 1");
    EXPECT_EQ(s.listing("local x = 1 % 0"), "1 MOD 0 k1 k0\n2 RETURN 0 1\n");
    EXPECT_EQ(s.listing("local x = 1 / 0.0"), "1 DIV 0 k1 k0\n2 RETURN 0 1\n");
}

// The unary operators ~, @, % and $ emit a B operand in a register plus a constant zero as C, and
// are not folded even for a literal such as ~5. The length operator has no such extra operand.
TEST(Codegen, UnaryConsoleOperatorsCarryTheConstantZero) {
    ScriptState s;
    EXPECT_EQ(s.listing("local x = ~5"), "1 LOADK 0 k0\n2 RKBNOT 0 0 k1\n3 RETURN 0 1\n");
    EXPECT_EQ(s.constants("local x = ~5"), "5 0");
    EXPECT_EQ(s.listing("local x = @0x5f00"), "1 LOADK 0 k0\n2 PEEK 0 0 k1\n3 RETURN 0 1\n");
    EXPECT_EQ(s.constants("local x = @0x5f00"), "24320 0");
    // The operand is already in a register, so no load is needed and zero is the only constant.
    EXPECT_EQ(s.listing("local a\nlocal x = %a"), "1 LOADNIL 0 0\n2 PEEK2 1 0 k0\n3 RETURN 0 1\n");
    EXPECT_EQ(s.constants("local a\nlocal x = %a"), "0");
    EXPECT_EQ(s.listing("local a\nlocal x = $a"), "1 LOADNIL 0 0\n2 PEEK4 1 0 k0\n3 RETURN 0 1\n");
    // The same character between two operands is modulo, so the position decides between PEEK2 and
    // MOD.
    EXPECT_EQ(s.listing("local a\nlocal x = a % 2"), "1 LOADNIL 0 0\n2 MOD 1 0 k0\n3 RETURN 0 1\n");
    EXPECT_EQ(s.listing("local t\nlocal n = #t"), "1 LOADNIL 0 0\n2 LEN 1 0\n3 RETURN 0 1\n");
}

TEST(Codegen, BinaryConsoleOperators) {
    ScriptState s;
    // & binds tighter than xor, and xor tighter than |. Both spellings, ^^ and binary ~, give
    // RKBXOR. The xor chain is worked out in register 3 while register 2 keeps a & b for the final
    // or.
    EXPECT_EQ(s.listing("local a, b\nlocal c = a & b | a ^^ b ~ 1"),
              "1 LOADNIL 0 1\n"
              "2 RKBAND 2 0 1\n"
              "3 RKBXOR 3 0 1\n"
              "4 RKBXOR 3 3 k0\n"
              "5 RKBOR 2 2 3\n"
              "6 RETURN 0 1\n");
    EXPECT_EQ(s.listing("local a, b\nlocal c = a << b >> 1 >>> 2 <<> a >>< b \\ 3"),
              "1 LOADNIL 0 1\n"
              "2 RKSHL 2 0 1\n"
              "3 RKSHR 2 2 k0\n"
              "4 RKLSHR 2 2 k1\n"
              "5 RKROTL 2 2 0\n"
              "6 IDIV 3 1 k2\n"
              "7 RKROTR 2 2 3\n"
              "8 RETURN 0 1\n");
    // "!=" is "~=": EQ with A = 0.
    EXPECT_EQ(s.listing("local a, b\nlocal c = a != b"), s.listing("local a, b\nlocal c = a ~= b"));
    // With A = 0 an equal pair skips the jump and loads false, and that LOADBOOL also skips the
    // next one. A different pair takes the jump to 5 and loads true.
    EXPECT_EQ(s.listing("local a, b\nlocal c = a != b"),
              "1 LOADNIL 0 1\n2 EQ 0 0 1\n3 JMP 0 to 5\n4 LOADBOOL 2 0 1\n5 LOADBOOL 2 1 0\n6 RETURN 0 1\n");
}

TEST(Codegen, CompoundAssignment) {
    ScriptState s;
    // A local: one instruction.
    EXPECT_EQ(s.listing("local a\na += 1"), "1 LOADNIL 0 0\n2 ADD 0 0 k0\n3 RETURN 0 1\n");
    // A global: one read and one write.
    EXPECT_EQ(s.listing("g -= 2"), "1 GETTABUP 0 0 k0\n2 SUB 0 0 k1\n3 SETTABUP 0 k0 0\n4 RETURN 0 1\n");
    // The key is computed once and kept in a hidden local.
    const char *indexed = "local t, i = {}, 1\nt[i+1] += 1";
    // Register 2 holds i + 1 and serves both GETTABLE and SETTABLE. Were it computed twice, a key
    // with side effects would run them twice.
    EXPECT_EQ(s.listing(indexed),
              "1 NEWTABLE 0 0 0\n"
              "2 LOADK 1 k0\n"
              "3 ADD 2 1 k0\n"
              "4 GETTABLE 3 0 2\n"
              "5 ADD 3 3 k0\n"
              "6 SETTABLE 0 2 3\n"
              "7 RETURN 0 1\n");
    const Proto *p = s.compile(indexed);
    // t, i and the hidden local, whose scope starts at index 3, counted from zero: right after the
    // ADD that fills its register.
    ASSERT_EQ(p->sizelocvars, 3);
    EXPECT_STREQ(getstr(p->locvars[2].varname), "(for compound)");
    EXPECT_EQ(p->locvars[2].startpc, 3);
    // a.b is computed once.
    EXPECT_EQ(s.listing("a.b.c += 1"),
              "1 GETTABUP 0 0 k0\n"
              "2 GETTABLE 0 0 k1\n"
              "3 GETTABLE 1 0 k2\n"
              "4 ADD 1 1 k3\n"
              "5 SETTABLE 0 k2 1\n"
              "6 RETURN 0 1\n");
    // The right-hand side is one operand.
    EXPECT_EQ(s.listing("local a, b, c\na -= b + c"), s.listing("local a, b, c\na = a - (b + c)"));
    // No parentheses are needed on the right here, since .. groups from the right anyway.
    EXPECT_EQ(s.listing("local s, x, y\ns ..= x .. y"), s.listing("local s, x, y\ns = s .. x .. y"));
    // Pins the code itself, as two equal listings could share a mistake: one CONCAT over registers
    // 3 to 5 instead of two in a row.
    EXPECT_EQ(s.listing("local s, x, y\ns ..= x .. y"), "1 LOADNIL 0 2\n2 MOVE 3 0\n3 MOVE 4 1\n4 MOVE 5 2\n5 CONCAT 0 3 5\n6 RETURN 0 1\n");
    // Every operator.
    const char *ops[][2] = {{"+=", "ADD"},  {"-=", "SUB"},     {"*=", "MUL"},     {"/=", "DIV"},
                            {"%=", "MOD"},  {"^=", "POW"},     {"\\=", "IDIV"},   {"&=", "RKBAND"},
                            {"|=", "RKBOR"}, {"^^=", "RKBXOR"}, {"<<=", "RKSHL"},  {">>=", "RKSHR"},
                            {">>>=", "RKLSHR"}, {"<<>=", "RKROTL"}, {">><=", "RKROTR"}};
    // Both operands are locals, so each form comes down to one instruction that reads registers 0
    // and 1 and writes 0.
    for (auto &op : ops)
        EXPECT_EQ(s.listing(std::string("local a, b\na ") + op[0] + " b"),
                  std::string("1 LOADNIL 0 1\n2 ") + op[1] + " 0 0 1\n3 RETURN 0 1\n")
            << op[0];
}

TEST(Codegen, PrintShorthand) {
    ScriptState s;
    // In CALL, B is the argument count plus one and C the result count plus one. B = 1 passes
    // nothing, and C = 2 keeps one result even when ? stands as a statement.
    EXPECT_EQ(s.listing("?"), "1 GETTABUP 0 0 k0\n2 CALL 0 1 2\n3 RETURN 0 1\n");
    EXPECT_EQ(s.listing("? a, b\n"), "1 GETTABUP 0 0 k0\n2 GETTABUP 1 0 k1\n3 GETTABUP 2 0 k2\n4 CALL 0 3 2\n5 RETURN 0 1\n");
    // The inner call leaves all its results open (C = 0), and the outer one takes everything up to
    // the top (B = 0), so print gets each value f returns.
    EXPECT_EQ(s.listing("?f()"), "1 GETTABUP 0 0 k0\n2 GETTABUP 1 0 k1\n3 CALL 1 1 0\n4 CALL 0 0 2\n5 RETURN 0 1\n");
    // A local named print shadows the global.
    EXPECT_EQ(s.listing("local print = p\n? 2"), "1 GETTABUP 0 0 k0\n2 MOVE 1 0\n3 LOADK 2 k1\n4 CALL 1 2 2\n5 RETURN 0 1\n");
    EXPECT_EQ(s.constants("local print = p\n? 2"), "\"p\" 2");
    // As an operand: the call's one result; the expression may go on on the next line.
    EXPECT_EQ(s.listing("x = ?1"), "1 GETTABUP 0 0 k1\n2 LOADK 1 k2\n3 CALL 0 2 2\n4 SETTABUP 0 k0 0\n5 RETURN 0 1\n");
    EXPECT_EQ(s.listing("x = ?1\n+ 2", LISTING_LINES),
              "1 [1] GETTABUP 0 0 k1\n2 [1] LOADK 1 k2\n3 [1] CALL 0 2 2\n4 [2] ADD 0 0 k3\n5 [2] SETTABUP 0 k0 0\n"
              "6 [2] RETURN 0 1\n");
}

TEST(Codegen, CartLikeSample) {
    ScriptState s;
    const char *cart = "x = 64\n"
                       "function _update()\n"
                       "  if (btn(0)) x -= 1\n"
                       "  x = mid(0, x, 127)\n"
                       "end\n";
    EXPECT_EQ(s.listing(cart, LISTING_LINES | LISTING_NESTED | LISTING_HEADER),
              "function <0,0> 4 instructions, 0 params+, 2 slots, 1 upvalues, 0 locals, 1 functions\n"
              "constants: \"x\" 64 \"_update\"\n"
              "1 [1] SETTABUP 0 k0 k1\n"
              "2 [5] CLOSURE 0 0\n"
              "3 [2] SETTABUP 0 k2 0\n"
              "4 [5] RETURN 0 1\n"
              "function <2,5> 15 instructions, 0 params, 4 slots, 1 upvalues, 0 locals, 0 functions\n"
              "constants: \"btn\" 0 \"x\" 1 \"mid\" 127\n"
              "1 [3] GETTABUP 0 0 k0\n"
              "2 [3] LOADK 1 k1\n"
              "3 [3] CALL 0 2 2\n"
              "4 [3] TEST 0 0\n"
              "5 [3] JMP 0 to 9\n"
              "6 [3] GETTABUP 0 0 k2\n"
              "7 [3] SUB 0 0 k3\n"
              "8 [3] SETTABUP 0 k2 0\n"
              "9 [4] GETTABUP 0 0 k4\n"
              "10 [4] LOADK 1 k1\n"
              "11 [4] GETTABUP 2 0 k2\n"
              "12 [4] LOADK 3 k5\n"
              "13 [4] CALL 0 4 2\n"
              "14 [4] SETTABUP 0 k2 0\n"
              "15 [5] RETURN 0 1\n");
}

TEST(Codegen, ConstantsAreEnteredOncePerValue) {
    ScriptState s;
    // 0 is keyed by its four raw bytes, so the string of four zero bytes gets its own entry.
    const char *text = "local a, b, c, d = \"\\0\\0\\0\\0\", 0, 0, \"\\0\\0\\0\\0\"";
    // The two zeros share k1, while the string after them gets a new entry, k2, although k0 has
    // the same text.
    EXPECT_EQ(s.listing(text), "1 LOADK 0 k0\n2 LOADK 1 k1\n3 LOADK 2 k1\n4 LOADK 3 k2\n5 RETURN 0 1\n");
    EXPECT_EQ(s.constants(text), "\"\\0\\0\\0\\0\" 0 \"\\0\\0\\0\\0\"");
    // Values and table keys draw on the same entries, so six uses need two constants.
    EXPECT_EQ(s.constants("local a, b, c = 'x', 1, 'x'\nlocal d = {x = 1, [1] = 'x'}"), "\"x\" 1");
    // The first nil is loaded by an instruction of its own and needs no entry. As a value stored
    // in a table it must be an RK operand, which puts nil into the list, and last.
    EXPECT_EQ(s.constants("local a, b, c = nil, true, false\nlocal t = {[true] = false, [false] = nil}"),
              "true false nil");
}

TEST(Codegen, ConstantsPastTheRkRangeGoThroughRegisters) {
    ScriptState s;
    // Constants 0-255: the strings; 7 is the 257th.
    std::string text = "local t = {";
    for (int i = 0; i < 256; i++) text += "'s" + std::to_string(i) + "',";
    text += "}\nlocal y = t + 7";
    const Proto *p = s.compile(text);
    ASSERT_NE(p, nullptr);
    const std::string listing = ruma7_listing(p, 0);
    // Cuts the listing after the last SETLIST. Before the addition stand one NEWTABLE, 256 LOADK
    // and six SETLIST (five batches of 50 and one of 6), 263 in all, so the LOADK of 7 is number
    // 264.
    const std::string tail = listing.substr(listing.rfind("SETLIST"));
    EXPECT_EQ(tail.substr(tail.find('\n') + 1), "264 LOADK 1 k256\n265 ADD 1 0 1\n266 RETURN 0 1\n");
}

TEST(Codegen, ConstantsPastBxUseLoadkxAndBatchesPast511UseExtraarg) {
    ScriptState s;
    // A full collection at each of half a million checks would take hours.
    if (G(s.L)->gcstress) GTEST_SKIP() << "too large for the collector stress mode";
    // Two more than the 262144 constants that an 18-bit Bx can address, so the last two need the
    // long form.
    const int items = 262146;
    std::string text = "local t = {";
    // The longest item, 'a262145', with its comma, takes ten characters.
    text.reserve(items * 10);
    for (int i = 0; i < items; i++) text += "'a" + std::to_string(i) + "',";
    text += "}";
    const Proto *p = s.compile(text);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->sizek, items);
    // List the last nine instructions only.
    Proto tail = *p;
    // A shallow copy that points into p's own code, so p must outlive it. The other arrays still
    // start at the first instruction, so the listing below is made without line numbers.
    tail.code += p->sizecode - 9;
    tail.sizecode = 9;
    std::istringstream listing(ruma7_listing(&tail, 0));
    std::vector<std::string> lines;
    // Drops the instruction number at the start of each line.
    for (std::string line; std::getline(listing, line);) lines.push_back(line.substr(line.find(' ') + 1));
    // 262146 items are 5242 batches of 50 and a rest of 46, so the last SETLIST stores registers 1
    // to 46 as batch 5243. That exceeds the nine bits of C, so C is 0 and the number follows in
    // EXTRAARG. k262143 is the last constant a plain LOADK reaches.
    EXPECT_EQ(lines, (std::vector<std::string>{"LOADK 43 k262142", "LOADK 44 k262143", "LOADKX 45", "EXTRAARG 262144",
                                               "LOADKX 46", "EXTRAARG 262145", "SETLIST 0 46 0", "EXTRAARG 5243",
                                               "RETURN 0 1"}));
    // The array size hint of NEWTABLE does not fit B as a plain count either, so it is stored in
    // the rounded, floating-point-like form of luaO_int2fb.
    EXPECT_EQ(GETARG_B(p->code[0]), luaO_int2fb(items));
}

} // namespace
