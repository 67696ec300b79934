// The parser: recursive descent over the tokens, one pass, driving the code generator.
#include "script/parser.h"

#include <climits>

#include "script/codegen.h"
#include "script/services.h"
#include "script/func.h"
#include "script/gc.h"
#include "script/memory.h"
#include "script/state.h"
#include "script/strings.h"
#include "script/table.h"

// Compiles source text to function prototypes in one pass: no syntax tree is built, and each
// grammar routine emits code while it reads tokens. Expressions travel as expdesc descriptions and
// get a register only when their user needs one. LexState holds the current token and the
// innermost FuncState, which links to the enclosing function and to its chain of open blocks.
// Nested functions share the Dyndata lists of locals, gotos and labels as stacks, so functions and
// blocks must be closed in reverse order of opening. Syntax errors do not return to the routine
// that raised them.
int ruma7_last_line_number = -1;

// One per open block, a local variable of the routine that parses it. That routine must call
// leaveblock before it returns, or fs->bl would point into a dead stack frame. The counts are a
// snapshot taken by enterblock, and leaveblock cuts the shared lists back to them.
struct BlockCnt {
    BlockCnt *previous; // enclosing block
    short firstlabel;   // first label of this block
    short firstgoto;    // first pending goto of this block
    lu_byte nactvar;    // active locals outside the block
    lu_byte upval;      // some local of the block is an upvalue
    lu_byte isloop;     // "break" may leave it
};

namespace {

// Above the left priority of each binary operator but ^, so -x^2 is -(x^2) since 20 > 18, while
// -x*y is (-x)*y since 17 is not.
constexpr int UNARY_PRIORITY = 18;

// subexpr takes an operator when its left priority exceeds the current limit, and parses the right
// operand with the right priority as the new limit. Equal values group to the left. In a .. b .. c
// the inner limit is 14 and the second operator has 15, so it is taken inside and the grouping
// goes to the right.
struct Priority {
    lu_byte left, right;
};

// Left and right priorities of the binary operators, by BinOpr.
constexpr Priority priority[] = {
    {16, 16}, {16, 16},                     // + -
    {17, 17}, {17, 17}, {17, 17},           // * / %
    {20, 19},                               // ^ (right associative)
    {8, 8}, {6, 6}, {7, 7},                 // & | ^^
    {9, 9}, {9, 9}, {9, 9}, {9, 9}, {9, 9}, // << >> >>> <<> >><
    {0, 0},                                 // (unary ~)
    {17, 17},                               // \ (integer division)
    {0, 0}, {0, 0}, {0, 0},                 // (unary @ % $)
    {15, 14},                               // .. (right associative)
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, // == < <= ~= > >=
    {2, 2}, {1, 1},                         // and or
};
// The table is indexed by BinOpr, with filler rows for the unary operators. This catches a missing
// row but not two rows in the wrong order.
static_assert(sizeof(priority) / sizeof(priority[0]) == OPR_NOBINOPR);

// For these two kinds the number of results is still open and is fixed later by patching the
// instruction already emitted.
inline bool hasmultret(expkind k) { return k == VCALL || k == VVARARG; }

// A target of a multiple assignment; the list runs back to the first target.
struct LHS_assign {
    // The nodes are locals of the nested assignment() calls, so the list is valid only while that
    // recursion is active.
    LHS_assign *prev;
    expdesc v;
};

// A table constructor in progress.
struct ConsControl {
    // Held back without a register until the next item or the closing brace is seen, because only
    // an item in last place may deliver several values. VVOID means that nothing is held.
    expdesc v;   // last list item read
    expdesc *t;  // the table
    int nh;      // named items
    int na;      // positional items
    // Includes the item still held in v, so it can be one more than the number of values already
    // in registers.
    int tostore; // positional items waiting for a SETLIST
};

void statement(LexState *ls);
void expr(LexState *ls, expdesc *v);
BinOpr subexpr(LexState *ls, expdesc *v, int limit);

// ---------------------------------------------------------------------------------------------
// Messages.

// The line within its code tab of a line of the joined program, and the tab.
int tab_line(int line, int *tab) {
    const int in_tab = script_service.find_tab_line(line, nullptr);
    script_service.find_tab_line(line, tab);
    return in_tab;
}

// An error without the "near" part.
[[noreturn]] void semantic_error(LexState *ls, const char *msg) {
    // Overwriting the token loses nothing, since parsing does not resume after the error.
    ls->t.token = 0;
    luaX_syntaxerror(ls, msg);
}

[[noreturn]] void error_expected(LexState *ls, int token) {
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected", luaX_token2str(ls, token)));
}

[[noreturn]] void error_limit(FuncState *fs, int limit, const char *what) {
    lua_State *L = fs->ls->L;
    // body() stores the line of the "function" keyword's construct here; 0 stands for the main
    // function.
    const int line = fs->f->linedefined;
    const char *where = "main function";
    if (line != 0) {
        int tab = 0;
        const int in_tab = tab_line(line, &tab);
        where = luaO_pushfstring(L, "function at line %i (tab %i)", in_tab, tab);
    }
    luaX_syntaxerror(fs->ls, luaO_pushfstring(L, "too many %s (limit is %i) in %s", what, limit, where));
}

// A value equal to the limit still passes. Callers about to add an element, such as newupvalue,
// therefore pass the count as it will be afterwards.
void checklimit(FuncState *fs, int v, int limit, const char *what) {
    if (v > limit) error_limit(fs, limit, what);
}

// Uses the state's own counter of nested C calls, so deeply nested source ends in a syntax error
// before the C stack runs out. Each normal exit must be paired with leavelevel, or the count would
// creep up.
void enterlevel(LexState *ls) {
    lua_State *L = ls->L;
    ++L->nCcalls;
    checklimit(ls->fs, L->nCcalls, LUAI_MAXCCALLS, "C levels");
}

inline void leavelevel(LexState *ls) { ls->L->nCcalls--; }

bool testnext(LexState *ls, int c) {
    if (ls->t.token != c) return false;
    luaX_next(ls);
    return true;
}

// Leaves the token in place so that the caller can still read its value, as str_checkname does;
// checknext is the variant that consumes it.
void check(LexState *ls, int c) {
    if (ls->t.token != c) error_expected(ls, c);
}

void checknext(LexState *ls, int c) {
    check(ls, c);
    luaX_next(ls);
}

void check_condition(LexState *ls, bool ok, const char *msg) {
    if (!ok) luaX_syntaxerror(ls, msg);
}

// Expects the token what, which closes the construct who opened on line where. The opening
// position is added to the message only when it lies on another line, where it helps to find the
// unclosed construct.
void check_match(LexState *ls, int what, int who, int where) {
    if (testnext(ls, what)) return;
    if (where == ls->linenumber) error_expected(ls, what);
    int tab = 0;
    const int in_tab = tab_line(where, &tab);
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected (to close %s at line %i (tab %i))",
                                          luaX_token2str(ls, what), luaX_token2str(ls, who), in_tab, tab));
}

TString *str_checkname(LexState *ls) {
    check(ls, TK_NAME);
    // Must be read before luaX_next, which replaces the current token and its value.
    TString *ts = ls->t.seminfo.ts;
    luaX_next(ls);
    return ts;
}

// Both jump lists start empty. Where code below sets only k to VVOID, the other fields hold no
// meaningful value and must not be read.
void init_exp(expdesc *e, expkind k, int info) {
    e->f = e->t = NO_JUMP;
    e->k = k;
    e->u.info = info;
}

void codestring(LexState *ls, expdesc *e, TString *s) { init_exp(e, VK, luaK_stringK(ls->fs, s)); }

void checkname(LexState *ls, expdesc *e) { codestring(ls, e, str_checkname(ls)); }

// Compares contents where needed instead of pointers, because long strings are not interned and
// equal names may be separate objects.
inline bool same_name(TString *a, TString *b) { return luaS_eqstr(a, b) != 0; }

// ---------------------------------------------------------------------------------------------
// Locals and upvalues.

int registerlocalvar(LexState *ls, TString *varname) {
    FuncState *fs = ls->fs;
    Proto *f = fs->f;
    // Remembered so that the slots added by growth can be cleared. The collector may walk the
    // whole array before those slots are filled, and would otherwise follow wild pointers.
    int oldsize = f->sizelocvars;
    luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, SHRT_MAX, "local variables");
    while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
    f->locvars[fs->nlocvars].varname = varname;
    // The prototype may already have been marked in the running collection cycle; without the
    // barrier the new name could be freed while still in use.
    luaC_objbarrier(ls->L, f, varname);
    // This is the index of a debug record. Records are kept after the local goes out of scope, so
    // the number differs from the local's register.
    return fs->nlocvars++;
}

// Declares a local without making it visible: searchvar sees it only once adjustlocalvars has
// raised nactvar. In "local x = x" the right-hand x therefore still means the outer one.
void new_localvar(LexState *ls, TString *name) {
    FuncState *fs = ls->fs;
    Dyndata *dyd = ls->dyd;
    const int record = registerlocalvar(ls, name);
    // The list also holds the locals of enclosing functions, and firstlocal leaves them out. With
    // firstlocal 10 and n 12, the new local is number 3 of this function.
    checklimit(fs, dyd->actvar.n + 1 - fs->firstlocal, MAXVARS, "local variables");
    luaM_growvector(ls->L, dyd->actvar.arr, dyd->actvar.n + 1, dyd->actvar.size, MAX_INT, "local variables");
    dyd->actvar.arr[dyd->actvar.n++].idx = static_cast<short>(record);
}

// N counts the terminating zero of the literal, so "self" has N = 5 and the string gets length 4.
template <size_t N> void new_localvarliteral(LexState *ls, const char (&name)[N]) {
    new_localvar(ls, luaX_newstring(ls, name, N - 1));
}

// i counts the function's own locals from 0 and is also the register number. The actvar entry
// leads from there to the debug record.
LocVar *getlocvar(FuncState *fs, int i) {
    const int record = fs->ls->dyd->actvar.arr[fs->firstlocal + i].idx;
    return &fs->f->locvars[record];
}

// Makes the last nvars declared locals visible from the current pc on. With 3 active and nvars 2,
// nactvar becomes 5 and the loop sets startpc for locals 3 and 4. It reserves no registers; that
// is up to the caller.
void adjustlocalvars(LexState *ls, int nvars) {
    FuncState *fs = ls->fs;
    fs->nactvar = static_cast<lu_byte>(fs->nactvar + nvars);
    for (; nvars > 0; nvars--) getlocvar(fs, fs->nactvar - nvars)->startpc = fs->pc;
}

// Shrinking actvar.n only lowers a count, so getlocvar can still read the dropped entries while
// the loop writes their endpc.
void removevars(FuncState *fs, int tolevel) {
    fs->ls->dyd->actvar.n -= fs->nactvar - tolevel;
    while (fs->nactvar > tolevel) getlocvar(fs, --fs->nactvar)->endpc = fs->pc;
}

int searchupvalue(FuncState *fs, TString *name) {
    Upvaldesc *up = fs->f->upvalues;
    for (int i = 0; i < fs->nups; i++)
        if (same_name(up[i].name, name)) return i;
    return -1;
}

int newupvalue(FuncState *fs, TString *name, expdesc *v) {
    Proto *f = fs->f;
    int oldsize = f->sizeupvalues;
    checklimit(fs, fs->nups + 1, MAXUPVAL, "upvalues");
    luaM_growvector(fs->ls->L, f->upvalues, fs->nups, f->sizeupvalues, MAXUPVAL, "upvalues");
    while (oldsize < f->sizeupvalues) f->upvalues[oldsize++].name = nullptr;
    Upvaldesc &up = f->upvalues[fs->nups];
    // A local of the directly enclosing function is captured from its register; otherwise idx
    // refers to that function's own upvalue list. If h inside g inside f uses a local x of f, g
    // gets instack true with x's register, and h gets instack false with the index in g's list.
    up.instack = v->k == VLOCAL;
    up.idx = static_cast<lu_byte>(v->u.info);
    up.name = name;
    luaC_objbarrier(fs->ls->L, f, name);
    return fs->nups++;
}

// Searches from the newest local to the oldest, so a later declaration hides an earlier one of the
// same name. Locals not yet activated lie at nactvar or above and are not found.
int searchvar(FuncState *fs, TString *name) {
    for (int i = fs->nactvar - 1; i >= 0; i--)
        if (same_name(name, getlocvar(fs, i)->varname)) return i;
    return -1;
}

// Marks the block where the local at level is declared: one of its locals is an upvalue.
void markupval(FuncState *fs, int level) {
    // bl->nactvar is the number of locals active before the block, so the walk stops at the
    // innermost block that does not start above level. For local 3, a block entered with 5 active
    // locals is passed and one entered with 3 is marked.
    BlockCnt *bl = fs->bl;
    while (bl->nactvar > level) bl = bl->previous;
    bl->upval = 1;
}

// Finds a name among the locals of fs and its enclosing functions, making upvalues on the way.
expkind singlevaraux(FuncState *fs, TString *name, expdesc *var, bool base) {
    if (fs == nullptr) return VVOID; // a global
    const int v = searchvar(fs, name);
    if (v >= 0) {
        init_exp(var, VLOCAL, v);
        // base is true only for the function that uses the name. A local found from an inner
        // function is captured, and its block must close it on exit.
        if (!base) markupval(fs, v);
        return VLOCAL;
    }
    // Looking here first gives each captured name a single entry, however often the function uses
    // it.
    int idx = searchupvalue(fs, name);
    if (idx < 0) {
        // Fills var with the variable's place in the enclosing function. newupvalue must read that
        // before init_exp below replaces it with the place in this function.
        if (singlevaraux(fs->prev, name, var, false) == VVOID) return VVOID;
        idx = newupvalue(fs, name, var);
    }
    init_exp(var, VUPVAL, idx);
    return VUPVAL;
}

void singlevar_named(LexState *ls, TString *name, expdesc *var) {
    FuncState *fs = ls->fs;
    if (singlevaraux(fs, name, var, true) == VVOID) { // a global: _ENV[name]
        expdesc key;
        // The environment is looked up like an ordinary name, so a visible local of that name
        // redirects global access. The search succeeds at the latest in the main function, whose
        // first upvalue mainfunc creates under this name.
        singlevaraux(fs, ls->envn, var, true);
        codestring(ls, &key, name);
        luaK_indexed(fs, var, &key);
    }
}

void singlevar(LexState *ls, expdesc *var) { singlevar_named(ls, str_checkname(ls), var); }

void adjust_assign(LexState *ls, int nvars, int nexps, expdesc *e) {
    FuncState *fs = ls->fs;
    // The values of all but the last expression are already in registers. A negative number means
    // surplus values, which stay there until the caller lowers freereg.
    int extra = nvars - nexps;
    if (hasmultret(e->k)) {
        // For "local a, b, c = f()" extra goes from 2 to 3: the call is asked for 3 results, and 2
        // more registers are reserved since its first one is already counted.
        extra++; // the open expression itself
        // With more expressions than variables the call still runs for its effects but keeps no
        // result.
        if (extra < 0) extra = 0;
        luaK_setreturns(fs, e, extra);
        if (extra > 1) luaK_reserveregs(fs, extra - 1);
    } else {
        if (e->k != VVOID) luaK_exp2nextreg(fs, e);
        // Variables without a value get nil from a single LOADNIL range: "local a, b, c = 1" fills
        // two registers.
        if (extra > 0) {
            const int reg = fs->freereg;
            luaK_reserveregs(fs, extra);
            luaK_nil(fs, reg, extra);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Gotos and labels.

[[noreturn]] void undefgoto(LexState *ls, Labeldesc *gt) {
    int tab = 0;
    const int in_tab = tab_line(gt->line, &tab);
    const char *msg;
    // Only "break" is recorded under a reserved word, so such a name tells a break outside a loop
    // from a goto without a label.
    if (isreserved(gt->name))
        msg = luaO_pushfstring(ls->L, "<%s> at line %i not inside a loop", getstr(gt->name), in_tab);
    else
        msg = luaO_pushfstring(ls->L, "no visible label '%s' for <goto> at line %i (tab %i)", getstr(gt->name),
                               in_tab, tab);
    semantic_error(ls, msg);
}

void closegoto(LexState *ls, int g, Labeldesc *label) {
    FuncState *fs = ls->fs;
    Labellist *gl = &ls->dyd->gt;
    Labeldesc *gt = &gl->arr[g];
    // The goto was seen with fewer locals in scope than the label has, so the jump would skip a
    // declaration. With 2 locals at the goto and 3 at the label, local number 2, the first one
    // skipped, is named.
    if (gt->nactvar < label->nactvar) {
        TString *vname = getlocvar(fs, gt->nactvar)->varname;
        int tab = 0;
        const int in_tab = tab_line(gt->line, &tab);
        semantic_error(ls, luaO_pushfstring(ls->L, "<goto %s> at line %i (tab %i) jumps into the scope of local '%s'",
                                            getstr(gt->name), in_tab, tab, getstr(vname)));
    }
    luaK_patchlist(fs, gt->pc, label->pc);
    // Closes the gap and keeps the order, because each open block marks its share of the list by a
    // starting index. The next pending goto now sits at index g.
    for (int i = g; i < gl->n - 1; i++) gl->arr[i] = gl->arr[i + 1];
    gl->n--;
}

// Resolves pending goto g when a label of its name is visible in the current block.
bool findlabel(LexState *ls, int g) {
    FuncState *fs = ls->fs;
    BlockCnt *bl = fs->bl;
    Dyndata *dyd = ls->dyd;
    Labeldesc *gt = &dyd->gt.arr[g];
    // Starts at the current block's first label. Labels of outer blocks get their turn when
    // movegotosout hands the goto outwards.
    for (int i = bl->firstlabel; i < dyd->label.n; i++) {
        Labeldesc *lb = &dyd->label.arr[i];
        if (same_name(lb->name, gt->name)) {
            // Jumping back to a point with fewer locals ends the later ones, so the jump must also
            // close upvalues from the label's level up.
            if (gt->nactvar > lb->nactvar && (bl->upval || dyd->label.n > bl->firstlabel))
                luaK_patchclose(fs, gt->pc, lb->nactvar);
            closegoto(ls, g, lb);
            return true;
        }
    }
    return false;
}

// Serves both the goto and the label list. It returns an index and not a pointer, since a later
// entry may move the array.
int newlabelentry(LexState *ls, Labellist *l, TString *name, int line, int pc) {
    const int n = l->n;
    luaM_growvector(ls->L, l->arr, n, l->size, SHRT_MAX, "labels/gotos");
    l->arr[n].name = name;
    l->arr[n].line = line;
    l->arr[n].nactvar = ls->fs->nactvar;
    l->arr[n].pc = pc;
    l->n = n + 1;
    return n;
}

// Resolves the pending gotos of the current block that name a new label.
void findgotos(LexState *ls, Labeldesc *lb) {
    Labellist *gl = &ls->dyd->gt;
    // Entries from here on were made in this block or moved out of blocks nested in it. Earlier
    // ones belong to outer blocks, which may not jump into this one.
    int i = ls->fs->bl->firstgoto;
    while (i < gl->n) {
        if (same_name(gl->arr[i].name, lb->name))
            closegoto(ls, i, lb);
        else
            i++;
    }
}

// Moves the pending gotos of a closing block to the enclosing one.
void movegotosout(FuncState *fs, BlockCnt *bl) {
    Labellist *gl = &fs->ls->dyd->gt;
    int i = bl->firstgoto;
    while (i < gl->n) {
        Labeldesc *gt = &gl->arr[i];
        // The block's locals are about to vanish and their numbers will be reused, so the goto's
        // level drops to that of the enclosing block. If one of them was captured, the jump also
        // has to close it.
        if (gt->nactvar > bl->nactvar) {
            if (bl->upval) luaK_patchclose(fs, gt->pc, bl->nactvar);
            gt->nactvar = bl->nactvar;
        }
        // leaveblock has already made the enclosing block current, so its labels are searched. On
        // success the entry is removed and index i holds the next goto, hence no step forward.
        if (!findlabel(fs->ls, i)) i++;
    }
}

// Locals activated before this call outlive the block and those activated after it end with it;
// forbody relies on this to keep control variables apart from the declared ones.
void enterblock(FuncState *fs, BlockCnt *bl, bool isloop) {
    bl->isloop = isloop;
    bl->nactvar = fs->nactvar;
    bl->firstlabel = static_cast<short>(fs->ls->dyd->label.n);
    bl->firstgoto = static_cast<short>(fs->ls->dyd->gt.n);
    bl->upval = 0;
    bl->previous = fs->bl;
    fs->bl = bl;
}

// The implicit label "break" at the end of a loop.
void breaklabel(LexState *ls) {
    TString *name = luaS_new(ls->L, "break"); // a reserved word: fixed, never collected
    const int l = newlabelentry(ls, &ls->dyd->label, name, 0, ls->fs->pc);
    findgotos(ls, &ls->dyd->label.arr[l]);
}

void leaveblock(FuncState *fs) {
    BlockCnt *bl = fs->bl;
    LexState *ls = fs->ls;
    // The jump just goes to the next instruction; its A operand does the work. With nactvar 2, A
    // is 3, which closes upvalues from register 2 up. The outermost block needs none, because the
    // return instruction closes them.
    if (bl->previous && bl->upval) { // a jump to here that closes the block's upvalues
        const int j = luaK_jump(fs);
        luaK_patchclose(fs, j, bl->nactvar);
        luaK_patchtohere(fs, j);
    }
    // Has to happen while the loop's block is still current, so that the label meets exactly the
    // breaks pending inside it.
    if (bl->isloop) breaklabel(ls);
    fs->bl = bl->previous;
    removevars(fs, bl->nactvar);
    fs->freereg = fs->nactvar;
    // Dropped before the gotos move out; otherwise a goto in the enclosing block could find a
    // label inside this one.
    ls->dyd->label.n = bl->firstlabel;
    // In the outermost block there is nowhere left to look, so a goto still pending is an error.
    if (bl->previous)
        movegotosout(fs, bl);
    else if (bl->firstgoto < ls->dyd->gt.n)
        undefgoto(ls, &ls->dyd->gt.arr[bl->firstgoto]);
}

// ---------------------------------------------------------------------------------------------
// Functions.

Proto *addprototype(LexState *ls) {
    lua_State *L = ls->L;
    FuncState *fs = ls->fs;
    Proto *f = fs->f;
    if (fs->np >= f->sizep) {
        int oldsize = f->sizep;
        luaM_growvector(L, f->p, fs->np, f->sizep, MAXARG_Bx, "functions");
        while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
    }
    Proto *clp = luaF_newproto(L);
    f->p[fs->np++] = clp;
    luaC_objbarrier(L, f, clp);
    return clp;
}

// The new function becomes a closure in the next register of the enclosing one.
void codeclosure(LexState *ls, expdesc *v) {
    // ls->fs is still the inner function here, and the CLOSURE instruction belongs to the
    // enclosing one. Its prototype is the last one added there, because prototypes nested deeper
    // go to the inner function's list.
    FuncState *fs = ls->fs->prev;
    init_exp(v, VRELOCABLE, luaK_codeABx(fs, OP_CLOSURE, 0, static_cast<unsigned>(fs->np - 1)));
    luaK_exp2nextreg(fs, v);
}

// The caller must have set fs->f already; the other fields used while compiling are set here. Each
// call needs a matching close_func, which takes the cache table off the stack again.
void open_func(LexState *ls, FuncState *fs, BlockCnt *bl) {
    lua_State *L = ls->L;
    fs->prev = ls->fs;
    fs->ls = ls;
    ls->fs = fs;
    fs->pc = 0;
    fs->lasttarget = 0;
    fs->jpc = NO_JUMP;
    fs->freereg = 0;
    fs->nk = 0;
    fs->np = 0;
    fs->nups = 0;
    fs->nlocvars = 0;
    fs->nactvar = 0;
    // Locals of this function start here in the shared list, above those of the enclosing
    // functions.
    fs->firstlocal = ls->dyd->actvar.n;
    fs->bl = nullptr;
    Proto *f = fs->f;
    f->source = ls->source;
    f->maxstacksize = 2;
    fs->h = luaH_new(L);
    sethvalue2s(L, L->top, fs->h); // anchored while the function is compiled
    incr_top(L);
    // Comes last because it reads nactvar and links to fs->bl, which must be set by then.
    enterblock(fs, bl, false);
}

// Re-anchors the current token's string in the enclosing function's cache table. The token takes
// the anchored string: a long string is not interned, so the one the token held may be another
// object that nothing keeps once the inner function's table goes.
void anchor_token(LexState *ls) {
    if (ls->t.token == TK_NAME || ls->t.token == TK_STRING) {
        TString *ts = ls->t.seminfo.ts;
        ls->t.seminfo.ts = luaX_newstring(ls, getstr(ts), ts->len);
    }
}

// Cuts an array grown with spare room to the part in use. The recorded size must change with it,
// since the allocator is told the old size at each later resize or release.
template <class T> void shrink_vector(lua_State *L, T *&v, int &size, int used) {
    luaM_reallocvector(L, v, static_cast<size_t>(size), static_cast<size_t>(used));
    size = used;
}

void close_func(LexState *ls) {
    lua_State *L = ls->L;
    FuncState *fs = ls->fs;
    Proto *f = fs->f;
    // Emitted even after an explicit return, so that execution cannot run past the end of the
    // code.
    luaK_ret(fs, 0, 0);
    // Follows the final return so that the locals' debug ranges cover it; it also reports gotos
    // that found no label.
    leaveblock(fs);
    shrink_vector(L, f->code, f->sizecode, fs->pc);
    shrink_vector(L, f->lineinfo, f->sizelineinfo, fs->pc);
    shrink_vector(L, f->k, f->sizek, fs->nk);
    shrink_vector(L, f->p, f->sizep, fs->np);
    shrink_vector(L, f->locvars, f->sizelocvars, fs->nlocvars);
    shrink_vector(L, f->upvalues, f->sizeupvalues, fs->nups);
    // Must precede anchor_token, which stores the string in the table of the function that is
    // current. The inner table may be popped only after that. For the main function the token is
    // the end of input, so nothing is anchored.
    ls->fs = fs->prev;
    anchor_token(ls);
    L->top--; // the cache table
    // Collecting is left until the prototype is complete and the parser state again describes the
    // enclosing function.
    luaC_checkGC(L);
}

// ---------------------------------------------------------------------------------------------
// Grammar: statement lists and blocks.

bool block_follow(LexState *ls, bool withuntil) {
    switch (ls->t.token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_EOS:
    case TK_EOL: return true;
    // The condition after "until" still sees the block's locals, so labelstat passes false and
    // does not treat a label before it as the end of the block.
    case TK_UNTIL: return withuntil;
    default: return false;
    }
}

void statlist(LexState *ls) {
    while (!block_follow(ls, true)) {
        if (ls->t.token == TK_RETURN) {
            statement(ls);
            return; // return ends the list
        }
        statement(ls);
    }
}

void block(LexState *ls) {
    FuncState *fs = ls->fs;
    BlockCnt bl;
    enterblock(fs, &bl, false);
    statlist(ls);
    leaveblock(fs);
}

// The end of a one-line if or while: at the end of the line (or input), or before a token that
// belongs to the enclosing construct, which then takes the owed end of line back.
void end_oneline(LexState *ls) {
    switch (ls->t.token) {
    case TK_EOL:
    case TK_EOS: luaX_next(ls); break;
    default: ls->pendingeol--; break; // else, elseif, end, until
    }
}

// ---------------------------------------------------------------------------------------------
// Grammar: expressions.

void fieldsel(LexState *ls, expdesc *v) {
    FuncState *fs = ls->fs;
    expdesc key;
    // The table has to be in a register or be an upvalue before the key is added, since
    // luaK_indexed combines the two into one indexed expression.
    luaK_exp2anyregup(fs, v);
    luaX_next(ls); // "." or ":"
    checkname(ls, &key);
    luaK_indexed(fs, v, &key);
}

void yindex(LexState *ls, expdesc *v) {
    luaX_next(ls); // "["
    expr(ls, v);
    // Settles the key as a value while leaving a plain constant unplaced, so that it can still
    // become a constant operand.
    luaK_exp2val(ls->fs, v);
    checknext(ls, ']');
}

void recfield(LexState *ls, ConsControl *cc) {
    FuncState *fs = ls->fs;
    // Key and value need registers only until SETTABLE. Going back to this level keeps positional
    // items in consecutive registers, as SETLIST requires.
    const int reg = fs->freereg;
    expdesc key, val;
    if (ls->t.token == TK_NAME) {
        checklimit(fs, cc->nh, MAX_INT, "items in a constructor");
        checkname(ls, &key);
    } else {
        yindex(ls, &key);
    }
    cc->nh++;
    checknext(ls, '=');
    // The key is settled before the value is parsed, which keeps evaluation from left to right. A
    // constant with index 5 is encoded as 5 + 256 = 261, lower numbers name registers.
    const int rkkey = luaK_exp2RK(fs, &key);
    expr(ls, &val);
    luaK_codeABC(fs, OP_SETTABLE, cc->t->u.info, rkkey, luaK_exp2RK(fs, &val));
    fs->freereg = static_cast<lu_byte>(reg);
}

void closelistfield(FuncState *fs, ConsControl *cc) {
    // Nothing is held at the first item or after a named one.
    if (cc->v.k == VVOID) return;
    luaK_exp2nextreg(fs, &cc->v);
    cc->v.k = VVOID;
    // Storing in batches of 50 limits the registers a long list needs. The batch goes out when the
    // item after it begins.
    if (cc->tostore == LFIELDS_PER_FLUSH) {
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
        cc->tostore = 0;
    }
}

void lastlistfield(FuncState *fs, ConsControl *cc) {
    // Zero when there were no positional items, or when a named item followed a full batch that
    // has already been stored.
    if (cc->tostore == 0) return;
    if (hasmultret(cc->v.k)) {
        luaK_setmultret(fs, &cc->v);
        // An open call or "..." in last place stores all its values, and their number is known
        // only at run time.
        luaK_setlist(fs, cc->t->u.info, cc->na, LUA_MULTRET);
        cc->na--; // the open item is not counted in the size hint
    } else {
        // The held item is void when a named item came last; the earlier positional items are in
        // registers and still need their SETLIST.
        if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
    }
}

void listfield(LexState *ls, ConsControl *cc) {
    expr(ls, &cc->v);
    checklimit(ls->fs, cc->na, MAX_INT, "items in a constructor");
    cc->na++;
    cc->tostore++;
}

void field(LexState *ls, ConsControl *cc) {
    switch (ls->t.token) {
    case TK_NAME:
        // {x} and {x = 1} begin with the same token, so one more token is peeked at without
        // consuming the name.
        if (luaX_lookahead(ls) != '=')
            listfield(ls, cc);
        else
            recfield(ls, cc);
        break;
    case '[': recfield(ls, cc); break;
    default: listfield(ls, cc); break;
    }
}

void constructor(LexState *ls, expdesc *t) {
    FuncState *fs = ls->fs;
    const int line = ls->linenumber;
    // Emitted with size hints of zero, because the number of items is known only at the closing
    // brace.
    const int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
    ConsControl cc;
    cc.na = cc.nh = cc.tostore = 0;
    cc.t = t;
    init_exp(t, VRELOCABLE, pc);
    init_exp(&cc.v, VVOID, 0);
    // The table takes its register before any item, so the items land directly above it, where
    // SETLIST expects them.
    luaK_exp2nextreg(fs, t);
    checknext(ls, '{');
    do {
        // Handles both an empty table and a separator before the closing brace.
        if (ls->t.token == '}') break;
        closelistfield(fs, &cc);
        field(ls, &cc);
    } while (testnext(ls, ',') || testnext(ls, ';'));
    check_match(ls, '}', '{', line);
    lastlistfield(fs, &cc);
    // Addressed by index because the code array may have moved while the items were compiled.
    SETARG_B(fs->f->code[pc], luaO_int2fb(static_cast<unsigned>(cc.na)));
    SETARG_C(fs->f->code[pc], luaO_int2fb(static_cast<unsigned>(cc.nh)));
}

void parlist(LexState *ls) {
    FuncState *fs = ls->fs;
    Proto *f = fs->f;
    int nparams = 0;
    f->is_vararg = 0;
    if (ls->t.token != ')') {
        do {
            switch (ls->t.token) {
            case TK_NAME:
                new_localvar(ls, str_checkname(ls));
                nparams++;
                break;
            case TK_DOTS:
                luaX_next(ls);
                // Ends the loop, so anything but ")" after "..." is rejected by the caller.
                f->is_vararg = 1;
                break;
            default: luaX_syntaxerror(ls, "<name> or '...' expected");
            }
        } while (!f->is_vararg && testnext(ls, ','));
    }
    adjustlocalvars(ls, nparams);
    // Counts "self" too, which body() has activated before the list: function t:f(a, b) has 3
    // parameters.
    f->numparams = fs->nactvar;
    luaK_reserveregs(fs, fs->nactvar);
}

void body(LexState *ls, expdesc *e, bool ismethod, int line) {
    FuncState new_fs;
    BlockCnt bl;
    // Must run while ls->fs is still the enclosing function, whose list receives the prototype.
    // codeclosure below likewise needs the inner function still open.
    new_fs.f = addprototype(ls);
    new_fs.f->linedefined = line;
    open_func(ls, &new_fs, &bl);
    checknext(ls, '(');
    if (ismethod) {
        new_localvarliteral(ls, "self");
        adjustlocalvars(ls, 1);
    }
    parlist(ls);
    checknext(ls, ')');
    statlist(ls);
    // Taken before the closing "end" is consumed, while linenumber still refers to it.
    new_fs.f->lastlinedefined = ls->linenumber;
    check_match(ls, TK_END, TK_FUNCTION, line);
    codeclosure(ls, e);
    close_func(ls);
}

// Puts all expressions but the last into consecutive registers and leaves the last in v, so that
// the caller can choose how many values it delivers. Returns the number of expressions, at least
// 1.
int explist(LexState *ls, expdesc *v) {
    int n = 1;
    expr(ls, v);
    while (testnext(ls, ',')) {
        luaK_exp2nextreg(ls->fs, v);
        expr(ls, v);
        n++;
    }
    return n;
}

void funcargs(LexState *ls, expdesc *f, int line) {
    FuncState *fs = ls->fs;
    expdesc args;
    switch (ls->t.token) {
    case '(':
        luaX_next(ls);
        if (ls->t.token == ')') {
            args.k = VVOID;
        } else {
            explist(ls, &args);
            luaK_setmultret(fs, &args);
        }
        check_match(ls, ')', '(', line);
        break;
    case '{': constructor(ls, &args); break;
    case TK_STRING:
        codestring(ls, &args, ls->t.seminfo.ts);
        luaX_next(ls);
        break;
    default: luaX_syntaxerror(ls, "function arguments expected");
    }
    // Valid because the callers have already put the function into a register, with the arguments
    // to follow right above it.
    const int base = f->u.info;
    int nparams;
    if (hasmultret(args.k)) {
        nparams = LUA_MULTRET;
    } else {
        if (args.k != VVOID) luaK_exp2nextreg(fs, &args);
        // With the function in register 4 and two arguments in 5 and 6, freereg is 7, which gives
        // 7 - 5 = 2 and B = 3. For a method call luaK_self has put the object in base + 1, so it
        // is counted as well.
        nparams = fs->freereg - (base + 1);
    }
    init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
    luaK_fixline(fs, line);
    // The call replaces function and arguments by one result in the base register; C = 2 stands
    // for that until the expression's user changes it.
    fs->freereg = static_cast<lu_byte>(base + 1);
}

void primaryexp(LexState *ls, expdesc *v) {
    switch (ls->t.token) {
    case '(': {
        const int line = ls->linenumber;
        luaX_next(ls);
        expr(ls, v);
        check_match(ls, ')', '(', line);
        luaK_dischargevars(ls->fs, v); // a parenthesised expression is a value, not a variable
        return;
    }
    case TK_NAME: singlevar(ls, v); return;
    default: luaX_syntaxerror(ls, "unexpected symbol");
    }
}

void suffixedexp(LexState *ls, expdesc *v) {
    FuncState *fs = ls->fs;
    const int line = ls->linenumber;
    primaryexp(ls, v);
    for (;;) {
        switch (ls->t.token) {
        case '.': fieldsel(ls, v); break;
        case '[': {
            expdesc key;
            luaK_exp2anyregup(fs, v);
            yindex(ls, &key);
            luaK_indexed(fs, v, &key);
            break;
        }
        case ':': {
            expdesc key;
            luaX_next(ls);
            checkname(ls, &key);
            luaK_self(fs, v, &key);
            funcargs(ls, v, line);
            break;
        }
        case '(':
        case TK_STRING:
        case '{':
            // The function must be in the top register so that its arguments can follow it without
            // a gap.
            luaK_exp2nextreg(fs, v);
            funcargs(ls, v, line);
            break;
        default: return;
        }
    }
}

// The print shorthand "?": a call of print with the rest of the line as its arguments, keeping
// one result in the call's base register.
void shortprint(LexState *ls, expdesc *v) {
    FuncState *fs = ls->fs;
    const int line = ls->linenumber;
    luaX_next(ls); // "?"
    // Looked up as an ordinary name, so a local or redefined print is the one called.
    singlevar_named(ls, luaX_newstring(ls, "print", 5), v);
    luaK_exp2nextreg(fs, v);
    const int base = v->u.info;
    int nargs = 0;
    expdesc args;
    args.k = VVOID;
    if (ls->t.token != TK_EOL && ls->t.token != TK_EOS) {
        nargs = explist(ls, &args);
        if (hasmultret(args.k))
            luaK_setmultret(fs, &args);
        else
            luaK_exp2nextreg(fs, &args);
    }
    // A last line without a line end is accepted as well.
    if (ls->t.token == TK_EOS)
        luaX_next(ls);
    else
        check_match(ls, TK_EOL, TK_PRINT, line);
    // B is the number of arguments plus one, and 0 means up to the top of the stack. "?a,b" gives
    // 3, a bare "?" gives 1, and "?f()" gives 0.
    const int b = hasmultret(args.k) ? 0 : nargs + 1;
    luaK_codeABC(fs, OP_CALL, base, b, 2);
    luaK_fixline(fs, line);
    fs->freereg = static_cast<lu_byte>(base + 1);
    init_exp(v, VNONRELOC, base);
}

void simpleexp(LexState *ls, expdesc *v) {
    FuncState *fs = ls->fs;
    switch (ls->t.token) {
    case TK_NUMBER:
        init_exp(v, VKNUM, 0);
        v->u.nval = ls->t.seminfo.r;
        break;
    case TK_STRING: codestring(ls, v, ls->t.seminfo.ts); break;
    case TK_NIL: init_exp(v, VNIL, 0); break;
    case TK_TRUE: init_exp(v, VTRUE, 0); break;
    case TK_FALSE: init_exp(v, VFALSE, 0); break;
    case TK_DOTS:
        check_condition(ls, fs->f->is_vararg, "cannot use '...' outside a vararg function");
        // B = 1 means no values for now; A and B are patched once the user of the expression
        // decides on register and count.
        init_exp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 1, 0));
        break;
    case '{': constructor(ls, v); return;
    case TK_FUNCTION:
        luaX_next(ls);
        body(ls, v, false, ls->linenumber);
        return;
    case TK_PRINT: shortprint(ls, v); return;
    default: suffixedexp(ls, v); return;
    }
    // Shared by the one-token cases above; the cases that return have already consumed their
    // tokens.
    luaX_next(ls);
}

UnOpr getunopr(int op) {
    switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    case '#': return OPR_LEN;
    case '~': return OPR_UBNOT;
    case '@': return OPR_UPEEK;
    case '%': return OPR_UPEEK2;
    case '$': return OPR_UPEEK4;
    default: return OPR_NOUNOPR;
    }
}

// "-", "%" and "~" are also unary operators. There is no clash, because subexpr asks for a unary
// operator only where an operand must start and for a binary one only after an operand.
BinOpr getbinopr(int op) {
    switch (op) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MUL;
    case '/': return OPR_DIV;
    case '%': return OPR_MOD;
    case '^': return OPR_POW;
    case '&': return OPR_BAND;
    case '|': return OPR_BOR;
    case '~':
    case TK_BXOR: return OPR_BXOR;
    case TK_SHL: return OPR_SHL;
    case TK_SHR: return OPR_SHR;
    case TK_LSHR: return OPR_LSHR;
    case TK_ROTL: return OPR_ROTL;
    case TK_ROTR: return OPR_ROTR;
    case '\\': return OPR_IDIV;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case TK_NE:
    case TK_BANGEQ: return OPR_NE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
    }
}

// The binary operator of a compound-assignment token.
BinOpr compound_opr(int token) {
    switch (token) {
    case TK_ADDEQ: return OPR_ADD;
    case TK_SUBEQ: return OPR_SUB;
    case TK_MULEQ: return OPR_MUL;
    case TK_DIVEQ: return OPR_DIV;
    case TK_MODEQ: return OPR_MOD;
    case TK_POWEQ: return OPR_POW;
    case TK_IDIVEQ: return OPR_IDIV;
    case TK_BANDEQ: return OPR_BAND;
    case TK_BOREQ: return OPR_BOR;
    case TK_BXOREQ: return OPR_BXOR;
    case TK_SHLEQ: return OPR_SHL;
    case TK_SHREQ: return OPR_SHR;
    case TK_LSHREQ: return OPR_LSHR;
    case TK_ROTLEQ: return OPR_ROTL;
    case TK_ROTREQ: return OPR_ROTR;
    case TK_CONCATEQ: return OPR_CONCAT;
    default: return OPR_NOBINOPR;
    }
}

// subexpr -> (simpleexp | unop subexpr) { binop subexpr }, taking binary operators whose left
// priority exceeds limit. Returns the first operator not taken.
BinOpr subexpr(LexState *ls, expdesc *v, int limit) {
    enterlevel(ls);
    const UnOpr uop = getunopr(ls->t.token);
    if (uop != OPR_NOUNOPR) {
        const int line = ls->linenumber;
        luaX_next(ls);
        subexpr(ls, v, UNARY_PRIORITY);
        luaK_prefix(ls->fs, uop, v, line);
    } else {
        simpleexp(ls, v);
    }
    BinOpr op = getbinopr(ls->t.token);
    // In a + b * c the operand after + is parsed with limit 16, and * with 17 is taken inside it.
    // In a * b + c the limit is 17, so + with 16 is handed back as nextop and applied to the
    // finished product.
    while (op != OPR_NOBINOPR && priority[op].left > limit) {
        expdesc v2;
        const int line = ls->linenumber;
        luaX_next(ls);
        // Prepares the left operand before any code of the right one exists: "and" and "or" need
        // their conditional jump at this point, and other operators need a left value that later
        // code does not disturb.
        luaK_infix(ls->fs, op, v);
        const BinOpr nextop = subexpr(ls, &v2, priority[op].right);
        luaK_posfix(ls->fs, op, v, &v2, line);
        op = nextop;
    }
    leavelevel(ls);
    return op;
}

void expr(LexState *ls, expdesc *v) { subexpr(ls, v, 0); }

// ---------------------------------------------------------------------------------------------
// Grammar: statements.

// In a multiple assignment, a local or upvalue assigned now may be the table or key of an
// earlier indexed target: that target then uses a copy made before any store.
void check_conflict(LexState *ls, LHS_assign *lh, expdesc *v) {
    FuncState *fs = ls->fs;
    // The register that will receive the copy. It is reserved only if a conflict turns up, and one
    // copy serves all earlier targets.
    const int extra = fs->freereg;
    bool conflict = false;
    for (; lh; lh = lh->prev) {
        if (lh->v.k != VINDEXED) continue;
        // In "t[i], i = 1, 2" the store to i comes first, so t[i] must use a copy of the old i.
        // The same holds for the table when t itself is a later target.
        if (lh->v.u.ind.vt == v->k && lh->v.u.ind.t == v->u.info) {
            conflict = true;
            lh->v.u.ind.vt = VLOCAL;
            lh->v.u.ind.t = static_cast<lu_byte>(extra);
        }
        // A key operand is a register or a constant, so only a local can clash with it, never an
        // upvalue.
        if (v->k == VLOCAL && lh->v.u.ind.idx == v->u.info) {
            conflict = true;
            lh->v.u.ind.idx = static_cast<short>(extra);
        }
    }
    if (conflict) {
        luaK_codeABC(fs, v->k == VLOCAL ? OP_MOVE : OP_GETUPVAL, extra, v->u.info, 0);
        luaK_reserveregs(fs, 1);
    }
}

void assignment(LexState *ls, LHS_assign *lh, int nvars) {
    expdesc e;
    // Rejects targets that are not variables, such as the call in "f() = 1".
    check_condition(ls, vkisvar(lh->v.k), "syntax error");
    if (testnext(ls, ',')) {
        LHS_assign nv;
        nv.prev = lh;
        suffixedexp(ls, &nv.v);
        // An indexed target writes into a table and so cannot change a register or upvalue that an
        // earlier target uses.
        if (nv.v.k != VINDEXED) check_conflict(ls, lh, &nv.v);
        checklimit(ls->fs, nvars + ls->L->nCcalls, LUAI_MAXCCALLS, "C levels");
        // Each target adds a recursion level. The innermost call reads the values and stores the
        // last target; the others follow from right to left as the calls return.
        assignment(ls, &nv, nvars + 1);
    } else {
        checknext(ls, '=');
        const int nexps = explist(ls, &e);
        // With matching counts the last value can go straight to its target without passing
        // through a register.
        if (nexps == nvars) {
            luaK_setoneret(ls->fs, &e);
            luaK_storevar(ls->fs, &lh->v, &e);
            return;
        }
        adjust_assign(ls, nvars, nexps, &e);
        // Gives up the registers of surplus values, so that the last value wanted is again on top.
        if (nexps > nvars) ls->fs->freereg = static_cast<lu_byte>(ls->fs->freereg - (nexps - nvars));
    }
    // Storing releases the top register, so in the next outer call freereg - 1 holds the value of
    // the target before this one.
    init_exp(&e, VNONRELOC, ls->fs->freereg - 1); // the values are in the top registers
    luaK_storevar(ls->fs, &lh->v, &e);
}

// target op= expression: the target's table and key are computed once.
void compound_assignment(LexState *ls, expdesc *target, BinOpr op) {
    FuncState *fs = ls->fs;
    check_condition(ls, vkisvar(target->k), "syntax error");
    // Computing the result turns this copy into a value, while target keeps describing the place
    // to store to.
    expdesc left = *target;
    // Temporaries holding the target's table or key become hidden locals so that the right-hand
    // side cannot overwrite them.
    const int hidden = fs->freereg - fs->nactvar;
    if (hidden > 0) {
        for (int i = 0; i < hidden; i++) new_localvarliteral(ls, "(for compound)");
        // The registers are already in use, so none are reserved. Counting them as locals keeps
        // them from being released when left is read, and the final store still needs them.
        adjustlocalvars(ls, hidden);
    }
    luaX_next(ls);
    const int line = ls->linenumber;
    enterlevel(ls);
    luaK_infix(fs, op, &left);
    expdesc right;
    // The whole right-hand side is parsed before the operator is applied: x *= 2 + 3 multiplies by
    // 5.
    expr(ls, &right);
    luaK_posfix(fs, op, &left, &right, line);
    leavelevel(ls);
    luaK_storevar(fs, target, &left);
}

void exprstat(LexState *ls) {
    FuncState *fs = ls->fs;
    LHS_assign v;
    suffixedexp(ls, &v.v);
    const BinOpr cop = compound_opr(ls->t.token);
    if (cop != OPR_NOBINOPR) {
        compound_assignment(ls, &v.v, cop);
    } else if (ls->t.token == '=' || ls->t.token == ',') {
        v.prev = nullptr;
        assignment(ls, &v, 1);
    } else {
        // A call is the only expression that may stand alone as a statement.
        check_condition(ls, v.v.k == VCALL, "syntax error");
        SETARG_C(getcode(fs, &v.v), 1); // the call keeps no results
    }
}

// A condition whose false exit is returned; a constant nil counts as false.
int cond(LexState *ls) {
    expdesc v;
    expr(ls, &v);
    if (v.k == VNIL) v.k = VFALSE;
    luaK_goiftrue(ls->fs, &v);
    // The list of jumps taken when the condition is false; the caller must patch them to a target.
    return v.f;
}

void gotostat(LexState *ls, int pc) {
    const int line = ls->linenumber;
    TString *label;
    if (testnext(ls, TK_GOTO)) {
        label = str_checkname(ls);
    } else {
        luaX_next(ls); // "break"
        // Treated as a goto to the label that breaklabel creates at the loop's end, so it stays
        // pending until then.
        label = luaS_new(ls->L, "break");
    }
    const int g = newlabelentry(ls, &ls->dyd->gt, label, line, pc);
    // Settles a jump back to a known label at once; otherwise the entry waits for a label further
    // on.
    findlabel(ls, g);
}

void checkrepeated(FuncState *fs, Labellist *ll, TString *label) {
    // Only the current block is checked, so a nested block may reuse a label name of an outer one.
    for (int i = fs->bl->firstlabel; i < ll->n; i++) {
        if (same_name(label, ll->arr[i].name)) {
            int tab = 0;
            const int in_tab = tab_line(ll->arr[i].line, &tab);
            semantic_error(fs->ls, luaO_pushfstring(fs->ls->L, "label '%s' already defined on line %i (tab %i)",
                                                    getstr(label), in_tab, tab));
        }
    }
}

// Skips ";" and labels (no-op statements).
void skipnoopstat(LexState *ls) {
    while (ls->t.token == ';' || ls->t.token == TK_DBCOLON) statement(ls);
}

void labelstat(LexState *ls, TString *label, int line) {
    FuncState *fs = ls->fs;
    Labellist *ll = &ls->dyd->label;
    checkrepeated(fs, ll, label);
    checknext(ls, TK_DBCOLON);
    const int l = newlabelentry(ls, ll, label, line, fs->pc);
    // Looks past trailing no-ops to see whether the label ends its block. If so, "goto continue;
    // local x; ::continue::" is allowed, since x can no longer be used. The nested labels parsed
    // here may move the array, hence the index l.
    skipnoopstat(ls);
    if (block_follow(ls, false)) ll->arr[l].nactvar = fs->bl->nactvar; // the block's locals are out of scope
    findgotos(ls, &ll->arr[l]);
}

void whilestat(LexState *ls, int line) {
    FuncState *fs = ls->fs;
    BlockCnt bl;
    luaX_next(ls);
    // The opening parenthesis has already been read, so the count starts at 1 and must be back at
    // 0 for the one-line form.
    ls->parendepth = ls->t.token == '(' ? 1 : -1;
    const int whileinit = luaK_getlabel(fs);
    const int condexit = cond(ls);
    enterblock(fs, &bl, true);
    bool oneline = false;
    // The body of the one-line form has to begin on the line of the keyword; otherwise "do" is
    // required.
    if (ls->t.token != TK_DO && ls->t.token != TK_EOS && ls->parendepth == 0 && ls->linenumber == line) {
        oneline = true;
        ls->pendingeol++;
    } else {
        checknext(ls, TK_DO);
    }
    block(ls);
    // Goes back to evaluate the condition again. The break label is set after this jump, so a
    // break leaves the loop and does not repeat it.
    luaK_jumpto(fs, whileinit);
    if (oneline)
        end_oneline(ls);
    else
        check_match(ls, TK_END, TK_WHILE, line);
    leaveblock(fs);
    luaK_patchtohere(fs, condexit);
}

void repeatstat(LexState *ls, int line) {
    FuncState *fs = ls->fs;
    const int repeat_init = luaK_getlabel(fs);
    // Two blocks are needed: loop collects the breaks, while scope holds the body's locals and
    // stays open until the condition has been compiled.
    BlockCnt loop, scope;
    enterblock(fs, &loop, true);
    enterblock(fs, &scope, false);
    luaX_next(ls);
    statlist(ls);
    check_match(ls, TK_UNTIL, TK_REPEAT, line);
    const int condexit = cond(ls); // sees the body's locals
    // The jump back starts a new round, so captured locals must be closed on that path too;
    // leaveblock covers only the path that falls through.
    if (scope.upval) luaK_patchclose(fs, condexit, scope.nactvar);
    leaveblock(fs);
    luaK_patchlist(fs, condexit, repeat_init);
    leaveblock(fs);
}

int exp1(LexState *ls) {
    expdesc e;
    expr(ls, &e);
    luaK_exp2nextreg(ls->fs, &e);
    return e.k;
}

void forbody(LexState *ls, int base, int line, int nvars, bool isnum) {
    FuncState *fs = ls->fs;
    BlockCnt bl;
    // Activated only after the control expressions were compiled, so these could not refer to the
    // loop's own variables.
    adjustlocalvars(ls, 3); // control variables
    checknext(ls, TK_DO);
    const int prep = isnum ? luaK_codeAsBx(fs, OP_FORPREP, base, NO_JUMP) : luaK_jump(fs);
    enterblock(fs, &bl, false); // the declared variables
    adjustlocalvars(ls, nvars);
    luaK_reserveregs(fs, nvars);
    block(ls);
    leaveblock(fs);
    // The loop is entered at its test, which follows the body, so the body may run zero times.
    luaK_patchtohere(fs, prep);
    int endfor;
    if (isnum) {
        endfor = luaK_codeAsBx(fs, OP_FORLOOP, base, NO_JUMP);
    } else {
        luaK_codeABC(fs, OP_TFORCALL, base, 0, nvars);
        luaK_fixline(fs, line);
        // With A = base + 2 the instruction tests base + 3, the first declared variable, and
        // copies it to the control variable when it is not nil.
        endfor = luaK_codeAsBx(fs, OP_TFORLOOP, base + 2, NO_JUMP);
    }
    // prep + 1 is the first instruction of the body.
    luaK_patchlist(fs, endfor, prep + 1);
    luaK_fixline(fs, line);
}

void fornum(LexState *ls, TString *varname, int line) {
    FuncState *fs = ls->fs;
    const int base = fs->freereg;
    new_localvarliteral(ls, "(for index)");
    new_localvarliteral(ls, "(for limit)");
    new_localvarliteral(ls, "(for step)");
    // Declared but not yet active, so in "for i = i, 10" the start value reads an outer i.
    new_localvar(ls, varname);
    checknext(ls, '=');
    exp1(ls); // start
    checknext(ls, ',');
    exp1(ls); // limit
    if (testnext(ls, ',')) {
        exp1(ls); // step
    } else {
        // Without a step the constant 1 is loaded, converted to the engine's number format.
        luaK_codek(fs, fs->freereg, luaK_numberK(fs, ruma7_int2num(1)));
        luaK_reserveregs(fs, 1);
    }
    forbody(ls, base, line, 1, true);
}

void forlist(LexState *ls, TString *indexname) {
    FuncState *fs = ls->fs;
    expdesc e;
    int nvars = 4; // generator, state, control and the first name
    const int base = fs->freereg;
    new_localvarliteral(ls, "(for generator)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for control)");
    new_localvar(ls, indexname);
    while (testnext(ls, ',')) {
        new_localvar(ls, str_checkname(ls));
        nvars++;
    }
    checknext(ls, TK_IN);
    const int line = ls->linenumber;
    // Always fills three control registers. In "for k, v in pairs(t)" the single call is asked for
    // 3 results.
    adjust_assign(ls, 3, explist(ls, &e), &e);
    luaK_checkstack(fs, 3); // room to call the generator
    // nvars started at 4 with the control variables included, so k and v give 5 - 3 = 2.
    forbody(ls, base, line, nvars - 3, false);
}

void forstat(LexState *ls, int line) {
    FuncState *fs = ls->fs;
    BlockCnt bl;
    enterblock(fs, &bl, true); // the loop and its control variables
    luaX_next(ls);
    TString *varname = str_checkname(ls);
    switch (ls->t.token) {
    case '=': fornum(ls, varname, line); break;
    case ',':
    case TK_IN: forlist(ls, varname); break;
    default: luaX_syntaxerror(ls, "'=' or 'in' expected");
    }
    check_match(ls, TK_END, TK_FOR, line);
    leaveblock(fs);
}

// One part of an if statement ("if" or "elseif", condition, body). Returns whether it is the
// one-line form.
bool test_then_block(LexState *ls, int *escapelist) {
    FuncState *fs = ls->fs;
    BlockCnt bl;
    expdesc v;
    int jf; // jumps over the part when the condition is false
    const bool is_if = ls->t.token == TK_IF;
    const int line = ls->linenumber;
    luaX_next(ls);
    ls->parendepth = ls->t.token == '(' ? 1 : -1;
    expr(ls, &v);
    bool oneline = false;
    if (is_if && ls->t.token != TK_THEN && ls->t.token != TK_DO && ls->t.token != TK_EOS && ls->parendepth == 0 &&
        ls->linenumber == line) {
        oneline = true;
        ls->pendingeol++;
    } else if (!testnext(ls, TK_DO)) {
        checknext(ls, TK_THEN);
    }
    if (ls->t.token == TK_GOTO || ls->t.token == TK_BREAK) {
        // The condition's own true jumps become the jump to the label, so "if c then break end"
        // needs no separate jump instruction.
        luaK_goiffalse(fs, &v); // jumps to the label when the condition holds
        enterblock(fs, &bl, false);
        gotostat(ls, v.t);
        skipnoopstat(ls);
        if (block_follow(ls, false)) { // the jump is the whole part
            leaveblock(fs);
            // A false condition simply falls through to what follows, and a true one has left, so
            // there is no jump to patch and none to add to escapelist.
            return oneline;
        }
        // Statements follow the goto, and a false condition must be led past them.
        jf = luaK_jump(fs);
    } else {
        luaK_goiftrue(fs, &v);
        enterblock(fs, &bl, false);
        jf = v.f;
    }
    statlist(ls);
    leaveblock(fs);
    // A finished part must skip the remaining ones. The last part falls out by itself and needs no
    // jump.
    if (ls->t.token == TK_ELSE || ls->t.token == TK_ELSEIF) luaK_concat(fs, escapelist, luaK_jump(fs));
    luaK_patchtohere(fs, jf);
    return oneline;
}

void ifstat(LexState *ls, int line) {
    int escapelist = NO_JUMP;
    const bool oneline = test_then_block(ls, &escapelist);
    while (ls->t.token == TK_ELSEIF) test_then_block(ls, &escapelist);
    if (testnext(ls, TK_ELSE)) block(ls);
    if (oneline)
        end_oneline(ls);
    else
        check_match(ls, TK_END, TK_IF, line);
    // All parts that ran meet here; with an empty list nothing is patched.
    luaK_patchtohere(ls->fs, escapelist);
}

void localfunc(LexState *ls) {
    FuncState *fs = ls->fs;
    expdesc b;
    new_localvar(ls, str_checkname(ls));
    // Activated before the body is compiled, so that the function can call itself by name.
    adjustlocalvars(ls, 1);
    body(ls, &b, false, ls->linenumber);
    // The closure went into the next free register, which is the local's own, so b.u.info is also
    // the local's index.
    getlocvar(fs, b.u.info)->startpc = fs->pc; // debug information sees the local from here
}

void localstat(LexState *ls) {
    int nvars = 0;
    int nexps;
    expdesc e;
    do {
        new_localvar(ls, str_checkname(ls));
        nvars++;
    } while (testnext(ls, ','));
    if (testnext(ls, '=')) {
        nexps = explist(ls, &e);
    } else {
        e.k = VVOID;
        nexps = 0;
    }
    // No store is needed: the values end up in the very registers that the new locals take over.
    adjust_assign(ls, nvars, nexps, &e);
    adjustlocalvars(ls, nvars);
}

bool funcname(LexState *ls, expdesc *v) {
    bool ismethod = false;
    singlevar(ls, v);
    while (ls->t.token == '.') fieldsel(ls, v);
    // A method name can only come last; after it the parameter list must follow.
    if (ls->t.token == ':') {
        ismethod = true;
        fieldsel(ls, v);
    }
    return ismethod;
}

void funcstat(LexState *ls, int line) {
    expdesc v, b;
    luaX_next(ls);
    const bool ismethod = funcname(ls, &v);
    body(ls, &b, ismethod, line);
    // The target was parsed before the body, so any table it needs is already in place when the
    // closure is stored.
    luaK_storevar(ls->fs, &v, &b);
    luaK_fixline(ls->fs, line); // the definition happens on the first line
}

void retstat(LexState *ls) {
    FuncState *fs = ls->fs;
    expdesc e;
    int first, nret;
    if (block_follow(ls, true) || ls->t.token == ';') {
        first = nret = 0;
    } else {
        nret = explist(ls, &e);
        if (hasmultret(e.k)) {
            luaK_setmultret(fs, &e);
            // Only a lone call can reuse the frame. "return (f())" does not qualify, since the
            // parentheses have made it a plain value.
            if (e.k == VCALL && nret == 1) SET_OPCODE(getcode(fs, &e), OP_TAILCALL);
            // The returned values lie directly above the active locals.
            first = fs->nactvar;
            nret = LUA_MULTRET;
        } else if (nret == 1) {
            // A single value may be returned from wherever it is, for instance a local's own
            // register, without a copy.
            first = luaK_exp2anyreg(fs, &e);
        } else {
            // Several values must lie in consecutive registers, so the last one joins those
            // explist has placed.
            luaK_exp2nextreg(fs, &e);
            first = fs->nactvar;
        }
    }
    luaK_ret(fs, first, nret);
    testnext(ls, ';');
}

void statement(LexState *ls) {
    const int line = ls->linenumber;
    ruma7_last_line_number = line;
    enterlevel(ls);
    switch (ls->t.token) {
    case ';': luaX_next(ls); break;
    case TK_IF: ifstat(ls, line); break;
    case TK_WHILE: whilestat(ls, line); break;
    case TK_DO:
        luaX_next(ls);
        block(ls);
        check_match(ls, TK_END, TK_DO, line);
        break;
    case TK_FOR: forstat(ls, line); break;
    case TK_REPEAT: repeatstat(ls, line); break;
    case TK_FUNCTION: funcstat(ls, line); break;
    case TK_LOCAL:
        luaX_next(ls);
        if (testnext(ls, TK_FUNCTION))
            localfunc(ls);
        else
            localstat(ls);
        break;
    case TK_DBCOLON:
        luaX_next(ls);
        labelstat(ls, str_checkname(ls), line);
        break;
    case TK_RETURN:
        luaX_next(ls);
        retstat(ls);
        break;
    case TK_BREAK:
    case TK_GOTO: gotostat(ls, luaK_jump(ls->fs)); break;
    case TK_PRINT: {
        expdesc v;
        shortprint(ls, &v);
        break;
    }
    default: exprstat(ls); break;
    }
    // Between statements only active locals occupy registers. This also drops surplus values of a
    // local declaration and the unused result of the print shorthand.
    ls->fs->freereg = ls->fs->nactvar;
    leavelevel(ls);
}

// The main function: vararg, with the one upvalue _ENV.
void mainfunc(LexState *ls, FuncState *fs) {
    BlockCnt bl;
    expdesc v;
    open_func(ls, fs, &bl);
    fs->f->is_vararg = 1;
    // Describes the environment as register 0 of an imaginary enclosing function, which makes it
    // upvalue 0 with instack set.
    init_exp(&v, VLOCAL, 0);
    newupvalue(fs, ls->envn, &v);
    // The first token may be read only after open_func, because the lexer anchors strings in the
    // current function's cache table.
    luaX_next(ls);
    statlist(ls);
    // statlist also stops at tokens such as a stray "end", which must not pass for the end of the
    // program.
    check(ls, TK_EOS);
    close_func(ls);
}

} // namespace

// The caller owns buff and dyd, including the arrays that grow during the parse. On success the
// closure is left on top of the Lua stack as well as returned, with its one upvalue slot still to
// be filled.
LClosure *luaY_parser(lua_State *L, ZIO *z, Mbuffer *buff, Dyndata *dyd, const char *name, int firstchar) {
    LexState lexstate;
    FuncState funcstate;
    LClosure *cl = luaF_newLclosure(L, 1);
    // Anchored before the next allocation, since creating the prototype could start a collection
    // that frees an unreferenced closure.
    setclLvalue(L, L->top, cl); // anchored on the stack
    incr_top(L);
    funcstate.f = luaF_newproto(L);
    cl->p = funcstate.f;
    luaC_objbarrier(L, cl, funcstate.f);
    funcstate.f->source = luaS_new(L, name);
    lexstate.buff = buff;
    lexstate.dyd = dyd;
    // Only the counts are reset; arrays already allocated in dyd are reused.
    dyd->actvar.n = dyd->gt.n = dyd->label.n = 0;
    luaX_setinput(L, &lexstate, z, funcstate.f->source, firstchar);
    mainfunc(&lexstate, &funcstate);
    return cl;
}
