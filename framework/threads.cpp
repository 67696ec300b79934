// Framework threads: SDL threads that are detached, never joined.
#include <SDL.h>

#include "framework/host.h"
#include "framework/mem.h"

static int num_threads; // started and not yet detached; changed on the main thread only

vemo_thread *vemo_create_thread_ex(vemo_thread_fn fn, void *data) {
    auto *t = static_cast<vemo_thread *>(vemo_malloc(sizeof(vemo_thread)));
    if (!t) return nullptr;
    t->handle = SDL_CreateThread(fn, "vemo_thread", data);
    if (t->handle) num_threads++;
    return t;
}

vemo_thread *vemo_create_thread(vemo_thread_fn fn) { return vemo_create_thread_ex(fn, nullptr); }

void vemo_destroy_thread(vemo_thread *t) {
    if (!t) return;
    if (t->handle) {
        SDL_DetachThread(t->handle);
        num_threads--;
    }
    vemo_free(t);
}

int vemo_num_threads() { return num_threads; }
