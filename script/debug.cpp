// Debug information of running calls, runtime errors that name their variables, global names
// of functions and the console's line mapping.
#include "script/debug.h"

#include <cstring>

#include "script/api.h"
#include "script/call.h"
#include "script/services.h"
#include "script/func.h"
#include "script/gc.h"
#include "script/opcodes.h"
#include "script/strings.h"
#include "script/table.h"

namespace {

inline LClosure *ci_lclosure(CallInfo *ci) { return clLvalue(ci->func); }

// A yielded thread keeps its current frame's real function slot in extra (the func field then
// marks the yielded values); swapping the two makes the frame readable, swapping back restores.
void swapextra(lua_State *L) {
    // Does nothing unless the thread has yielded. Callers use it in pairs around their work, so a
    // return between the two calls would leave the frame holding the wrong function slot.
    if (L->status != LUA_YIELD) return;
    CallInfo *ci = L->ci;
    StkId temp = ci->func;
    ci->func = restorestack(L, ci->extra);
    ci->extra = savestack(L, temp);
}

// The frame must be a script frame, since savedpc belongs to that kind only. Before the first
// instruction has run, savedpc equals the code start and the result is -1.
int currentpc(CallInfo *ci) { return luaG_pcRel(ci->u.l.savedpc, ci_lclosure(ci)->p); }

// Yields "?" rather than null for an index out of range or a missing name, so getobjname can
// compare the result with strcmp directly.
const char *upvalname(const Proto *p, int uv) {
    if (uv >= p->sizeupvalues) return "?";
    const TString *s = p->upvalues[uv].name;
    return s == nullptr ? "?" : getstr(s);
}

// ---------------------------------------------------------------------------------------------
// Locals.

const char *findvararg(CallInfo *ci, int n, StkId *pos) {
    const int nparams = ci_lclosure(ci)->p->numparams;
    // Arguments of a vararg call stay between func and base, the fixed ones first. With one
    // parameter and three arguments base is func + 4: n = 1 gives func + 2, n = 2 gives func + 3,
    // and n = 3 fails because 3 >= 4 - 1.
    if (n >= int(ci->u.l.base - ci->func) - nparams) return nullptr; // no such vararg
    *pos = ci->func + nparams + n;
    return "(*vararg)";
}

// Finds the slot of local n, counted from 1; in a script frame a negative n asks for vararg -n. On
// failure it returns null and leaves pos untouched, so callers must test the name before they use
// the slot.
const char *findlocal(lua_State *L, CallInfo *ci, int n, StkId *pos) {
    const char *name = nullptr;
    StkId base;
    if (isLua(ci)) {
        if (n < 0) return findvararg(ci, -n, pos);
        base = ci->u.l.base;
        name = luaF_getlocalname(ci_lclosure(ci)->p, n, currentpc(ci));
    } else {
        base = ci->func + 1;
    }
    if (name == nullptr) { // no name: a live temporary?
        // Live slots end at the stack top in the running frame and at the next call's function in
        // an older one. With three slots from base to limit, n = 3 is a temporary and n = 4 is
        // refused.
        StkId limit = (ci == L->ci) ? L->top : ci->next->func;
        if (limit - base >= n && n > 0)
            name = "(*temporary)";
        else
            return nullptr;
    }
    *pos = base + (n - 1);
    return name;
}

// ---------------------------------------------------------------------------------------------
// Activation info.

void funcinfo(lua_Debug *ar, const lua_Value *func) {
    if (!ttisLclosure(func)) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    } else {
        const Proto *p = clLvalue(func)->p;
        ar->source = p->source ? getstr(p->source) : "=?";
        ar->linedefined = p->linedefined;
        ar->lastlinedefined = p->lastlinedefined;
        // A definition line of 0 marks the main chunk; other script functions carry the line where
        // they start.
        ar->what = (ar->linedefined == 0) ? "main" : "Lua";
    }
    // Must come last, because it shortens the source chosen by either branch into the fixed buffer
    // of LUA_IDSIZE bytes.
    luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

// Pushes exactly one value: nil for a native function, otherwise a table with the line numbers as
// keys. Repeated lines fall together, so line data 3, 3, 4 gives the two keys 3 and 4.
void collectvalidlines(lua_State *L, const lua_Value *f) {
    if (!ttisLclosure(f)) {
        setnilvalue(L->top);
        api_incr_top(L);
        return;
    }
    const Proto *p = clLvalue(f)->p;
    Table *t = luaH_new(L);
    sethvalue(L, L->top, t); // anchored before the table grows
    api_incr_top(L);
    lua_Value v;
    setbvalue(&v, 1);
    for (int i = 0; i < p->sizelineinfo; i++) luaH_setint(L, t, p->lineinfo[i], &v);
}

// Name and kind of the function a caller's current instruction calls.
const char *getfuncname(lua_State *L, CallInfo *ci, const char **name) {
    // Works from the instruction the caller is stopped at, so ci must be a script frame. An
    // instruction that is neither a call nor able to run a metamethod gives null.
    const Proto *p = ci_lclosure(ci)->p;
    const int pc = currentpc(ci);
    const Instruction i = p->code[pc];
    TMS tm;
    switch (GET_OPCODE(i)) {
    case OP_CALL:
    // The called function was loaded into register A, so its name is whatever getobjname finds for
    // that register at this point.
    case OP_TAILCALL: return getobjname(p, pc, GETARG_A(i), name);
    case OP_TFORCALL: *name = "for iterator"; return "for iterator";
    case OP_SELF:
    case OP_GETTABUP:
    case OP_GETTABLE: tm = TM_INDEX; break;
    case OP_SETTABUP:
    case OP_SETTABLE: tm = TM_NEWINDEX; break;
    case OP_EQ: tm = TM_EQ; break;
    case OP_LT: tm = TM_LT; break;
    case OP_LE: tm = TM_LE; break;
    case OP_LEN: tm = TM_LEN; break;
    case OP_CONCAT: tm = TM_CONCAT; break;
    default:
        // Relies on the arithmetic opcodes and their events being declared in the same order: the
        // opcode two places after OP_ADD takes the event two places after TM_ADD. An entry added
        // to one list alone would shift the names.
        if (GET_OPCODE(i) >= OP_ADD && GET_OPCODE(i) <= OP_UNM) {
            tm = TMS(TM_ADD + (GET_OPCODE(i) - OP_ADD));
            break;
        }
        return nullptr;
    }
    *name = getstr(G(L)->tmname[tm]);
    return "metamethod";
}

// Fills in the fields for each letter of what. An unknown letter turns the result to 0 but does
// not stop the others from being handled. ci is null when the question is about a function value
// rather than a running call.
int auxgetinfo(lua_State *L, const char *what, lua_Debug *ar, const lua_Value *f, CallInfo *ci) {
    int status = 1;
    for (; *what; what++) {
        switch (*what) {
        case 'S': funcinfo(ar, f); break;
        case 'l': ar->currentline = (ci && isLua(ci)) ? luaG_currentline(ci) : -1; break;
        case 'u':
            // A value that is not a closure has no upvalues to count, so it reports 0.
            ar->nups = ttisclosure(f) ? (ttisLclosure(f) ? clLvalue(f)->nupvalues : clCvalue(f)->nupvalues) : 0;
            if (!ttisLclosure(f)) {
                ar->isvararg = 1;
                ar->nparams = 0;
            } else {
                ar->isvararg = char(clLvalue(f)->p->is_vararg);
                ar->nparams = clLvalue(f)->p->numparams;
            }
            break;
        case 't': ar->istailcall = ci ? char((ci->callstatus & CIST_TAIL) != 0) : 0; break;
        case 'n':
            // After a tail call the previous frame is not the one that made the call, so its
            // current instruction would give a false name. A native caller has no instruction to
            // inspect.
            if (ci != nullptr && !(ci->callstatus & CIST_TAIL) && ci->previous != nullptr && isLua(ci->previous))
                ar->namewhat = getfuncname(L, ci->previous, &ar->name);
            else
                ar->namewhat = nullptr;
            // Callers get an empty namewhat instead of null when nothing was found; name itself is
            // then null.
            if (ar->namewhat == nullptr) {
                ar->namewhat = "";
                ar->name = nullptr;
            }
            break;
        case 'L':
        // Accepted here so that they do not clear the status; lua_getinfo pushes their results
        // after this function returns.
        case 'f': break; // handled by the caller
        default: status = 0;
        }
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// Variable naming.

// The last instruction before lastpc that sets register reg, or -1 (none, or only inside a
// conditional part).
int findsetreg(const Proto *p, int lastpc, int reg) {
    // Scans forward from the start, because jump targets must be known to tell whether a write is
    // conditional. A later write replaces an earlier one, and a conditional write resets the
    // answer to -1, since either value could then be in the register.
    int setreg = -1;
    int jmptarget = 0; // code before this position is conditional
    for (int pc = 0; pc < lastpc; pc++) {
        const Instruction i = p->code[pc];
        const OpCode op = GET_OPCODE(i);
        const int a = GETARG_A(i);
        bool change = false;
        switch (op) {
        // The instruction clears a run of registers: A = 2 and B = 1 cover registers 2 and 3.
        case OP_LOADNIL: change = (a <= reg && reg <= a + GETARG_B(i)); break;
        case OP_TFORCALL: change = (reg >= a + 2); break;
        case OP_CALL:
        // A call uses the registers from A upward for the function, its arguments and its results,
        // so none of them keeps a known value.
        case OP_TAILCALL: change = (reg >= a); break;
        case OP_JMP: {
            const int dest = pc + 1 + GETARG_sBx(i);
            // A forward jump at 3 with offset 4 goes to 8, so writes at 4 to 7 may be skipped and
            // the one at 8 is certain again. Jumps backward or beyond lastpc do not move the mark.
            if (pc < dest && dest <= lastpc && dest > jmptarget) jmptarget = dest;
            break;
        }
        case OP_TEST: change = (reg == a); break;
        default: change = (testAMode(op) && reg == a); break;
        }
        if (change) setreg = (pc < jmptarget) ? -1 : pc;
    }
    return setreg;
}

// Name of an RK operand used as a key.
void kname(const Proto *p, int pc, int c, const char **name) {
    if (ISK(c)) {
        const lua_Value *kv = &p->k[INDEXK(c)];
        *name = ttisstring(kv) ? svalue(kv) : "?";
        return;
    }
    // The register is examined as it was at pc. For t[i] with a local i, getobjname has already
    // stored "i" as the name, which would wrongly read as a field called i; the next line
    // therefore puts "?" back.
    const char *what = getobjname(p, pc, c, name);
    if (!(what && *what == 'c')) *name = "?"; // only a constant names a key
}

// Compares addresses, not values, so o must point at the variable itself. A copy of an upvalue's
// value is not recognized and gives null.
const char *getupvalname(CallInfo *ci, const lua_Value *o, const char **name) {
    LClosure *c = ci_lclosure(ci);
    for (int i = 0; i < c->nupvalues; i++) {
        if (lclosure_upvals(c)[i]->v == o) {
            *name = upvalname(c->p, i);
            return "upvalue";
        }
    }
    return nullptr;
}

[[noreturn]] void typeerror_named(lua_State *L, const lua_Value *o, const char *op, const char *kind, const char *name) {
    const char *t = objtypename(o);
    // Without a kind the name was not determined, so this branch must leave before name is used.
    if (kind == nullptr) luaG_runerror(L, "attempt to %s a %s value", op, t);
    if (std::strcmp(op, "index") == 0 && std::strcmp(t, "string") == 0)
        luaG_runerror(L, "attempt to modify %s '%s' (strings are immutable)", kind, name);
    luaG_runerror(L, "attempt to %s %s '%s' (a %s value)", op, kind, name, t);
}

} // namespace

// ---------------------------------------------------------------------------------------------

int luaG_pcRel(const Instruction *pc, const Proto *p) { return int(pc - p->code) - 1; }

// The range test also covers pc = -1, the position of a frame that has not run an instruction yet.
int luaG_getfuncline(const Proto *p, int pc) {
    if (p->lineinfo == nullptr || pc < 0 || pc >= p->sizelineinfo) return 0;
    return p->lineinfo[pc];
}

int luaG_currentline(CallInfo *ci) {
    if (!isLua(ci)) return -1;
    return luaG_getfuncline(ci_lclosure(ci)->p, currentpc(ci));
}

// Tries the active local variables first, then the instruction that last set the register, and
// reads the name from its operands. Registers count from 0 and locals from 1, hence the + 1. The
// name is meaningful only when the result is not null.
const char *getobjname(const Proto *p, int lastpc, int reg, const char **name) {
    *name = luaF_getlocalname(p, reg + 1, lastpc);
    if (*name) return "local";
    const int pc = findsetreg(p, lastpc, reg);
    if (pc == -1) return nullptr;
    const Instruction i = p->code[pc];
    switch (GET_OPCODE(i)) {
    case OP_MOVE: {
        const int b = GETARG_B(i);
        // Follows a copy only from a lower register, as when a local is copied to a temporary for
        // a call. The search continues from the copy's own position, so each step goes back in the
        // code and the recursion ends.
        if (b < GETARG_A(i)) return getobjname(p, pc, b, name); // the name of the source
        break;
    }
    case OP_GETTABUP:
    case OP_GETTABLE: {
        const int t = GETARG_B(i);
        // Operand B is a register in OP_GETTABLE but an upvalue index in OP_GETTABUP, so the
        // table's name comes from different places. A table named _ENV makes the access a global,
        // so x is a global while the y of t.y is a field.
        const char *vn = (GET_OPCODE(i) == OP_GETTABLE) ? luaF_getlocalname(p, t + 1, pc) : upvalname(p, t);
        kname(p, pc, GETARG_C(i), name);
        return (vn && std::strcmp(vn, "_ENV") == 0) ? "global" : "field";
    }
    case OP_GETUPVAL: *name = upvalname(p, GETARG_B(i)); return "upvalue";
    case OP_LOADK:
    case OP_LOADKX: {
        // OP_LOADKX keeps its constant index in the extra argument of the instruction that
        // follows.
        const int b = (GET_OPCODE(i) == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
        if (b < p->sizek && ttisstring(&p->k[b])) {
            *name = svalue(&p->k[b]);
            return "constant";
        }
        break;
    }
    case OP_SELF: kname(p, pc, GETARG_C(i), name); return "method";
    default: break;
    }
    return nullptr;
}

// Level 0 is the running function and each further level is its caller. base_ci is not a call:
// with two active calls levels 0 and 1 succeed, while level 2 reaches base_ci and returns 0
// without touching ar.
int lua_getstack(lua_State *L, int level, lua_Debug *ar) {
    if (level < 0) return 0;
    CallInfo *ci;
    for (ci = L->ci; level > 0 && ci != &L->base_ci; ci = ci->previous) level--;
    if (level == 0 && ci != &L->base_ci) {
        ar->i_ci = ci;
        return 1;
    }
    return 0;
}

int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar) {
    CallInfo *ci = nullptr;
    // A copy, so the function stays at hand after its stack slot has been popped or the frame
    // swapped back.
    lua_Value func;
    swapextra(L);
    if (*what == '>') {
        func = L->top[-1];
        what++;
        L->top--; // the function leaves the stack
    } else {
        ci = ar->i_ci;
        func = *ci->func;
    }
    const int status = auxgetinfo(L, what, ar, &func, ci);
    // The function is pushed before the line table, so when both are asked for the table ends on
    // top, whatever the order of the letters.
    if (std::strchr(what, 'f')) {
        setobj2s(L, L->top, &func);
        api_incr_top(L);
    }
    if (std::strchr(what, 'L')) collectvalidlines(L, &func);
    swapextra(L);
    return status;
}

const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n) {
    const char *name;
    swapextra(L);
    if (ar == nullptr) { // parameter names of the function on top
        // At instruction 0 only the parameters are active, so no other local can be named. This
        // form pushes no value and leaves the function on the stack.
        name = isLfunction(L->top - 1) ? luaF_getlocalname(clLvalue(L->top - 1)->p, n, 0) : nullptr;
    } else {
        StkId pos = nullptr;
        name = findlocal(L, ar->i_ci, n, &pos);
        if (name) {
            setobj2s(L, L->top, pos);
            api_incr_top(L);
        }
    }
    swapextra(L);
    return name;
}

const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n) {
    StkId pos = nullptr;
    swapextra(L);
    const char *name = findlocal(L, ar->i_ci, n, &pos);
    // The slot is written while the new value is still on the stack; when no such local exists the
    // value is simply dropped.
    if (name) setobjs2s(L, pos, L->top - 1);
    L->top--; // the value is popped in any case
    swapextra(L);
    return name;
}

int lua_sethook(lua_State *L, lua_Hook func, int mask, int count) {
    // Either a null function or an empty mask switches the hook off, and both are then cleared so
    // that they agree.
    if (func == nullptr || mask == 0) { // turned off
        mask = 0;
        func = nullptr;
    }
    L->hook = func;
    L->basehookcount = count;
    L->hookcount = count;
    L->hookmask = lu_byte(mask);
    return 1;
}

lua_Hook lua_gethook(lua_State *L) { return L->hook; }
int lua_gethookmask(lua_State *L) { return L->hookmask; }
int lua_gethookcount(lua_State *L) { return L->basehookcount; }

// ---------------------------------------------------------------------------------------------
// Errors.

void luaG_typeerror(lua_State *L, const lua_Value *o, const char *op) {
    // o should be the address of the operand's own slot, since both lookups go by address. A
    // native frame, or an operand found in neither place, leaves kind null and gives the short
    // message without a name.
    CallInfo *ci = L->ci;
    const char *name = nullptr;
    const char *kind = nullptr;
    if (isLua(ci)) {
        kind = getupvalname(ci, o, &name);
        // A register of the frame? (o may point anywhere: compare addresses as integers.)
        const uintptr_t a = reinterpret_cast<uintptr_t>(o);
        const uintptr_t base = reinterpret_cast<uintptr_t>(ci->u.l.base);
        // Only addresses inside the frame are turned into a register number: an operand two values
        // above base is register 2.
        if (kind == nullptr && a >= base && a < reinterpret_cast<uintptr_t>(ci->top))
            kind = getobjname(ci_lclosure(ci)->p, currentpc(ci), int((a - base) / sizeof(lua_Value)), &name);
    }
    typeerror_named(L, o, op, kind, name);
}

void luaG_concaterror(lua_State *L, const lua_Value *a, const lua_Value *b) {
    if (ttisstring(a) || ttisnumber(a)) a = b;
    luaG_typeerror(L, a, "concatenate");
}

void luaG_aritherror(lua_State *L, const lua_Value *a, const lua_Value *b) {
    lua_Number n;
    // A numeric string counts as a number here, so "10" + {} blames the table, while {} + 1 blames
    // the first operand. The converted number itself is not used.
    const bool a_converts = ttisnumber(a) || (ttisstring(a) && luaO_str2d(svalue(a), tsvalue(a)->len, &n));
    luaG_typeerror(L, a_converts ? b : a, "perform arithmetic on");
}

void luaG_ordererror(lua_State *L, const lua_Value *a, const lua_Value *b) {
    const char *t1 = objtypename(a);
    const char *t2 = objtypename(b);
    // This compares the pointers returned by objtypename, not their characters.
    if (t1 == t2) luaG_runerror(L, "attempt to compare two %s values", t1);
    luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

// ---------------------------------------------------------------------------------------------
// Global names and tracebacks.

namespace {

// Looks for the value at objidx among the string keys of the table on top, level tables deep;
// on success leaves the dotted name on top (replacing nothing below) and returns 1.
int findfield(lua_State *L, int objidx, int level) {
    // The depth limit also ends the search where tables contain themselves. objidx must be an
    // absolute index, because the stack grows with each level. A failed search leaves the stack as
    // it found it.
    if (level == 0 || !lua_istable(L, -1)) return 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            if (lua_rawequal(L, objidx, -1)) { // found
                lua_pop(L, 1);                  // the key remains
                return 1;
            }
            if (findfield(L, objidx, level - 1)) { // found one level deeper
                // The stack holds the outer key, the inner table and the inner name. Removing the
                // table and placing "." below the name leaves three strings to join, such as "g",
                // "." and "f".
                lua_remove(L, -2);                 // the inner table
                lua_pushstring(L, ".");
                lua_insert(L, -2);
                lua_concat(L, 3); // key "." name
                return 1;
            }
        }
        // Drops the value and keeps the key, which lua_next needs to find the next entry.
        lua_pop(L, 1);
    }
    return 0;
}

} // namespace

int pushglobalfuncname(lua_State *L, lua_Debug *ar) { return pushglobalfuncname(L, L, ar); }

int pushglobalfuncname(lua_State *L, lua_State *L1, lua_Debug *ar) {
    const int top = lua_gettop(L);
    // The swap applies to L1, the thread that owns the activation, while the function is pushed
    // onto L.
    swapextra(L1);
    setobj2s(L, L->top, ar->i_ci->func); // the activation's function
    swapextra(L1);
    api_incr_top(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    if (findfield(L, top + 1, 2)) {
        // At this point the function, the globals table and the name lie at top + 1 to top + 3.
        // Copying the name down and popping two leaves just the name.
        lua_copy(L, -1, top + 1); // the name replaces the function
        lua_pop(L, 2);
        return 1;
    }
    // Drops both the function and the globals table, so failure pushes nothing.
    lua_settop(L, top);
    return 0;
}

lua_Number get_ruma7_line(int n) {
    int tab = 0;
    return ruma7_int2num(script_service.find_tab_line(n, &tab));
}

lua_Number get_ruma7_tab(int n) {
    int tab = 0;
    // Only the tab is wanted, so the returned line is ignored.
    script_service.find_tab_line(n, &tab);
    return ruma7_int2num(tab);
}
