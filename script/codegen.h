// The code generator: instructions, constants, registers and jump lists of the function being
// compiled, driven by the parser.
#pragma once

#include "script/opcodes.h"
#include "script/parser.h"

// Marks the end of a jump list.
constexpr int NO_JUMP = -1;

// Binary operators; codes 0-18 are the arithmetic operator codes (opcode = 13 + code).
enum BinOpr {
    OPR_ADD,
    OPR_SUB,
    OPR_MUL,
    OPR_DIV,
    OPR_MOD,
    OPR_POW,
    OPR_BAND,
    OPR_BOR,
    OPR_BXOR,
    OPR_SHL,
    OPR_SHR,
    OPR_LSHR,
    OPR_ROTL,
    OPR_ROTR,
    OPR_BNOT, // unary only
    OPR_IDIV,
    OPR_PEEK,  // unary only
    OPR_PEEK2, // unary only
    OPR_PEEK4, // unary only
    OPR_CONCAT,
    OPR_EQ,
    OPR_LT,
    OPR_LE,
    OPR_NE,
    OPR_GT,
    OPR_GE,
    OPR_AND,
    OPR_OR,
    OPR_NOBINOPR
};

// Unary operators; the bitwise not and memory reads share the binary numbering.
enum UnOpr {
    OPR_MINUS = 0,
    OPR_NOT = 1,
    OPR_LEN = 2,
    OPR_UBNOT = OPR_BNOT,
    OPR_UPEEK = OPR_PEEK,
    OPR_UPEEK2 = OPR_PEEK2,
    OPR_UPEEK4 = OPR_PEEK4,
    OPR_NOUNOPR = 19
};

// Registers available to one function.
constexpr int MAXREGS = 250;

inline Instruction &getcode(FuncState *fs, const expdesc *e) { return fs->f->code[e->u.info]; }

int luaK_code(FuncState *fs, Instruction i);
int luaK_codeABC(FuncState *fs, OpCode o, int a, int b, int c);
int luaK_codeABx(FuncState *fs, OpCode o, int a, unsigned int bc);
inline int luaK_codeAsBx(FuncState *fs, OpCode o, int a, int sbx) {
    return luaK_codeABx(fs, o, a, static_cast<unsigned>(sbx + MAXARG_sBx));
}
int luaK_codek(FuncState *fs, int reg, int k);
void luaK_fixline(FuncState *fs, int line);
void luaK_nil(FuncState *fs, int from, int n);
void luaK_reserveregs(FuncState *fs, int n);
void luaK_checkstack(FuncState *fs, int n);
int luaK_stringK(FuncState *fs, TString *s);
int luaK_numberK(FuncState *fs, lua_Number r);
void luaK_dischargevars(FuncState *fs, expdesc *e);
int luaK_exp2anyreg(FuncState *fs, expdesc *e);
void luaK_exp2anyregup(FuncState *fs, expdesc *e);
void luaK_exp2nextreg(FuncState *fs, expdesc *e);
void luaK_exp2val(FuncState *fs, expdesc *e);
int luaK_exp2RK(FuncState *fs, expdesc *e);
void luaK_self(FuncState *fs, expdesc *e, expdesc *key);
void luaK_indexed(FuncState *fs, expdesc *t, expdesc *k);
void luaK_goiftrue(FuncState *fs, expdesc *e);
void luaK_goiffalse(FuncState *fs, expdesc *e);
void luaK_storevar(FuncState *fs, expdesc *var, expdesc *e);
void luaK_setreturns(FuncState *fs, expdesc *e, int nresults);
void luaK_setoneret(FuncState *fs, expdesc *e);
inline void luaK_setmultret(FuncState *fs, expdesc *e) { luaK_setreturns(fs, e, LUA_MULTRET); }
int luaK_jump(FuncState *fs);
void luaK_ret(FuncState *fs, int first, int nret);
void luaK_patchlist(FuncState *fs, int list, int target);
void luaK_patchtohere(FuncState *fs, int list);
void luaK_patchclose(FuncState *fs, int list, int level);
inline void luaK_jumpto(FuncState *fs, int target) { luaK_patchlist(fs, luaK_jump(fs), target); }
void luaK_concat(FuncState *fs, int *l1, int l2);
int luaK_getlabel(FuncState *fs);
void luaK_prefix(FuncState *fs, UnOpr op, expdesc *e, int line);
void luaK_infix(FuncState *fs, BinOpr op, expdesc *v);
void luaK_posfix(FuncState *fs, BinOpr op, expdesc *e1, expdesc *e2, int line);
void luaK_setlist(FuncState *fs, int base, int nelems, int tostore);
