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
// compiler writes. Besides the range of every register, constant, upvalue, nested function and
// jump, the interpreter relies on:
// - the pairs: LOADKX and SETLIST with C = 0 read the EXTRAARG after them, a test performs the
//   JMP after it, TFORCALL runs the TFORLOOP after it; the second of a pair is reached only
//   from the first;
// - the stack top: an instruction with open results (a call wanting all results, all extra
//   arguments, a tail call into a native function) leaves the top above them for the next
//   instruction, which takes the values up to it (B = 0); anywhere else the top is the frame's;
// - a generic loop's call delivering at least one result (the pairs loop's in-place step);
// - a numeric loop's step finding the numbers its FORPREP left in the loop's three registers.

bool is_test(int op) {
    return op == OP_EQ || op == OP_LT || op == OP_LE || op == OP_TEST || op == OP_TESTSET;
}

// Takes the values up to the stack top.
bool takes_open(Instruction i) {
    switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_RETURN:
    case OP_SETLIST: return GETARG_B(i) == 0;
    default: return false;
    }
}

// Leaves the values up to the stack top for the next instruction.
bool leaves_open(Instruction i) {
    switch (GET_OPCODE(i)) {
    case OP_CALL: return GETARG_C(i) == 0;
    case OP_VARARG: return GETARG_B(i) == 0;
    case OP_TAILCALL: return true;
    default: return false;
    }
}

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
    void in_code(int pc) const { need(pc >= 0 && pc < f->sizecode); }
    Instruction at(int pc) const {
        in_code(pc);
        return f->code[pc];
    }
    // Where a jump or skip lands: never on the second of a pair, nor on an instruction that
    // takes an open top (which only the instruction before it leaves).
    void jump_to(int pc) const {
        const Instruction i = at(pc);
        const int op = GET_OPCODE(i);
        need(op != OP_EXTRAARG && op != OP_TFORLOOP && !takes_open(i));
        need(op != OP_JMP || pc == 0 || !is_test(GET_OPCODE(f->code[pc - 1])));
    }
    // The instruction after one with open results, which start at register first.
    void open_feeds_next(int pc, int first) const {
        const Instruction i = at(pc + 1);
        const int a = GETARG_A(i);
        need(takes_open(i));
        switch (GET_OPCODE(i)) {
        case OP_CALL:
        case OP_TAILCALL:
        case OP_SETLIST: need(a < first && GET_OPCODE(f->code[pc]) != OP_TAILCALL); break;
        default: need(a <= first); break; // RETURN
        }
    }
    void instruction(int pc) const;
    void numeric_loops() const;
};

void Checker::instruction(int pc) const {
    const Instruction i = f->code[pc];
    const int op = GET_OPCODE(i);
    const int a = GETARG_A(i), b = GETARG_B(i), cc = GETARG_C(i);
    const int prev = pc > 0 ? GET_OPCODE(f->code[pc - 1]) : -1;
    bool falls_through = true;
    if (takes_open(i)) need(pc > 0 && leaves_open(f->code[pc - 1]));
    switch (op) {
    case OP_MOVE:
    case OP_UNM:
    case OP_NOT:
    case OP_LEN:
        reg(a);
        reg(b);
        break;
    case OP_LOADK:
        reg(a);
        need(GETARG_Bx(i) < f->sizek);
        break;
    case OP_LOADKX: // its EXTRAARG checks the rest
        reg(a);
        need(GET_OPCODE(at(pc + 1)) == OP_EXTRAARG && GETARG_Ax(f->code[pc + 1]) < f->sizek);
        break;
    case OP_LOADBOOL:
        reg(a);
        if (cc) {
            jump_to(pc + 2);
            falls_through = false;
        }
        break;
    case OP_LOADNIL: reg(a + b); break;
    case OP_GETUPVAL:
    case OP_SETUPVAL:
        reg(a);
        upval(b);
        break;
    case OP_GETTABUP:
        reg(a);
        upval(b);
        rk(cc);
        break;
    case OP_GETTABLE:
        reg(a);
        reg(b);
        rk(cc);
        break;
    case OP_SETTABUP:
        upval(a);
        rk(b);
        rk(cc);
        break;
    case OP_SETTABLE:
        reg(a);
        rk(b);
        rk(cc);
        break;
    case OP_NEWTABLE: reg(a); break;
    case OP_SELF:
        reg(a + 1);
        reg(b);
        rk(cc);
        break;
    case OP_CONCAT:
        reg(a);
        need(b < cc);
        reg(cc);
        break;
    case OP_JMP:
        need(a <= f->maxstacksize); // closes upvalues from register a - 1
        jump_to(pc + 1 + GETARG_sBx(i));
        falls_through = false;
        break;
    case OP_EQ:
    case OP_LT:
    case OP_LE:
    case OP_TEST:
    case OP_TESTSET:
        if (op == OP_TEST || op == OP_TESTSET) {
            reg(a);
            if (op == OP_TESTSET) reg(b);
        } else {
            rk(b);
            rk(cc);
        }
        need(GET_OPCODE(at(pc + 1)) == OP_JMP); // performed at once on one outcome
        jump_to(pc + 2);                        // skipped on the other
        break;
    case OP_CALL:
        reg(a);
        if (b != 0) reg(a + b - 1);
        if (cc >= 2) reg(a + cc - 2);
        if (cc == 0) open_feeds_next(pc, a);
        break;
    case OP_TAILCALL: // a native function returns here, its results open for the RETURN
        reg(a);
        if (b != 0) reg(a + b - 1);
        open_feeds_next(pc, a);
        break;
    case OP_RETURN:
        reg(a);
        if (b >= 2) reg(a + b - 2);
        falls_through = false;
        break;
    case OP_FORLOOP:
    case OP_FORPREP:
        reg(a + 3);
        jump_to(pc + 1 + GETARG_sBx(i));
        falls_through = (op == OP_FORLOOP);
        break;
    case OP_TFORCALL:
        reg(a + 5); // the call's function and arguments go to a + 3 .. a + 5
        need(cc >= 1);
        reg(a + 2 + cc);
        need(GET_OPCODE(at(pc + 1)) == OP_TFORLOOP); // run at once after the call
        break;
    case OP_TFORLOOP: // only as the second of its pair
        need(prev == OP_TFORCALL && GETARG_A(f->code[pc - 1]) + 2 == a);
        reg(a + 1);
        jump_to(pc + 1 + GETARG_sBx(i));
        break;
    case OP_SETLIST:
        reg(a);
        if (b != 0) reg(a + b);
        if (cc == 0) need(GET_OPCODE(at(pc + 1)) == OP_EXTRAARG && GETARG_Ax(f->code[pc + 1]) > 0);
        break;
    case OP_CLOSURE:
        reg(a);
        need(GETARG_Bx(i) < f->sizep);
        break;
    case OP_VARARG:
        need(f->is_vararg != 0); // extra arguments exist only in a vararg frame
        reg(a);
        if (b >= 2) reg(a + b - 2);
        if (b == 0) open_feeds_next(pc, a);
        break;
    case OP_EXTRAARG: // only as the second of its pair
        need(prev == OP_LOADKX || (prev == OP_SETLIST && GETARG_C(f->code[pc - 1]) == 0));
        break;
    default:
        if (op >= OP_ADD && op <= OP_PEEK4) {
            reg(a);
            rk(b);
            rk(cc);
            break;
        }
        fail(); // no such opcode
    }
    if (falls_through) in_code(pc + 1);
}

// Register sets of one frame: bit r of word r / 64.
using RegWord = uint64_t;

void regs_clear(RegWord *s, int words, int lo, int hi) {
    if (lo < 0) lo = 0;
    for (int w = 0; w < words; w++) {
        const int first = w * 64;
        const int l = lo > first ? lo - first : 0;
        const int h = hi < first + 63 ? hi - first : 63;
        if (l <= h) s[w] &= ~((~RegWord(0) >> (63 - h)) & (~RegWord(0) << l));
    }
}

bool regs_has(const RegWord *s, int r) { return (s[r / 64] >> (r % 64)) & 1; }
void regs_add(RegWord *s, int r) { s[r / 64] |= RegWord(1) << (r % 64); }

// Follows every path through the code of a function with numeric loops and refuses it when
// a FORLOOP can be reached without its three numbers standing as FORPREP or the FORLOOP itself
// left them. Per instruction it keeps the registers an open upvalue may hold (a closure made
// in this frame can write them from anywhere) and the registers where a loop's numbers stand.
// Writing one of the three registers, or an open upvalue on one of them, ends the loop's
// numbers there.
void Checker::numeric_loops() const {
    const int n = f->sizecode;
    bool any = false;
    for (int pc = 0; pc < n && !any; pc++) any = GET_OPCODE(f->code[pc]) == OP_FORLOOP;
    if (!any) return;
    const int words = f->maxstacksize / 64 + 1;
    const int width = 2 * words; // open registers, then loop registers
    const size_t per_pc = sizeof(RegWord) * size_t(width) + sizeof(int) + 1;
    if (size_t(n) > MAX_SIZET / per_pc) luaM_toobig(S->L);
    // The string buffer is free once the chunk is read; it is freed with the loader's.
    RegWord *states = reinterpret_cast<RegWord *>(luaZ_openspace(S->L, S->b, size_t(n) * per_pc));
    int *work = reinterpret_cast<int *>(states + size_t(n) * size_t(width));
    lu_byte *seen = reinterpret_cast<lu_byte *>(work + n); // 1 reached, 2 waiting in work
    std::memset(seen, 0, size_t(n));
    RegWord cur[2 * (MAXARG_A / 64 + 1)];
    RegWord *open = cur, *loops = cur + words;
    int nwork = 0;
    auto flow_to = [&](int pc) {
        RegWord *s = states + size_t(pc) * size_t(width);
        bool changed = seen[pc] == 0;
        for (int w = 0; w < words; w++) {
            const RegWord o = changed ? open[w] : s[w] | open[w];
            const RegWord l = changed ? loops[w] : s[words + w] & loops[w];
            if (!changed && o == s[w] && l == s[words + w]) continue;
            changed = true;
            s[w] = o;
            s[words + w] = l;
        }
        if (changed && !(seen[pc] & 2)) work[nwork++] = pc;
        if (changed) seen[pc] |= 3;
    };
    std::memset(cur, 0, sizeof cur);
    flow_to(0);
    while (nwork > 0) {
        const int pc = work[--nwork];
        seen[pc] &= lu_byte(~2);
        std::memcpy(cur, states + size_t(pc) * size_t(width), sizeof(RegWord) * size_t(width));
        const Instruction i = f->code[pc];
        const int op = GET_OPCODE(i);
        const int a = GETARG_A(i), b = GETARG_B(i), cc = GETARG_C(i);
        auto writes = [&](int lo, int hi) {
            if (lo <= hi) regs_clear(loops, words, lo - 2, hi);
        };
        switch (op) {
        case OP_FORPREP:
            writes(a, a + 2);
            regs_add(loops, a);
            break;
        case OP_FORLOOP:
            need(regs_has(loops, a));
            writes(a, a + 3);
            regs_add(loops, a); // its own numbers
            break;
        case OP_JMP:
            if (a > 0) regs_clear(open, words, a - 1, MAXARG_A);
            break;
        case OP_CLOSURE: {
            writes(a, a);
            const Proto *p = f->p[GETARG_Bx(i)];
            for (int u = 0; u < p->sizeupvalues; u++) { // the nested check refuses the others
                const Upvaldesc &uv = p->upvalues[u];
                if (uv.instack && uv.idx < f->maxstacksize) regs_add(open, uv.idx);
            }
            break;
        }
        case OP_CALL:
        case OP_TAILCALL: writes(a, MAXARG_A); break; // the results, the callee's frame
        case OP_VARARG: writes(a, b == 0 ? MAXARG_A : a + b - 2); break;
        case OP_LOADNIL: writes(a, a + b); break;
        case OP_SELF: writes(a, a + 1); break;
        case OP_CONCAT:
            writes(a, a);
            writes(b, MAXARG_A); // joined in place, a metamethod's frame above them
            break;
        case OP_TFORCALL: writes(a + 3, MAXARG_A); break; // the results, the callee's frame
        case OP_SETTABUP:
        case OP_SETTABLE:
        case OP_SETUPVAL:
        case OP_SETLIST:
        case OP_EQ:
        case OP_LT:
        case OP_LE:
        case OP_TEST:
        case OP_RETURN:
        case OP_EXTRAARG: break;
        default: writes(a, a); break;
        }
        // A loop's numbers in reach of an open upvalue are not its own any more.
        for (int w = 0; w < words; w++) {
            RegWord reach = open[w];
            for (int k = 1; k <= 2; k++) {
                reach |= open[w] >> k;
                if (w + 1 < words) reach |= open[w + 1] << (64 - k);
            }
            loops[w] &= ~reach;
        }
        switch (op) {
        case OP_RETURN: break;
        case OP_JMP:
        case OP_FORPREP: flow_to(pc + 1 + GETARG_sBx(i)); break;
        case OP_FORLOOP:
        case OP_TFORLOOP:
            flow_to(pc + 1);
            flow_to(pc + 1 + GETARG_sBx(i));
            break;
        case OP_LOADBOOL: flow_to(cc ? pc + 2 : pc + 1); break;
        case OP_EQ:
        case OP_LT:
        case OP_LE:
        case OP_TEST:
        case OP_TESTSET:
            flow_to(pc + 1);
            flow_to(pc + 2);
            break;
        default: flow_to(pc + 1); break;
        }
    }
}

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
    for (int pc = 0; pc < n; pc++) c.instruction(pc);
    c.numeric_loops();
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
