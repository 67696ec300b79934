// The working cart: the load chain, installing a loaded record, saving by extension, backups and
// the check for changes made to the cart file behind the player's back.
#include "cart/compress.h"
#include "cart/image.h"
#include "cart/include.h"
#include "cart/legacy.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "framework/sha1.h"

#include "hardware/console_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ruma7_cart_item pitem;
int pitems;
backup_failure last_backup_failure;
backup_made last_backup;
load_failure last_load_failure;

namespace {

constexpr int STATUS_MS = 1500;
// Resolved code longer than this is refused outright.
constexpr size_t SAVE_CODE_MAX = 0x10000;
// Numbered names tried for a dated backup whose name is taken.
constexpr int BACKUP_NUMBERS = 1000;


bool program_running() { return pstate.machine_mode == MACHINE_RUNNING && pstate.program_running; }

// Something is at path (a link counts when it leads somewhere).
bool name_taken(const char *path) { return access(path, F_OK) == 0; }


bool label_is_blank(const ruma7_cart *cart) {
    const vemo_bitmap *label = cart->label;
    if (!label || label->bits_per_pixel != 8) return true;
    const std::span<const uint8_t> pixels(label->pixels, size_t(label->width) * size_t(label->height));
    for (uint8_t p : pixels)
        if (p != pixels[0]) return false;
    return true;
}

void say(const char *text, int colour) { cart_service.print(text, colour); }

// "backup/" of the per-user folder, made when missing, ending in '/'.
void backup_folder(char *out) {
    vemo_prefix_with_appdata_path("backup", out);
    vemo_mkdir(out);
    const size_t n = std::strlen(out);
    if (n + 1 < 1024) {
        out[n] = '/';
        out[n + 1] = 0;
    }
}

// Notes what a backup failed on for the caller's message; 1, errno the reason.
int backup_failed(std::string path, int error, bool read = false) {
    last_backup_failure = {std::move(path), error, read};
    errno = error;
    return 1;
}

// A new file in the backup folder failed for the folder's sake: no folder at its name (a file, a
// FIFO, a dangling link) or one this user may not write in.
bool folder_refused(int error) {
    return error == ENOTDIR || error == ENOENT || error == ELOOP || error == EACCES || error == EPERM ||
           error == EROFS;
}

// What a backup holds: the file at file copied whole (only a regular file is read), the bytes
// given, or with neither the working cart.
struct backup_source {
    const char *file = nullptr;
    const std::string *bytes = nullptr;
};

// The backup's bytes written whole at to: from source, the working cart in the form given. False
// when they could not be, the failure noted: the file at path (whose backup it is) not read, or
// the backup (shown, the name it is to take) or its folder not written.
bool write_backup(const char *path, backup_source source, cart_form form, const char *to, const char *folder,
                  const char *shown) {
    errno = 0;
    int failed; // as vemo_copy_file: 1 not read, 2 not written
    if (source.file) {
        failed = vemo_copy_file(source.file, to);
    } else if (source.bytes) {
        failed = vemo_replace_file(to, source.bytes->data(), source.bytes->size()) == 0 ? 0 : 2;
    } else {
        cart_service.join_code_tabs();
        failed = storage_save_cart_file(pitem.cart, to, form) == 0 ? 0 : 2;
    }
    if (failed == 0) return true;
    const int error = errno;
    if (failed == 1) backup_failed(path, error, true);
    else backup_failed(folder_refused(error) ? folder : shown, error);
    return false;
}

// The bytes of the files a and b are the same: read through the door in blocks, stopping at the
// first difference, so never more than a's length and a block of b. The first block is small: a
// file that differs most often does so near its start.
bool same_bytes(const char *a, const char *b) {
    vemo_file *fa = vemo_fopen(a, "rb"), *fb = fa ? vemo_fopen(b, "rb") : nullptr;
    bool same = fa && fb;
    std::vector<char> block_a(1 << 12), block_b(1 << 12);
    while (same) {
        const int n = vemo_fread(block_a.data(), 1, int(block_a.size()), fa);
        same = vemo_fread(block_b.data(), 1, int(block_b.size()), fb) == n &&
               std::memcmp(block_a.data(), block_b.data(), size_t(n)) == 0;
        if (n < int(block_a.size())) break;
        if (block_a.size() < (1u << 16)) block_a.resize(1 << 16), block_b.resize(1 << 16);
    }
    vemo_fclose(fa);
    vemo_fclose(fb);
    return same;
}

// The stamp and number of a dated backup of the file STEM EXT named name (STAMP_STEM.EXT, number
// 0, or STAMP_STEM_N.EXT); an empty stamp when name is none.
std::pair<std::string, long> backup_key(const std::string &name, const std::string &stem, const std::string &ext) {
    const auto digits = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; i++)
            if (name[i] < '0' || name[i] > '9') return false;
        return true;
    };
    const size_t head = 16; // "YYYYMMDD_HHMMSS_"
    if (name.size() < head + stem.size() + ext.size() || !digits(0, 8) || name[8] != '_' || !digits(9, 6) ||
        name[15] != '_' || name.compare(head, stem.size(), stem) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return {};
    const size_t from = head + stem.size(), to = name.size() - ext.size();
    if (from == to) return {name.substr(0, 15), 0};
    if (to - from < 2 || to - from > 10 || name[from] != '_' || !digits(from + 1, to - from - 1)) return {};
    return {name.substr(0, 15), std::stol(name.substr(from + 1, to - from - 1))};
}

// The most backups of one file compared with a new one: past that many of its size, the latest
// by stamp (then number).
constexpr size_t BACKUPS_COMPARED_MAX = 1000;

// A dated backup of the file STEM EXT in folder that holds the bytes of the file temp: its name,
// or "" when there is none. Only regular files of temp's size are read, the newest
// BACKUPS_COMPARED_MAX of them, each up to its first difference.
std::string backup_holding(const char *folder, const std::string &stem, const std::string &ext, const char *temp) {
    struct stat written;
    if (::stat(temp, &written) != 0) return {};
    DIR *dir = vemo_open_listing(folder);
    if (!dir) return {};
    std::vector<std::pair<std::pair<std::string, long>, std::string>> candidates;
    while (const dirent *e = readdir(dir)) {
        auto key = backup_key(e->d_name, stem, ext);
        struct stat st;
        if (key.first.empty() || ::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_size != written.st_size)
            continue;
        candidates.push_back({std::move(key), e->d_name});
    }
    closedir(dir);
    const size_t n = std::min(candidates.size(), BACKUPS_COMPARED_MAX);
    std::partial_sort(candidates.begin(), candidates.begin() + ptrdiff_t(n), candidates.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
    for (size_t i = 0; i < n; i++)
        if (same_bytes(temp, (folder + candidates[i].second).c_str())) return candidates[i].second;
    return {};
}

// Notes the file the working cart stands for as read: its form, and the digest of its bytes.
void note_read(const cart_file_read &file, cart_form form) {
    pitem.read.form = form;
    vemo_sha1(file.bytes.data(), int(file.bytes.size()), pitem.read.sha1);
}

void forget_read() { pitem.read = {}; }

// Whether the file read now holds the bytes the working cart was read from (or last written as),
// whatever file it is.
bool same_as_read(const cart_file_read &now) {
    if (!pitem.read.sha1[0] || now.more) return false;
    char digest[41];
    vemo_sha1(now.bytes.data(), int(now.bytes.size()), digest);
    return std::strcmp(digest, pitem.read.sha1) == 0;
}

// The form a save writes at path: the cart's own file keeps the form it was read in (a plain
// script's becomes a text cart), any other name takes its last extension's.
cart_form save_form(const char *path) {
    if (pitem.read.form != cart_form::none && vemo_same_file(path, pstate.cart_filename))
        return storage_written_form(pitem.read.form);
    return storage_form_by_name(path);
}

int make_backup(const char *path, backup_source source, int dated);

// Another cart's file that is to be replaced at name (at source: the bytes read there, or the file
// that came out of the name), copied whole to a dated backup of name: false, said with what the
// backup failed on, when no copy could be made.
bool keep_in_backup(backup_source source, const char *name, const char *what) {
    if (make_backup(name, source, 1) == 0) return true;
    vemo_debugf("%s: no backup of it could be made, so it is left as it was\n", name);
    const backup_failure &f = last_backup_failure;
    if (f.read) cart_service.read_failed(what, f.path.c_str(), f.error);
    else cart_service.write_failed(what, f.path.c_str(), f.error);
    return false;
}

} // namespace

int storage_write_working_cart(const char *path, const char *what) {
    ruma7_cart *cart = pitem.cart;
    if (!cart || !path) return 1;
    // Read once: the bytes compared are the bytes written back over, read as the load read them.
    cart_file_read now;
    const bool found = storage_read_file(path, &now);
    // Something there that cannot be read (a FIFO, a folder) cannot be kept in backup/ either:
    // never opened to be waited on, and left as it is. A link that leads nowhere is written
    // through, as a new file.
    if (const int reason = found ? 0 : storage_unread_reason(path, {}); reason && reason != VEMO_EDANGLING) {
        cart_service.read_failed(what, path, reason);
        return 1;
    }
    const bool own_name = vemo_same_file(path, pstate.cart_filename);
    // A file found at the name when it is replaced that is not the one read is another cart's:
    // kept whole in backup/, or the save fails (said by keep_in_backup).
    bool kept = false, backup_failed = false;
    const vemo_keep_fn keep = [&](const char *displaced) {
        backup_failed = !keep_in_backup({displaced}, path, what);
        kept = !backup_failed;
        return kept;
    };
    cart_file_mark written;
    if (found && own_name && same_as_read(now)) {
        now.form = pitem.read.form;
        const write_back_refusal r = storage_write_back(cart, path, now, keep, &written);
        if (r.error) {
            if (!backup_failed) storage_say_refusal(what, path, r);
            return 1;
        }
    } else {
        // No longer the file read, or not as it was: another cart's file, kept whole in backup/
        // first (the bytes read; one too large to hold is copied from its name), then replaced
        // whole, only while it is that file.
        vemo_expected expected{vemo_expect::nothing};
        if (found) {
            if (!now.more) {
                expected.what = vemo_expect::read;
                expected.bytes = now.bytes.data();
                expected.size = now.bytes.size();
            }
            if (!keep_in_backup(now.more ? backup_source{path} : backup_source{nullptr, &now.bytes}, path, what))
                return 1;
            kept = true;
        }
        written.form = save_form(path);
        std::string bytes;
        errno = 0;
        if (const int result = storage_cart_bytes(cart, written.form, &bytes); result != 0) {
            cart_service.write_failed(what, path, errno);
            return result;
        }
        if (storage_put_cart_file(path, bytes, written.form, expected, keep) != 0) {
            if (!backup_failed) cart_service.write_failed(what, path, errno);
            return 1;
        }
        vemo_sha1(bytes.data(), int(bytes.size()), written.sha1);
    }
    // At the cart's own name, what was replaced was changed behind the player's back.
    if (kept && own_name && pitem.read.sha1[0]) {
        char line[2200];
        std::snprintf(line, sizeof line, "%s changed on disk since it was read: kept as %s, then written over", path,
                      last_backup.path.c_str());
        cart_service.say_once(line);
    }
    // What the player wrote is what the file holds: never read again, so that a file put there
    // right after is not taken for the cart's own.
    pitem.read = written;
    cart_service.file_written(path);
    return 0;
}


void storage_apply_load_steps(ruma7_cart *cart) {
    if (!cart) return;
    if (!cart->legacy_applied) apply_legacy_changes(cart);
    // The shared lower map half: a map half holding anything wins over the sprite sheet.
    const uint8_t *lower = cart->map->pixels + 128 * 32;
    for (int i = 0; i < 128 * 32; i++)
        if (lower[i]) {
            sync_shared_map_to_gfx(cart);
            return;
        }
    sync_shared_gfx_to_map(cart);
}

// ---- Loading and installing ----------------------------------------------------------------

int load_working_cart(const char *path, cart_load_errors *why) {
    cart_load_errors ignored;
    cart_load_errors &e = why ? *why : ignored;
    e = {};
    if (!path) return 1;
    char names[4][1024];
    vemo_copy_text(names[0], sizeof names[0], path);
    inject_rk_extention(names[0], names[1]);
    std::snprintf(names[2], sizeof names[2], "%.1019s.png", names[1]);
    std::snprintf(names[3], sizeof names[3], "%.1019s.png", names[0]);
    last_load_failure = {};
    for (const char *name : names) {
        // Each attempt leaves its own reasons, not those of an earlier name.
        cart_file_read file;
        if (ruma7_cart *cart = load_ruma7_cart_any_format(name, &e, &file)) {
            prepare_loaded_cart(cart, name);
            note_read(file, e.form);
            last_load_failure = {};
            return 0;
        }
        // Something at a cart's name, or refused by a reader, ends the chain; something no reader
        // takes at another name hands over to the next.
        const int reason = storage_unread_reason(name, e);
        if (e.refused || (reason && storage_is_cart_name(name))) {
            last_load_failure = {name, reason};
            return 1;
        }
        if (last_load_failure.reason == 0 && reason) last_load_failure = {name, reason};
    }
    if (last_load_failure.reason == 0) last_load_failure = {path, ENOENT};
    return 1;
}

int prepare_loaded_cart(ruma7_cart *cart, const char *path) {
    if (!cart) return 0;
    // The path may be the current file name itself.
    char name[1024];
    vemo_copy_text(name, sizeof name, path);

    if (pitem.cart != cart) vemo_destroy_ruma7_cart(pitem.cart);
    pitem.cart = cart;
    forget_read(); // the loader that read a file notes it
    storage_apply_load_steps(cart);

    cart_service.set_cart_changed(0);
    hash_cart(cart, pstate.loaded_cart_hash);
    cart_service.split_code_tabs();
    cart_service.join_code_tabs();
    hash_cart(cart, pstate.saved_cart_hash);

    if (path) vemo_copy_text(pstate.cart_filename, sizeof pstate.cart_filename, name);
    else vemo_copy_text(pstate.cart_filename, sizeof pstate.cart_filename, get_sandboxed_cstore_filename(pstate.saved_cart_hash));
    vemo_copy_text(pitem.filename, sizeof pitem.filename, pstate.cart_filename);

    apply_cstore_patch(cart);
    cart_service.reset_editor_state();

    int sfx_filters = 0;
    for (const sfx_record &s : cart->sfx)
        if (s.filters & 0x126) sfx_filters = 1;
    cart_service.set_sfx_filters(sfx_filters);

    if (!program_running()) cart_service.clear_param();
    return 0;
}

// ---- Saving ----------------------------------------------------------------------------------

int save_working_cart(const char *path_in) {
    ruma7_cart *cart = pitem.cart;
    if (!path_in || !cart) return 1;
    char path[1024];
    vemo_copy_text(path, sizeof path, path_in);
    // The file the cart was read from keeps its name, and its form; any other name takes ".rk" (a
    // plain script's save goes beside it) and the form of its last extension.
    char name[1024];
    const cart_form read = pitem.read.form;
    if (read != cart_form::none && read != cart_form::script && vemo_same_file(path, pstate.cart_filename))
        vemo_copy_text(name, sizeof name, path);
    else inject_rk_extention(path, name);
    const cart_form form = save_form(name);
    const bool png = form == cart_form::png, rom = form == cart_form::rom;

    cart_service.join_code_tabs();
    const size_t code_length = std::strlen(cart->code);
    std::vector<char> resolved(CART_32K_WORK_SIZE);
    if (ruma7_flatten_includes(cart->code, resolved.data(), resolved.size()) != 0) {
        if (png || rom) return 1;
        vemo_copy_text(resolved.data(), resolved.size(), cart->code);
    }
    const size_t length = std::strlen(resolved.data());
    if (length > SAVE_CODE_MAX) {
        say("program over size limit\n", COLOUR_ERROR);
        return 1;
    }

    std::vector<uint8_t> stored(COMPRESS_MINI_OUT_SIZE);
    const int stored_size = compress_mini(resolved.data(), stored.data(), int(length));
    char line[64];
    std::snprintf(line, sizeof line, "%d / %d bytes", stored_size, CART_32K_CODE_SIZE);
    if (png || rom) {
        if (stored_size > CART_32K_CODE_SIZE) {
            say("compressed code size too large\n", COLOUR_ERROR);
            say(line, COLOUR_ERROR);
            return 1;
        }
        if (png && label_is_blank(cart)) {
            say("warning: label is blank", COLOUR_WARNING);
            say("run cart and ctrl-7 to capture", COLOUR_ADVICE);
        }
    } else if (stored_size > CART_32K_CODE_SIZE) {
        say("warning: compressed code too big", COLOUR_WARNING);
        say("to be exported or saved as png", COLOUR_WARNING);
        say(line, COLOUR_WARNING);
        say("(saving .rk anyway)", COLOUR_WARNING);
    }

    if (png || rom) {
        std::memcpy(cart->code, resolved.data(), length + 1);
        cart_service.split_code_tabs();
    }
    // The cart's own file, as it was read, is written back (or refused); another file at the name
    // is kept whole in backup/ before it is replaced, and without that copy it is not replaced.
    if (const int result = storage_write_working_cart(name, "save failed"); result != 0) return result;

    vemo_copy_text(pstate.cart_filename, sizeof pstate.cart_filename, name);
    vemo_copy_text(pitem.filename, sizeof pitem.filename, name);
    hash_cart(cart, pstate.saved_cart_hash);
    if (length != code_length) say("flattened #includes", COLOUR_WARNING);
    return 0;
}

void do_quick_save(int from_console) {
    auto report = [&](const char *console_line, const char *status_line, int colour) {
        if (from_console) cart_service.print(console_line, colour);
        else cart_service.show_message(status_line, STATUS_MS);
    };
    if (!pstate.cart_filename[0]) {
        report("please speficy a filename", "*** no filename. not saved! ***", COLOUR_ERROR);
        return;
    }
    if (is_bbs_cart_file(pstate.cart_filename)) {
        report("can not overwrite bbs cart", "* can not overwrite bbs cart! *", COLOUR_ERROR);
        return;
    }
    char name[1024];
    vemo_copy_text(name, sizeof name, pstate.cart_filename);
    if (save_working_cart(name) != 0) {
        report("save failed", "**** save failed ****", COLOUR_ERROR);
        return;
    }

    char dir[1024], base[1024], ext[1024], text[3200];
    vemo_split_filename(pstate.cart_filename, dir, base, ext);
    if (!from_console) {
        std::snprintf(text, sizeof text, "saved %s%s", base, ext);
        cart_service.show_message(text, STATUS_MS);
        return;
    }
    // The folder as the console sees it: below the root, and below the current folder when the
    // file lies there.
    const char *shown = dir;
    const size_t root = std::strlen(pstate.root_folder);
    if (root && std::strncmp(dir, pstate.root_folder, root) == 0) {
        shown = dir + root;
        while (*shown == '/') shown++;
        const size_t current = std::strlen(pstate.current_directory);
        if (current && std::strncmp(shown, pstate.current_directory, current) == 0) shown += current;
    }
    std::snprintf(text, sizeof text, "saved %s%s%s", shown, base, ext);
    cart_service.print(text, COLOUR_TEXT);
}

// ---- Backups ---------------------------------------------------------------------------------

int save_backup(const char *path, const void *copy) { return save_backup_ex(path, copy, 1); }

int save_backup_ex(const char *path, const void *copy, int dated) {
    return make_backup(path, {copy ? path : nullptr}, dated);
}

namespace {

// A backup of the file path: with source, the file there copied whole (the file at path itself,
// or what came out of its name as it was replaced); otherwise the working cart.
int make_backup(const char *path, backup_source source, int dated) {
    const bool named = path && path[0];
    const char *file = named ? vemo_get_filename_without_path(path) : "untitled.rk";
    last_backup = {};
    // Nothing at the name: nothing to keep.
    if (source.file && (!named || !name_taken(source.file))) return 0;
    if (!source.file && !source.bytes && !pitem.cart) return 0;
    const cart_form form = storage_form_by_name(file);

    char stamp[80] = "";
    if (dated) {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::snprintf(stamp, sizeof stamp, "%4d%02d%02d_%02d%02d%02d_", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    }
    char folder[1024], target[1024];
    backup_folder(folder);
    if (std::snprintf(target, sizeof target, "%s%s%s", folder, stamp, file) >= int(sizeof target))
        return backup_failed(std::string(folder) + stamp + file, ENAMETOOLONG);
    if (!dated) {
        if (!write_backup(path, source, form, target, folder, target)) return 1;
        last_backup = {target, true};
        return 0;
    }

    // A dated backup is written whole at a marked temporary and then takes the first free name of
    // STAMP_NAME.EXT, STAMP_NAME_1.EXT, ...: it never replaces another backup (of the same second,
    // or of another folder's file of that name), and a failed or killed write leaves none. The
    // temporary's name is short, whatever the file's (a writer adds a mark of its own to it).
    char base[1100], temp[1200];
    if (std::snprintf(base, sizeof base, "%sbackup", folder) >= int(sizeof base) ||
        !vemo_temporary_name(base, temp, sizeof temp))
        return backup_failed(folder, ENAMETOOLONG);
    vemo_remove(temp);
    if (!write_backup(path, source, form, temp, folder, target)) return 1;
    // The number goes before the whole extension; a leading dot belongs to the stem.
    char part[1024], ext[1024], stem[1100];
    const bool hidden = file[0] == '.';
    vemo_split_filename_ex(file + (hidden ? 1 : 0), nullptr, part, ext, 1);
    std::snprintf(stem, sizeof stem, "%s%s", hidden ? "." : "", part);
    if (!part[0]) {
        vemo_copy_text(stem, sizeof stem, file);
        ext[0] = 0;
    }
    // The same bytes as any backup of the file are not kept twice: a loop that backs up an
    // unchanged cart, or one that goes back and forth between a few versions, cannot fill the
    // disk, whatever the stamps and the clock say; every version of a changing cart is kept.
    const std::string held = backup_holding(folder, stem, ext, temp);
    if (!held.empty()) {
        vemo_remove(temp);
        last_backup = {folder + held, false};
        // The backup a save makes is said nowhere else.
        if (source.file || source.bytes) vemo_debugf("%s: already backed up as %s\n", path, last_backup.path.c_str());
        return 0;
    }
    std::string name = target;
    for (int n = 0; n < BACKUP_NUMBERS; n++) {
        if (n > 0) name = std::string(folder) + stamp + stem + "_" + std::to_string(n) + ext;
        if (vemo_put_in_place(temp, name.c_str(), vemo_place::only_new) == 0) {
            last_backup = {name, true};
            return 0;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    vemo_remove(temp);
    return backup_failed(name, error);
}

} // namespace

// ---- External changes ------------------------------------------------------------------------

bool detect_external_changes() {
    if (!pstate.cart_filename[0]) return false;
    ruma7_cart *copy = load_ruma7_cart_any_format(pstate.cart_filename);
    if (!copy) return false;
    storage_apply_load_steps(copy);
    char on_disk[CART_HASH_SIZE], working[CART_HASH_SIZE];
    hash_cart(copy, on_disk);
    hash_cart(pitem.cart, working);
    vemo_destroy_ruma7_cart(copy);
    return std::strcmp(on_disk, working) != 0 && std::strcmp(on_disk, pstate.saved_cart_hash) != 0 &&
           std::strcmp(on_disk, pstate.loaded_cart_hash) != 0;
}
