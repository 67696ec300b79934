// A console for the frame update, draw and boot tests: surfaces, a back page, an identity display
// palette and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include "cart/cart.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/pod.h"
#include "hardware/print.h"
#include "framework/config.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/video.h"
#include "runtime/app_state.h"
#include "hardware/console_state.h"
#include "hardware/video_banks.h"
#include "runtime/runtime.h"
#include "script/lua.h"
#include "tools/capture.h"

inline int fake_now;

struct FrameFixture : ::testing::Test {
    vemo_bitmap *saved_back_page = nullptr;
    vemo_config saved_config{};
    ruma7_cart *saved_working_cart = nullptr;

    void SetUp() override {
        pstate = console_state{};
        app = app_state{};
        frame_update = frame_update_state{};
        shell.typed_keys = typed_key_queue{};
        vemo_keys = vemo_key_tables{};
        shell.console_overlay = OVERLAY_NONE;
        frame_draw.busy_indicator_frames = 0;
        frame_draw.vemo_main_draws = frame_draw.vemo_main_draw_t0 = 0;
        vemo_quit = 0;
        skip_frame = 0;
        saved_config = cconfig;
        saved_working_cart = pitem.cart;
        cconfig.sound_volume = 256;
        fake_now = 1000;
        frame_update.clock = [] { return fake_now; };
        capture_reset_limits();
        ASSERT_EQ(ruma7_create_console_surfaces(), 0);
        for (int i = 0; i < 16; i++) pstate.display_pal[i] = i;
        saved_back_page = vemo_back_page;
        vemo_back_page = vemo_create_bitmap(128, 128, 8);
    }
    void TearDown() override {
        vemo_destroy_bitmap(vemo_back_page);
        vemo_back_page = saved_back_page;
        ruma7_destroy_console_surfaces();
        frame_update.clock = vemo_get_time;
        if (program.L0_cart) lua_close(program.L0_cart); // a boot or a reset made a script state
        program.L0 = program.L0_cart = program.L0_command = nullptr;
        cconfig = saved_config;
        vemo_keys = vemo_key_tables{};
        vemo_quit = 0;
        // A reboot makes new cart records (and lets go of the ones it found).
        vemo_destroy_ruma7_cart(pstate.ram_cart);
        if (!saved_working_cart) {
            vemo_destroy_ruma7_cart(pitem.cart);
            pitem.cart = nullptr;
        }
        pstate = console_state{};
        app = app_state{};
    }

    // One host frame at time t: the update, then the draw unless the update skipped it.
    // Returns the console frames it ran.
    static int host_frame(int t) {
        fake_now = t;
        skip_frame = 0;
        const int before = pstate.frame_count;
        vemo_main_update();
        if (!skip_frame) vemo_main_draw();
        return int(uint32_t(pstate.frame_count) - uint32_t(before));
    }
    static uint8_t screen(int x, int y) { return vemo_row8(pstate.display[0], y)[x]; }
    static uint8_t page(int x, int y) { return vemo_row8(vemo_back_page, y)[x]; }
};

// The same with cart records for the console and the working cart, and the shipped data.pod's
// pods (loaded on request) in the runtime's pod globals.
struct DataPodFixture : FrameFixture {
    cpod *saved_root = nullptr, *saved_resource = nullptr, *saved_font = nullptr;
    cpod *loaded_root = nullptr, *loaded_resource = nullptr, *loaded_font = nullptr;

    void SetUp() override {
        FrameFixture::SetUp();
        saved_root = data_pod.root_pod;
        saved_resource = data_pod.resource_pod;
        saved_font = data_pod.font_pod;
        data_pod.root_pod = data_pod.resource_pod = data_pod.font_pod = nullptr;
        pstate.ram_cart = vemo_create_ruma7_cart();
        pitem.cart = vemo_create_ruma7_cart();
        clear_embedded_carts();
    }
    void TearDown() override {
        clear_embedded_carts();
        vemo_destroy_ruma7_cart(pitem.cart);
        pitem.cart = nullptr;
        vemo_destroy_ruma7_cart(pstate.ram_cart);
        pstate.ram_cart = nullptr;
        ruma7_print_set_font_pod(nullptr);
        vemo_destroy_pod(loaded_font);
        vemo_destroy_pod(loaded_resource);
        vemo_destroy_pod(loaded_root);
        data_pod.root_pod = saved_root;
        data_pod.resource_pod = saved_resource;
        data_pod.font_pod = saved_font;
        FrameFixture::TearDown();
    }

    void load_data_pod() {
        loaded_root = vemo_load_pod(RUMA7_DATA_POD);
        ASSERT_NE(loaded_root, nullptr);
        auto sub = [&](int item) {
            auto *f = static_cast<vemo_file *>(cpod_get_item(loaded_root, item, CPOD_FILE));
            if (!f) return static_cast<cpod *>(nullptr);
            vemo_fseek(f, 0, SEEK_SET);
            return vemo_load_pod_file("", f);
        };
        loaded_resource = sub(1);
        loaded_font = sub(2);
        ASSERT_NE(loaded_resource, nullptr);
        ASSERT_NE(loaded_font, nullptr);
        data_pod.root_pod = loaded_root;
        data_pod.resource_pod = loaded_resource;
        data_pod.font_pod = loaded_font;
        ruma7_print_set_font_pod(data_pod.font_pod);
    }
};
