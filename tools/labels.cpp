// Cart labels cut out of cart files.
#include "tools/labels.h"

#include <cstring>
#include <memory>

#include "cart/cart.h"
#include "cart/png_cart.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "hardware/draw_state.h"

namespace {

// A label comes either from a PNG cart's picture or from the bitmap a text cart carries. The file
// entry point tries the picture first and runs the text loader only when none was read. Both ways
// end in a new bitmap or null.
constexpr int LABEL_X = 16, LABEL_Y = 24, LABEL_SIZE = 128;

// A copy of a text cart's label.
vemo_bitmap *label_from_text_cart(const char *path) {
    ruma7_cart *cart = vemo_load_ruma7_cart(path);
    if (!cart) return nullptr;
    vemo_bitmap *label = nullptr;
    const vemo_bitmap *own = cart->label;
    // The allocation comes last, so a label of another shape costs none, and a failed one skips
    // the copy and leaves null.
    if (own && own->width == LABEL_SIZE && own->height == LABEL_SIZE && own->bits_per_pixel == 8 &&
        (label = vemo_create_bitmap(LABEL_SIZE, LABEL_SIZE, 8)))
        for (int y = 0; y < LABEL_SIZE; y++)
            std::memcpy(vemo_row8(label, y), vemo_row8(own, y), LABEL_SIZE);
    vemo_destroy_ruma7_cart(cart);
    return label;
}

} // namespace

vemo_bitmap *create_label_from_picture(const vemo_bitmap *picture) {
    if (!vemo_palette || !picture || picture->bits_per_pixel != 32 || picture->width != PNG_CART_WIDTH ||
        picture->height != PNG_CART_HEIGHT)
        return nullptr;
    vemo_bitmap_ptr area(vemo_create_bitmap(LABEL_SIZE, LABEL_SIZE, 32));
    vemo_bitmap_ptr label(vemo_create_bitmap(LABEL_SIZE, LABEL_SIZE, 8));
    if (!area || !label) return nullptr;
    // Label row 127 reads picture row 151, columns 16 to 143, at four bytes a pixel.
    for (int y = 0; y < LABEL_SIZE; y++)
        std::memcpy(vemo_row32(area.get(), y), vemo_row32(picture, LABEL_Y + y) + LABEL_X, LABEL_SIZE * 4);
    ruma7_convert_bitmap(area.get(), label.get(), vemo_palette);
    return label.release();
}

vemo_bitmap *create_label_from_file(const char *path) {
    if (!path || !path[0]) return nullptr;
    vemo_file *file = vemo_fopen(path, "rb");
    vemo_bitmap_ptr picture(file ? png_cart_read_picture(file, nullptr) : nullptr);
    if (file) vemo_fclose(file);
    // A picture of the wrong size ends in null here and is not retried as text.
    return picture ? create_label_from_picture(picture.get()) : label_from_text_cart(path);
}

void attach_label_from_picture(ruma7_cart *cart, const vemo_bitmap *picture) {
    if (!cart) return;
    if (vemo_bitmap *label = create_label_from_picture(picture)) {
        // The old label goes only once its replacement exists.
        vemo_destroy_bitmap(cart->label);
        cart->label = label;
    }
}
