// The player's command-line options and config.txt keys, and the pieces of its start-up that
// can run in-process: data.pod, the screen layout and the untitled file name.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/pod.h"
#include "framework/video.h"
#include "runtime/app_state.h"
#include "hardware/console_state.h"
#include "runtime/config_keys.h"
#include "runtime/runtime.h"
#include "tests/support/tempdir.h"

namespace {

// Runs the player's argument parser, config loader and saver, and three start-up functions
// in-process, then checks what they leave in the globals app, program, pstate and cconfig. Those
// globals outlive a test, so the fixture empties the parts it uses and puts cconfig back from a
// copy. Option tests send a made-up command line through parse. Config tests hand single lines to
// ruma7_load_config and read the text that saved_config gets from ruma7_save_config. The start-up
// tests run without the fixture and tidy up for themselves. TearDown must close the two files
// before it empties app, which drops the handles.
struct Options : ::testing::Test {
    void SetUp() override {
        app = {};
        std::memset(program.next_param_string, 0, sizeof program.next_param_string);
        pstate.root_folder[0] = pstate.cart_data_folder[0] = 0;
        program.exec_mode = 0;
        saved = cconfig;
    }
    void TearDown() override {
        if (app.input_file) std::fclose(app.input_file);
        if (app.output_file) std::fclose(app.output_file);
        app = {};
        program.exec_mode = 0;
        cconfig = saved;
    }
    // The player's parser over "ruma7" followed by the arguments.
    static void parse(std::vector<std::string> args) {
        args.insert(args.begin(), "ruma7");
        std::vector<char *> argv;
        // The pointers are taken only after the insert, which moves the strings. They stay valid
        // until parse returns and args is destroyed.
        for (std::string &a : args) argv.push_back(a.data());
        // Ends the list with a null as main's argv does; the count passed below leaves it out.
        argv.push_back(nullptr);
        process_arguments(int(args.size()), argv.data());
    }
    vemo_config saved;
};

TEST_F(Options, VolumeIsClampedAndNonNumbersReadAsZero) {
    // 300 is cut to the top of the range, 256, and -5 is raised to 0; "loud" has no digits to read
    // and gives 0 as well.
    struct {
        const char *value;
        int volume;
    } cases[] = {{"300", 256}, {"256", 256}, {"77", 77}, {"-5", 0}, {"loud", 0}, {"0", 0}};
    for (auto c : cases) {
        app.volume = 0;
        parse({"-volume", c.value});
        EXPECT_EQ(app.volume, c.volume) << c.value;
    }
    // A non-zero framework volume follows the player's; a muted one stays muted.
    cconfig.sound_volume = 10;
    parse({"-volume", "90"});
    EXPECT_EQ(cconfig.sound_volume, 90);
    cconfig.sound_volume = 0;
    parse({"-volume", "90"});
    EXPECT_EQ(cconfig.sound_volume, 0);
}

TEST_F(Options, ValuesFlagsAndPlainArguments) {
    // Traced: game.rk is the first plain argument and becomes the cart. -run is not swallowed by
    // -p and still acts as a flag. It takes no value, so extra1 is a plain argument and becomes
    // parameter 0. -unknown takes "dropped" with it, which leaves extra2 as parameter 1.
    parse({"game.rk", "-p", "-run", "extra1", "-gif_len", "30", "-unknown", "dropped", "extra2", "-displays_x", "3"});
    EXPECT_STREQ(app.cart_filename, "game.rk");
    EXPECT_STREQ(program.next_param_string, ""); // "-p" met another option: no value
    EXPECT_EQ(app.run_flag, 1);
    EXPECT_EQ(app.gif_len, 30);
    EXPECT_EQ(app.displays_x, 3);
    ASSERT_EQ(app.param_count, 2);
    EXPECT_STREQ(app.params[0], "extra1");
    EXPECT_STREQ(app.params[1], "extra2");

    // Clears the cart name and parameters of the first parse. The second command line has no plain
    // argument, so the cart name has to stay empty.
    app = {};
    parse({"-param", "level=3", "-cid", "abc", "-url_code", "xyz", "-glitch_test", "5", "-joystick", "2"});
    EXPECT_STREQ(program.next_param_string, "level=3");
    EXPECT_STREQ(app.cid, "abc");
    EXPECT_STREQ(app.url_code, "xyz");
    EXPECT_EQ(app.glitch_test, 5);
    EXPECT_EQ(app.joystick_index, 2);
    EXPECT_STREQ(app.cart_filename, "");
}

TEST_F(Options, UnknownOptionEatsOneValueThenTheCartName) {
    // If /tmp/h were read as a plain argument it would become the cart name and cart.rk would move
    // to the parameters; the zero count rules that out.
    parse({"-home", "/tmp/h", "cart.rk"});
    EXPECT_STREQ(app.cart_filename, "cart.rk");
    EXPECT_EQ(app.param_count, 0);
}

TEST_F(Options, ExportTakesADashedValue) {
    // Starts at 0 so that the 1 checked below can only come from -export.
    cconfig.headless = 0;
    // Unlike -p above, -export takes the next argument even when it starts with a dash.
    parse({"cart.rk", "-export", "-out.wav"});
    EXPECT_STREQ(app.export_name, "-out.wav");
    EXPECT_EQ(cconfig.headless, 1);
}

TEST_F(Options, ShellRedirectionEndsTheWalk) {
    for (const char *stop : {"|", ">log", "&"}) {
        app = {};
        // Both arguments after the stop are ones the parser would otherwise act on, so an empty
        // cart name and a zero kiosk_option show that nothing past it was read. The ">log" case
        // has the file name attached to the sign.
        parse({"-run", stop, "cart.rk", "-kiosk"});
        EXPECT_STREQ(app.cart_filename, "") << stop;
        EXPECT_EQ(app.kiosk_option, 0) << stop;
    }
}

TEST_F(Options, ExecutionAndKioskFlags) {
    cconfig.headless = 0;
    // -kiosk comes before -x on purpose: the 0 in app.kiosk is then the work of -x.
    parse({"-kiosk", "-x", "cart.rk"});
    EXPECT_EQ(program.exec_mode, 1);
    EXPECT_EQ(cconfig.headless, 1);
    EXPECT_EQ(app.run_flag, 1);
    EXPECT_EQ(app.kiosk, 0); // -x clears the kiosk flag, not the option record
    EXPECT_EQ(app.kiosk_option, 1);

    app = {};
    // exec_mode lives in program, so emptying app does not reset it; without this line the -exec
    // check would pass on the value left by -x.
    program.exec_mode = 0;
    parse({"-exec", "-global_api"});
    EXPECT_EQ(program.exec_mode, 1);
    EXPECT_EQ(app.global_api, 1);
}

TEST_F(Options, FoldersAreNormalisedAndFilesOpenedOnce) {
    temp_dir dir;
    dir.write("in.txt", "x");
    // One folder is given without a final slash and the other with it; both must end in exactly
    // one.
    parse({"-root_path", dir.path, "-cdata_path", dir.path + "/", "-i", dir.file("in.txt"), "-o", dir.file("out.txt"),
           "-o", dir.file("second.txt")});
    EXPECT_EQ(std::string(pstate.root_folder), dir.path + "/");
    EXPECT_EQ(std::string(pstate.cart_data_folder), dir.path + "/");
    EXPECT_NE(app.input_file, nullptr);
    EXPECT_NE(app.output_file, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("second.txt"))); // one output file at a time

    // A file that cannot be opened leaves the handle empty for a later option.
    std::fclose(app.input_file);
    // The option opens a file only while the handle is empty. A closed but non-null handle would
    // block the new open, and TearDown would close it a second time.
    app.input_file = nullptr;
    parse({"-i", dir.file("missing.txt"), "-i", dir.file("in.txt")});
    EXPECT_NE(app.input_file, nullptr);
}

// ---- config.txt

struct ConfigKeys : Options {};

TEST_F(ConfigKeys, NumberKeysAndTheirSideEffects) {
    cconfig.sound_volume = 5;
    app.volume = 40;
    ruma7_load_config("volume");             // no number: the volume stays...
    EXPECT_EQ(app.volume, 40);
    EXPECT_EQ(cconfig.sound_volume, 40);     // ...and the framework's still follows it
    ruma7_load_config("volume 12");
    EXPECT_EQ(cconfig.sound_volume, 12);
    // This key writes the same field as delvio_filter, and the 2 is stored as 1.
    ruma7_load_config("content_filter 2");
    EXPECT_EQ(app.delvio_filter, 1);
    ruma7_load_config("delvio_filter 0");   // later lines win
    EXPECT_EQ(app.delvio_filter, 0);
    ruma7_load_config("accept_future 1");
    EXPECT_EQ(cconfig.accept_future, 1);
    ruma7_load_config("tab_width 9");        // not range-tested when read
    EXPECT_EQ(app.tab_width, 9);
    // A negative length is also kept as read. Ranges are applied on saving, as
    // SavedValuesAreClamped shows.
    ruma7_load_config("gif_len -3");
    EXPECT_EQ(app.gif_len, -3);
    ruma7_load_config("// gif_len 7");       // comments match no key
    ruma7_load_config("");
    EXPECT_EQ(app.gif_len, -3);
    // The 7 after x must not slide into slot 2, which still holds the zero from SetUp.
    ruma7_load_config("button_keys 4 5 x 7");
    EXPECT_EQ(app.button_keys[0], 4);
    EXPECT_EQ(app.button_keys[1], 5);
    EXPECT_EQ(app.button_keys[2], 0); // the first non-number ends the list
}

TEST_F(ConfigKeys, FoldersStartAfterTheKey) {
    // The two keys are 9 and 10 letters long, so one fixed offset to the value could not suit
    // both. The missing final slash is added to the first folder, and the second keeps its single
    // one.
    ruma7_load_config("root_path /tmp/carts");
    ruma7_load_config("cdata_path /tmp/data/");
    EXPECT_STREQ(pstate.root_folder, "/tmp/carts/");
    EXPECT_STREQ(pstate.cart_data_folder, "/tmp/data/");
}

// Returns the text ruma7_save_config writes for the current globals. The file is closed before it
// is read back, because output may sit in a buffer until then.
std::string saved_config() {
    temp_dir dir;
    vemo_file *f = vemo_fopen(dir.file("config.txt").c_str(), "w");
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_NE(f, nullptr);
    ruma7_save_config(f);
    vemo_fclose(f);
    return dir.read("config.txt");
}

// Every value written reads back through the loader into the same setting.
TEST_F(ConfigKeys, SavedSectionReadsBack) {
    // Both folders already end in a slash, so loading them adds nothing and they can be compared
    // as they stand.
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "/r/");
    std::snprintf(pstate.cart_data_folder, sizeof pstate.cart_data_folder, "/d/");
    // A value in each setting's range, none of them 0 (what the record is emptied to below).
    const std::pair<int32_t app_state::*, int32_t> fields[] = {
        {&app_state::volume, 200},
        {&app_state::joystick_index, 3},
        {&app_state::merge_joysticks, 2},
        {&app_state::live_notes, 1},
        {&app_state::cursor_snap, 1},
        {&app_state::gui_theme, 2},
        {&app_state::screenshot_scale, 5},
        {&app_state::gif_scale, 4},
        {&app_state::gif_len, 60},
        {&app_state::host_framerate_control, 2},
        {&app_state::delvio_filter, 1},
        {&app_state::boot_to_delvio, 1},
        {&app_state::tab_width, 3},
        {&app_state::draw_tabs, 1},
        {&app_state::record_activity_log, 1},
        {&app_state::allow_function_keys, 1},
        {&app_state::check_for_cart_updates, 1},
        {&app_state::enable_gpio, 1},
        {&app_state::flip_ampersand, 1},
        {&app_state::auto_hide_mouse_cursor, 9},
        {&app_state::aggressive_backups, 1},
        {&app_state::periodic_backups, 30},
        {&app_state::transform_screen, 133},
        {&app_state::gfx_grid_lines, 12},
        {&app_state::capture_timestamps, 1},
        {&app_state::max_prefetch_threads, 6},
        {&app_state::accept_future, 1},
    };
    for (auto [f, v] : fields)
        app.*f = v;
    // The 25 slots get different values, 100 to 124, so a shifted or swapped slot shows up.
    for (int i = 0; i < 25; i++) app.button_keys[i] = 100 + i;
    const std::string text = saved_config();

    // With everything back at 0, a setting whose line is missing or not understood fails its
    // comparison below.
    app = {};
    pstate.root_folder[0] = pstate.cart_data_folder[0] = 0;
    size_t start = 0;
    while (start < text.size()) {
        // Relies on the saved text ending in a newline, which SavedSectionText checks. Without it
        // find would return npos, and npos + 1 wraps to 0.
        size_t end = text.find('\n', start);
        ruma7_load_config(text.substr(start, end - start).c_str());
        start = end + 1;
    }
    for (auto [f, v] : fields)
        EXPECT_EQ(app.*f, v);
    for (int i = 0; i < 25; i++) EXPECT_EQ(app.button_keys[i], 100 + i);
    EXPECT_STREQ(pstate.root_folder, "/r/");
    EXPECT_STREQ(pstate.cart_data_folder, "/d/");
}

// Each value goes back in its range, whatever config.txt or an option put into it; a folder that
// a config line cannot hold is left out (the next start takes the default).
TEST_F(ConfigKeys, SavedValuesAreClamped) {
    app.volume = 9999;
    app.joystick_index = -3;
    app.gif_len = 5000;
    app.tab_width = 77;
    app.screenshot_scale = 0;
    app.gif_scale = 50;
    // 5 does not go to a nearby value; it is saved as 0.
    app.transform_screen = 5;
    app.button_keys[0] = 9999;
    app.button_keys[1] = -4;
    app.periodic_backups = -1;
    // The path is 252 characters long, too much for a config line, so root_path goes out with an
    // empty value while cdata_path beside it is still written.
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "/%s/", std::string(250, 'r').c_str());
    std::snprintf(pstate.cart_data_folder, sizeof pstate.cart_data_folder, "/d/");
    const std::string text = saved_config();
    // The newline in front ties a match to the start of a line, and the one behind to the end of
    // the value: without it "tab_width 4" would also be found in "tab_width 40". For button_keys
    // only the first three of the slots are compared.
    for (const char *line :
         {"\nvolume 256\n", "\njoystick_index 0\n", "\ngif_len 120\n", "\ntab_width 4\n",
          "\nscreenshot_scale 1\n", "\ngif_scale 8\n", "\ntransform_screen 0\n", "\nbutton_keys 511 0 0 ",
          "\nperiodic_backups 0\n", "\nroot_path \n", "\ncdata_path /d/\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(app.volume, 9999); // the setting itself is left as it is
}

// Every number key that config.txt keeps, walked through its table row: a value in its range
// comes back unchanged, and any other value comes back inside the range.
TEST_F(ConfigKeys, EveryKeptKeyComesBackInItsRange) {
    // A flag row is judged by 0 and 1 and not by its lo and hi. A choice row may also hold its
    // initial value, even where that lies outside lo to hi.
    auto in_range = [](const config_key &k, int32_t v) {
        if (k.type == config_key_type::flag) return v == 0 || v == 1;
        if (k.type == config_key_type::choice && v == k.initial) return true;
        return v >= k.lo && v <= k.hi;
    };
    // Marks a field that no loaded line has touched.
    constexpr int32_t unread = 0x7ead;
    int checked = 0;
    for (const config_key &k : config_keys()) {
        // A round trip needs a field to set and a key that is both saved and read; filter_level
        // rows are left out too.
        if (!k.field || !k.read || k.saved == config_saved::never || k.type == config_key_type::filter_level)
            continue;
        const int32_t hi = k.type == config_key_type::flag ? 1 : k.hi;
        const int32_t lo = k.type == config_key_type::flag ? 0 : k.lo;
        // Tries both ends of the range, 7 beyond each end, and the extremes of the type. For a
        // flag that is 0, 1, -7, 8 and the extremes.
        for (int32_t v : {lo, hi, lo - 7, hi + 7, INT32_MIN, INT32_MAX}) {
            app = {};
            app.*k.field = v;
            const std::string text = saved_config();
            app = {};
            app.*k.field = unread;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                ruma7_load_config(line.c_str());
            const int32_t got = app.*k.field;
            // A when_set row writes no line for 0, so the marker may survive there. In other rows
            // a surviving marker fails the comparison at the ends of the range.
            if (k.saved == config_saved::when_set && got == unread) continue; // 0 is not written
            // Only the ends must come back unchanged. An outside value may be clamped or replaced
            // by the initial one, so it is only checked for being in range.
            if (v == lo || v == hi) {
                EXPECT_EQ(got, v) << k.name;
            }
            EXPECT_TRUE(in_range(k, got)) << k.name << " " << v << " came back as " << got;
        }
        checked++;
    }
    // Keeps the test from passing with hardly a row checked if the skip conditions come to match
    // too much.
    EXPECT_GE(checked, 25);
}

TEST_F(ConfigKeys, SavedSectionText) {
    app.tab_width = 2;
    app.volume = 64;
    std::string text = saved_config();
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(text.rfind("version 0.2.7\n\n// audio volume: 0..256 \nvolume 64\n\n\n// Location of ruma-7's root folder\n", 0), 0u);
    EXPECT_NE(text.find("button_keys 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n\n"), std::string::npos);
    EXPECT_NE(text.find("// tab display width (1 ~ 4 spaces)\ntab_width 2\n\n"), std::string::npos);
    EXPECT_NE(text.find("//  135 rotate CW 270 degrees\ntransform_screen 0\n\n"), std::string::npos);
    EXPECT_EQ(text.find("flip_ampersand"), std::string::npos); // written only when set
    EXPECT_EQ(text.find("shift_glyphs"), std::string::npos);   // never written
    EXPECT_EQ(text.find("show_backup_messages"), std::string::npos);
    const std::string tail = "// 1 to allow cartridges to load even if created by a future version of RUMA-7\naccept_future 0\n\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    app.flip_ampersand = 1;
    EXPECT_NE(saved_config().find("\nflip_ampersand 1\n\n// hide mouse cursor"), std::string::npos);
}

// ---- Start-up pieces

TEST(StartupPieces, DataPodGivesBootCartPodsAndTitle) {
    EXPECT_EQ(load_data_pod("/nonexistent/data.pod"), 1);
    // The first call shows that a missing file returns 1; this one must return 0 before the pods
    // can be looked into, hence ASSERT.
    ASSERT_EQ(load_data_pod(RUMA7_DATA_POD), 0);
    EXPECT_NE(data_pod.boot_cart, nullptr);
    EXPECT_NE(data_pod.resource_pod, nullptr);
    EXPECT_NE(data_pod.font_pod, nullptr);
    EXPECT_NE(cpod_get_item(data_pod.resource_pod, 1, CPOD_PALETTE), nullptr);
    EXPECT_NE(cpod_get_item(data_pod.resource_pod, 6, CPOD_BITMAP), nullptr);
    EXPECT_STREQ(get_embedded_cart_title(), "ruma-7");
    EXPECT_STREQ(get_embedded_cart_title(), "ruma-7"); // a second use finds it too
    vemo_destroy_ruma7_cart(data_pod.boot_cart);
    vemo_destroy_pod(data_pod.resource_pod);
    vemo_destroy_pod(data_pod.font_pod);
    vemo_destroy_pod(data_pod.root_pod);
    // data_pod is shared by the whole process, so the freed pointers are cleared before the title
    // is asked for again.
    data_pod.boot_cart = nullptr;
    data_pod.resource_pod = data_pod.font_pod = data_pod.root_pod = nullptr;
    EXPECT_STREQ(get_embedded_cart_title(), ""); // no resource pod: no title
}

TEST(StartupPieces, ScreenLayoutFromTheOptions) {
    const vemo_config saved = cconfig;
    cconfig.headless = 1;
    // A count of 0 is treated as one display of 128 pixels. 12 across would be 1536 pixels but
    // stops at 1024, which is 8 displays. With the TV frame on, the page is 144 by 136 and the 3
    // by 3 displays are ignored.
    struct {
        int tv, x, y, w, h;
    } cases[] = {{0, 0, 0, 128, 128}, {0, 3, 0, 384, 128}, {0, 12, 1, 1024, 128},
                 {0, 2, 2, 256, 256}, {1, 3, 3, 144, 136}};
    for (auto c : cases) {
        app = {};
        app.tv_frame = c.tv;
        app.displays_x = c.x;
        app.displays_y = c.y;
        set_screen_layout();
        // ASSERT, because the size checks below go through this pointer.
        ASSERT_NE(vemo_back_page, nullptr);
        EXPECT_EQ(vemo_back_page->width, c.w) << c.tv << " " << c.x << " " << c.y;
        EXPECT_EQ(vemo_back_page->height, c.h) << c.tv << " " << c.x << " " << c.y;
    }
    app = {};
    cconfig = saved;
}

TEST(StartupPieces, UntitledNameSkipsExistingFiles) {
    temp_dir root;
    // The folder needs its final slash here, since no option or config line has normalised it.
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/", root.path.c_str());
    pstate.current_directory[0] = 0;
    set_untitled_filename();
    EXPECT_STREQ(pstate.cart_filename, "/untitled.rk");
    root.write("untitled.rk", "");
    root.write("untitled_1.rk", "");
    // untitled.rk and untitled_1.rk now exist, so the search passes both and stops at the first
    // free number, 2.
    set_untitled_filename();
    EXPECT_STREQ(pstate.cart_filename, "/untitled_2.rk");
    // The folder belongs to this test's temporary directory, so later tests must not find it in
    // pstate.
    pstate.root_folder[0] = 0;
}

} // namespace
