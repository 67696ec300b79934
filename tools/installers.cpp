// The demo and library cart installers.
#include "tools/installers.h"

#include "tools/delvio.h"

#include <dirent.h>

#include <cerrno>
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

// Writes the bytes as the file path whole; false when that failed (the old file kept), said
// with the path and the reason.
bool write_bytes(const char *what, const std::string &path, const vemo_file *data) {
    const bool empty = !data || data->size <= 0 || !data->data;
    const void *bytes = empty ? nullptr : data->data;
    if (vemo_replace_file(path.c_str(), bytes, empty ? 0 : size_t(data->size)) == 0) return true;
    cart_service.write_failed(what, path.c_str(), errno);
    return false;
}

// A folder of the root folder, made when missing: its path, or empty with the reason in error
// (EPERM for one that would lead out of the root through a link).
std::string root_subfolder(const char *root_folder, const char *name, int *error) {
    char folder[1024];
    std::snprintf(folder, sizeof folder, "%s%s", root_folder, name);
    *error = vemo_mkdir(folder) == 0 || errno == EEXIST ? 0 : errno;
    if (!*error) {
        // Something other than a folder may hold the name.
        DIR *listing = vemo_open_listing(folder);
        if (!listing) *error = errno;
        else closedir(listing);
    }
    if (!*error && !vemo_path_stays_inside(folder, root_folder)) *error = EPERM;
    return *error ? "" : folder;
}

// Writes a bundle's cart as name in a folder of the root folder ("demos/"); false when it was
// not written, said.
bool write_to_root(const char *what, const char *root_folder, const char *subfolder, const std::string &name,
                   const vemo_file *cart) {
    int error = 0;
    const std::string folder = root_subfolder(root_folder, subfolder, &error);
    if (folder.empty()) {
        cart_service.write_failed(what, (std::string(root_folder) + subfolder).c_str(), error);
        return false;
    }
    if (!plain_file_name(name)) {
        cart_service.write_failed(what, (folder + name).c_str(), EINVAL);
        return false;
    }
    return write_bytes(what, folder + name, cart);
}

// The console's line after a list with files that were not written.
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

bool install_demo_carts(cpod *root_pod, const char *root_folder) {
    bundle_ptr bundle = read_bundle(root_pod, DEMO_BUNDLE_ITEM);
    if (!bundle || !root_folder) return true;
    cart_service.print("installing demo carts to /demos/", COLOUR_HEADING);
    bool all = true;
    for (int k = 0; k < bundle->count && k < DEMO_CARTS_MAX; k++) {
        auto *cart = static_cast<vemo_file *>(cpod_get_item(bundle.get(), k, CPOD_FILE));
        if (!cart) continue;
        const bool written = write_to_root("install_demos", root_folder, "demos/", cart->name, cart);
        if (written) cart_service.print(cart->name, COLOUR_TEXT);
        all = all && written;
    }
    if (!all) no_disk();
    return all;
}

bool install_preloaded_bbs_carts(cpod *root_pod, const char *root_folder) {
    bundle_ptr bundle = read_bundle(root_pod, LIBRARY_BUNDLE_ITEM);
    if (!bundle || !root_folder) return true;
    const std::vector<library_entry> list = library_list(bundle.get());
    bool all = true;
    for (size_t i = 0; i < list.size(); i++) {
        const library_entry &e = list[i];
        const auto *cart = static_cast<vemo_file *>(cpod_get_item(bundle.get(), int(i) + 1, CPOD_FILE));
        const std::string cache = get_bbs_cart_filename(e.lid.c_str());
        if (!cart || cache.empty()) {
            // A list line without its cart, or a lid that makes no file name.
            cart_service.write_failed("install_games", cache.empty() ? "a library cart" : cache.c_str(),
                                      EINVAL);
            all = false;
            continue;
        }
        const bool cached = write_bytes("install_games", cache, cart);
        if (cached) cart_service.print(e.name.c_str(), COLOUR_TEXT);
        const bool copied = write_to_root("install_games", root_folder, "games/", e.file, cart);
        all = all && cached && copied;
    }
    if (!all) no_disk();
    return all;
}
