// Files dropped on the player's window in a real X11 window (the xvfb test entry drop_x11): a
// data file and a picture reach a running cart through the serial channels 0x800 and 0x802. The
// test drops them as a file manager does, through the X drag-and-drop protocol (XDND), which
// SDL's X11 driver turns into drop events.
#include <gtest/gtest.h>

#ifdef RUMA7_TEST_X11
#include <X11/Xatom.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/bitmap.h"
#include "framework/png.h"
#include "tests/runtime/x11_player.h"

namespace {

// Drops one file on the window as an XDND source: enter, position, drop, then the selection
// request answered with the file's URI. True when the target asked for the data.
bool xdnd_drop_file(Display *d, Window target, const std::string &path) {
    const Window root = DefaultRootWindow(d);
    const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    const auto atom = [d](const char *name) { return XInternAtom(d, name, False); };
    const Atom selection = atom("XdndSelection"), uri_list = atom("text/uri-list");
    XSetSelectionOwner(d, selection, source, CurrentTime);
    const auto send = [&](const char *type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = d;
        e.xclient.window = target;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    send("XdndEnter", 5L << 24, long(uri_list), 0, 0);
    send("XdndPosition", 0, 20L << 16 | 20, CurrentTime, long(atom("XdndActionCopy")));
    const std::string uri = "file://" + path + "\r\n";
    bool dropped = false, requested = false;
    // Until the drop is finished, or a minute by the clock: a guard against hangs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(X11_WAIT_SECONDS);
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus") && !dropped) {
                send("XdndDrop", 0, CurrentTime, 0, 0);
                dropped = true;
            } else if (e.type == SelectionRequest) {
                const XSelectionRequestEvent &r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = d;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                if (r.target == uri_list) {
                    XChangeProperty(d, r.requestor, r.property, uri_list, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(uri.data()), int(uri.size()));
                    reply.xselection.property = r.property;
                    requested = true;
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
                XDestroyWindow(d, source);
                return requested;
            }
        }
        pause_ms(10);
    }
    XDestroyWindow(d, source);
    return requested;
}

// The lines of the player's output that begin with the word, without it, joined.
std::string joined(const std::string &out, const std::string &word) {
    std::istringstream in(out);
    std::string line, all;
    while (std::getline(in, line))
        if (line.rfind(word + " ", 0) == 0) all += line.substr(word.size() + 1);
    return all;
}

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

// Prints what each channel delivers, in hexadecimal, 100 bytes a frame.
constexpr const char *drop_cart = R"(
function hex(a, n)
 local s = ""
 for i = 0, n - 1 do s = s .. sub(tostr(peek(a + i), true), 5, 6) end
 return s
end
function _update()
 if stat(120) then printh("file " .. hex(0x4300, serial(0x800, 0x4300, 100))) end
 if stat(121) then printh("image " .. hex(0x4300, serial(0x802, 0x4300, 100))) end
end
printh("ready")
)";

TEST(PlayerDropX11, DroppedFileAndPictureReachTheCart) {
    if (!x11_test_entry())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and an X server: the xvfb test entry runs this";
    // The player beside a resource file without a head cart, so that the named cart runs.
    temp_dir home;
    const std::string program = x11_player_without_menu(home);
    ASSERT_FALSE(program.empty());
    home.write("drop.lua", drop_cart);
    std::vector<uint8_t> bytes(777);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 37 + 11);
    home.write("data.bin", std::string(bytes.begin(), bytes.end()));
    // A 6x3 picture in the console colours 0-15 of the shipped palette.
    std::vector<uint32_t> colours;
    {
        std::ifstream file(RUMA7_SOURCE_DIR "/assets/palette.txt");
        std::string line;
        while (colours.size() < 16 && std::getline(file, line))
            if (line.size() >= 7 && line[0] == '#') colours.push_back(uint32_t(std::stoul(line.substr(1, 6), nullptr, 16)));
    }
    ASSERT_EQ(colours.size(), 16u);
    vemo_bitmap_ptr picture(vemo_create_bitmap(6, 3, 32));
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++) {
            const int c = (x * 3 + y * 5) % 16;
            pixels.push_back(uint8_t(c));
            vemo_row32(picture.get(), y)[x] = 0xff000000u | colours[size_t(c)];
        }
    ASSERT_EQ(vemo_save_png(home.file("pic.png").c_str(), picture.get()), 0);

    x11_player v;
    ASSERT_TRUE(v.connect());
    v.title = nullptr;
    v.binary = program;
    v.start(home, {home.file("drop.lua"), "-run", "-home", home.file("user"), "-windowed", "1"});
    ASSERT_GT(v.pid, 0);
    ASSERT_TRUE(x11_player::wait_for([&] { return home.read("stdout.txt").find("ready") != std::string::npos || v.exited(); }));
    ASSERT_FALSE(v.exited()) << home.read("stdout.txt");

    const auto drop = [&](const std::string &path, const std::string &word, size_t hex_chars) {
        ASSERT_TRUE(v.find_window());
        EXPECT_TRUE(xdnd_drop_file(v.display, v.window, path)) << path;
        EXPECT_TRUE(x11_player::wait_for([&] { return joined(home.read("stdout.txt"), word).size() >= hex_chars; }))
            << path;
    };
    drop(home.file("data.bin"), "file", bytes.size() * 2);
    drop(home.file("pic.png"), "image", (4 + pixels.size()) * 2);
    const std::string out = home.read("stdout.txt");
    EXPECT_EQ(joined(out, "file"), hex(bytes));
    std::vector<uint8_t> image = {6, 0, 3, 0};
    image.insert(image.end(), pixels.begin(), pixels.end());
    EXPECT_EQ(joined(out, "image"), hex(image));

    ASSERT_TRUE(v.quit_with_ctrl_q());
    EXPECT_EQ(v.status, 0);
    if (HasFailure()) ADD_FAILURE() << "output:\n" << out;
}

} // namespace
#endif
