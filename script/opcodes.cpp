// Opcode names and argument modes.
#include "script/opcodes.h"

namespace {
// Packs how the virtual machine's instructions use their operands into one byte per opcode, next
// to a table of printable opcode names. The mode() helper builds each byte at compile time, and
// the inline getters in the header take the fields apart again. EQ, for example, is a test with
// two K operands in iABC format, which gives 128 + 48 + 12 + 0 = 188. Both tables are constant and
// are indexed directly by OpCode value, so their rows must follow the order of that enum.
constexpr uint8_t mode(int t, int a, OpArgMask b, OpArgMask c, OpMode m) {
    return static_cast<uint8_t>((t << 7) | (a << 6) | (b << 4) | (c << 2) | m);
}
} // namespace

// Row n describes opcode n, and the compiler does not check the order. A missing row would leave
// the last entry zero, which still reads as a valid mode: iABC with both operands OpArgN. A new
// opcode therefore needs its row at the same position here, in the enum and in luaP_opnames.
const uint8_t luaP_opmodes[NUM_OPCODES] = {
    mode(0, 1, OpArgR, OpArgN, iABC),  // MOVE
    mode(0, 1, OpArgK, OpArgN, iABx),  // LOADK
    mode(0, 1, OpArgN, OpArgN, iABx),  // LOADKX
    mode(0, 1, OpArgU, OpArgU, iABC),  // LOADBOOL
    mode(0, 1, OpArgU, OpArgN, iABC),  // LOADNIL
    mode(0, 1, OpArgU, OpArgN, iABC),  // GETUPVAL
    mode(0, 1, OpArgU, OpArgK, iABC),  // GETTABUP
    mode(0, 1, OpArgR, OpArgK, iABC),  // GETTABLE
    mode(0, 0, OpArgK, OpArgK, iABC),  // SETTABUP
    mode(0, 0, OpArgU, OpArgN, iABC),  // SETUPVAL
    mode(0, 0, OpArgK, OpArgK, iABC),  // SETTABLE
    mode(0, 1, OpArgU, OpArgU, iABC),  // NEWTABLE
    mode(0, 1, OpArgR, OpArgK, iABC),  // SELF
    mode(0, 1, OpArgK, OpArgK, iABC),  // ADD
    mode(0, 1, OpArgK, OpArgK, iABC),  // SUB
    mode(0, 1, OpArgK, OpArgK, iABC),  // MUL
    mode(0, 1, OpArgK, OpArgK, iABC),  // DIV
    mode(0, 1, OpArgK, OpArgK, iABC),  // MOD
    mode(0, 1, OpArgK, OpArgK, iABC),  // POW
    mode(0, 1, OpArgK, OpArgK, iABC),  // RKBAND
    mode(0, 1, OpArgK, OpArgK, iABC),  // RKBOR
    mode(0, 1, OpArgK, OpArgK, iABC),  // RKBXOR
    mode(0, 1, OpArgK, OpArgK, iABC),  // RKSHL
    mode(0, 1, OpArgK, OpArgK, iABC),  // RKSHR
    mode(0, 1, OpArgK, OpArgK, iABC),  // RKLSHR
    mode(0, 1, OpArgK, OpArgK, iABC),  // RKROTL
    mode(0, 1, OpArgK, OpArgK, iABC),  // RKROTR
    mode(0, 1, OpArgR, OpArgN, iABC),  // RKBNOT
    mode(0, 1, OpArgK, OpArgK, iABC),  // IDIV
    mode(0, 1, OpArgR, OpArgN, iABC),  // PEEK
    mode(0, 1, OpArgR, OpArgN, iABC),  // PEEK2
    mode(0, 1, OpArgR, OpArgN, iABC),  // PEEK4
    mode(0, 1, OpArgR, OpArgN, iABC),  // UNM
    mode(0, 1, OpArgR, OpArgN, iABC),  // NOT
    mode(0, 1, OpArgR, OpArgN, iABC),  // LEN
    mode(0, 1, OpArgR, OpArgR, iABC),  // CONCAT
    mode(0, 0, OpArgR, OpArgN, iAsBx), // JMP
    mode(1, 0, OpArgK, OpArgK, iABC),  // EQ
    mode(1, 0, OpArgK, OpArgK, iABC),  // LT
    mode(1, 0, OpArgK, OpArgK, iABC),  // LE
    mode(1, 0, OpArgN, OpArgU, iABC),  // TEST
    mode(1, 1, OpArgR, OpArgU, iABC),  // TESTSET
    mode(0, 1, OpArgU, OpArgU, iABC),  // CALL
    mode(0, 1, OpArgU, OpArgU, iABC),  // TAILCALL
    mode(0, 0, OpArgU, OpArgN, iABC),  // RETURN
    mode(0, 1, OpArgR, OpArgN, iAsBx), // FORLOOP
    mode(0, 1, OpArgR, OpArgN, iAsBx), // FORPREP
    mode(0, 0, OpArgN, OpArgU, iABC),  // TFORCALL
    mode(0, 1, OpArgR, OpArgN, iAsBx), // TFORLOOP
    mode(0, 0, OpArgU, OpArgU, iABC),  // SETLIST
    mode(0, 1, OpArgU, OpArgN, iABx),  // CLOSURE
    mode(0, 1, OpArgU, OpArgN, iABC),  // VARARG
    mode(0, 0, OpArgU, OpArgU, iAx),   // EXTRAARG
};

// The extra slot at index NUM_OPCODES holds the nullptr, so a caller can walk the names without
// knowing the count. EXTRAARG is entry 52 and the end mark is entry 53.
const char *const luaP_opnames[NUM_OPCODES + 1] = {
    "MOVE",     "LOADK",   "LOADKX",  "LOADBOOL", "LOADNIL",  "GETUPVAL", "GETTABUP", "GETTABLE",
    "SETTABUP", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF",    "ADD",      "SUB",      "MUL",
    "DIV",      "MOD",     "POW",     "RKBAND",   "RKBOR",    "RKBXOR",   "RKSHL",    "RKSHR",
    "RKLSHR",   "RKROTL",  "RKROTR",  "RKBNOT",   "IDIV",     "PEEK",     "PEEK2",    "PEEK4",
    "UNM",      "NOT",     "LEN",     "CONCAT",   "JMP",      "EQ",       "LT",       "LE",
    "TEST",     "TESTSET", "CALL",    "TAILCALL", "RETURN",   "FORLOOP",  "FORPREP",  "TFORCALL",
    "TFORLOOP", "SETLIST", "CLOSURE", "VARARG",   "EXTRAARG", nullptr,
};
