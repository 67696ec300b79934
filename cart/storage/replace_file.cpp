// Writing a file through a temporary in its folder, renamed over it when whole.
#include "cart/storage/storage.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int storage_replace_file(const char *path, int (*write)(const char *temp_path, void *context), void *context) {
    char temp[1100];
    // The process id keeps two players from sharing a temporary; the name stays in the folder.
    const int n = std::snprintf(temp, sizeof temp, "%s.%d.tmp", path, int(getpid()));
    if (n < 0 || n >= int(sizeof temp)) return 1;
    const int result = write(temp, context);
    if (result != 0) {
        std::remove(temp);
        return result;
    }
    if (std::rename(temp, path) != 0) {
        std::remove(temp);
        return 1;
    }
    return 0;
}
