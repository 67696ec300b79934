// The interpreter loop and the generic operations on values.
#include "script/vm.h"

#include <bit>
#include <climits>
#include <cstring>

#include "script/assert.h"
#include "script/call.h"
#include "script/services.h"
#include "script/debug.h"
#include "script/func.h"
#include "script/gc.h"
#include "script/libs.h"
#include "script/opcodes.h"
#include "script/strings.h"
#include "script/table.h"

namespace {

// A script frame whose "<=" fell back to "__lt" with swapped operands keeps this in extra while
// the metamethod runs, so that a resume after a yield inside it negates the result again.
// (extra of a running script frame is otherwise unused.)
constexpr ptrdiff_t LE_BY_SWAPPED_LT = 1;

inline lua_Number wrap_add(lua_Number a, lua_Number b) { return lua_Number(uint32_t(a) + uint32_t(b)); }
inline lua_Number wrap_sub(lua_Number a, lua_Number b) { return lua_Number(uint32_t(a) - uint32_t(b)); }

// Adds cycles to the slice count, wrapping.
inline void charge(int32_t n) { cpu_cycles_slice = int32_t(uint32_t(cpu_cycles_slice) + uint32_t(n)); }

// Calls metamethod f with p1 and p2 (and p3 when no result is wanted); with a result, stores it
// in the stack slot p3. Yieldable when a script frame is running.
void callTM(lua_State *L, const lua_Value *f, const lua_Value *p1, const lua_Value *p2, const lua_Value *p3,
            int hasres) {
    const ptrdiff_t result = hasres ? savestack(L, p3) : 0;
    setobj2s(L, L->top++, f);
    setobj2s(L, L->top++, p1);
    setobj2s(L, L->top++, p2);
    if (!hasres) setobj2s(L, L->top++, p3);
    luaD_call(L, L->top - (4 - hasres), hasres, isLua(L->ci));
    if (hasres) {
        StkId res = restorestack(L, result);
        L->top--;
        setobjs2s(L, res, L->top);
    }
}

// The metamethod of event for p1, else for p2; called with (p1, p2), result in res.
bool call_binTM(lua_State *L, const lua_Value *p1, const lua_Value *p2, StkId res, TMS event) {
    const lua_Value *tm = luaT_gettmbyobj(L, p1, event);
    if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);
    if (ttisnil(tm)) return false;
    callTM(L, tm, p1, p2, res, 1);
    return true;
}

// The shared "__eq" handler of two metatables, or null.
const lua_Value *get_equalTM(lua_State *L, Table *mt1, Table *mt2, TMS event) {
    const lua_Value *tm1 = fasttm(L, mt1, event);
    if (tm1 == nullptr) return nullptr;
    if (mt1 == mt2) return tm1;
    const lua_Value *tm2 = fasttm(L, mt2, event);
    if (tm2 == nullptr) return nullptr;
    return luaV_rawequalobj(tm1, tm2) ? tm1 : nullptr;
}

// -1 when neither operand has a handler for event, else the truth of its result.
int call_orderTM(lua_State *L, const lua_Value *p1, const lua_Value *p2, TMS event) {
    if (!call_binTM(L, p1, p2, L->top, event)) return -1;
    return !l_isfalse(L->top);
}

// Byte-order comparison of two strings that may hold zero bytes.
int l_strcmp(const TString *ls, const TString *rs) {
    const char *l = getstr(ls);
    size_t ll = ls->len;
    const char *r = getstr(rs);
    size_t lr = rs->len;
    for (;;) {
        const int temp = std::strcoll(l, r);
        if (temp != 0) return temp;
        // Equal up to the first zero byte of both.
        size_t len = std::strlen(l);
        if (len == lr) return len == ll ? 0 : 1; // r ends here
        if (len == ll) return -1;                // l ends here, r goes on
        len++;                                   // skip the zero byte
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

// s[key] for a string: a one-character string, or nil.
void index_string(lua_State *L, const lua_Value *s, const lua_Value *key, StkId val) {
    lua_Value tmp;
    const lua_Value *nk = luaV_tonumber(key, &tmp);
    if (nk == nullptr) {
        setnilvalue(val);
        return;
    }
    const TString *ts = tsvalue(s);
    const int64_t len = ts->len;
    int64_t n = ruma7_num2int(nvalue(nk));
    if (n < 0) n += len + 1;
    const int64_t pos = n - 1;
    if (pos < 0 || pos >= len) {
        setnilvalue(val);
        return;
    }
    const ptrdiff_t valr = savestack(L, val);
    const char c = getstr(ts)[pos]; // read first: the collector may run next
    luaC_checkGC(L);
    val = restorestack(L, valr);
    setsvalue2s(L, val, luaS_newlstr(L, &c, 1));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Conversions.

const lua_Value *luaV_tonumber(const lua_Value *obj, lua_Value *n) {
    if (ttisnumber(obj)) return obj;
    lua_Number num;
    if (ttisstring(obj) && luaO_str2d(svalue(obj), tsvalue(obj)->len, &num)) {
        setnvalue(n, num);
        return n;
    }
    return nullptr;
}

int luaV_tostring(lua_State *L, StkId obj) {
    if (!ttisnumber(obj)) return 0;
    char buff[RUMA7_NUMBER_TEXT_SIZE];
    const lua_Number v = nvalue(obj);
    int len;
    if ((v & 0xFFFF) == 0) { // a whole number is its decimal digits (the common case, made quick)
        const int32_t n = ruma7_num2int(v);
        uint32_t u = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
        char digits[8];
        int nd = 0;
        do {
            digits[nd++] = char('0' + u % 10);
            u /= 10;
        } while (u != 0);
        len = 0;
        if (n < 0) buff[len++] = '-';
        while (nd > 0)
            buff[len++] = digits[--nd];
        buff[len] = '\0';
    } else {
        len = ruma7_fixed_to_string(buff, v);
    }
    setsvalue2s(L, obj, luaS_newlstr(L, buff, size_t(len)));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Indexing and assignment.

void luaV_gettable(lua_State *L, const lua_Value *t, const lua_Value *key, StkId val) {
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const lua_Value *tm;
        if (ttistable(t)) {
            Table *h = hvalue(t);
            const lua_Value *res = luaH_get(h, key);
            if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == nullptr) {
                setobj2s(L, val, res);
                return;
            }
        } else if (ttisstring(t)) {
            index_string(L, t, key, val);
            return;
        } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX))) {
            luaG_typeerror(L, t, "index");
        }
        if (ttisfunction(tm)) {
            callTM(L, tm, t, key, val, 1);
            return;
        }
        t = tm; // index the handler in turn
    }
    luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State *L, const lua_Value *t, const lua_Value *key, const lua_Value *val) {
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const lua_Value *tm;
        if (ttistable(t)) {
            Table *h = hvalue(t);
            const lua_Value *oldval = luaH_get(h, key);
            if (!ttisnil(oldval) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
                lua_Value *cell =
                    oldval != luaO_nilobject ? const_cast<lua_Value *>(oldval) : luaH_newkey(L, h, key);
                setobj2t(L, cell, val);
                h->flags = 0;
                luaC_barrierback(L, h, val);
                return;
            }
        } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) {
            luaG_typeerror(L, t, "index");
        }
        if (ttisfunction(tm)) {
            callTM(L, tm, t, key, val, 0);
            return;
        }
        t = tm;
    }
    luaG_runerror(L, "loop in settable");
}

// ---------------------------------------------------------------------------------------------
// Arithmetic, order, equality, length, concatenation.

void luaV_arith(lua_State *L, StkId ra, const lua_Value *rb, const lua_Value *rc, TMS op) {
    lua_Value tempb, tempc;
    const lua_Value *b = luaV_tonumber(rb, &tempb);
    const lua_Value *c = b ? luaV_tonumber(rc, &tempc) : nullptr;
    if (c != nullptr) {
        setnvalue(ra, luaO_arith(int(op) - TM_ADD, nvalue(b), nvalue(c)));
    } else if (!call_binTM(L, rb, rc, ra, op)) {
        luaG_aritherror(L, rb, rc);
    }
}

int luaV_lessthan(lua_State *L, const lua_Value *l, const lua_Value *r) {
    if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) < nvalue(r);
    if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) < 0;
    const int res = call_orderTM(L, l, r, TM_LT);
    if (res < 0) luaG_ordererror(L, l, r);
    return res;
}

int luaV_lessequal(lua_State *L, const lua_Value *l, const lua_Value *r) {
    if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) <= nvalue(r);
    if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) <= 0;
    CallInfo *ci = L->ci;
    const bool mark = isLua(ci); // the interpreter's LE: record the path for a resume
    if (mark) ci->extra = 0;
    int res = call_orderTM(L, l, r, TM_LE);
    if (res >= 0) return res;
    if (mark) ci->extra = LE_BY_SWAPPED_LT;
    res = call_orderTM(L, r, l, TM_LT);
    if (res < 0) luaG_ordererror(L, l, r);
    return !res;
}

int luaV_equalobj_(lua_State *L, const lua_Value *t1, const lua_Value *t2) {
    // Tags are equal. Values that are not objects, short strings, functions and threads are
    // equal exactly when their slots are.
    if (t1->bits == t2->bits) return 1;
    const lua_Value *tm = nullptr;
    switch (ttype(t1)) {
    case LUA_TLNGSTR:
        return luaS_eqlngstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TUSERDATA:
        if (L == nullptr) return 0;
        tm = get_equalTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
        break;
    case LUA_TTABLE:
        if (L == nullptr) return 0;
        tm = get_equalTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
        break;
    default:
        return 0;
    }
    if (tm == nullptr) return 0;
    callTM(L, tm, t1, t2, L->top, 1);
    return !l_isfalse(L->top);
}

void luaV_objlen(lua_State *L, StkId ra, const lua_Value *rb) {
    const lua_Value *tm;
    switch (ttypenv(rb)) {
    case LUA_TTABLE: {
        Table *h = hvalue(rb);
        tm = fasttm(L, h->metatable, TM_LEN);
        if (tm != nullptr) break;
        setnvalue(ra, ruma7_int2num(luaH_getn(h)));
        return;
    }
    case LUA_TSTRING:
        setnvalue(ra, ruma7_int2num(int32_t(tsvalue(rb)->len)));
        return;
    default:
        tm = luaT_gettmbyobj(L, rb, TM_LEN);
        if (ttisnil(tm)) luaG_typeerror(L, rb, "get length of");
        break;
    }
    callTM(L, tm, rb, rb, ra, 1);
}

void luaV_concat(lua_State *L, int total) {
    do {
        StkId top = L->top;
        int n = 2; // values joined by this step
        if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !tostring(L, top - 1)) {
            if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
        } else if (tsvalue(top - 1)->len == 0) {
            (void)tostring(L, top - 2); // the result is the first operand, as a string
        } else if (ttisstring(top - 2) && tsvalue(top - 2)->len == 0) {
            setobjs2s(L, top - 2, top - 1); // the result is the second operand
        } else {
            // As many string-or-number values as there are, joined at once.
            size_t tl = tsvalue(top - 1)->len;
            for (n = 1; n < total && tostring(L, top - n - 1); n++) {
                const size_t l = tsvalue(top - n - 1)->len;
                if (l >= MAX_SIZET - tl) luaG_runerror(L, "string length overflow");
                tl += l;
            }
            char *buffer = luaZ_openspace(L, &G(L)->buff, tl);
            tl = 0;
            for (int j = n; j > 0; j--) {
                const size_t l = tsvalue(top - j)->len;
                std::memcpy(buffer + tl, svalue(top - j), l);
                tl += l;
                charge(int32_t(l / 32));
            }
            setsvalue2s(L, top - n, luaS_newlstr(L, buffer, tl));
        }
        total -= n - 1;
        L->top -= n - 1;
    } while (total > 1);
}

// ---------------------------------------------------------------------------------------------
// Finishing an instruction after a yield inside its metamethod.

void luaV_finishOp(lua_State *L) {
    CallInfo *ci = L->ci;
    StkId base = ci->u.l.base;
    const Instruction inst = *(ci->u.l.savedpc - 1);
    const OpCode op = GET_OPCODE(inst);
    if ((op >= OP_ADD && op <= OP_UNM) || op == OP_LEN || op == OP_GETTABUP || op == OP_GETTABLE ||
        op == OP_SELF) {
        L->top--;
        setobjs2s(L, base + GETARG_A(inst), L->top);
        return;
    }
    switch (op) {
    case OP_EQ:
    case OP_LT:
    case OP_LE: {
        int res = !l_isfalse(L->top - 1);
        L->top--;
        if (op == OP_LE && ci->extra == LE_BY_SWAPPED_LT) res = !res;
        if (res != GETARG_A(inst)) ci->u.l.savedpc++; // skip the jump
        break;
    }
    case OP_CONCAT: {
        StkId top = L->top - 1; // where the metamethod's result landed
        const int b = GETARG_B(inst);
        const int total = int(top - 1 - (base + b)); // values still to join
        setobjs2s(L, top - 2, top);                  // in place of the pair it replaced
        if (total > 1) {
            L->top = top - 1;
            luaV_concat(L, total);
        }
        base = ci->u.l.base;
        setobjs2s(L, base + GETARG_A(inst), L->top - 1);
        L->top = ci->top;
        break;
    }
    case OP_TFORCALL:
        L->top = ci->top;
        break;
    case OP_CALL:
        if (GETARG_C(inst) - 1 >= 0) L->top = ci->top;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// The interpreter loop.

namespace {

// A failed budget test before an instruction of frame ci: drops a forced yield that cannot be
// honoured, lets the instruction run once after a budget yield of this frame, or yields. True
// when it yielded and the loop was entered by the resume itself: the loop then returns to the
// resume instead of unwinding to it (every slice ends so, and a throw costs more than the rest
// of an idle frame).
[[gnu::noinline, gnu::cold]] bool budget_exceeded(lua_State *L, CallInfo *ci) {
    script_assert(ci == L->ci && isLua(ci)); // the loop's frame is the thread's current one
    if (cpu_cycles_slice <= cpu_cycles_slice_max && L->nny > 0) {
        cpu_superyield = 0;
        return false;
    }
    L->yielded_to_escape_slice = 1;
    if (ci->callstatus & CIST_HOOKYIELD) {
        ci->callstatus &= lu_byte(~CIST_HOOKYIELD);
        return false;
    }
    const int at_resume = lua_yieldk(L, 0, 0, nullptr); // raises when the thread cannot yield
    ci->u.l.savedpc--;                                  // the instruction runs on resume
    ci->callstatus |= CIST_HOOKYIELD;
    ci->func = L->top - 1; // no values delivered
    if (at_resume) return true;
    luaD_throw(L, LUA_YIELD);
}

// The fixed parts of the closure of a CLOSURE instruction, when the prototype's last closure
// has exactly these upvalues.
LClosure *getcached(Proto *p, UpVal **encup, StkId base) {
    LClosure *c = p->cache;
    if (c == nullptr) return nullptr;
    const Upvaldesc *uv = p->upvalues;
    for (int i = 0; i < p->sizeupvalues; i++) {
        const lua_Value *v = uv[i].instack ? base + uv[i].idx : encup[uv[i].idx]->v;
        if (lclosure_upvals(c)[i]->v != v) return nullptr;
    }
    return c;
}

void pushclosure(lua_State *L, Proto *p, UpVal **encup, StkId base, StkId ra) {
    const int nup = p->sizeupvalues;
    const Upvaldesc *uv = p->upvalues;
    LClosure *ncl = luaF_newLclosure(L, nup);
    ncl->p = p;
    setclLvalue(L, ra, ncl); // anchored before the upvalues are found
    for (int i = 0; i < nup; i++) {
        lclosure_upvals(ncl)[i] = uv[i].instack ? luaF_findupval(L, base + uv[i].idx) : encup[uv[i].idx];
    }
    luaC_barrierproto(L, p, ncl);
    p->cache = ncl;
}

// Cycles of an instruction: 1 for the 17 cheap opcodes, 2 for the others (and for opcodes past
// the set).
constexpr uint64_t CHEAP_OPCODES =
    (1ull << OP_MOVE) | (1ull << OP_LOADK) | (1ull << OP_ADD) | (1ull << OP_SUB) | (1ull << OP_RKBAND) |
    (1ull << OP_RKBOR) | (1ull << OP_RKBXOR) | (1ull << OP_RKSHL) | (1ull << OP_RKSHR) | (1ull << OP_RKLSHR) |
    (1ull << OP_RKROTL) | (1ull << OP_RKROTR) | (1ull << OP_RKBNOT) | (1ull << OP_PEEK) | (1ull << OP_PEEK2) |
    (1ull << OP_PEEK4) | (1ull << OP_UNM);
static_assert(std::popcount(CHEAP_OPCODES) == 17);
constexpr uint32_t opcost(int op) { return 2u - uint32_t((CHEAP_OPCODES >> op) & 1u); }

// The slot of key in h (luaH_get) with the common keys first: short strings and whole numbers
// within the array part.
inline const lua_Value *fastget(Table *h, const lua_Value *key) {
    if (ttisshrstring(key)) return luaH_getstr(h, rawtsvalue(key));
    if (ttisnumber(key)) {
        const uint32_t n = uint32_t(nvalue(key));
        const uint32_t index = (n >> 16) - 1u; // negative numbers and 0 fall far outside
        if ((n & 0xFFFF) == 0 && index < uint32_t(h->sizearray)) return &h->array[index];
    }
    return luaH_get(h, key);
}

// The "__index" handler of metatable mt, or null: gfasttm's lookup, inline.
inline const lua_Value *index_handler(lua_State *L, Table *mt) {
    if (mt == nullptr || (mt->flags & (1u << TM_INDEX)) != 0) return nullptr;
    const lua_Value *tm = luaH_getstr(mt, G(L)->tmname[TM_INDEX]);
    if (ttisnil(tm)) {
        mt->flags |= lu_byte(1u << TM_INDEX); // remember the absence
        return nullptr;
    }
    return tm;
}

// h[key] for a short-string key, following "__index" tables as luaV_gettable does (fields and
// methods of objects); null when a handler is anything but a table, or the chain is long. The
// caller then runs luaV_gettable, which repeats the same lookups with the same outcome.
inline const lua_Value *getstr_chain(lua_State *L, Table *h, TString *key) {
    for (int depth = 0; depth < 4; depth++) {
        const lua_Value *res = luaH_getstr(h, key);
        if (!ttisnil(res)) return res;
        const lua_Value *tm = index_handler(L, h->metatable);
        if (tm == nullptr) return res;
        if (!ttistable(tm)) return nullptr;
        h = hvalue(tm);
    }
    return nullptr;
}

constexpr uint64_t NUMBER_TAG_BITS = uint64_t(LUA_TNUMBER) << VALUE_TAG_SHIFT;
inline bool bothnumbers(const lua_Value *a, const lua_Value *b) {
    return ((a->bits >> VALUE_TAG_SHIFT) == LUA_TNUMBER) & ((b->bits >> VALUE_TAG_SHIFT) == LUA_TNUMBER);
}
inline void setnum(lua_Value *o, lua_Number x) { o->bits = NUMBER_TAG_BITS | uint32_t(x); }

} // namespace

#if defined(__GNUC__)
#define RUMA7_COMPUTED_GOTO 1
#endif

void luaV_execute(lua_State *L) {
    CallInfo *ci = L->ci;
    LClosure *cl;
    const lua_Value *k;
    StkId base;
    const Instruction *pc;
    Instruction i;
    StkId ra;
    // The slice count and the instruction position live in registers while the loop runs; they
    // go back to the global and the call record before anything that may read or change them or
    // unwind past them (errors, yields, calls), and the count is read again afterwards.
    int32_t slice = cpu_cycles_slice;

#define RB(i) (base + GETARG_B(i))
#define RC(i) (base + GETARG_C(i))
#define RKB(i) (ISK(GETARG_B(i)) ? k + INDEXK(GETARG_B(i)) : base + GETARG_B(i))
#define RKC(i) (ISK(GETARG_C(i)) ? k + INDEXK(GETARG_C(i)) : base + GETARG_C(i))
#define savestate() (ci->u.l.savedpc = pc, cpu_cycles_slice = slice)
#define loadcycles() (slice = cpu_cycles_slice)
    // Around calls out of the loop: the stack may move and the count may change.
#define Protect(x)                                                                                           \
    {                                                                                                        \
        savestate();                                                                                         \
        x;                                                                                                   \
        base = ci->u.l.base;                                                                                 \
        loadcycles();                                                                                        \
    }
    // Around calls that may change the count or raise errors but never move the stack.
#define Sync(x)                                                                                              \
    {                                                                                                        \
        savestate();                                                                                         \
        x;                                                                                                   \
        loadcycles();                                                                                        \
    }
    // Fetch with the budget test: one OR and one signed comparison. Each handler starts with
    // the instruction's charge.
#define vmfetch()                                                                                            \
    i = *pc++;                                                                                               \
    if (int32_t(uint32_t(slice) | uint32_t(cpu_superyield)) > cpu_cycles_slice_max) [[unlikely]] {           \
        savestate();                                                                                         \
        if (budget_exceeded(L, ci)) return; /* yielded: back to the resume */                                \
        loadcycles();                                                                                        \
    }                                                                                                        \
    ra = base + GETARG_A(i)
    // A conditional instruction performs its JMP at once (no test, no charge).
#define donextjump()                                                                                         \
    {                                                                                                        \
        const Instruction ni = *pc;                                                                          \
        const int a = GETARG_A(ni);                                                                          \
        if (a > 0) luaF_close(L, ci->u.l.base + a - 1);                                                      \
        pc += GETARG_sBx(ni) + 1;                                                                            \
    }

#ifdef RUMA7_COMPUTED_GOTO
    static const void *const optable[64] = {
        &&op_MOVE,     &&op_LOADK,    &&op_LOADKX,   &&op_LOADBOOL, &&op_LOADNIL,  &&op_GETUPVAL,
        &&op_GETTABUP, &&op_GETTABLE, &&op_SETTABUP, &&op_SETUPVAL, &&op_SETTABLE, &&op_NEWTABLE,
        &&op_SELF,     &&op_ADD,      &&op_SUB,      &&op_MUL,      &&op_DIV,      &&op_MOD,
        &&op_POW,      &&op_RKBAND,   &&op_RKBOR,    &&op_RKBXOR,   &&op_RKSHL,    &&op_RKSHR,
        &&op_RKLSHR,   &&op_RKROTL,   &&op_RKROTR,   &&op_RKBNOT,   &&op_IDIV,     &&op_PEEK,
        &&op_PEEK2,    &&op_PEEK4,    &&op_UNM,      &&op_NOT,      &&op_LEN,      &&op_CONCAT,
        &&op_JMP,      &&op_EQ,       &&op_LT,       &&op_LE,       &&op_TEST,     &&op_TESTSET,
        &&op_CALL,     &&op_TAILCALL, &&op_RETURN,   &&op_FORLOOP,  &&op_FORPREP,  &&op_TFORCALL,
        &&op_TFORLOOP, &&op_SETLIST,  &&op_CLOSURE,  &&op_VARARG,   &&op_EXTRAARG, &&op_NOP,
        &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,
        &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,
    };
#define vmcase(name) op_##name : slice = int32_t(uint32_t(slice) + opcost(OP_##name));
#define vmnext                                                                                               \
    {                                                                                                        \
        vmfetch();                                                                                           \
        goto *optable[GET_OPCODE(i)];                                                                        \
    }
#define vmdefault                                                                                            \
    op_NOP:                                                                                                  \
    slice = int32_t(uint32_t(slice) + 2u);
#else
#define vmcase(name)                                                                                         \
    case OP_##name:                                                                                          \
        slice = int32_t(uint32_t(slice) + opcost(OP_##name));
#define vmnext continue
#define vmdefault                                                                                            \
    default:                                                                                                 \
        slice = int32_t(uint32_t(slice) + 2u);
#endif

newframe: // a call or return switched the frame
    script_assert(ci == L->ci && isLua(ci) && ci->u.l.base > ci->func && ci->top <= L->stack_last);
    cl = clLvalue(ci->func);
    k = cl->p->k;
    base = ci->u.l.base;
    pc = ci->u.l.savedpc;

#ifdef RUMA7_COMPUTED_GOTO
    vmnext;
    {
#else
    for (;;) {
        vmfetch();
        switch (GET_OPCODE(i)) {
#endif
        vmcase(MOVE) {
            setobjs2s(L, ra, RB(i));
            vmnext;
        }
        vmcase(LOADK) {
            setobj2s(L, ra, k + GETARG_Bx(i));
            vmnext;
        }
        vmcase(LOADKX) {
            const int ax = GETARG_Ax(*pc++);
            setobj2s(L, ra, k + ax);
            vmnext;
        }
        vmcase(LOADBOOL) {
            setbvalue(ra, GETARG_B(i));
            if (GETARG_C(i)) pc++;
            vmnext;
        }
        vmcase(LOADNIL) {
            int b = GETARG_B(i);
            do {
                setnilvalue(ra++);
            } while (b--);
            vmnext;
        }
        vmcase(GETUPVAL) {
            setobj2s(L, ra, lclosure_upvals(cl)[GETARG_B(i)]->v);
            vmnext;
        }
        vmcase(GETTABUP) {
            const lua_Value *t = lclosure_upvals(cl)[GETARG_B(i)]->v;
            const lua_Value *key = RKC(i);
            if (ttistable(t) && ttisshrstring(key)) { // globals: the short-string lookup
                Table *h = hvalue(t);
                const lua_Value *res = luaH_getstr(h, rawtsvalue(key));
                if (!ttisnil(res) || fasttm(L, h->metatable, TM_INDEX) == nullptr) {
                    setobj2s(L, ra, res);
                    vmnext;
                }
            }
            Protect(luaV_gettable(L, t, key, ra));
            vmnext;
        }
        vmcase(GETTABLE) {
            const lua_Value *t = RB(i);
            const lua_Value *key = RKC(i);
            if (ttistable(t) && ttisshrstring(key)) { // fields, also through "__index" tables
                const lua_Value *res = getstr_chain(L, hvalue(t), rawtsvalue(key));
                if (res != nullptr) {
                    setobj2s(L, ra, res);
                    vmnext;
                }
            } else if (ttistable(t)) {
                Table *h = hvalue(t);
                const lua_Value *res = fastget(h, key);
                if (!ttisnil(res) || fasttm(L, h->metatable, TM_INDEX) == nullptr) {
                    setobj2s(L, ra, res);
                    vmnext;
                }
            }
            Protect(luaV_gettable(L, t, key, ra));
            vmnext;
        }
        vmcase(SETTABUP) {
            Protect(luaV_settable(L, lclosure_upvals(cl)[GETARG_A(i)]->v, RKB(i), RKC(i)));
            vmnext;
        }
        vmcase(SETUPVAL) {
            UpVal *uv = lclosure_upvals(cl)[GETARG_B(i)];
            setobj(L, uv->v, ra);
            luaC_barrier(L, uv, ra);
            vmnext;
        }
        vmcase(SETTABLE) {
            const lua_Value *key = RKB(i);
            const lua_Value *val = RKC(i);
            if (ttistable(ra)) { // a key with a value, or a table without handlers: at once
                Table *h = hvalue(ra);
                const lua_Value *slot = fastget(h, key);
                if (!ttisnil(slot) || h->metatable == nullptr) {
                    if (slot != luaO_nilobject) {
                        setobj2t(L, const_cast<lua_Value *>(slot), val);
                    } else {
                        Protect(setobj2t(L, luaH_newkey(L, h, key), val));
                    }
                    h->flags = 0;
                    luaC_barrierback(L, h, val);
                    vmnext;
                }
            }
            Protect(luaV_settable(L, ra, key, val));
            vmnext;
        }
        vmcase(NEWTABLE) {
            const int b = GETARG_B(i);
            const int c = GETARG_C(i);
            Protect({
                Table *t = luaH_new(L);
                sethvalue(L, ra, t);
                if (b != 0 || c != 0) luaH_resize(L, t, luaO_fb2int(b), luaO_fb2int(c));
                luaC_checkGC(L);
            });
            vmnext;
        }
        vmcase(SELF) {
            const lua_Value *rb = RB(i);
            const lua_Value *key = RKC(i);
            if (ttistable(rb) && ttisshrstring(key)) { // a method, usually from a class table
                const lua_Value *res = getstr_chain(L, hvalue(rb), rawtsvalue(key));
                if (res != nullptr) {
                    setobjs2s(L, ra + 1, rb);
                    setobj2s(L, ra, res);
                    vmnext;
                }
            }
            setobjs2s(L, ra + 1, rb);
            Protect(luaV_gettable(L, rb, RKC(i), ra));
            vmnext;
        }

        // One handler per arithmetic opcode: numbers take the fast path, anything else the generic
        // operation with its metamethods. Operators whose fast path calls out (the power operator and
        // the peeks may charge cycles) use the _sync form. Each use ends in ';' so that it reads (and
        // formats) as a statement.
#define arith_handler(name, event, store)                                                                    \
    vmcase(name) {                                                                                           \
        const lua_Value *rb = RKB(i);                                                                        \
        const lua_Value *rc = RKC(i);                                                                        \
        if (bothnumbers(rb, rc)) {                                                                           \
            const lua_Number nb = nvalue(rb), nc = nvalue(rc);                                               \
            (void)nc;                                                                                        \
            store;                                                                                           \
        } else {                                                                                             \
            Protect(luaV_arith(L, ra, rb, rc, event));                                                       \
        }                                                                                                    \
        vmnext;                                                                                              \
    }
#define arith_case(name, event, expr) arith_handler(name, event, setnum(ra, (expr)))
#define arith_case_sync(name, event, expr) arith_handler(name, event, Sync(setnum(ra, (expr))))
        arith_case(ADD, TM_ADD, wrap_add(nb, nc));
        arith_case(SUB, TM_SUB, wrap_sub(nb, nc));
        arith_case(MUL, TM_MUL, rk_fmul(nb, nc));
        arith_case(DIV, TM_DIV, rk_fdiv(nb, nc));
        arith_case(MOD, TM_MOD, rk_fmod(nb, nc));
        arith_case_sync(POW, TM_POW, rk_fpow(nb, nc));
        arith_case(RKBAND, TM_AND, lua_Number(uint32_t(nb) & uint32_t(nc)));
        arith_case(RKBOR, TM_OR, lua_Number(uint32_t(nb) | uint32_t(nc)));
        arith_case(RKBXOR, TM_XOR, lua_Number(uint32_t(nb) ^ uint32_t(nc)));
        arith_case(RKSHL, TM_SHL, ruma7_shl(nb, nc));
        arith_case(RKSHR, TM_SHR, ruma7_ashr(nb, nc));
        arith_case(RKLSHR, TM_LSHR, ruma7_lshr(nb, nc));
        arith_case(RKROTL, TM_ROTL, ruma7_rotl(nb, nc));
        arith_case(RKROTR, TM_ROTR, ruma7_rotr(nb, nc));
        arith_case(RKBNOT, TM_NOT, lua_Number(~uint32_t(nb)));
        arith_case(IDIV, TM_IDIV, luaO_idiv(nb, nc));
        arith_case_sync(PEEK, TM_PEEK, script_service.peek_1(nb));
        arith_case_sync(PEEK2, TM_PEEK2, script_service.peek_2(nb));
        arith_case_sync(PEEK4, TM_PEEK4, script_service.peek_4(nb));
#undef arith_case_sync
#undef arith_case
#undef arith_handler

        vmcase(UNM) {
            const lua_Value *rb = RB(i);
            if (ttisnumber(rb)) {
                setnum(ra, lua_Number(0u - uint32_t(nvalue(rb))));
            } else {
                Protect(luaV_arith(L, ra, rb, rb, TM_UNM));
            }
            vmnext;
        }
        vmcase(NOT) {
            const int res = l_isfalse(RB(i));
            setbvalue(ra, res);
            vmnext;
        }
        vmcase(LEN) {
            Protect(luaV_objlen(L, ra, RB(i)));
            vmnext;
        }
        vmcase(CONCAT) {
            const int b = GETARG_B(i);
            const int c = GETARG_C(i);
            L->top = base + c + 1; // the values to join end the stack
            Protect(luaV_concat(L, c - b + 1));
            ra = base + GETARG_A(i);
            setobjs2s(L, ra, base + b);
            L->top = ci->top;
            Protect(luaC_checkGC(L));
            vmnext;
        }
        vmcase(JMP) {
            const int a = GETARG_A(i);
            if (a > 0) luaF_close(L, ci->u.l.base + a - 1);
            pc += GETARG_sBx(i);
            vmnext;
        }
        vmcase(EQ) {
            const lua_Value *rb = RKB(i);
            const lua_Value *rc = RKC(i);
            int res;
            if (rb->bits == rc->bits)
                res = 1;
            else if (rttype(rb) != rttype(rc))
                res = 0;
            else
                Protect(res = luaV_equalobj_(L, rb, rc));
            if (res != GETARG_A(i))
                pc++;
            else
                donextjump();
            vmnext;
        }
        vmcase(LT) {
            const lua_Value *rb = RKB(i);
            const lua_Value *rc = RKC(i);
            int res;
            if (bothnumbers(rb, rc))
                res = nvalue(rb) < nvalue(rc);
            else
                Protect(res = luaV_lessthan(L, rb, rc));
            if (res != GETARG_A(i))
                pc++;
            else
                donextjump();
            vmnext;
        }
        vmcase(LE) {
            const lua_Value *rb = RKB(i);
            const lua_Value *rc = RKC(i);
            int res;
            if (bothnumbers(rb, rc))
                res = nvalue(rb) <= nvalue(rc);
            else
                Protect(res = luaV_lessequal(L, rb, rc));
            if (res != GETARG_A(i))
                pc++;
            else
                donextjump();
            vmnext;
        }
        vmcase(TEST) {
            if (GETARG_C(i) ? l_isfalse(ra) : !l_isfalse(ra))
                pc++;
            else
                donextjump();
            vmnext;
        }
        vmcase(TESTSET) {
            const lua_Value *rb = RB(i);
            if (GETARG_C(i) ? l_isfalse(rb) : !l_isfalse(rb)) {
                pc++;
            } else {
                setobjs2s(L, ra, rb);
                donextjump();
            }
            vmnext;
        }
        vmcase(CALL) {
            const int b = GETARG_B(i);
            const int nresults = GETARG_C(i) - 1;
            if (b != 0) L->top = ra + b; // else the previous instruction set the top
            savestate();
            int native = 0;
            if (ttisLclosure(ra))
                luaD_precall_script(L, ra, nresults); // a script function: entered at once
            else
                native = luaD_precall(L, ra, nresults);
            loadcycles();
            if (native) {
                if (L->status == LUA_YIELD) [[unlikely]]
                    return; // it yielded without unwinding: back to the resume
                if (nresults >= 0) L->top = ci->top;
                base = ci->u.l.base;
                vmnext;
            }
            ci = L->ci;
            ci->callstatus |= CIST_REENTRY;
            goto newframe;
        }
        vmcase(TAILCALL) {
            const int b = GETARG_B(i);
            if (b != 0) L->top = ra + b;
            savestate();
            int native = 0;
            if (ttisLclosure(ra))
                luaD_precall_script(L, ra, LUA_MULTRET);
            else
                native = luaD_precall(L, ra, LUA_MULTRET);
            loadcycles();
            if (native) {
                if (L->status == LUA_YIELD) [[unlikely]]
                    return;
                base = ci->u.l.base;
                vmnext;
            }
            // Move the called frame down over the caller's.
            CallInfo *nci = L->ci;
            CallInfo *oci = nci->previous;
            StkId nfunc = nci->func;
            StkId ofunc = oci->func;
            StkId lim = nci->u.l.base + clLvalue(nfunc)->p->numparams;
            if (cl->p->sizep > 0) luaF_close(L, oci->u.l.base);
            for (int aux = 0; nfunc + aux < lim; aux++)
                setobjs2s(L, ofunc + aux, nfunc + aux);
            oci->u.l.base = ofunc + (nci->u.l.base - nfunc);
            oci->top = L->top = ofunc + (L->top - nfunc);
            oci->u.l.savedpc = nci->u.l.savedpc;
            oci->callstatus |= CIST_TAIL;
            ci = L->ci = oci;
            goto newframe;
        }
        vmcase(RETURN) {
            int b = GETARG_B(i);
            if (b != 0) L->top = ra + b - 1;
            if (cl->p->sizep > 0) luaF_close(L, base);
            b = luaD_poscall(L, ra);
            if (!(ci->callstatus & CIST_REENTRY)) { // not entered by this loop
                savestate();
                return;
            }
            ci = L->ci;
            if (b) L->top = ci->top;
            goto newframe;
        }
        vmcase(FORLOOP) {
            const int32_t step = nvalue(ra + 2);
            const int32_t idx = int32_t(uint32_t(nvalue(ra)) + uint32_t(step));
            const int32_t limit = nvalue(ra + 1);
            if (step > 0 ? idx <= limit : (step < 0 && idx >= limit)) {
                pc += GETARG_sBx(i);
                setnum(ra, idx);
                setnum(ra + 3, idx);
                // Stop before the counter would reach 0x7FFFFFFF or fall below -0x80000000 (for
                // a positive step only the first can happen, for a negative one the second).
                const int64_t next = int64_t(idx) + step;
                if (uint64_t(next - INT32_MIN) >= uint64_t(int64_t(INT32_MAX) - INT32_MIN)) setnum(ra + 2, 0);
            }
            vmnext;
        }
        vmcase(FORPREP) {
            savestate(); // for the errors
            lua_Value tmp;
            const lua_Value *init = luaV_tonumber(ra, &tmp);
            if (init == nullptr) luaG_runerror(L, "'for' initial value must be a number");
            setobj2s(L, ra, init);
            const lua_Value *plimit = luaV_tonumber(ra + 1, &tmp);
            if (plimit == nullptr) luaG_runerror(L, "'for' limit must be a number");
            setobj2s(L, ra + 1, plimit);
            const lua_Value *pstep = luaV_tonumber(ra + 2, &tmp);
            if (pstep == nullptr) luaG_runerror(L, "'for' step must be a number");
            setobj2s(L, ra + 2, pstep);
            setnum(ra, wrap_sub(nvalue(ra), nvalue(ra + 2)));
            pc += GETARG_sBx(i);
            vmnext;
        }
        vmcase(TFORCALL) {
            StkId cb = ra + 3; // call base
            setobjs2s(L, cb + 2, ra + 2);
            setobjs2s(L, cb + 1, ra + 1);
            setobjs2s(L, cb, ra);
            L->top = cb + 3; // function and 2 arguments
            if (ttislcf(cb) && fvalue(cb) == luaB_next && ttistable(cb + 1))
                Protect(luaD_call_next(L, cb, GETARG_C(i)))
            else
                Protect(luaD_call(L, cb, GETARG_C(i), 1));
            L->top = ci->top;
            // The TFORLOOP that follows runs at once (no test, no charge).
            i = *pc++;
            ra = base + GETARG_A(i);
            if (!ttisnil(ra + 1)) {
                setobjs2s(L, ra, ra + 1);
                pc += GETARG_sBx(i);
            }
            vmnext;
        }
        vmcase(TFORLOOP) {
            if (!ttisnil(ra + 1)) {
                setobjs2s(L, ra, ra + 1);
                pc += GETARG_sBx(i);
            }
            vmnext;
        }
        vmcase(SETLIST) {
            int n = GETARG_B(i);
            int c = GETARG_C(i);
            if (n == 0) n = int(L->top - ra) - 1;
            if (c == 0) c = GETARG_Ax(*pc++); // from the EXTRAARG (no test, no charge)
            savestate();                      // the table grows: memory errors
            // Compiled code always has the table there; a loaded binary chunk might not.
            if (!ttistable(ra)) [[unlikely]]
                luaG_typeerror(L, ra, "index");
            Table *h = hvalue(ra);
            const int64_t last64 = int64_t(c - 1) * LFIELDS_PER_FLUSH + n;
            if (last64 > h->sizearray)
                luaH_resizearray(L, h, last64 > RUMA7_MAXASIZE ? RUMA7_MAXASIZE : int(last64));
            uint32_t last = uint32_t(last64);
            for (; n > 0; n--) {
                lua_Value *val = ra + n;
                // Keys past 32767 wrap like every whole number.
                luaH_setint(L, h, int16_t(uint16_t(last--)), val);
                luaC_barrierback(L, h, val);
            }
            L->top = ci->top; // after an open list
            loadcycles();
            vmnext;
        }
        vmcase(CLOSURE) {
            Protect({
                Proto *p = cl->p->p[GETARG_Bx(i)];
                LClosure *ncl = getcached(p, lclosure_upvals(cl), base);
                if (ncl == nullptr)
                    pushclosure(L, p, lclosure_upvals(cl), base, ra);
                else
                    setclLvalue(L, ra, ncl);
                luaC_checkGC(L);
            });
            vmnext;
        }
        vmcase(VARARG) {
            int b = GETARG_B(i) - 1;
            const int n = int(base - ci->func) - cl->p->numparams - 1; // extra arguments
            if (b < 0) {                                               // all of them
                b = n;
                Protect(luaD_checkstack(L, n));
                ra = base + GETARG_A(i);
                L->top = ra + n;
            }
            for (int j = 0; j < b; j++) {
                if (j < n)
                    setobjs2s(L, ra + j, base - n + j);
                else
                    setnilvalue(ra + j);
            }
            vmnext;
        }
        vmcase(EXTRAARG) { vmnext; }
        vmdefault { vmnext; }
#ifndef RUMA7_COMPUTED_GOTO
    }
#endif
}
#undef RB
#undef RC
#undef RKB
#undef RKC
#undef Protect
#undef Sync
#undef savestate
#undef loadcycles
#undef vmfetch
#undef donextjump
#undef vmcase
#undef vmnext
#undef vmdefault
}
