// Persistent cart data: the 64 values of console memory 0x5e00-0x5eff kept in a small text file
// per cart-data id ("<folder><id>.rkd.txt": 8 lines of 8 words "%08x").
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/file.h"
#include "framework/host.h"
#include "hardware/console_state.h"

namespace {

constexpr int ID_MAX = 64;
constexpr int FILE_BYTES = 8 * (8 * 8 + 1);
constexpr int DIGITS_MAX = 64 * 8;
static_assert(FILE_BYTES <= CDATA_FILE_MAX);

// The file of each id in pstate.cart_data_slots as load_cdata last read it: written only over
// that, or where nothing is.
vemo_kept_file slot_files[4];
static_assert(std::size(slot_files) == std::size(console_state{}.cart_data_slots));

bool cdata_program_running() { return pstate.machine_mode == MACHINE_RUNNING && pstate.program_running; }

// The file of an id; false when the name does not fit, or when a symbolic link would take it out
// of the folder.
bool cdata_filename(const char *id, char (&out)[1024]) {
    char folder[1024];
    if (pstate.cart_data_folder[0]) {
        std::snprintf(folder, sizeof folder, "%s", pstate.cart_data_folder);
    } else {
        vemo_prefix_with_appdata_path("cdata/", folder);
        vemo_mkdir(folder);
    }
    const size_t n = std::strlen(folder);
    const char *slash = (n > 0 && folder[n - 1] != '/') ? "/" : "";
    const int written = std::snprintf(out, sizeof out, "%s%s%s.rkd.txt", folder, slash, id);
    return written > 0 && written < int(sizeof out) && vemo_path_stays_inside(out, folder);
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool is_legal_cdata_cart_label_char(int c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

int load_cdata(const char *id) {
    if (!id) return 3;
    if (!cdata_program_running()) return 1;

    // The slot an id would take is found first, but only a valid id is put into it.
    int slot = -1;
    bool known = false;
    for (int i = 0; i < 4 && !known; i++) {
        if (pstate.cart_data_slots[i][0] && std::strcmp(pstate.cart_data_slots[i], id) == 0) known = true, slot = i;
        else if (!pstate.cart_data_slots[i][0] && slot < 0) slot = i;
    }
    if (!known && slot < 0) {
        cart_service.runtime_error("too many cartdata() slots");
        return 2;
    }
    const size_t length = std::strlen(id);
    if (length == 0 || length > ID_MAX) {
        cart_service.runtime_error("bad cart data id");
        return 2;
    }
    for (size_t i = 0; i < length; i++) {
        if (!is_legal_cdata_cart_label_char(static_cast<unsigned char>(id[i]))) {
            cart_service.runtime_error("cart data id: bad char");
            return 2;
        }
    }
    if (!known) std::memcpy(pstate.cart_data_slots[slot], id, length + 1);

    if (std::strcmp(id, pstate.cart_data_id) != 0) {
        save_cdata();
        std::memcpy(pstate.cart_data_id, id, length + 1);
    }
    std::memset(pstate.cart_data_values, 0, sizeof pstate.cart_data_values);

    char path[1024];
    vemo_kept_file &kept = slot_files[slot];
    if (!cdata_filename(id, path)) {
        kept = {};
        return 1;
    }
    // Only a regular file within the limit is read; anything else at the name is left as it is.
    vemo_file *f = vemo_kept_load(&kept, path, CDATA_FILE_MAX);
    if (!f) {
        if (kept.found == vemo_found::nothing) return 1;
        storage_say_kept_failure("cartdata", &kept, kept.error);
        return 4;
    }
    const char *text = reinterpret_cast<const char *>(f->data);
    const size_t got = size_t(std::max(f->size, 0));

    // Hex digits only, in order: spaces, line ends and anything else between them do not count.
    // A short file leaves the missing values 0; a short last word reads as the digits it has.
    uint32_t words[64] = {};
    int digits = 0;
    bool more = false; // a digit past the 64 values
    for (size_t i = 0; i < got; i++) {
        const int d = hex_digit_value(text[i]);
        if (d < 0) continue;
        if (digits == DIGITS_MAX) {
            more = true;
            break;
        }
        words[digits / 8] = (words[digits / 8] << 4) | uint32_t(d);
        digits++;
    }
    vemo_fclose(f);
    if (more) {
        // More than it takes: left as it is, as a file over the byte limit is.
        kept.found = vemo_found::unreadable;
        kept.error = EFBIG;
        storage_say_kept_failure("cartdata", &kept, kept.error);
        return 4;
    }
    for (int i = 0; i < 64; i++) pstate.cart_data_values[i] = int32_t(words[i]);
    return 0;
}

int save_cdata(bool last) {
    pstate.cart_data_changed = 0;
    const size_t length = strnlen(pstate.cart_data_id, sizeof pstate.cart_data_id);
    if (!cdata_program_running() || length == 0 || length > ID_MAX) return 0;

    char path[1024] = "";
    const bool named = cdata_filename(pstate.cart_data_id, path);
    // What was said of the file is forgotten, as after a write, so that this failure is said.
    if (last) cart_service.file_written(path);
    if (!named) {
        // A name too long (cut short here), a link that leads nowhere, or one that would lead out
        // of cdata/.
        const bool cut = std::strlen(path) + 1 >= sizeof path;
        const int error = cut ? ENAMETOOLONG : errno == VEMO_EDANGLING ? int(VEMO_EDANGLING) : EPERM;
        (error == VEMO_EDANGLING ? cart_service.read_failed : cart_service.write_failed)("cartdata", path, error);
        return 1;
    }
    char text[FILE_BYTES + 1];
    char *p = text;
    for (int line = 0; line < 8; line++) {
        for (int i = 0; i < 8; i++) {
            p += std::snprintf(p, 9, "%08x", unsigned(uint32_t(pstate.cart_data_values[line * 8 + i])));
        }
        *p++ = '\n';
    }
    // The file as load_cdata found it. One it did not read for this id (the folder setting
    // changed since) counts as nothing there: only a new file is made.
    vemo_kept_file unread{}, *kept = &unread;
    for (size_t i = 0; i < std::size(slot_files); i++)
        if (std::strcmp(pstate.cart_data_slots[i], pstate.cart_data_id) == 0) kept = &slot_files[i];
    if (std::strcmp(kept->path, path) != 0) {
        *kept = {};
        std::snprintf(kept->path, sizeof kept->path, "%s", path);
        kept->limit = CDATA_FILE_MAX;
    }
    if (vemo_kept_replace(kept, text, FILE_BYTES) == 0) {
        cart_service.file_written(path);
        return 0;
    }
    storage_say_kept_failure("cartdata", kept, errno);
    return 1;
}

void ruma7_cdata_autosave(int now) {
    if (!pstate.cart_data_changed) return;
    // The clock may wrap: the elapsed time is the unsigned difference.
    const uint32_t elapsed = uint32_t(now) - uint32_t(pstate.cart_data_save_time);
    if (elapsed <= 1000) return;
    save_cdata();
    pstate.cart_data_save_time = now;
}
