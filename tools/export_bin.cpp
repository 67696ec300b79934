// The binary exporter.
#include "tools/export_bin.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <string>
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
#include "hardware/draw_state.h"
#include "tools/zip_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int ZIP_LEVEL = 9;
constexpr int ZIP_MAX_DEPTH = 32;
constexpr const char *EMPTY_ITEM = "empty";
constexpr mode_t PROGRAM_MODE = 0775;
constexpr int ICON_SIZE = 128;

struct pod_deleter {
    void operator()(cpod *p) const { vemo_destroy_pod(p); }
};
using pod_ptr = std::unique_ptr<cpod, pod_deleter>;
struct buffer_deleter {
    void operator()(vemo_file *f) const { vemo_destroy_buffer(f); }
};
using buffer_ptr = std::unique_ptr<vemo_file, buffer_deleter>;

void print(const std::string &text, int colour) { cart_service.print(text.c_str(), colour); }

template <typename... A> std::string format(const char *f, A... a) {
    char out[2048];
    std::snprintf(out, sizeof out, f, a...);
    return out;
}

bool is_flag(int letter) { return std::strchr("wltfj", letter) != nullptr; }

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
    if (name.empty() || name[0] == '.' || name[0] == '-' || name.size() > 200) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == ' ' || c == '-' || c == '.' || c == '@' || c == '_')) return false;
    return true;
}

// The host path of a console path, relative to the current folder; empty when the console path
// rules refuse it.
std::string host_path(const std::string &console_path) {
    if (!storage_name_is_clean(console_path.c_str(), console_path.size())) return "";
    return resolve_to_host_filename(console_path.empty() ? "." : console_path.c_str());
}

std::string file_part(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_part(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The data pod's name of a cart file: its file name, a ".png" extension dropped, at most 63
// characters.
std::string cart_item_name(const std::string &path) {
    std::string name = file_part(path);
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".png") == 0) name.resize(name.size() - 4);
    if (name.size() > 63) name.resize(63);
    return name;
}

vemo_file *named_buffer(const std::string &name) {
    vemo_file *f = vemo_create_buffer(0);
    if (f) std::snprintf(f->name, sizeof f->name, "%s", name.c_str());
    return f;
}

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

// Writes bytes as a program or data file; a missing or empty item becomes "empty".
void save_binary_file(const std::string &path, const vemo_file *data, bool program) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        print(format("could not write %s", path.c_str()), COLOUR_ERROR);
        return;
    }
    bool ok;
    if (data && data->size > 0)
        ok = std::fwrite(data->data, 1, size_t(data->size), f) == size_t(data->size);
    else
        ok = std::fwrite(EMPTY_ITEM, 1, 5, f) == 5;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) print(format("could not write %s", path.c_str()), COLOUR_ERROR);
    if (program) chmod(path.c_str(), PROGRAM_MODE);
}

vemo_file *template_item(cpod *bundle, int k) { return static_cast<vemo_file *>(cpod_get_item(bundle, k, CPOD_FILE)); }

// The resource pod's title text (its string table's fourth string) replaced; the old table text
// is kept in *old to put back.
bool set_title(cpod *resource_pod, const std::string &title, std::string *old) {
    auto *h = static_cast<vemo_file *>(cpod_get_item(resource_pod, 4, CPOD_FILE));
    if (!h) return false;
    old->assign(reinterpret_cast<const char *>(h->data), size_t(std::max(h->size, 0)));
    h->pos = 0;
    vemo_stable *table = vemo_load_stable_from_file(h);
    if (!table) return false;
    std::string text;
    for (int k = 0; k < table->key_count; k++) {
        const int first = table->starts[k];
        const int end = k + 1 < table->key_count ? table->starts[k + 1] : table->string_count;
        text += std::string(table->keys[k]) + "\n{\n";
        for (int i = first; i < end; i++)
            text += "\t\"" + (i == 3 ? title : std::string(table->strings[i])) + "\"\n";
        text += "}\n";
    }
    vemo_destroy_stable(table);
    vemo_clear_buffer(h);
    cbuffer_add_data(h, text.data(), int(text.size()));
    h->pos = 0;
    return true;
}

void put_back(cpod *resource_pod, const std::string &old) {
    auto *h = static_cast<vemo_file *>(cpod_get_item(resource_pod, 4, CPOD_FILE));
    if (!h) return;
    vemo_clear_buffer(h);
    cbuffer_add_data(h, old.data(), int(old.size()));
    h->pos = 0;
}

void write_text(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        print(format("could not write %s", path.c_str()), COLOUR_ERROR);
        return;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) print(format("could not write %s", path.c_str()), COLOUR_ERROR);
}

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

void save_extras(const std::string &folder, const param_list0 &params) {
    if (!params.e_text[0]) return;
    const std::string from = host_path(params.e_text);
    const std::string name = file_part(params.e_text);
    if (from.empty() || !plain_name(name) || !storage_may_read_cart(from.c_str())) {
        print(format("could not write %s", name.c_str()), COLOUR_ERROR);
        return;
    }
    buffer_ptr data(vemo_load_file(from.c_str()));
    if (!data) {
        print(format("** %s not found", params.e_text), COLOUR_TEXT);
        return;
    }
    save_binary_file(folder + "/" + name, data.get(), false);
}

void show(const export_sources &src) {
    if (src.show_screen) src.show_screen();
}

} // namespace

param_list_ptr extract_parameters(const char *text) {
    auto params = std::make_unique<param_list0>();
    std::memset(params.get(), 0, sizeof(param_list0));
    std::fill(std::begin(params->option), std::end(params->option), -1);
    std::string copy = text ? text : "";
    int waiting = 0;
    size_t at = 0;
    while (at < copy.size()) {
        const size_t end = copy.find_first_of(" ,", at);
        const std::string word = copy.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? copy.size() : end + 1;
        if (word.empty()) continue;
        if (waiting) {
            params->option[waiting] = decimal(word.c_str());
            if (waiting == 'p') std::snprintf(params->p_text, sizeof params->p_text, "%s", word.c_str());
            if (waiting == 'e') std::snprintf(params->e_text, sizeof params->e_text, "%s", word.c_str());
            waiting = 0;
        } else if (word[0] == '-') {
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
            std::snprintf(params->names[params->count++], sizeof params->names[0], "%s", word.c_str());
        }
    }
    return params;
}

void generate_shadow(vemo_bitmap *icon) {
    if (!icon || icon->bits_per_pixel != 32) return;
    const int w = icon->width, h = icon->height;
    // The shadow is cast by the shape as it was: read from a copy.
    std::vector<uint32_t> was(size_t(w) * size_t(h));
    for (int y = 0; y < h; y++)
        std::memcpy(&was[size_t(y) * size_t(w)], vemo_row32(icon, y), size_t(w) * 4);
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
                    const int nx = x - 2 + dx, ny = y - 2 + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    if (was[size_t(ny) * size_t(w) + size_t(nx)] >> 24) lit += 2048 / std::max(1, dx * dx + dy * dy);
                }
            const uint32_t alpha = uint32_t(80 * lit / all);
            vemo_row32(icon, y)[x] = (alpha << 24) | (old & 0x100820u);
        }
}

void make_export_icon(const param_list0 &params, const ruma7_cart *cart, const vemo_rgb_palette *palette,
                      vemo_bitmap *icon) {
    if (!icon || icon->bits_per_pixel != 32 || icon->width != ICON_SIZE || icon->height != ICON_SIZE) return;
    vemo_clear_bitmap(icon);
    const int32_t i = params.option['i'], s = params.option['s'], c = params.option['c'];
    if (cart && i >= 0 && s != 0 && s >= -1) {
        // Sprites from the sheet: at most the sheet's width of them.
        const int sprites = std::clamp(s == -1 ? 1 : int(s), 1, 16);
        const int side = sprites * 8;
        const int first = std::clamp(int(i), 0, 255);
        const int sx = (first % 16) * 8, sy = (first / 16) * 8;
        const int margin = sprites == 3 || sprites == 5 ? 4 : sprites == 4 ? 0 : 8;
        const int size = sprites == 3 || sprites == 5 ? 120 : sprites == 4 ? 128 : 112;
        vemo_bitmap_ptr square(vemo_create_bitmap(side, side, 8));
        vemo_bitmap_ptr colours(vemo_create_bitmap(side, side, 32));
        if (!square || !colours) return;
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
                vemo_row8(square.get(), y)[x] = uint8_t(vemo_getpixel(cart->gfx, sx + x, sy + y));
        ruma7_convert_bitmap(square.get(), colours.get(), const_cast<vemo_rgb_palette *>(palette));
        const int clear = c < 0 ? 0 : c;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const int u = x * side / size, v = y * side / size;
                const bool opaque = vemo_row8(square.get(), v)[u] != clear;
                vemo_row32(icon, margin + y)[margin + x] = opaque ? vemo_row32(colours.get(), v)[u] | 0xff000000u : 0;
            }
    } else if (cart && cart->label && cart->label->width == ICON_SIZE && cart->label->height == ICON_SIZE) {
        ruma7_convert_bitmap(cart->label, icon, const_cast<vemo_rgb_palette *>(palette));
        for (int y = 0; y < ICON_SIZE; y++)
            for (int x = 0; x < ICON_SIZE; x++) {
                uint32_t &p = vemo_row32(icon, y)[x];
                p = vemo_row8(cart->label, y)[x] == c ? 0 : p | 0xff000000u;
            }
    }
    generate_shadow(icon);
}

int save_icns(const vemo_bitmap *icon, const char *path) {
    if (!icon || icon->bits_per_pixel != 32 || icon->width != ICON_SIZE || icon->height != ICON_SIZE) return 1;
    std::vector<uint8_t> out;
    out.reserve(ICNS_FILE_SIZE);
    auto tag = [&](const char *t) { out.insert(out.end(), t, t + 4); };
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(v >> s));
    };
    tag("icns");
    be32(ICNS_FILE_SIZE);
    tag("it32");
    be32(49548);
    be32(0);
    for (int channel = 16; channel >= 0; channel -= 8)
        for (int y = 0; y < ICON_SIZE; y++) {
            out.push_back(127);
            for (int x = 0; x < ICON_SIZE; x++)
                out.push_back(uint8_t(vemo_row32(icon, y)[x] >> channel));
        }
    tag("t8mk");
    be32(16392);
    for (int y = 0; y < ICON_SIZE; y++)
        for (int x = 0; x < ICON_SIZE; x++)
            out.push_back(vemo_row32(icon, y)[x] >> 24 ? 255 : 0);
    FILE *f = std::fopen(path, "wb");
    if (!f) return 1;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

void inject_windows_icon(const vemo_bitmap *icon, vemo_file *program) {
    if (!icon || icon->bits_per_pixel != 32 || icon->width != ICON_SIZE || icon->height != ICON_SIZE || !program ||
        program->size < 17) {
        vemo_debug("export: couldn't find icon in exe\n");
        return;
    }
    const uint8_t *begin = program->data, *end = program->data + program->size;
    const uint8_t *marker = std::search(begin, end, std::begin(WINDOWS_ICON_MARKER), std::end(WINDOWS_ICON_MARKER));
    const int64_t at = marker - begin - WINDOWS_ICON_BEFORE_MARKER;
    // The whole pixel block must lie inside the program.
    if (marker == end || at < 0 || at + WINDOWS_ICON_BYTES > program->size) {
        vemo_debug("export: couldn't find icon in exe\n");
        return;
    }
    uint8_t *p = program->data + at;
    for (int row = ICON_SIZE - 1; row >= 0; row--)
        for (int x = 0; x < ICON_SIZE; x++) {
            const uint32_t v = vemo_row32(icon, row)[x];
            *p++ = uint8_t(v);
            *p++ = uint8_t(v >> 8);
            *p++ = uint8_t(v >> 16);
            *p++ = uint8_t(v >> 24);
        }
}

void save_osx_framework(const char *folder, vemo_file *framework) {
    if (!folder || !framework) return;
    framework->pos = 0;
    pod_ptr pod(vemo_load_pod_file("", framework));
    if (!pod) return;
    const std::string base = folder;
    for (const char *sub : {"/Versions", "/Versions/A", "/Versions/Current"})
        vemo_mkdir((base + sub).c_str());
    const char *passes[] = {"/", "/Versions/A/", "/Versions/Current/"};
    for (int pass = 0; pass < 3; pass++)
        for (int k = 0; k < pod->count; k++) {
            auto *item = static_cast<vemo_file *>(cpod_get_item(pod.get(), k, CPOD_FILE));
            if (!item || std::strlen(item->name) < 2) continue;
            const std::string rel = item->name + 1;
            if (pass == 0 && rel.find("_CodeSignature") != std::string::npos) continue;
            // A path inside the framework folder only.
            bool safe = rel[0] != '/';
            for (size_t a = 0; safe && a <= rel.size();) {
                size_t b = rel.find('/', a);
                if (b == std::string::npos) b = rel.size();
                const std::string part = rel.substr(a, b - a);
                safe = part != "." && part != ".." && storage_name_is_clean(part.c_str(), part.size());
                a = b + 1;
            }
            if (!safe) continue;
            const std::string path = base + passes[pass] + rel;
            if (item->size <= 0) {
                vemo_mkdir(path.c_str());
                continue;
            }
            FILE *f = std::fopen(path.c_str(), "wb");
            if (!f) {
                print(format("could not write %s", path.c_str()), COLOUR_ERROR);
                continue;
            }
            const bool ok = std::fwrite(item->data, 1, size_t(item->size), f) == size_t(item->size);
            if (std::fclose(f) != 0 || !ok) print(format("could not write %s", path.c_str()), COLOUR_ERROR);
            if (item->size > 1024 * 1024) chmod(path.c_str(), 0755);
        }
}

void create_plist_file(const char *path, const char *name) { write_text(path, plist_text(name)); }

int add_to_zip_file(const char *archive, const char *folder, const char *prefix, int depth) {
    if (depth > ZIP_MAX_DEPTH) return 1;
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(folder, ec))
        entries.push_back(e);
    std::sort(entries.begin(), entries.end());
    int failed = 0;
    for (const fs::directory_entry &e : entries) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const std::string entry = std::string(prefix) + name;
        // Symbolic links are not followed: the archive holds the folder's own tree.
        if (e.is_symlink(ec)) continue;
        if (e.is_directory(ec)) {
            const std::string sub = entry + "/";
            failed += zip_add_mem_to_archive_file_in_place(archive, sub.c_str(), nullptr, 0, "", ZIP_LEVEL);
            failed += add_to_zip_file(archive, e.path().c_str(), sub.c_str(), depth + 1);
            continue;
        }
        buffer_ptr data(e.is_regular_file(ec) ? vemo_load_file(e.path().c_str()) : nullptr);
        if (!data) {
            std::printf("** export error: couldn't read: %s\n", e.path().c_str());
            failed++;
            continue;
        }
        if (name.find('.') == std::string::npos || name.find(".exe") != std::string::npos)
            mz_set_executable_bit_on_next_file();
        failed += zip_add_mem_to_archive_file_in_place(archive, entry.c_str(), data->data, size_t(data->size), "",
                                                       ZIP_LEVEL);
    }
    return failed;
}

cpod *generate_dat_file(const param_list0 &params, const export_sources &src) {
    const int saved_flag = cconfig.compress_pods;
    cconfig.compress_pods = 1;
    struct restore_flag {
        int v;
        ~restore_flag() { cconfig.compress_pods = v; }
    } restore{saved_flag};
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
    for (vemo_file *f : {boot.release(), resources.release(), font.release()}) {
        f->pos = 0;
        cpod_add_item(pod.get(), CPOD_FILE, f);
    }
    vemo_file *working = cart_image_item(src.working_cart, cart_item_name(src.cart_filename ? src.cart_filename : ""));
    if (!src.working_cart || !working) {
        vemo_destroy_buffer(working);
        print("failed: code block too large", COLOUR_ERROR);
        return nullptr;
    }
    cpod_add_item(pod.get(), CPOD_FILE, working);
    for (int k = 1; k < params.count; k++) {
        const std::string path = host_path(params.names[k]);
        ruma7_cart_ptr cart(path.empty() ? nullptr : load_ruma7_cart_any_format(path.c_str()));
        if (!cart) {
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
    }
    return pod.release();
}

void export_bin(const char *text, const export_sources &src) {
    param_list_ptr params = extract_parameters(text);
    if (!params) return;
    if (params->count == 0) {
        print("no output file", COLOUR_ERROR);
        return;
    }
    const bool labelled = src.working_cart && src.working_cart->label;
    if (!labelled && params->option['i'] < 0) {
        print("no icon found", COLOUR_ERROR);
        print("please capture a label or use -i", COLOUR_TEXT);
        return;
    }
    if (params->count > EXPORT_MAX_CARTS) {
        print(format("too many carts! max: %d", EXPORT_MAX_CARTS), COLOUR_ERROR);
        return;
    }
    if (params->count > 1) print(format("exporting %d carts", params->count), COLOUR_TEXT);

    // Where it goes: the output name's folder part as a console path, its name part a plain name.
    const std::string out_name = params->names[0];
    const std::string name = file_part(out_name);
    std::string out_folder = host_path(folder_part(out_name));
    if (!plain_name(name) || out_folder.empty()) {
        print("bad argument", COLOUR_ERROR);
        return;
    }
    if (out_folder.back() != '/') out_folder += '/';

    auto *icon = static_cast<vemo_bitmap *>(cpod_get_item(src.resource_pod, 6, CPOD_BITMAP));
    auto *palette = static_cast<vemo_rgb_palette *>(cpod_get_item(src.resource_pod, 1, CPOD_PALETTE));
    if (!icon || icon->bits_per_pixel != 32 || icon->width != ICON_SIZE || icon->height != ICON_SIZE || !palette) {
        print("no icon found", COLOUR_ERROR);
        return;
    }
    // The running console keeps its own icon and title: both are put back after the export.
    vemo_bitmap_ptr old_icon(vemo_create_bitmap(ICON_SIZE, ICON_SIZE, 32));
    if (!old_icon) return;
    vemo_blit(icon, old_icon.get(), 0, 0, 0, 0, ICON_SIZE, ICON_SIZE);
    make_export_icon(*params, src.working_cart, palette, icon);

    pod_ptr bundle;
    if (auto *h = static_cast<vemo_file *>(cpod_get_item(src.root_pod, TEMPLATE_BUNDLE_ITEM, CPOD_FILE))) {
        h->pos = 0;
        bundle.reset(vemo_load_pod_file("", h));
    }

    const std::string dir = out_folder + name + ".bin";
    vemo_mkdir(dir.c_str());
    print(name + ".bin", COLOUR_NOTE);

    std::string old_title;
    const bool titled = set_title(src.resource_pod, name, &old_title);
    pod_ptr data(generate_dat_file(*params, src));
    if (titled) put_back(src.resource_pod, old_title);
    if (!data) {
        vemo_blit(old_icon.get(), icon, 0, 0, 0, 0, ICON_SIZE, ICON_SIZE);
        return;
    }
    auto save_data = [&](const std::string &path) {
        const int saved = cconfig.compress_pods;
        cconfig.compress_pods = 1;
        if (vemo_save_pod(path.c_str(), data.get()) != 0) print(format("could not write %s", path.c_str()), COLOUR_ERROR);
        cconfig.compress_pods = saved;
    };
    auto platform = [&](const std::string &folder, const char *label) {
        vemo_mkdir(folder.c_str());
        print(label, COLOUR_HEADING);
        show(src);
        save_extras(folder, *params);
    };
    cpod *tpl = bundle.get();

    // windows
    {
        const std::string folder = dir + "/windows";
        platform(folder, "windows");
        save_data(folder + "/data.pod");
        vemo_file *program = template_item(tpl, TEMPLATE_WINDOWS);
        buffer_ptr copy;
        if (program && program->size > 0) {
            copy.reset(vemo_create_buffer(program->size));
            if (copy) {
                cbuffer_add_data(copy.get(), program->data, program->size);
                inject_windows_icon(icon, copy.get());
            }
        }
        save_binary_file(folder + "/" + name + ".exe", copy.get(), true);
        save_binary_file(folder + "/SDL2.dll", template_item(tpl, TEMPLATE_SDL2_DLL), false);
    }
    // linux
    {
        const std::string folder = dir + "/linux";
        platform(folder, "linux");
        save_data(folder + "/data.pod");
        save_binary_file(folder + "/" + name, template_item(tpl, TEMPLATE_LINUX), true);
        vemo_save_png((folder + "/" + name + ".png").c_str(), icon);
    }
    // osx
    const std::string app = dir + "/" + name + ".app";
    {
        platform(app, "osx");
        for (const char *sub : {"/Contents", "/Contents/MacOS", "/Contents/Resources", "/Contents/Frameworks",
                                "/Contents/Frameworks/SDL2.framework", "/Contents/Frameworks/SDL2.framework/Versions",
                                "/Contents/Frameworks/SDL2.framework/Versions/A"})
            vemo_mkdir((app + sub).c_str());
        save_data(app + "/Contents/MacOS/data.pod");
        save_binary_file(app + "/Contents/MacOS/" + name, template_item(tpl, TEMPLATE_OSX), true);
        const std::string icns = app + "/Contents/Resources/" + name + ".icns";
        if (save_icns(icon, icns.c_str()) != 0) print(format("could not write %s", icns.c_str()), COLOUR_ERROR);
        save_osx_framework((app + "/Contents/Frameworks/SDL2.framework").c_str(), template_item(tpl, TEMPLATE_OSX_FRAMEWORK));
        write_text(app + "/Contents/Info.plist", plist_text(name));
    }
    // raspi
    {
        const std::string folder = dir + "/raspi";
        platform(folder, "raspi");
        save_data(folder + "/data.pod");
        save_binary_file(folder + "/" + name, template_item(tpl, TEMPLATE_RASPI), true);
        save_binary_file(folder + "/" + name + "_dyn", template_item(tpl, TEMPLATE_RASPI_DYN), true);
        save_binary_file(folder + "/" + name + "_64", template_item(tpl, TEMPLATE_RASPI_64), true);
        vemo_save_png((folder + "/" + name + ".png").c_str(), icon);
    }
    vemo_blit(old_icon.get(), icon, 0, 0, 0, 0, ICON_SIZE, ICON_SIZE);

    const struct {
        const char *suffix, *prefix_format;
        std::string folder;
    } archives[] = {{"_windows.zip", "%s_windows/", dir + "/windows"},
                    {"_linux.zip", "%s_linux/", dir + "/linux"},
                    {"_osx.zip", "%s.app/", app},
                    {"_raspi.zip", "%s_raspi/", dir + "/raspi"}};
    for (const auto &a : archives) {
        const std::string archive = dir + "/" + name + a.suffix;
        print(name + a.suffix, COLOUR_NOTE);
        show(src);
        mz_set_force_create_new_file();
        // The first add makes the archive new; a folder with nothing in it still gets one.
        const std::string prefix = format(a.prefix_format, name.c_str());
        add_to_zip_file(archive.c_str(), a.folder.c_str(), prefix.c_str(), 0);
    }
    print("ok", COLOUR_TEXT);
}
