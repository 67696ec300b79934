// The code generator: emits the instructions of the function being compiled.
#include "script/codegen.h"

#include <cstdlib>

#include "script/gc.h"
#include "script/memory.h"
#include "script/state.h"
#include "script/strings.h"
#include "script/table.h"

namespace {

// Turns the expression descriptors built by the parser into instructions, constants and register
// numbers of fs->f. An expdesc stays unresolved as long as possible (constant, variable,
// instruction with an open target register, comparison jump) and is discharged to a register when
// an operator or store needs it. Unresolved jumps form linked lists threaded through their own
// offset fields: t and f of an expression are its exits when true and when false, and fs->jpc
// holds those that land on the next instruction emitted. Registers are a stack counted by
// fs->freereg, so temporaries must be freed highest first. For binary operators luaK_infix must
// run between the two operands and luaK_posfix after the second.
inline bool hasjumps(const expdesc *e) { return e->t != e->f; }
// Pending jumps rule out a plain number: in (a and 2) + 1 the descriptor says 2, but the value may
// also be a.
inline bool isnumeral(const expdesc *e) { return e->k == VKNUM && e->t == NO_JUMP && e->f == NO_JUMP; }

// ---------------------------------------------------------------------------------------------
// Jumps.

int jump_target(FuncState *fs, int pc) {
    // Until a jump is resolved, its offset field holds the link to the next list member. NO_JUMP
    // (-1) can end the list because as an offset it would mean a jump to itself.
    const int offset = GETARG_sBx(fs->f->code[pc]);
    return offset == NO_JUMP ? NO_JUMP : pc + 1 + offset;
}

void set_jump(FuncState *fs, int pc, int dest) {
    // Offsets count from the following instruction, the inverse of jump_target: a jump at 10 to 15
    // stores 4.
    const int offset = dest - (pc + 1);
    if (std::abs(offset) > MAXARG_sBx) luaX_syntaxerror(fs->ls, "control structure too long");
    SETARG_sBx(fs->f->code[pc], offset);
}

// The instruction that controls a jump: the test before it, or the jump itself.
Instruction *jump_control(FuncState *fs, int pc) {
    // cond_jump emits the test directly before its JMP, so looking one instruction back is enough.
    Instruction *at = &fs->f->code[pc];
    if (pc >= 1 && testTMode(GET_OPCODE(at[-1]))) return at - 1;
    return at;
}

// Whether some jump of the list is not controlled by a TESTSET (so it needs a loaded value).
bool list_needs_value(FuncState *fs, int list) {
    // A TESTSET copies the tested value as it jumps. Other controls, such as a comparison, leave
    // no value behind, so exp_to_reg has to supply a boolean for them.
    for (; list != NO_JUMP; list = jump_target(fs, list))
        if (GET_OPCODE(*jump_control(fs, list)) != OP_TESTSET) return true;
    return false;
}

// Points the TESTSET controlling a jump at reg, or makes it a TEST when no register receives the
// value (reg is NO_REG or the tested register itself). Returns false for other controls.
bool patch_testset(FuncState *fs, int node, int reg) {
    Instruction *i = jump_control(fs, node);
    if (GET_OPCODE(*i) != OP_TESTSET) return false;
    // A copy onto the tested register would be useless, so that case becomes a TEST too. The
    // condition in C is kept, so the branch goes the same way.
    if (reg != NO_REG && reg != GETARG_B(*i))
        SETARG_A(*i, reg);
    else
        *i = CREATE_ABC(OP_TEST, GETARG_B(*i), 0, GETARG_C(*i));
    return true;
}

// Used after a "not": the tested value is no longer the result of the expression, just its truth
// counts.
void drop_values(FuncState *fs, int list) {
    for (; list != NO_JUMP; list = jump_target(fs, list)) patch_testset(fs, list, NO_REG);
}

// Patches every jump of the list: those whose TESTSET can deliver the value into reg go to
// vtarget, the others to dtarget.
void patch_list_to(FuncState *fs, int list, int vtarget, int reg, int dtarget) {
    while (list != NO_JUMP) {
        // The link must be read first, since set_jump overwrites the field that holds it.
        const int next = jump_target(fs, list);
        set_jump(fs, list, patch_testset(fs, list, reg) ? vtarget : dtarget);
        list = next;
    }
}

// Resolves jpc to the current pc. Nothing receives a value here, so both targets are the same and
// each TESTSET in the list becomes a TEST.
void discharge_pending(FuncState *fs) {
    patch_list_to(fs, fs->jpc, fs->pc, NO_REG, fs->pc);
    fs->jpc = NO_JUMP;
}

// Returns the position of the JMP, not of the test: the JMP is what goes into jump lists, and
// jump_control finds the test from it.
int cond_jump(FuncState *fs, OpCode op, int a, int b, int c) {
    luaK_codeABC(fs, op, a, b, c);
    return luaK_jump(fs);
}

// ---------------------------------------------------------------------------------------------
// Registers.

void free_reg(FuncState *fs, int reg) {
    // Constants and registers of active locals are not temporaries and stay. For a temporary just
    // the count drops, so freeing out of order would release the wrong register.
    if (!ISK(reg) && reg >= fs->nactvar) fs->freereg--;
}

void free_exp(FuncState *fs, expdesc *e) {
    if (e->k == VNONRELOC) free_reg(fs, e->u.info);
}

// ---------------------------------------------------------------------------------------------
// Constants.

// Same tag and same value (long strings by content).
bool same_constant(const lua_Value *a, const lua_Value *b) {
    if (rttype(a) != rttype(b)) return false;
    if (a->bits == b->bits) return true;
    return ttislngstring(a) && luaS_eqlngstr(rawtsvalue(a), rawtsvalue(b));
}

// fs->h maps a key to the index of its constant, so repeated constants share one entry. The cached
// index is trusted only if it is in range and the constant there equals v; otherwise v is appended
// and the cache entry redirected.
int add_constant(FuncState *fs, const lua_Value *key, const lua_Value *v) {
    lua_State *L = fs->ls->L;
    Proto *f = fs->f;
    lua_Value *cached = luaH_set(L, fs->h, key);
    if (ttisnumber(cached)) {
        const int k = ruma7_num2int(nvalue(cached));
        if (k >= 0 && k < fs->nk && same_constant(&f->k[k], v)) return k;
    }
    int oldsize = f->sizek;
    const int k = fs->nk;
    setnvalue(cached, ruma7_int2num(k));
    luaM_growvector(L, f->k, k, f->sizek, MAXARG_Ax, "constants");
    while (oldsize < f->sizek) setnilvalue(&f->k[oldsize++]);
    setobj(L, &f->k[k], v);
    fs->nk++;
    // f may already have been marked by the collector when it gains this reference, so the barrier
    // is needed.
    luaC_barrier(L, f, v);
    return k;
}

int bool_constant(FuncState *fs, bool b) {
    lua_Value o;
    setbvalue(&o, b);
    return add_constant(fs, &o, &o);
}

int nil_constant(FuncState *fs) {
    lua_Value key, v;
    setnilvalue(&v);
    sethvalue(fs->ls->L, &key, fs->h); // nil cannot be a key: the cache table stands for it
    return add_constant(fs, &key, &v);
}

// ---------------------------------------------------------------------------------------------
// Expressions into registers.

int code_loadbool(FuncState *fs, int a, int b, int skip) {
    luaK_getlabel(fs); // a jump target: keeps LOADNIL from merging across it
    return luaK_codeABC(fs, OP_LOADBOOL, a, b, skip);
}

// Gets the plain value of e into reg and leaves its t and f lists alone; exp_to_reg resolves
// those. A VJMP passes through unchanged, because its value exists only as a branch.
void discharge_to(FuncState *fs, expdesc *e, int reg) {
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VNIL: luaK_nil(fs, reg, 1); break;
    case VFALSE:
    case VTRUE: luaK_codeABC(fs, OP_LOADBOOL, reg, e->k == VTRUE, 0); break;
    case VK: luaK_codek(fs, reg, e->u.info); break;
    case VKNUM: luaK_codek(fs, reg, luaK_numberK(fs, e->u.nval)); break;
    // The instruction was emitted with A still open, so the result is directed into reg without a
    // MOVE.
    case VRELOCABLE: SETARG_A(getcode(fs, e), reg); break;
    case VNONRELOC:
        if (reg != e->u.info) luaK_codeABC(fs, OP_MOVE, reg, e->u.info, 0);
        break;
    default: return; // VVOID, VJMP: nothing to load
    }
    e->u.info = reg;
    e->k = VNONRELOC;
}

void discharge_to_any(FuncState *fs, expdesc *e) {
    if (e->k != VNONRELOC) {
        luaK_reserveregs(fs, 1);
        discharge_to(fs, e, fs->freereg - 1);
    }
}

// The value of e, jumps included, into reg.
void exp_to_reg(FuncState *fs, expdesc *e, int reg) {
    // With jumps pending, the value can arrive by several paths, and they must all meet with reg
    // loaded.
    discharge_to(fs, e, reg);
    // The jump of a comparison is taken when it holds, so it joins the true exits; falling through
    // means false.
    if (e->k == VJMP) luaK_concat(fs, &e->t, e->u.info);
    if (hasjumps(e)) {
        int load_false = NO_JUMP, load_true = NO_JUMP;
        if (list_needs_value(fs, e->t) || list_needs_value(fs, e->f)) {
            // A value already loaded into reg must jump over the two LOADBOOLs. After a comparison
            // the fall-through has to run the first of them instead. For x = a < b the code is LT,
            // JMP to the second, LOADBOOL false (which skips one), LOADBOOL true.
            const int skip = e->k == VJMP ? NO_JUMP : luaK_jump(fs);
            load_false = code_loadbool(fs, reg, 0, 1);
            load_true = code_loadbool(fs, reg, 1, 0);
            luaK_patchtohere(fs, skip);
        }
        const int end = luaK_getlabel(fs);
        // TESTSET jumps bring their own value and go straight to the end, the others go to the
        // matching LOADBOOL. If no pair was emitted, both lists hold TESTSET jumps only, so the
        // NO_JUMP targets go unused.
        patch_list_to(fs, e->f, end, reg, load_false);
        patch_list_to(fs, e->t, end, reg, load_true);
    }
    e->f = e->t = NO_JUMP;
    e->u.info = reg;
    e->k = VNONRELOC;
}

void invert_jump(FuncState *fs, expdesc *e) {
    // Works for the tests of code_compare, which keep the wanted outcome in A; TEST and TESTSET
    // keep it in C.
    Instruction *i = jump_control(fs, e->u.info);
    SETARG_A(*i, !GETARG_A(*i));
}

// Emits a jump taken when the truth of e equals cond, and returns its position.
int jump_on_cond(FuncState *fs, expdesc *e, int cond) {
    if (e->k == VRELOCABLE) {
        const Instruction i = getcode(fs, e);
        if (GET_OPCODE(i) == OP_NOT) {
            // For "not x" and cond 0 this gives TEST x with condition 1: leave when x is true.
            // TEST rather than TESTSET, because the result is a boolean and not x itself.
            fs->pc--; // drop the NOT and test its operand the other way
            return cond_jump(fs, OP_TEST, GETARG_B(i), 0, !cond);
        }
    }
    discharge_to_any(fs, e);
    free_exp(fs, e);
    // The target register is not known yet; patch_testset fills it in or turns the instruction
    // into a TEST.
    return cond_jump(fs, OP_TESTSET, NO_REG, e->u.info, cond);
}

void code_not(FuncState *fs, expdesc *e) {
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VNIL:
    case VFALSE: e->k = VTRUE; break;
    // Numbers and strings count as true, 0 included, so their negation is known at compile time.
    case VK:
    case VKNUM:
    case VTRUE: e->k = VFALSE; break;
    case VJMP: invert_jump(fs, e); break;
    case VRELOCABLE:
    case VNONRELOC:
        discharge_to_any(fs, e);
        free_exp(fs, e);
        e->u.info = luaK_codeABC(fs, OP_NOT, 0, e->u.info, 0);
        e->k = VRELOCABLE;
        break;
    default: break;
    }
    // What left the operand as true now leaves the result as false, and the other way round.
    std::swap(e->t, e->f);
    drop_values(fs, e->f);
    drop_values(fs, e->t);
}

// ---------------------------------------------------------------------------------------------
// Operators.

bool fold_constants(OpCode op, expdesc *e1, const expdesc *e2) {
    if (!isnumeral(e1) || !isnumeral(e2)) return false;
    if ((op == OP_DIV || op == OP_MOD) && e2->u.nval == 0) return false; // left to run time
    // Subtracting OP_ADD turns the opcode back into the arithmetic operator code, where addition
    // is 0.
    e1->u.nval = luaO_arith(op - OP_ADD, e1->u.nval, e2->u.nval);
    return true;
}

void code_arith(FuncState *fs, OpCode op, expdesc *e1, expdesc *e2, int line) {
    if (fold_constants(op, e1, e2)) return;
    // For OP_UNM and OP_LEN the second operand is a dummy and C stays 0. The other unary operators
    // pass their dummy zero through luaK_exp2RK like a right operand.
    const int c = (op != OP_UNM && op != OP_LEN) ? luaK_exp2RK(fs, e2) : 0;
    // luaK_infix has already placed e1 unless it is a numeral that waited for folding. Such a
    // numeral may get its register only now, above that of e2.
    const int b = luaK_exp2RK(fs, e1);
    // The higher register must go first, and either operand can be the higher one.
    if (b > c) {
        free_exp(fs, e1);
        free_exp(fs, e2);
    } else {
        free_exp(fs, e2);
        free_exp(fs, e1);
    }
    e1->u.info = luaK_codeABC(fs, op, 0, b, c);
    e1->k = VRELOCABLE;
    // The instruction was recorded with the lexer's lastline; an error at run time should name the
    // line of the operator.
    luaK_fixline(fs, line);
}

void code_compare(FuncState *fs, OpCode op, int cond, expdesc *e1, expdesc *e2) {
    // Both operands are placed in source order before any swap, so a > b still evaluates a first.
    int b = luaK_exp2RK(fs, e1);
    int c = luaK_exp2RK(fs, e2);
    free_exp(fs, e2);
    free_exp(fs, e1);
    if (cond == 0 && op != OP_EQ) { // a > b is b < a; a >= b is b <= a
        std::swap(b, c);
        cond = 1;
    }
    // The result is a jump taken when the comparison gives the wanted outcome. "~=" is OP_EQ with
    // cond 0, so it jumps when equality fails.
    e1->u.info = cond_jump(fs, op, cond, b, c);
    e1->k = VJMP;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Emission.

int luaK_code(FuncState *fs, Instruction i) {
    Proto *f = fs->f;
    lua_State *L = fs->ls->L;
    // Must come before the instruction is stored, while fs->pc is still the index it will get.
    discharge_pending(fs);
    luaM_growvector(L, f->code, fs->pc, f->sizecode, MAX_INT, "opcodes");
    f->code[fs->pc] = i;
    luaM_growvector(L, f->lineinfo, fs->pc, f->sizelineinfo, MAX_INT, "opcodes");
    f->lineinfo[fs->pc] = fs->ls->lastline;
    return fs->pc++;
}

int luaK_codeABC(FuncState *fs, OpCode o, int a, int b, int c) {
    return luaK_code(fs, CREATE_ABC(o, a, b, c));
}

int luaK_codeABx(FuncState *fs, OpCode o, int a, unsigned int bc) {
    return luaK_code(fs, CREATE_ABx(o, a, static_cast<int>(bc)));
}

int luaK_codek(FuncState *fs, int reg, int k) {
    // An index too big for Bx goes into a following EXTRAARG. The position of the LOADKX is
    // returned, since that is where the register is.
    if (k <= MAXARG_Bx) return luaK_codeABx(fs, OP_LOADK, reg, static_cast<unsigned>(k));
    const int pc = luaK_codeABx(fs, OP_LOADKX, reg, 0);
    luaK_code(fs, CREATE_Ax(OP_EXTRAARG, k));
    return pc;
}

void luaK_fixline(FuncState *fs, int line) { fs->f->lineinfo[fs->pc - 1] = line; }

void luaK_nil(FuncState *fs, int from, int n) {
    int last = from + n - 1;
    // A jump that lands here would skip the earlier LOADNIL, so its range must not be extended
    // across the label.
    if (fs->pc > fs->lasttarget && fs->pc > 0) { // no jump lands here
        Instruction *prev = &fs->f->code[fs->pc - 1];
        if (GET_OPCODE(*prev) == OP_LOADNIL) {
            const int pfrom = GETARG_A(*prev);
            const int plast = pfrom + GETARG_B(*prev);
            // Merges ranges that overlap or touch: registers 2 to 3 followed by 4 become one
            // LOADNIL with A 2 and B 2, which covers 2 to 4.
            if ((pfrom <= from && from <= plast + 1) || (from <= pfrom && pfrom <= last + 1)) {
                if (pfrom < from) from = pfrom;
                if (plast > last) last = plast;
                SETARG_A(*prev, from);
                SETARG_B(*prev, last - from);
                return;
            }
        }
    }
    luaK_codeABC(fs, OP_LOADNIL, from, n - 1, 0);
}

int luaK_jump(FuncState *fs) {
    // The list is taken out before the JMP is emitted, or luaK_code would aim those jumps at the
    // JMP itself and they would take two hops.
    const int pending = fs->jpc; // jumps to here continue to the new jump's target
    fs->jpc = NO_JUMP;
    int j = luaK_codeAsBx(fs, OP_JMP, 0, NO_JUMP);
    luaK_concat(fs, &j, pending);
    return j;
}

// The count is stored plus one, so LUA_MULTRET (-1) becomes 0, meaning up to the top of the stack.
void luaK_ret(FuncState *fs, int first, int nret) { luaK_codeABC(fs, OP_RETURN, first, nret + 1, 0); }

int luaK_getlabel(FuncState *fs) {
    fs->lasttarget = fs->pc;
    return fs->pc;
}

void luaK_patchlist(FuncState *fs, int list, int target) {
    // Jumps to the current position are left in jpc rather than fixed, so that a luaK_jump coming
    // next can still carry them on to its own target.
    if (target == fs->pc)
        luaK_patchtohere(fs, list);
    else
        patch_list_to(fs, list, target, NO_REG, target);
}

void luaK_patchtohere(FuncState *fs, int list) {
    luaK_getlabel(fs);
    luaK_concat(fs, &fs->jpc, list);
}

void luaK_patchclose(FuncState *fs, int list, int level) {
    // A of a JMP is the level to close upvalues from, plus one; the 0 that luaK_jump emits closes
    // nothing.
    for (; list != NO_JUMP; list = jump_target(fs, list)) SETARG_A(fs->f->code[list], level + 1);
}

// Appends list l2 to the end of l1. The head in l1 changes only when that list was empty.
void luaK_concat(FuncState *fs, int *l1, int l2) {
    if (l2 == NO_JUMP) return;
    if (*l1 == NO_JUMP) {
        *l1 = l2;
        return;
    }
    int last = *l1;
    for (int next; (next = jump_target(fs, last)) != NO_JUMP;) last = next;
    set_jump(fs, last, l2);
}

// -------------------------------------------------------------------------------------------------
// Registers and constants.

void luaK_checkstack(FuncState *fs, int n) {
    // maxstacksize is the high-water mark of registers that becomes the frame size at run time.
    // The largest accepted value is 249, which also fits its byte.
    const int top = fs->freereg + n;
    if (top > fs->f->maxstacksize) {
        if (top >= MAXREGS) luaX_syntaxerror(fs->ls, "function or expression too complex");
        fs->f->maxstacksize = static_cast<lu_byte>(top);
    }
}

void luaK_reserveregs(FuncState *fs, int n) {
    luaK_checkstack(fs, n);
    fs->freereg = static_cast<lu_byte>(fs->freereg + n);
}

int luaK_stringK(FuncState *fs, TString *s) {
    lua_Value o;
    setsvalue(fs->ls->L, &o, s);
    return add_constant(fs, &o, &o);
}

int luaK_numberK(FuncState *fs, lua_Number r) {
    lua_State *L = fs->ls->L;
    lua_Value v;
    setnvalue(&v, r);
    if (r != 0) return add_constant(fs, &v, &v);
    // 0 is keyed by a string of its raw bytes, anchored on the stack meanwhile.
    const uint32_t raw = static_cast<uint32_t>(r);
    char bytes[4];
    memcpy(bytes, &raw, 4);
    setsvalue2s(L, L->top, luaS_newlstr(L, bytes, 4));
    incr_top(L);
    // The string serves as the key only; the constant stored is the number v.
    const int k = add_constant(fs, L->top - 1, &v);
    L->top--;
    return k;
}

// -------------------------------------------------------------------------------------------------
// Expressions.

void luaK_setreturns(FuncState *fs, expdesc *e, int nresults) {
    // Result counts are stored plus one, 0 standing for all. A vararg also gets its target here,
    // the first free register, and just that one is reserved whatever the count.
    if (e->k == VCALL) {
        SETARG_C(getcode(fs, e), nresults + 1);
    } else if (e->k == VVARARG) {
        SETARG_B(getcode(fs, e), nresults + 1);
        SETARG_A(getcode(fs, e), fs->freereg);
        luaK_reserveregs(fs, 1);
    }
}

void luaK_setoneret(FuncState *fs, expdesc *e) {
    if (e->k == VCALL) {
        // A call leaves its results from the function slot up, so the first is already in register
        // A and cannot be redirected.
        e->k = VNONRELOC;
        e->u.info = GETARG_A(getcode(fs, e));
    } else if (e->k == VVARARG) {
        // B 2 asks for one value; A stays open until the target is known.
        SETARG_B(getcode(fs, e), 2);
        e->k = VRELOCABLE;
    }
}

// Replaces a variable, call or vararg by its value, emitting the read where one is needed.
// Constants and jumps are left as they are.
void luaK_dischargevars(FuncState *fs, expdesc *e) {
    switch (e->k) {
    case VLOCAL: e->k = VNONRELOC; break;
    case VUPVAL:
        e->u.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.info, 0);
        e->k = VRELOCABLE;
        break;
    case VINDEXED: {
        const int table = e->u.ind.t, key = e->u.ind.idx;
        OpCode op = OP_GETTABUP;
        // The key was placed after the table, so it is freed first. Both go before the instruction
        // is emitted, so the result may reuse their registers.
        free_reg(fs, key);
        // With an upvalue table, t is an upvalue index and not a register, so it must not be
        // freed.
        if (e->u.ind.vt == VLOCAL) {
            free_reg(fs, table);
            op = OP_GETTABLE;
        }
        e->u.info = luaK_codeABC(fs, op, 0, table, key);
        e->k = VRELOCABLE;
        break;
    }
    case VVARARG:
    case VCALL: luaK_setoneret(fs, e); break;
    default: break;
    }
}

void luaK_exp2nextreg(FuncState *fs, expdesc *e) {
    luaK_dischargevars(fs, e);
    // Freeing first lets a temporary on top stay put: with e in register 5 and freereg 6, the free
    // and the reserve yield 5 again and no MOVE is emitted.
    free_exp(fs, e);
    luaK_reserveregs(fs, 1);
    exp_to_reg(fs, e, fs->freereg - 1);
}

int luaK_exp2anyreg(FuncState *fs, expdesc *e) {
    luaK_dischargevars(fs, e);
    if (e->k == VNONRELOC) {
        if (!hasjumps(e)) return e->u.info;
        if (e->u.info >= fs->nactvar) { // a temporary: the jumps can load into it
            exp_to_reg(fs, e, e->u.info);
            return e->u.info;
        }
    }
    // Reached also for a local with pending jumps: loading their values into the local's own
    // register would change the variable.
    luaK_exp2nextreg(fs, e);
    return e->u.info;
}

void luaK_exp2anyregup(FuncState *fs, expdesc *e) {
    // A plain upvalue is left alone so that luaK_indexed can address it directly with the GETTABUP
    // and SETTABUP forms.
    if (e->k != VUPVAL || hasjumps(e)) luaK_exp2anyreg(fs, e);
}

void luaK_exp2val(FuncState *fs, expdesc *e) {
    if (hasjumps(e))
        luaK_exp2anyreg(fs, e);
    else
        luaK_dischargevars(fs, e);
}

// Returns an operand that is either a register or a constant index marked by RKASK. Indexes above
// MAXINDEXRK do not fit, and such constants are loaded into a register.
int luaK_exp2RK(FuncState *fs, expdesc *e) {
    luaK_exp2val(fs, e);
    switch (e->k) {
    case VTRUE:
    case VFALSE:
    case VNIL:
        // Checked before adding: a new constant would get index nk. Past the limit no constant is
        // made, as LOADNIL or LOADBOOL can load these values without one.
        if (fs->nk <= MAXINDEXRK) {
            e->u.info = e->k == VNIL ? nil_constant(fs) : bool_constant(fs, e->k == VTRUE);
            e->k = VK;
            return RKASK(e->u.info);
        }
        break;
    case VKNUM:
        e->u.info = luaK_numberK(fs, e->u.nval);
        e->k = VK;
        [[fallthrough]];
    case VK:
        if (e->u.info <= MAXINDEXRK) return RKASK(e->u.info);
        break;
    default: break;
    }
    return luaK_exp2anyreg(fs, e);
}

void luaK_storevar(FuncState *fs, expdesc *var, expdesc *ex) {
    switch (var->k) {
    case VLOCAL:
        // Freed first, then computed straight into the local: x = a + b becomes a single ADD with
        // x as its target. The early return avoids a second free.
        free_exp(fs, ex);
        exp_to_reg(fs, ex, var->u.info);
        return;
    case VUPVAL: {
        const int r = luaK_exp2anyreg(fs, ex);
        luaK_codeABC(fs, OP_SETUPVAL, r, var->u.info, 0);
        break;
    }
    case VINDEXED: {
        const OpCode op = var->u.ind.vt == VLOCAL ? OP_SETTABLE : OP_SETTABUP;
        const int rk = luaK_exp2RK(fs, ex);
        luaK_codeABC(fs, op, var->u.ind.t, var->u.ind.idx, rk);
        break;
    }
    default: break;
    }
    free_exp(fs, ex);
}

void luaK_self(FuncState *fs, expdesc *e, expdesc *key) {
    luaK_exp2anyreg(fs, e);
    const int object = e->u.info;
    // Freeing the object first lets the pair reuse its register: a temporary in 5 gives the method
    // in 5 and self in 6.
    free_exp(fs, e);
    e->u.info = fs->freereg;
    e->k = VNONRELOC;
    luaK_reserveregs(fs, 2); // the method and self
    luaK_codeABC(fs, OP_SELF, e->u.info, object, luaK_exp2RK(fs, key));
    free_exp(fs, key);
}

void luaK_indexed(FuncState *fs, expdesc *t, expdesc *k) {
    // t->u.info and t->k are read before the index description replaces them. The table must
    // already be in a register or be an upvalue, as luaK_exp2anyregup leaves it.
    const int table = t->u.info;
    const lu_byte where = t->k == VUPVAL ? VUPVAL : VLOCAL;
    t->u.ind.t = static_cast<lu_byte>(table);
    t->u.ind.idx = static_cast<short>(luaK_exp2RK(fs, k));
    t->u.ind.vt = where;
    t->k = VINDEXED;
}

// Makes the code that follows run when e is true; the jump taken on false joins e->f. For "a and
// b" that code is the evaluation of b.
void luaK_goiftrue(FuncState *fs, expdesc *e) {
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VJMP:
        // A comparison jumps when it holds, but here the jump must be taken when it fails.
        invert_jump(fs, e);
        pc = e->u.info;
        break;
    case VK:
    case VKNUM:
    case VTRUE: pc = NO_JUMP; break; // always true
    default: pc = jump_on_cond(fs, e, 0); break;
    }
    luaK_concat(fs, &e->f, pc);
    // Earlier true exits continue here; luaK_posfix relies on t being empty afterwards.
    luaK_patchtohere(fs, e->t);
    e->t = NO_JUMP;
}

// Mirror of luaK_goiftrue for "or": falls through when e is false and collects the true exits in
// e->t. A comparison already jumps the right way and needs no inversion.
void luaK_goiffalse(FuncState *fs, expdesc *e) {
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VJMP: pc = e->u.info; break;
    case VNIL:
    case VFALSE: pc = NO_JUMP; break; // always false
    default: pc = jump_on_cond(fs, e, 1); break;
    }
    luaK_concat(fs, &e->t, pc);
    luaK_patchtohere(fs, e->f);
    e->f = NO_JUMP;
}

void luaK_prefix(FuncState *fs, UnOpr op, expdesc *e, int line) {
    expdesc zero;
    zero.k = VKNUM;
    zero.u.nval = 0;
    zero.t = zero.f = NO_JUMP;
    switch (op) {
    case OPR_MINUS:
        if (isnumeral(e)) {
            // Negating as unsigned wraps instead of overflowing: 0x80000000 stays 0x80000000.
            e->u.nval = static_cast<lua_Number>(0u - static_cast<uint32_t>(e->u.nval));
        } else {
            luaK_exp2anyreg(fs, e);
            code_arith(fs, OP_UNM, e, &zero, line);
        }
        break;
    case OPR_NOT: code_not(fs, e); break;
    case OPR_LEN:
        luaK_exp2anyreg(fs, e);
        code_arith(fs, OP_LEN, e, &zero, line);
        break;
    case OPR_UBNOT:
    case OPR_UPEEK:
    case OPR_UPEEK2:
    case OPR_UPEEK4:
        // With the operand in a register code_arith cannot fold it. The operator number gives the
        // opcode directly: OPR_UBNOT is 14, so 13 + 14 = 27.
        luaK_exp2anyreg(fs, e);
        code_arith(fs, static_cast<OpCode>(OP_ADD + static_cast<int>(op)), e, &zero, line);
        break;
    default: break;
    }
}

// Runs before the code of the second operand is emitted, so the first must be fixed in its place
// or turned into a jump now.
void luaK_infix(FuncState *fs, BinOpr op, expdesc *v) {
    switch (op) {
    case OPR_AND: luaK_goiftrue(fs, v); break;
    case OPR_OR: luaK_goiffalse(fs, v); break;
    case OPR_CONCAT: luaK_exp2nextreg(fs, v); break; // operands of CONCAT must be consecutive
    default:
        if (op <= OPR_PEEK4) { // arithmetic: a numeral waits for folding
            if (!isnumeral(v)) luaK_exp2RK(fs, v);
        } else { // comparisons
            luaK_exp2RK(fs, v);
        }
        break;
    }
}

void luaK_posfix(FuncState *fs, BinOpr op, expdesc *e1, expdesc *e2, int line) {
    switch (op) {
    case OPR_AND:
        luaK_dischargevars(fs, e2);
        // Both ways of being false leave through one list, and the result is otherwise e2, since
        // e1 being true just led on to it.
        luaK_concat(fs, &e2->f, e1->f);
        *e1 = *e2;
        break;
    case OPR_OR:
        luaK_dischargevars(fs, e2);
        luaK_concat(fs, &e2->t, e1->t);
        *e1 = *e2;
        break;
    case OPR_CONCAT:
        luaK_exp2val(fs, e2);
        if (e2->k == VRELOCABLE && GET_OPCODE(getcode(fs, e2)) == OP_CONCAT) {
            // e2 is a concatenation that starts right after e1: extend it down to e1.
            free_exp(fs, e1);
            // With a, b and c in registers 5, 6 and 7, b .. c was emitted as CONCAT 6 to 7 and now
            // becomes 5 to 7, so the chain is joined by one instruction.
            SETARG_B(getcode(fs, e2), e1->u.info);
            e1->k = VRELOCABLE;
            e1->u.info = e2->u.info;
        } else {
            luaK_exp2nextreg(fs, e2);
            code_arith(fs, OP_CONCAT, e1, e2, line);
        }
        break;
    case OPR_EQ: code_compare(fs, OP_EQ, 1, e1, e2); break;
    case OPR_LT: code_compare(fs, OP_LT, 1, e1, e2); break;
    case OPR_LE: code_compare(fs, OP_LE, 1, e1, e2); break;
    case OPR_NE: code_compare(fs, OP_EQ, 0, e1, e2); break;
    case OPR_GT: code_compare(fs, OP_LT, 0, e1, e2); break;
    case OPR_GE: code_compare(fs, OP_LE, 0, e1, e2); break;
    default:
        if (op <= OPR_PEEK4) code_arith(fs, static_cast<OpCode>(OP_ADD + static_cast<int>(op)), e1, e2, line);
        break;
    }
}

void luaK_setlist(FuncState *fs, int base, int nelems, int tostore) {
    // Batches count from 1, and nelems includes the items being stored: twice LFIELDS_PER_FLUSH
    // items gives batch 2.
    const int batch = (nelems - 1) / LFIELDS_PER_FLUSH + 1;
    const int b = tostore == LUA_MULTRET ? 0 : tostore;
    if (batch <= MAXARG_C) {
        luaK_codeABC(fs, OP_SETLIST, base, b, batch);
    } else {
        // C 0 tells that the batch number is in the EXTRAARG that follows.
        luaK_codeABC(fs, OP_SETLIST, base, b, 0);
        luaK_code(fs, CREATE_Ax(OP_EXTRAARG, batch));
    }
    // Releases the stored items together; the table itself stays in base.
    fs->freereg = static_cast<lu_byte>(base + 1);
}
