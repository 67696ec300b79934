// Writing a file through a temporary in its folder, renamed over it when whole; the temporaries
// that earlier runs left in the player's folders.
#include "cart/storage/storage.h"

#include "framework/file.h"
#include "framework/host.h"
#include "framework/log.h"

#include "hardware/console_state.h"

#include <cstdio>
#include <cstring>

int storage_replace_file(const char *path, int (*write)(const char *temp_path, void *context), void *context) {
    char temp[1100];
    // The process id keeps two players from sharing a temporary; the name stays in the folder.
    if (!vemo_temporary_name(path, temp, sizeof temp)) return 1;
    int result = write(temp, context);
    if (result == 0) vemo_keep_file_mode(path, temp);
    if (result == 0 && std::rename(temp, path) != 0) result = 1;
    if (result != 0) {
        std::remove(temp);
        vemo_debugf("could not write %s: the old file is kept\n", path);
    }
    return result;
}

void storage_remove_stale_temporaries() {
    char folder[1024];
    for (const char *inner : {"backup/", "cstore/", "cdata/"}) {
        vemo_prefix_with_appdata_path(inner, folder);
        vemo_remove_stale_temporaries(folder);
    }
    if (pstate.root_folder[0]) vemo_remove_stale_temporaries(pstate.root_folder);
    if (pstate.cart_data_folder[0]) vemo_remove_stale_temporaries(pstate.cart_data_folder);
}
