// Writing a cart back over the file it was read from, giving back every byte it did not change.
#include "cart/cart.h"
#include "cart/legacy.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"

#include "framework/file.h"

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

// The bytes as a new file at path, written whole or not at all; errno the reason of a failure.
int write_bytes(const char *path, const std::string &bytes) {
    vemo_file *f = vemo_fopen(path, "wb");
    if (!f) return errno ? errno : EIO;
    if (!bytes.empty() && vemo_fwrite(bytes.data(), 1, int(bytes.size()), f) != int(bytes.size())) {
        const int error = errno ? errno : EIO;
        vemo_fdiscard(f);
        return error;
    }
    return vemo_fclose(f) < 0 ? (errno ? errno : EIO) : 0;
}

} // namespace

write_back_refusal storage_write_back(const ruma7_cart *cart, const char *path, const cart_file_read &was) {
    if (!cart || !path) return {EINVAL};
    auto whole = [&]() -> write_back_refusal {
        errno = 0;
        if (storage_save_cart_file(cart, path) == 0) return {};
        return {errno ? errno : EIO};
    };
    // What the file stands for, read from its bytes as it was read (and said nothing then again).
    cart_load_errors why;
    ruma7_cart_ptr read;
    {
        cart_quiet_prints quiet;
        read.reset(was.bytes.empty() ? nullptr : storage_cart_from_bytes(was, &why));
        if (read) storage_apply_load_steps(read.get());
    }
    // A file read in part holds what the record lacks.
    if (why.left_out) return {why.left_out, 0, true};
    // Nothing there (any more), or nothing a reader takes: nothing to give back.
    if (!read) return whole();
    // A file that holds the record already is left as it is, whatever form its name gives.
    if (ruma7_cart_same(read.get(), cart)) return {};
    if (storage_form_lacks(cart, path)) return {VEMO_EFORM};
    const int held = why.held & TEXT_HELD_WRITTEN;
    // A form that holds code as console bytes (as storage_save_cart_file picks it by the name)
    // gives back none of those lines.
    if (vemo_name_has(path, ".png") || vemo_name_has(path, ".rom")) {
        if (held) return {text_held_reason(held), why.held_line};
        return whole();
    }
    if (why.form != cart_form::text && why.form != cart_form::script) return whole();
    std::string out;
    int line = 0, reason = 0;
    {
        cart_quiet_prints quiet;
        if (why.form == cart_form::script) {
            // A script's lines go into the text form as read; a text cart cannot hold UTF-16 or
            // UTF-32 text as it was.
            const auto span = std::span(reinterpret_cast<const uint8_t *>(was.bytes.data()), was.bytes.size());
            const ruma7_script_encoding encoding = ruma7_script_encoding_of(span);
            if (encoding.unit != 1) return {VEMO_EWIDE};
            reason = text_cart_write_over_script(cart, read.get(),
                                                 std::string_view(was.bytes).substr(size_t(encoding.skip)), &out, &line);
        } else {
            reason = text_cart_write_back(cart, was.bytes, storage_apply_load_steps, &out, &line);
        }
    }
    if (reason) return {reason, line};
    if (out == was.bytes) return {};
    if (const int error = write_bytes(path, out)) return {error};
    return {};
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
