// What is said of the player's files that are read and later written back whole (settings kept
// by the runtime, records, lists, cart data): see framework/file.h for when such a file is left
// as it is. Said once a run for one file and reason: the messages layer sees to that.
#include "cart/services.h"
#include "cart/storage/storage.h"

#include "framework/file.h"

void storage_say_kept_failure(const char *what, const vemo_kept_file *k, int error) {
    (vemo_kept_read_failed(k) ? cart_service.read_failed : cart_service.write_failed)(what, k->path, error);
}
