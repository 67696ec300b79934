// The binary exporter.
#include "tools/export_bin.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "cart/image.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "framework/png.h"
#include "framework/pod.h"
#include "framework/string_table.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "tools/export_files.h"
#include "tools/zip_writer.h"

namespace {

// Turns one command text into a "name.bin" folder holding a windows, linux, osx and raspi player
// with its data pod, and a zip archive of each. export_bin drives it: extract_parameters splits
// the text, make_export_icon draws the icon, generate_dat_file packs the carts and resources, then
// an exporter writes the folders and add_to_zip_file packs them. The icon and title are changed
// inside the running console's own resource pod, so they must be set before that pod is saved and
// are restored afterwards. The global cconfig.compress_pods is raised and restored in the same
// way. Once writing has begun, a file that fails is counted in the result and the rest goes on.
constexpr int ZIP_LEVEL = 9;
// The folder handed to add_to_zip_file from outside is depth 0, so folders down to 32 levels below
// it are packed. The limit also bounds the descriptors held open, one for each level of the
// recursion.
constexpr int ZIP_MAX_DEPTH = 32;
// exporter::program writes this word with the fixed length 5; change the two together.
constexpr const char *EMPTY_ITEM = "empty";
// This mode is for the files in the output folders. In the archives the executable bit is chosen
// from the entry's name instead, in add_to_zip_file.
constexpr mode_t PROGRAM_MODE = 0775;
// The chunk lengths in icns_file and the margins in make_export_icon are worked out for 128 and do
// not follow a change of this number.
constexpr int ICON_SIZE = 128;

// Lets the many early returns of generate_dat_file and export_bin free a pod; an owner that is
// handed on must be released first.
struct pod_deleter {
    void operator()(cpod *p) const { vemo_destroy_pod(p); }
};
using pod_ptr = std::unique_ptr<cpod, pod_deleter>;
struct buffer_deleter {
    void operator()(vemo_file *f) const { vemo_destroy_buffer(f); }
};
using buffer_ptr = std::unique_ptr<vemo_file, buffer_deleter>;

void print(const std::string &text, int colour) { cart_service.print(text.c_str(), colour); }

// Text is cut at 2047 characters. The arguments go through C varargs, so pass c_str() and not a
// std::string.
template <typename... A> std::string format(const char *f, A... a) {
    char out[2048];
    std::snprintf(out, sizeof out, f, a...);
    return out;
}

// These letters stand alone; any other option letter takes the next word as its value. strchr
// would also match the letter 0, which extract_parameters has refused before it asks.
bool is_flag(int letter) { return std::strchr("wltfj", letter) != nullptr; }

// A word that does not start with a number gives 0, and trailing characters are ignored: "12ab"
// gives 12. The clamp matters where long is 64 bits wide and the value would not fit the option.
int32_t decimal(const char *word) {
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(word, &end, 10);
    if (end == word) return 0;
    return int32_t(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// A name part the exporter may use as a file name: the characters a saved cart's name may hold,
// no folder part, not hidden.
bool plain_name(const std::string &name) {
    // The leading '-' and '.' are refused although both may stand later in the name. The limit of
    // 200 leaves room for what is appended: with "_windows.zip" the longest name has 212
    // characters.
    if (name.empty() || name[0] == '.' || name[0] == '-' || name.size() > 200) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == ' ' || c == '-' || c == '.' || c == '@' || c == '_')) return false;
    return true;
}

// The host path of a console path, relative to the current folder; empty when the console path
// rules refuse it.
std::string host_path(const std::string &console_path) {
    // An empty answer means refused, so an empty console path, as folder_part gives for a name
    // without a slash, is resolved as "." instead.
    if (!storage_name_is_clean(console_path.c_str(), console_path.size())) return "";
    return resolve_to_host_filename(console_path.empty() ? "." : console_path.c_str());
}

// A path ending in a slash gives an empty name, which plain_name then refuses.
std::string file_part(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The slash is kept, so this part and file_part together make the path again: "out/game" splits
// into "out/" and "game".
std::string folder_part(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The data pod's name of a cart file: its file name, a ".png" extension dropped, at most 63
// characters.
std::string cart_item_name(const std::string &path) {
    // The extension goes before the cut to 63, so a long name does not keep half of it.
    // "games/jump.rk.png" gives "jump.rk"; a name that is just ".png" is kept whole.
    std::string name = file_part(path);
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".png") == 0) name.resize(name.size() - 4);
    if (name.size() > 63) name.resize(63);
    return name;
}

// The buffer is empty and belongs to the caller; a name longer than the buffer's name field is
// cut.
vemo_file *named_buffer(const std::string &name) {
    vemo_file *f = vemo_create_buffer(0);
    if (f) std::snprintf(f->name, sizeof f->name, "%s", name.c_str());
    return f;
}

// Null when the cart cannot be flattened into the image, which callers report as a code block too
// large, or when no buffer can be had. The caller owns the buffer until it adds it to a pod.
vemo_file *cart_image_item(const ruma7_cart *cart, const std::string &name) {
    auto image = std::make_unique<cart_32k_image>();
    if (save_ruma7_cart_32k_flattened(cart, image.get()) != 0) return nullptr;
    vemo_file *f = named_buffer(name);
    if (f) {
        cbuffer_add_data(f, image->bytes, CART_32K_IMAGE_SIZE);
        f->pos = 0;
    }
    return f;
}

vemo_file *template_item(cpod *bundle, int k) { return static_cast<vemo_file *>(cpod_get_item(bundle, k, CPOD_FILE)); }

// The resource pod's title text (its string table's fourth string) replaced; the old table text
// is kept in *old to put back.
bool set_title(cpod *resource_pod, const std::string &title, std::string *old) {
    auto *h = static_cast<vemo_file *>(cpod_get_item(resource_pod, 4, CPOD_FILE));
    if (!h) return false;
    // Kept as raw bytes rather than parsed strings, so put_back restores the table exactly, layout
    // included. On a false return the text has not been changed and there is nothing to put back.
    old->assign(reinterpret_cast<const char *>(h->data), size_t(std::max(h->size, 0)));
    h->pos = 0;
    vemo_stable *table = vemo_load_stable_from_file(h);
    if (!table) return false;
    std::string text;
    for (int k = 0; k < table->key_count; k++) {
        // A key's strings run from its start to the next key's start, and the last key's to the
        // end of the one flat list. With starts 0 and 3 and five strings, the second key holds
        // strings 3 and 4, so the title is its first. The index i counts over the whole table, not
        // within a key.
        const int first = table->starts[k];
        const int end = k + 1 < table->key_count ? table->starts[k + 1] : table->string_count;
        // The strings are written between quotes without escaping; the title has passed
        // plain_name, which admits no quote.
        text += std::string(table->keys[k]) + "\n{\n";
        for (int i = first; i < end; i++)
            text += "\t\"" + (i == 3 ? title : std::string(table->strings[i])) + "\"\n";
        text += "}\n";
    }
    // The text is complete by now: the keys and strings it was built from go with the table.
    vemo_destroy_stable(table);
    vemo_clear_buffer(h);
    cbuffer_add_data(h, text.data(), int(text.size()));
    h->pos = 0;
    return true;
}

// Call it only after set_title returned true, with the text that call saved; it replaces the whole
// table.
void put_back(cpod *resource_pod, const std::string &old) {
    auto *h = static_cast<vemo_file *>(cpod_get_item(resource_pod, 4, CPOD_FILE));
    if (!h) return;
    vemo_clear_buffer(h);
    cbuffer_add_data(h, old.data(), int(old.size()));
    h->pos = 0;
}

// CFBundleExecutable must match the program export_bin writes in Contents/MacOS, and
// CFBundleIconFile the .icns in Contents/Resources. Names go into the XML unescaped: those from
// export_bin have passed plain_name, which lets no '&' or '<' through.
std::string plist_text(const std::string &name) {
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<dict>\n";
    auto pair = [&](const char *key, const std::string &value) {
        t += "\t<key>" + std::string(key) + "</key>\n\t<string>" + value + "</string>\n";
    };
    pair("CFBundleExecutable", name);
    pair("CFBundleGetInfoString", name);
    pair("CFBundleName", name);
    pair("CFBundleShortVersionString", name);
    pair("CFBundleVersion", name);
    pair("CFBundleIconFile", name + ".icns");
    pair("CFBundleIdentifier", "com.ruma7_author." + name);
    pair("CFBundleInfoDictionaryVersion", "6.0");
    pair("CFBundlePackageType", "APPL");
    pair("CFBundleSignature", "????");
    pair("LSMinimumSystemVersion", "10.6");
    pair("NSHighResolutionCapable", "YES");
    pair("NSSupportsAutomaticGraphicsSwitching", "TRUE");
    t += "</dict>\n</plist>\n";
    return t;
}

// Called between steps of the export so that the messages printed so far can be seen; a null
// callback is allowed.
void show(const export_sources &src) {
    if (src.show_screen) src.show_screen();
}

} // namespace

// Words are parted by spaces or commas. "out b.rk -i 5 -s 2" gives the names "out" and "b.rk",
// option i as 5 and s as 2. Null is returned only for a bad option; an empty or null text gives a
// list with count 0, which export_bin refuses itself.
param_list_ptr extract_parameters(const char *text) {
    auto params = std::make_unique<param_list0>();
    std::memset(params.get(), 0, sizeof(param_list0));
    // -1 marks an option that was not given; 0 is a real value, such as sprite 0 for -i. The array
    // is indexed by the letter's character code, so it must reach 'z', 122.
    std::fill(std::begin(params->option), std::end(params->option), -1);
    std::string copy = text ? text : "";
    // The option letter whose value is the next word, or 0. An option at the very end of the text
    // gets no value and stays -1.
    int waiting = 0;
    size_t at = 0;
    while (at < copy.size()) {
        const size_t end = copy.find_first_of(" ,", at);
        const std::string word = copy.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? copy.size() : end + 1;
        // Two separators in a row, as in "a, b", give an empty word between them.
        if (word.empty()) continue;
        // Tested before the '-' case, so a negative value is read as a value: "-s -1" sets s to -1
        // and does not look for an option named '1'.
        if (waiting) {
            params->option[waiting] = decimal(word.c_str());
            // The word is kept as text beside its number, since the number of a word such as a
            // file name is just 0.
            if (waiting == 'p') std::snprintf(params->p_text, sizeof params->p_text, "%s", word.c_str());
            if (waiting == 'e') std::snprintf(params->e_text, sizeof params->e_text, "%s", word.c_str());
            waiting = 0;
        } else if (word[0] == '-') {
            // Only the first letter counts, so "-wide" is read as "-w". A lone "-" gives 0 and
            // fails the range test below.
            const int letter = word.size() > 1 ? (unsigned char)word[1] : 0;
            if (letter < 'a' || letter > 'z') {
                print("bad argument", COLOUR_ERROR);
                return nullptr;
            }
            if (is_flag(letter))
                params->option[letter] = 1;
            else
                waiting = letter;
        } else if (params->count < EXPORT_MAX_NAMES) {
            // Names past EXPORT_MAX_NAMES are dropped, and a name too long for its field is cut.
            std::snprintf(params->names[params->count++], sizeof params->names[0], "%s", word.c_str());
        }
    }
    return params;
}

// Fills each fully transparent pixel with a dark, partly transparent one, according to how much of
// the shape lies near it. Pixels with any alpha are left as they are, so a wholly opaque icon gets
// no shadow.
void generate_shadow(vemo_bitmap *icon) {
    if (!icon || icon->bits_per_pixel != 32) return;
    const int w = icon->width, h = icon->height;
    // The shadow is cast by the shape as it was: read from a copy.
    std::vector<uint32_t> was(size_t(w) * size_t(h));
    // Copied row by row through vemo_row32, so nothing is assumed about how the bitmap's rows lie
    // in memory.
    for (int y = 0; y < h; y++)
        std::memcpy(&was[size_t(y) * size_t(w)], vemo_row32(icon, y), size_t(w) * 4);
    // The total weight of the 11 by 11 window, with the same rounding as the sums below. A pixel
    // whose whole window is opaque then has lit == all and gets alpha 80, the strongest shadow.
    int64_t all = 0;
    for (int dy = -5; dy <= 5; dy++)
        for (int dx = -5; dx <= 5; dx++)
            all += 2048 / std::max(1, dx * dx + dy * dy);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t old = was[size_t(y) * size_t(w) + size_t(x)];
            if (old >> 24) continue;
            int64_t lit = 0;
            for (int dy = -5; dy <= 5; dy++)
                for (int dx = -5; dx <= 5; dx++) {
                    // The window is centred two pixels up and left of the pixel, which throws the
                    // shadow down and right. A single opaque pixel at (10, 10) weighs most on (12,
                    // 12) and reaches x and y from 7 to 17.
                    const int nx = x - 2 + dx, ny = y - 2 + dy;
                    // Places outside the icon add nothing to lit but are still part of all, so the
                    // shadow grows weaker at the borders.
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    if (was[size_t(ny) * size_t(w) + size_t(nx)] >> 24) lit += 2048 / std::max(1, dx * dx + dy * dy);
                }
            // The mask keeps at most one bit in each colour channel of the old pixel; a cleared
            // pixel, as make_export_icon leaves it, becomes pure black.
            const uint32_t alpha = uint32_t(80 * lit / all);
            vemo_row32(icon, y)[x] = (alpha << 24) | (old & 0x100820u);
        }
}

// Draws over the icon given, which in an export is the resource pod's own. Sprites named by -i win
// over the label; with neither usable the icon stays blank. A bitmap that is not 128 by 128 with
// 32 bits is left untouched.
void make_export_icon(const param_list0 &params, const ruma7_cart *cart, const vemo_rgb_palette *palette,
                      vemo_bitmap *icon) {
    if (!icon || icon->bits_per_pixel != 32 || icon->width != ICON_SIZE || icon->height != ICON_SIZE) return;
    vemo_clear_bitmap(icon);
    const int32_t i = params.option['i'], s = params.option['s'], c = params.option['c'];
    // A missing -s arrives as -1 and means one sprite. A size of 0, or below -1, turns the sprite
    // case off and falls through to the label.
    if (cart && i >= 0 && s != 0 && s >= -1) {
        // Sprites from the sheet: at most the sheet's width of them.
        const int sprites = std::clamp(s == -1 ? 1 : int(s), 1, 16);
        const int side = sprites * 8;
        // The sheet has 16 sprites of 8 pixels in a row: sprite 35 starts at x = 3 * 8 = 24 and y
        // = 2 * 8 = 16.
        const int first = std::clamp(int(i), 0, 255);
        const int sx = (first % 16) * 8, sy = (first / 16) * 8;
        // Margin and size go together: twice the margin plus the size is 128. The sizes give whole
        // pixel scales for small squares: 3 sprites are 24 pixels, five times in 120; 5 are 40,
        // three times in 120; 4 are 32, four times in 128; 1 and 2 fit 112 fourteen and seven
        // times.
        const int margin = sprites == 3 || sprites == 5 ? 4 : sprites == 4 ? 0 : 8;
        const int size = sprites == 3 || sprites == 5 ? 120 : sprites == 4 ? 128 : 112;
        vemo_bitmap_ptr square(vemo_create_bitmap(side, side, 8));
        vemo_bitmap_ptr colours(vemo_create_bitmap(side, side, 32));
        if (!square || !colours) return;
        // The sprite pixels are copied out so that both their indices and their converted colours
        // are at hand below.
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
                vemo_row8(square.get(), y)[x] = uint8_t(vemo_getpixel(cart->gfx, sx + x, sy + y));
        ruma7_convert_bitmap(square.get(), colours.get(), const_cast<vemo_rgb_palette *>(palette));
        // Colour 0 is the transparent one unless -c names another.
        const int clear = c < 0 ? 0 : c;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                // Nearest-pixel scaling: for one sprite, x from 0 to 13 reads column 0 and x = 111
                // reads column 111 * 8 / 112 = 7.
                const int u = x * side / size, v = y * side / size;
                // Compared by palette index, not by colour, so another index that looks the same
                // stays opaque.
                const bool opaque = vemo_row8(square.get(), v)[u] != clear;
                vemo_row32(icon, margin + y)[margin + x] = opaque ? vemo_row32(colours.get(), v)[u] | 0xff000000u : 0;
            }
    } else if (cart && cart->label && cart->label->width == ICON_SIZE && cart->label->height == ICON_SIZE) {
        ruma7_convert_bitmap(cart->label, icon, const_cast<vemo_rgb_palette *>(palette));
        for (int y = 0; y < ICON_SIZE; y++)
            for (int x = 0; x < ICON_SIZE; x++) {
                uint32_t &p = vemo_row32(icon, y)[x];
                // Without -c the value is -1, which no index equals, and the label stays opaque
                // throughout.
                p = vemo_row8(cart->label, y)[x] == c ? 0 : p | 0xff000000u;
            }
    }
    generate_shadow(icon);
}

// Builds the whole file in memory: a header, the colours and a mask. An icon of the wrong shape
// gives an empty vector, which save_icns treats as failure. The bytes pushed come to 8 + 49548 +
// 16392 = 65948, and the header states ICNS_FILE_SIZE, so the two must agree.
std::vector<uint8_t> icns_file(const vemo_bitmap *icon) {
    std::vector<uint8_t> out;
    if (!icon || icon->bits_per_pixel != 32 || icon->width != ICON_SIZE || icon->height != ICON_SIZE) return out;
    out.reserve(ICNS_FILE_SIZE);
    auto tag = [&](const char *t) { out.insert(out.end(), t, t + 4); };
    // Numbers in this format are big-endian.
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(v >> s));
    };
    tag("icns");
    be32(ICNS_FILE_SIZE);
    tag("it32");
    // A chunk's length counts its own tag and length: 8 bytes, the 4 zero bytes that follow, and 3
    // channels of 128 rows of 129 bytes, 49536.
    be32(49548);
    be32(0);
    // The colours are stored one channel after the other, red, green, then blue, not pixel by
    // pixel.
    for (int channel = 16; channel >= 0; channel -= 8)
        for (int y = 0; y < ICON_SIZE; y++) {
            // The colour data is run-length coded, and a control byte of 127 announces 128 literal
            // bytes. Each row is thus one uncompressed run, which keeps the chunk's length fixed.
            out.push_back(127);
            for (int x = 0; x < ICON_SIZE; x++)
                out.push_back(uint8_t(vemo_row32(icon, y)[x] >> channel));
        }
    tag("t8mk");
    // 8 bytes of tag and length and one mask byte for each of the 16384 pixels.
    be32(16392);
    // The mask is all or nothing here: any alpha above 0 gives 255, shadow pixels included.
    for (int y = 0; y < ICON_SIZE; y++)
        for (int x = 0; x < ICON_SIZE; x++)
            out.push_back(vemo_row32(icon, y)[x] >> 24 ? 255 : 0);
    return out;
}

// 0 when written, 1 when the icon is unusable, the path is null or the write fails.
int save_icns(const vemo_bitmap *icon, const char *path) {
    const std::vector<uint8_t> bytes = icns_file(icon);
    return bytes.empty() || !path || vemo_replace_file(path, bytes.data(), bytes.size()) != 0 ? 1 : 0;
}

// Overwrites the icon's pixels inside the program's bytes, found by a marker, so the program keeps
// its size and layout. When the place cannot be found the program is left as it was and a debug
// line is logged; the export does not count that as a failure.
void inject_windows_icon(const vemo_bitmap *icon, vemo_file *program) {
    if (!icon || icon->bits_per_pixel != 32 || icon->width != ICON_SIZE || icon->height != ICON_SIZE || !program ||
        program->size < 17) {
        vemo_debug("export: couldn't find icon in exe\n");
        return;
    }
    const uint8_t *begin = program->data, *end = program->data + program->size;
    const uint8_t *marker = std::search(begin, end, std::begin(WINDOWS_ICON_MARKER), std::end(WINDOWS_ICON_MARKER));
    // The pixels are located by a fixed distance back from the marker. When the search found
    // nothing, this number is meaningless and the test on marker below discards it.
    const int64_t at = marker - begin - WINDOWS_ICON_BEFORE_MARKER;
    // The whole pixel block must lie inside the program.
    if (marker == end || at < 0 || at + WINDOWS_ICON_BYTES > program->size) {
        vemo_debug("export: couldn't find icon in exe\n");
        return;
    }
    uint8_t *p = program->data + at;
    // Windows icon bitmaps are stored bottom row first, each pixel as blue, green, red, alpha. The
    // loop writes 128 * 128 * 4 = 65536 bytes, which WINDOWS_ICON_BYTES must cover for the check
    // above to hold.
    for (int row = ICON_SIZE - 1; row >= 0; row--)
        for (int x = 0; x < ICON_SIZE; x++) {
            const uint32_t v = vemo_row32(icon, row)[x];
            *p++ = uint8_t(v);
            *p++ = uint8_t(v >> 8);
            *p++ = uint8_t(v >> 16);
            *p++ = uint8_t(v >> 24);
        }
}

// A null name is taken as empty, and a failed write is printed but not returned. export_bin uses
// plist_text directly, so that its write goes through the exporter and is counted.
void create_plist_file(const char *path, const char *name) {
    const std::string text = plist_text(name ? name : "");
    if (!path) return;
    if (vemo_replace_file(path, text.data(), text.size()) != 0)
        print(format("could not write %s (%s)", path, vemo_strerror(errno)), COLOUR_ERROR);
}

// Packs a folder's entries under the given prefix, calling itself for subfolders, and returns the
// number of failures; one unreadable entry does not stop the others. The folder descriptor stays
// the caller's. The path serves for messages only: entries are opened relative to the descriptor.
int add_to_zip_file(zip_archive *archive, int folder, const char *path, const char *prefix, int depth) {
    auto unreadable = [](const std::string &host) {
        std::printf("** export error: couldn't read: %s\n", host.c_str());
        return 1;
    };
    std::vector<std::string> names;
    // Opened a second time for the listing because closedir closes the descriptor it was given,
    // while the one passed in is still needed for the entries.
    const int listed = vemo_open_folder_at(folder, ".", false);
    DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        // fdopendir takes the descriptor over only when it succeeds.
        if (listed >= 0) ::close(listed);
        return unreadable(path);
    }
    while (const dirent *e = ::readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the archive's order depend on the names alone.
    std::sort(names.begin(), names.end());
    int failed = 0;
    for (const std::string &name : names) {
        const std::string entry = std::string(prefix) + name;
        const std::string host = std::string(path) + "/" + name;
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            failed += unreadable(host);
            continue;
        }
        // Symbolic links are not followed: the archive holds the folder's own tree.
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            // A folder too deep is left out, named: the rest of the tree is packed all the same.
            if (depth + 1 > ZIP_MAX_DEPTH) {
                // Reported but not counted, so a tree that is too deep does not by itself make the
                // export fail.
                std::printf("** export: not zipped (deeper than %d folders): %s\n", ZIP_MAX_DEPTH, host.c_str());
                continue;
            }
            const int sub = vemo_open_folder_at(folder, name.c_str(), false);
            if (sub < 0) {
                failed += unreadable(host);
                continue;
            }
            // An entry name ending in a slash is a folder in a zip archive. It is added before its
            // contents, and this way a folder with nothing in it is kept as well.
            const std::string inner = entry + "/";
            failed += zip_archive_add(archive, inner.c_str(), nullptr, 0, "", ZIP_LEVEL);
            failed += add_to_zip_file(archive, sub, host.c_str(), inner.c_str(), depth + 1);
            ::close(sub);
            continue;
        }
        buffer_ptr data(vemo_load_file_at(folder, name.c_str()));
        if (!data) {
            failed += unreadable(host);
            continue;
        }
        // The archive's executable bit goes by name: "game" and "game_64" get it for having no
        // dot, "game.exe" for its extension, "data.pod" does not. It is set after the load has
        // succeeded and right before the add, so a file that could not be read does not pass it to
        // the next one.
        if (name.find('.') == std::string::npos || name.find(".exe") != std::string::npos)
            mz_set_executable_bit_on_next_file();
        failed += zip_archive_add(archive, entry.c_str(), data->data, size_t(data->size), "", ZIP_LEVEL);
    }
    return failed;
}

// Builds the data pod, which the caller then owns, or returns null after dropping what was built.
// The resource pod is saved as it stands at the call, so the export's icon and title must already
// be in it.
cpod *generate_dat_file(const param_list0 &params, const export_sources &src) {
    const int saved_flag = cconfig.compress_pods;
    cconfig.compress_pods = 1;
    // Puts the global flag back on every way out, including the early returns below.
    struct restore_flag {
        int v;
        ~restore_flag() { cconfig.compress_pods = v; }
    } restore{saved_flag};
    // The order of the items is the boot cart, resources, font, working cart, then the named
    // carts. Three names on the command line give six items, since the first is the output name.
    pod_ptr pod(vemo_create_pod(4 + params.count));
    if (!pod) return nullptr;
    std::snprintf(pod->name, sizeof pod->name, "data");
    buffer_ptr boot(named_buffer("boot.rk"));
    buffer_ptr resources(named_buffer("resources.pod"));
    buffer_ptr font(named_buffer("font.pod"));
    if (!boot || !resources || !font || !src.boot_cart ||
        vemo_save_ruma7_cart_to_file(src.boot_cart, boot.get(), 0) != 0 ||
        vemo_save_pod_file("", src.resource_pod, resources.get()) != 0 ||
        vemo_save_pod_file("", src.font_pod, font.get()) != 0)
        return nullptr;
    // Each buffer is released to the pod, which owns it from here on, and rewound so that it is
    // read from its start.
    for (vemo_file *f : {boot.release(), resources.release(), font.release()}) {
        f->pos = 0;
        cpod_add_item(pod.get(), CPOD_FILE, f);
    }
    // Every cart goes in as an image, which holds the code as console bytes: what that does not
    // hold of each is said once the pod holds them all.
    std::vector<std::pair<std::string, int>> not_as_written;
    // Gathers and does not report yet, so an export that stops at a later cart does not first
    // print notes about the earlier ones.
    auto note_not_as_written = [&](const char *cart, const cart_load_errors &why) {
        if (const int lacks = storage_copy_not_as_written(why, false)) not_as_written.emplace_back(cart, lacks);
    };
    vemo_file *working = cart_image_item(src.working_cart, cart_item_name(src.cart_filename ? src.cart_filename : ""));
    if (!src.working_cart || !working) {
        vemo_destroy_buffer(working);
        print("failed: code block too large", COLOUR_ERROR);
        return nullptr;
    }
    cpod_add_item(pod.get(), CPOD_FILE, working);
    if (src.working_read) note_not_as_written(src.cart_filename ? src.cart_filename : "", *src.working_read);
    // Starts at 1 because names[0] is the output name; the cart number printed on failure is
    // therefore 1 for the first cart named after it.
    for (int k = 1; k < params.count; k++) {
        // Read as the player reads a cart (its load steps taken), and whole: a cart read in part
        // is refused with what was left out.
        const std::string path = host_path(params.names[k]);
        // An empty path was refused by host_path. It leaves reason at 0 and is reported as not
        // found, like a cart for which the read gives no reason.
        cart_load_errors why;
        int reason = 0;
        ruma7_cart_ptr cart(path.empty() ? nullptr : storage_read_cart_whole(path.c_str(), &why, &reason));
        if (!cart) {
            if (reason)
                print(format("could not read %s (%s)", params.names[k], vemo_strerror(reason)), COLOUR_ERROR);
            else
                print(format("** %s not found", params.names[k]), COLOUR_TEXT);
            return nullptr;
        }
        vemo_file *image = cart_image_item(cart.get(), cart_item_name(params.names[k]));
        if (!image) {
            print("failed: code block too large", COLOUR_ERROR);
            print(format("  (cart #%d)", k), COLOUR_ERROR);
            std::printf("%s\n", path.c_str());
            return nullptr;
        }
        cpod_add_item(pod.get(), CPOD_FILE, image);
        note_not_as_written(params.names[k], why);
    }
    if (src.not_as_written)
        for (const auto &[cart, lacks] : not_as_written) src.not_as_written(cart.c_str(), lacks);
    return pod.release();
}

namespace {

// A folder the export writes in, held open: every name below it is made and opened relative to
// it, never through a symbolic link, so nothing planted below the output folder can send the
// export elsewhere. A folder that could not be opened holds no descriptor; what would go in it
// is skipped (its failure was reported once).
struct out_dir {
    // -1 means not open; the destructor and the bool test go by this.
    int fd = -1;
    std::string path;  // host path, for messages
    std::string shown; // path from the output folder, for the missing programs
    out_dir() = default;
    out_dir(int f, std::string p, std::string s) : fd(f), path(std::move(p)), shown(std::move(s)) {}
    // The descriptor is taken out of the source, so it is closed once.
    out_dir(out_dir &&o) noexcept : fd(std::exchange(o.fd, -1)), path(std::move(o.path)), shown(std::move(o.shown)) {}
    // Swapping hands the old descriptor to the temporary on the right, which closes it at the end
    // of the statement. exporter::folders relies on this when it steps from a folder to the one
    // inside it.
    out_dir &operator=(out_dir &&o) noexcept {
        std::swap(fd, o.fd);
        std::swap(path, o.path);
        std::swap(shown, o.shown);
        return *this;
    }
    out_dir(const out_dir &) = delete;
    ~out_dir() {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// Does not double a slash already there, and an empty folder adds none: "" and "linux" give
// "linux".
std::string joined(const std::string &folder, const std::string &name) {
    return folder.empty() ? name : folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The output folder opened, and only when it is the folder inside the root folder that its path
// names: the path was checked before the open, so a link swapped in meanwhile is caught here.
// Otherwise none, errno the reason (EPERM for a folder that is not the one named).
out_dir open_output_folder(const std::string &path) {
    out_dir dir(vemo_open_folder(path.c_str()), path, "");
    if (!dir) return dir;
    char real[PATH_MAX];
    struct stat opened, named;
    // realpath resolves every link in the path, and the result must lie inside the root folder.
    // Equal device and inode numbers then prove that the open descriptor is that same folder.
    if (!::realpath(path.c_str(), real) || !vemo_path_stays_inside(real, pstate.root_folder[0] ? pstate.root_folder : ".") ||
        ::stat(real, &named) != 0 || ::fstat(dir.fd, &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        errno = EPERM;
        return out_dir(-1, path, "");
    }
    return dir;
}

// Writes the output and keeps the tally: failed counts what could not be written or read, missing
// names the player programs the bundle lacked. Its methods do nothing in a folder that is not
// open, so a folder that failed is counted once and not again for each file in it. It refers to
// the parameters, which must outlive it.
struct exporter {
    const param_list0 &params;
    export_result result;

    // A file or folder not written, with the reason when one is known (error 0: none).
    void could_not_write(const std::string &path, int error = 0) {
        print(error ? format("could not write %s (%s)", path.c_str(), vemo_strerror(error))
                    : format("could not write %s", path.c_str()),
              COLOUR_ERROR);
        result.failed++;
    }
    // The folder name inside dir, made when missing, its stale temporaries removed.
    out_dir folder(const out_dir &dir, const std::string &name) {
        // The paths are filled in even when the folder cannot be opened, because program still
        // names its missing items by them.
        out_dir sub(-1, joined(dir.path, name), joined(dir.shown, name));
        if (!dir) return sub;
        sub.fd = vemo_open_folder_at(dir.fd, name.c_str(), true);
        if (sub)
            vemo_remove_stale_temporaries_at(sub.fd);
        else
            could_not_write(sub.path, errno);
        return sub;
    }
    // The folders of a relative path, one inside the other.
    out_dir folders(const out_dir &base, const std::string &rel) {
        // "a/b" makes "a" in the base, then "b" in "a", and returns "b". If one step fails, the
        // following ones do nothing and the result is not open. The path must have no empty part.
        out_dir at(-1, base.path, base.shown);
        const out_dir *from = &base;
        for (size_t a = 0;;) {
            const size_t b = std::min(rel.find('/', a), rel.size());
            // The call has finished with *from before the assignment replaces at, so from may
            // point to at.
            at = folder(*from, rel.substr(a, b - a));
            from = &at;
            if (b == rel.size()) return at;
            a = b + 1;
        }
    }
    bool write(const out_dir &dir, const std::string &name, const void *data, size_t size, unsigned mode = 0644) {
        // No message here: the folder's own failure has been printed.
        if (!dir) return false;
        if (export_replace_file_at(dir.fd, name.c_str(), data, size, mode) == 0) return true;
        could_not_write(joined(dir.path, name), errno);
        return false;
    }
    // A template item; one the bundle lacks is written as "empty" and named in the result.
    void program(const out_dir &dir, const std::string &name, const vemo_file *item, unsigned mode) {
        if (item && item->size > 0) {
            write(dir, name, item->data, size_t(item->size), mode);
            return;
        }
        // Noted even when the folder is not open, so the result lists the same missing programs
        // either way.
        result.missing.push_back(joined(dir.shown, name));
        write(dir, name, EMPTY_ITEM, 5, mode);
    }
    // The extra file of -e, copied into the folder.
    void extras(const out_dir &dir) {
        // Runs once for each of the four platform folders, so a file that cannot be copied counts
        // once for each folder that is open.
        if (!params.e_text[0] || !dir) return;
        const std::string from = host_path(params.e_text);
        const std::string name = file_part(params.e_text);
        // The file comes from where -e says, but in the output it has just its plain name, without
        // folders. It is read only where the storage rules allow a cart to be read.
        if (from.empty() || !plain_name(name) || !storage_may_read_cart(from.c_str())) {
            could_not_write(name);
            return;
        }
        buffer_ptr data(vemo_load_file(from.c_str()));
        if (!data) {
            print(format("** %s not found", params.e_text), COLOUR_TEXT);
            result.failed++;
            return;
        }
        write(dir, name, data->data, size_t(data->size));
    }
    // The framework's files from its pod (the items' names are paths after one leading character)
    // into the folder itself, Versions/A and Versions/Current; the first skips _CodeSignature.
    void osx_framework(const out_dir &fw, vemo_file *framework) {
        pod_ptr pod;
        if (framework && framework->size > 0) {
            // The item is itself a pod; reading starts at pos, so it is rewound first.
            framework->pos = 0;
            pod.reset(vemo_load_pod_file("", framework));
        }
        if (!pod || pod->count == 0) {
            result.missing.push_back(fw.shown);
            return;
        }
        const out_dir versions = folder(fw, "Versions");
        const out_dir a = folder(versions, "A"), current = folder(versions, "Current");
        // Current is a real folder with a full copy, not a link to A: add_to_zip_file leaves links
        // out, so a link would be absent from the archive.
        const out_dir *passes[] = {&fw, &a, &current};
        for (int pass = 0; pass < 3; pass++)
            for (int k = 0; k < pod->count; k++) {
                auto *item = static_cast<vemo_file *>(cpod_get_item(pod.get(), k, CPOD_FILE));
                if (!item || std::strlen(item->name) < 2) continue;
                const std::string rel = item->name + 1;
                if (pass == 0 && rel.find("_CodeSignature") != std::string::npos) continue;
                // A path inside the framework folder only.
                bool safe = true;
                // Checks the path part by part. Running up to and including the end makes a
                // trailing slash give an empty part: "a/" is seen as "a" and "", and is refused.
                for (size_t s = 0; safe && s <= rel.size();) {
                    const size_t e = std::min(rel.find('/', s), rel.size());
                    const std::string part = rel.substr(s, e - s);
                    safe = !part.empty() && part != "." && part != ".." && storage_name_is_clean(part.c_str(), part.size());
                    s = e + 1;
                }
                if (!safe) continue;
                const size_t slash = rel.rfind('/');
                const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
                // Held in a variable of its own because where may refer to it: the folder must
                // stay open until the write below is done.
                const out_dir inner = slash == std::string::npos ? out_dir(-1, "", "") : folders(*passes[pass], rel.substr(0, slash));
                const out_dir &where = slash == std::string::npos ? *passes[pass] : inner;
                // An item without bytes stands for a folder. Files above 1048576 bytes are written
                // as executable, since the pod's items bring no mode with them here.
                if (item->size <= 0)
                    folder(where, leaf);
                else
                    write(where, leaf, item->data, size_t(item->size), item->size > 1024 * 1024 ? 0755 : 0644);
            }
    }
};

} // namespace

// All refusals over the arguments, the icon or the carts come before anything is written.
// Afterwards the export runs to its end and the result tells what failed; ok needs no missing
// program and no failure.
export_result export_bin(const char *text, const export_sources &src) {
    param_list_ptr params = extract_parameters(text);
    if (!params) return {};
    if (params->count == 0) {
        print("no output file", COLOUR_ERROR);
        return {};
    }
    const bool labelled = src.working_cart && src.working_cart->label;
    // Needs a label or -i up front, as make_export_icon has no other source to draw from.
    if (!labelled && params->option['i'] < 0) {
        print("no icon found", COLOUR_ERROR);
        print("please capture a label or use -i", COLOUR_TEXT);
        return {};
    }
    // The count stands for carts as well: the output name takes the place of the working cart, and
    // each further name is one more cart.
    if (params->count > EXPORT_MAX_CARTS) {
        print(format("too many carts! max: %d", EXPORT_MAX_CARTS), COLOUR_ERROR);
        return {};
    }
    if (params->count > 1) print(format("exporting %d carts", params->count), COLOUR_TEXT);

    // Where it goes: the output name's folder part as a console path, its name part a plain name.
    const std::string out_name = params->names[0];
    const std::string name = file_part(out_name);
    const std::string out_folder = host_path(folder_part(out_name));
    if (!plain_name(name) || out_folder.empty()) {
        print("bad argument", COLOUR_ERROR);
        return {};
    }

    // Both belong to the resource pod. The icon is drawn into the pod's own bitmap so that the
    // saved resources carry it.
    auto *icon = static_cast<vemo_bitmap *>(cpod_get_item(src.resource_pod, 6, CPOD_BITMAP));
    auto *palette = static_cast<vemo_rgb_palette *>(cpod_get_item(src.resource_pod, 1, CPOD_PALETTE));
    if (!icon || icon->bits_per_pixel != 32 || icon->width != ICON_SIZE || icon->height != ICON_SIZE || !palette) {
        print("no icon found", COLOUR_ERROR);
        return {};
    }
    // The running console keeps its own icon and title: both are put back after the export.
    vemo_bitmap_ptr old_icon(vemo_create_bitmap(ICON_SIZE, ICON_SIZE, 32));
    if (!old_icon) return {};
    vemo_blit(icon, old_icon.get(), 0, 0, 0, 0, ICON_SIZE, ICON_SIZE);
    // Declared after old_icon, so it is destroyed first and the copy still exists when it is
    // blitted back, whichever return is taken.
    struct icon_back {
        vemo_bitmap *icon, *old;
        ~icon_back() { vemo_blit(old, icon, 0, 0, 0, 0, ICON_SIZE, ICON_SIZE); }
    } put_icon_back{icon, old_icon.get()};
    make_export_icon(*params, src.working_cart, palette, icon);

    // May stay null; the programs are then listed as missing, with the word "empty" in their
    // place.
    pod_ptr bundle;
    if (auto *h = static_cast<vemo_file *>(cpod_get_item(src.root_pod, TEMPLATE_BUNDLE_ITEM, CPOD_FILE))) {
        h->pos = 0;
        bundle.reset(vemo_load_pod_file("", h));
    }

    exporter x{*params, {}};
    // The carts are read before anything is made: one that cannot be read whole writes nothing.
    std::string old_title;
    const bool titled = set_title(src.resource_pod, name, &old_title);
    pod_ptr data(generate_dat_file(*params, src));
    // Done before the result is looked at, so the console gets its title back after a failed pack
    // too.
    if (titled) put_back(src.resource_pod, old_title);
    if (!data) return x.result;

    const out_dir out = open_output_folder(out_folder);
    if (!out) {
        x.could_not_write(out_folder, errno);
        return x.result;
    }
    const out_dir bin = x.folder(out, name + ".bin");
    if (!bin) return x.result;
    print(name + ".bin", COLOUR_NOTE);
    // The data pod's bytes, the same in every folder.
    buffer_ptr pod_bytes(vemo_create_buffer(0));
    {
        const int saved = cconfig.compress_pods;
        cconfig.compress_pods = 1;
        // On failure the buffer is dropped, and save_data then reports data.pod in each platform
        // folder.
        if (pod_bytes && vemo_save_pod_file("", data.get(), pod_bytes.get()) != 0) pod_bytes.reset();
        cconfig.compress_pods = saved;
    }
    auto save_data = [&](const out_dir &folder) {
        if (!pod_bytes)
            x.could_not_write(joined(folder.path, "data.pod"));
        else
            x.write(folder, "data.pod", pod_bytes->data, size_t(pod_bytes->size));
    };
    uint8_t *png = nullptr;
    size_t png_size = 0;
    const bool png_made = vemo_encode_png(icon, &png, &png_size) == 0;
    // Frees the encoded picture on return; save_png goes on using the plain pointer until then.
    const std::unique_ptr<uint8_t, decltype(&std::free)> png_block(png, &std::free);
    auto save_png = [&](const out_dir &folder) {
        if (!png_made)
            x.could_not_write(joined(folder.path, name + ".png"));
        else
            x.write(folder, name + ".png", png, png_size);
    };
    // Common start of each platform: make the folder, print its heading, then copy the -e file.
    // That file goes in first, so one the export writes later under the same name takes its place.
    auto platform = [&](const std::string &folder, const char *label) {
        out_dir dir = x.folder(bin, folder);
        print(label, COLOUR_HEADING);
        show(src);
        x.extras(dir);
        return dir;
    };
    cpod *tpl = bundle.get();

    const out_dir windows_dir = platform("windows", "windows");
    {
        save_data(windows_dir);
        vemo_file *program = template_item(tpl, TEMPLATE_WINDOWS);
        buffer_ptr copy;
        // The icon goes into a copy, which leaves the bundle's own program as it was loaded. A
        // missing program leaves copy null, and program then writes the placeholder.
        if (program && program->size > 0) {
            copy.reset(vemo_create_buffer(program->size));
            if (copy) {
                cbuffer_add_data(copy.get(), program->data, program->size);
                inject_windows_icon(icon, copy.get());
            }
        }
        x.program(windows_dir, name + ".exe", copy.get(), PROGRAM_MODE);
        x.program(windows_dir, "SDL2.dll", template_item(tpl, TEMPLATE_SDL2_DLL), 0644);
    }
    const out_dir linux_dir = platform("linux", "linux");
    save_data(linux_dir);
    x.program(linux_dir, name, template_item(tpl, TEMPLATE_LINUX), PROGRAM_MODE);
    save_png(linux_dir);

    const out_dir app = platform(name + ".app", "osx");
    {
        const out_dir contents = x.folder(app, "Contents");
        const out_dir macos = x.folder(contents, "MacOS");
        const out_dir resources = x.folder(contents, "Resources");
        const out_dir frameworks = x.folder(contents, "Frameworks");
        const out_dir framework = x.folder(frameworks, "SDL2.framework");
        // The data pod lies beside the program in MacOS, as it does on the other platforms.
        save_data(macos);
        x.program(macos, name, template_item(tpl, TEMPLATE_OSX), PROGRAM_MODE);
        const std::vector<uint8_t> icns = icns_file(icon);
        x.write(resources, name + ".icns", icns.data(), icns.size());
        x.osx_framework(framework, template_item(tpl, TEMPLATE_OSX_FRAMEWORK));
        const std::string plist = plist_text(name);
        x.write(contents, "Info.plist", plist.data(), plist.size());
    }
    const out_dir raspi_dir = platform("raspi", "raspi");
    save_data(raspi_dir);
    x.program(raspi_dir, name, template_item(tpl, TEMPLATE_RASPI), PROGRAM_MODE);
    x.program(raspi_dir, name + "_dyn", template_item(tpl, TEMPLATE_RASPI_DYN), PROGRAM_MODE);
    x.program(raspi_dir, name + "_64", template_item(tpl, TEMPLATE_RASPI_64), PROGRAM_MODE);
    save_png(raspi_dir);

    // For the name "game", "game_windows.zip" holds its files under "game_windows/", while
    // "game_osx.zip" holds "game.app/" so that it unpacks as an application. Packing reads the
    // folders back from disk, so they must be complete by now.
    const struct {
        const char *suffix, *prefix_format;
        const out_dir &folder;
    } archives[] = {{"_windows.zip", "%s_windows/", windows_dir},
                    {"_linux.zip", "%s_linux/", linux_dir},
                    {"_osx.zip", "%s.app/", app},
                    {"_raspi.zip", "%s_raspi/", raspi_dir}};
    for (const auto &a : archives) {
        const std::string archive = name + a.suffix;
        print(archive, COLOUR_NOTE);
        show(src);
        // A folder that could not be made has nothing to pack; its failure was reported.
        if (!a.folder) continue;
        mz_set_force_create_new_file();
        // Cleared so that a failure that sets no errno is printed without a reason left over from
        // an earlier call; the same goes for the close below.
        errno = 0;
        zip_archive *zip = zip_archive_open(bin.fd, archive.c_str());
        if (!zip) {
            x.could_not_write(joined(bin.path, archive), errno);
            continue;
        }
        const std::string prefix = format(a.prefix_format, name.c_str());
        // Failures inside the tree are added to the tally, and the archive is still closed with
        // what it holds.
        x.result.failed += add_to_zip_file(zip, a.folder.fd, a.folder.path.c_str(), prefix.c_str(), 0);
        errno = 0;
        if (zip_archive_close(zip) != 0) x.could_not_write(joined(bin.path, archive), errno);
    }
    if (!x.result.missing.empty())
        print(format("%d player programs missing", int(x.result.missing.size())), COLOUR_ERROR);
    if (x.result.failed > 0) print(format("%d files not written", x.result.failed), COLOUR_ERROR);
    x.result.ok = x.result.missing.empty() && x.result.failed == 0;
    if (x.result.ok) print("ok", COLOUR_TEXT);
    return x.result;
}
