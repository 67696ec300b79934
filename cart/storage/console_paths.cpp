// Console paths (a small file system whose "/" is a host folder), names of output files, and
// screenshots saved as PNG pictures.
#include "cart/services.h"
#include "cart/storage/storage.h"

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/log.h"
#include "framework/png.h"

#include "hardware/console_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

constexpr size_t NAME_BUFFER = 1024;
constexpr int SCREENSHOT_SCALE_MAX = 32;
// How many numbered names an output file tries before it takes the last one.
constexpr int OUTPUT_NUMBER_LIMIT = 1 << 20;

bool host_file_exists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Copies text into a 1024-byte buffer. A text too long is cut back to the end of its last whole
// component within the buffer, never inside one: a cut name could otherwise read as "." or ".."
// or name a different file. keep is the part that must stay (the root folder): it is not cut.
void copy_whole_components(std::string_view text, char *out, size_t keep = 0) {
    size_t n = text.size();
    if (n >= NAME_BUFFER) {
        n = keep;
        for (size_t i = keep; i < NAME_BUFFER; i++)
            if (text[i] == '/') n = i;
    }
    text.copy(out, n);
    out[n] = 0;
}

// The absolute console path of an absolute path (one beginning with '/'), with "." and ".."
// steps worked out; ".." never climbs above "/".
std::string normalise_absolute(std::string_view path) {
    if (path == "/") return "/";
    if (path.find_first_not_of('/') == std::string_view::npos) return ""; // "//", "///", ...
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            i++;
        const size_t start = i;
        while (i < path.size() && path[i] != '/')
            i++;
        const std::string_view part = path.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out.erase(std::min(out.size(), out.rfind('/')));
            continue;
        }
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

// A single file-name component from a text: its part after the last '/' (so that it cannot name
// another folder); "." and ".." give nothing.
std::string_view file_name_part(const char *text) {
    std::string_view name = text ? text : "";
    if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

// folder + name into a 1024-byte buffer. A name cut to fit never becomes "." or "..": such a
// rest is left out, and the result is the folder itself, which no file write can replace.
void join_in_folder(std::string_view folder, std::string_view name, char *out) {
    folder = folder.substr(0, NAME_BUFFER - 1);
    name = name.substr(0, NAME_BUFFER - 1 - folder.size());
    if (name.find_first_not_of('.') == std::string_view::npos) name.remove_suffix(name.size());
    folder.copy(out, folder.size());
    name.copy(out + folder.size(), name.size());
    out[folder.size() + name.size()] = 0;
}

// The folder of a name: the per-cart output folder, or the desktop. Ends in '/'.
void output_folder(int to_output_folder, char *out) {
    if (to_output_folder)
        prefix_with_file_output_path("", out);
    else
        vemo_prefix_with_desktop_path("", out);
}

} // namespace

void normalise_ruma7_path(const char *path, char *out) {
    const std::string_view p = path ? path : "";
    std::string full;
    if (!p.empty() && p[0] == '/') {
        full = p;
    } else {
        const std::string_view dir = pstate.current_directory;
        full = "/";
        full += dir;
        if (!dir.empty() && dir.back() != '/') full += '/';
        full += p;
    }
    const std::string normal = normalise_absolute(full);
    copy_whole_components(normal, out);
    // A first component too long for the buffer leaves the root.
    if (!out[0] && !normal.empty()) std::snprintf(out, NAME_BUFFER, "/");
}

const char *resolve_to_host_filename(const char *path) {
    static char host[NAME_BUFFER];
    char console_path[NAME_BUFFER];
    normalise_ruma7_path(path, console_path);
    // Without a root folder the console's "/" is the working folder, never the host's root.
    std::string_view root = pstate.root_folder[0] ? pstate.root_folder : ".";
    if (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root == "/") root = "";
    std::string full(root);
    full += console_path;
    if (full.empty()) full.push_back('/');
    copy_whole_components(full, host, root.size());
    // A symbolic link inside the root folder does not lead a console path out of it.
    if (!vemo_path_stays_inside(host, pstate.root_folder[0] ? pstate.root_folder : ".")) host[0] = 0;
    return host;
}

namespace {

// "appdata/<title>/" of the per-user folder ("appdata/" for no title), made when make is set.
std::string output_folder(bool make) {
    char appdata[NAME_BUFFER];
    vemo_prefix_with_appdata_path("appdata", appdata);
    if (make) vemo_mkdir(appdata);
    // The title names one folder inside "appdata": a '/' in it makes no more folders and a title
    // of dots does not climb out. A host folder name holds at most 255 bytes.
    const char *title_text = cart_service.cart_title ? cart_service.cart_title() : nullptr;
    std::string title = title_text ? title_text : "";
    std::replace(title.begin(), title.end(), '/', '_');
    if (title.size() > 255) title.resize(255);
    if (!title.empty() && title.find_first_not_of('.') == std::string::npos) title = "_";
    std::string folder = std::string(appdata) + "/" + title;
    if (!title.empty()) {
        if (make) vemo_mkdir(folder.c_str());
        folder += '/';
    }
    return folder;
}

} // namespace

void file_output_folder(char *out) {
    const std::string folder = output_folder(false);
    std::snprintf(out, NAME_BUFFER, "%s", folder.size() < NAME_BUFFER ? folder.c_str() : "");
}

void prefix_with_file_output_path(const char *name, char *out) {
    const std::string folder = output_folder(true);
    // The name is kept inside the folder: it is worked out as a path from the folder's top.
    std::string rest = "/";
    rest = normalise_absolute(rest.append(name ? name : ""));
    rest.erase(0, rest.find_first_not_of('/'));
    copy_whole_components(folder + rest, out, std::min(folder.size(), NAME_BUFFER - 1));
    vemo_debugf("file output path: %s\n", out);
}

const char *get_output_filename(const char *extension, int to_output_folder) {
    static char result[NAME_BUFFER];
    const std::string dot_ext = std::string(".").append(file_name_part(extension));
    const std::string_view set_name = file_name_part(pstate.output_name);

    // Either a fixed name, or head + number + dot_ext with the first number whose file is new.
    std::string head;
    bool numbered = false;
    if (!set_name.empty()) {
        head = std::string(set_name) + dot_ext;
    } else {
        const char *base_text = cart_service.output_base ? cart_service.output_base() : nullptr;
        head = std::string(file_name_part(base_text)) + "_";
        if (cart_service.capture_timestamps()) {
            const std::time_t now = std::time(nullptr);
            std::tm t{};
            localtime_r(&now, &t);
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                          t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
            head += std::string(stamp) + dot_ext;
        } else {
            numbered = true;
        }
    }

    char folder[NAME_BUFFER];
    output_folder(to_output_folder, folder);
    if (!numbered) {
        join_in_folder(folder, head, result);
        // A fixed name on the desktop never replaces a file the player did not write.
        if (!to_output_folder) output_record_choose(result, result);
        return result;
    }
    for (int n = 0; n < OUTPUT_NUMBER_LIMIT; n++) {
        join_in_folder(folder, head + std::to_string(n) + dot_ext, result);
        if (!host_file_exists(result)) break;
    }
    return result;
}

int save_png_screenshot(const vemo_bitmap *picture, int scale, int to_output_folder) {
    if (!picture || picture->bits_per_pixel != 8) return 1;
    if (scale <= 0) scale = std::clamp(cart_service.screenshot_scale(), 1, SCREENSHOT_SCALE_MAX);
    scale = std::min(scale, SCREENSHOT_SCALE_MAX);
    const int64_t w = int64_t(picture->width) * scale, h = int64_t(picture->height) * scale;
    if (w > int64_t(VEMO_PNG_MAX_SIDE) || h > int64_t(VEMO_PNG_MAX_SIDE)) return 1;

    char path[NAME_BUFFER];
    std::snprintf(path, sizeof path, "%s", get_output_filename("png", to_output_folder));

    // The PNG writer makes index 0 transparent; 16 is the opaque black. The picture is enlarged
    // as it is encoded, row by row.
    vemo_bitmap *opaque = vemo_create_bitmap(picture->width, picture->height, 8);
    if (!opaque) return 1;
    for (int y = 0; y < picture->height; y++) {
        const uint8_t *src = vemo_row8(picture, y);
        uint8_t *dst = vemo_row8(opaque, y);
        for (int x = 0; x < picture->width; x++)
            dst[x] = src[x] ? src[x] : 16;
    }

    vemo_debugf("saving screenshot to: %s\n", path);
    errno = 0;
    const int written = vemo_save_png_scaled(path, opaque, scale);
    const int error = errno;
    vemo_destroy_bitmap(opaque);
    if (written != 0) {
        if (written == VEMO_PNG_WRITE_FAILED) cart_service.write_failed("", path, error);
        return 1;
    }
    output_record_written(path);
    return host_file_exists(path) ? 0 : 1;
}

bool is_bbs_cart_file(const char *path) {
    if (!path || !path[0]) return false;
    char bbs[NAME_BUFFER], folder[NAME_BUFFER], file[NAME_BUFFER];
    vemo_prefix_with_appdata_path("bbs/", bbs);
    vemo_resolve_filename(bbs, folder);
    vemo_resolve_filename(path, file);
    return vemo_path_inside(file, folder);
}
