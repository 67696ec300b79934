// The temporaries that earlier runs left in the player's folders.
#include "cart/storage/storage.h"

#include "framework/file.h"
#include "framework/host.h"

#include "hardware/console_state.h"

void storage_remove_stale_temporaries() {
    char folder[1024];
    // A dated backup is first written to a temporary in backup/, so a run killed before the rename
    // leaves one there.
    for (const char *inner : {"backup/", "cstore/", "cdata/"}) {
        vemo_prefix_with_appdata_path(inner, folder);
        vemo_remove_stale_temporaries(folder);
    }
    // Either path may be empty, and is then skipped.
    if (pstate.root_folder[0]) vemo_remove_stale_temporaries(pstate.root_folder);
    if (pstate.cart_data_folder[0]) vemo_remove_stale_temporaries(pstate.cart_data_folder);
    // The one buffer is reused, so each sweep must come before the next call that fills it.
    file_output_folder(folder);
    vemo_remove_stale_temporaries(folder);
    vemo_prefix_with_desktop_path("", folder);
    vemo_remove_stale_temporaries(folder);
}
