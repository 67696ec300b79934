// The player's start-up: the services it installs, and the program run as a whole.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cart/services.h"
#include "framework/lifecycle.h"
#include "framework/services.h"
#include "hardware/services.h"
#include "runtime/runtime.h"
#include "script/services.h"
#include "tests/support/log_lines.h"
#include "tests/support/tempdir.h"

namespace {

// Every entry of every service record, with whether the runtime replaces its default today.
// Entries marked false belong to parts of the player still to come (sound chip, runtime
// services): flip them as those land.
struct entry {
    const char *name;
    const void *now, *fallback;
    bool replaced;
};

template <typename F> const void *fn(F f) { return reinterpret_cast<const void *>(f); }

std::vector<entry> entries() {
    const vemo_services &v = vemo_service, &vd = vemo_services_default;
    const script_services &s = script_service, &sd = script_services_default;
    const console_services &c = console_service, &cd = console_services_default;
    const cart_services &k = cart_service, &kd = cart_services_default;
    return {
        {"vemo main_init", fn(v.main_init), fn(vd.main_init), true},
        {"vemo main_update", fn(v.main_update), fn(vd.main_update), true},
        {"vemo main_draw", fn(v.main_draw), fn(vd.main_draw), true},
        {"vemo main_exit", fn(v.main_exit), fn(vd.main_exit), true},
        {"vemo music_stop", fn(v.music_stop), fn(vd.music_stop), false},
        {"vemo update_music_fading", fn(v.update_music_fading), fn(vd.update_music_fading), false},
        {"vemo sound_exit", fn(v.sound_exit), fn(vd.sound_exit), false},
        {"vemo sound_detach", fn(v.sound_detach), fn(vd.sound_detach), false},
        {"vemo spend_cpu", fn(v.spend_cpu), fn(vd.spend_cpu), false},
        {"vemo load_config_line", fn(v.load_config_line), fn(vd.load_config_line), true},
        {"vemo save_config", fn(v.save_config), fn(vd.save_config), true},
        {"script peek_1", fn(s.peek_1), fn(sd.peek_1), true},
        {"script peek_2", fn(s.peek_2), fn(sd.peek_2), true},
        {"script peek_4", fn(s.peek_4), fn(sd.peek_4), true},
        {"script find_tab_line", fn(s.find_tab_line), fn(sd.find_tab_line), false},
        {"script assert_message", fn(s.assert_message), fn(sd.assert_message), false},
        {"console activate_extpal_glitch", fn(c.activate_extpal_glitch), fn(cd.activate_extpal_glitch), false},
        {"console working_cart", fn(c.working_cart), fn(cd.working_cart), true},
        {"console tv_frame", fn(c.tv_frame), fn(cd.tv_frame), false},
        {"console back_page", fn(c.back_page), fn(cd.back_page), false},
        {"console key_state", fn(c.key_state), fn(cd.key_state), false},
        {"console alloc_print", fn(c.alloc_print), fn(cd.alloc_print), false},
        {"cart stop_sounds", fn(k.stop_sounds), fn(kd.stop_sounds), true},
        {"cart forget", fn(k.forget), fn(kd.forget), true},
        {"cart show_message", fn(k.show_message), fn(kd.show_message), true},
        {"cart print", fn(k.print), fn(kd.print), true},
        {"cart runtime_error", fn(k.runtime_error), fn(kd.runtime_error), true},
        {"cart join_code_tabs", fn(k.join_code_tabs), fn(kd.join_code_tabs), false},
        {"cart split_code_tabs", fn(k.split_code_tabs), fn(kd.split_code_tabs), false},
        {"cart reset_editor_state", fn(k.reset_editor_state), fn(kd.reset_editor_state), false},
        {"cart clear_param", fn(k.clear_param), fn(kd.clear_param), false},
        {"cart backup_gfx", fn(k.backup_gfx), fn(kd.backup_gfx), false},
        {"cart label_from_file", fn(k.label_from_file), fn(kd.label_from_file), false},
        {"cart cart_title", fn(k.cart_title), fn(kd.cart_title), false},
        {"cart output_base", fn(k.output_base), fn(kd.output_base), false},
        {"cart dropped_image", fn(k.dropped_image), fn(kd.dropped_image), false},
        {"cart dropped_file", fn(k.dropped_file), fn(kd.dropped_file), false},
    };
}

TEST(Startup, RuntimeReplacesTheDefaultsItOwns) {
    temp_dir home;
    setenv("RUMA7_PICADE_MARKER", home.file("none").c_str(), 1);
    std::string a0 = "ruma7", a1 = "-home", a2 = home.path;
    char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    ruma7_install_services();
    ASSERT_EQ(vemo_main(3, argv), 0); // the player's start-up, one frame and shutdown
    for (const entry &e : entries()) {
        EXPECT_NE(e.now, nullptr) << e.name;
        EXPECT_EQ(e.now != e.fallback, e.replaced) << e.name;
    }
}

// The player itself: started with an empty home folder it writes its log there and exits with 0.
TEST(PlayerProcess, StartsAndShutsDownInOrder) {
    temp_dir home;
    home.write("marker", "");
    std::string cmd = "RUMA7_PICADE_MARKER=" + home.file("marker") + " " + RUMA7_EMULATOR + " " + RUMA7_BINARY + " -home " + home.path +
                      " >/dev/null 2>&1";
    int status = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> lines = log_lines(home.read("log.txt"));
    ASSERT_GE(lines.size(), shutdown_lines.size() + 2);
    EXPECT_EQ(lines[0], "vemo_init");
    EXPECT_EQ(lines[1], "  platform: Linux");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ok"), lines.end());
    std::vector<std::string> tail(lines.end() - shutdown_lines.size(), lines.end());
    EXPECT_EQ(tail, shutdown_lines);
    std::string config = home.read("config.txt");
    EXPECT_NE(config.find("// Configuration for ruma-7"), std::string::npos);
    EXPECT_NE(config.find("sound_volume 64 //"), std::string::npos);
}

} // namespace
