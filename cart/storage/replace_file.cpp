// Writing a file through a temporary in its folder, renamed over it when whole; the temporaries
// that earlier runs left in the player's folders.
#include "cart/storage/storage.h"

#include "framework/file.h"
#include "framework/host.h"
#include "framework/log.h"

#include "hardware/console_state.h"

#include <cstdio>
#include <cerrno>
#include <cstring>

#include <unistd.h>

// Writes a file by way of a temporary, which goes over the target only once the callback has
// returned 0. The descriptor is closed first because the callback gets the temporary's name, not a
// handle. A non-zero callback result is returned as it is; a failed start or replacement gives 1.
int storage_replace_file(const char *path, int (*write)(const char *temp_path, void *context), void *context) {
    vemo_pending p;
    if (vemo_pending_begin(&p, path) < 0) {
        vemo_debugf("could not write %s (%s)\n", path ? path : "", std::strerror(errno));
        return 1;
    }
    ::close(p.fd);
    p.fd = -1;
    int result = write(p.temp, context);
    if (result == 0 && vemo_put_in_place(p.temp, p.target) != 0) result = 1;
    if (result != 0) {
        // Kept before vemo_remove, which may overwrite errno.
        const int error = errno;
        vemo_remove(p.temp);
        vemo_debugf("could not write %s (%s)%s\n", p.target, std::strerror(error),
                    p.existed ? ": the old file is kept" : "");
    }
    return result;
}

void storage_remove_stale_temporaries() {
    char folder[1024];
    for (const char *inner : {"backup/", "cstore/", "cdata/"}) {
        vemo_prefix_with_appdata_path(inner, folder);
        vemo_remove_stale_temporaries(folder);
    }
    // An empty setting names no folder and is skipped.
    if (pstate.root_folder[0]) vemo_remove_stale_temporaries(pstate.root_folder);
    if (pstate.cart_data_folder[0]) vemo_remove_stale_temporaries(pstate.cart_data_folder);
}
