// Cart and file functions in process: their charges, reset's register image, load's labels,
// params and run requests, the run chain, save's name checks and cd's root check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "cart/cart.h"
#include "cart/share_url.h"
#include "framework/file.h"
#include "cart/storage/storage.h"
#include "runtime/app_state.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "runtime/bindings.h"
#include "tests/runtime/api_fixture.h"
#include "tests/runtime/saved_services.h"
#include "tests/support/tempdir.h"

namespace {

struct CartApi : ApiState {
    ruma7_cart *ram = nullptr;
    // The player's services (the working cart for reload, code tabs for loads), put back after.
    saved_services saved;

    void SetUp() override {
        ApiState::SetUp();
        ruma7_install_services();
        ram = vemo_create_ruma7_cart();
        ASSERT_NE(ram, nullptr);
        pstate.ram_cart = ram;
        vemo_destroy_ruma7_cart(pitem.cart);
        pitem.cart = vemo_create_ruma7_cart();
        reset_run_chain();
        clear_embedded_carts();
        // Files an earlier test mounted (a booted head cart's game.rk) would answer for host
        // names with the same file part.
        vemo_vdisk_reset();
        program.current_param_string[0] = program.next_param_string[0] = 0;
        program.exec_mode = 0;
    }
    void TearDown() override {
        listing_end();
        reset_run_chain();
        clear_embedded_carts();
        program.current_param_string[0] = program.next_param_string[0] = 0;
        program.exec_mode = 0;
        app.pause_state = PAUSE_CLOSED;
        pstate.ram_cart = nullptr;
        vemo_destroy_ruma7_cart(ram);
        vemo_destroy_ruma7_cart(pitem.cart);
        pitem.cart = nullptr;
        saved.restore();
        ApiState::TearDown();
    }
    // Runs text and gives the API cycles it charged.
    int32_t charge(const std::string &text) {
        pstate.api_cycles = 0;
        EXPECT_EQ(run(text), "") << text;
        return pstate.api_cycles;
    }
    // Runs text and gives what it printed on the console (stdout without a console screen).
    std::string printed(const std::string &text) {
        testing::internal::CaptureStdout();
        const std::string err = run(text);
        const std::string captured = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, "") << text;
        return captured;
    }
    // A cart of the resource file under name whose byte 0 is marker.
    void mount(const char *name, int marker) {
        ruma7_cart *c = vemo_create_ruma7_cart();
        ruma7_poke(nullptr, c, 0, marker);
        mount_embedded_cart(c, name);
        vemo_destroy_ruma7_cart(c);
    }
    // A running cart, not in exec mode: what load and the shell words call "not from the prompt".
    void running() {
        pstate.program_running = 1;
        pstate.machine_mode = MACHINE_RUNNING;
        program.exec_mode = 0;
    }
};

TEST_F(CartApi, ReloadAndCstoreChargeByLengthUpTo4096) {
    // reload(0x6000, 0, 0x2000) costs spend_cpu(4096 x 8): 65536 cycles.
    EXPECT_EQ(charge("r = reload(0x1000, 0, 0x2000)"), 65536);
    EXPECT_EQ(number("r"), fix16(0x2000 << 16));
    EXPECT_EQ(charge("reload(0x1000, 0, 10)"), 10 * 8 * 2);
    EXPECT_EQ(charge("reload()"), 65536); // 0x4300 counts as 4096
    EXPECT_EQ(charge("reload(0, 0, -5)"), 0);
    // cstore charges 64 per byte, also when the name is refused.
    EXPECT_EQ(charge("cstore(0, 0, 0x100, '../x.rk')"), 0x100 * 64 * 2);
    EXPECT_EQ(charge("cstore(0, 0, 0x2000, '//x')"), 4096 * 64 * 2);
    EXPECT_EQ(charge("reset()"), 32 + 16); // spend_cpu(16) and the reseeding's own 8
}

TEST_F(CartApi, ReloadCopiesFromTheWorkingCartAndRefusesBadNamesWithoutResults) {
    ruma7_poke(nullptr, pitem.cart, 0x123, 0x5a);
    EXPECT_EQ(run("a = reload(0x200, 0x123, 1) b = peek(0x200)"), "");
    EXPECT_EQ(global("a"), "1");
    EXPECT_EQ(global("b"), "90");
    // A bad name gives reload no result at all, cstore 0 as every failure; a reserved or long
    // name gives 0.
    EXPECT_EQ(run("n = select('#', reload(0, 0, 1, '../x')) m = select('#', cstore(0, 0, 1, 'a/../../x')) "
                  "z = cstore(0, 0, 1, '//x')"),
              "");
    EXPECT_EQ(global("n"), "0");
    EXPECT_EQ(global("m"), "1");
    EXPECT_EQ(global("z"), "0");
    EXPECT_EQ(run("a = reload(0, 0, 1, '__x') b = cstore(0, 0, 1, '__x') c = cstore(0, 0, 1, '" +
                  std::string(513, 'a') + "')"),
              "");
    EXPECT_EQ(global("a") + global("b") + global("c"), "000");
    // A zero byte inside a name never shortens it into another file.
    EXPECT_EQ(run("a = reload(0, 0, 1, 'x.rk\\0/../../y')"), "");
    EXPECT_EQ(global("a"), "0");
}

TEST_F(CartApi, ResetRestoresTheDrawRegistersAndKeepsTheCursor) {
    for (int a = 0x5f00; a < 0x5f80; a++)
        if (a != 0x5f2c && a != 0x5f5f) ruma7_poke(&pstate, ram, a, 0x33);
    pstate.cursor_x = 17, pstate.cursor_y = 40, pstate.print_home_x = 5;
    EXPECT_EQ(run("reset()"), "");
    EXPECT_EQ(pstate.cursor_x, 17);
    EXPECT_EQ(pstate.cursor_y, 40);
    EXPECT_EQ(pstate.print_home_x, 5);
    const struct {
        int address, value;
    } cases[] = {{0x5f00, 0x10}, {0x5f01, 1},    {0x5f0f, 15},   {0x5f10, 0},    {0x5f1f, 15},
                 {0x5f20, 0},    {0x5f22, 0x80}, {0x5f23, 0x80}, {0x5f25, 6},    {0x5f28, 0},
                 {0x5f31, 0},    {0x5f55, 0x60}, {0x5f56, 0x20}, {0x5f57, 0x80}, {0x5f5e, 0xff},
                 {0x5f60, 0x00}, {0x5f66, 0xd6}, {0x5f6f, 0xef}, {0x5f70, 0},    {0x5f7f, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(ruma7_peek(&pstate, ram, c.address), c.value) << std::hex << c.address;
    EXPECT_EQ(pstate.pen_colour, 6);
}

TEST_F(CartApi, LoadPushesABreadcrumbOnlyForLabelsOfTwoToSixteenCharacters) {
    mount("b.rk", 0x77);
    std::strcpy(pstate.cart_filename, "a.rk");
    std::strcpy(program.current_param_string, "a's param");
    running();
    const struct {
        const char *label;
        int pushed;
    } cases[] = {{"'x'", 0}, {"'ab'", 1}, {"'sixteen chars!!!'", 1}, {"'seventeen chars!!'", 0},
                 {"nil", 0}, {"12", 1}};
    for (const auto &c : cases) {
        reset_run_chain();
        std::strcpy(pstate.cart_filename, "a.rk");
        pstate.pending_command = COMMAND_NONE;
        pstate.api_cycles = 0;
        EXPECT_EQ(run(std::string("r = __load('b', ") + c.label + ", 'p')"), "");
        EXPECT_EQ(global("r"), "true") << c.label;
        EXPECT_EQ(run_chain_count(), c.pushed) << c.label;
        EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
        EXPECT_EQ(pstate.api_cycles, 0x800000 * 2); // ends the caller's slice
        EXPECT_STREQ(program.next_param_string, "p");
        EXPECT_STREQ(pstate.cart_filename, "b.rk");
        EXPECT_EQ(ruma7_peek(&pstate, ram, 0), 0x77); // the new cart's data in console memory
    }
    reset_run_chain();
    std::strcpy(pstate.cart_filename, "a.rk");
    EXPECT_EQ(run("__load('b', 'back')"), "");
    ASSERT_NE(get_run_chain_label(), nullptr);
    EXPECT_STREQ(get_run_chain_label(), "back");
    EXPECT_STREQ(get_run_chain_filename(), "a.rk");
    EXPECT_STREQ(get_run_chain_param_str(), "a's param");
    EXPECT_STREQ(program.next_param_string, ""); // no third argument: an empty param
    EXPECT_EQ(pstate.file_access_stall, 30);
}

TEST_F(CartApi, FailedLoadsChangeNothingAndSpeakOnlyAtThePrompt) {
    mount("b.rk", 1);
    std::strcpy(pstate.cart_filename, "a.rk");
    std::strcpy(program.next_param_string, "kept");
    running();
    for (const char *name : {"'@dropped'", "'nope'", "'__b'", "'#b'", "'@clip'"}) {
        EXPECT_EQ(printed(std::string("r = __load(") + name + ", 'label', 'p')"), "") << name;
        EXPECT_EQ(global("r"), "false") << name;
    }
    EXPECT_EQ(run("n = select('#', __load(12))"), "");
    EXPECT_EQ(global("n"), "0");
    EXPECT_STREQ(pstate.cart_filename, "a.rk");
    EXPECT_STREQ(program.next_param_string, "kept");
    EXPECT_EQ(run_chain_count(), 0);
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE);

    // At the prompt: "@dropped" and names starting "__" report; others stay silent.
    pstate.program_running = 0;
    EXPECT_EQ(printed("__load('@dropped')"), "could not load\n");
    EXPECT_EQ(printed("__load('__x')"), "could not load\n");
    EXPECT_EQ(printed("__load('nope')"), "");
    // A resource cart of a later version says why, once.
    mount("f.rk", 1);
    vemo_file *later = vemo_fopen_vdisk("f.rk", "w");
    ASSERT_NE(later, nullptr);
    const std::string text = "ruma-7 cartridge\nversion 44\n__lua__\nx=1\n";
    vemo_fwrite(text.data(), 1, int(text.size()), later);
    vemo_fclose(later);
    EXPECT_EQ(printed("__load('f')"), "could not load: future version\n");
    EXPECT_EQ(printed("__load('__x')"), "could not load\n");
    // A load from the prompt prints what it loaded and asks for no run; without a label it
    // empties the chain.
    add_run_chain_item("old.rk", "old", 0);
    std::strcpy(program.current_param_string, "stale");
    EXPECT_EQ(printed("__load('b')"), "loaded b.rk (0 chars)\n");
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE);
    EXPECT_EQ(run_chain_count(), 0);
    EXPECT_STREQ(program.current_param_string, ""); // no program runs: the param string is emptied
}

TEST_F(CartApi, RunChainKeepsWholeNamesAndAtMost511Entries) {
    std::strcpy(program.current_param_string, "p0");
    // A name that fills the player's file name buffer goes on whole; a longer one is refused,
    // never cut into another file's name.
    const std::string whole(RUN_CHAIN_FILENAME_MAX, 'f');
    EXPECT_EQ(add_run_chain_item(whole.c_str(), "ok", 0), 1);
    EXPECT_EQ(std::string(get_run_chain_filename()), whole);
    EXPECT_EQ(add_run_chain_item((whole + "g").c_str(), "long", 0), 0);
    EXPECT_STREQ(get_run_chain_label(), "ok");
    EXPECT_EQ(add_run_chain_item("a.rk", "seventeen chars!!", 0), 0);
    reset_run_chain();

    for (int i = 0; i < 512; i++)
        add_run_chain_item("a.rk", ("l" + std::to_string(i)).c_str(), 0);
    EXPECT_EQ(run_chain_count(), 511);
    EXPECT_STREQ(get_run_chain_label(), "l510");

    // Pending entries: cancel drops only a pending top, confirm clears the mark.
    add_run_chain_item("x", "x", 0);
    pop_run_chain();
    EXPECT_EQ(run_chain_count(), 510);
    add_run_chain_item("d.rk", "dl", 1);
    run_chain_confirm_pending();
    run_chain_cancel_pending();
    EXPECT_STREQ(get_run_chain_label(), "dl");
    reset_run_chain();
    add_run_chain_item("d.rk", "dl", 1);
    run_chain_cancel_pending();
    EXPECT_EQ(get_run_chain_label(), nullptr);

    shell.devkit_notice_shown = 1;
    reset_run_chain();
    EXPECT_EQ(shell.devkit_notice_shown, 0);
    EXPECT_EQ(get_run_chain_filename(), nullptr);
    EXPECT_EQ(get_run_chain_param_str(), nullptr);
}

TEST_F(CartApi, GoingBackRestartsTheLeftCartWithItsParam) {
    mount("a.rk", 0x0a);
    mount("b.rk", 0x0b);
    std::strcpy(pstate.cart_filename, "a.rk");
    std::strcpy(program.current_param_string, "from a");
    running();
    EXPECT_EQ(run("__load('b', 'home', 'to b')"), "");
    std::strcpy(program.current_param_string, "to b"); // as the run of b set it
    program.next_param_string[0] = 0;
    pstate.pending_command = COMMAND_NONE;
    app.pause_state = PAUSE_MENU;
    // Other names do nothing; go_back and breadcrumb follow the top entry.
    EXPECT_EQ(run("extcmd('pause') extcmd('go_backs')"), "");
    EXPECT_EQ(run_chain_count(), 1);
    EXPECT_EQ(run("extcmd('go_back')"), "");
    EXPECT_EQ(run_chain_count(), 0);
    EXPECT_STREQ(pstate.cart_filename, "a.rk");
    EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
    EXPECT_STREQ(program.next_param_string, "from a");
    EXPECT_EQ(pstate.file_access_stall, 20);
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
    // With an empty chain nothing happens.
    pstate.pending_command = COMMAND_NONE;
    EXPECT_EQ(run("extcmd('breadcrumb')"), "");
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE);

    // A cart that cannot be read any more: the current cart restarts with the entry's param.
    add_run_chain_item("gone.rk", "gone", 0);
    follow_current_breadcrumb();
    EXPECT_STREQ(pstate.cart_filename, "a.rk");
    EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
    EXPECT_EQ(run_chain_count(), 0);
}

TEST_F(CartApi, RunTakesItsParamAndStartsTheGlitchRun) {
    running();
    std::strcpy(program.current_param_string, "old");
    EXPECT_EQ(run("run('new one')"), "");
    EXPECT_STREQ(program.next_param_string, "new one");
    EXPECT_EQ(pstate.reset_glitch_frames, 3);
    // During the glitch run and load do nothing.
    EXPECT_EQ(run("run('other') n = select('#', __load('b', 'xx'))"), "");
    EXPECT_STREQ(program.next_param_string, "new one");
    EXPECT_EQ(global("n"), "0");
    // From the prompt without an argument both params are emptied.
    pstate.reset_glitch_frames = 0;
    pstate.program_running = 0;
    EXPECT_EQ(run("run()"), "");
    EXPECT_STREQ(program.next_param_string, "");
    EXPECT_STREQ(program.current_param_string, "");
}

TEST_F(CartApi, SaveRefusesIllegalNamesAndRunningCarts) {
    running();
    // The console line is hidden under the running cart's screen: the status line says it too.
    app.status_text[0] = 0;
    EXPECT_EQ(printed("save('x')"), "can not save while running\n");
    EXPECT_STREQ(app.status_text, "can not save while running");
    pstate.program_running = 0;
    for (const char *name : {"bad:name", "-dash", "star*", "q?", "back\\\\slash"}) {
        const std::string shown = std::strcmp(name, "back\\\\slash") ? name : "back\\slash";
        EXPECT_EQ(printed(std::string("save('") + name + "')"),
                  "* save failed *\nillegal filename:\n" + shown + "\n")
            << name;
    }
    EXPECT_EQ(printed("save('" + std::string(513, 'a') + "')"), "filename too long\n");
    // The share URL of a cart with a blank sheet: the address and "?c=" with the stored code.
    std::strcpy(pitem.cart->code, "print(1)");
    split_code_to_tabs();
    const std::string url = printed("save('@url')");
    EXPECT_EQ(url.substr(0, url.find('\n') + 1), "copied url to clipboard\n");
    const int length = std::stoi(url.substr(url.find('\n') + 1));
    EXPECT_GT(length, int(SHARE_URL_ADDRESS.size()) + 3);
    EXPECT_NE(url.find(" / 2040 chars\n"), std::string::npos) << url;
    pitem.cart->code[0] = 0;
    split_code_to_tabs();
}

TEST_F(CartApi, SaveWritesInsideTheRootAndAsksBeforeOverwriting) {
    temp_dir root;
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/", root.path.c_str());
    pstate.current_directory[0] = 0;
    EXPECT_EQ(printed("save('game')"), "saved game.rk\n");
    EXPECT_TRUE(std::filesystem::exists(root.file("game.rk")));
    EXPECT_EQ(printed("save('game')"), "file already exists\noverwrite? [y/n]\n");
    EXPECT_EQ(printed("save('game')"), "saved game.rk\n");
    // "..": the file lands inside the root folder all the same.
    EXPECT_EQ(printed("save('../../up')"), "saved up.rk\n");
    EXPECT_TRUE(std::filesystem::exists(root.file("up.rk")));
    // Exec mode overwrites at once.
    program.exec_mode = 1;
    EXPECT_EQ(printed("save('game')"), "saved game.rk\n");
}

TEST_F(CartApi, CdStaysInsideTheRootByWholeComponents) {
    temp_dir top;
    std::filesystem::create_directories(top.file("carts/sub/deeper"));
    std::filesystem::create_directories(top.file("carts2"));
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/carts/", top.path.c_str());
    pstate.current_directory[0] = 0;
    const struct {
        const char *arg, *out, *dir;
    } steps[] = {
        {"'sub'", "/sub/\n", "sub/"},
        {"'deeper'", "/sub/deeper/\n", "sub/deeper/"},
        {"'../..'", "/\n", ""},
        {"'../carts2'", "cd: failed\n", ""}, // a sibling whose name begins with the root's
        {"'..'", "cd: failed\n", ""},
        {"'/../carts2'", "cd: failed\n", ""},
        {"'~'", "cd: failed\n", ""},
        {"'/sub/./deeper/'", "/sub/deeper/\n", "sub/deeper/"},
        {"'/'", "/\n", ""},
        {"'missing'", "directory not found\n", ""},
        {"", "directory: /\n", ""},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(printed(std::string("cd(") + s.arg + ")"), s.out) << s.arg;
        EXPECT_STREQ(pstate.current_directory, s.dir) << s.arg;
    }
    // A running cart outside exec mode cannot move.
    running();
    EXPECT_EQ(printed("cd('sub')"), "");
    EXPECT_STREQ(pstate.current_directory, "");
}

TEST_F(CartApi, MkdirWorksInsideTheRoot) {
    temp_dir top;
    std::filesystem::create_directories(top.file("carts"));
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/carts/", top.path.c_str());
    EXPECT_EQ(printed("mkdir()"), "mkdir [name]\n");
    EXPECT_EQ(printed("mkdir('new') mkdir('../../escape')"), "");
    EXPECT_TRUE(std::filesystem::is_directory(top.file("carts/new")));
    EXPECT_TRUE(std::filesystem::is_directory(top.file("carts/escape")));
    EXPECT_FALSE(std::filesystem::exists(top.file("escape")));
}

// A listing's lines: the heading, then the folders and then the files, each group sorted (the
// host lists in its own order).
std::vector<std::string> listing_lines(const std::string &out, size_t folders) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    if (lines.size() > 1) {
        const size_t split = std::min(lines.size(), 1 + folders);
        std::sort(lines.begin() + 1, lines.begin() + split);
        std::sort(lines.begin() + split, lines.end());
    }
    return lines;
}

TEST_F(CartApi, LsListsFoldersThenCartFilesOrEveryFileWithAStar) {
    temp_dir top;
    std::filesystem::create_directories(top.file("carts/sub/deeper"));
    std::filesystem::create_directories(top.file("carts/games"));
    for (const char *f : {"carts/a.rk", "carts/b.rk.png", "carts/notes.txt", "carts/sub/c.rk", "carts/sub/readme"})
        top.write(f, "x");
    top.write("outside.rk", "x");
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/carts/", top.path.c_str());
    program.exec_mode = 1; // the whole listing at once
    using lines = std::vector<std::string>;
    const struct {
        std::string call;
        size_t folders;
        lines want;
    } cases[] = {
        {"ls()", 2, {"directory: /", "games", "sub", "a.rk", "b.rk.png"}},
        {"dir()", 2, {"directory: /", "games", "sub", "a.rk", "b.rk.png"}},
        {"ls(1)", 2, {"directory: /", "games", "sub", "a.rk", "b.rk.png"}}, // no string: here
        {"ls('*')", 2, {"directory: /", "games", "sub", "a.rk", "b.rk.png", "notes.txt"}},
        {"ls('sub')", 1, {"directory: /sub", "deeper", "c.rk"}},
        {"ls('/sub/*')", 1, {"directory: /sub", "deeper", "c.rk", "readme"}},
        {"ls('sub/deeper')", 0, {"directory: /sub/deeper"}},
        {"ls('..')", 2, {"directory: /", "games", "sub", "a.rk", "b.rk.png"}}, // ".." stops at the root
        {"ls('missing')", 0, {"directory: /missing", "not found"}},
        {"ls('a.rk')", 0, {"directory: /a.rk", "not found"}},
        {"ls('" + std::string(513, 'a') + "')", 0, {}}, // a pattern too long does nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(listing_lines(printed(c.call), c.folders), c.want) << c.call;
    // The current directory is listed by its console path.
    EXPECT_EQ(printed("cd('sub')"), "/sub/\n");
    EXPECT_EQ(listing_lines(printed("ls()"), 1), (lines{"directory: /sub", "deeper", "c.rk"}));
    EXPECT_FALSE(listing_in_progress());
    // Never while a cart program is in place, exec mode or not.
    pstate.program_running = 1;
    EXPECT_EQ(printed("ls() ls('*') dir()"), "");
    running();
    EXPECT_EQ(printed("ls() ls('*') dir()"), "");
}

// Outside exec mode a page holds 17 entries and ends with "--more--"; the next one waits for the
// pager. The frame update takes the steps (here called by hand).
TEST_F(CartApi, LsPagesSeventeenEntries) {
    temp_dir root;
    for (int i = 0; i < 20; i++) root.write(std::to_string(100 + i) + ".rk", "x");
    std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/", root.path.c_str());
    EXPECT_EQ(printed("ls()"), "directory: /\n");
    auto steps = [](int n, int next_page) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < n; i++) listing_update(i == 0 ? next_page : 0, 0);
        return testing::internal::GetCapturedStdout();
    };
    std::string page = steps(20, 0);
    std::vector<std::string> got = listing_lines(page, 0);
    ASSERT_EQ(got.size(), 18u) << page;
    EXPECT_EQ(page.substr(page.size() - 9), "--more--\n");
    EXPECT_TRUE(listing_in_progress());
    EXPECT_EQ(steps(5, 0), ""); // a full page waits
    page = steps(5, 1);
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 3) << page;
    EXPECT_FALSE(listing_in_progress());
    // A second ls starts over; the pager's stop ends it at once.
    EXPECT_EQ(printed("ls()"), "directory: /\n");
    EXPECT_TRUE(listing_in_progress());
    listing_update(0, 1);
    EXPECT_FALSE(listing_in_progress());
}

TEST_F(CartApi, InfoCountsTheCodeAgainstItsLimits) {
    std::strcpy(pitem.cart->code, "x=1 print(x)");
    split_code_to_tabs();
    std::strcpy(pstate.cart_filename, "/tmp/none/game.rk");
    std::strcpy(pstate.current_directory, "sub/");
    const std::string out = printed("info()");
    EXPECT_EQ(out.substr(0, out.find("compressed:")),
              "file: sub/game.rk\ntokens:         6 /  8192\nchars:         12 / 65535\n");
    EXPECT_NE(out.find("compressed:    "), std::string::npos) << out;
    EXPECT_NE(out.find(" / 15616\n"), std::string::npos) << out;
    pitem.cart->code[0] = 0;
    split_code_to_tabs();
}

TEST_F(CartApi, ScoresubAndLoginAnswerNil) {
    reg("login", rk_login); // a global of the compile-time set
    EXPECT_EQ(run("a, b = scoresub() c = select('#', scoresub())"), "");
    EXPECT_EQ(global("a"), "nil");
    EXPECT_EQ(global("b"), "0");
    EXPECT_EQ(global("c"), "2");
    EXPECT_EQ(printed("l = login()"), "login unavailable\n");
    EXPECT_EQ(printed("delvio()"), "delvio is not available\nin this version.\n");
}

} // namespace
