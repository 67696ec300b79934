// The binary exporter: the working cart and up to 31 more become stand-alone players for four
// platforms. It writes a resource file data.pod of the carts, copies the player programs out of
// the template bundle (item 7 of the main resource pod: a file holding a pod of the programs),
// puts an icon made from the cart into each, and packs each platform's folder as a zip archive:
//
//   <out>/<name>.bin/windows/<name>.exe, SDL2.dll, data.pod
//   <out>/<name>.bin/linux/<name>, <name>.png, data.pod
//   <out>/<name>.bin/<name>.app/Contents/{Info.plist, MacOS/<name>, MacOS/data.pod,
//                                         Resources/<name>.icns, Frameworks/SDL2.framework/...}
//   <out>/<name>.bin/raspi/<name>, <name>_dyn, <name>_64, <name>.png, data.pod
//   <out>/<name>.bin/<name>_windows.zip, <name>_linux.zip, <name>_osx.zip, <name>_raspi.zip
//
// Template bundle items: 0 the Windows program, 1 SDL2.dll, 2 the Linux program, 3 the macOS
// program, 5 a pod of the SDL2 framework's files (an item per file or, empty, per folder; its
// name is the path after one leading character), 6-8 the Raspberry Pi programs (SDL2 linked in,
// shared SDL2, 64-bit). A missing item is written as the five bytes "empty".
//
// Names come from the command text, so every path goes through the console path rules: the
// output name's folder part and the further carts are console paths (never outside the root
// folder, nor through a symbolic link out of it), and the name part is a plain file name. Below
// the output folder every folder is made and opened relative to its parent's descriptor and every
// file written whole through a temporary beside it, following no symbolic link; the temporaries
// an interrupted export left are removed by the next export into the same folders. A file already
// there is replaced only when it may be opened for writing: a read-only one is kept as it is and
// reported as a file that could not be written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct cart_load_errors;
struct cpod;
struct ruma7_cart;
struct vemo_bitmap;
struct vemo_file;
struct vemo_rgb_palette;

constexpr int EXPORT_MAX_NAMES = 64;
constexpr int EXPORT_MAX_CARTS = 32;
constexpr int TEMPLATE_BUNDLE_ITEM = 7;
constexpr int TEMPLATE_WINDOWS = 0, TEMPLATE_SDL2_DLL = 1, TEMPLATE_LINUX = 2, TEMPLATE_OSX = 3,
              TEMPLATE_OSX_FRAMEWORK = 5, TEMPLATE_RASPI = 6, TEMPLATE_RASPI_DYN = 7, TEMPLATE_RASPI_64 = 8;
// The placeholder pixels the Windows program's icon holds, and where its pixel block starts
// before them: 128 rows of 128 pixels (blue, green, red, alpha), the bottom row first.
constexpr uint8_t WINDOWS_ICON_MARKER[16] = {232, 241, 255, 255, 232, 241, 255, 255,
                                             156, 118, 131, 255, 156, 118, 131, 255};
constexpr int WINDOWS_ICON_BEFORE_MARKER = 14632;
constexpr int WINDOWS_ICON_BYTES = 128 * 512;
constexpr int ICNS_FILE_SIZE = 65948;

// The words of an export command.
struct param_list0 {
    int32_t count;                              // names
    char names[EXPORT_MAX_NAMES][1024];         // the output name, then further carts
    int32_t option[255];                        // by letter; -1 when not given; flags 1
    char p_text[128];                           // the text after -p
    char e_text[128];                           // the text after -e: an extra file for each folder
};
using param_list_ptr = std::unique_ptr<param_list0>;
// Null after printing "bad argument" (an option word whose second character is not a-z).
param_list_ptr extract_parameters(const char *text);

// What the exporter reads of the console.
struct export_sources {
    cpod *root_pod;           // the main resource pod: the template bundle
    cpod *resource_pod;       // palette (1), string table with the title (4), 32-bit icon (6)
    cpod *font_pod;
    ruma7_cart *boot_cart;
    ruma7_cart *working_cart;
    const char *cart_filename;  // the working cart's file: names its data.pod item
    void (*show_screen)();      // shows progress on the window; may be null
    // The readers' reports of the working cart's file (may be null), and where what the data pod
    // does not hold as a cart's file held it is said (TEXT_HELD_ bits; may be null).
    const cart_load_errors *working_read = nullptr;
    void (*not_as_written)(const char *cart, int lacks) = nullptr;
};

// What an export did.
struct export_result {
    bool ok = false;                  // every file written, every program there: "ok" printed
    int failed = 0;                   // files and folders that could not be written or packed
    std::vector<std::string> missing; // programs the template bundle lacks (paths from the output
                                      // folder): each file written as the five bytes "empty"; the
                                      // macOS framework's folder left without files
};
// The whole export of the command text (the output name, further carts, options -i -s -c -e).
// Messages go to the console; folders and files are relative to the root and current folders.
// Below the output folder nothing is written through a symbolic link: a link where the export
// would write a folder or file is reported as a file that could not be written.
export_result export_bin(const char *text, const export_sources &src);
// The new data pod: boot cart, resource pod, font pod, the working cart's 32 KB image and each
// further cart's; null after a message. What an image does not hold as its cart's file held it
// is said through src.not_as_written once the pod holds every cart, the working cart's first.
cpod *generate_dat_file(const param_list0 &params, const export_sources &src);
// Fills a 32-bit 128x128 icon from the options (-i, -s, -c) or the cart's label, with its shadow.
void make_export_icon(const param_list0 &params, const ruma7_cart *cart, const vemo_rgb_palette *palette,
                      vemo_bitmap *icon);
void generate_shadow(vemo_bitmap *icon);
// The ICNS file of a 32-bit 128x128 icon; empty for any other bitmap.
std::vector<uint8_t> icns_file(const vemo_bitmap *icon);
// 0 when written whole; 1 when not (errno the reason of a write that failed).
int save_icns(const vemo_bitmap *icon, const char *path);
// Overwrites the placeholder icon of a Windows program's bytes; logs when there is none.
void inject_windows_icon(const vemo_bitmap *icon, vemo_file *program);
// The Info.plist of name written as path; one that could not be written is said with its reason.
void create_plist_file(const char *path, const char *name);
// Adds the tree of the opened folder (its host path for messages) under the entry prefix to the
// archive, following no symbolic link. The walk goes no deeper than 32: a folder below that is
// left out, named on standard output, and not counted. The number of entries that could not be
// read or added.
struct zip_archive;
int add_to_zip_file(zip_archive *archive, int folder, const char *path, const char *prefix, int depth);
