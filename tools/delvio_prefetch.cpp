// Prefetch of library carts named in list images: a ring of 256 lids, started one at a time in
// the background through the framework's download jobs, which never touch the browser's own
// download slot. Their files are found later by the library's file names.
#include "tools/delvio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/file.h"
#include "framework/host.h"
#include "framework/png.h"

delvio_prefetch_state delvio_prefetch;

namespace {
std::atomic<unsigned> temp_sequence;
} // namespace

void delvio_temp_download_name(const char *final_path, char *out, size_t size) {
    char numbered[1100];
    std::snprintf(numbered, sizeof numbered, "%s.%u", final_path, temp_sequence.fetch_add(1) % 100000u);
    if (!vemo_temporary_name(numbered, out, size) && size > 0) out[0] = 0;
}

bool delvio_download_ok(const char *file, const char *name) {
    struct stat st {};
    if (::stat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > DELVIO_DOWNLOAD_MAX)
        return false;
    if (!vemo_name_has(name, ".png")) return true;
    // Only pictures the library sends, carts and list pages, are decoded: the header tells the size.
    int w = 0, h = 0;
    if (!delvio_png_size(file, &w, &h) || int64_t(w) * h > int64_t(DELVIO_PAGE_WIDTH) * DELVIO_PAGE_HEIGHT)
        return false;
    vemo_file *f = vemo_fopen(file, "rb");
    if (!f) return false;
    uint8_t *pixels = nullptr;
    unsigned pw = 0, ph = 0;
    const unsigned error = LodePNG_decode32_vemo_file(&pixels, &pw, &ph, f);
    vemo_fclose(f);
    std::free(pixels);
    return error == 0;
}

bool delvio_accept_download(const char *temp, const char *final_path) {
    const bool ok = delvio_download_ok(temp, final_path) && vemo_put_in_place(temp, final_path) == 0;
    if (!ok) vemo_remove(temp);
    return ok;
}

void prefetch_bbs_cart(const char *lid) {
    if (!delvio_prefetch.cleared) {
        delvio_prefetch = delvio_prefetch_state{};
        delvio_prefetch.cleared = 1;
    }
    if (!lid || std::strlen(lid) < 2 || std::strlen(lid) > 63) return;
    const char *file = get_bbs_cart_filename(lid);
    if (!file[0] || vemo_file_exists(file)) return;
    std::snprintf(delvio_prefetch.queue[delvio_prefetch.pos], sizeof delvio_prefetch.queue[0], "%s", lid);
    delvio_prefetch.pos = (delvio_prefetch.pos + 1) % DELVIO_PREFETCH_SLOTS;
}

void prefetch_bbs_cart_2(const char *cart_server, const char *lid) {
    if (!lid || std::strlen(lid) < 2) return;
    const char *file = get_bbs_cart_filename(lid);
    if (!file[0] || vemo_file_exists(file)) return;
    char path[1100], url[1024];
    delvio_temp_download_name(file, path, sizeof path);
    if (!path[0]) return;
    std::snprintf(url, sizeof url, "%s/%s.rk.png", cart_server ? cart_server : "", lid);
    vemo_wget_with_callbacks(url, path, prefetched_done, prefetched_error);
}

void update_prefetch_queue(const char *cart_server, int max_threads, int now) {
    if (int32_t(uint32_t(now) - uint32_t(delvio_prefetch.last_t)) < 50 || vemo_num_threads() >= max_threads) return;
    for (int i = 0; i < DELVIO_PREFETCH_SLOTS; i++) {
        const int slot = (delvio_prefetch.pos_process + i) % DELVIO_PREFETCH_SLOTS;
        char *lid = delvio_prefetch.queue[slot];
        if (!lid[0]) continue;
        delvio_prefetch.pos_process = slot;
        delvio_prefetch.last_t = now;
        prefetch_bbs_cart_2(cart_server, lid);
        lid[0] = 0;
        return;
    }
}

// The download arrived at its temporary name: it takes the cart's name only when it is a
// picture of the size a cart has at most.
void prefetched_done(const char *path) {
    std::string final_path = path;
    for (int i = 0; i < 3; i++) {
        const size_t dot = final_path.rfind('.');
        if (dot == std::string::npos) {
            vemo_remove(path);
            return;
        }
        final_path.resize(dot);
    }
    delvio_accept_download(path, final_path.c_str());
}

void prefetched_error(const char *path) { vemo_remove(path); }
