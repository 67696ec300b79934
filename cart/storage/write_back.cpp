// Cart files by form, put at their names through the door's checked replace, and writing a cart
// back over the file it was read from, giving back every byte it did not change.
#include "cart/cart.h"
#include "cart/image.h"
#include "cart/include.h"
#include "cart/legacy.h"
#include "cart/message_colours.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/png.h"
#include "framework/sha1.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

cart_form storage_form_by_name(const char *path) {
    const char *name = vemo_get_filename_without_path(path ? path : "");
    const char *dot = std::strrchr(name, '.');
    if (dot && strcasecmp(dot, ".png") == 0) return cart_form::png;
    if (dot && strcasecmp(dot, ".rom") == 0) return cart_form::rom;
    return cart_form::text;
}

cart_form storage_written_form(cart_form form) {
    return form == cart_form::png || form == cart_form::rom ? form : cart_form::text;
}

int storage_form_lacks(const ruma7_cart *cart, cart_form form) {
    const bool png = form == cart_form::png, rom = form == cart_form::rom;
    if (!png && !rom) return 0;
    return (cart->meta_count ? FORM_LACKS_META : 0) | (ruma7_cart_has_change_mask(cart) ? FORM_LACKS_MASK : 0) |
           (rom && ruma7_cart_has_label(cart) ? FORM_LACKS_LABEL : 0);
}

int storage_cart_bytes(const ruma7_cart *cart, cart_form form, std::string *out) {
    out->clear();
    if (!cart) return (errno = EINVAL, 1);
    switch (storage_written_form(form)) {
    case cart_form::png: {
        vemo_bitmap_ptr picture(png_cart_create_picture(cart, nullptr, nullptr));
        if (!picture) return 2;
        uint8_t *png = nullptr;
        size_t size = 0;
        const int result = vemo_encode_png(picture.get(), &png, &size);
        if (png) out->assign(reinterpret_cast<const char *>(png), size);
        std::free(png);
        return result ? (errno = ENOMEM, 1) : 0;
    }
    case cart_form::rom: {
        auto image = std::make_unique<cart_32k_image>();
        if (save_ruma7_cart_32k_ex(cart, image.get(), ruma7_flatten_includes) != 0) {
            const int error = errno;
            cart_service.print("could not compress code\n", COLOUR_ERROR);
            errno = error;
            return 1;
        }
        out->assign(reinterpret_cast<const char *>(image->bytes), size_t(CART_32K_IMAGE_SIZE));
        return 0;
    }
    default: {
        // Checked before anything is written, so that an existing file is left as it was.
        if (text_cart_check(cart) != CART_SAVE_OK) return (errno = VEMO_EFORM, 1);
        vemo_file *text = vemo_create_buffer(1 << 16);
        if (!text) return (errno = ENOMEM, 1);
        const int result = vemo_save_ruma7_cart_to_file(cart, text, 0);
        if (result == CART_SAVE_OK) out->assign(reinterpret_cast<const char *>(text->data), size_t(text->size));
        vemo_fclose(text);
        return result == CART_SAVE_OK ? 0 : (errno = ENOMEM, 1);
    }
    }
}

int storage_put_cart_file(const char *path, const std::string &bytes, cart_form form, const vemo_expected &expected,
                          const vemo_keep_fn &keep) {
    if (!path) return (errno = ENOENT, 1);
    if (vemo_replace_checked(path, bytes.data(), bytes.size(), expected, keep) != 0) return 1;
    if (storage_written_form(form) == cart_form::rom) {
        char line[64];
        std::snprintf(line, sizeof line, "writing %d bytes", int(bytes.size()));
        cart_service.print(line, COLOUR_TEXT);
    }
    return 0;
}

int storage_save_cart_file(const ruma7_cart *cart, const char *path, cart_form form) {
    if (!cart || !path) return (errno = EINVAL, 1);
    if (form == cart_form::none) form = storage_form_by_name(path);
    // The clipboard is no file: the ROM writer puts the stored code there.
    if (form == cart_form::rom && vemo_name_has(path, "@clip", true)) return save_ruma7_cart_rom(cart, path) ? 1 : 0;
    std::string bytes;
    if (const int result = storage_cart_bytes(cart, form, &bytes)) return result;
    return storage_put_cart_file(path, bytes, form, vemo_expected{});
}

write_back_refusal storage_write_back(const ruma7_cart *cart, const char *path, const cart_file_read &was,
                                      const vemo_keep_fn &keep, cart_file_mark *now) {
    if (!cart || !path) return {EINVAL};
    // What the file stands for: as the caller's read took it, else read from its bytes as it was
    // read (and said nothing then again).
    cart_load_errors why = was.why;
    ruma7_cart_ptr parsed;
    if (!was.as_read && !was.bytes.empty()) {
        cart_quiet_prints quiet;
        parsed.reset(storage_cart_from_bytes(was, &why));
        if (parsed) storage_apply_load_steps(parsed.get());
    }
    const ruma7_cart *read = was.as_read ? was.as_read.get() : parsed.get();
    // A file read in part holds what the record lacks.
    if (why.left_out) return {why.left_out, 0, true};
    // Only the file read is replaced; where nothing was read, only a free name is taken.
    vemo_expected expected{vemo_expect::nothing};
    if (!was.name.empty()) {
        expected.what = vemo_expect::read;
        expected.bytes = was.bytes.data();
        expected.size = was.bytes.size();
    }
    cart_file_mark mark;
    mark.form = storage_written_form(read ? why.form : storage_form_by_name(path));
    std::string out;
    const auto put = [&]() -> write_back_refusal {
        if (storage_put_cart_file(path, out, mark.form, expected, keep) != 0) return {errno ? errno : EIO};
        if (now) vemo_sha1(out.data(), int(out.size()), mark.sha1), *now = mark;
        return {};
    };
    // Nothing written: the file stays what was read.
    const auto unchanged = [&]() -> write_back_refusal {
        mark.form = why.form;
        if (now) vemo_sha1(was.bytes.data(), int(was.bytes.size()), mark.sha1), *now = mark;
        return {};
    };
    // Nothing there (any more), or nothing a reader takes: nothing to give back.
    if (!read) {
        errno = 0;
        if (storage_cart_bytes(cart, mark.form, &out) != 0) return {errno ? errno : EIO};
        return put();
    }
    // A file that holds the record already is left as it is, whatever its form.
    if (ruma7_cart_same(read, cart)) return unchanged();
    if (storage_form_lacks(cart, mark.form)) return {VEMO_EFORM};
    // A form that holds code as console bytes gives back none of those lines.
    if (mark.form == cart_form::png || mark.form == cart_form::rom) {
        if (const int held = why.held & TEXT_HELD_WRITTEN) return {text_held_reason(held), why.held_line};
        errno = 0;
        if (storage_cart_bytes(cart, mark.form, &out) != 0) return {errno ? errno : EIO};
        return put();
    }
    int line = 0, reason = 0;
    {
        cart_quiet_prints quiet;
        if (why.form == cart_form::script) {
            // A script's lines go into the text form as read; a text cart cannot hold UTF-16 or
            // UTF-32 text as it was.
            const auto span = std::span(reinterpret_cast<const uint8_t *>(was.bytes.data()), was.bytes.size());
            const ruma7_script_encoding encoding = ruma7_script_encoding_of(span);
            if (encoding.unit != 1) return {VEMO_EWIDE};
            reason = text_cart_write_over_script(cart, read,
                                                 std::string_view(was.bytes).substr(size_t(encoding.skip)), &out, &line);
        } else {
            reason = text_cart_write_back(cart, was.bytes, storage_apply_load_steps, &out, &line);
        }
    }
    if (reason) return {reason, line};
    if (out == was.bytes) return unchanged();
    return put();
}

void storage_say_refusal(const char *what, const char *path, const write_back_refusal &r) {
    if (r.read) cart_service.read_failed(what, path, r.error);
    else if (r.line) cart_service.write_refused(what, path, r.line, r.error);
    else cart_service.write_failed(what, path, r.error);
}

int storage_copy_not_as_written(const cart_load_errors &why, bool text_form) {
    const int held = why.held & TEXT_HELD_WRITTEN;
    return text_form ? held & ~TEXT_HELD_GLYPH : held;
}
