// The demo and library cart installers.
#include "tools/installers.h"

#include "tools/delvio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cart/services.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/pod.h"

namespace {

struct pod_deleter {
    void operator()(cpod *p) const { vemo_destroy_pod(p); }
};
using bundle_ptr = std::unique_ptr<cpod, pod_deleter>;

// The bundle a root-pod item holds, or null when it holds no pod.
bundle_ptr read_bundle(cpod *root_pod, int item) {
    auto *h = static_cast<vemo_file *>(cpod_get_item(root_pod, item, CPOD_FILE));
    if (!h) return nullptr;
    h->pos = 0;
    return bundle_ptr(vemo_load_pod_file("", h));
}

// Names from a bundle become file names: a plain name only, no folder part, nothing hidden.
bool plain_file_name(const std::string &name) {
    if (name.empty() || name[0] == '.' || name.size() > 255) return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127 || c == '/' || c == '\\') return false;
    return true;
}

// Writes the bytes as the file path whole; false when that failed (the old file kept).
bool write_bytes(const std::string &path, const vemo_file *data) {
    const bool empty = !data || data->size <= 0 || !data->data;
    const void *bytes = empty ? nullptr : data->data;
    return vemo_replace_file(path.c_str(), bytes, empty ? 0 : size_t(data->size)) == 0;
}

// A folder of the root folder, made when missing; empty when it would lead out of the root.
std::string root_subfolder(const char *root_folder, const char *name) {
    char folder[1024];
    std::snprintf(folder, sizeof folder, "%s%s", root_folder, name);
    vemo_mkdir(folder);
    if (!vemo_path_stays_inside(folder, root_folder)) return "";
    return folder;
}

void no_disk() { cart_service.print("could not write to disk", COLOUR_ERROR); }

struct library_entry {
    std::string lid, file, name;
};

// The list of item 0: "lid|file|name" lines.
std::vector<library_entry> library_list(cpod *bundle) {
    std::vector<library_entry> list;
    auto *h = static_cast<vemo_file *>(cpod_get_item(bundle, 0, CPOD_FILE));
    if (!h || !h->data) return list;
    std::string text(reinterpret_cast<const char *>(h->data), size_t(h->size));
    size_t at = 0;
    while (at < text.size() && int(list.size()) < LIBRARY_CARTS_MAX) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t a = line.find('|'), b = a == std::string::npos ? a : line.find('|', a + 1);
        if (b == std::string::npos) break;
        list.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return list;
}

} // namespace

void install_demo_carts(cpod *root_pod, const char *root_folder) {
    bundle_ptr bundle = read_bundle(root_pod, DEMO_BUNDLE_ITEM);
    if (!bundle || !root_folder) return;
    cart_service.print("installing demo carts to /demos/", COLOUR_HEADING);
    for (int k = 0; k < bundle->count && k < DEMO_CARTS_MAX; k++) {
        auto *cart = static_cast<vemo_file *>(cpod_get_item(bundle.get(), k, CPOD_FILE));
        if (!cart) continue;
        const std::string name = cart->name;
        const std::string folder = root_subfolder(root_folder, "demos/");
        if (folder.empty() || !plain_file_name(name) || !write_bytes(folder + name, cart)) {
            no_disk();
            return;
        }
        cart_service.print(name.c_str(), COLOUR_TEXT);
    }
}

void install_preloaded_bbs_carts(cpod *root_pod, const char *root_folder) {
    bundle_ptr bundle = read_bundle(root_pod, LIBRARY_BUNDLE_ITEM);
    if (!bundle || !root_folder) return;
    const std::vector<library_entry> list = library_list(bundle.get());
    for (size_t i = 0; i < list.size(); i++) {
        const library_entry &e = list[i];
        const auto *cart = static_cast<vemo_file *>(cpod_get_item(bundle.get(), int(i) + 1, CPOD_FILE));
        const std::string cache = get_bbs_cart_filename(e.lid.c_str());
        if (!cart || cache.empty() || !write_bytes(cache, cart)) {
            no_disk();
            return;
        }
        cart_service.print(e.name.c_str(), COLOUR_TEXT);
        const std::string folder = root_subfolder(root_folder, "games/");
        if (!folder.empty() && plain_file_name(e.file)) write_bytes(folder + e.file, cart);
    }
}
