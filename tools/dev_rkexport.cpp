// rkexport: runs the binary exporter outside the player, for tests and for making players of
// carts.
//
//   rkexport DATA_POD CART TEXT
//
// CART and the further carts are read as the player reads them (load steps taken) and whole: a
// cart refused, or read in part, stops the export with the reason before anything is written.
// DATA_POD is a resource file whose items 0-2 (boot cart, resource pod, font pod) go into every
// exported data.pod and whose item 7 is the template bundle of player programs (mkdatapod
// --bundles --players DIR). CART is the working cart; TEXT is the export command: the output name,
// further carts and the options -i N (icon from sprite N), -s N (its size in sprites), -c N (the
// icon's transparent colour) and -e FILE (an extra file for every folder). The current folder is
// the console's root folder: every name of TEXT is a console path inside it. The console's lines
// go to standard output. The status is 0 when "ok" was printed: every file written and every
// player program found in DATA_POD. A program it lacks is still written as the five bytes
// "empty", named on standard error, and the status is 1. What the data pod, which holds every cart
// as a 32 KB image, does not hold as a cart's file held it is said on standard error, cart by cart,
// and the export goes on.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cart/cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/pod.h"
#include "hardware/console_state.h"
#include "tools/export_bin.h"

namespace {

cpod *inner_pod(cpod *root, int slot) {
    auto *h = static_cast<vemo_file *>(cpod_get_item(root, slot, CPOD_FILE));
    if (!h) return nullptr;
    h->pos = 0;
    return vemo_load_pod_file("", h);
}

// What the data pod does not hold as the cart's file held it, on standard error: the export is
// written all the same.
void say_not_as_written(const char *cart, int lacks) {
    std::fprintf(stderr, "rkexport: the export does not hold as written what %s holds: %s\n", cart,
                 text_held_words(lacks).c_str());
}

} // namespace

int main(int argc, char **argv) {
    vemo_ignore_file_size_signal();
    if (argc != 4) {
        std::fprintf(stderr, "usage: rkexport DATA_POD CART TEXT\n");
        return 2;
    }
    cart_services services;
    services.print = [](const char *text, int) { std::printf("%s\n", text); };
    cart_install_services(services);

    // The working cart as the player reads it (its load steps taken), and whole: one read in part
    // is refused with what was left out, and nothing is written.
    cart_load_errors why;
    int reason = 0;
    ruma7_cart_ptr working(storage_read_input_cart(argv[2], &why, &reason));
    if (!working) {
        if (why.left_out)
            std::fprintf(stderr, "rkexport: could not read all of %s (%s)\n", argv[2], vemo_strerror(reason));
        else
            std::fprintf(stderr, "rkexport: could not read a cart from %s (%s)\n", argv[2],
                         vemo_strerror(reason ? reason : ENOENT));
        return 1;
    }

    cpod *root = vemo_load_pod(argv[1]);
    cpod *resources = inner_pod(root, 1), *font = inner_pod(root, 2);
    ruma7_cart *boot = nullptr;
    if (auto *h = static_cast<vemo_file *>(cpod_get_item(root, 0, CPOD_FILE))) {
        h->pos = 0;
        boot = vemo_load_ruma7_cart_from_file(h, 0);
    }
    if (!root || !resources || !font || !boot) {
        std::fprintf(stderr, "rkexport: %s is not a resource file\n", argv[1]);
        return 1;
    }
    char cwd[1000];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/", cwd);
    pstate.current_directory[0] = 0;
    export_sources src{root, resources, font, boot, working.get(), argv[2], nullptr, &why, say_not_as_written};
    const export_result result = export_bin(argv[3], src);
    std::fflush(stdout);
    for (const std::string &program : result.missing)
        std::fprintf(stderr, "rkexport: %s holds no player program for %s\n", argv[1], program.c_str());
    vemo_destroy_ruma7_cart(boot);
    vemo_destroy_pod(font);
    vemo_destroy_pod(resources);
    vemo_destroy_pod(root);
    return result.ok ? 0 : 1;
}
