// reload() and cstore() with other cart files, the cstore target limit, and the cstore patches:
// text carts in "cstore/" of the per-user folder holding the bytes a sandboxed cart stored.
#include "cart/cart.h"
#include "cart/services.h"
#include "cart/data_area.h"
#include "cart/image.h"
#include "cart/png_cart.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/mem.h"
#include "framework/log.h"
#include "framework/sha1.h"

#include "hardware/console_state.h"
#include "hardware/memory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int STALL_FRAMES = 30;
constexpr int STALL_MIN = 2;
constexpr int COOLDOWN_FRAMES = 150;

// Console addresses wrap at 64 KB; done unsigned so that no sum overflows.
int wrap16(int base, int i) { return int((uint32_t(base) + uint32_t(i)) & 0xffffu); }


bool target_listed(const char *path) {
    for (int i = 0; i < cstore_target_list.count; i++)
        if (std::strcmp(cstore_target_list.names[i], path) == 0) return true;
    return false;
}

} // namespace

cstore_targets cstore_target_list;

void ruma7_prefix_with_cstore_path(const char *name, const char *prefix, char *out) {
    char inner[1024];
    std::snprintf(inner, sizeof inner, "cstore/%s%s", prefix ? prefix : "", name ? name : "");
    vemo_prefix_with_appdata_path(inner, out);
}

const char *get_sandboxed_cstore_filename(const char *hash) {
    static char shared[1024];
    char name[CART_HASH_SIZE + 3];
    // A hash is 40 hex digits; nothing longer ever names a patch.
    std::snprintf(name, sizeof name, "%.40s.rk", hash ? hash : "");
    ruma7_prefix_with_cstore_path(name, "__", shared);
    return shared;
}

bool storage_name_is_clean(const char *name, size_t length) {
    for (size_t i = 0; i < length; i++)
        if (static_cast<unsigned char>(name[i]) < 32 || name[i] == 127) return false;
    return true;
}

bool ruma7_cstore_name_to_path(const char *name, int length, char *out) {
    out[0] = 0;
    if (!name || length <= 0) return false;
    const std::string_view in(name, size_t(length));
    if (!storage_name_is_clean(name, size_t(length)) || in.starts_with("//") || in.find("..") != in.npos)
        return false;

    // The name's parts without empty and "." ones: a file strictly inside the folder.
    std::string inside;
    for (size_t at = 0; at <= in.size();) {
        size_t end = in.find('/', at);
        if (end == in.npos) end = in.size();
        const std::string_view part = in.substr(at, end - at);
        if (!part.empty() && part != ".") {
            if (!inside.empty()) inside += '/';
            inside += part;
        }
        at = end + 1;
    }
    // The patches are the "__" files at the top of the folder, however the name spells them
    // ("/__x.rk", "./__x.rk").
    if (inside.empty() || (inside.starts_with("__") && inside.find('/') == std::string::npos)) return false;

    char folder[1024];
    ruma7_prefix_with_cstore_path("", "", folder);
    const size_t folder_length = std::strlen(folder);
    if (folder_length + inside.size() >= 1023) return false;
    std::memcpy(out, folder, folder_length);
    std::memcpy(out + folder_length, inside.data(), inside.size());
    out[folder_length + inside.size()] = 0;

    // The name as the disk resolves it: no symbolic link may lead out of the folder, or to a patch.
    // Refused so, out keeps the path and errno says why (a link that leads nowhere, or EPERM).
    // Saying so is the caller's (cstore says it once; reload, as for every file it cannot read,
    // returns without a word).
    if (!vemo_path_stays_inside(out, folder)) return false;
    char real_folder[PATH_MAX], real_path[PATH_MAX];
    if (::realpath(folder, real_folder) && ::realpath(out, real_path)) {
        const std::string_view rest =
            std::string_view(real_path).substr(std::min(std::strlen(real_folder), std::strlen(real_path)));
        if (rest.starts_with("/__") && rest.find('/', 1) == std::string_view::npos) return (errno = EPERM, false);
    }
    return true;
}

int reload_cart_partial(const char *path, int dest, int src, int count) {
    if (!path) return 1;
    if (std::strcmp(path, pstate.last_reload_filename) != 0) {
        vemo_copy_text(pstate.last_reload_filename, sizeof pstate.last_reload_filename, path);
        pstate.file_access_stall = pstate.file_access_cooldown == 0
                                       ? STALL_FRAMES
                                       : std::max(STALL_FRAMES - pstate.file_access_cooldown, STALL_MIN);
        pstate.file_access_cooldown = COOLDOWN_FRAMES;
    }
    // Read, never installed: no fix-ups and no shared-half step.
    ruma7_cart *cart = load_ruma7_cart_any_format(path);
    if (!cart) return 1;
    for (int i = 0; i < count; i++)
        ruma7_poke(&pstate, pstate.ram_cart, wrap16(dest, i), ruma7_peek(nullptr, cart, wrap16(src, i)));
    vemo_destroy_ruma7_cart(cart);
    return 0;
}

int cstore_cart_partial(const char *path, int dest, int src, int count, int also_working, int mask_mode) {
    if (!path) return 2;
    if (!target_listed(path)) {
        cstore_targets &list = cstore_target_list;
        if (list.count >= CSTORE_TARGETS_MAX) {
            cart_service.write_failed("cstore failed", path, VEMO_ETARGETS);
            return 3;
        }
        vemo_copy_text(list.names[list.count++], sizeof list.names[0], path);
    }
    if (path != pstate.last_reload_filename)
        vemo_copy_text(pstate.last_reload_filename, sizeof pstate.last_reload_filename, path);
    pstate.file_access_stall = STALL_FRAMES;

    // A new cart only where nothing is: a file there that is no cart this player can read, or
    // one read in part, is left as it is. What is read is taken as the player's load takes it,
    // and the bytes read are the ones written back over.
    cart_load_errors why;
    cart_file_read file;
    int reason = 0;
    ruma7_cart *target = nullptr;
    {
        // No load: what the readers and load steps say is not printed on the running cart's screen.
        cart_quiet_prints quiet;
        target = storage_read_cart_whole(path, &why, &reason, &file);
    }
    if (reason) {
        cart_service.read_failed("cstore failed", path, reason);
        return 2;
    }
    if (target) {
        // The write-back compares with the file as read, which the stores below change.
        file.as_read.reset(ruma7_cart_copy(target));
        file.why = why;
    } else {
        target = vemo_create_ruma7_cart();
        if (!target) return 2;
        if (mask_mode) std::memset(target->change_mask, 0, sizeof target->change_mask);
        file = {};
    }
    ruma7_cart *working = also_working ? pitem.cart : nullptr;
    for (int i = 0; i < count; i++) {
        const int to = wrap16(dest, i);
        const int v = ruma7_peek(&pstate, pstate.ram_cart, wrap16(src, i));
        ruma7_poke(nullptr, target, to, v);
        if (working) ruma7_poke(nullptr, working, to, v);
        if (mask_mode && uint32_t(to) < RUMA7_ADDR_DATA_END) target->change_mask[to >> 3] |= uint8_t(1u << (to & 7));
    }
    // The cstore folder is made at start-up; a cleared per-user folder gets it back here.
    char folder[1024];
    ruma7_prefix_with_cstore_path("", "", folder);
    vemo_mkdir(folder);
    // The running cart's own file holding the bytes the player noted: what this store writes
    // there is the cart's own too. Other bytes there (an edit made on disk) stay another cart's,
    // for the next save to keep in backup/.
    bool own = false;
    if (pitem.read.sha1[0] && !file.name.empty() && !file.more && vemo_same_file(path, pstate.cart_filename)) {
        char digest[41];
        vemo_sha1(file.bytes.data(), int(file.bytes.size()), digest);
        own = std::strcmp(digest, pitem.read.sha1) == 0;
    }
    // A file read is written back giving back every byte the cstore did not change, over that
    // file only.
    cart_file_mark now;
    const write_back_refusal r = storage_write_back(target, path, file, {}, own ? &now : nullptr);
    vemo_destroy_ruma7_cart(target);
    if (r.error) {
        storage_say_refusal("cstore failed", path, r);
        return 2;
    }
    if (own) pitem.read = now;
    cart_service.file_written(path);
    return 0;
}

void apply_cstore_patch(ruma7_cart *cart) {
    if (!cart) return;
    char name[1024];
    vemo_copy_text(name, sizeof name, get_sandboxed_cstore_filename(pstate.saved_cart_hash));
    vemo_debugf("prepare_loaded_cart: looking for sandboxed cart patch: %s\n", name);
    ruma7_cart *patch = storage_may_read_cart(name) ? vemo_load_ruma7_cart(name) : nullptr;
    if (!patch) {
        vemo_debug("  not found\n");
        return;
    }
    vemo_debug("  found\n");
    for (uint32_t a = 0; a < RUMA7_ADDR_DATA_END; a++)
        if (patch->change_mask[a >> 3] & (1u << (a & 7))) ruma7_poke(nullptr, cart, int(a), ruma7_peek(nullptr, patch, int(a)));
    vemo_destroy_ruma7_cart(patch);
}
