// The cart browser's data: its items and eight lists, favourites.txt, the local folder listing,
// the library's file names, list images read into lists, label colour maps and the labels
// folder, info files, and the prefetch queue of library carts.
//
// Everything that comes from the online library (list images, info files) is bounded as it is
// read: texts are cut to their fields, counts to the cells of a page, and a library id (lid)
// becomes part of a file name or a request only when it is a plain name of 0-9, a-z, '_' and '-'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cart/title.h" // sanitise_title_string

struct vemo_bitmap;
struct vemo_stable;

constexpr int DELVIO_LISTS_MAX = 16;
constexpr int DELVIO_LISTS = 8;
constexpr int DELVIO_TEXT = 128; // the text fields of an item, with their end mark
constexpr int DELVIO_FAVOURITE_LINES_MAX = 2048;
// favourites.txt is read only up to this size: twice the list at its cap of lines, each line
// written in at most 1024 bytes. A larger one counts as unreadable.
constexpr int64_t DELVIO_FAVOURITES_FILE_MAX = int64_t(DELVIO_FAVOURITE_LINES_MAX) * 1024 * 2;
constexpr int DELVIO_SEARCH_TEXT_MAX = 22;

enum delvio_kind : int32_t {
    DELVIO_NONE = 0,
    DELVIO_CART = 1,
    DELVIO_FOLDER = 2, // also ".." and "[cache]"
    DELVIO_UPDATE = 3,
    DELVIO_LOAD_MORE = 5,
    DELVIO_SEARCH = 6,
    DELVIO_REFRESH = 7,
};

enum delvio_list_number : int {
    DELVIO_LIST_LOCAL = 0,
    DELVIO_LIST_FAVOURITES = 1,
    DELVIO_LIST_SEARCH = 7,
};

// Glyphs drawn before an entry.
enum delvio_glyph : int32_t {
    DELVIO_GLYPH_LIBRARY = 176,
    DELVIO_GLYPH_TEXT_CART = 177,
    DELVIO_GLYPH_ACTION = 178,
    DELVIO_GLYPH_PNG_CART = 180,
    DELVIO_GLYPH_FOLDER = 181,
    DELVIO_GLYPH_UP = 185,
    DELVIO_GLYPH_LIST0 = 187, // list n: 187 + n
};

struct delvio_item {
    int32_t icon;
    char title[DELVIO_TEXT];
    char author[DELVIO_TEXT];
    char file[DELVIO_TEXT]; // a local cart's path below the root folder
    char lid[DELVIO_TEXT];
    char mid[DELVIO_TEXT];
    int32_t catsub;
    int32_t ts;
    vemo_bitmap *label; // 128x128 8-bit, owned by the item; null when none
    uint8_t label_palette[32];
    int32_t kind;
    int32_t favourite;
};

struct delvio_list_record {
    std::vector<delvio_item> items;
    const char *name = nullptr;
    char query[1024];
    int32_t icon;
    char title[32];
    int32_t cursor;
    int32_t first_entry;
    int64_t scroll; // 16.16
    int32_t text_entry; // 0 off, 1 opened, 2 typing, 3 letter wheel
    char search_text[64];
    int32_t text_cursor;

    int32_t count() const { return int32_t(items.size()); }
};

extern delvio_list_record delvio_list[DELVIO_LISTS_MAX];
extern int delvio_lists;
extern int list_index;
extern delvio_item running_item;
extern delvio_item dummy_delvio_item;
extern char bbl_filename[1024];
extern char bbr_filename[1024];
extern int delvio_inited;

// A text copied into a fixed field, cut to fit (null copies as empty).
template <size_t N> void delvio_copy(char (&out)[N], const char *text) {
    const size_t n = text ? strnlen(text, N - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

// ---- Items and lists (delvio_lists.cpp)

delvio_item *add_delvio_item(delvio_list_record *list, int insert);
// The item, or the zeroed dummy_delvio_item for an index outside the list.
delvio_item *get_delvio_item(delvio_list_record *list, int index);
void clear_delvio_list(delvio_list_record *list);
// Destroys every list and label and leaves the records empty (the lists no longer exist).
void delvio_free_lists();
// Makes the eight lists: titles, names, queries, icons (178 each with the kiosk option), the
// favourites from favourites.txt and the online lists from their cached list images.
void delvio_make_lists(int kiosk_option);
int find_item_index(delvio_list_record *list, const char *lid, const char *file);
int is_favourite(const char *lid, const char *file);
void update_list_favourites(delvio_list_record *list);
delvio_item *delvio_toggle_favourite_0(const char *lid, const char *file);
void delvio_toggle_favourite();
void delvio_toggle_favourite_ingame(const char *lid, const char *file);
// Adds the entries of favourites.txt in the per-user folder to the favourites list (those not in
// it yet). False when a file is there that could not be read whole: said once (what begins the
// message) and never written over until a reload reads it. A favourite past the file's first
// DELVIO_FAVOURITE_LINES_MAX lines makes it one too large to read (EFBIG), as one over its byte
// bound.
bool reload_favourites(const char *what = "");
// Writes the favourites list to favourites.txt whole (through a temporary), only over what
// reload_favourites read there or where nothing is: every line read given back byte for byte
// (comments, blank lines, a favourite twice, long lines) but those of favourites no longer in the
// list, and the favourites no line holds added before the first favourite line. 0 when written; 1
// otherwise, said (a file left as it is once).
int save_delvio_favourites(const char *what = "");
// Fills the list from a folder below the root folder ("" the root; "[cache]/" the library cache).
void populate_delvio_list_from_directory(delvio_list_record *list, const char *folder);
bool compare_alphabetical(const delvio_item &a, const delvio_item &b);
bool compare_ts(const delvio_item &a, const delvio_item &b);
void sanitise_author_string(char *s);
void sanitise_delvio_item(delvio_item *item);
void clean_ruma7_string(char *s);
void trim_trailing_space(char *s);
// The lid cut at its first '-' (a shared 256-byte buffer).
const char *strip_lid_version(const char *lid);
void get_title_from_filename(delvio_item *item, const char *file);
int get_icon_for_item(const delvio_item *item);
// True for a lid that may name library files and go into requests: 1-127 characters of 0-9,
// a-z, '_' and '-'.
bool delvio_lid_is_safe(const char *lid);
// The library files of a lid in the per-user folder (folders made on the way), in bbl_filename:
// empty for an empty or unsafe lid.
const char *get_bbs_cart_filename(const char *lid);
const char *get_bbs_cart_filename_nfo(const char *lid);
const char *get_bbs_cart_filename_ex(const char *lid, int nfo);
const char *get_bbs_cart_filename_legacy(int n, int nfo);
// The cart request of a lid on the server, in bbr_filename; empty for a lid shorter than 2
// characters or unsafe.
const char *get_bbs_cart_url(const char *server, const char *lid, int play_source);
void validate_current_list();
int get_platform_char();

// ---- List images, labels and info files (delvio_images.cpp)

constexpr int DELVIO_PAGE_WIDTH = 1024, DELVIO_PAGE_HEIGHT = 544, DELVIO_PAGE_CELLS = 32;
// 0 read; 1 no picture; 2 wrong size (the list is left as it was).
int populate_delvio_list_from_png_file(delvio_list_record *list, const char *path, int append);
// The text of a row of 32-bit pixels (its green bytes) given its first pixel byte: at most 128
// characters, in a zeroed 1024-byte buffer shared by every call.
const char *get_string_from_rgb(const uint8_t *row);
void extract_label_palette(delvio_item *item);
vemo_bitmap *create_label_from_cart_lid(const char *lid);
// Keeps an added favourite's label as bbs/labels/LID.png where none is (one that could not be
// written is said, cart_service.write_failed).
void save_bbs_cart_label(const delvio_item *item);
void set_item_from_nfo(delvio_item *item, const vemo_stable *table);
void set_running_item_from_nfo(const vemo_stable *table);
void mend_local_bbs_favourite_from_nfo(const char *path);
// Width and height from a PNG file's header, without decoding it; false when it has none.
bool delvio_png_size(const char *path, int *width, int *height);

// ---- Prefetch (delvio_prefetch.cpp)

constexpr int DELVIO_PREFETCH_SLOTS = 256;
struct delvio_prefetch_state {
    char queue[DELVIO_PREFETCH_SLOTS][64];
    int32_t pos, pos_process;
    int32_t last_t;
    int32_t cleared;
};
extern delvio_prefetch_state delvio_prefetch;
void prefetch_bbs_cart(const char *lid);
// Starts at most one prefetch from the cart image server while fewer than max_threads
// framework threads run and 50 ms have passed since the last.
void update_prefetch_queue(const char *cart_server, int max_threads, int now);
void prefetch_bbs_cart_2(const char *cart_server, const char *lid);
void prefetched_done(const char *path);
void prefetched_error(const char *path);

// Downloads land at a temporary name beside their file and take its name only when whole and
// sound: at most DELVIO_DOWNLOAD_MAX bytes, and a ".png" name a picture no larger than a list
// page that decodes. Safe on any thread.
constexpr long DELVIO_DOWNLOAD_MAX = 8L << 20;
// The temporary name (vemo_temporary_name) of "<final>.<n>": n tells apart the downloads of one
// file at once; the start-up's clean-up of temporaries knows the name. Empty when it does not fit.
void delvio_temp_download_name(const char *final_path, char *out, size_t size);
bool delvio_download_ok(const char *file, const char *name);
// Renames temp to final_path when it is sound; removes it otherwise. True when renamed.
bool delvio_accept_download(const char *temp, const char *final_path);
