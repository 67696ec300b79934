// Fuzz target for the compiler: any bytes compiled as program text. A compilation either fails
// with a message or yields functions whose every instruction names registers, constants, upvalues,
// nested functions and jump targets inside the function: the interpreter trusts them.
// links: script framework
#include <cstdint>
#include <cstdlib>

#include "script/compile.h"
#include "script/opcodes.h"
#include "script/state.h"

namespace {

// Compiles the input in a fresh Lua state and inspects the resulting function without running it.
// On success the prototype on top of the stack goes to check_function, which checks each
// instruction by its operand format, using check_register and check_rk for the bounds, and then
// recurses into the nested prototypes. A broken rule aborts the process.
void check(bool ok) {
    if (!ok) std::abort();
}

// Lua frees through the same callback by asking for size 0, which must not reach realloc because
// its result for 0 varies between C libraries. A null ptr makes realloc allocate.
void *fuzz_alloc(void *, void *ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

void check_register(const Proto *f, int r) { check(r >= 0 && r < f->maxstacksize); }

// In OpArgK mode the operand's constant bit decides between constant table and register. OpArgN
// and OpArgU operands pass unchecked.
void check_rk(const Proto *f, int v, OpArgMask mode) {
    if (mode == OpArgK && ISK(v))
        check(INDEXK(v) < f->sizek);
    else if (mode == OpArgR || mode == OpArgK)
        check_register(f, v);
}

void check_function(const Proto *f) {
    check(f->sizecode > 0 && f->sizelineinfo == f->sizecode);
    // A final return keeps execution from running off the end of the code.
    check(GET_OPCODE(f->code[f->sizecode - 1]) == OP_RETURN);
    check(f->maxstacksize <= 250 && f->numparams <= f->maxstacksize);
    for (int pc = 0; pc < f->sizecode; pc++) {
        const Instruction i = f->code[pc];
        const int op = GET_OPCODE(i);
        check(op < NUM_OPCODES);
        const int a = GETARG_A(i);
        switch (getOpMode(op)) {
        case iABC:
            if (op == OP_SETTABUP) {
                check(a < f->sizeupvalues);
            } else if (op == OP_TESTSET) {
                check(a == NO_REG || a < f->maxstacksize);
            } else if (op != OP_JMP) {
                check_register(f, a);
            }
            if (op == OP_GETUPVAL || op == OP_SETUPVAL || op == OP_GETTABUP)
                check(GETARG_B(i) < f->sizeupvalues);
            else
                check_rk(f, GETARG_B(i), getBMode(op));
            check_rk(f, GETARG_C(i), getCMode(op) == OpArgN && GETARG_C(i) != 0 ? OpArgK : getCMode(op));
            // LOADNIL clears registers A to A+B: A=2 and B=3 reach register 5.
            if (op == OP_LOADNIL) check_register(f, a + GETARG_B(i));
            if (op == OP_SETLIST && GETARG_C(i) == 0) check(pc + 1 < f->sizecode && GET_OPCODE(f->code[pc + 1]) == OP_EXTRAARG);
            break;
        case iABx:
            check_register(f, a);
            if (op == OP_LOADK) check(GETARG_Bx(i) < f->sizek);
            if (op == OP_CLOSURE) check(GETARG_Bx(i) < f->sizep);
            // The constant's index sits in the EXTRAARG that follows, so that instruction must
            // exist before it is read.
            if (op == OP_LOADKX) {
                check(pc + 1 < f->sizecode && GET_OPCODE(f->code[pc + 1]) == OP_EXTRAARG);
                check(GETARG_Ax(f->code[pc + 1]) < f->sizek);
            }
            break;
        case iAsBx: {
            // Jumps count from the next instruction: at pc 4, an sBx of -5 lands on 0.
            const int target = pc + 1 + GETARG_sBx(i);
            check(target >= 0 && target < f->sizecode);
            // Numeric loops use four registers from A, so A=5 needs register 8.
            if (op != OP_JMP) check_register(f, op == OP_FORLOOP || op == OP_FORPREP ? a + 3 : a + 1);
            break;
        }
        case iAx: break;
        }
    }
    for (int n = 0; n < f->sizep; n++) {
        check(f->p[n] != nullptr);
        check_function(f->p[n]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A short input sometimes runs with a full collection at every collector check.
    luai_setgcstress(size < 256 && size > 0 && (data[0] & 1) ? 1 : 0);
    lua_State *L = lua_newstate(fuzz_alloc, nullptr);
    check(L != nullptr);
    const int status = ruma7_compile_text(L, reinterpret_cast<const char *>(data), size, "=fuzz");
    if (status == LUA_OK) {
        check(ttisLclosure(L->top - 1));
        check_function(clLvalue(L->top - 1)->p);
    } else {
        // A syntax error is the only failure accepted; running out of memory aborts too.
        check(status == LUA_ERRSYNTAX && ttisstring(L->top - 1));
    }
    lua_close(L);
    return 0;
}
