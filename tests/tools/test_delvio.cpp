// The cart browser's data: favourites.txt (read, toggled, written), the local folder listing, the
// library's file names, list images made here with the PNG writer and read back, label colour
// maps, info files and the prefetch queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/png.h"
#include "framework/string_table.h"
#include "hardware/console_state.h"
#include "tests/support/tempdir.h"
#include "tools/delvio.h"

namespace {

// A per-user folder and a root folder in a temporary folder, a palette whose console colours lie
// far apart, and fresh lists.
struct DelvioData : ::testing::Test {
    temp_dir home;
    vemo_rgb_palette *saved_palette = nullptr;
    char saved_home[1024];

    void SetUp() override {
        std::snprintf(saved_home, sizeof saved_home, "%s", cconfig.home_path);
        std::snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s/user/", home.path.c_str());
        std::filesystem::create_directories(home.path + "/user/bbs/carts");
        std::filesystem::create_directories(home.path + "/root");
        pstate = console_state{};
        std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/root/", home.path.c_str());
        saved_palette = vemo_palette;
        vemo_palette = vemo_create_palette();
        for (int i = 0; i < 256; i++) {
            const int k = i & 15, extended = i >= 128;
            vemo_palette->rgb[i][0] = uint8_t(k * 16 + extended * 8);
            vemo_palette->rgb[i][1] = uint8_t(255 - k * 16);
            vemo_palette->rgb[i][2] = uint8_t(extended ? 200 : 40);
        }
        delvio_free_lists();
        delvio_prefetch = delvio_prefetch_state{};
        list_index = DELVIO_LIST_FAVOURITES;
    }
    void TearDown() override {
        delvio_free_lists();
        delvio_prefetch = delvio_prefetch_state{};
        vemo_destroy_palette(vemo_palette);
        vemo_palette = saved_palette;
        std::snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", saved_home);
        pstate = console_state{};
    }
    std::string user(const std::string &name) const { return home.path + "/user/" + name; }
    std::string favourites_text() const { return home.read("user/favourites.txt"); }
    static delvio_list_record &fav() { return delvio_list[DELVIO_LIST_FAVOURITES]; }
};

std::string fav_line(const char *lid, const char *mid, int catsub, const char *author, const char *file,
                     const char *title) {
    char line[512];
    std::snprintf(line, sizeof line, "|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n", lid, mid, catsub, author, file, title);
    return line;
}

// The entries of a list as "lid/file" texts.
std::vector<std::string> entries(const delvio_list_record &l) {
    std::vector<std::string> out;
    for (const delvio_item &it : l.items) out.push_back(std::string(it.lid) + "/" + it.file);
    return out;
}

// A console colour's 32-bit pixel through the current palette.
uint32_t dv_rgb(int colour) {
    const uint8_t *c = vemo_palette->rgb[colour];
    return 0xff000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

void dv_text_row(vemo_bitmap *page, int x, int y, const std::string &text) {
    for (size_t i = 0; i < text.size() && i < 128; i++)
        vemo_row32(page, y)[x + int(i)] = 0xff000000u | uint32_t(uint8_t(text[i])) << 8;
}

struct dv_cell {
    int id, id2, catsub;
    std::string title, author, lid, mid;
};

// The console colour of a cell's label pixel: a pattern of its own per cell.
int dv_label_colour(int cell, int x, int y) {
    const int k = (x / 8 + y / 8 + cell) % 32;
    return k < 16 ? k : 128 + k - 16;
}

// A list page written with the PNG writer: the cells given, the rest empty.
void dv_write_page(const std::string &path, const std::vector<dv_cell> &cells, int width = DELVIO_PAGE_WIDTH,
                   int height = DELVIO_PAGE_HEIGHT) {
    vemo_bitmap_ptr page(vemo_create_bitmap(width, height, 32));
    for (size_t i = 0; i < cells.size(); i++) {
        const int x0 = int(i % 8) * 128, y0 = int(i / 8) * 136;
        if (y0 + 136 > height || x0 + 128 > width) break;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) vemo_row32(page.get(), y0 + y)[x0 + x] = dv_rgb(dv_label_colour(int(i), x, y));
        const dv_cell &c = cells[i];
        dv_text_row(page.get(), x0, y0 + 128, std::to_string(c.id) + " " + std::to_string(c.id2) + " " + std::to_string(c.catsub));
        dv_text_row(page.get(), x0, y0 + 129, c.title);
        dv_text_row(page.get(), x0, y0 + 130, c.author);
        dv_text_row(page.get(), x0, y0 + 131, c.lid);
        dv_text_row(page.get(), x0, y0 + 132, c.mid);
    }
    ASSERT_EQ(vemo_save_png(path.c_str(), page.get()), 0);
}

std::vector<dv_cell> dv_cells(int n, int first) {
    std::vector<dv_cell> cells;
    for (int i = 0; i < n; i++) {
        const int id = first + i;
        cells.push_back({id, 9000 + id, i % 5, "Cart Number " + std::to_string(id), "Maker_" + std::to_string(id % 3),
                         "cart" + std::to_string(id) + "-2", "m" + std::to_string(id)});
    }
    return cells;
}

} // namespace

TEST_F(DelvioData, FavouritesReadDroppingDuplicatesAndWrittenBackLineByLine) {
    const std::string text = fav_line("jump-3", "", 2, "abc", "", "jump") +
                             fav_line("jump-3", "", 4, "dup", "", "again") + // same lid: dropped
                             fav_line("", "", 0, "abc", "jump.rk", "jump") +
                             fav_line("0", "0", 0, "Some One!", "games/b.rk.png", "B Cart") + // "0" ids read empty
                             fav_line("", "", 0, "x", "", "nothing") + // neither lid nor file: dropped
                             "not a favourite line\n" + "|" + std::string(600, 'z') + "\n"; // long: in pieces
    home.write("user/favourites.txt", text);
    delvio_make_lists(0);
    ASSERT_EQ(fav().count(), 4);
    const delvio_item &a = fav().items[0], &local = fav().items[1], &b = fav().items[2];
    EXPECT_STREQ(a.lid, "jump-3");
    EXPECT_EQ(a.icon, DELVIO_GLYPH_LIBRARY);
    EXPECT_STREQ(local.file, "jump.rk");
    EXPECT_STREQ(local.title, "jump");
    EXPECT_STREQ(local.author, "abc");
    EXPECT_EQ(local.lid[0], 0);
    EXPECT_EQ(local.icon, DELVIO_GLYPH_TEXT_CART);
    EXPECT_EQ(b.lid[0], 0);
    EXPECT_EQ(b.mid[0], 0);
    EXPECT_STREQ(b.author, "some_one_");
    EXPECT_STREQ(b.title, "b cart");
    EXPECT_EQ(b.icon, DELVIO_GLYPH_PNG_CART);
    EXPECT_EQ(fav().items[3].lid, std::string(127, 'z')) << "a long line's first piece, cut to the field";

    // Written back: every line as it was read, the duplicate, the lines that hold no favourite and
    // the long line whole among them.
    save_delvio_favourites();
    EXPECT_EQ(favourites_text(), text);
    // Reloading appends nothing: every line is already there.
    reload_favourites();
    EXPECT_EQ(fav().count(), 4);
    // A favourite removed takes each of its lines with it; the others stay as they were.
    delvio_toggle_favourite_0("jump-3", "");
    save_delvio_favourites();
    EXPECT_EQ(favourites_text(), text.substr(text.find('\n', text.find('\n') + 1) + 1)); // past jump-3's two lines
}

TEST_F(DelvioData, FavouriteToggles) {
    home.write("user/favourites.txt", fav_line("jump-3", "", 2, "abc", "", "jump"));
    delvio_make_lists(0);
    struct step {
        const char *lid, *file;
        bool added;
        std::vector<std::string> after; // lid/file of each favourite
    };
    const step steps[] = {
        {"", "games/run.rk.png", true, {"/games/run.rk.png", "jump-3/"}},          // new ones come first
        {"", "games/run.rk.png", false, {"jump-3/"}},                             // and go again
        {"jump-3", "", false, {}},                                                 // by lid
        {"jump-3", "", true, {"jump-3/"}},                                         // back, at the top
        {"", "", false, {"jump-3/"}},                                              // nothing matches nothing...
        {"zz-1", "cache/zz-1.rk.png", true, {"zz-1/cache/zz-1.rk.png", "jump-3/"}}, // ...a lid with a file
        {"", "cache/zz-1.rk.png", true, {"/cache/zz-1.rk.png", "zz-1/cache/zz-1.rk.png", "jump-3/"}}, // a lid item is no local one
    };
    for (const step &s : steps) {
        SCOPED_TRACE(std::string(s.lid) + "/" + s.file);
        delvio_item *added = delvio_toggle_favourite_0(s.lid, s.file);
        if (!s.lid[0] && !s.file[0]) {
            // An item with neither is added, but no lookup ever finds it: it goes at once.
            ASSERT_NE(added, nullptr);
            fav().items.erase(fav().items.begin());
        } else {
            EXPECT_EQ(added != nullptr, s.added);
        }
        EXPECT_EQ(entries(fav()), s.after);
    }
    EXPECT_EQ(is_favourite("zz-1", ""), 1);
    EXPECT_EQ(is_favourite("", "cache/zz-1.rk.png"), 1);
    EXPECT_EQ(is_favourite("", "games/run.rk.png"), 0);
    EXPECT_STREQ(fav().items[0].title, "zz-1") << "jump.rk.png and jump.rk both give jump";

    // The running cart from the pause menu: toggled and saved each time; twice leaves the file as
    // it was, the line moved to the first favourite line's place, below the comment.
    delvio_free_lists();
    home.write("user/favourites.txt", "# mine\n" + fav_line("aa", "", 0, "", "", "a") + fav_line("", "", 0, "", "b.rk", "b"));
    delvio_make_lists(0);
    delvio_toggle_favourite_ingame("", "b.rk");
    EXPECT_EQ(favourites_text(), "# mine\n" + fav_line("aa", "", 0, "", "", "a"));
    delvio_toggle_favourite_ingame("", "b.rk");
    EXPECT_EQ(favourites_text(), "# mine\n" + fav_line("", "", 0, "", "b.rk", "b") + fav_line("aa", "", 0, "", "", "a"));
    // A file of no favourite whose last line has no line end gets one before the first.
    delvio_free_lists();
    home.write("user/favourites.txt", "# mine");
    delvio_make_lists(0);
    delvio_toggle_favourite_ingame("", "b.rk");
    EXPECT_EQ(favourites_text(), "# mine\n" + fav_line("", "", 0, "", "b.rk", "b"));
}

TEST_F(DelvioData, LocalListingSortsFoldersFirstAndSkipsWhatIsNoCart) {
    const std::string cart(100, 'x');
    home.write("root/b.rk", cart);
    home.write("root/A.rk", cart);
    home.write("root/tiny.rk", "x");      // 64 bytes or less
    home.write("root/notes.txt", cart);   // no ".rk"
    home.write("root/.hidden.rk", cart);  // hidden
    std::filesystem::create_directories(home.path + "/root/zz");
    home.write("root/zz/c.rk.png", cart);
    delvio_make_lists(0);
    delvio_list_record &l = delvio_list[DELVIO_LIST_LOCAL];
    populate_delvio_list_from_directory(&l, "");
    std::vector<std::string> titles;
    for (const delvio_item &it : l.items) titles.push_back(it.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"[cache]", "zz", "A", "b"}));
    EXPECT_EQ(l.first_entry, 1);
    EXPECT_STREQ(l.items[2].file, "A.rk");

    populate_delvio_list_from_directory(&l, "zz/");
    titles.clear();
    for (const delvio_item &it : l.items) titles.push_back(it.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"[refresh]", "..", "c"}));
    EXPECT_EQ(l.first_entry, 0);
    EXPECT_STREQ(l.items[2].file, "zz/c.rk.png");
    EXPECT_EQ(l.items[2].icon, DELVIO_GLYPH_PNG_CART);
    // The icon is the file's own form: a text cart below a folder named like a picture.
    std::filesystem::create_directories(home.path + "/root/p.png");
    home.write("root/p.png/d.rk", cart);
    populate_delvio_list_from_directory(&l, "p.png/");
    ASSERT_EQ(l.count(), 3);
    EXPECT_STREQ(l.items[2].file, "p.png/d.rk");
    EXPECT_EQ(l.items[2].icon, DELVIO_GLYPH_TEXT_CART);

    // The library cache: newest first, each with the lid its name gives.
    home.write("user/bbs/carts/old-1.rk.png", cart);
    home.write("user/bbs/carts/new-1.rk.png", cart);
    std::filesystem::last_write_time(user("bbs/carts/old-1.rk.png"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    populate_delvio_list_from_directory(&l, "[cache]/");
    ASSERT_EQ(l.count(), 4);
    EXPECT_STREQ(l.items[2].lid, "new-1");
    EXPECT_STREQ(l.items[3].lid, "old-1");
}

TEST_F(DelvioData, TextCleanUpFileNamesAndRequests) {
    char title[DELVIO_TEXT] = "Big|Title\x01\x1b  ";
    sanitise_title_string(title);
    EXPECT_STREQ(title, "big_title  ");
    char author[DELVIO_TEXT] = "Zep-Maker.Of Things!!  ";
    sanitise_author_string(author);
    EXPECT_STREQ(author, "zep_maker_of_thi");
    EXPECT_STREQ(strip_lid_version("jump-3-b"), "jump");

    struct name_case {
        const char *lid, *cart, *info;
    };
    const name_case names[] = {
        {"12345", "bbs/1/12345.rk.png", "bbs/1/temp-12345.nfo"},
        {"jump-3", "bbs/carts/jump-3.rk.png", "bbs/carts/temp-jump-3.nfo"},
        {"", "", ""},
        {"../x", "", ""},     // no path separators, no ".."
        {"a/b", "", ""},
        {"a&b=1", "", ""},    // nothing that would add request fields
        {"Jump", "", ""},     // library ids are lower case
    };
    for (const name_case &n : names) {
        SCOPED_TRACE(n.lid);
        EXPECT_EQ(get_bbs_cart_filename(n.lid), n.cart[0] ? user(n.cart) : "");
        EXPECT_EQ(get_bbs_cart_filename_nfo(n.lid), n.info[0] ? user(n.info) : "");
    }
    EXPECT_TRUE(std::filesystem::is_directory(user("bbs/1")));
    EXPECT_STREQ(get_bbs_cart_url("http://s", "jump-3", 2), "http://s/bbs/get_cart.php?cat=7&play_src=2&lid=jump-3");
    EXPECT_STREQ(get_bbs_cart_url("http://s", "j", 2), "");
    EXPECT_STREQ(get_bbs_cart_url(std::string(1000, 's').c_str(), "jump-3", 2), ""); // no cut address
    EXPECT_EQ(get_platform_char(), 'r');
}

TEST_F(DelvioData, ListPagesReadBackIntoTheSameEntriesAndLabels) {
    delvio_make_lists(0);
    delvio_list_record &l = delvio_list[2];
    ASSERT_STREQ(l.name, "new");
    ASSERT_EQ(l.count(), 1) << "an online list without a cached page has its header";
    EXPECT_EQ(l.items[0].kind, DELVIO_UPDATE);

    std::vector<dv_cell> full = dv_cells(32, 100);
    full[5].lid = "";        // takes the first id as its lid
    full[6].lid = "../etc";  // no plain name: read as absent
    dv_write_page(home.file("p1.png"), full);
    ASSERT_EQ(populate_delvio_list_from_png_file(&l, home.file("p1.png").c_str(), 0), 0);
    ASSERT_EQ(l.count(), 34) << "header, 32 carts, [load more]";
    EXPECT_EQ(l.first_entry, 1);
    EXPECT_EQ(l.items[0].kind, DELVIO_UPDATE);
    EXPECT_EQ(l.items[33].kind, DELVIO_LOAD_MORE);
    for (int i = 0; i < 32; i++) {
        SCOPED_TRACE(i);
        const delvio_item &it = l.items[size_t(i + 1)];
        const dv_cell &c = full[size_t(i)];
        EXPECT_EQ(it.kind, DELVIO_CART);
        EXPECT_EQ(it.title, "cart number " + std::to_string(c.id));
        EXPECT_EQ(it.author, "maker_" + std::to_string(c.id % 3));
        EXPECT_EQ(it.lid, i == 5 || i == 6 ? std::to_string(c.id) : c.lid);
        EXPECT_EQ(it.mid, c.mid);
        EXPECT_EQ(it.catsub, c.catsub);
        ASSERT_NE(it.label, nullptr);
        int differing = 0;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) differing += vemo_row8(it.label, y)[x] != dv_label_colour(i, x, y);
        EXPECT_EQ(differing, 0);
    }
    EXPECT_STREQ(delvio_prefetch.queue[0], "cart100-2") << "every cart is queued for prefetch";

    // A further page: "[load more]" goes, 25 carts come, and no new "[load more]" after a page
    // that is not full.
    dv_write_page(home.file("p2.png"), dv_cells(25, 200));
    ASSERT_EQ(populate_delvio_list_from_png_file(&l, home.file("p2.png").c_str(), 1), 0);
    EXPECT_EQ(l.count(), 1 + 32 + 25);
    EXPECT_STREQ(l.items.back().lid, "cart224-2");

    // A page of another size, or one that is no picture, leaves the list as it was.
    dv_write_page(home.file("small.png"), dv_cells(3, 1), 512, 544);
    EXPECT_EQ(populate_delvio_list_from_png_file(&l, home.file("small.png").c_str(), 0), 2);
    home.write("garbage.png", "\x89PNG\r\n\x1a\n this is not one");
    EXPECT_EQ(populate_delvio_list_from_png_file(&l, home.file("garbage.png").c_str(), 0), 1);
    std::string truncated = home.read("p2.png");
    truncated.resize(truncated.size() / 2);
    home.write("truncated.png", truncated);
    EXPECT_EQ(populate_delvio_list_from_png_file(&l, home.file("truncated.png").c_str(), 0), 1);
    EXPECT_EQ(l.count(), 58);

    // The favourites list appends a page after what it has.
    home.write("user/favourites.txt", fav_line("mine", "", 0, "", "", "mine"));
    reload_favourites();
    ASSERT_EQ(populate_delvio_list_from_png_file(&fav(), home.file("p2.png").c_str(), 0), 0);
    EXPECT_EQ(fav().count(), 26);
    EXPECT_STREQ(fav().items[0].lid, "mine");
}

TEST_F(DelvioData, LabelPalettes) {
    struct palette_case {
        std::vector<int> colours; // drawn in equal parts, in this order
        int byte, value;          // one palette byte it must have
        int byte2, value2;
    };
    const palette_case cases[] = {
        {{130, 3}, 18, 2, 2, 130},         // 130 without 2: 2 takes its place
        {{128, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14}, 16, 15, 15, 128}, // 0 is always taken: the least used of the rest
        {{128, 130, 2}, 16, 3, 18, 4},      // 0 and 2 in use: 128 and 130 take the free 3 and 4
    };
    for (const palette_case &c : cases) {
        delvio_item it{};
        it.label = vemo_create_bitmap(128, 128, 8);
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) vemo_row8(it.label, y)[x] = uint8_t(c.colours[size_t(x) * c.colours.size() / 128]);
        extract_label_palette(&it);
        EXPECT_EQ(it.label_palette[c.byte], c.value) << c.byte;
        EXPECT_EQ(it.label_palette[c.byte2], c.value2) << c.byte2;
        vemo_destroy_bitmap(it.label);
    }
}

TEST_F(DelvioData, InfoFilesFillItemsOnlyWithAPlainLid) {
    delvio_make_lists(0);
    struct info_case {
        const char *text;
        bool fills;
    };
    const info_case cases[] = {
        {"lid: jump-3\ntitle: Jump Again\nauthor: Zed\nmid: 77\ncatsub: 4\n", true},
        {"lid: j\ntitle: short\n", false},
        {"lid: ../../x\ntitle: escape\n", false},
        {"title: no lid\n", false},
    };
    for (const info_case &c : cases) {
        SCOPED_TRACE(c.text);
        home.write("info.nfo", c.text);
        vemo_stable *table = vemo_load_stable_config(home.file("info.nfo").c_str());
        ASSERT_NE(table, nullptr);
        delvio_item it{};
        std::snprintf(it.title, sizeof it.title, "before");
        set_item_from_nfo(&it, table);
        vemo_destroy_stable(table);
        if (c.fills) {
            EXPECT_STREQ(it.lid, "jump-3");
            EXPECT_STREQ(it.title, "jump again");
            EXPECT_STREQ(it.author, "zed");
            EXPECT_STREQ(it.mid, "77");
            EXPECT_EQ(it.catsub, 4);
            EXPECT_EQ(it.kind, DELVIO_CART);
        } else {
            EXPECT_STREQ(it.title, "before");
        }
    }
    // The selected favourite refreshed from a file, and favourites.txt written.
    home.write("user/favourites.txt", fav_line("", "", 0, "", "cart.rk", "cart"));
    reload_favourites();
    home.write("info.nfo", cases[0].text);
    fav().cursor = 0;
    mend_local_bbs_favourite_from_nfo(home.file("info.nfo").c_str());
    EXPECT_EQ(favourites_text(), fav_line("jump-3", "77", 4, "zed", "", "jump again"));
}

TEST_F(DelvioData, PrefetchQueue) {
    home.write("user/bbs/carts/have-1.rk.png", "x");
    prefetch_bbs_cart("have-1");
    prefetch_bbs_cart("x");
    prefetch_bbs_cart("../up");
    EXPECT_EQ(delvio_prefetch.pos, 0) << "nothing queued";
    for (int i = 0; i < 300; i++) prefetch_bbs_cart(("c" + std::to_string(i)).c_str());
    EXPECT_EQ(delvio_prefetch.pos, 300 % 256);
    EXPECT_STREQ(delvio_prefetch.queue[0], "c256") << "the oldest are overwritten";
    EXPECT_STREQ(delvio_prefetch.queue[43], "c299");
    EXPECT_STREQ(delvio_prefetch.queue[44], "c44");
}

TEST_F(DelvioData, DownloadsTakeTheirNameOnlyWhenSound) {
    char temp[1200];
    delvio_temp_download_name(user("bbs/carts/a.rk.png").c_str(), temp, sizeof temp);
    // A picture that decodes takes the name; garbage, a truncated picture and an empty file do not.
    vemo_bitmap_ptr pic(vemo_create_bitmap(160, 205, 32));
    ASSERT_EQ(vemo_save_png(temp, pic.get()), 0);
    std::string whole;
    {
        std::ifstream in(temp, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_TRUE(delvio_accept_download(temp, user("bbs/carts/a.rk.png").c_str()));
    EXPECT_TRUE(std::filesystem::exists(user("bbs/carts/a.rk.png")));
    const std::string bad[] = {"garbage", whole.substr(0, whole.size() / 2), ""};
    for (const std::string &body : bad) {
        std::ofstream(temp, std::ios::binary) << body;
        EXPECT_FALSE(delvio_accept_download(temp, user("bbs/carts/b.rk.png").c_str()));
        EXPECT_FALSE(std::filesystem::exists(user("bbs/carts/b.rk.png")));
        EXPECT_FALSE(std::filesystem::exists(temp));
    }
    // A picture larger than a list page is not decoded at all.
    vemo_bitmap_ptr big(vemo_create_bitmap(2048, 1024, 32));
    ASSERT_EQ(vemo_save_png(temp, big.get()), 0);
    EXPECT_FALSE(delvio_accept_download(temp, user("bbs/carts/c.rk.png").c_str()));
}
