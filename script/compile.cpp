// The compile entry for program text: the parser run in a protected region.
#include "script/compile.h"

#include "script/func.h"
#include "script/gc.h"
#include "script/memory.h"
#include "script/parser.h"
#include "script/state.h"
#include "script/undump.h"

namespace {

// Compiles a text held in memory inside a protected call, so that an error comes back as a status
// with its value at the old stack top. The buffers live in a job outside that call, where they can
// be freed on either outcome.
struct TextSource {
    const char *text;
    size_t length;
    bool given;
};

// Hands the whole text over as one block, then reports the end.
const char *read_text(lua_State *, void *ud, size_t *size) {
    auto *src = static_cast<TextSource *>(ud);
    // An empty text reports the end at once, without handing over a block of size 0.
    if (src->given || src->length == 0) return nullptr;
    src->given = true;
    *size = src->length;
    return src->text;
}

struct CompileJob {
    TextSource source;
    const char *chunkname;
    Mbuffer buff;
    Dyndata dyd;
};

void compile_body(lua_State *L, void *ud) {
    auto *job = static_cast<CompileJob *>(ud);
    ZIO z;
    luaZ_init(L, &z, read_text, &job->source);
    // Reading the first character consumes it, so it is passed on to the parser.
    const int first = zgetc(&z);
    luaU_checktext(L, first);
    LClosure *cl = luaY_parser(L, &z, &job->buff, &job->dyd, job->chunkname, first);
    for (int i = 0; i < cl->nupvalues; i++) { // every upvalue starts closed and nil
        UpVal *up = luaF_newupval(L);
        lclosure_upvals(cl)[i] = up;
        // The closure may already be marked when it receives the new upvalue.
        luaC_objbarrier(L, cl, up);
    }
}

} // namespace

int ruma7_compile_text(lua_State *L, const char *text, size_t length, const char *chunkname) {
    CompileJob job{};
    job.source = {text, length, false};
    job.chunkname = chunkname;
    luaZ_initbuffer(L, &job.buff);
    // Kept as an offset, since the stack may be reallocated while compiling.
    const ptrdiff_t oldtop = savestack(L, L->top);
    L->nny++; // nothing may yield while compiling
    const int status = luaD_rawrunprotected(L, compile_body, &job);
    if (status != LUA_OK) {
        StkId slot = restorestack(L, oldtop);
        if (status == LUA_ERRMEM)
            setsvalue2s(L, slot, G(L)->memerrmsg);
        else
            setobjs2s(L, slot, L->top - 1);
        // Drops whatever the failed compile left above the error value.
        L->top = slot + 1;
    }
    luaZ_freebuffer(L, &job.buff);
    luaM_freearray(L, job.dyd.actvar.arr, static_cast<size_t>(job.dyd.actvar.size));
    luaM_freearray(L, job.dyd.gt.arr, static_cast<size_t>(job.dyd.gt.size));
    luaM_freearray(L, job.dyd.label.arr, static_cast<size_t>(job.dyd.label.size));
    L->nny--;
    return status;
}
