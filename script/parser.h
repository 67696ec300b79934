// The parser: one pass over the tokens, driving the code generator, producing the main
// function's prototype with its nested prototypes.
#pragma once

#include "script/lexer.h"
#include "script/object.h"
#include "script/zio.h"

// Kinds of expression descriptions.
enum expkind {
    VVOID,      // no value (an empty list, or the end of one)
    VNIL,
    VTRUE,
    VFALSE,
    VK,         // constant u.info
    VKNUM,      // numeral u.nval
    VNONRELOC,  // value in register u.info
    VLOCAL,     // local variable in register u.info
    VUPVAL,     // upvalue u.info
    VINDEXED,   // u.ind: table t (register or upvalue, by vt) indexed by RK idx
    VJMP,       // comparison; u.info is its jump
    VRELOCABLE, // instruction u.info whose result register is still open
    VCALL,      // call instruction u.info
    VVARARG,    // vararg instruction u.info
};

inline bool vkisvar(expkind k) { return VLOCAL <= k && k <= VINDEXED; }
inline bool vkisinreg(expkind k) { return k == VNONRELOC || k == VLOCAL; }

struct expdesc {
    expkind k;
    union {
        struct {
            short idx;  // key: register or RK constant
            lu_byte t;  // table: register or upvalue
            lu_byte vt; // VLOCAL or VUPVAL
        } ind;
        int info;
        lua_Number nval;
    } u;
    int t; // jumps taken when the expression is true
    int f; // jumps taken when it is false
};

// An active local: index of its record in the prototype's local-variable list.
struct Vardesc {
    short idx;
};

// A pending goto or an active label.
struct Labeldesc {
    TString *name;
    int pc;
    int line;
    lu_byte nactvar; // active locals at that point
};

struct Labellist {
    Labeldesc *arr;
    int n;
    int size;
};

// Lists shared by all functions of one compilation; owned by the parser's caller.
struct Dyndata {
    struct {
        Vardesc *arr;
        int n;
        int size;
    } actvar;
    Labellist gt;
    Labellist label;
};

struct BlockCnt;

// State of one function being compiled.
struct FuncState {
    Proto *f;
    Table *h;         // constant cache; also anchors the function's strings
    FuncState *prev;  // enclosing function
    LexState *ls;
    BlockCnt *bl;     // innermost open block
    int pc;           // next instruction
    int lasttarget;   // pc of the last jump target
    int jpc;          // pending jumps to pc
    int nk;           // constants
    int np;           // nested prototypes
    int firstlocal;   // index of this function's first local in dyd->actvar
    short nlocvars;   // local-variable records in f
    lu_byte nactvar;  // active locals
    lu_byte nups;     // upvalues
    lu_byte freereg;  // first free register
};

constexpr int MAXVARS = 200;
constexpr int MAXUPVAL = 255;

// Compiles the text read from z (its first character already read) under the chunk name; the
// main closure is returned and left on the stack. Errors are thrown with LUA_ERRSYNTAX.
LClosure *luaY_parser(lua_State *L, ZIO *z, Mbuffer *buff, Dyndata *dyd, const char *name, int firstchar);
