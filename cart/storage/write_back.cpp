// Writing a cart back over the file it was read from, giving back every byte it did not change.
#include "cart/cart.h"
#include "cart/legacy.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"

#include "framework/file.h"
#include "framework/mem.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The bytes as a new file at path, written whole or not at all.
int write_bytes(const char *path, const std::string &bytes) {
    vemo_file *f = vemo_fopen(path, "wb");
    if (!f) return 1;
    if (!bytes.empty() && vemo_fwrite(bytes.data(), 1, int(bytes.size()), f) != int(bytes.size())) {
        const int error = errno;
        vemo_fdiscard(f);
        errno = error;
        return 1;
    }
    return vemo_fclose(f) < 0 ? 1 : 0;
}

int refuse(int reason) {
    errno = reason;
    return 1;
}

} // namespace

int storage_write_back(const ruma7_cart *cart, const char *path) {
    if (!cart || !path) return 1;
    vemo_file *file = storage_may_read_cart(path) ? vemo_load_small_file(path, TEXT_CART_MAX_BYTES) : nullptr;
    if (!file) {
        // Nothing there (any more): nothing to give back.
        if (errno == ENOENT) return storage_save_cart_file(cart, path);
        return 1;
    }
    const std::string raw(reinterpret_cast<const char *>(file->data), size_t(file->size > 0 ? file->size : 0));
    vemo_destroy_buffer(file);

    // What the file holds other than as the record gives it back, by the reader that reads it.
    int held = 0;
    bool text = false, script = false;
    ruma7_cart_ptr was;
    if (!std::string_view(raw).starts_with("\x89PNG")) {
        vemo_file *m = vemo_fopen_memory(const_cast<char *>(raw.data()), int(raw.size()));
        int32_t error = CART_LOAD_OK;
        int left_out = 0;
        was.reset(m ? text_cart_read(m, 0, &error, &left_out, &held) : nullptr);
        if (m) vemo_fclose(m);
        text = was != nullptr;
        if (!text && vemo_name_has(path, ".lua")) {
            was.reset(load_ruma7_cart_lua(path, nullptr, &held));
            script = was != nullptr;
        }
    }
    held &= TEXT_HELD_WRITTEN;
    // A form that holds code as console bytes gives back none of those lines.
    if (vemo_name_has(path, ".png") || vemo_name_has(path, ".rom")) {
        if (held) return refuse(text_held_reason(held));
        return storage_save_cart_file(cart, path);
    }
    if (text) {
        std::string out;
        if (const int reason = text_cart_write_back(cart, raw, storage_apply_load_steps, &out)) return refuse(reason);
        return write_bytes(path, out);
    }
    if (script) {
        // The script's text goes into the text form as read, while the code is what was read of it.
        storage_apply_load_steps(was.get());
        const bool same_code = std::strcmp(was->code, cart->code) == 0;
        if (held && (!same_code || !ruma7_cart_code_text_as_read(cart))) return refuse(text_held_reason(held));
    }
    return storage_save_cart_file(cart, path);
}

int storage_copy_not_as_written(const cart_load_errors &why, bool text_form) {
    const int held = why.held & TEXT_HELD_WRITTEN;
    return text_form ? held & ~TEXT_HELD_GLYPH : held;
}
