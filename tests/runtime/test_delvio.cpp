// The cart browser in-process: its downloads from a small HTTP server on 127.0.0.1 that the test
// starts and stops (list pages, carts, info files, a server that stalls, garbage and truncated
// answers), the frame update's download frame with the results stat(107) reports, its keys and
// buttons driven with injected presses, the pause menu's favourite mark, and install_games.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "frame_fixture.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "cart/text_cart.h"
#include "framework/services.h"
#include "hardware/buttons.h"
#include "hardware/services.h"
#include "runtime/bindings.h"
#include "runtime/delvio.h"
#include "runtime/pause_menu.h"
#include "runtime/config_keys.h"
#include "runtime/options.h"
#include "runtime/startup.h"
#include "script/services.h"
#include "tests/support/tempdir.h"
#include "tools/delvio.h"

namespace {

// A small HTTP server: each request's target is matched against the routes in order (the first
// whose text it contains) and answered as the route says.
struct dv_server {
    enum mode { serve, stall, cut };
    struct route {
        std::string match;
        mode how;
        std::string body;
        int status = 200;
        int answered = 0;
    };
    int fd = -1, port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex lock;
    std::vector<route> routes;
    std::vector<std::string> requests;
    std::vector<int> held; // connections left without an answer

    dv_server() {
        // Close-on-exec: the wget children must not keep the server's sockets open.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
        thread = std::thread([this] { run(); });
    }
    ~dv_server() {
        stopping = true;
        if (thread.joinable()) thread.join();
        for (int h : held) close(h);
        if (fd >= 0) close(fd);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }
    void add(const std::string &match, mode how, const std::string &body = "", int status = 200) {
        std::lock_guard<std::mutex> g(lock);
        routes.push_back({match, how, body, status});
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> g(lock);
        return requests;
    }

    static void send_all(int c, const std::string &s) {
        for (size_t at = 0; at < s.size();) {
            const ssize_t n = ::send(c, s.data() + at, s.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += size_t(n);
        }
    }
    void run() {
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[2048];
            // At most 30 s for the request: a guard against a client that sends none.
            for (int i = 0; i < 1500 && request.find("\r\n\r\n") == std::string::npos; i++) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 20) <= 0) continue;
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, size_t(n));
            }
            const size_t sp = request.find(' '), sp2 = request.find(' ', sp + 1);
            const std::string target = sp == std::string::npos ? "" : request.substr(sp + 1, sp2 - sp - 1);
            std::lock_guard<std::mutex> g(lock);
            requests.push_back(target);
            route *r = nullptr;
            for (route &candidate : routes)
                if (target.find(candidate.match) != std::string::npos) {
                    r = &candidate;
                    break;
                }
            if (r && r->how == stall && r->answered++ == 0) {
                held.push_back(c); // never answered; later requests for it find nothing
                continue;
            }
            if (!r || r->how == stall) {
                send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            } else {
                const size_t claimed = r->how == cut ? r->body.size() * 2 : r->body.size();
                send_all(c, "HTTP/1.1 " + std::to_string(r->status) + " OK\r\nContent-Length: " +
                                std::to_string(claimed) + "\r\nConnection: close\r\n\r\n" + r->body);
            }
            close(c);
        }
    }
};

// One fresh press of player 0's buttons, as button_pressed reads it.
void dv_press(std::initializer_list<int> buttons) {
    for (int b = 0; b < 8; b++) {
        pstate.btn_current[0][b] = pstate.btn_previous[0][b] = pstate.btn_blocked[0][b] = 0;
        pstate.btn_repeat[0][b] = 0;
    }
    for (int b : buttons) pstate.btn_current[0][b] = 1;
}

// A key that went down in this sample (state 3), alone.
void dv_key(int scancode) {
    vemo_keys = vemo_key_tables{};
    if (scancode > 0) vemo_keys.vemokey[scancode] = 1;
}

std::string dv_read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool dv_any_temporary(const std::string &folder) {
    if (!std::filesystem::exists(folder)) return false;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".tmp") return true;
    return false;
}

struct DelvioRuntime : DataPodFixture {
    temp_dir home;
    char saved_home[1024];
    vemo_rgb_palette *saved_palette = nullptr;
    vemo_bitmap_ptr cart_template{vemo_create_bitmap(PNG_CART_WIDTH, PNG_CART_HEIGHT, 32)};

    void SetUp() override {
        DataPodFixture::SetUp();
        load_data_pod(); // the console's font, for the lines the downloads print
        ruma7_install_services();
        std::snprintf(saved_home, sizeof saved_home, "%s", cconfig.home_path);
        std::snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s/user/", home.path.c_str());
        std::filesystem::create_directories(home.path + "/user/bbs/carts");
        std::filesystem::create_directories(home.path + "/root");
        std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/root/", home.path.c_str());
        saved_palette = vemo_palette;
        vemo_palette = vemo_create_palette();
        for (int i = 0; i < 256; i++) vemo_palette->rgb[i][0] = uint8_t(i);
        cconfig.timeout = 1;
        app.play_source = 2;
        delvio_free_lists();
        delvio_prefetch = delvio_prefetch_state{};
        delvio_screen = delvio_screen_state{};
        list_index = DELVIO_LIST_FAVOURITES;
        reset_run_chain();
    }
    void TearDown() override {
        reset_download(); // the worker's record goes; a worker still at work runs on detached
        // Abandoned workers end before their folder goes (and with them the wget they run); the
        // waits here are guards against hangs, long enough for a busy machine.
        for (int i = 0; i < 6000 && delvio_download_workers() > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(delvio_download_workers(), 0);
        delvio_free_lists();
        delvio_prefetch = delvio_prefetch_state{};
        vemo_destroy_palette(vemo_palette);
        vemo_palette = saved_palette;
        std::snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", saved_home);
        reset_run_chain();
        vemo_install_services(vemo_services_default);
        script_install_services(script_services_default);
        console_install_services(console_services_default);
        cart_install_services(cart_services_default);
        DataPodFixture::TearDown();
    }
    std::string user(const std::string &name) const { return home.path + "/user/" + name; }

    // A PNG cart file's bytes, its code given.
    std::string png_cart(const std::string &code) {
        ruma7_cart_ptr c(vemo_create_ruma7_cart());
        std::snprintf(c->code, RUMA7_CODE_BUFFER_SIZE, "%s", code.c_str());
        png_cart_art art{cart_template.get(), nullptr, vemo_palette};
        const std::string path = home.file("made.rk.png");
        EXPECT_EQ(save_ruma7_cart_png(c.get(), path.c_str(), &art), 0);
        return dv_read(path);
    }
    // A list page's bytes, made with the PNG writer (also kept as page.png): one cart.
    std::string one_cart_page() {
        vemo_bitmap_ptr page(vemo_create_bitmap(DELVIO_PAGE_WIDTH, DELVIO_PAGE_HEIGHT, 32));
        const std::string rows[] = {"7 8 2", "Remote Cart", "someone", "remote-1", "m8"};
        for (int r = 0; r < 5; r++)
            for (size_t i = 0; i < rows[r].size(); i++)
                vemo_row32(page.get(), 128 + r)[i] = 0xff000000u | uint32_t(uint8_t(rows[r][i])) << 8;
        EXPECT_EQ(vemo_save_png(home.file("page.png").c_str(), page.get()), 0);
        return dv_read(home.file("page.png"));
    }
    // Waits (real time, at most a minute) until the worker has finished.
    static bool finished() {
        for (int i = 0; i < 6000 && download_state() != 2 && download_state() != 3; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return download_state() == 2 || download_state() == 3;
    }
    // The download frame of a running machine, half a second of the test's clock later.
    static void download_frame() {
        fake_now += 600;
        update_load_download();
    }
    // The pause menu open on its favourite row, with file the running cart.
    static void open_pause_menu_on_the_favourite_row(const char *file) {
        std::snprintf(program.running_filename, sizeof program.running_filename, "%s", file);
        app.pause_state = PAUSE_MENU;
        app.menu_rows = 1;
        app.menu_selected = 0;
        paused_menu_item[0] = {};
        paused_menu_item[0].action = PAUSE_ACTION_FAVOURITE;
    }
    // The info file of "jump" from the server, then the cart it names, loaded: result 6.
    static void fetch_jump_through_its_info(const std::string &address) {
        download_file((address + "/info/jump").c_str(), get_bbs_cart_filename_nfo("jump"), 0);
        ASSERT_TRUE(finished());
        download_frame();
        EXPECT_EQ(download_state(), 1) << "the cart's own download started";
        ASSERT_TRUE(finished());
        download_frame();
        EXPECT_EQ(shell.cart_load_status, 6);
    }
};

} // namespace

TEST_F(DelvioRuntime, ListPageDownloadsIntoItsListAndCache) {
    dv_server server;
    ASSERT_GT(server.port, 0);
    std::snprintf(app.delvio_site, sizeof app.delvio_site, "%s", server.address().c_str());
    server.add("cpost_lister3.php", dv_server::serve, one_cart_page());

    delvio_init();
    delvio_list_record &l = delvio_list[2];
    download_list(l.name, l.query, 0);
    EXPECT_EQ(download_state(), 1);
    download_list("top", "x", 0); // one download at a time: this one is dropped
    ASSERT_TRUE(finished());
    EXPECT_EQ(download_state(), 2);
    fake_now += 600;
    update_delvio_download();
    EXPECT_EQ(download_state(), 0);
    ASSERT_EQ(l.count(), 2);
    EXPECT_STREQ(l.items[1].lid, "remote-1");
    EXPECT_STREQ(l.items[1].title, "remote cart");
    EXPECT_EQ(dv_read(user("bbs/new.pip.png")), dv_read(home.file("page.png"))) << "the first page is kept";
    EXPECT_TRUE(std::filesystem::exists(user("bbs/temp_new.pip.png")));
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0], "/bbs/cpost_lister3.php?max=32&start_index=0&cat=7&sub=2&version=000207r&cfil=0");
    // The cached page is read at the next start.
    delvio_free_lists();
    delvio_init();
    EXPECT_EQ(delvio_list[2].count(), 2);
}

TEST_F(DelvioRuntime, DownloadFrameResultsForStat107) {
    dv_server server;
    ASSERT_GT(server.port, 0);
    std::snprintf(app.delvio_site, sizeof app.delvio_site, "%s", server.address().c_str());
    const std::string cart = png_cart("print('fetched')\n");
    server.add("lid=jump", dv_server::serve, cart);
    server.add("/info/jump", dv_server::serve, "lid: jump\ntitle: Jump Game\nauthor: zed\ncatsub: 3\n");
    server.add("/info/none", dv_server::serve, "lid:\ncatsub: 0\n");
    server.add("/info/gone", dv_server::serve, "lid:\ncatsub: 3\n");
    server.add("lid=garbage", dv_server::serve, "this is no picture");
    server.add("lid=truncated", dv_server::serve, cart.substr(0, cart.size() / 2));
    server.add("lid=cut", dv_server::cut, cart.substr(0, 100));
    // A picture that decodes but is no cart: load error 5.
    vemo_bitmap_ptr small(vemo_create_bitmap(16, 16, 32));
    ASSERT_EQ(vemo_save_png(home.file("small.png").c_str(), small.get()), 0);
    server.add("lid=small", dv_server::serve, dv_read(home.file("small.png")));
    delvio_init();
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 0;

    // An info file naming a cart not yet here: the cart follows, is loaded, result 6.
    fetch_jump_through_its_info(server.address());
    EXPECT_TRUE(std::filesystem::exists(user("bbs/carts/jump.nfo"))) << "the info file kept under its final name";
    EXPECT_TRUE(std::filesystem::exists(user("bbs/carts/jump.rk.png")));
    EXPECT_NE(std::string(pitem.cart->code).find("fetched"), std::string::npos);
    EXPECT_STREQ(running_item.title, "jump game");

    // stat(107) reports the result.
    {
        api_script s;
        s.open();
        EXPECT_EQ(s.run("x = stat(107)"), "");
        EXPECT_EQ(s.number("x"), 6 * 65536);
        s.close();
    }

    // The same info file again: the cart is here, result 5 without a download.
    download_file((server.address() + "/info/jump").c_str(), get_bbs_cart_filename_nfo("jump"), 0);
    ASSERT_TRUE(finished());
    download_frame();
    EXPECT_EQ(shell.cart_load_status, 5);
    EXPECT_EQ(download_state(), 0);

    struct result_case {
        const char *what;
        std::string info; // the info file's request, or empty for a cart download of lid
        const char *lid;
        int result;
    };
    const result_case cases[] = {
        {"no cart named", "/info/none", "", -1},
        {"a cart that cannot be fetched", "/info/gone", "", -2},
        {"nothing there", "", "missing", -3},
        {"garbage", "", "garbage", -3},
        {"a truncated file", "", "truncated", -3},
        {"a connection cut short", "", "cut", -3},
        {"a picture that is no cart", "", "small", -15},
    };
    // The info file kept from an earlier download, read when the new one names no cart.
    home.write("user/bbs/carts/other.nfo", "lid:\ncatsub: 3\n");
    for (const result_case &c : cases) {
        SCOPED_TRACE(c.what);
        shell.cart_load_status = 0;
        if (!c.info.empty())
            download_file((server.address() + c.info).c_str(), get_bbs_cart_filename_nfo("other"), 0);
        else
            download_bbs_cart(c.lid);
        ASSERT_TRUE(finished());
        download_frame();
        EXPECT_EQ(shell.cart_load_status, c.result);
        EXPECT_EQ(download_state(), 0);
        if (c.result == -3) {
            EXPECT_FALSE(std::filesystem::exists(get_bbs_cart_filename(c.lid))) << "no file under the final name";
        }
    }
    EXPECT_FALSE(dv_any_temporary(user("bbs/carts")));

    // A lid that cannot name a file or a request: "download failed", the slot idle.
    download_bbs_cart("../../x");
    EXPECT_EQ(download_state(), 0);
    EXPECT_STREQ(app.status_text, "download failed");
}

// What a download is (a list page, its first page, an info file, a cart) and the name it is kept
// under are read from its own name: a per-user folder named like all of them changes nothing.
TEST_F(DelvioRuntime, DownloadsAreJudgedByTheirOwnNames) {
    const std::string marked = home.path + "/temp-fav.pip.png.nfo__/";
    std::snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", marked.c_str());
    std::filesystem::create_directories(marked + "bbs/carts");
    dv_server server;
    ASSERT_GT(server.port, 0);
    std::snprintf(app.delvio_site, sizeof app.delvio_site, "%s", server.address().c_str());
    const std::string page = one_cart_page();
    server.add("cpost_lister3.php", dv_server::serve, page);
    server.add("lid=jump", dv_server::serve, png_cart("print('fetched')\n"));
    server.add("lid=hop", dv_server::serve, png_cart("print('hopped')\n"));
    server.add("/info/jump", dv_server::serve, "lid: jump\ntitle: Jump Game\nauthor: zed\ncatsub: 3\n");
    delvio_init();

    delvio_list_record &l = delvio_list[2];
    download_list(l.name, l.query, 0);
    ASSERT_TRUE(finished());
    fake_now += 600;
    update_delvio_download();
    ASSERT_EQ(l.count(), 2);
    EXPECT_STREQ(l.items[1].lid, "remote-1");
    EXPECT_EQ(l.first_entry, 1) << "read as a first page, below its header";
    EXPECT_EQ(dv_read(marked + "bbs/new.pip.png"), page) << "the first page is kept";

    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 0;
    fetch_jump_through_its_info(server.address());
    EXPECT_TRUE(std::filesystem::exists(marked + "bbs/carts/jump.rk.png"));
    EXPECT_TRUE(std::filesystem::exists(marked + "bbs/carts/jump.nfo")) << "the info kept under its final name";
    EXPECT_NE(std::string(pitem.cart->code).find("fetched"), std::string::npos);

    // The update check: another version of the running cart is the same path up to and with the
    // last '-' of the file's own name (a '-' in its folders counts for nothing); a lid without one
    // names no other cart of its folder.
    shell.console_overlay = OVERLAY_BROWSER;
    const struct {
        const char *lid;
        std::string running;
        int update;
    } versions[] = {
        {"jump-3", marked + "bbs/carts/jump-2.rk.png", 1},
        {"jump-3", marked + "bbs/carts/jump-3.rk.png", 0},
        {"jump-3", marked + "bbs/carts/hop-2.rk.png", 0},
        {"jump", home.path + "/temp/jump.rk.png", 0},
        {"jump", marked + "bbs/carts/hop.rk.png", 0},
        {"jump", marked + "bbs/carts/jump-2.rk.png", 0},
        {"jump-3", marked + "bbs/carts/jump.rk.png", 0},
    };
    for (const auto &v : versions) {
        SCOPED_TRACE(v.running);
        home.write("update.nfo", std::string("lid: ") + v.lid + "\n");
        std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", v.running.c_str());
        app.update_available = 0;
        EXPECT_EQ(check_cart_update_nfo(home.file("update.nfo").c_str()), v.update);
        EXPECT_EQ(app.update_available, v.update);
    }
    shell.console_overlay = OVERLAY_NONE;

    // A cart chosen in the browser is loaded to run.
    download_bbs_cart("hop");
    ASSERT_TRUE(finished());
    fake_now += 600;
    update_delvio_download();
    EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
    EXPECT_NE(std::string(pitem.cart->code).find("hopped"), std::string::npos);
}

TEST_F(DelvioRuntime, StalledServerTimesOutAndEscapeCancels) {
    auto stalling = std::make_unique<dv_server>();
    dv_server server;
    ASSERT_GT(stalling->port, 0);
    ASSERT_GT(server.port, 0);
    std::snprintf(app.delvio_site, sizeof app.delvio_site, "%s", stalling->address().c_str());
    stalling->add("lid=stall", dv_server::stall);
    server.add("lid=fine", dv_server::serve, png_cart("-- fine\n"));
    delvio_init();
    pstate.machine_mode = MACHINE_RUNNING;

    download_bbs_cart("stall");
    for (int i = 0; i < 3000 && stalling->seen().empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    update_load_download();
    EXPECT_EQ(download_state(), 1) << "still waiting";
    fake_now += 1001; // the timeout setting is one second
    update_load_download();
    EXPECT_EQ(download_state(), 0);
    stalling.reset(); // gone: the abandoned worker's wget gives up at its next try
    std::snprintf(app.delvio_site, sizeof app.delvio_site, "%s", server.address().c_str());
    // A later download is not disturbed by the abandoned worker when it ends.
    download_bbs_cart("fine");
    ASSERT_TRUE(finished());
    EXPECT_EQ(download_state(), 2);
    download_frame();
    EXPECT_EQ(shell.cart_load_status, 6);
    EXPECT_FALSE(std::filesystem::exists(user("bbs/carts/stall.rk.png")));

    // Escape held cancels a download, even one that has finished: its file is not used.
    download_bbs_cart("fine");
    ASSERT_TRUE(finished());
    shell.cart_load_status = 0;
    dv_key(VEMO_KEY_ESCAPE);
    download_frame();
    EXPECT_EQ(download_state(), 0);
    EXPECT_EQ(shell.cart_load_status, 0);
    vemo_keys = vemo_key_tables{};

    // Through the frame update: a running machine spends its frames on the download.
    download_bbs_cart("fine");
    ASSERT_TRUE(finished());
    pstate.fps = 30;
    host_frame(fake_now + 100);
    EXPECT_EQ(download_state(), 0);
    EXPECT_EQ(shell.cart_load_status, 6);
}

namespace {

// The browser with a local list: carts a.rk and b.rk and a folder sub at the root.
struct DelvioKeys : DelvioRuntime {
    void SetUp() override {
        DelvioRuntime::SetUp();
        std::snprintf(app.delvio_site, sizeof app.delvio_site, "http://127.0.0.1:1");
        ruma7_cart_ptr c(vemo_create_ruma7_cart());
        std::snprintf(c->code, RUMA7_CODE_BUFFER_SIZE, "-- a local cart with some code in it\nprint(1)\n");
        ASSERT_EQ(vemo_save_ruma7_cart(c.get(), (home.path + "/root/a.rk").c_str()), 0);
        ASSERT_EQ(vemo_save_ruma7_cart(c.get(), (home.path + "/root/b.rk").c_str()), 0);
        std::filesystem::create_directories(home.path + "/root/sub");
        ASSERT_EQ(vemo_save_ruma7_cart(c.get(), (home.path + "/root/sub/c.rk").c_str()), 0);
        shell.console_overlay = OVERLAY_BROWSER;
        delvio_enter();
    }
    static std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int i = 0; i < delvio_screen.cart_menu_items; i++) out.push_back(delvio_screen.cart_menu_item[i].label);
        return out;
    }
};

} // namespace

TEST_F(DelvioKeys, ListMovesMenusSearchLaunchAndExit) {
    struct step {
        const char *what;
        std::function<void()> act;
        std::function<void()> check;
    };
    delvio_list_record *local = &delvio_list[DELVIO_LIST_LOCAL];
    const step steps[] = {
        {"left from the favourites to the local list", [] { dv_press({0}); delvio_controls(); },
         [&] { EXPECT_EQ(list_index, 0); }},
        {"left from list 0 is list 7", [] { dv_press({0}); delvio_controls(); }, [] { EXPECT_EQ(list_index, 7); }},
        {"right from list 7 is list 0", [] { dv_press({1}); delvio_controls(); }, [] { EXPECT_EQ(list_index, 0); }},
        {"page down on a list of 4 goes to its last", [] { dv_press({}); dv_key(78); delvio_keypress(-1); },
         [&] { EXPECT_EQ(local->cursor, 3); }},
        {"home", [] { dv_key(74); delvio_keypress(-1); }, [&] { EXPECT_EQ(local->cursor, 0); }},
        {"down", [] { dv_key(0); dv_press({3}); delvio_controls(); }, [&] { EXPECT_EQ(local->cursor, 1); }},
        {"down again: a.rk", [] { dv_press({3}); delvio_controls(); },
         [&] { EXPECT_STREQ(local->items[size_t(local->cursor)].file, "a.rk"); }},
        {"the menu button opens the cart menu", [] { dv_press({6}); delvio_controls(); },
         [] {
             EXPECT_EQ(delvio_screen.cart_menu, 1);
             EXPECT_EQ(DelvioKeys::rows(), (std::vector<std::string>{"run cart", "options", "favourite", "[back]"}));
         }},
        {"down twice and O: favourite", [] { dv_press({3}); delvio_controls(); dv_press({3}); delvio_controls();
                                             dv_press({4}); delvio_controls(); },
         [] { EXPECT_EQ(is_favourite("", "a.rk"), 1); }},
        {"options leads to the system menu", [] { delvio_screen.cart_menu_index = 1; dv_press({5}); delvio_controls(); },
         [] { EXPECT_EQ(DelvioKeys::rows(), (std::vector<std::string>{"volume", "fullscreen", "shutdown ruma-7", "back"})); }},
        {"escape steps back to the cart menu", [] { dv_press({}); delvio_keypress(27); },
         [] { EXPECT_EQ(delvio_screen.cart_menu, 1); }},
        {"escape closes it", [] { delvio_keypress(27); }, [] { EXPECT_EQ(delvio_screen.cart_menu, 0); }},
        {"f toggles the favourite off again", [] { delvio_keypress('f'); }, [] { EXPECT_EQ(is_favourite("", "a.rk"), 0); }},
        {"O launches the cart", [] { dv_press({4}); delvio_controls(); },
         [] { EXPECT_NE(std::string(pstate.cart_filename).find("a.rk"), std::string::npos); }},
        {"the folder is entered", [&] { local->cursor = 1; dv_press({4}); delvio_controls(); },
         [&] {
             EXPECT_STREQ(pstate.current_directory, "sub/");
             EXPECT_STREQ(local->items[0].title, "[refresh]");
         }},
        {"and left by ..", [&] { local->cursor = 1; dv_press({4}); delvio_controls(); },
         [] { EXPECT_STREQ(pstate.current_directory, ""); }},
        {"[search] on list 7 opens the text entry",
         [] { list_index = 7; delvio_list[7].cursor = 0; dv_press({4}); delvio_controls(); },
         [] { EXPECT_EQ(delvio_entering_text(), 1); }},
        {"a, b, left, x, enter", [] {
             dv_press({});
             dv_key(0);
             delvio_keypress('a');
             delvio_keypress('b');
             dv_key(VEMO_KEY_LEFT);
             delvio_keypress(-1);
             dv_key(0);
             delvio_keypress('x');
             delvio_keypress(13);
         },
         [] {
             EXPECT_STREQ(delvio_list[7].search_text, "axb");
             EXPECT_STREQ(delvio_list[7].query, "cat=7&search=axb&max=32");
             EXPECT_STREQ(delvio_list[7].title, "axb");
             EXPECT_EQ(delvio_entering_text(), 0);
             EXPECT_EQ(download_state(), 1);
             cancel_download(nullptr);
         }},
        {"a 23rd character is not taken", [] {
             action_current_delvio_item();
             for (int i = 0; i < 23; i++) delvio_keypress('k');
         },
         [] { EXPECT_EQ(std::strlen(delvio_list[7].search_text), 22u); }},
        {"escape ends the entry", [] { delvio_keypress(27); }, [] { EXPECT_EQ(delvio_entering_text(), 0); }},
        {"the letter wheel: up adds a, down adds a colon, up on a colon is a space", [] {
             action_current_delvio_item();
             dv_key(VEMO_KEY_UP);
             delvio_keypress(-1); // opens the wheel
             dv_key(0);
             dv_press({2}); delvio_controls();        // "a"
             dv_press({1}); delvio_controls();        // to the end
             dv_press({1}); delvio_controls();        // at the end: a blank appended
             dv_press({0}); delvio_controls();        // back onto the blank
             dv_press({3}); delvio_controls();        // blank down: ":"
             dv_press({2}); delvio_controls();        // ":" up: blank
             dv_press({1}); delvio_controls();        // to the end
             dv_press({3}); delvio_controls();        // down at the end adds ":"
         },
         [] {
             EXPECT_EQ(delvio_entering_text(), 3);
             EXPECT_STREQ(delvio_list[7].search_text, "a :");
         }},
        {"the menu button cancels the entry", [] { dv_press({6}); delvio_controls(); },
         [] {
             EXPECT_EQ(delvio_entering_text(), 0);
             EXPECT_STREQ(app.status_text, "cancelled");
         }},
        {"a search text cannot add request fields", [] {},
         [] { EXPECT_STREQ(delvio_search_query("a&lid=x?y#"), "cat=7&search=a lid x y &max=32"); }},
        {"escape outside kiosk mode leaves the browser", [] { dv_press({}); delvio_keypress(27); },
         [] { EXPECT_EQ(shell.console_overlay, OVERLAY_NONE); }},
        {"in kiosk mode it opens the exit menu", [] {
             app.kiosk = 1;
             shell.console_overlay = OVERLAY_BROWSER;
             delvio_keypress(27);
         },
         [] { EXPECT_EQ(delvio_screen.exit_menu, 1); }},
        {"its second row goes to the console", [] { dv_press({3}); delvio_controls(); dv_press({4}); delvio_controls(); },
         [] {
             EXPECT_EQ(shell.console_overlay, OVERLAY_NONE);
             EXPECT_EQ(delvio_screen.exit_menu, 0);
         }},
        {"its first row quits", [] { delvio_keypress(27); dv_press({4}); delvio_controls(); },
         [] { EXPECT_EQ(vemo_quit, 1); }},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        s.check();
    }
}

TEST_F(DelvioKeys, KioskOptionKeepsTheFavouritesList) {
    app.kiosk_option = 1;
    list_index = 0;
    dv_press({1});
    delvio_controls();
    EXPECT_EQ(list_index, DELVIO_LIST_FAVOURITES);
    // A folder outside the root folder, through a link, is not entered.
    std::filesystem::create_directories(home.path + "/outside");
    std::filesystem::create_directory_symlink(home.path + "/outside", home.path + "/root/away");
    list_index = 0;
    populate_delvio_list_from_directory(&delvio_list[0], "");
    for (int i = 0; i < delvio_list[0].count(); i++)
        if (!std::strcmp(delvio_list[0].items[size_t(i)].title, "away")) delvio_list[0].cursor = i;
    action_current_delvio_item();
    EXPECT_STREQ(pstate.current_directory, "");
}

TEST_F(DelvioRuntime, PauseMenuHeartFollowsFavouritesReadAtBootAndInstallGamesKeepsThem) {
    home.write("user/favourites.txt", "|                     |                     |0      |                 |games/run.rk          |run\n");
    delvio_init(); // what the end of the boot calls
    open_pause_menu_on_the_favourite_row("games/run.rk");
    auto heart_colours = [&] {
        vemo_bitmap_ptr b(vemo_create_bitmap(128, 128, 8));
        draw_paused_menu(b.get());
        std::set<int> colours;
        for (int y = 0; y < 128; y++)
            for (int x = 74; x < 81; x++)
                if (vemo_row8(b.get(), y)[x] && y > 57 && y < 70) colours.insert(vemo_row8(b.get(), y)[x]);
        return colours;
    };
    const std::set<int> chosen = heart_colours();
    std::snprintf(program.running_filename, sizeof program.running_filename, "games/other.rk");
    const std::set<int> not_chosen = heart_colours();
    EXPECT_NE(chosen, not_chosen);
    EXPECT_TRUE(not_chosen.count(13));

    // The row's action toggles the running cart and writes favourites.txt.
    dv_press({4});
    process_paused_keypresses();
    EXPECT_NE(home.read("user/favourites.txt").find("games/other.rk"), std::string::npos);
    EXPECT_EQ(is_favourite("", "games/other.rk"), 1);

    // install_games writes the favourites out and reads them back: none lost, none doubled.
    const int before = delvio_list[DELVIO_LIST_FAVOURITES].count();
    api_script s;
    s.open();
    EXPECT_EQ(s.run("install_games()"), "");
    s.close();
    EXPECT_EQ(delvio_list[DELVIO_LIST_FAVOURITES].count(), before);
}

// Under -x no boot reads favourites.txt: install_games reads it before it writes the list back,
// so the file keeps every favourite; one it cannot read (a FIFO) is never written.
TEST_F(DelvioRuntime, InstallGamesWithoutABootKeepsTheFavouritesFile) {
    // Two lines in the form favourites.txt is written in.
    char kept[512];
    std::snprintf(kept, sizeof kept, "|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n",
                  "door1", "m1", 0, "someone", "one.rk", "one", "door2", "m2", 0, "someone", "two.rk", "two");
    home.write("user/favourites.txt", kept);
    ASSERT_EQ(delvio_lists, 0);
    api_script s;
    s.open();
    EXPECT_EQ(s.run("install_games()"), "");
    EXPECT_EQ(home.read("user/favourites.txt"), kept);
    EXPECT_EQ(delvio_list[DELVIO_LIST_FAVOURITES].count(), 2);

    delvio_free_lists();
    const std::string fifo = home.path + "/user/favourites.txt";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(s.run("install_games()"), "");
    s.close();
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(std::string(app.status_text), "install_games failed: favo...txt"); // ".." and ".txt"
}

// install_games keeps favourites.txt whole or fails. Lines the list does not hold as they are (a
// comment, a favourite twice, a line of 758 characters, lines that hold no favourite) are given
// back byte for byte. A favourite past the file's first 2048 lines leaves the file as it was, said
// too large, and install_games false. A favourite on line 2048, and lines past it that hold none,
// are taken.
TEST_F(DelvioRuntime, InstallGamesKeepsAFavouritesFileTheListCannotTakeWhole) {
    // n favourite lines after the lines before them, then the lines after them.
    const auto file = [](int n, const std::string &before = "", const std::string &after = "") {
        std::string text = before;
        for (int i = 0; i < n; i++)
            text += "|door" + std::to_string(i) + " |m |0 |someone |f" + std::to_string(i) + ".rk |t\n";
        return text + after;
    };
    std::string long_line = "|long |m |0 |someone |long.rk |";
    long_line.resize(758, 't');
    const struct {
        const char *what;
        std::string text;
        bool whole;
        int favourites;
    } cases[] = {
        {"2048 lines", file(2048, "", "\n\nnot a favourite\n"), true, 2048},
        {"a comment, a favourite twice, a long line", file(1, "# mine\n", file(1) + long_line + "\n"), true, 2},
        {"a favourite on line 2049", file(2048, "\n"), false, 0},
        {"2049 favourites, the last without its line end", file(2049).substr(0, file(2049).size() - 1),
         false, 0},
    };
    api_script s;
    s.open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        delvio_free_lists();
        home.write("user/favourites.txt", c.text);
        app.status_text[0] = 0;
        EXPECT_EQ(s.run("ok = install_games()"), "");
        EXPECT_EQ(s.global("ok"), c.whole ? "true" : "false");
        EXPECT_EQ(home.read("user/favourites.txt"), c.text);
        EXPECT_EQ(delvio_list[DELVIO_LIST_FAVOURITES].count(), c.favourites);
        // Said on the first row that fails (the same failure is said once a run).
        if (&c == &cases[2]) {
            EXPECT_EQ(std::string(app.status_text), "install_games failed: favo...txt");
        }
    }
    s.close();
}

// A favourites.txt the boot could not read is never written that run: not by the pause menu's
// favourite row, nor by install_games. Each that fails on it says so once, with the file and the
// reason.
TEST_F(DelvioRuntime, FavouritesTheBootCouldNotReadAreNeverWritten) {
    const std::string path = home.path + "/user/favourites.txt";
    std::string large = "|mine |  |0 |  |games/mine.rk |mine\n";
    large.resize(size_t(DELVIO_FAVOURITES_FILE_MAX) + 1, '/');
    home.write("user/favourites.txt", large);
    program.exec_mode = 1;
    testing::internal::CaptureStderr();
    delvio_init(); // what the end of the boot calls
    EXPECT_EQ(std::string(app.status_text), "could not read favourites.txt");
    open_pause_menu_on_the_favourite_row("games/run.rk");
    dv_press({4});
    process_paused_keypresses();
    EXPECT_EQ(is_favourite("", "games/run.rk"), 1); // marked for the run
    api_script s;
    s.open();
    EXPECT_EQ(s.run("ok = install_games()"), "");
    EXPECT_EQ(s.global("ok"), "false");
    s.close();
    program.exec_mode = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not read " + path + " (File too large)\n" +
                                                          "install_games: could not read " + path +
                                                          " (File too large)\n");
    EXPECT_TRUE(home.read("user/favourites.txt") == large);
}

TEST(DelvioSettings, LibraryAddressesAreConfigKeys) {
    app = {};
    config_keys_default();
    EXPECT_STREQ(app.delvio_site, "https://www.tannerlode.com");
    EXPECT_STREQ(app.delvio_cart_server, "https://carts.tannerlode.com");
    ruma7_load_config("delvio_site http://127.0.0.1:8080");
    ruma7_load_config("delvio_cart_server http://127.0.0.1:8081\r\n");
    EXPECT_STREQ(app.delvio_site, "http://127.0.0.1:8080");
    EXPECT_STREQ(app.delvio_cart_server, "http://127.0.0.1:8081");
    ruma7_load_config("delvio_site http://a\x01-b"); // a control character: refused whole
    EXPECT_STREQ(app.delvio_site, "http://127.0.0.1:8080");
    temp_dir dir;
    vemo_file *f = vemo_fopen(dir.file("config.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    ruma7_save_config(f);
    vemo_fclose(f);
    const std::string text = dir.read("config.txt");
    EXPECT_NE(text.find("\ndelvio_site http://127.0.0.1:8080\n"), std::string::npos);
    EXPECT_NE(text.find("\ndelvio_cart_server http://127.0.0.1:8081\n"), std::string::npos);
    app = {};
}

// The browser's state of a kiosk boot: the machine stopped under the browser overlay, where any of
// buttons 0-5 ends the player and the pause button does not.
TEST_F(DelvioRuntime, KioskStateQuitsOnButtonsZeroToFive) {
    for (int b = 0; b <= 6; b++) {
        SCOPED_TRACE(b);
        vemo_quit = 0;
        pstate.machine_mode = MACHINE_STOPPED;
        shell.console_overlay = OVERLAY_BROWSER;
        host_frame(1000); // the frame due now; a second update at the same time has none
        dv_press({b});
        pstate.btn_previous[0][b] = 0;
        EXPECT_EQ(host_frame(1000), 0);
        EXPECT_EQ(vemo_quit, b < 6 ? 1 : 0);
        dv_press({});
    }
    vemo_quit = 0;
}
