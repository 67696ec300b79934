// cartconv: converts a cart between its stored forms, chosen by the file names.
//
//   cartconv IN OUT
//
// IN is read as the player reads a cart: a PNG cart, a text cart, a ROM file (file name
// containing ".rom") or a plain script file (file name containing ".lua"), then taken through the
// player's load steps, so that OUT plays as IN does. An IN that is refused (a later version, code
// over the limit), that is no cart, or that was read in part (code cut at the limit, a ROM file's
// bytes past the image, meta sections past their limits) writes no OUT, said with the reason.
// OUT is written in the form of its file name's last extension (storage_form_by_name): a PNG cart
// for ".png", a ROM file for ".rom", else a text cart; the folders' names never count. What OUT's
// form cannot hold of the cart read (meta data, a change mask, a label), and what OUT does not
// hold as IN held it, is said on standard error and left out. OUT that is IN itself (by any name
// that leads there) already holds the cart read: it is left byte for byte as it is. A PNG cart
// read keeps the label cut from its picture, whatever its name; a PNG cart written is drawn as the
// player draws it. Both take the cartridge template, the font and the palette from the data.pod
// beside the program.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/pod.h"
#include "tools/labels.h"

namespace {

// The parts of data.pod that PNG carts are drawn with: its resource pod (item 1: the palette,
// item 145: the template) and font pod.
struct data_pod_art {
    cpod *root = nullptr, *resource = nullptr, *font = nullptr;

    cpod *inner_pod(int slot) {
        auto *h = static_cast<vemo_file *>(cpod_get_item(root, slot, CPOD_FILE));
        if (!h) return nullptr;
        vemo_fseek(h, 0, SEEK_SET);
        return vemo_load_pod_file("", h);
    }
    // True when the template, the font and the palette are all there; the palette becomes the
    // current one, through which labels are converted.
    bool load(const char *path) {
        root = vemo_load_pod(path);
        resource = inner_pod(1);
        font = inner_pod(2);
        auto *tpl = static_cast<vemo_bitmap *>(cpod_get_item(resource, 145, CPOD_BITMAP));
        auto *palette = static_cast<vemo_rgb_palette *>(cpod_get_item(resource, 1, CPOD_PALETTE));
        if (!tpl || !font || !palette || !(vemo_palette = vemo_create_palette())) return false;
        vemo_set_palette(palette);
        png_cart_art_installed = {tpl, font, vemo_palette};
        return true;
    }
    ~data_pod_art() {
        png_cart_art_installed = {};
        vemo_destroy_palette(vemo_palette);
        vemo_palette = nullptr;
        vemo_destroy_pod(font);
        vemo_destroy_pod(resource);
        vemo_destroy_pod(root);
    }
};

} // namespace

int main(int argc, char **argv) {
    vemo_ignore_file_size_signal();
    if (argc != 3) {
        std::fprintf(stderr, "usage: cartconv IN OUT\n");
        return 2;
    }
    const char *in = argv[1], *out = argv[2];
    data_pod_art art;
    char pod_path[1024];
    vemo_prefix_with_program_path("data.pod", pod_path);
    const bool have_art = art.load(pod_path);
    cart_install_services({.label_from_picture = attach_label_from_picture});
    // IN is the one input named: a regular file, or a pipe read once and whole.
    cart_load_errors why;
    int reason = 0;
    ruma7_cart_ptr cart(storage_read_input_cart(in, &why, &reason));
    if (why.left_out) {
        std::fprintf(stderr, "cartconv: could not read all of %s (%s), so %s is not written\n", in,
                     vemo_strerror(reason), out);
        return 1;
    }
    if (!cart) {
        std::fprintf(stderr, "cartconv: could not read a cart from %s (%s)\n", in,
                     vemo_strerror(reason ? reason : ENOENT));
        return 1;
    }
    // "@clip" in OUT's file name names the clipboard, for every form (as the ROM writer reads it): the
    // tool has none, so no file of that name is written.
    if (vemo_name_has(out, "@clip", true)) {
        std::fprintf(stderr, "cartconv: could not write %s (%s)\n", out, vemo_strerror(VEMO_ENOCLIP));
        return 1;
    }
    const cart_form form = storage_form_by_name(out);
    // Without the art a PNG cart would be written blank or read without its label (a PNG cart is
    // told by its bytes, whatever its name).
    if (!have_art && (why.png == PNG_CART_OK || form == cart_form::png)) {
        std::fprintf(stderr, "cartconv: could not load the cartridge template, font and palette from %s\n",
                     pod_path);
        return 1;
    }
    // OUT the file IN names holds the cart read, as read: a write-back would change nothing.
    if (vemo_same_file(in, out)) return 0;
    // OUT's form is the user's choice: what it cannot hold of the cart read is said, and left out.
    if (const int lacks = storage_form_lacks(cart.get(), form)) {
        std::vector<std::string> parts;
        if (lacks & FORM_LACKS_META) parts.push_back("the meta data");
        if (lacks & FORM_LACKS_MASK) parts.push_back("the change mask");
        if (lacks & FORM_LACKS_LABEL) parts.push_back("the label");
        std::string what = parts[0];
        for (size_t i = 1; i < parts.size(); i++) what += (i + 1 < parts.size() ? ", " : " and ") + parts[i];
        std::fprintf(stderr, "cartconv: the form of %s cannot hold %s of %s: written without %s\n", out,
                     what.c_str(), in, parts.size() > 1 ? "them" : "it");
    }
    if (const int lacks = storage_copy_not_as_written(why, form == cart_form::text))
        std::fprintf(stderr, "cartconv: %s does not hold as written what %s holds: %s\n", out, in,
                     text_held_words(lacks).c_str());
    // Written as the player writes a cart: whole, or what was at OUT stays as it was.
    errno = 0;
    if (storage_save_cart_file(cart.get(), out, form) != 0) {
        const int error = errno;
        if (error)
            std::fprintf(stderr, "cartconv: could not write %s (%s)\n", out, vemo_strerror(error));
        else
            std::fprintf(stderr, "cartconv: could not write %s\n", out);
        return 1;
    }
    return 0;
}
