// A console with its RAM-side cart and an empty working cart, a temporary home folder standing
// in for the user's (per-user data under it), a console root folder inside it, every message
// the storage gives (console lines, status-line messages, runtime errors) recorded, and the
// player's record of the working cart and capture settings kept here.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/tempdir.h"
#include "cart/cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/services.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/memory.h"
#include "hardware/services.h"
#include "hardware/video_banks.h"

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The temporary a safe write of path goes through first, beside it.
inline std::string temporary_of(const std::string &path) {
    char temp[1100];
    return vemo_temporary_name(path.c_str(), temp, sizeof temp) ? temp : "";
}

struct StorageTest : ::testing::Test {
    static inline std::vector<std::string> printed;  // console lines
    static inline std::vector<std::string> messages; // status-line messages
    static inline std::vector<std::string> errors;   // runtime errors raised
    static inline std::vector<std::string> write_failures; // failed writes told to the runtime
    static inline std::vector<std::string> said_once;      // lines said once a run
    // What the storage sets and reads of the player's record through cart_service.
    static inline int cart_changed, sfx_filters, capture_timestamps, screenshot_scale;
    temp_dir home;
    std::string saved_home;

    void SetUp() override {
        printed.clear();
        messages.clear();
        errors.clear();
        write_failures.clear();
        said_once.clear();
        cart_changed = sfx_filters = capture_timestamps = screenshot_scale = 0;
        if (const char *h = std::getenv("HOME")) saved_home = h;
        setenv("HOME", home.path.c_str(), 1);
        cconfig.home_path[0] = 0;
        std::snprintf(vemo_state.app_title, sizeof vemo_state.app_title, "ruma-7");
        pstate = console_state{};
        cstore_target_list = cstore_targets{};
        std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/root/", home.path.c_str());
        std::filesystem::create_directories(home.path + "/root");
        cart_install_services({
            .forget = ruma7_forget_cart,
            .print = [](const char *t, int) { printed.emplace_back(t); },
            .show_message = [](const char *t, int) { messages.emplace_back(t); },
            .runtime_error = [](const char *t) {
                errors.emplace_back(t);
                return 1;
            },
            // As the runtime's standard error says it.
            .write_failed =
                [](const char *what, const char *path, int error) {
                    const std::string reason = error ? std::string(" (") + vemo_strerror(error) + ")" : "";
                    write_failures.push_back(std::string(what) + (what[0] ? ": " : "") + "could not write " +
                                             path + reason);
                },
            .read_failed =
                [](const char *what, const char *path, int error) {
                    const std::string reason = error ? std::string(" (") + vemo_strerror(error) + ")" : "";
                    write_failures.push_back(std::string(what) + (what[0] ? ": " : "") + "could not read " +
                                             path + reason);
                },
            .write_refused =
                [](const char *what, const char *path, int line, int error) {
                    write_failures.push_back(std::string(what) + (what[0] ? ": " : "") + "could not write " + path +
                                             " (line " + std::to_string(line) + ": " + vemo_strerror(error) + ")");
                },
            .say_once = [](const char *t) { said_once.emplace_back(t); },
            .set_cart_changed = [](int changed) { cart_changed = changed; },
            .set_sfx_filters = [](int on) { sfx_filters = on; },
            .capture_timestamps = [] { return capture_timestamps; },
            .screenshot_scale = [] { return screenshot_scale; },
        });
        console_install_services({.working_cart = [] { return pitem.cart; }});
        ASSERT_EQ(ruma7_create_console_surfaces(), 0);
        pstate.ram_cart = vemo_create_ruma7_cart();
        ASSERT_NE(pstate.ram_cart, nullptr);
        pitem = ruma7_cart_item{};
        pitems = 1;
        pitem.cart = vemo_create_ruma7_cart();
        ruma7_reset_registers();
        vemo_vdisk_reset();
    }

    void TearDown() override {
        vemo_destroy_ruma7_cart(pitem.cart);
        pitem = ruma7_cart_item{};
        vemo_destroy_ruma7_cart(pstate.ram_cart);
        ruma7_destroy_console_surfaces();
        vemo_vdisk_reset();
        cart_install_services(cart_services_default);
        console_install_services(console_services_default);
        pstate = console_state{};
        cstore_target_list = cstore_targets{};
        if (!saved_home.empty()) setenv("HOME", saved_home.c_str(), 1);
    }

    // The per-user data folder, ending in '/'.
    std::string user_folder() const {
        char out[1024];
        vemo_prefix_with_appdata_path("", out);
        return out;
    }
    // Marks the machine as running a cart program.
    static void run_program() {
        pstate.machine_mode = MACHINE_RUNNING;
        pstate.program_running = 1;
    }
};
