// Loading binary chunks, with the check of every loaded function, and writing them.
//
// All multi-byte fields are little-endian whatever the host; string lengths are as wide as the
// host's size_t (header byte 8), so chunks of the 32- and 64-bit builds do not load on each other.
#include "script/undump.h"

#include <cstring>

#include "script/func.h"
#include "script/gc.h"
#include "script/memory.h"
#include "script/opcodes.h"
#include "script/parser.h"
#include "script/state.h"
#include "script/strings.h"

namespace {

// Nested functions deeper than the compiler can write are refused (and the loader's recursion
// stays bounded).
constexpr int MAX_NESTING = LUAI_MAXCCALLS;

struct LoadState {
    lua_State *L;
    ZIO *Z;
    Mbuffer *b;
    const char *name;
};

[[noreturn]] void error(LoadState *S, const char *why) {
    luaO_pushfstring(S->L, "%s: %s precompiled chunk", S->name, why);
    luaD_throw(S->L, LUA_ERRSYNTAX);
}

void LoadBlock(LoadState *S, void *dst, size_t n) {
    if (luaZ_read(S->Z, dst, n) != 0) error(S, "truncated");
}

int LoadByte(LoadState *S) {
    const int c = zgetc(S->Z);
    if (c == EOZ) error(S, "truncated");
    return c;
}

uint32_t LoadU32(LoadState *S) {
    uint8_t b[4];
    LoadBlock(S, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

int LoadInt(LoadState *S) { return int(int32_t(LoadU32(S))); }

// A count: never negative, at most limit.
int LoadCount(LoadState *S, int limit) {
    const int n = LoadInt(S);
    if (n < 0 || n > limit) error(S, "corrupted");
    return n;
}

size_t LoadSize(LoadState *S) {
    uint8_t b[sizeof(size_t)];
    LoadBlock(S, b, sizeof b);
    size_t v = 0;
    for (size_t i = sizeof b; i-- > 0;) v = (v << 8) | b[i];
    return v;
}

// A string, or null for the length 0.
TString *LoadStringTov(LoadState *S) {
    const size_t size = LoadSize(S);
    if (size == 0) return nullptr;
    char *s = luaZ_openspace(S->L, S->b, size);
    LoadBlock(S, s, size);
    return luaS_newlstr(S->L, s, size - 1); // the stored terminator is not part of it
}

void LoadFunction(LoadState *S, Proto *f, int depth);

void LoadConstants(LoadState *S, Proto *f, int depth) {
    lua_State *L = S->L;
    int n = LoadCount(S, MAXARG_Ax + 1);
    f->k = luaM_newvector<lua_Value>(L, size_t(n));
    f->sizek = n;
    for (int i = 0; i < n; i++) setnilvalue(&f->k[i]);
    for (int i = 0; i < n; i++) {
        lua_Value *o = &f->k[i];
        switch (LoadByte(S)) {
        case LUA_TNIL: break;
        case LUA_TBOOLEAN: setbvalue(o, LoadByte(S)); break;
        case LUA_TNUMBER: setnvalue(o, lua_Number(LoadU32(S))); break;
        case LUA_TSTRING: {
            TString *ts = LoadStringTov(S);
            if (ts == nullptr) error(S, "corrupted"); // a constant string is never missing
            setsvalue2n(L, o, ts);
            luaC_objbarrier(L, f, ts);
            break;
        }
        default: break; // an unknown constant stays nil
        }
    }
    n = LoadCount(S, MAXARG_Bx + 1);
    f->p = luaM_newvector<Proto *>(L, size_t(n));
    f->sizep = n;
    for (int i = 0; i < n; i++) f->p[i] = nullptr;
    for (int i = 0; i < n; i++) {
        f->p[i] = luaF_newproto(L);
        luaC_objbarrier(L, f, f->p[i]);
        LoadFunction(S, f->p[i], depth + 1);
    }
}

void LoadUpvalues(LoadState *S, Proto *f) {
    const int n = LoadCount(S, MAXUPVAL);
    f->upvalues = luaM_newvector<Upvaldesc>(S->L, size_t(n));
    f->sizeupvalues = n;
    for (int i = 0; i < n; i++) f->upvalues[i].name = nullptr;
    for (int i = 0; i < n; i++) {
        f->upvalues[i].instack = lu_byte(LoadByte(S));
        f->upvalues[i].idx = lu_byte(LoadByte(S));
    }
}

void LoadDebug(LoadState *S, Proto *f) {
    lua_State *L = S->L;
    f->source = LoadStringTov(S);
    if (f->source) luaC_objbarrier(L, f, f->source);
    int n = LoadCount(S, MAX_INT);
    f->lineinfo = luaM_newvector<int>(L, size_t(n));
    f->sizelineinfo = n;
    for (int i = 0; i < n; i++) f->lineinfo[i] = LoadInt(S);
    n = LoadCount(S, MAX_INT);
    f->locvars = luaM_newvector<LocVar>(L, size_t(n));
    f->sizelocvars = n;
    for (int i = 0; i < n; i++) f->locvars[i].varname = nullptr;
    for (int i = 0; i < n; i++) {
        TString *name = LoadStringTov(S);
        f->locvars[i].varname = name;
        if (name) luaC_objbarrier(L, f, name);
        f->locvars[i].startpc = LoadInt(S);
        f->locvars[i].endpc = LoadInt(S);
        if (f->locvars[i].startpc < 0 || f->locvars[i].endpc < 0) error(S, "corrupted");
    }
    n = LoadCount(S, f->sizeupvalues); // names only for upvalues that exist
    for (int i = 0; i < n; i++) {
        TString *name = LoadStringTov(S);
        f->upvalues[i].name = name;
        if (name) luaC_objbarrier(L, f, name);
    }
}

void LoadFunction(LoadState *S, Proto *f, int depth) {
    if (depth > MAX_NESTING) error(S, "corrupted");
    f->linedefined = LoadInt(S);
    f->lastlinedefined = LoadInt(S);
    if (f->linedefined < 0 || f->lastlinedefined < 0) error(S, "corrupted");
    f->numparams = lu_byte(LoadByte(S));
    f->is_vararg = lu_byte(LoadByte(S));
    f->maxstacksize = lu_byte(LoadByte(S));
    const int n = LoadCount(S, MAX_INT);
    f->code = luaM_newvector<Instruction>(S->L, size_t(n));
    f->sizecode = n;
    for (int i = 0; i < n; i++) f->code[i] = LoadU32(S);
    LoadConstants(S, f, depth);
    LoadUpvalues(S, f);
    LoadDebug(S, f);
}

void LoadHeader(LoadState *S) {
    lu_byte h[LUAC_HEADERSIZE];
    lu_byte s[LUAC_HEADERSIZE];
    luaU_header(h);
    s[0] = h[0]; // the escape byte, read by the caller
    LoadBlock(S, s + 1, LUAC_HEADERSIZE - 1);
    if (std::memcmp(h, s, LUAC_HEADERSIZE) == 0) return;
    if (std::memcmp(h, s, 4) != 0) error(S, "not a");
    if (std::memcmp(h, s, 6) != 0) error(S, "version mismatch in");
    if (std::memcmp(h, s, 12) != 0) error(S, "incompatible");
    error(S, "corrupted");
}

// ---------------------------------------------------------------------------------------------
// The check of a loaded function: what the interpreter takes on trust, in the forms the
// compiler writes. parent is the enclosing function (null for the main function).

struct Checker {
    LoadState *S;
    const Proto *f;

    [[noreturn]] void fail() const { error(S, "corrupted"); }
    void need(bool ok) const {
        if (!ok) fail();
    }
    void reg(int r) const { need(r >= 0 && r < f->maxstacksize); }
    void rk(int x) const {
        if (ISK(x))
            need(INDEXK(x) < f->sizek);
        else
            reg(x);
    }
    void upval(int u) const { need(u < f->sizeupvalues); }
    void target(int pc) const { need(pc >= 0 && pc < f->sizecode); }
    OpCode op_at(int pc) const {
        target(pc);
        return GET_OPCODE(f->code[pc]);
    }
    // Instructions that take the values up to the stack top, which an instruction with open
    // results (a call wanting all results, or all extra arguments) leaves for the next one.
    // The top stands where the producer's first result went (first).
    void consumer_follows(int pc, int first) const {
        target(pc + 1);
        const Instruction i = f->code[pc + 1];
        const int a = GETARG_A(i);
        switch (GET_OPCODE(i)) {
        case OP_CALL:
        case OP_TAILCALL:
        case OP_SETLIST: need(GETARG_B(i) == 0 && a < first); break;
        case OP_RETURN: need(GETARG_B(i) == 0 && a <= first); break;
        default: fail();
        }
    }
};

void check_function(LoadState *S, const Proto *f, const Proto *parent) {
    const Checker c{S, f};
    const int n = f->sizecode;
    c.need(n > 0 && f->numparams <= f->maxstacksize);
    c.need(f->sizelineinfo == 0 || f->sizelineinfo == n);
    for (int i = 0; i < f->sizelocvars; i++) c.need(f->locvars[i].varname != nullptr);
    for (int i = 0; i < f->sizeupvalues; i++) {
        const Upvaldesc &uv = f->upvalues[i];
        if (parent == nullptr) break; // the main function's upvalues are made fresh
        c.need(uv.instack <= 1);
        c.need(uv.instack ? uv.idx < parent->maxstacksize : uv.idx < parent->sizeupvalues);
    }
    for (int pc = 0; pc < n; pc++) {
        const Instruction i = f->code[pc];
        const int op = GET_OPCODE(i);
        const int a = GETARG_A(i), b = GETARG_B(i), cc = GETARG_C(i);
        bool falls_through = true;
        switch (op) {
        case OP_MOVE:
        case OP_UNM:
        case OP_NOT:
        case OP_LEN:
            c.reg(a);
            c.reg(b);
            break;
        case OP_LOADK:
            c.reg(a);
            c.need(GETARG_Bx(i) < f->sizek);
            break;
        case OP_LOADKX:
            c.reg(a);
            c.need(c.op_at(pc + 1) == OP_EXTRAARG && GETARG_Ax(f->code[pc + 1]) < f->sizek);
            c.target(pc + 2);
            break;
        case OP_LOADBOOL:
            c.reg(a);
            if (cc) c.target(pc + 2);
            break;
        case OP_LOADNIL: c.reg(a + b); break;
        case OP_GETUPVAL:
        case OP_SETUPVAL:
            c.reg(a);
            c.upval(b);
            break;
        case OP_GETTABUP:
            c.reg(a);
            c.upval(b);
            c.rk(cc);
            break;
        case OP_GETTABLE:
            c.reg(a);
            c.reg(b);
            c.rk(cc);
            break;
        case OP_SETTABUP:
            c.upval(a);
            c.rk(b);
            c.rk(cc);
            break;
        case OP_SETTABLE:
            c.reg(a);
            c.rk(b);
            c.rk(cc);
            break;
        case OP_NEWTABLE: c.reg(a); break;
        case OP_SELF:
            c.reg(a + 1);
            c.reg(b);
            c.rk(cc);
            break;
        case OP_CONCAT:
            c.reg(a);
            c.need(b < cc);
            c.reg(cc);
            break;
        case OP_JMP:
            c.need(a <= f->maxstacksize); // closes upvalues from register a - 1
            c.target(pc + 1 + GETARG_sBx(i));
            falls_through = false;
            break;
        case OP_EQ:
        case OP_LT:
        case OP_LE:
        case OP_TEST:
        case OP_TESTSET:
            if (op == OP_TEST || op == OP_TESTSET) {
                c.reg(a);
                if (op == OP_TESTSET) c.reg(b);
            } else {
                c.rk(b);
                c.rk(cc);
            }
            c.need(c.op_at(pc + 1) == OP_JMP); // performed at once on one outcome
            c.target(pc + 2);                  // skipped on the other
            break;
        case OP_CALL:
            c.reg(a);
            if (b != 0) c.reg(a + b - 1);
            if (cc >= 2) c.reg(a + cc - 2);
            if (cc == 0) c.consumer_follows(pc, a);
            break;
        case OP_TAILCALL:
            c.reg(a);
            if (b != 0) c.reg(a + b - 1);
            break; // a native function returns here
        case OP_RETURN:
            c.reg(a);
            if (b >= 2) c.reg(a + b - 2);
            falls_through = false;
            break;
        case OP_FORLOOP:
        case OP_FORPREP:
            c.reg(a + 3);
            c.target(pc + 1 + GETARG_sBx(i));
            falls_through = (op == OP_FORLOOP);
            break;
        case OP_TFORCALL:
            c.reg(a + 5); // the call's function and arguments go to a + 3 .. a + 5
            c.reg(a + 2 + cc);
            c.need(c.op_at(pc + 1) == OP_TFORLOOP); // run at once after the call
            break;
        case OP_TFORLOOP:
            c.reg(a + 1);
            c.target(pc + 1 + GETARG_sBx(i));
            break;
        case OP_SETLIST:
            c.reg(a);
            if (b != 0) c.reg(a + b);
            if (cc == 0) {
                c.need(c.op_at(pc + 1) == OP_EXTRAARG);
                c.target(pc + 2);
                falls_through = false;
            }
            break;
        case OP_CLOSURE:
            c.reg(a);
            c.need(GETARG_Bx(i) < f->sizep);
            break;
        case OP_VARARG:
            c.need(f->is_vararg != 0); // extra arguments exist only in a vararg frame
            c.reg(a);
            if (b >= 2) c.reg(a + b - 2);
            if (b == 0) c.consumer_follows(pc, a);
            break;
        case OP_EXTRAARG: break;
        default:
            if (op >= OP_ADD && op <= OP_PEEK4) {
                c.reg(a);
                c.rk(b);
                c.rk(cc);
                break;
            }
            c.fail(); // no such opcode
        }
        if (falls_through) c.target(pc + 1);
    }
    for (int i = 0; i < f->sizep; i++) check_function(S, f->p[i], f);
}

// ---------------------------------------------------------------------------------------------
// Writing.

struct DumpState {
    lua_State *L;
    lua_Writer writer;
    void *data;
    int strip;
    int status;
};

void DumpBlock(const void *b, size_t size, DumpState *D) {
    if (D->status == 0) D->status = D->writer(D->L, b, size, D->data);
}

void DumpByte(int x, DumpState *D) {
    const uint8_t c = uint8_t(x);
    DumpBlock(&c, 1, D);
}

void DumpU32(uint32_t x, DumpState *D) {
    const uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
    DumpBlock(b, 4, D);
}

void DumpInt(int x, DumpState *D) { DumpU32(uint32_t(x), D); }

void DumpSize(size_t x, DumpState *D) {
    uint8_t b[sizeof(size_t)];
    for (uint8_t &byte : b) {
        byte = uint8_t(x);
        x >>= 8;
    }
    DumpBlock(b, sizeof b, D);
}

void DumpString(const TString *s, DumpState *D) {
    if (s == nullptr) {
        DumpSize(0, D);
        return;
    }
    const size_t size = size_t(s->len) + 1; // with the terminator
    DumpSize(size, D);
    DumpBlock(getstr(s), size, D);
}

void DumpFunction(const Proto *f, DumpState *D) {
    DumpInt(f->linedefined, D);
    DumpInt(f->lastlinedefined, D);
    DumpByte(f->numparams, D);
    DumpByte(f->is_vararg, D);
    DumpByte(f->maxstacksize, D);
    DumpInt(f->sizecode, D);
    for (int i = 0; i < f->sizecode; i++) DumpU32(f->code[i], D);
    DumpInt(f->sizek, D);
    for (int i = 0; i < f->sizek; i++) {
        const lua_Value *o = &f->k[i];
        const int t = ttypenv(o);
        DumpByte(t, D);
        switch (t) {
        case LUA_TBOOLEAN: DumpByte(bvalue(o), D); break;
        case LUA_TNUMBER: DumpU32(uint32_t(nvalue(o)), D); break;
        case LUA_TSTRING: DumpString(rawtsvalue(o), D); break;
        default: break;
        }
    }
    DumpInt(f->sizep, D);
    for (int i = 0; i < f->sizep; i++) DumpFunction(f->p[i], D);
    DumpInt(f->sizeupvalues, D);
    for (int i = 0; i < f->sizeupvalues; i++) {
        DumpByte(f->upvalues[i].instack, D);
        DumpByte(f->upvalues[i].idx, D);
    }
    DumpString(D->strip ? nullptr : f->source, D);
    const int nline = D->strip ? 0 : f->sizelineinfo;
    DumpInt(nline, D);
    for (int i = 0; i < nline; i++) DumpInt(f->lineinfo[i], D);
    const int nloc = D->strip ? 0 : f->sizelocvars;
    DumpInt(nloc, D);
    for (int i = 0; i < nloc; i++) {
        DumpString(f->locvars[i].varname, D);
        DumpInt(f->locvars[i].startpc, D);
        DumpInt(f->locvars[i].endpc, D);
    }
    const int nup = D->strip ? 0 : f->sizeupvalues;
    DumpInt(nup, D);
    for (int i = 0; i < nup; i++) DumpString(f->upvalues[i].name, D);
}

} // namespace

void luaU_header(lu_byte *h) {
    static const lu_byte tail[] = {0x19, 0x93, 0x0D, 0x0A, 0x1A, 0x0A};
    std::memcpy(h, LUA_SIGNATURE, 4);
    h[4] = 0x52;                   // version 5.2
    h[5] = 0;                      // official format
    h[6] = 1;                      // little-endian
    h[7] = 4;                      // int
    h[8] = lu_byte(sizeof(size_t)); // string lengths
    h[9] = 4;                      // Instruction
    h[10] = 4;                     // lua_Number
    h[11] = 1;                     // integral (fixed point)
    std::memcpy(h + 12, tail, sizeof tail);
}

LClosure *luaU_undump(lua_State *L, ZIO *Z, Mbuffer *buff, const char *name) {
    LoadState S;
    if (*name == '@' || *name == '=')
        S.name = name + 1;
    else if (*name == LUA_SIGNATURE[0])
        S.name = "binary string";
    else
        S.name = name;
    S.L = L;
    S.Z = Z;
    S.b = buff;
    LoadHeader(&S);
    LClosure *cl = luaF_newLclosure(L, 1);
    setclLvalue(L, L->top, cl);
    incr_top(L);
    cl->p = luaF_newproto(L);
    luaC_objbarrier(L, cl, cl->p);
    LoadFunction(&S, cl->p, 0);
    check_function(&S, cl->p, nullptr);
    if (cl->p->sizeupvalues != 1) {
        Proto *p = cl->p;
        cl = luaF_newLclosure(L, p->sizeupvalues);
        cl->p = p;
        setclLvalue(L, L->top - 1, cl);
    }
    return cl;
}

int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip) {
    DumpState D{L, w, data, strip, 0};
    lu_byte h[LUAC_HEADERSIZE];
    luaU_header(h);
    DumpBlock(h, LUAC_HEADERSIZE, &D);
    DumpFunction(f, &D);
    return D.status;
}

int lua_dump(lua_State *L, lua_Writer writer, void *data) {
    const lua_Value *o = L->top - 1;
    if (!ttisLclosure(o)) return 1;
    return luaU_dump(L, clLvalue(o)->p, writer, data, 0);
}
