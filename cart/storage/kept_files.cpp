// What is said of the player's files that are read and later written back whole (settings kept
// by the runtime, records, lists, cart data): see framework/file.h for when such a file is left
// as it is.
#include "cart/services.h"
#include "cart/storage/storage.h"

#include "framework/file.h"

void storage_say_kept_failure(const char *what, vemo_kept_file *k, int error) {
    const bool kept = k->found == vemo_found::unreadable;
    if (kept && k->said) return;
    k->said = kept;
    if (kept && error != VEMO_ECHANGED) cart_service.read_failed(what, k->path, error);
    else cart_service.write_failed(what, k->path, error);
}
