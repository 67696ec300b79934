// The cart browser's items and lists, favourites.txt, the local folder listing with its orderings,
// the clean-up of titles and authors, and the library's local file names and cart requests.
#include "tools/delvio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/log.h"
#include "hardware/console_state.h"

// Keeps the browser's lists in one fixed array and works on it by index: delvio_make_lists empties
// and names the lists, then fills favourites from favourites.txt and the library lists from saved
// images, while the local list waits for a folder to be read. Toggling a favourite changes the
// list in memory first, and saving then merges that list with the text kept from the last read or
// write, so a reload has to come before a save. Lookups go through one matching rule shared by
// toggling, flags and the file merge. Cart file names and request addresses are built in shared
// buffers, which the next call overwrites.
delvio_list_record delvio_list[DELVIO_LISTS_MAX];
int delvio_lists;
// Used as an index into delvio_list without a range check, so it has to stay within the array.
int list_index = DELVIO_LIST_FAVOURITES;
delvio_item running_item;
// Handed out by get_delvio_item for an index outside the list and reset on each such call, so
// nothing written to it lasts and two such results are the same object.
delvio_item dummy_delvio_item;
// Result buffer of the get_bbs_cart_filename functions: a caller that needs two names at once has
// to copy the first.
char bbl_filename[1024];
char bbr_filename[1024];
int delvio_inited;

namespace {

// Compared whole, closing slash included. It names no real folder under the root: the listing
// reads bbs/carts in the application data instead.
constexpr const char *CACHE_FOLDER = "[cache]/";


bool is_input_char(unsigned char c) { return c >= 16 && c != 27; }

// A library entry is found by its lid alone. An entry without lid and mid is found by its file,
// even when the caller also gives a lid. Asking for file a.rk with no lid thus passes over a
// library entry stored with file a.rk, and asking with neither finds nothing, so header rows do
// not match.
bool matches(const delvio_item &it, const char *lid, const char *file) {
    const bool has_file = file && file[0];
    const bool bare = !it.lid[0] && !it.mid[0]; // a local entry: known by its file alone
    if (lid && lid[0]) return !std::strcmp(it.lid, lid) || (has_file && bare && !std::strcmp(it.file, file));
    return has_file && bare && !std::strcmp(it.file, file);
}

// An item owns its label through a plain pointer, and erasing the item from its vector does not
// free the bitmap. This has to run before an item is dropped.
void destroy_label(delvio_item &it) {
    vemo_destroy_bitmap(it.label);
    it.label = nullptr;
}

// favourites.txt as the list was last read from it: written back only over that, its lines given
// back as they were read or last written.
vemo_kept_file favourites_file;
std::string favourites_text;

delvio_list_record &favourites() { return delvio_list[DELVIO_LIST_FAVOURITES]; }

// The file's name without its folder and extension, cut at a second extension (jump.rk.png and
// jump.rk both give jump).
void title_from_file(char (&title)[DELVIO_TEXT], const char *file) {
    const char *name = vemo_get_filename_without_path(file);
    std::string t = name ? name : "";
    // The last extension goes whatever its length. The second goes only when it has two letters,
    // seen as a dot third from the end: jump.rk.png becomes jump.rk, then jump. A name of three
    // characters or fewer is left, so the title does not become empty there.
    const size_t dot = t.rfind('.');
    if (dot != std::string::npos) t.resize(dot);
    if (t.size() > 3 && t[t.size() - 3] == '.') t.resize(t.size() - 3);
    delvio_copy(title, t.c_str());
}

void add_header(delvio_list_record *list, const char *title, int kind, int icon) {
    delvio_item *it = add_delvio_item(list, 0);
    delvio_copy(it->title, title);
    it->kind = kind;
    it->icon = icon;
}

} // namespace

// With insert set, the item goes before the first cart, thus after any leading header rows, or at
// the end when there is no cart. The pointer returned leads into the vector and holds only until
// the next insertion or removal.
delvio_item *add_delvio_item(delvio_list_record *list, int insert) {
    auto &items = list->items;
    auto at = items.end();
    if (insert)
        at = std::find_if(items.begin(), items.end(), [](const delvio_item &i) { return i.kind == DELVIO_CART; });
    return &*items.insert(at, delvio_item{});
}

delvio_item *get_delvio_item(delvio_list_record *list, int index) {
    if (list && index >= 0 && index < list->count()) return &list->items[size_t(index)];
    dummy_delvio_item = delvio_item{};
    return &dummy_delvio_item;
}

void clear_delvio_list(delvio_list_record *list) {
    for (delvio_item &it : list->items) destroy_label(it);
    list->items.clear();
}

void delvio_free_lists() {
    // Goes over the whole array, not just the first delvio_lists entries.
    for (delvio_list_record &l : delvio_list) {
        clear_delvio_list(&l);
        l = delvio_list_record{};
    }
    // With a count of 0, is_favourite answers 0 until the lists are made again.
    delvio_lists = 0;
}

void delvio_make_lists(int kiosk_option) {
    static constexpr struct {
        const char *title, *name, *query;
    } lists[DELVIO_LISTS] = {
        {"local", "local", ""},
        {"favourites", "fav", "cat=7&orderby=favourites&uid=1"},
        {"new", "new", "cat=7&sub=2"},
        {"featured", "top", "cat=7&sub=2&orderby=rating"},
        {"work in progress", "wip", "cat=7&sub=3"},
        {"jam", "jam", "cat=7&sub=8"},
        {"lucky draw", "lucky", "cat=7&orderby=lucky"},
        {"search", "search", ""},
    };
    delvio_free_lists();
    // Set before the lists are filled, because is_favourite answers 0 while the count does not
    // reach past the favourites list.
    delvio_lists = DELVIO_LISTS;
    for (int i = 0; i < DELVIO_LISTS; i++) {
        delvio_list_record &l = delvio_list[i];
        l.name = lists[i].name;
        std::snprintf(l.title, sizeof l.title, "%s", lists[i].title);
        std::snprintf(l.query, sizeof l.query, "%s", lists[i].query);
        // The list glyphs have to follow one another in the order of the table above, since the
        // icon is reached by adding the index.
        l.icon = kiosk_option ? DELVIO_GLYPH_ACTION : DELVIO_GLYPH_LIST0 + i;
        if (i == DELVIO_LIST_FAVOURITES) {
            reload_favourites();
        } else if (i >= 2) {
            char name[64], path[1024];
            // The list named "new" is read from bbs/new.pip.png in the application data. The first
            // two lists have no such image.
            std::snprintf(name, sizeof name, "bbs/%s.pip.png", l.name);
            vemo_prefix_with_appdata_path(name, path);
            populate_delvio_list_from_png_file(&l, path, 0);
        }
    }
}

int find_item_index(delvio_list_record *list, const char *lid, const char *file) {
    for (int i = 0; i < list->count(); i++)
        if (matches(list->items[size_t(i)], lid, file)) return i;
    return -1;
}

int is_favourite(const char *lid, const char *file) {
    if (delvio_lists <= DELVIO_LIST_FAVOURITES) return 0;
    return find_item_index(&favourites(), lid, file) >= 0;
}

void update_list_favourites(delvio_list_record *list) {
    // The favourite flag is a copy of what the favourites list says, so it has to be worked out
    // again after that list changes. The favourites list itself is left alone.
    if (list == &favourites()) return;
    for (delvio_item &it : list->items) it.favourite = is_favourite(it.lid, it.file);
}

// Changes the list in memory only, and the callers save it. Returns null when the entry was there
// and has been removed, else the new entry for the caller to complete.
delvio_item *delvio_toggle_favourite_0(const char *lid, const char *file) {
    delvio_list_record &fav = favourites();
    const int found = find_item_index(&fav, lid, file);
    if (found >= 0) {
        destroy_label(fav.items[size_t(found)]);
        fav.items.erase(fav.items.begin() + found);
        return nullptr;
    }
    // Inserted before the other carts, which gives the newest-first order that saving relies on.
    delvio_item *it = add_delvio_item(&fav, 1);
    it->kind = DELVIO_CART;
    delvio_copy(it->lid, lid);
    if (file && file[0]) {
        delvio_copy(it->file, file);
        title_from_file(it->title, file);
    }
    // Comes after kind, lid and file are set: the icon is chosen from them, and an item that is
    // not yet a cart would just keep its old icon.
    it->icon = get_icon_for_item(it);
    return it;
}

void delvio_toggle_favourite() {
    delvio_list_record &l = delvio_list[list_index];
    const delvio_item *selected = get_delvio_item(&l, l.cursor);
    if (selected->kind != DELVIO_CART) return;
    const delvio_item copy = *selected; // the list may move when the favourites change
    if (delvio_item *added = delvio_toggle_favourite_0(copy.lid, copy.file)) {
        *added = copy;
        // The assignment above also copied the pointer to the other list's bitmap. It is cleared
        // so that the favourite gets a bitmap of its own, otherwise both lists would free the same
        // one.
        added->label = nullptr;
        if (copy.label && (added->label = vemo_create_bitmap(copy.label->width, copy.label->height, 8)) &&
            copy.label->bits_per_pixel == 8)
            std::memcpy(added->label->pixels, copy.label->pixels, size_t(vemo_bitmap_pixel_bytes(copy.label)));
        if (added->lid[0]) save_bbs_cart_label(added);
        extract_label_palette(added);
    }
    // Removing an entry from the list on show can leave the cursor past its end: with three
    // entries and the cursor at 2, two remain and the cursor moves to 1.
    validate_current_list();
    update_list_favourites(&delvio_list[list_index]);
    save_delvio_favourites();
}

void delvio_toggle_favourite_ingame(const char *lid, const char *file) {
    delvio_item *added = delvio_toggle_favourite_0(lid, file);
    // The library's description of the running cart, when it is this cart's.
    if (added && lid && lid[0] && !std::strcmp(running_item.lid, lid)) {
        *added = running_item;
        // The bitmap stays with running_item, so the favourite must not hold its pointer too.
        added->label = nullptr;
        // Saving writes only items of this kind, so the kind is set whatever running_item held.
        added->kind = DELVIO_CART;
    }
    save_delvio_favourites();
}

// The next line of rest, its line end included, taken off rest.
static std::string_view next_line(std::string_view &rest) {
    // Needs a rest that is not empty, which the callers' loops check: an empty one would give an
    // empty line and no progress. For "a\nb" the find gives 1, so two characters are taken. For
    // the remaining "b" the find gives npos, which the minimum turns into the last position, so
    // the final line needs no line end.
    const size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    return line;
}

// The favourite a line of favourites.txt gives; false for a line that gives none (a comment, a
// blank line, a line without a library id or a file).
static bool favourite_from_line(std::string_view whole, delvio_item *it) {
    if (!whole.starts_with('|')) return false;
    // Cut to 510 characters.
    char line[511];
    line[whole.copy(line, sizeof line - 1)] = 0;
    line[std::strcspn(line, "\r\n")] = 0;
    // lid | mid | catsub | author | file | title
    std::string fields[6];
    const char *p = line + 1;
    // A field the line does not reach stays empty, and anything after a sixth bar is dropped.
    for (int i = 0; i < 6; i++) {
        const char *end = std::strchr(p, '|');
        fields[i].assign(p, end ? size_t(end - p) : std::strlen(p));
        if (!end) break;
        p = end + 1;
    }
    *it = delvio_item{};
    it->kind = DELVIO_CART;
    delvio_copy(it->lid, fields[0].c_str());
    delvio_copy(it->mid, fields[1].c_str());
    // The mask keeps the value from 0 to 2147483647. Text that is no number gives 0.
    it->catsub = int32_t(std::strtol(fields[2].c_str(), nullptr, 10) & 0x7fffffff);
    delvio_copy(it->author, fields[3].c_str());
    delvio_copy(it->file, fields[4].c_str());
    delvio_copy(it->title, fields[5].c_str());
    // Fields are written padded with spaces to fixed widths. Without the trimming done here, a lid
    // read back would not equal the same lid from another list.
    sanitise_delvio_item(it);
    return it->lid[0] || it->file[0];
}

// Adds to the favourites list without emptying it. delvio_make_lists has freed the lists before it
// calls this.
bool reload_favourites(const char *what) {
    char path[1024];
    vemo_prefix_with_appdata_path("favourites.txt", path);
    // Emptied before the read, so that a failed reload does not leave the text of an earlier one
    // as the base for saving.
    favourites_text.clear();
    vemo_file *f = vemo_kept_load(&favourites_file, path, DELVIO_FAVOURITES_FILE_MAX);
    if (!f) {
        // A missing file is no failure: there are simply no favourites yet.
        if (favourites_file.found == vemo_found::nothing) return true;
        storage_say_kept_failure(what, &favourites_file, favourites_file.error);
        return false;
    }
    // The favourite lines, each up to its line end. A favourite past the lines the list reads leaves
    // the file as one over its byte bound is: nothing read, and never written over that run, so
    // that no write-back drops it.
    std::vector<std::string_view> kept;
    std::string_view rest(reinterpret_cast<const char *>(f->data), size_t(f->size));
    // Lines of every kind are counted, but only a favourite line at or past the limit refuses the
    // file. Comments and blank lines beyond it do no harm.
    for (int lines = 0; !rest.empty(); lines++) {
        const std::string_view line = next_line(rest);
        if (!line.starts_with('|')) continue;
        if (lines >= DELVIO_FAVOURITE_LINES_MAX) {
            vemo_fclose(f);
            favourites_file.found = vemo_found::unreadable;
            favourites_file.error = EFBIG;
            storage_say_kept_failure(what, &favourites_file, favourites_file.error);
            return false;
        }
        // The views point into the file's own data, so the file stays open until the second loop
        // is through. Nothing enters the list before every line has passed the limit.
        kept.push_back(line);
    }
    delvio_list_record *list = &favourites();
    for (const std::string_view line : kept) {
        delvio_item it;
        // Of two lines for the same favourite, the first gives the entry.
        if (!favourite_from_line(line, &it) || find_item_index(list, it.lid, it.file) >= 0) continue;
        it.icon = get_icon_for_item(&it);
        *add_delvio_item(list, 0) = it;
    }
    favourites_text.assign(reinterpret_cast<const char *>(f->data), size_t(f->size));
    vemo_fclose(f);
    return true;
}

int save_delvio_favourites(const char *what) {
    // Every line read is given back as it was (comments, blank lines, a favourite twice, long
    // lines), but those of a favourite no longer in the list. The favourites no line holds come
    // before the first favourite line, in the list's order (the newest first).
    delvio_list_record &list = favourites();
    // One flag for each entry, set when a line of the old text already stands for it. Entries left
    // unset get a new line below.
    std::vector<bool> held(list.items.size());
    std::string text;
    size_t first = std::string::npos;
    for (std::string_view rest(favourites_text); !rest.empty();) {
        const std::string_view line = next_line(rest);
        delvio_item it;
        if (favourite_from_line(line, &it)) {
            const int at = find_item_index(&list, it.lid, it.file);
            // The line's favourite is gone from the list, so the line is left out of the new text.
            if (at < 0) continue;
            held[size_t(at)] = true;
            // Position in the new text, not the old one, so dropped lines do not shift it. After a
            // kept comment of 4 bytes, line end included, the first favourite line starts at 4,
            // and new lines are inserted there.
            if (first == std::string::npos) first = text.size();
        }
        text += line;
    }
    std::string added;
    for (size_t i = 0; i < list.items.size(); i++) {
        const delvio_item &it = list.items[i];
        if (held[i] || it.kind != DELVIO_CART) continue;
        char line[1024];
        std::snprintf(line, sizeof line, "|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n", it.lid, it.mid, int(it.catsub),
                      it.author, it.file, it.title);
        added += line;
    }
    // No favourite line was kept, so the new ones go at the end. A last line without a line end is
    // closed first, or the first new favourite would run on from it.
    if (first == std::string::npos) {
        if (!added.empty() && !text.empty() && text.back() != '\n') text += '\n';
        first = text.size();
    }
    text.insert(first, added);
    if (vemo_kept_replace(&favourites_file, text.data(), text.size()) == 0) {
        // Replaced only once the file has been written, so that after a failure the next save
        // still starts from the text last read or written.
        favourites_text = std::move(text);
        return 0;
    }
    // The old list stays as it was.
    storage_say_kept_failure(what, &favourites_file, errno);
    return 1;
}

// The folder is relative to the root and has to end in a slash, since names are appended to it
// directly. An empty folder is the root itself, which gets the [cache] row instead of the rows for
// going up and refreshing.
void populate_delvio_list_from_directory(delvio_list_record *list, const char *folder) {
    clear_delvio_list(list);
    const bool cache = !std::strcmp(folder, CACHE_FOLDER);
    if (folder[0]) {
        add_header(list, "..", DELVIO_FOLDER, DELVIO_GLYPH_UP);
        add_header(list, "[refresh]", DELVIO_REFRESH, DELVIO_GLYPH_ACTION);
        list->first_entry = 0;
    } else {
        add_header(list, "[cache]", DELVIO_FOLDER, DELVIO_GLYPH_ACTION);
        list->first_entry = 1;
    }
    char host[1024];
    if (cache)
        vemo_prefix_with_appdata_path("bbs/carts", host);
    else
        std::snprintf(host, sizeof host, "%s%s", pstate.root_folder, folder);
    vemo_find_data d{};
    for (int found = vemo_find_first(host, "*", &d, -1); found == 0; found = vemo_find_next(&d)) {
        // The top four bits of the mode hold the file type, and 0x4000 is a directory.
        const bool is_folder = (d.mode & 0xf000u) == 0x4000u;
        // Drops the "." and ".." entries together with hidden files. The way up is the header row
        // added above.
        if (d.name[0] == '.') continue;
        if (!is_folder && !vemo_name_has(d.name, ".rk")) continue;
        // Tiny files are no carts. (The size of a folder says nothing: it depends on the file system.)
        if (!is_folder && d.size <= 64) continue;
        delvio_item *it = add_delvio_item(list, 0);
        char file[1024];
        std::snprintf(file, sizeof file, "%s%s", folder, d.name);
        delvio_copy(it->file, file);
        it->ts = int32_t(d.mtime & 0x7fffffffu);
        const size_t n = std::strlen(d.name);
        // Takes off seven characters, the length of ".rk.png": jump-1.rk.png has 13, so the lid is
        // jump-1. A name with other characters than a lid may have gets no lid and stays a local
        // entry. This comes before the icon is chosen, because a lid gives the library icon.
        if (cache && n > 7) {
            const std::string lid(d.name, n - 7);
            if (delvio_lid_is_safe(lid.c_str())) delvio_copy(it->lid, lid.c_str());
        }
        if (is_folder) {
            it->icon = DELVIO_GLYPH_FOLDER;
            it->kind = DELVIO_FOLDER;
            delvio_copy(it->title, d.name);
        } else {
            it->kind = DELVIO_CART;
            title_from_file(it->title, file);
            it->icon = get_icon_for_item(it);
        }
    }
    vemo_find_close(&d);
    // Cached carts come newest first, other folders by title. The header rows are sorted along
    // with the rest and keep near the top through header_order.
    std::sort(list->items.begin(), list->items.end(), cache ? compare_ts : compare_alphabetical);
    update_list_favourites(list);
}

namespace {
// The first two keys of both orderings: "[" entries, then folders. 0 when they tie.
int header_order(const delvio_item &a, const delvio_item &b) {
    // Goes by the title's first character alone, so a cart or folder whose title starts with a
    // bracket is also placed among these rows.
    const bool ba = a.title[0] == '[', bb = b.title[0] == '[';
    if (ba != bb) return ba ? -1 : 1;
    const bool fa = a.kind == DELVIO_FOLDER, fb = b.kind == DELVIO_FOLDER;
    if (fa != fb) return fa ? -1 : 1;
    return 0;
}
} // namespace

// std::sort needs a strict order: two items with equal keys have to give false both ways, which
// strcmp below zero does.
bool compare_alphabetical(const delvio_item &a, const delvio_item &b) {
    if (const int h = header_order(a, b)) return h < 0;
    return std::strcmp(a.title, b.title) < 0;
}

bool compare_ts(const delvio_item &a, const delvio_item &b) {
    if (const int h = header_order(a, b)) return h < 0;
    // The later time goes first: 200 comes before 100. Equal times fall back to the title, so the
    // order does not depend on how the folder was read.
    if (a.ts != b.ts) return a.ts > b.ts;
    return std::strcmp(a.title, b.title) < 0;
}

void trim_trailing_space(char *s) {
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ') s[--n] = 0;
}

// Works in place and keeps the length: capitals become small letters, and bytes below 16 and byte
// 27 become spaces.
void clean_ruma7_string(char *s) {
    for (; *s; s++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 'A' && c <= 'Z')
            *s = char(c + 32);
        else if (!is_input_char(c))
            *s = ' ';
    }
}

void sanitise_author_string(char *s) {
    // Trimmed first, or the padding would turn into underscores. "Joe B.  " becomes joe_b_.
    trim_trailing_space(s);
    size_t i = 0;
    for (; s[i] && i < 16; i++) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        s[i] = ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) ? c : '_';
    }
    // Ends the string after at most 16 characters. The index never passes the old end, so this
    // writes within the string.
    s[i] = 0;
}

void sanitise_delvio_item(delvio_item *item) {
    trim_trailing_space(item->lid);
    trim_trailing_space(item->mid);
    trim_trailing_space(item->file);
    sanitise_author_string(item->author);
    sanitise_title_string(item->title);
    // Comes after the trimming, since a padded "0   " would not compare equal. An id of 0 thus
    // counts as no id in matching and in the choice of icon.
    if (!std::strcmp(item->lid, "0")) item->lid[0] = 0;
    if (!std::strcmp(item->mid, "0")) item->mid[0] = 0;
}

// Cuts at the first dash: jump-3 gives jump, and a null lid gives an empty string. The result is
// in a static buffer that the next call overwrites.
const char *strip_lid_version(const char *lid) {
    static char out[256];
    std::snprintf(out, sizeof out, "%s", lid ? lid : "");
    if (char *dash = std::strchr(out, '-')) *dash = 0;
    return out;
}

void get_title_from_filename(delvio_item *item, const char *file) {
    if (!item->title[0] && file && file[0]) title_from_file(item->title, file);
}

int get_icon_for_item(const delvio_item *item) {
    if (item->kind != DELVIO_CART) return item->icon;
    if (item->lid[0] || item->mid[0]) return DELVIO_GLYPH_LIBRARY;
    return vemo_name_has(item->file, ".png") ? DELVIO_GLYPH_PNG_CART : DELVIO_GLYPH_TEXT_CART;
}

// A lid becomes part of a file name and of a request address. The allowed characters include no
// slash, dot, percent sign or ampersand, so it cannot change the folder or add a parameter, and
// needs no escaping.
bool delvio_lid_is_safe(const char *lid) {
    if (!lid || !lid[0]) return false;
    size_t n = 0;
    for (; lid[n]; n++) {
        const char c = lid[n];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')) return false;
    }
    return n < DELVIO_TEXT;
}

namespace {
// An all-digit lid short enough to be a number: the older numeric ids.
bool numeric_lid(const char *lid, int *n) {
    // Nine digits at most, so the value fits an int: 999999999 is below 2147483647. A longer run
    // of digits is treated as a name.
    const size_t len = std::strlen(lid);
    if (len == 0 || len > 9 || std::strspn(lid, "0123456789") != len) return false;
    *n = int(std::strtol(lid, nullptr, 10));
    return true;
}

// The parent is made before the folder inside it. The path comes back with a closing slash only if
// sub has one, which the callers' formats allow for.
void make_bbs_folders(const char *sub, char (&folder)[1024]) {
    char bbs[1024];
    vemo_prefix_with_appdata_path("bbs/", bbs);
    vemo_mkdir(bbs);
    vemo_prefix_with_appdata_path(sub, folder);
    vemo_mkdir(folder);
}
} // namespace

const char *get_bbs_cart_filename_legacy(int n, int nfo) {
    char sub[64], folder[1024];
    // Ten thousand ids share a folder: 51234 goes to bbs/5/51234.rk.png. A negative id counts as
    // 0.
    std::snprintf(sub, sizeof sub, "bbs/%d/", n < 0 ? 0 : n / 10000);
    make_bbs_folders(sub, folder);
    std::snprintf(bbl_filename, sizeof bbl_filename, nfo ? "%stemp-%d.nfo" : "%s%d.rk.png", folder, n < 0 ? 0 : n);
    return bbl_filename;
}

// An empty name means the lid was refused, and callers have to test for it. Asking for a name also
// creates the folders it lies in.
const char *get_bbs_cart_filename_ex(const char *lid, int nfo) {
    bbl_filename[0] = 0;
    if (!delvio_lid_is_safe(lid)) return bbl_filename;
    int n = 0;
    // The number is printed afresh, so leading zeros are lost: 007 names the same file as 7.
    if (numeric_lid(lid, &n)) return get_bbs_cart_filename_legacy(n, nfo);
    char folder[1024];
    make_bbs_folders("bbs/carts", folder);
    std::snprintf(bbl_filename, sizeof bbl_filename, nfo ? "%s/temp-%s.nfo" : "%s/%s.rk.png", folder, lid);
    return bbl_filename;
}

const char *get_bbs_cart_filename(const char *lid) { return get_bbs_cart_filename_ex(lid, 0); }

const char *get_bbs_cart_filename_nfo(const char *lid) { return get_bbs_cart_filename_ex(lid, 1); }

const char *get_bbs_cart_url(const char *server, const char *lid, int play_source) {
    bbr_filename[0] = 0;
    if (!lid || std::strlen(lid) < 2 || !delvio_lid_is_safe(lid)) return bbr_filename;
    const int n = std::snprintf(bbr_filename, sizeof bbr_filename, "%s/bbs/get_cart.php?cat=7&play_src=%d&lid=%s",
                                server ? server : "", play_source, lid);
    // An address that does not fit is no address: a cut one would ask for another cart.
    if (n < 0 || size_t(n) >= sizeof bbr_filename) bbr_filename[0] = 0;
    return bbr_filename;
}

void validate_current_list() {
    delvio_list_record &l = delvio_list[list_index];
    // For an empty list the upper bound is 0 instead of -1, since std::clamp needs its bounds in
    // order. The cursor is then 0, for which get_delvio_item gives the dummy item.
    l.cursor = std::clamp(l.cursor, 0, std::max(0, l.count() - 1));
}

int get_platform_char() { return 'r'; }
