// libFuzzer target: arbitrary bytes as a ROM file (read from the virtual disk) and as a 32 KB
// image, read into cart records; whatever reads writes back (as a ROM file, or as an image when
// include lines refuse the file) and reads the same again.
// links: cart script framework
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/data_area.h"
#include "cart/image.h"
#include "cart/include.h"
#include "cart/services.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "tests/fuzz/fuzz_tempdir.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<uint8_t> data_area(const ruma7_cart *c) {
    std::vector<uint8_t> d(RUMA7_DATA_AREA_SIZE);
    for (uint32_t a = 0; a < RUMA7_ADDR_DATA_END; a++)
        d[a] = uint8_t(ruma7_cart_peek(c, a));
    return d;
}

void check_code(const ruma7_cart *c) {
    check(strnlen(c->code, RUMA7_CODE_BUFFER_SIZE) <= size_t(RUMA7_CODE_MAX));
}

void check_same(const ruma7_cart *a, const ruma7_cart *b) {
    check(data_area(a) == data_area(b));
    check(std::strcmp(a->code, b->code) == 0);
}

constexpr char ROM_NAME[] = "fuzz_input.rk.rom";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 40000) return 0;
    // Messages (include refusals, failed compression) are expected here.
    cart_install_services({.print = [](const char *, int) {}});
    const int items = vemo_items_created;

    // The ROM file, from the virtual disk (no host file has its name).
    vemo_file *f = vemo_fopen_vdisk(ROM_NAME, "wb");
    check(f && vemo_fwrite(data, 1, int(size), f) == int(size));
    ruma7_cart_ptr rom(load_ruma7_cart_rom(ROM_NAME));
    if (size == 0) {
        check(!rom);
        return 0;
    }
    check(rom != nullptr && rom->version == 43);
    check_code(rom.get());

    // The image the file stands for; its data area is exactly what the record shows.
    auto image = std::make_unique<cart_32k_image>();
    const size_t n = std::min(size, size_t(CART_32K_IMAGE_SIZE));
    std::memcpy(image->bytes + (n <= size_t(CART_32K_CODE_SIZE) ? CART_32K_CODE_OFFSET : 0), data, n);
    check(data_area(rom.get()) == std::vector<uint8_t>(image->bytes, image->bytes + RUMA7_DATA_AREA_SIZE));
    ruma7_cart_ptr direct(vemo_create_ruma7_cart());
    check(load_ruma7_cart_32k(direct.get(), image.get()) == 0);
    check_same(rom.get(), direct.get());

    // Written back and read again: as a ROM file, or as an image when include lines refuse the file.
    std::unique_ptr<char[]> flat(new char[CART_32K_WORK_SIZE]);
    if (ruma7_flatten_includes(rom->code, flat.get(), CART_32K_WORK_SIZE) != 0) {
        check(save_ruma7_cart_rom(rom.get(), "unused.rk.rom") == 1);
        auto again = std::make_unique<cart_32k_image>();
        const int saved = save_ruma7_cart_32k(rom.get(), again.get());
        check(saved == 0 || last_save_ruma7_cart_32k_ex_comp_len > CART_32K_CODE_SIZE);
        if (saved == 0) {
            ruma7_cart_ptr back(vemo_create_ruma7_cart());
            check(load_ruma7_cart_32k(back.get(), again.get()) == 0);
            check_same(rom.get(), back.get());
        }
    } else {
        const std::string path = fuzz_temp_folder("rom") + "/back.rk.rom";
        if (save_ruma7_cart_rom(rom.get(), path.c_str()) == 0) {
            ruma7_cart_ptr back(load_ruma7_cart_rom(path.c_str()));
            check(back != nullptr);
            check_same(rom.get(), back.get());
        } else {
            // Only decoded text that the encoder cannot fit back into the area.
            check(last_save_ruma7_cart_32k_ex_comp_len > CART_32K_CODE_SIZE);
        }
    }

    rom.reset();
    direct.reset();
    check(vemo_items_created == items);
    return 0;
}
