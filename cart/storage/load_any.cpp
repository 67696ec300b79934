// One attempt at reading a cart file of any form, and the ".rk" extension rule.
#include "cart/image.h"
#include "cart/legacy.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"

#include "framework/bitmap.h"
#include "framework/file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>

bool storage_may_read_cart(const char *path) { return vemo_may_read(path); }

bool storage_read_file(const char *path, cart_file_read *out) {
    *out = {};
    if (!path || !storage_may_read_cart(path)) return false;
    out->name = path;
    vemo_file *f = vemo_fopen(path, "rb");
    if (!f) return false;
    constexpr size_t CHUNK = 1 << 16;
    bool failed = false;
    while (out->bytes.size() < size_t(CART_FILE_READ_MAX)) {
        const size_t at = out->bytes.size();
        const size_t want = std::min(CHUNK, size_t(CART_FILE_READ_MAX) - at);
        out->bytes.resize(at + want);
        const int got = vemo_fread(out->bytes.data() + at, 1, int(want), f);
        out->bytes.resize(at + size_t(std::max(got, 0)));
        if (got <= 0) break;
    }
    uint8_t more;
    out->more = out->bytes.size() == size_t(CART_FILE_READ_MAX) && vemo_fread(&more, 1, 1, f) == 1;
    failed = f->kind == VEMO_FILE_HOST && f->stream && std::ferror(f->stream);
    vemo_fclose(f);
    if (failed) *out = {};
    return !failed;
}

ruma7_cart *storage_cart_from_bytes(const cart_file_read &file, cart_load_errors *why) {
    const char *name = file.name.c_str();
    cart_load_errors ignored;
    cart_load_errors &e = why ? *why : ignored;
    e = {};
    const std::string &bytes = file.bytes;
    vemo_file *memory = vemo_fopen_memory(const_cast<char *>(bytes.data()), int(bytes.size()));
    if (!memory) return nullptr;
    // A PNG cart's picture is read once: the cart and its label both come from those bytes. A
    // cart picture the PNG reader refuses (a later version, corrupted, or one of a cart's size
    // that does not decode) is no other form; a PNG of another size may be (a ROM is any bytes).
    vemo_bitmap_ptr picture(png_cart_read_picture(memory, &e.png, &e.refused));
    if (picture) {
        vemo_fclose(memory);
        ruma7_cart *cart = png_cart_from_picture(picture.get(), &e.png, &e.refused);
        if (cart) cart_service.label_from_picture(cart, picture.get()), e.form = cart_form::png;
        return cart;
    }
    if (e.refused) return vemo_fclose(memory), nullptr;
    // Nor is a text cart the text reader refuses (its codes are the reasons).
    vemo_fseek(memory, 0, SEEK_SET);
    ruma7_cart *cart = text_cart_read(memory, 0, &e.refused, &e.left_out, &e.held, &e.held_line);
    vemo_fclose(memory);
    if (cart) e.form = cart_form::text;
    if (cart || e.refused) return cart;
    const auto span = std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    // A ROM file and a plain script are told by the name, unless an earlier read of these bytes
    // told the form (a save through a link's name).
    const bool known = file.form != cart_form::none;
    if (known ? file.form == cart_form::rom : vemo_name_has(name, ".rom")) {
        cart = ruma7_cart_from_rom_bytes(span);
        if (span.size() > size_t(CART_ROM_READ_MAX) || file.more) e.left_out = EFBIG;
        e.form = cart_form::rom;
    } else if (known ? file.form == cart_form::script : vemo_name_has(name, ".lua")) {
        // A script over the text form's limit is refused, as a text cart is.
        if (span.size() > size_t(TEXT_CART_MAX_BYTES) || file.more) {
            e.refused = EFBIG;
            return nullptr;
        }
        cart = ruma7_cart_from_script(span, &e.left_out, &e.held, &e.held_line);
        e.code_cut = e.left_out == VEMO_ECODE;
        e.form = cart_form::script;
    }
    if (!cart) e.left_out = e.held = e.held_line = 0, e.form = cart_form::none;
    return cart;
}

ruma7_cart *load_ruma7_cart_any_format(const char *path, cart_load_errors *why, cart_file_read *file) {
    cart_load_errors ignored;
    cart_load_errors &e = why ? *why : ignored;
    e = {};
    cart_file_read own;
    cart_file_read &read = file ? *file : own;
    if (!storage_read_file(path, &read)) return nullptr;
    return storage_cart_from_bytes(read, &e);
}

ruma7_cart *storage_read_cart_whole(const char *path, cart_load_errors *why, int *reason, cart_file_read *file) {
    ruma7_cart_ptr cart(load_ruma7_cart_any_format(path, why, file));
    *reason = !cart ? storage_unread_reason(path, *why) : why->left_out;
    if (*reason) return nullptr;
    storage_apply_load_steps(cart.get());
    return cart.release();
}

bool storage_is_cart_name(const char *path) {
    for (const char *form : {".rk", ".png", ".rom", ".lua"})
        if (vemo_name_has(path, form)) return true;
    return false;
}

ruma7_cart *storage_read_input_cart(const char *path, cart_load_errors *why, int *reason, cart_file_read *file) {
    vemo_name_input(path);
    return storage_read_cart_whole(path, why, reason, file);
}

int storage_unread_reason(const char *path, const cart_load_errors &why) {
    // What the readers said comes first.
    if (why.refused) return why.refused;
    // Then the file itself. A named pipe was read once: the door gives its bytes again (or why it
    // could not read them), where a new open would find it empty.
    int64_t size = 0;
    if (vemo_is_named_stream(path)) {
        vemo_file *f = vemo_fopen(path, "rb");
        if (!f) return errno ? errno : VEMO_ENOTCART;
        size = f->size;
        vemo_fclose(f);
    } else {
        FILE *f = vemo_open_input(path);
        if (!f) {
            int reason = errno;
            return vemo_found_after_failure(path, reason, &reason) == vemo_found::nothing ? 0 : reason;
        }
        struct stat st;
        if (::fstat(fileno(f), &st) == 0) size = st.st_size;
        std::fclose(f);
    }
    return size > TEXT_CART_MAX_BYTES ? EFBIG : VEMO_ENOTCART;
}

void inject_rk_extention(const char *name, char *out) {
    const char *in = name ? name : "";
    if (vemo_name_has(in, ".rk")) {
        std::snprintf(out, 1024, "%s", in);
        return;
    }
    char dir[1024], base[1024], ext[1024];
    vemo_split_filename(in, dir, base, ext);
    // A name too long for the buffer is cut, like every 1024-byte file name.
    const bool before = vemo_name_has(ext, ".png") || vemo_name_has(ext, ".rom");
    const int n = before ? std::snprintf(out, 1024, "%s%s.rk%s", dir, base, ext)
                         : std::snprintf(out, 1024, "%s%s%s.rk", dir, base, ext);
    if (n < 0) out[0] = 0;
}
