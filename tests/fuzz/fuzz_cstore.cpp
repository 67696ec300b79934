// libFuzzer target: any bytes at a cstore target, then a cstore into it. The first byte picks the
// target's name (of every form's, and names of one form holding another), the second where the
// bytes go; the rest is the file. Either the call fails and the file keeps its bytes, or the whole
// file was read and what is written reads back as that read plus the stored bytes
// (tests/support/cstore_readback.h), and what was written gives back every byte of the file
// beyond the rows stored into, and reads as the console memory the original holds with the stored
// bytes in place, as an oracle that reads both without the player sees them
// (tests/support/readers_oracle.h). The corpus holds text carts of earlier versions in the forms
// real carts take (old_*), which the storage tests' table reads too.
// links: cart_storage hardware cart script framework
#include <lodepng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/config.h"
#include "framework/lifecycle.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/video_banks.h"
#include "tests/fuzz/fuzz_tempdir.h"
#include "tests/support/cstore_readback.h"

namespace {

constexpr const char *NAMES[] = {"t.rk",       "t.rk.png", "t.png",    "t.rk.rom",
                                 "pngcart.rk", "t.lua",    "t.png.rk", "t.lua.rom"};
constexpr int STORED = 16;

// The per-user folder under the target's temporary folder, the console with bytes to store.
bool set_up() {
    setenv("HOME", fuzz_temp_folder("cstore").c_str(), 1);
    cconfig.home_path[0] = 0;
    cart_install_services({.print = [](const char *, int) {},
                           .show_message = [](const char *, int) {},
                           .label_from_picture = cstore_readback_label});
    if (ruma7_create_console_surfaces() != 0) std::abort();
    pstate.ram_cart = vemo_create_ruma7_cart();
    if (!pstate.ram_cart) std::abort();
    for (int i = 0; i < STORED; i++) ruma7_poke(&pstate, pstate.ram_cart, 0x4300 + i, (i * 37 + 11) & 255);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = set_up();
    (void)ready;
    if (size < 2 || size > (2 << 20)) return 0;
    std::vector<uint8_t> bytes(data + 2, data + size);
    // A PNG's chunk checksums are made right again, so that mutations reach the cart it holds.
    if (bytes.size() >= 8 && lodepng_chunk_length(bytes.data()) == 0x89504e47u)
        for (size_t pos = 8; pos + 12 <= bytes.size();) {
            const uint64_t length = lodepng_chunk_length(&bytes[pos]);
            if (length > bytes.size() - pos - 12) break;
            lodepng_chunk_generate_crc(&bytes[pos]);
            pos += size_t(length) + 12;
        }
    char path[1024];
    const char *name = NAMES[data[0] % (sizeof NAMES / sizeof NAMES[0])];
    if (!ruma7_cstore_name_to_path(name, int(std::strlen(name)), path)) std::abort();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    cstore_target_list = cstore_targets{};
    const int dest = data[1] * 67 % (RUMA7_DATA_AREA_SIZE - STORED);
    int result = 0;
    const int items = vemo_items_created;
    const std::string broken = cstore_readback(path, dest, 0x4300, STORED, &result);
    if (!broken.empty()) {
        std::fprintf(stderr, "%s: %s\n", name, broken.c_str());
        std::abort();
    }
    if (vemo_items_created != items) std::abort();
    std::filesystem::remove(path);
    return 0;
}
