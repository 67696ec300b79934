// Key configuration and the controls screen in-process: bindings taken one release at a time,
// Delete for the default key, two keys in one frame, cancelling with escape from the pause overlay
// and from the console overlay, the key names of both screens, and the way in from the controls
// screen.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "look.h"
#include "framework/config.h"
#include "framework/file.h"
#include "hardware/buttons.h"
#include "script/auxlib.h"
#include "tests/support/tempdir.h"

namespace {

void set_key(int scancode, int state) {
    vemo_keys.vemokey[scancode] = vemo_keys.last_vemokey[scancode] = state;
    if (!state) vemo_keys.block_vemokey[scancode] = 0;
}
void release_all() {
    for (int k = 0; k < VEMO_KEYS; k++) set_key(k, 0);
}

struct KeyConfig : DataPodFixture {
    void SetUp() override {
        DataPodFixture::SetUp();
        for (int i = 0; i < 25; i++) app.button_keys[i] = 100 + i;
        keyconfig_init();
    }
    // One frame of capture with these keys down, then one with all released.
    void take(std::initializer_list<int> keys) {
        for (int k : keys) set_key(k, 1);
        keyconfig_update();
        release_all();
        keyconfig_update();
    }
    std::vector<int> bindings(int n = 16) { return std::vector<int>(app.button_keys, app.button_keys + n); }
};

TEST_F(KeyConfig, TakesThirteenKeysInTurnWithDeleteForTheDefault) {
    EXPECT_EQ(keyconfig.key_index, 0);
    // A key still held from before counts only after it was released.
    set_key(4, 1);
    keyconfig_update();
    keyconfig_update();
    EXPECT_EQ(keyconfig.key_index, 0);
    release_all();
    keyconfig_update();
    EXPECT_EQ(keyconfig.ready, 1);
    // a, Delete, then Backspace and b together (both taken, in scancode order), ...
    take({4});
    take({76});
    take({5, 42});
    EXPECT_EQ(keyconfig.key_index, 4);
    EXPECT_EQ(bindings(4), (std::vector<int>{4, 0, 5, 0}));
    // ... and held keys are taken once each.
    set_key(6, 1);
    for (int i = 0; i < 3; i++) keyconfig_update();
    EXPECT_EQ(keyconfig.key_index, 5);
    release_all();
    keyconfig_update();
    for (int k = 7; k < 15; k++) take({k});
    EXPECT_EQ(keyconfig.key_index, 13);
    vemo_keys.buffer_pos = 5;
    take({30}); // nothing is asked any more
    EXPECT_EQ(keyconfig.key_index, 13);
    EXPECT_EQ(bindings(), (std::vector<int>{4, 0, 5, 0, 6, 7, 8, 9, 10, 11, 12, 13, 14, 113, 114, 115}));
    // Completed: leaving keeps the new bindings.
    keyconfig_close();
    EXPECT_EQ(app.button_keys[0], 4);
    // The list shows host names in small letters, the default key for 0.
    EXPECT_EQ(std::string(keyconfig_line(0)), "p1 left     : a");
    EXPECT_EQ(std::string(keyconfig_line(1)), "p1 right    : right");
    EXPECT_EQ(std::string(keyconfig_line(2)), "p1 up       : b");
    EXPECT_EQ(std::string(keyconfig_line(3)), "p1 down     : down");
    EXPECT_EQ(std::string(keyconfig_line(4)), "p1 \x8e       : c");
    EXPECT_EQ(std::string(keyconfig_line(12)), "pause       : k");
    app.button_keys[12] = 0;
    EXPECT_EQ(std::string(keyconfig_line(12)), "pause       : p / enter");
    app.button_keys[6] = 40;
    EXPECT_EQ(std::string(keyconfig_line(6)), "p2 left     : return");
    app.button_keys[6] = 700; // out of range: the name of scancode 255 at most
    EXPECT_EQ(std::string(keyconfig_line(6)).rfind("p2 left     : ", 0), 0u);
}

TEST_F(KeyConfig, EscapeBeforeTheLastKeyRestoresTheBindings) {
    // Through the pause overlay: eight keys, then escape closes and restores.
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 0;
    app.pause_state = PAUSE_KEYCONFIG;
    keyconfig_update();
    for (int k = 4; k < 12; k++) take({k});
    EXPECT_EQ(app.button_keys[7], 11);
    set_key(VEMO_KEY_ESCAPE, 3);
    FrameFixture::host_frame(2000);
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
    for (int i = 0; i < 16; i++) EXPECT_EQ(app.button_keys[i], 100 + i) << i;

    // Through the console overlay of the stopped console (started by the keyconfig word).
    release_all();
    pstate.machine_mode = MACHINE_STOPPED;
    lua_State *L = luaL_newstate();
    add_c_functions(L);
    ASSERT_EQ(luaL_loadstring(L, "keyconfig()"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    lua_close(L);
    EXPECT_EQ(shell.console_overlay, OVERLAY_KEYCONFIG);
    int t = 3000;
    FrameFixture::host_frame(t);
    set_key(29, 1); // z: a button, which would end the stopped console, goes to the screen
    FrameFixture::host_frame(t += 34);
    EXPECT_EQ(vemo_quit, 0);
    EXPECT_EQ(app.button_keys[0], 29);
    release_all();
    FrameFixture::host_frame(t += 34);
    set_key(VEMO_KEY_ESCAPE, 3);
    FrameFixture::host_frame(t += 34);
    EXPECT_EQ(shell.console_overlay, OVERLAY_NONE);
    EXPECT_EQ(app.button_keys[0], 100);
    EXPECT_EQ(vemo_quit, 0);
}

TEST_F(KeyConfig, AfterTheLastKeyAnyKeyClosesTheConsoleOverlay) {
    shell.console_overlay = OVERLAY_KEYCONFIG;
    keyconfig.key_index = 13;
    keyconfig_keypress('a');
    EXPECT_EQ(shell.console_overlay, OVERLAY_NONE);
    EXPECT_EQ(pstate.cursor_y, 120);
    shell.console_overlay = OVERLAY_KEYCONFIG;
    keyconfig.key_index = 5;
    keyconfig_keypress('a'); // before completion only escape counts
    EXPECT_EQ(shell.console_overlay, OVERLAY_KEYCONFIG);
}

TEST_F(KeyConfig, ControlsScreenKeyRows) {
    for (int i = 0; i < 25; i++) app.button_keys[i] = 0;
    const struct {
        std::vector<std::pair<int, int>> set; // binding number, scancode
        std::vector<std::string> want;
    } cases[] = {
        {{}, {"cursors", "z x/c v", "s f e d", "tab q w"}},
        {{{1, 80}, {2, 79}, {3, 82}, {4, 81}}, {"cursors", "z x/c v", "s f e d", "tab q w"}},
        {{{1, 26}, {2, 22}, {3, 4}, {4, 7}}, {"w s a d", "z x/c v", "s f e d", "tab q w"}},
        {{{1, 80}}, {"\x10      ", "z x/c v", "s f e d", "tab q w"}},
        {{{6, 44}, {9, 9}, {12, 20}}, {"cursors", "  \x10    ", "    f  ", "  q    "}},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < 25; i++) app.button_keys[i] = 0;
        for (auto [n, code] : c.set) app.button_keys[n - 1] = code;
        for (int r = 0; r < 4; r++) EXPECT_EQ(std::string(controls_key_row(r)), c.want[r]) << r;
    }
}

TEST_F(KeyConfig, ScreensDrawTheirParts) {
    load_data_pod();
    keyconfig.key_index = 3;
    vemo_clear_bitmap(vemo_back_page);
    keyconfig_draw(vemo_back_page);
    save_look("keyconfig");
    EXPECT_EQ(page(2, 3), 7);   // title bar
    EXPECT_EQ(page(2, 40), 1);  // background
    EXPECT_EQ(page(5, 42), 6);  // list panel
    const int y = 44 + 6 * 3;   // the asked binding's bar
    EXPECT_EQ(page(8, y - 1), 14);
    EXPECT_EQ(page(119, y + 5), 14);
    EXPECT_EQ(page(8, y + 6), 6);

    // Controls screen: darkened box, outline and the K hint; pressing K starts key configuration.
    app.pause_state = PAUSE_CONTROLS;
    for (int i = 0; i < 25; i++) app.button_keys[i] = 0;
    vemo_rectfill(vemo_back_page, 0, 0, 127, 127, 12);
    draw_paused_menu(vemo_back_page);
    save_look("controls");
    auto *pic = static_cast<vemo_bitmap *>(cpod_get_item(data_pod.resource_pod, 246, CPOD_BITMAP));
    ASSERT_NE(pic, nullptr);
    const int L = 64 - pic->width / 2, T = 64 - pic->height / 2;
    EXPECT_EQ(page(L - 2, 64), 12);
    EXPECT_EQ(page(L, 64), 7);
    EXPECT_EQ(page(63 + pic->width / 2, 64), 7);
    EXPECT_NE(page(L - 1, 64), 12);
    EXPECT_EQ(page(L, T), 7);

    pstate.machine_mode = MACHINE_RUNNING;
    set_key(14, 1);
    vemo_keys.last_vemokey[14] = 0; // pressed this frame
    paused_menu_frame();
    EXPECT_EQ(app.pause_state, PAUSE_KEYCONFIG);
    EXPECT_EQ(keyconfig.key_index, 0);
    EXPECT_EQ(keyconfig.ready, 0) << "k must be released first";
}

// Once all keys are taken the screen says what becomes of them: saved with config.txt at exit,
// or, when config.txt will not be written (it could not be read, or it changed on disk since),
// that they hold for this run only and why. The words fit beside the picture, above the list.
TEST_F(KeyConfig, TheLastKeySaysWhetherConfigTxtWillKeepTheKeys) {
    load_data_pod();
    temp_dir home;
    const std::string path = home.file("config.txt");
    const std::vector<std::string> saved = {"saved config.", "press escape", "to continue"};
    const std::vector<std::string> unread = {"keys hold for", "this run only:", "config.txt could", "not be read",
                                             "esc to continue"};
    const std::vector<std::string> changed = {"keys hold for", "this run only:", "config.txt", "changed on disk",
                                              "esc to continue"};
    const struct {
        const char *what;
        std::function<void()> before, during; // the name before the read; changed before the last key
        const std::vector<std::string> &words;
    } cases[] = {
        {"read", [&] { home.write("config.txt", "sound_volume 7\n"); }, [] {}, saved},
        {"missing", [] {}, [] {}, saved},
        {"removed meanwhile", [&] { home.write("config.txt", "sound_volume 7\n"); },
         [&] { std::filesystem::remove(path); }, saved},
        {"over its limit", [&] { home.write("config.txt", std::string(2 << 20, '/')); }, [] {}, unread},
        {"a folder", [&] { std::filesystem::create_directory(path); }, [] {}, unread},
        {"changed", [&] { home.write("config.txt", "sound_volume 7\n"); },
         [&] { home.write("config.txt", "sound_volume 8\n"); }, changed},
        {"made meanwhile", [] {}, [&] { home.write("config.txt", "sound_volume 8\n"); }, changed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        c.before();
        vemo_fclose(vemo_kept_load(&cconfig.config_file, path.c_str(), VEMO_CONFIG_FILE_MAX));
        keyconfig_init();
        release_all();
        keyconfig_update();
        for (int k = 4; k < 16; k++) take({k});
        c.during();
        take({16});
        ASSERT_EQ(keyconfig.key_index, 13);
        std::vector<std::string> words;
        for (const keyconfig_words *w = keyconfig_done_words(); w->text; w++) words.push_back(w->text);
        EXPECT_EQ(words, c.words);
        // Drawn within the page's right edge, between the title bar and the list's panel; the
        // picture's tick (its green) only for keys saved.
        vemo_clear_bitmap(vemo_back_page);
        keyconfig_draw(vemo_back_page);
        save_look((std::string("keyconfig_done_") + c.what).c_str());
        int green = 0;
        for (int y = 7; y < 41; y++)
            for (int x = 0; x < 58; x++) green += page(x, y) == 11;
        EXPECT_EQ(green > 0, &c.words == &saved) << green;
        int right = 0, top = 128, bottom = 0;
        for (int y = 7; y < 41; y++)
            for (int x = 58; x < 128; x++)
                if (page(x, y) != 1) right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        EXPECT_LE(right, 126);
        EXPECT_GE(top, 8);
        EXPECT_LE(bottom, 39);
        for (int x = 58; x < 128; x++) EXPECT_EQ(page(x, 40), 1) << x;
    }
    cconfig.config_file = {};
}

// config.txt read at start but not writable by this user: the screen asks the exit writer's
// question and says the keys hold for this run only, where the exit writer itself
// (vemo_config_save) then fails, says so on standard error and leaves the file as it was; where
// the screen says the keys are saved, it writes the file in its own form. Root writes any file, so
// as root each case runs in a child as the user nobody (65534); as another user, the case of
// another owner needs root to make and is said skipped.
TEST_F(KeyConfig, KeysHoldForThisRunOnlyWhenConfigTxtCannotBeWritten) {
    temp_dir home;
    const bool root = geteuid() == 0;
    const uid_t user = root ? 65534 : geteuid();
    const gid_t group = root ? 65534 : getegid();
    ASSERT_EQ(chmod(home.path.c_str(), 0755), 0);
    const std::string unwritten = "keys hold for|this run only:|config.txt could|not be written|esc to continue|";
    const std::string saved = "saved config.|press escape|to continue|";
    const struct {
        const char *what;
        mode_t file_mode, folder_mode;
        bool other_owner;
        const std::string &words;
    } cases[] = {
        {"writable", 0644, 0755, false, saved},
        {"read-only file", 0444, 0755, false, unwritten},
        {"another owner", 0644, 0755, true, unwritten},
        {"read-only folder", 0644, 0555, false, unwritten},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_owner && !root) {
            std::printf("skipped: %s: a file of another owner needs root to make\n", c.what);
            continue;
        }
        const std::string folder = home.file("user" + std::to_string(n++)), path = folder + "/config.txt";
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        home.write(path.substr(home.path.size() + 1), "sound_volume 7\n");
        ASSERT_EQ(chown(folder.c_str(), user, group), 0);
        ASSERT_EQ(chown(path.c_str(), c.other_owner ? 0 : user, c.other_owner ? 0 : group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        int out[2], err[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(out[0]);
            close(err[0]);
            if (dup2(err[1], 2) != 2) _exit(5);
            if (root && (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
                         setresuid(user, user, user) != 0))
                _exit(3);
            vemo_fclose(vemo_kept_load(&cconfig.config_file, path.c_str(), VEMO_CONFIG_FILE_MAX));
            keyconfig_init();
            release_all();
            keyconfig_update();
            for (int k = 4; k < 17; k++) take({k});
            std::string said;
            for (const keyconfig_words *w = keyconfig_done_words(); w->text; w++) said += std::string(w->text) + "|";
            // What the exit writer then does.
            vemo_config_save();
            const bool sent = write(out[1], said.data(), said.size()) == ssize_t(said.size());
            _exit(sent ? 0 : 4);
        }
        close(out[1]);
        close(err[1]);
        const auto read_all = [](int fd) {
            std::string all;
            char buffer[256];
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, size_t(got));
            close(fd);
            return all;
        };
        const std::string said = read_all(out[0]), errors = read_all(err[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(said, c.words);
        const std::string now = home.read(path.substr(home.path.size() + 1));
        if (&c.words == &saved) {
            EXPECT_EQ(now.rfind("// - - - -", 0), 0u) << "config.txt not written in the writer's form: " << now;
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_EQ(now, "sound_volume 7\n");
            EXPECT_NE(errors.find(": could not write " + path + " ("), std::string::npos) << errors;
        }
        chmod(folder.c_str(), 0755); // for the folder's removal
    }
}

} // namespace
