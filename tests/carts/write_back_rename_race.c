/* A test double of another program putting a file at a cart file's name just as the player
 * replaces it: preloaded into the player by write_back_run.sh, the first rename(), renameat() or
 * renameat2() whose new name is the file $RACE_NAME names (compared by the file's own name, so a
 * relative or absolute spelling of it alike) renames the file $RACE_WITH to that name: first, with
 * $RACE_WHEN=before, so that the player's own rename meets it; right after the player's succeeded
 * with after. Each time it does, a line goes to $RACE_SEEN. Every other call is passed on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "preload_seen.h"

typedef int (*rename_fn)(const char *, const char *);
typedef int (*renameat_fn)(int, const char *, int, const char *);
typedef int (*renameat2_fn)(int, const char *, int, const char *, unsigned);

static const char *own_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* True once: the call that takes the name. */
static int takes_the_name(const char *to) {
    static int done;
    const char *name = getenv("RACE_NAME");
    if (done || !to || !name || strcmp(own_name(to), own_name(name)) != 0) return 0;
    done = 1;
    return 1;
}

static int after(void) {
    const char *when = getenv("RACE_WHEN");
    return when && strcmp(when, "after") == 0;
}

static void put_the_other_file(void) {
    static rename_fn real;
    if (!real) real = (rename_fn)dlsym(RTLD_NEXT, "rename");
    if (real(getenv("RACE_WITH"), getenv("RACE_NAME")) != 0) return;
    preload_seen(open, "RACE_SEEN", "put\n");
}

int rename(const char *from, const char *to) {
    static rename_fn next;
    if (!next) next = (rename_fn)dlsym(RTLD_NEXT, "rename");
    const int race = takes_the_name(to);
    if (race && !after()) put_the_other_file();
    const int result = next(from, to);
    if (race && after() && result == 0) put_the_other_file();
    return result;
}

int renameat(int from_folder, const char *from, int to_folder, const char *to) {
    static renameat_fn next;
    if (!next) next = (renameat_fn)dlsym(RTLD_NEXT, "renameat");
    const int race = takes_the_name(to);
    if (race && !after()) put_the_other_file();
    const int result = next(from_folder, from, to_folder, to);
    if (race && after() && result == 0) put_the_other_file();
    return result;
}

int renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned flags) {
    static renameat2_fn next;
    if (!next) next = (renameat2_fn)dlsym(RTLD_NEXT, "renameat2");
    const int race = takes_the_name(to);
    if (race && !after()) put_the_other_file();
    const int result = next(from_folder, from, to_folder, to, flags);
    if (race && after() && result == 0) put_the_other_file();
    return result;
}
