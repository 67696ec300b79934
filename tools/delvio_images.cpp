// The cart browser's list images (pages of 32 labels whose texts ride in pixel rows), the colour
// map of each label, the labels folder, and the info files the library sends about one cart.
#include "tools/delvio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/services.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/mem.h"
#include "framework/png.h"
#include "framework/string_table.h"
#include "hardware/draw_state.h"
#include "tools/labels.h"

namespace {

// Eight cells of 128 fill the page's width of 1024, and four rows of 136 its height of 544. Under
// the 128 label rows each cell has 8 more, the first five of which carry text.
constexpr int CELL_W = 128, CELL_H = 136, LABEL_SIDE = 128, CELLS_PER_ROW = 8;


// A decimal number at p (blanks first), kept within int32; p moves past it. 0 when none.
int32_t read_number(const char *&p) {
    while (*p == ' ') p++;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int64_t v = 0;
    // Clamping after each digit keeps v * 10 + 9 far inside 64 bits however many digits follow;
    // the surplus digits are still consumed, so p ends after the number.
    for (; *p >= '0' && *p <= '9'; p++) v = std::min<int64_t>(v * 10 + (*p - '0'), INT32_MAX);
    return int32_t(negative ? -v : v);
}

// A picture of the console colours: the 32-bit picture converted through the current palette.
vemo_bitmap *to_console_colours(vemo_bitmap *picture) {
    // Without a palette there is nothing to convert to, and the item simply gets no label. The
    // source picture stays the caller's to free.
    if (!vemo_palette || !picture) return nullptr;
    vemo_bitmap *label = vemo_create_bitmap(picture->width, picture->height, 8);
    if (label) ruma7_convert_bitmap(picture, label, vemo_palette);
    return label;
}

void add_list_header(delvio_list_record *list) {
    const bool search = list->name && !std::strcmp(list->name, "search");
    delvio_item *it = add_delvio_item(list, 0);
    it->icon = DELVIO_GLYPH_ACTION;
    delvio_copy(it->title, search ? "[search]" : "[update]");
    it->kind = search ? DELVIO_SEARCH : DELVIO_UPDATE;
}

// Points at byte 1 of the pixel. get_string_from_rgb then steps four bytes at a time and so stays
// on that channel.
const uint8_t *green_bytes(const vemo_bitmap *picture, int x, int y) {
    return reinterpret_cast<const uint8_t *>(vemo_row32(picture, y) + x) + 1;
}

void add_cell(delvio_list_record *list, const vemo_bitmap *picture, int cell) {
    // Cell 10 is column 2 of row 1: x0 = 256, y0 = 136, with its text in pixel rows 264 to 268.
    const int x0 = (cell % CELLS_PER_ROW) * CELL_W, y0 = (cell / CELLS_PER_ROW) * CELL_H;
    const char *p = get_string_from_rgb(green_bytes(picture, x0, y0 + 128));
    // The three numbers are read left to right, each call moving p on. They must be taken before
    // the next get_string_from_rgb, which overwrites the buffer p points into.
    const int32_t id = read_number(p), id2 = read_number(p), catsub = read_number(p);
    delvio_item *it = add_delvio_item(list, 0);
    it->kind = DELVIO_CART;
    it->catsub = catsub;
    delvio_copy(it->title, get_string_from_rgb(green_bytes(picture, x0, y0 + 129)));
    delvio_copy(it->author, get_string_from_rgb(green_bytes(picture, x0, y0 + 130)));
    delvio_copy(it->lid, get_string_from_rgb(green_bytes(picture, x0, y0 + 131)));
    delvio_copy(it->mid, get_string_from_rgb(green_bytes(picture, x0, y0 + 132)));
    // A lid names files and goes into requests: one that is no plain name reads as absent.
    if (!delvio_lid_is_safe(it->lid)) it->lid[0] = 0;
    // The numbers from the first text row stand in for missing names: an id of 1234 gives the lid
    // "1234". The caller skips cells whose id is 0, so that never becomes a lid.
    if (!it->lid[0]) std::snprintf(it->lid, sizeof it->lid, "%d", int(id));
    if (!it->mid[0]) std::snprintf(it->mid, sizeof it->mid, "%d", int(id2));
    sanitise_title_string(it->title);
    sanitise_author_string(it->author);
    it->icon = get_icon_for_item(it);
    // Comes after the fallback above, so the queue receives the lid the item really keeps.
    prefetch_bbs_cart(it->lid);
    // The label's pixels are cut out of the page into a picture of their own, since the conversion
    // works on whole pictures. This 32-bit copy is freed on leaving the block; the item keeps only
    // the 8-bit one.
    vemo_bitmap_ptr area(vemo_create_bitmap(LABEL_SIDE, LABEL_SIDE, 32));
    if (area) {
        for (int y = 0; y < LABEL_SIDE; y++)
            std::memcpy(vemo_row32(area.get(), y), vemo_row32(picture, y0 + y) + x0, LABEL_SIDE * 4);
        it->label = to_console_colours(area.get());
    }
    extract_label_palette(it);
}

} // namespace

bool delvio_png_size(const char *path, int *width, int *height) {
    std::FILE *f = path ? vemo_open_input(path) : nullptr;
    if (!f) return false;
    // 8 bytes of signature, 4 of chunk length, 4 of "IHDR", then width at 16 and height at 20,
    // both big-endian.
    uint8_t h[24];
    const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
    std::fclose(f);
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!read || std::memcmp(h, signature, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) return false;
    auto be32 = [&](int i) { return uint32_t(h[i]) << 24 | uint32_t(h[i + 1]) << 16 | uint32_t(h[i + 2]) << 8 | h[i + 3]; };
    const uint32_t w = be32(16), hh = be32(20);
    // Keeps both casts to int in range. The outputs are written only on success.
    if (w == 0 || hh == 0 || w > 0x7fffffffu || hh > 0x7fffffffu) return false;
    *width = int(w), *height = int(hh);
    return true;
}

int populate_delvio_list_from_png_file(delvio_list_record *list, const char *path, int append) {
    // The header tells the size; only a page of the right size is decoded.
    int w = 0, h = 0;
    const bool header = delvio_png_size(path, &w, &h);
    const bool right_size = header && w == DELVIO_PAGE_WIDTH && h == DELVIO_PAGE_HEIGHT;
    // No larger than a download may be.
    vemo_file *page = right_size ? vemo_load_small_file(path, DELVIO_DOWNLOAD_MAX) : nullptr;
    vemo_bitmap_ptr picture(page ? vemo_load_png_from_file(page) : nullptr);
    vemo_fclose(page);
    // A readable header of another size counts as a picture here, so it ends in result 2 below; a
    // page of the right size that does not decode ends in 1.
    const bool have_picture = picture || (header && !right_size);
    list->first_entry = 0;
    if (!have_picture) {
        const bool online = !append && !(list->name && !std::strcmp(list->name, "fav"));
        // An empty online list still gets its [update] or [search] entry, so there is something to
        // select when no page could be read.
        if (online && list->count() == 0) add_list_header(list);
        return 1;
    }
    // A page of the wrong size is rejected whole: the list keeps what it had.
    if (!picture || picture->width != DELVIO_PAGE_WIDTH || picture->height != DELVIO_PAGE_HEIGHT) return 2;
    if (append) {
        // The old [load more] entry goes first, so that the new carts follow directly on the
        // earlier ones. Its label is a plain pointer that pop_back would not free.
        if (list->count() > 0 && list->items.back().kind == DELVIO_LOAD_MORE) {
            vemo_destroy_bitmap(list->items.back().label);
            list->items.pop_back();
        }
    } else if (!(list->name && !std::strcmp(list->name, "fav"))) {
        clear_delvio_list(list);
        add_list_header(list);
        // Entry 0 is the header just added; the carts start at 1.
        list->first_entry = 1;
    }
    bool full = true;
    for (int cell = 0; cell < DELVIO_PAGE_CELLS; cell++) {
        const char *p = get_string_from_rgb(green_bytes(picture.get(), (cell % CELLS_PER_ROW) * CELL_W,
                                                        (cell / CELLS_PER_ROW) * CELL_H + 128));
        // An id of 0, which an empty text also reads as, marks an unused cell. The loop goes on,
        // as later cells may be filled.
        if (read_number(p) == 0) {
            full = false;
            continue;
        }
        add_cell(list, picture.get(), cell);
    }
    // Only a page with all 32 cells used suggests that another follows; a single unused cell means
    // no [load more].
    if (list->count() > 1 && full) {
        delvio_item *more = add_delvio_item(list, 0);
        more->icon = DELVIO_GLYPH_ACTION;
        more->kind = DELVIO_LOAD_MORE;
        delvio_copy(more->title, "[load more]");
        more->label = vemo_create_bitmap(LABEL_SIDE, LABEL_SIDE, 8);
    }
    update_list_favourites(list);
    return 0;
}

// The result lasts only until the next call, so callers copy or parse it at once.
const char *get_string_from_rgb(const uint8_t *row) {
    static char text[1024];
    std::memset(text, 0, sizeof text);
    // Stops at the first zero byte or after 128 pixels, the width of one cell, so a text cannot
    // run into the neighbouring cell. The cleared buffer supplies the end mark.
    for (int i = 0; i < 128 && row[i * 4]; i++) text[i] = char(row[i * 4]);
    return text;
}

void extract_label_palette(delvio_item *item) {
    // A finished map has a nonzero entry among its first two, so a label is worked out only once.
    // Zero the map when giving an item a different label.
    if (!item->label || item->label_palette[0] || item->label_palette[1]) return;
    const vemo_bitmap *label = item->label;
    if (label->bits_per_pixel != 8) return;
    int32_t count[256] = {};
    for (int y = 0; y < label->height; y++) {
        const uint8_t *row = vemo_row8(label, y);
        for (int x = 0; x < label->width; x++) count[row[x]]++;
    }
    // 16384 is 128 x 128, the highest count a label's colour can reach. These four are thereby
    // passed over as substitutes while any lower count is left.
    for (int c : {0, 1, 6, 7}) count[c] = 16384;
    uint8_t *pal = item->label_palette;
    for (int i = 0; i < 16; i++) pal[i] = uint8_t(i);
    for (int i = 0; i < 16; i++) {
        // Colour 128 + i needs one of the slots 0-15 to be shown. Its own number i is used if
        // free, else the least used slot, the lowest on a tie.
        if (count[128 + i] == 0) continue;
        int sub = i;
        // A colour in use (or set aside, or taken already) is not free to be the substitute.
        if (count[i] != 0) {
            sub = 0;
            for (int c = 1; c < 16; c++)
                if (count[c] < count[sub]) sub = c;
        }
        // The two halves are inverse: 16 + i tells which slot stands for colour 128 + i, and the
        // slot tells which colour to show. With 129 in use and 2 unused, slot 1 is set aside, so
        // pal[17] = 2 and pal[2] = 129.
        pal[16 + i] = uint8_t(sub);
        pal[sub] = uint8_t(128 + i);
        // Marks the slot as taken, so a later colour picks another while one is left.
        count[sub] = 16384;
    }
}

vemo_bitmap *create_label_from_cart_lid(const char *lid) {
    const char *file = get_bbs_cart_filename(lid);
    // The cart file is preferred; the picture kept in the labels folder serves when there is no
    // such file or it yields no label.
    if (file[0]) {
        if (vemo_bitmap *label = create_label_from_file(file)) return label;
    }
    if (!delvio_lid_is_safe(lid)) return nullptr;
    char name[256], path[1024];
    std::snprintf(name, sizeof name, "bbs/labels/%s.png", lid);
    vemo_prefix_with_appdata_path(name, path);
    int w = 0, h = 0;
    // The size is checked from the header, so a picture of any other size is never decoded.
    if (!delvio_png_size(path, &w, &h) || w != LABEL_SIDE || h != LABEL_SIDE) return nullptr;
    vemo_bitmap_ptr picture(vemo_load_png(path));
    return to_console_colours(picture.get());
}

void save_bbs_cart_label(const delvio_item *item) {
    if (!item->label || !delvio_lid_is_safe(item->lid)) return;
    char name[256], path[1024];
    std::snprintf(name, sizeof name, "bbs/labels/%s.png", item->lid);
    vemo_prefix_with_appdata_path(name, path);
    // A label already on disk is kept, not refreshed.
    if (vemo_file_exists(path)) return;
    if (vemo_save_png(path, item->label) == VEMO_PNG_WRITE_FAILED) cart_service.write_failed("", path, errno);
}

void set_item_from_nfo(delvio_item *item, const vemo_stable *table) {
    if (!item || !table) return;
    char lid[DELVIO_TEXT];
    delvio_copy(lid, vemo_sts(table, "lid", 0));
    // Trimmed before the check, because a space is not allowed in a lid and would have it refused.
    trim_trailing_space(lid);
    if (std::strlen(lid) < 2 || !delvio_lid_is_safe(lid)) return;
    // Everything that can refuse the table is behind us, so a bad lid leaves the item whole. The
    // label must be freed before the assignment below clears the only pointer to it.
    vemo_destroy_bitmap(item->label);
    *item = delvio_item{};
    delvio_copy(item->title, vemo_sts(table, "title", 0));
    delvio_copy(item->author, vemo_sts(table, "author", 0));
    delvio_copy(item->lid, lid);
    delvio_copy(item->mid, vemo_sts(table, "mid", 0));
    const char *p = vemo_sts(table, "catsub", 0);
    item->catsub = read_number(p);
    item->kind = DELVIO_CART;
    sanitise_delvio_item(item);
    item->icon = get_icon_for_item(item);
}

void set_running_item_from_nfo(const vemo_stable *table) { set_item_from_nfo(&running_item, table); }

void mend_local_bbs_favourite_from_nfo(const char *path) {
    vemo_stable *table = vemo_load_stable_config(path);
    if (!table) return;
    if (std::strlen(vemo_sts(table, "lid", 0)) > 1) {
        delvio_list_record &l = delvio_list[list_index];
        // A cursor outside the list yields dummy_delvio_item, so the write still has a target. The
        // texts are copied into the item, which lets the table be destroyed afterwards.
        set_item_from_nfo(get_delvio_item(&l, l.cursor), table);
        save_delvio_favourites();
    }
    vemo_destroy_stable(table);
}
