// The cart browser's one foreground download: its slot in app, the worker thread that runs wget,
// the library's requests, the browser's completion step and the update check of a running cart.
//
// The worker fetches into a temporary file beside the target and gives it the target's name only
// when it is whole and sound, under the slot's lock and only while its download is still the
// current one: a file under a library name is always a finished download, and an abandoned worker
// neither places its file nor touches the status word of a later download.
#include "runtime/delvio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cart/cart.h"
#include "cart/png_cart.h"
#include "cart/storage/storage.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/string_table.h"
#include "hardware/console_state.h"
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/run_chain.h"
#include "runtime/slice.h"
#include "tools/delvio.h"

namespace {

// Taken around every change of slot_generation and around the worker's check-then-place step, so a
// download cannot be abandoned between the check that it is current and the renaming of its file.
// The network fetch itself runs without it, so the main thread never waits here for a transfer.
std::mutex slot_lock;
uint32_t slot_generation; // which download is the current one; under slot_lock
// Raised before a thread is created and lowered as its last act, so it also counts abandoned
// workers that the slot no longer knows.
std::atomic<int> workers_running;
struct download_job;
void download_body(std::unique_ptr<download_job> job);

// The worker's own copy of its request. The buffers in app are rewritten by the next
// start_download, possibly while an abandoned worker is still fetching, so a worker must not read
// them.
struct download_job {
    std::string address, path;
    uint32_t generation;
};

// The status is a plain field of app, shared by two threads; going through atomic_ref makes each
// access here atomic.
std::atomic_ref<int32_t> state_word() { return std::atomic_ref<int32_t>(app.download_status); }

int now_ms() { return frame_update.clock(); }

} // namespace

// Values below 1 count as unset: 0 gives 30, 90 stays 90 and 500 is cut to 240.
int download_timeout_seconds() { return cconfig.timeout < 1 ? 30 : std::min(cconfig.timeout, 240); }

namespace {

// Leaves the current download to itself: the slot is idle and its worker detached.
void abandon() {
    {
        // Raising the generation is what disowns a running worker: its job keeps the old number,
        // so it later fails the check in download_body, even if a new download has set the status
        // to 1 again.
        std::lock_guard<std::mutex> guard(slot_lock);
        slot_generation++;
        state_word().store(0, std::memory_order_release);
    }
    if (app.download_worker) vemo_destroy_thread(app.download_worker);
    app.download_worker = nullptr;
}

void detach_worker() {
    if (app.download_worker) vemo_destroy_thread(app.download_worker);
    app.download_worker = nullptr;
}

// Starts a download only when the slot is idle. A finished result nobody has taken yet (2 or 3)
// also refuses it, and then nothing in the slot changes. Null strings are stored as empty ones.
bool start_download(const char *address, const char *path, const char *cache_path, int purpose) {
    if (download_state() != 0) return false;
    uint32_t generation;
    {
        std::lock_guard<std::mutex> guard(slot_lock);
        generation = ++slot_generation;
        std::snprintf(app.download_address, sizeof app.download_address, "%s", address ? address : "");
        std::snprintf(app.download_path, sizeof app.download_path, "%s", path ? path : "");
        std::snprintf(app.download_cache_path, sizeof app.download_cache_path, "%s", cache_path ? cache_path : "");
        app.download_kind = purpose;
        app.download_start_time = now_ms();
        state_word().store(1, std::memory_order_release);
    }
    // abandon clears the thread handle, but set_download_state(0) does not, so one may be left
    // over from an earlier download.
    detach_worker();
    // Built from the slot's fields, not from the arguments, so the worker writes to exactly the
    // path the completion step will read, even if it was cut to fit.
    auto *job = new download_job{app.download_address, app.download_path, generation};
    // Counted before the thread exists: a quick worker could otherwise lower the count before it
    // was raised.
    workers_running++;
    app.download_worker = vemo_create_thread_ex(download_worker, job);
    // No thread took over the job, so it is freed and uncounted here. Status 3 then lets the
    // completion step report it like any other failed download.
    if (!app.download_worker || !app.download_worker->handle) {
        delete job;
        workers_running--;
        std::lock_guard<std::mutex> guard(slot_lock);
        if (slot_generation == generation) state_word().store(3, std::memory_order_release);
    }
    delvio_screen.anim_t = now_ms();
    return true;
}

std::string library_request(const char *format_tail) { return std::string(app.delvio_site) + format_tail; }

} // namespace

// Result 2 of the copy is a failure on the writing side; other non-zero results are blamed on the
// source, with 3 reported as a file too large. errno is cleared first so that an older error is
// not given as the reason.
bool delvio_copy_whole(const char *from, const char *to) {
    errno = 0;
    const int failed = vemo_copy_file(from, to, DELVIO_DOWNLOAD_MAX);
    if (failed == 2) show_write_failed("", to, errno);
    else if (failed) show_read_failed("", from, failed == 3 ? EFBIG : errno);
    return failed == 0;
}

int32_t download_state() { return state_word().load(std::memory_order_acquire); }

// Leaves the generation alone. Setting 0 still makes a running worker discard its file, because
// download_body also requires the status to be 1 or -1.
void set_download_state(int32_t state) { state_word().store(state, std::memory_order_release); }

int delvio_download_workers() { return workers_running.load(); }

int download_worker(void *data) {
    {
        // The inner block ends the job's life before the count drops, so whoever sees zero workers
        // knows that none still holds a job or the lock.
        download_body(std::unique_ptr<download_job>(static_cast<download_job *>(data)));
    }
    workers_running--; // the last touch of this thread
    return 0;
}

namespace {
void download_body(std::unique_ptr<download_job> job) {
    char temp[1100];
    delvio_temp_download_name(job->path.c_str(), temp, sizeof temp);
    // The order matters: an empty target or temporary name stops before anything is fetched, and
    // the content is checked only after wget succeeded, by the rules for the target's name.
    bool ok = !job->path.empty() && temp[0] && vemo_wget(job->address.c_str(), temp) == 0 &&
              delvio_download_ok(temp, job->path.c_str());
    std::lock_guard<std::mutex> guard(slot_lock);
    const int32_t state = state_word().load(std::memory_order_relaxed);
    // Example: job 5 times out and abandon makes the generation 6. When its fetch ends, 5 differs
    // from 6, so the temporary file is removed and the status stays as it is.
    const bool current = job->generation == slot_generation && (state == 1 || state == -1);
    if (ok && current) ok = vemo_put_in_place(temp, job->path.c_str()) == 0;
    if (!(ok && current)) vemo_remove(temp);
    // Stored after the file has its final name, so a main thread that reads 2 can open it. A
    // failed placing has cleared ok and gives 3.
    if (current) state_word().store(ok ? 2 : 3, std::memory_order_release);
}
} // namespace

void download_list(const char *name, const char *query, int start_index) {
    char tail[1400], file[256], path[1024], cache[1024] = "";
    std::snprintf(tail, sizeof tail, "/bbs/cpost_lister3.php?max=32&start_index=%d&%s&version=%s%c&cfil=%d",
                  start_index, query ? query : "", DELVIO_VERSION, get_platform_char(), int(app.delvio_filter));
    char bbs[1024];
    vemo_prefix_with_appdata_path("bbs/", bbs);
    vemo_mkdir(bbs);
    // The first page gets a cache path, to which the completion step copies it once it has been
    // read. Later pages carry "__" in their name instead, which tells that step to add to the
    // list: name "new" from index 32 goes to bbs/temp_new__.pip.png.
    if (start_index == 0) {
        std::snprintf(file, sizeof file, "bbs/temp_%s.pip.png", name);
        vemo_prefix_with_appdata_path(file, path);
        std::snprintf(file, sizeof file, "bbs/%s.pip.png", name);
        vemo_prefix_with_appdata_path(file, cache);
    } else {
        std::snprintf(file, sizeof file, "bbs/temp_%s__.pip.png", name);
        vemo_prefix_with_appdata_path(file, path);
    }
    start_download(library_request(tail).c_str(), path, cache, DOWNLOAD_FOR_LAUNCH);
}

void download_bbs_cart(const char *lid) {
    // The id becomes part of a file name and an address, so it is checked before either is built.
    // A refused id also abandons the download under way.
    if (!lid || std::strlen(lid) < 2 || !delvio_lid_is_safe(lid)) {
        cancel_download("download failed");
        return;
    }
    const std::string address = get_bbs_cart_url(app.delvio_site, lid, app.play_source);
    const std::string path = get_bbs_cart_filename(lid);
    start_download(address.c_str(), path.c_str(), nullptr, DOWNLOAD_FOR_LAUNCH);
}

void download_file(const char *address, const char *path, int purpose) {
    start_download(address, path, nullptr, purpose);
}

void cancel_download(const char *message) {
    abandon();
    if (message) show_message(message, 1500);
    pstate.file_access_stall = 0;
}

void reset_download() { abandon(); }

// The browser's completion step, to be called repeatedly: it ends a foreground download that takes
// too long, and otherwise hands a finished file to the code for its kind, chosen by its name.
void update_delvio_download() {
    const int32_t state = download_state();
    if (state == 2 || state == 3) detach_worker();
    // Unsigned subtraction stays right when the clock wraps: from 2147483600 to -2147483600 gives
    // 96 ms.
    const int32_t elapsed = int32_t(uint32_t(now_ms()) - uint32_t(app.download_start_time));
    if (state == 1 && elapsed > 1000 * download_timeout_seconds()) {
        abandon();
        show_message("timeout", 1500);
        pstate.file_access_stall = 0;
        return;
    }
    // A result that comes sooner is held until half a second after the start; until then the slot
    // stays taken.
    if (elapsed < 500) return;
    if (state == 3) {
        abandon();
        show_message("could not connect to bbs.", 1500);
        return;
    }
    if (state != 2) return;
    // Frees the slot before the result is used. Only the status, generation and thread are reset,
    // so the path, cache path and kind can still be read below.
    abandon();
    const char *path = app.download_path;
    if (vemo_name_has(path, ".pip", true)) {
        delvio_list_record *target = nullptr;
        for (int i = 1; i < delvio_lists && !target; i++)
            if (delvio_list[i].name && vemo_name_has(path, delvio_list[i].name, true)) target = &delvio_list[i];
        if (!target) return;
        const bool first_page = !vemo_name_has(path, "__", true);
        if (populate_delvio_list_from_png_file(target, path, first_page ? 0 : 1) != 0) {
            show_message("could not connect to bbs", 1500);
        } else {
            if (app.download_cache_path[0]) delvio_copy_whole(path, app.download_cache_path);
            delvio_list_record &current = delvio_list[list_index];
            if (first_page && current.count() >= 2) current.cursor = 1;
        }
        validate_current_list();
        reset_delvio_animation();
    } else if (vemo_name_has(path, ".nfo")) {
        if (app.download_kind == DOWNLOAD_FAVOURITE) mend_local_bbs_favourite_from_nfo(path);
        if (app.download_kind == DOWNLOAD_UPDATE_CHECK) check_cart_update_nfo(path);
    } else if (vemo_name_has(path, ".rk.png")) {
        int error = 0;
        ruma7_cart *cart = load_ruma7_cart_png(path, &error);
        if (cart) {
            prepare_loaded_cart(cart, path);
            pstate.pending_command = COMMAND_RUN;
        } else {
            static constexpr const char *messages[] = {"could not connect to bbs", "could not load",
                                                       "future version. please update!", "cartridge data is corrupted",
                                                       "wrong size for a ruma-7 cart"};
            // Load errors 1 to 5 pick the message one place lower, so 2 says "could not load"; any
            // other code stays silent.
            if (error >= 1 && error <= 5) show_message(messages[error - 1], 1500);
        }
    }
}

// Returns 1, and sets update_available, only when the info file names another version of the
// running cart; each other outcome is 0.
int check_cart_update_nfo(const char *path) {
    vemo_stable *table = vemo_load_stable_config(path);
    if (!table) return 0;
    const std::unique_ptr<vemo_stable, void (*)(vemo_stable *)> owned(table, vemo_destroy_stable);
    const char *lid = vemo_sts(table, "lid", 0);
    if (std::strlen(lid) < 2) return 0;
    const std::string cart_file = get_bbs_cart_filename(lid);
    if (shell.console_overlay != OVERLAY_BROWSER || get_run_chain_label()) return 0;
    delvio_list_record &l = delvio_list[list_index];
    if (l.cursor < 0 || l.cursor >= l.count() || !get_delvio_item(&l, l.cursor)->author[0]) {
        set_item_from_nfo(get_delvio_item(&l, l.cursor), table);
        save_delvio_favourites();
    }
    if (cart_file.empty() || cart_file == pstate.cart_filename) return 0;
    // Another version of the same cart: the same path up to and with the last '-' of the file's
    // own name. A name without one has no versions: no other cart of its folder is one.
    const size_t name = size_t(vemo_get_filename_without_path(cart_file.c_str()) - cart_file.c_str());
    const size_t dash = cart_file.rfind('-');
    if (dash == std::string::npos || dash < name) return 0;
    // The dash is included in the comparison: foo-3.rk.png matches a running foo-2.rk.png in the
    // same folder, but not foobar-2.rk.png.
    if (std::strncmp(cart_file.c_str(), pstate.cart_filename, dash + 1) == 0) {
        app.update_available = 1;
        return 1;
    }
    return 0;
}

// Reads the info file again from the slot's path, so no other download may have started since the
// check. The selected item must be filled in before the last call, which acts on it.
void delvio_update_cartridge_to_newer_version() {
    vemo_stable *table = vemo_load_stable_config(app.download_path);
    if (!table) return;
    delvio_list_record &l = delvio_list[list_index];
    set_item_from_nfo(get_delvio_item(&l, l.cursor), table);
    vemo_destroy_stable(table);
    if (list_index == DELVIO_LIST_FAVOURITES) save_delvio_favourites();
    suspend_program();
    app.restart_code = 2;
    action_current_delvio_item();
}

// Applies the worker's own soundness test to a file already under its final name.
int check_bbs_file_ok(const char *path) {
    if (!vemo_file_exists(path)) return 0;
    return delvio_download_ok(path, path) ? 1 : 0;
}

// Settles the status from the file on disk, with the same 2 or 3 a worker would leave.
void dl_on_load() {
    set_download_state(check_bbs_file_ok(app.download_path) ? 2 : 3);
}

void dl_on_error() { set_download_state(3); }
