// The player's start-up: the services it installs, and the program run as a whole.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "cart/cart.h"
#include "cart/services.h"
#include "framework/lifecycle.h"
#include "framework/services.h"
#include "hardware/serial.h"
#include "hardware/services.h"
#include "runtime/app_state.h"
#include "runtime/runtime.h"
#include "script/services.h"
#include "tests/support/log_lines.h"
#include "tests/support/tempdir.h"

namespace {

// Every entry of every service record: what it holds now and its default.
struct entry {
    // Used only in failure messages: the record and the member, so that a failing row can be found
    // without a debugger.
    const char *name;
    // Both are function addresses with their type erased, so that members of different signatures
    // fit one list. The test compares them and does not call through them.
    const void *now, *fallback;
};

// F is deduced as the member's own function pointer type, so one helper serves every signature.
// The cast from a function pointer to an object pointer is only conditionally supported in C++,
// but POSIX platforms, where this test runs, allow it.
template <typename F> const void *fn(F f) { return reinterpret_cast<const void *>(f); }

// The list is a snapshot: it holds what the four records contain at the time of the call, so call
// it after the services are installed. It is written by hand, so a member added to a record is
// checked only once it has a row here.
std::vector<entry> entries() {
    const vemo_services &v = vemo_service, &vd = vemo_services_default;
    const script_services &s = script_service, &sd = script_services_default;
    const console_services &c = console_service, &cd = console_services_default;
    const cart_services &k = cart_service, &kd = cart_services_default;
    // Both addresses in a row must come from the same member. If they were mixed, the two would
    // differ even with the default still installed, and the test would pass wrongly.
    return {
        {"vemo main_init", fn(v.main_init), fn(vd.main_init)},
        {"vemo main_update", fn(v.main_update), fn(vd.main_update)},
        {"vemo main_draw", fn(v.main_draw), fn(vd.main_draw)},
        {"vemo main_exit", fn(v.main_exit), fn(vd.main_exit)},
        {"vemo music_stop", fn(v.music_stop), fn(vd.music_stop)},
        {"vemo update_music_fading", fn(v.update_music_fading), fn(vd.update_music_fading)},
        {"vemo sound_exit", fn(v.sound_exit), fn(vd.sound_exit)},
        {"vemo sound_detach", fn(v.sound_detach), fn(vd.sound_detach)},
        {"vemo mixer_callback", fn(v.mixer_callback), fn(vd.mixer_callback)},
        {"vemo set_sound_volume", fn(v.set_sound_volume), fn(vd.set_sound_volume)},
        {"vemo set_music_volume", fn(v.set_music_volume), fn(vd.set_music_volume)},
        {"vemo spend_cpu", fn(v.spend_cpu), fn(vd.spend_cpu)},
        {"vemo load_config_line", fn(v.load_config_line), fn(vd.load_config_line)},
        {"vemo save_config", fn(v.save_config), fn(vd.save_config)},
        {"script peek_1", fn(s.peek_1), fn(sd.peek_1)},
        {"script peek_2", fn(s.peek_2), fn(sd.peek_2)},
        {"script peek_4", fn(s.peek_4), fn(sd.peek_4)},
        {"script find_tab_line", fn(s.find_tab_line), fn(sd.find_tab_line)},
        {"script assert_message", fn(s.assert_message), fn(sd.assert_message)},
        {"console activate_extpal_glitch", fn(c.activate_extpal_glitch), fn(cd.activate_extpal_glitch)},
        {"console working_cart", fn(c.working_cart), fn(cd.working_cart)},
        {"console tv_frame", fn(c.tv_frame), fn(cd.tv_frame)},
        {"console back_page", fn(c.back_page), fn(cd.back_page)},
        {"console key_state", fn(c.key_state), fn(cd.key_state)},
        {"console alloc_print", fn(c.alloc_print), fn(cd.alloc_print)},
        {"console sound_command", fn(c.sound_command), fn(cd.sound_command)},
        {"console button_key", fn(c.button_key), fn(cd.button_key)},
        {"console joystick_index", fn(c.joystick_index), fn(cd.joystick_index)},
        {"console merge_joysticks", fn(c.merge_joysticks), fn(cd.merge_joysticks)},
        {"console pause_state", fn(c.pause_state), fn(cd.pause_state)},
        {"console glitch_test", fn(c.glitch_test), fn(cd.glitch_test)},
        {"console take_pause_press_request", fn(c.take_pause_press_request), fn(cd.take_pause_press_request)},
        {"console show_message", fn(c.show_message), fn(cd.show_message)},
        {"console audio_suspended", fn(c.audio_suspended), fn(cd.audio_suspended)},
        {"cart stop_sounds", fn(k.stop_sounds), fn(kd.stop_sounds)},
        {"cart forget", fn(k.forget), fn(kd.forget)},
        {"cart show_message", fn(k.show_message), fn(kd.show_message)},
        {"cart print", fn(k.print), fn(kd.print)},
        {"cart runtime_error", fn(k.runtime_error), fn(kd.runtime_error)},
        {"cart join_code_tabs", fn(k.join_code_tabs), fn(kd.join_code_tabs)},
        {"cart split_code_tabs", fn(k.split_code_tabs), fn(kd.split_code_tabs)},
        {"cart reset_editor_state", fn(k.reset_editor_state), fn(kd.reset_editor_state)},
        {"cart clear_param", fn(k.clear_param), fn(kd.clear_param)},
        {"cart backup_gfx", fn(k.backup_gfx), fn(kd.backup_gfx)},
        {"cart label_from_picture", fn(k.label_from_picture), fn(kd.label_from_picture)},
        {"cart cart_title", fn(k.cart_title), fn(kd.cart_title)},
        {"cart output_base", fn(k.output_base), fn(kd.output_base)},
        {"cart dropped_image", fn(k.dropped_image), fn(kd.dropped_image)},
        {"cart dropped_file", fn(k.dropped_file), fn(kd.dropped_file)},
        {"cart write_failed", fn(k.write_failed), fn(kd.write_failed)},
        {"cart read_failed", fn(k.read_failed), fn(kd.read_failed)},
        {"cart set_cart_changed", fn(k.set_cart_changed), fn(kd.set_cart_changed)},
        {"cart set_sfx_filters", fn(k.set_sfx_filters), fn(kd.set_sfx_filters)},
        {"cart capture_timestamps", fn(k.capture_timestamps), fn(kd.capture_timestamps)},
        {"cart screenshot_scale", fn(k.screenshot_scale), fn(kd.screenshot_scale)},
    };
}

// Starts the player inside the test process, gathers the names of the services that still equal
// their defaults and expects none. It then shuts the player down and puts the defaults back,
// because the records are global and later tests in this program share them.
TEST(Startup, RuntimeReplacesTheDefaultsItOwns) {
    temp_dir home;
    setenv("RUMA7_PICADE_MARKER", home.file("none").c_str(), 1);
    // argv needs writable characters, which data() of a non-const string gives. The strings and
    // the array must stay alive until vemo_exit below, since vemo_argv points at them.
    std::string a0 = "ruma7", a1 = "-home", a2 = home.path;
    char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    // This has to come before main_init, which is called through the record: without it the
    // default main_init would run instead of the player's.
    ruma7_install_services();
    // The player's start-up as vemo_main runs it (with the build's data.pod), then shutdown.
    data_pod.path_override = RUMA7_DATA_POD;
    vemo_set_argv0(a0.c_str());
    // Counts the three strings only; the closing null pointer in argv is not an argument.
    vemo_argc = 3;
    vemo_argv = argv;
    vemo_service.main_init(3, argv);
    // The override is global, so it is cleared as soon as the start-up has used it.
    data_pod.path_override = nullptr;
    // The player replaces every default.
    std::vector<std::string> at_default;
    for (const entry &e : entries()) {
        // A null entry also differs from its default, so the comparison below would let it pass;
        // it needs this check of its own.
        EXPECT_NE(e.now, nullptr) << e.name;
        if (e.now == e.fallback) at_default.push_back(e.name);
    }
    // Comparing whole vectors, rather than asking whether the list is empty, makes a failure print
    // the name of each service left at its default.
    EXPECT_EQ(at_default, std::vector<std::string>{});
    // The serial sound channel is mixed into the output.
    EXPECT_EQ(audio.post_mix, &mix_serial_sound_buffer);
    // Shutdown comes before the defaults return, so the player's services are still installed
    // while it runs.
    vemo_exit();
    vemo_install_services(vemo_services_default);
    script_install_services(script_services_default);
    console_install_services(console_services_default);
    cart_install_services(cart_services_default);
}

// What the layers below read and set of app reaches app itself, at once.
TEST(Startup, ServicesReachTheApplicationRecord) {
    // The copy is taken before anything is changed and written back at the end. The checks between
    // are all EXPECT, which carry on after a failure, so the restoring lines are reached even
    // then.
    const app_state saved = app;
    ruma7_install_services();
    // The fields are written after the install, so a service that had copied its value at install
    // time would fail. Two slots with different values (44 in slot 0, 45 in slot 24) also show
    // that the index is used.
    app.button_keys[0] = 44;
    app.button_keys[24] = 45;
    app.joystick_index = 2;
    app.merge_joysticks = 3;
    app.pause_state = PAUSE_OPTIONS;
    app.glitch_test = 5;
    app.capture_timestamps = 1;
    app.screenshot_scale = 7;
    EXPECT_EQ(console_service.button_key(0), 44);
    EXPECT_EQ(console_service.button_key(24), 45);
    EXPECT_EQ(console_service.joystick_index(), 2);
    EXPECT_EQ(console_service.merge_joysticks(), 3);
    EXPECT_EQ(console_service.pause_state(), PAUSE_OPTIONS);
    EXPECT_EQ(console_service.glitch_test(), 5);
    EXPECT_EQ(cart_service.capture_timestamps(), 1);
    EXPECT_EQ(cart_service.screenshot_scale(), 7);
    // The pause-press request is taken once.
    EXPECT_EQ(console_service.take_pause_press_request(), 0);
    app.pause_press_request = 1;
    // Any nonzero answer counts as a request. The call must also clear the field, so the next one
    // gives 0 again.
    EXPECT_NE(console_service.take_pause_press_request(), 0);
    EXPECT_EQ(app.pause_press_request, 0);
    EXPECT_EQ(console_service.take_pause_press_request(), 0);
    // An install sets the working cart's record.
    app.cart_changed = 1;
    // The field starts at 1 so that storing 0 is a visible change.
    cart_service.set_cart_changed(0);
    EXPECT_EQ(app.cart_changed, 0);
    cart_service.set_sfx_filters(1);
    EXPECT_EQ(app.sfx_filters, 1);
    // The sound channel follows the audio engine's suspension.
    ruma7_shared_store(audio.audio_suspended, 1);
    EXPECT_EQ(console_service.audio_suspended(), 1);
    // audio is not part of app, so the saved copy does not cover this flag. Storing 0 checks the
    // other direction and also leaves the flag clear for later tests.
    ruma7_shared_store(audio.audio_suspended, 0);
    EXPECT_EQ(console_service.audio_suspended(), 0);
    vemo_install_services(vemo_services_default);
    script_install_services(script_services_default);
    console_install_services(console_services_default);
    cart_install_services(cart_services_default);
    app = saved;
}

// Runs the player with the arguments and a fresh home folder; the exit status and what it printed.
struct run_result {
    // The exit status, or -1 when the shell did not exit normally. A run stopped by the time limit
    // shows as timeout's own status, 124.
    int status;
    std::string out;
};
// The command goes through the shell unquoted, so args may hold several words, but a path with a
// space would be split. Only standard output is kept; a message sent to standard error is lost to
// the tests.
run_result run_player(const temp_dir &home, const std::string &binary, const std::string &args) {
    home.write("marker", "");
    std::string cmd = "RUMA7_PICADE_MARKER=" + home.file("marker") + " timeout 30 " + RUMA7_EMULATOR + " " + binary +
                      " -home " + home.path + " " + args + " >" + home.file("out.txt") + " 2>/dev/null";
    int status = system(cmd.c_str());
    // system waits for the command to end, so the output file is complete when it is read.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, home.read("out.txt")};
}

// The player itself, in execution mode on a cart that ends at once: it writes its log and config
// in the home folder and exits with 0.
TEST(PlayerProcess, StartsAndShutsDownInOrder) {
    temp_dir home, carts;
    carts.write("end.lua", "printh(\"ok ends\")\n");
    run_result r = run_player(home, RUMA7_BINARY, "-x " + carts.file("end.lua"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("RUNNING: " + carts.file("end.lua")), std::string::npos) << r.out;
    std::vector<std::string> lines = log_lines(home.read("log.txt"));
    // Guards the indexing and the iterator arithmetic below: a shorter log would put the start of
    // the tail before the first line. The 2 keeps the two opening lines apart from the shutdown
    // lines.
    ASSERT_GE(lines.size(), shutdown_lines.size() + 2);
    EXPECT_EQ(lines[0], "vemo_init");
    EXPECT_EQ(lines[1], "  platform: Linux");
    // Matches a whole line, so the cart's "ok ends" would not satisfy it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ok"), lines.end());
    // The tail must equal the shutdown lines in their order, with nothing logged after them.
    std::vector<std::string> tail(lines.end() - shutdown_lines.size(), lines.end());
    EXPECT_EQ(tail, shutdown_lines);
    std::string config = home.read("config.txt");
    EXPECT_NE(config.find("// Configuration for ruma-7"), std::string::npos);
    EXPECT_NE(config.find("sound_volume 64 //"), std::string::npos);
    EXPECT_NE(config.find("version 0.2.7\n\n"), std::string::npos);
    // The newlines on both sides tie the match to a full line: "tab_width 10" or a longer name
    // ending in tab_width would not pass.
    EXPECT_NE(config.find("\ntab_width 1\n"), std::string::npos);
    // No root or cart-data folder was set: the per-user ones stand in.
    EXPECT_NE(config.find("root_path " + home.path + "/carts/\n"), std::string::npos);
    EXPECT_NE(config.find("cdata_path " + home.path + "/cdata/\n"), std::string::npos);
    // The per-user folders were made below the home folder.
    for (const char *folder : {"carts", "backup", "cdata", "cstore", "plates", "bbs/carts", "bbs/labels"})
        EXPECT_TRUE(std::filesystem::is_directory(home.file(folder))) << folder;
}

// The execution option reports a cart it cannot load, and a player without its data.pod stops.
TEST(PlayerProcess, FailuresToStartExitWithOne) {
    temp_dir home;
    run_result r = run_player(home, RUMA7_BINARY, "-x /nonexistent/none.rk");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("could not load /nonexistent/none.rk (No such file or directory)\n"), std::string::npos) << r.out;

    // The copied binary sits alone in its folder, and the message expected below names data.pod in
    // that same folder. The second home keeps this run apart from the files of the first.
    temp_dir bare, home2;
    std::filesystem::copy_file(RUMA7_BINARY, bare.file("ruma7"));
    // The add option keeps the bits the copy already has and makes sure that the owner can run it.
    std::filesystem::permissions(bare.file("ruma7"), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    r = run_player(home2, bare.file("ruma7"), "");
    EXPECT_EQ(r.status, 1);
    // Compares the whole output, so nothing else may be printed before the player stops.
    EXPECT_EQ(r.out, "couldn't load " + bare.file("data.pod") + "\n");
}

} // namespace
