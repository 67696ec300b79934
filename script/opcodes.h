// The script engine's instruction set: 53 opcodes in 32-bit words.
//
// Layout of an Instruction (bit 0 is the least significant):
//   opcode  bits 0-5
//   A       bits 6-13     (0..255)
//   C       bits 14-22    (0..511)
//   B       bits 23-31    (0..511)
//   Bx      bits 14-31    (0..262143), sBx = Bx - 131071
//   Ax      bits 6-31     (0..67108863)
// A B or C operand in the K mode is an RK operand: below 256 a register, from 256 on the constant
// with index operand - 256.
#pragma once

#include <cstdint>

using Instruction = uint32_t;

enum OpCode : int {
    OP_MOVE,      // R(A) := R(B)
    OP_LOADK,     // R(A) := K(Bx)
    OP_LOADKX,    // R(A) := K(Ax of the following EXTRAARG)
    OP_LOADBOOL,  // R(A) := (B != 0); if C, skip the next instruction
    OP_LOADNIL,   // R(A) .. R(A+B) := nil
    OP_GETUPVAL,  // R(A) := upvalue B
    OP_GETTABUP,  // R(A) := upvalue B [RK(C)]
    OP_GETTABLE,  // R(A) := R(B)[RK(C)]
    OP_SETTABUP,  // upvalue A [RK(B)] := RK(C)
    OP_SETUPVAL,  // upvalue B := R(A)
    OP_SETTABLE,  // R(A)[RK(B)] := RK(C)
    OP_NEWTABLE,  // R(A) := {} with size hints B (array) and C (hash) as floating bytes
    OP_SELF,      // R(A+1) := R(B); R(A) := R(B)[RK(C)]
    OP_ADD,       // R(A) := RK(B) op RK(C) for ADD .. IDIV: operator code = opcode - 13
    OP_SUB,
    OP_MUL,
    OP_DIV,
    OP_MOD,
    OP_POW,
    OP_RKBAND,
    OP_RKBOR,
    OP_RKBXOR,
    OP_RKSHL,
    OP_RKSHR,
    OP_RKLSHR,
    OP_RKROTL,
    OP_RKROTR,
    OP_RKBNOT,    // R(A) := ~RK(B); C names the constant 0
    OP_IDIV,
    OP_PEEK,      // R(A) := byte at RK(B); C names the constant 0
    OP_PEEK2,     // 16-bit read
    OP_PEEK4,     // 32-bit read
    OP_UNM,       // R(A) := -R(B)
    OP_NOT,       // R(A) := not R(B)
    OP_LEN,       // R(A) := #R(B)
    OP_CONCAT,    // R(A) := R(B) .. ... .. R(C)
    OP_JMP,       // pc += sBx; if A, close upvalues from register A-1 up
    OP_EQ,        // if (RK(B) == RK(C)) != A, skip the next instruction
    OP_LT,        // the same with <
    OP_LE,        // the same with <=
    OP_TEST,      // if truth(R(A)) != C, skip the next instruction
    OP_TESTSET,   // if truth(R(B)) == C, R(A) := R(B), else skip the next instruction
    OP_CALL,      // R(A) .. R(A+C-2) := R(A)(R(A+1) .. R(A+B-1))
    OP_TAILCALL,  // return R(A)(R(A+1) .. R(A+B-1))
    OP_RETURN,    // return R(A) .. R(A+B-2)
    OP_FORLOOP,   // numeric loop step and test, jump back by sBx
    OP_FORPREP,   // numeric loop start, jump to the FORLOOP by sBx
    OP_TFORCALL,  // R(A+3) .. R(A+2+C) := R(A)(R(A+1), R(A+2))
    OP_TFORLOOP,  // if R(A+1) ~= nil, R(A) := R(A+1) and jump by sBx
    OP_SETLIST,   // R(A)[(C-1)*50 + i] := R(A+i), 1 <= i <= B
    OP_CLOSURE,   // R(A) := closure of nested prototype Bx
    OP_VARARG,    // R(A) .. R(A+B-2) := extra arguments
    OP_EXTRAARG,  // argument Ax of the previous instruction
};

constexpr int NUM_OPCODES = OP_EXTRAARG + 1;
static_assert(NUM_OPCODES == 53);
static_assert(OP_ADD == 13 && OP_PEEK4 == 31 && OP_UNM == 32 && OP_JMP == 36 && OP_CALL == 42);

// Field sizes and positions.
constexpr int SIZE_OP = 6, SIZE_A = 8, SIZE_C = 9, SIZE_B = 9;
constexpr int SIZE_Bx = SIZE_C + SIZE_B, SIZE_Ax = SIZE_A + SIZE_C + SIZE_B;
constexpr int POS_OP = 0, POS_A = POS_OP + SIZE_OP, POS_C = POS_A + SIZE_A, POS_B = POS_C + SIZE_C;
constexpr int POS_Bx = POS_C, POS_Ax = POS_A;

constexpr int MAXARG_A = (1 << SIZE_A) - 1;
constexpr int MAXARG_B = (1 << SIZE_B) - 1;
constexpr int MAXARG_C = (1 << SIZE_C) - 1;
constexpr int MAXARG_Bx = (1 << SIZE_Bx) - 1;
constexpr int MAXARG_sBx = MAXARG_Bx >> 1;
constexpr int MAXARG_Ax = (1 << SIZE_Ax) - 1;

// RK operands: bit 8 set names a constant.
constexpr int BITRK = 1 << (SIZE_B - 1);
constexpr int MAXINDEXRK = BITRK - 1;
constexpr bool ISK(int x) { return (x & BITRK) != 0; }
constexpr int INDEXK(int x) { return x & ~BITRK; }
constexpr int RKASK(int x) { return x | BITRK; }

// A register number meaning "no register" (A of a TESTSET whose value is not wanted).
constexpr int NO_REG = MAXARG_A;

// Table items stored per SETLIST.
constexpr int LFIELDS_PER_FLUSH = 50;

namespace opcode_detail {
constexpr uint32_t mask1(int n, int p) { return ((~(~0u << n)) << p); }
} // namespace opcode_detail

inline OpCode GET_OPCODE(Instruction i) { return static_cast<OpCode>(i & 0x3f); }
inline int GETARG_A(Instruction i) { return static_cast<int>((i >> POS_A) & 0xff); }
inline int GETARG_B(Instruction i) { return static_cast<int>((i >> POS_B) & 0x1ff); }
inline int GETARG_C(Instruction i) { return static_cast<int>((i >> POS_C) & 0x1ff); }
inline int GETARG_Bx(Instruction i) { return static_cast<int>(i >> POS_Bx); }
inline int GETARG_Ax(Instruction i) { return static_cast<int>(i >> POS_Ax); }
inline int GETARG_sBx(Instruction i) { return GETARG_Bx(i) - MAXARG_sBx; }

inline void SET_OPCODE(Instruction &i, int op) {
    i = (i & ~opcode_detail::mask1(SIZE_OP, POS_OP)) | (static_cast<uint32_t>(op) & 0x3f);
}
inline void SETARG_A(Instruction &i, int v) {
    i = (i & ~opcode_detail::mask1(SIZE_A, POS_A)) | ((static_cast<uint32_t>(v) & 0xff) << POS_A);
}
inline void SETARG_B(Instruction &i, int v) {
    i = (i & ~opcode_detail::mask1(SIZE_B, POS_B)) | ((static_cast<uint32_t>(v) & 0x1ff) << POS_B);
}
inline void SETARG_C(Instruction &i, int v) {
    i = (i & ~opcode_detail::mask1(SIZE_C, POS_C)) | ((static_cast<uint32_t>(v) & 0x1ff) << POS_C);
}
inline void SETARG_Bx(Instruction &i, int v) {
    i = (i & ~opcode_detail::mask1(SIZE_Bx, POS_Bx)) | ((static_cast<uint32_t>(v) & 0x3ffff) << POS_Bx);
}
inline void SETARG_sBx(Instruction &i, int v) { SETARG_Bx(i, v + MAXARG_sBx); }

constexpr Instruction CREATE_ABC(int op, int a, int b, int c) {
    return static_cast<uint32_t>(op) | (static_cast<uint32_t>(a) << POS_A) |
           (static_cast<uint32_t>(b) << POS_B) | (static_cast<uint32_t>(c) << POS_C);
}
constexpr Instruction CREATE_ABx(int op, int a, int bx) {
    return static_cast<uint32_t>(op) | (static_cast<uint32_t>(a) << POS_A) |
           (static_cast<uint32_t>(bx) << POS_Bx);
}
constexpr Instruction CREATE_Ax(int op, int ax) {
    return static_cast<uint32_t>(op) | (static_cast<uint32_t>(ax) << POS_Ax);
}

// Argument modes and formats, packed one byte per opcode in luaP_opmodes:
// bit 7 test, bit 6 sets A, bits 4-5 B mode, bits 2-3 C mode, bits 0-1 format.
enum OpMode { iABC, iABx, iAsBx, iAx };
enum OpArgMask { OpArgN, OpArgU, OpArgR, OpArgK };

extern const uint8_t luaP_opmodes[NUM_OPCODES];
extern const char *const luaP_opnames[NUM_OPCODES + 1]; // upper-case names, null-terminated

inline OpMode getOpMode(int op) { return static_cast<OpMode>(luaP_opmodes[op] & 3); }
inline OpArgMask getBMode(int op) { return static_cast<OpArgMask>((luaP_opmodes[op] >> 4) & 3); }
inline OpArgMask getCMode(int op) { return static_cast<OpArgMask>((luaP_opmodes[op] >> 2) & 3); }
inline bool testAMode(int op) { return (luaP_opmodes[op] & (1 << 6)) != 0; }
inline bool testTMode(int op) { return (luaP_opmodes[op] & (1 << 7)) != 0; }
