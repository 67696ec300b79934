// mkdatapod: assembles the resource file data.pod from the authored sources in an assets folder.
//
//   mkdatapod ASSETS_DIR OUT.pod [--boot FILE] [--head FILE] [--no-carts] [CART...]
//   mkdatapod ASSETS_DIR OUT.pod [--boot FILE] --bundles [--demos DIR] [--games DIR] [--players DIR]
//
// The root pod's items, all files:
//   0   the boot cart, as a text cart (its sound effect 0 is the boot sound)
//   1   the resource pod: 1 the palette, 4 the string table, pictures at their item numbers
//   2   the font pod: 256 glyph bitmaps
//   3   the head cart, a 32 KB cart image under its file name
//   4.. further carts, the same way
// Every chunk is written in its compressed form where it has one.
//
// The boot cart defaults to ASSETS_DIR/carts/boot.rk and the head cart to
// ASSETS_DIR/carts/menu.rk; the further carts are the CARTs named (read as the player loads a
// cart, whatever their names), else every other ASSETS_DIR/carts/*.rk in name order. --no-carts
// writes items 0-2 only. A malformed asset or a cart that cannot be bundled (one the player
// refuses or reads only in part among them) stops the tool with a message naming the file (and
// the line) and exit status 1; OUT.pod is then left as it was. What the form a cart is stored in
// does not hold as its file held it (text the console has no glyph for is lost in an image) is
// said on standard error once the pod is written.
//
// --bundles writes, after items 0-2, the bundles of the installers and the exporter instead of
// carts: item 3 the demo bundle (every DIR/*.rk of --demos, at most 12, each under its file name),
// item 6 the library bundle (every DIR/*.rk.png of --games, at most 7: item 0 lists them as
// "lid|file|name" lines, the lid being the file name without ".rk.png", items 1 on hold the
// files) and item 7 the exporter's template bundle (the player programs of --players, below);
// items 4 and 5, and a bundle not asked for, are empty files. Such a resource file has no head
// cart: the player runs carts with it only in execution mode (-x).
//
// The --players folder: ruma7 (the Linux player), raspi/ruma7, raspi/ruma7_dyn, raspi/ruma7_64,
// windows/ruma7.exe, windows/SDL2.dll, osx/ruma7 and the folder osx/SDL2.framework. A missing
// Linux or Raspberry Pi program stays empty (the exporter then writes a placeholder); the Windows
// and macOS files, which this build cannot make, get small stand-ins: text files, and a Windows
// stand-in that holds the placeholder icon the exporter replaces.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "cart/image.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "cart/title.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/mem.h"
#include "tools/export_bin.h"
#include "tools/installers.h"
#include "tools/mkdatapod_assets.h"

namespace fs = std::filesystem;

namespace {

// The entries of a folder (without "." and ".."), listed through the door, in name order; an
// asset_error when it cannot be listed.
std::vector<fs::path> folder_entries(const fs::path &dir) {
    DIR *listing = vemo_open_listing(dir.c_str());
    if (!listing) asset_fail(dir.string(), 0, "cannot be listed");
    std::vector<fs::path> entries;
    while (const dirent *e = readdir(listing))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.push_back(dir / e->d_name);
    closedir(listing);
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

namespace {

// The virtual disk mounts at most this many carts (the head cart among them).
constexpr int MAX_CARTS = 32;
// Resource items the console reads; the pod reaches at least the last of them.
constexpr int RESOURCE_ITEM_PALETTE = 1;
constexpr int RESOURCE_ITEM_STRINGS = 4;
constexpr int RESOURCE_ITEM_LAST_USED = 267;
// Pictures the console draws: every one of these items must be given.
constexpr struct {
    int first, last;
    const char *role;
} REQUIRED_PICTURES[] = {
    {2, 2, "the logo"},
    {6, 6, "the window icon"},
    {89, 89, "the mouse pointer"},
    {145, 145, "the PNG cart template"},
    {168, 175, "the key configuration pictures"},
    {188, 188, "the favourite heart"},
    {212, 223, "the busy spinner"},
    {226, 227, "the devkit pictures"},
    {229, 244, "the download spinner"},
    {245, 249, "the menu pointer, controls picture, button indicators and tv-frame picture"},
    {267, 267, "the mute picture"},
};

struct file_deleter {
    void operator()(vemo_file *f) const { vemo_fclose(f); }
};
using file_ptr = std::unique_ptr<vemo_file, file_deleter>;

struct options {
    std::string assets, out, boot, head;
    bool no_carts = false;
    std::vector<std::string> carts;
    bool bundles = false;
    std::string demos, games, players;
};

void usage() {
    std::fprintf(stderr,
                 "usage: mkdatapod ASSETS_DIR OUT.pod [--boot FILE] [--head FILE] [--no-carts] [CART...]\n"
                 "  Builds a resource file from ASSETS_DIR: the boot cart (default ASSETS_DIR/carts/boot.rk),\n"
                 "  the palette, pictures, strings and font, the head cart (default ASSETS_DIR/carts/menu.rk)\n"
                 "  and further carts: the CARTs named (any form the player reads), else every other\n"
                 "  ASSETS_DIR/carts/*.rk. --no-carts leaves out the head cart and the further carts.\n"
                 "usage: mkdatapod ASSETS_DIR OUT.pod [--boot FILE] --bundles [--demos DIR] [--games DIR] [--players DIR]\n"
                 "  Items 3, 6 and 7 become the demo bundle (DIR/*.rk), the library bundle (DIR/*.rk.png) and\n"
                 "  the exporter's template bundle of player programs, in place of carts.\n");
}

bool parse_options(int argc, char **argv, options &o) {
    std::vector<std::string> plain;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--boot" || a == "--head") && i + 1 < argc) {
            (a == "--boot" ? o.boot : o.head) = argv[++i];
        } else if (a == "--no-carts") {
            o.no_carts = true;
        } else if (a == "--bundles") {
            o.bundles = true;
        } else if ((a == "--demos" || a == "--games" || a == "--players") && i + 1 < argc) {
            (a == "--demos" ? o.demos : a == "--games" ? o.games : o.players) = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() < 2) return false;
    o.assets = plain[0];
    o.out = plain[1];
    o.carts.assign(plain.begin() + 2, plain.end());
    if (o.no_carts && (!o.head.empty() || !o.carts.empty())) return false;
    if (!o.bundles && (!o.demos.empty() || !o.games.empty() || !o.players.empty())) return false;
    if (o.bundles && (o.no_carts || !o.head.empty() || !o.carts.empty())) return false;
    if (o.boot.empty()) o.boot = (fs::path(o.assets) / "carts" / "boot.rk").string();
    if (o.head.empty()) o.head = (fs::path(o.assets) / "carts" / "menu.rk").string();
    return true;
}

bool ends_with(std::string s, const char *suffix) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The name a cart goes by on the virtual disk: its file name, a ".png" extension dropped.
std::string cart_item_name(const std::string &path) {
    std::string name = fs::path(path).filename().string();
    if (ends_with(name, ".png")) name.resize(name.size() - 4);
    if (name.empty() || name.size() >= sizeof(vemo_file{}.name))
        asset_fail(path, 0, "the cart's file name must have 1 to 63 characters");
    return name;
}

// A cart read as the player reads it (the player's load chain and load steps): what the player
// plays is what is shipped. A cart the player cannot read, or reads only in part, is refused
// with the reason; why gets the readers' reports.
// Each is read once: an input named on the command line may be a pipe, read through the door as
// cartconv reads its IN, with the same reasons for what is not a cart file (a folder, a missing
// name).
ruma7_cart_ptr load_cart(const std::string &path, cart_load_errors &why) {
    int reason = 0;
    ruma7_cart_ptr cart(storage_read_input_cart(path.c_str(), &why, &reason));
    if (why.left_out) asset_fail(path, 0, std::string("could not read all of it (") + vemo_strerror(reason) + ")");
    if (!cart) asset_fail(path, 0, std::string("could not read a cart (") + vemo_strerror(reason ? reason : ENOENT) + ")");
    return cart;
}

// What the pod does not hold as a cart's file held it (TEXT_HELD_ bits), by the cart's file, said
// once the pod is written.
using not_as_written = std::vector<std::pair<std::string, int>>;

// Notes what the form the pod stores a cart in does not hold as its file held it (why: the
// readers' reports): a text cart (text_form), or a 32 KB image, which holds the code as console
// bytes. A cart stored as its file's own bytes (in a bundle) holds all of it.
void note_not_as_written(not_as_written &notes, const std::string &path, const cart_load_errors &why, bool text_form) {
    if (const int lacks = storage_copy_not_as_written(why, text_form)) notes.emplace_back(path, lacks);
}

// A file item holding bytes under a name.
vemo_file *new_file_item(const std::string &name, const void *bytes, int length) {
    file_ptr f(vemo_create_buffer(length));
    if (!f || (length > 0 && vemo_fwrite(bytes, 1, length, f.get()) != length))
        throw asset_error("mkdatapod: out of memory");
    std::strncpy(f->name, name.c_str(), sizeof f->name - 1);
    f->pos = 0;
    return f.release();
}

void add_item(cpod *pod, int type, void *item) {
    if (cpod_add_item(pod, type, item) < 0) throw asset_error("mkdatapod: out of memory");
}

// A pod written into a file item.
vemo_file *pod_file_item(const std::string &name, cpod *pod) {
    file_ptr f(vemo_create_buffer(0));
    if (!f || vemo_save_pod_file("", pod, f.get()) != 0) throw asset_error("mkdatapod: out of memory");
    std::strncpy(f->name, name.c_str(), sizeof f->name - 1);
    f->pos = 0;
    return f.release();
}

vemo_file *boot_cart_item(const std::string &path, not_as_written &notes) {
    cart_load_errors why;
    ruma7_cart_ptr cart = load_cart(path, why);
    note_not_as_written(notes, path, why, true);
    if (text_cart_check(cart.get()) != 0) asset_fail(path, 0, "the boot cart cannot be kept as a text cart");
    file_ptr f(vemo_create_buffer(0));
    if (!f || vemo_save_ruma7_cart_to_file(cart.get(), f.get(), 0) != CART_SAVE_OK)
        throw asset_error("mkdatapod: out of memory");
    std::strncpy(f->name, fs::path(path).filename().string().c_str(), sizeof f->name - 1);
    f->pos = 0;
    return f.release();
}

// One cart behind the menu: the name it is mounted under and the title the menu shows.
struct menu_entry {
    std::string name, title;
};

// A Lua string literal of text: quotes and backslashes escaped, control bytes as decimal escapes.
std::string quoted(const std::string &text) {
    std::string out(1, '"');
    for (unsigned char c : text) {
        if (c < 32 || c == 127) {
            const char escape[] = {'\\', char('0' + c / 100), char('0' + c / 10 % 10), char('0' + c % 10), 0};
            out += escape;
            continue;
        }
        if (c == '\\' || c == '"') out += '\\';
        out += char(c);
    }
    out += '"';
    return out;
}

// The head cart's menu cannot list the resource file itself: its code holds a line that is
// exactly "--@carts@", which becomes one line {"name","title"}, per further cart (none: the
// line goes), the title being the cart's own (its first code line when that is a comment,
// cleaned up), or empty when it has none. A head cart without the line is bundled as it is.
void fill_cart_list(ruma7_cart *cart, const std::string &path, const std::vector<menu_entry> &entries) {
    const std::string marker = "--@carts@";
    std::string code = cart->code;
    size_t at = 0;
    for (;;) {
        at = code.find(marker, at);
        if (at == std::string::npos) return;
        const size_t end = at + marker.size();
        if ((at == 0 || code[at - 1] == '\n') && (end == code.size() || code[end] == '\n')) break;
        at = end;
    }
    std::string list;
    for (const menu_entry &e : entries) {
        for (unsigned char c : e.name)
            if (c < 32 || c == 127) asset_fail(e.name, 0, "a cart name holds a control character");
        list += '{';
        list += quoted(e.name);
        list += ',';
        list += quoted(e.title);
        list += "},\n";
    }
    size_t end = at + marker.size();
    if (end < code.size()) end++; // the line's own line break
    code.replace(at, end - at, list);
    if (int(code.size()) > RUMA7_CODE_MAX) asset_fail(path, 0, "the cart list makes the code too long");
    std::memcpy(cart->code, code.c_str(), code.size() + 1);
}

vemo_file *cart_image_item(const std::string &path, ruma7_cart *cart, const std::vector<menu_entry> *menu = nullptr) {
    std::string name = cart_item_name(path);
    if (menu) fill_cart_list(cart, path, *menu);
    auto image = std::make_unique<cart_32k_image>();
    int result = save_ruma7_cart_32k_flattened(cart, image.get());
    if (result == 1) asset_fail(path, 0, "the code does not fit a 32 KB cart image");
    if (result != 0) asset_fail(path, 0, "the code holds an include line");
    return new_file_item(name, image->bytes, CART_32K_IMAGE_SIZE);
}

pod_ptr resource_pod(const std::string &assets) {
    fs::path dir(assets);
    palette_ptr palette = asset_read_palette((dir / "palette.txt").string());
    std::string title;
    std::string strings = asset_read_strings((dir / "strings.txt").string(), &title);

    std::vector<asset_picture> pictures;
    fs::path picture_dir = dir / "pictures";
    for (const fs::path &f : folder_entries(picture_dir))
        if (fs::is_regular_file(f) && f.extension() == ".txt") asset_read_pictures(f.string(), *palette, pictures);
    for (const auto &r : REQUIRED_PICTURES)
        for (int item = r.first; item <= r.last; item++)
            if (std::none_of(pictures.begin(), pictures.end(), [&](const asset_picture &p) { return p.item == item; }))
                asset_fail(picture_dir.string(), 0, "no picture for item " + std::to_string(item) + " (" + r.role + ")");

    int last = RESOURCE_ITEM_LAST_USED;
    for (const asset_picture &p : pictures) last = std::max(last, p.item);
    pod_ptr pod(vemo_create_pod(last + 1));
    if (!pod) throw asset_error("mkdatapod: out of memory");
    std::strncpy(pod->name, "resources", sizeof pod->name - 1);
    for (int item = 0; item <= last; item++) {
        if (item == RESOURCE_ITEM_PALETTE) {
            add_item(pod.get(), CPOD_PALETTE, palette.get());
            palette.release();
            continue;
        }
        if (item == RESOURCE_ITEM_STRINGS) {
            add_item(pod.get(), CPOD_FILE, new_file_item("strings", strings.data(), int(strings.size())));
            continue;
        }
        auto p = std::find_if(pictures.begin(), pictures.end(), [&](const asset_picture &q) { return q.item == item; });
        if (p != pictures.end()) {
            add_item(pod.get(), CPOD_BITMAP, p->bitmap.get());
            p->bitmap.release();
        } else {
            // Unused numbers hold an empty file, so that every item keeps its number.
            add_item(pod.get(), CPOD_FILE, new_file_item("", nullptr, 0));
        }
    }
    return pod;
}

std::vector<std::string> default_carts(const options &o) {
    std::vector<std::string> carts;
    std::error_code ec;
    for (const fs::path &e : folder_entries(fs::path(o.assets) / "carts")) {
        if (!fs::is_regular_file(e, ec) || e.extension() != ".rk") continue;
        if (fs::equivalent(e, o.boot, ec) || fs::equivalent(e, o.head, ec)) continue;
        carts.push_back(e.string());
    }
    return carts;
}

// The bytes of a file, whole.
std::string file_bytes(const std::string &path) {
    std::string bytes = asset_read_bytes(path);
    if (bytes.size() > 0x40000000) asset_fail(path, 0, "too large for a pod item");
    return bytes;
}

vemo_file *bytes_item(const std::string &name, const std::string &bytes) {
    return new_file_item(name, bytes.data(), int(bytes.size()));
}

// The files of a folder whose names end in suffix, in name order.
std::vector<fs::path> files_ending(const std::string &dir, const char *suffix) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::path &e : folder_entries(dir))
        if (fs::is_regular_file(e, ec) && ends_with(e.filename().string(), suffix)) files.push_back(e);
    return files;
}

// A pod written into a file item, built by fill.
template <typename F> vemo_file *bundle_item(const std::string &name, int capacity, F fill) {
    pod_ptr pod(vemo_create_pod(capacity));
    if (!pod) throw asset_error("mkdatapod: out of memory");
    fill(pod.get());
    return pod_file_item(name, pod.get());
}

vemo_file *demo_bundle(const std::string &dir) {
    const std::vector<fs::path> carts = files_ending(dir, ".rk");
    if (carts.empty()) asset_fail(dir, 0, "holds no demo carts (*.rk)");
    if (int(carts.size()) > DEMO_CARTS_MAX)
        asset_fail(dir, 0, "at most " + std::to_string(DEMO_CARTS_MAX) + " demo carts");
    return bundle_item("demos.pod", int(carts.size()) + 1, [&](cpod *pod) {
        for (const fs::path &c : carts) {
            cart_load_errors why;
            load_cart(c.string(), why); // a cart the player can read
            const std::string name = c.filename().string();
            if (name.size() >= sizeof(vemo_file{}.name)) asset_fail(c.string(), 0, "the file name is too long");
            add_item(pod, CPOD_FILE, bytes_item(name, file_bytes(c.string())));
        }
    });
}

vemo_file *library_bundle(const std::string &dir) {
    const std::vector<fs::path> carts = files_ending(dir, ".rk.png");
    if (carts.empty()) asset_fail(dir, 0, "holds no library carts (*.rk.png)");
    if (int(carts.size()) > LIBRARY_CARTS_MAX)
        asset_fail(dir, 0, "at most " + std::to_string(LIBRARY_CARTS_MAX) + " library carts");
    return bundle_item("games.pod", int(carts.size()) + 2, [&](cpod *pod) {
        std::string list;
        for (const fs::path &c : carts) {
            const std::string file = c.filename().string();
            const std::string lid = file.substr(0, file.size() - 7);
            if (lid.empty() || lid.size() > 64 ||
                !std::all_of(lid.begin(), lid.end(), [](unsigned char ch) { return std::isalnum(ch) || ch == '-' || ch == '_'; }))
                asset_fail(c.string(), 0, "a library cart's name is letters, digits, '-' and '_' before .rk.png");
            cart_load_errors why;
            std::string title = cart_code_title(load_cart(c.string(), why)->code);
            for (char &ch : title)
                if (ch == '|' || ch == '\n' || ch == '\r') ch = ' ';
            list += lid + "|" + file + "|" + (title.empty() ? lid : title) + "\n";
        }
        add_item(pod, CPOD_FILE, bytes_item("games.txt", list));
        for (const fs::path &c : carts)
            add_item(pod, CPOD_FILE, bytes_item(c.filename().string(), file_bytes(c.string())));
    });
}

// The Windows program's stand-in: a short text, then the placeholder icon's pixel block with the
// marker pixels where the exporter looks for them.
std::string windows_stand_in() {
    std::string bytes = "MZ ruma-7 windows player stand-in: this build does not make the windows program.\n";
    bytes.resize(512, ' ');
    std::string block(size_t(WINDOWS_ICON_BYTES), '\0');
    std::memcpy(&block[size_t(WINDOWS_ICON_BEFORE_MARKER)], WINDOWS_ICON_MARKER, sizeof WINDOWS_ICON_MARKER);
    return bytes + block + "end of stand-in\n";
}

// A folder's tree as a pod: "/" + its path for each file, and an empty item for each folder,
// a folder before what it holds.
void add_tree(cpod *pod, const fs::path &root, const fs::path &dir) {
    std::error_code ec;
    for (const fs::path &e : folder_entries(dir)) {
        std::string name = "/";
        name += fs::relative(e, root).string();
        if (name.size() >= sizeof(vemo_file{}.name)) asset_fail(e.string(), 0, "the path is too long");
        if (fs::is_directory(e, ec)) {
            add_item(pod, CPOD_FILE, new_file_item(name, nullptr, 0));
            add_tree(pod, root, e);
        } else if (fs::is_regular_file(e, ec)) {
            add_item(pod, CPOD_FILE, bytes_item(name, file_bytes(e.string())));
        }
    }
}

vemo_file *framework_item(const std::string &players) {
    const fs::path dir = fs::path(players) / "osx" / "SDL2.framework";
    return bundle_item("SDL2.framework.pod", 8, [&](cpod *pod) {
        std::error_code ec;
        if (!players.empty() && fs::is_directory(dir, ec)) {
            add_tree(pod, dir, dir);
            return;
        }
        const std::string note = "ruma-7 stand-in: this build does not hold the SDL2 framework for macos.\n";
        add_item(pod, CPOD_FILE, bytes_item("/SDL2", note));
        add_item(pod, CPOD_FILE, new_file_item("/Resources", nullptr, 0));
        add_item(pod, CPOD_FILE, bytes_item("/Resources/Info.plist", note));
        add_item(pod, CPOD_FILE, new_file_item("/_CodeSignature", nullptr, 0));
        add_item(pod, CPOD_FILE, bytes_item("/_CodeSignature/CodeResources", note));
    });
}

vemo_file *template_bundle(const std::string &players) {
    auto file_or = [&](const char *rel, const std::string &stand_in) {
        const fs::path p = fs::path(players) / rel;
        std::error_code ec;
        if (!players.empty() && fs::is_regular_file(p, ec)) return bytes_item(p.filename().string(), file_bytes(p.string()));
        return bytes_item(stand_in.empty() ? "" : fs::path(rel).filename().string(), stand_in);
    };
    const std::string note = "ruma-7 stand-in: this build does not make this program.\n";
    return bundle_item("players.pod", 10, [&](cpod *pod) {
        add_item(pod, CPOD_FILE, file_or("windows/ruma7.exe", windows_stand_in()));
        add_item(pod, CPOD_FILE, file_or("windows/SDL2.dll", note));
        add_item(pod, CPOD_FILE, file_or("ruma7", ""));
        add_item(pod, CPOD_FILE, file_or("osx/ruma7", note));
        add_item(pod, CPOD_FILE, new_file_item("", nullptr, 0));
        add_item(pod, CPOD_FILE, framework_item(players));
        add_item(pod, CPOD_FILE, file_or("raspi/ruma7", ""));
        add_item(pod, CPOD_FILE, file_or("raspi/ruma7_dyn", ""));
        add_item(pod, CPOD_FILE, file_or("raspi/ruma7_64", ""));
    });
}

// Items 3-7 of a resource file with bundles.
void add_bundles(cpod *root, const options &o) {
    add_item(root, CPOD_FILE, o.demos.empty() ? new_file_item("", nullptr, 0) : demo_bundle(o.demos));
    add_item(root, CPOD_FILE, new_file_item("", nullptr, 0));
    add_item(root, CPOD_FILE, new_file_item("", nullptr, 0));
    add_item(root, CPOD_FILE, o.games.empty() ? new_file_item("", nullptr, 0) : library_bundle(o.games));
    add_item(root, CPOD_FILE, o.players.empty() ? new_file_item("", nullptr, 0) : template_bundle(o.players));
}

void build(const options &o) {
    // The resource file is written with compressed chunks, as the exporter writes it.
    cconfig.compress_pods = 1;
    pod_ptr root(vemo_create_pod(8));
    if (!root) throw asset_error("mkdatapod: out of memory");
    std::strncpy(root->name, "data", sizeof root->name - 1);
    not_as_written notes;
    add_item(root.get(), CPOD_FILE, boot_cart_item(o.boot, notes));
    {
        pod_ptr resources = resource_pod(o.assets);
        add_item(root.get(), CPOD_FILE, pod_file_item("resources.pod", resources.get()));
    }
    {
        pod_ptr font = asset_read_font((fs::path(o.assets) / "font.txt").string());
        add_item(root.get(), CPOD_FILE, pod_file_item("font.pod", font.get()));
    }
    if (o.bundles) {
        add_bundles(root.get(), o);
    } else if (!o.no_carts) {
        std::vector<std::string> carts{o.head};
        std::vector<std::string> more = o.carts.empty() ? default_carts(o) : o.carts;
        carts.insert(carts.end(), more.begin(), more.end());
        if (int(carts.size()) > MAX_CARTS)
            throw asset_error("mkdatapod: " + std::to_string(carts.size()) + " carts; at most " +
                              std::to_string(MAX_CARTS) + " (the head cart among them)");
        std::vector<std::string> names;
        for (const std::string &c : carts) {
            std::string name = cart_item_name(c);
            if (std::find(names.begin(), names.end(), name) != names.end())
                asset_fail(c, 0, "another cart goes by the name " + name);
            names.push_back(name);
        }
        std::vector<ruma7_cart_ptr> read;
        for (const std::string &c : carts) {
            cart_load_errors why;
            read.push_back(load_cart(c, why));
            note_not_as_written(notes, c, why, false);
        }
        std::vector<menu_entry> menu;
        for (size_t i = 1; i < carts.size(); i++)
            menu.push_back({names[i], cart_code_title(read[i]->code)});
        for (size_t i = 0; i < carts.size(); i++)
            add_item(root.get(), CPOD_FILE, cart_image_item(carts[i], read[i].get(), i == 0 ? &menu : nullptr));
    }
    // Written whole: a failed write leaves what was at the name as it was.
    errno = 0;
    if (vemo_save_pod(o.out.c_str(), root.get()) != 0) {
        const int error = errno;
        throw asset_error("mkdatapod: could not write " + o.out +
                          (error ? " (" + std::string(vemo_strerror(error)) + ")" : std::string()));
    }
    for (const auto &[path, lacks] : notes)
        std::fprintf(stderr, "mkdatapod: the pod does not hold as written what %s holds: %s\n", path.c_str(),
                     text_held_words(lacks).c_str());
}

} // namespace

int main(int argc, char **argv) {
    vemo_ignore_file_size_signal();
    options o;
    if (!parse_options(argc, argv, o)) {
        usage();
        return 2;
    }
    try {
        build(o);
    } catch (const asset_error &e) {
        const char *what = e.what();
        std::fprintf(stderr, std::strncmp(what, "mkdatapod:", 10) == 0 ? "%s\n" : "mkdatapod: %s\n", what);
        return 1;
    }
    return 0;
}
