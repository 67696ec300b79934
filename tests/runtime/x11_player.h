// The player run as a program in a real X11 window (the xvfb test entries): started with its own
// HOME, its window found among the X server's top-level windows, keys sent to it as X key events
// (which reach SDL as the keyboard's own do), its exit awaited.
#pragma once

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempdir.h"

extern char **environ;

// The longest wait for anything the window tests wait on.
constexpr int X11_WAIT_SECONDS = 60;

// Starts a program (looked up in PATH when it names no folder) with HOME set to home and the rest
// of the environment kept; its standard output goes to the file out, and its standard error too
// with errors_too. The program's id, or -1.
inline pid_t x11_spawn_with_home(const std::string &home, std::vector<std::string> args, const char *out,
                                 bool errors_too) {
    std::vector<std::string> env = {"HOME=" + home};
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "HOME=", 5) != 0) env.push_back(*e);
    std::vector<char *> envp, argv;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errors_too) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The xvfb test entries set SDL_VIDEODRIVER=x11 and run an X server; elsewhere these tests skip.
inline bool x11_test_entry() {
    const char *driver = getenv("SDL_VIDEODRIVER");
    return getenv("DISPLAY") && driver && strcmp(driver, "x11") == 0 && !RUMA7_EMULATOR[0];
}

// Lays out the player in home beside a resource file without a head cart, so that the cart named
// on its command line runs. The program's path, or "" when the resource file was not made.
inline std::string x11_player_without_menu(const temp_dir &home) {
    const std::string program = home.file("ruma7");
    std::filesystem::copy_file(RUMA7_BINARY, program);
    const std::string make_pod = std::string(RUMA7_MKDATAPOD) + " " RUMA7_SOURCE_DIR "/assets " +
                                 home.file("data.pod") + " --no-carts >/dev/null";
    return std::system(make_pod.c_str()) == 0 ? program : "";
}

struct x11_player {
    Display *display = nullptr;
    Window window = 0;
    pid_t pid = -1;
    int status = -1;
    const char *title = "vemo"; // of the window to find; null: any viewable top-level window
    std::string binary = RUMA7_BINARY; // the program to start

    // Connects to the X server; a window gone meanwhile is reported by the test's own checks, not
    // by ending the test program. False without a server.
    bool connect() {
        display = XOpenDisplay(nullptr);
        if (display) XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        return display != nullptr;
    }

    ~x11_player() {
        if (pid > 0) { // still running after a failure: ours to end
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (display) XCloseDisplay(display);
    }

    // Starts the player with HOME in the folder, the arguments given, and its standard output in
    // the folder's stdout.txt.
    void start(const temp_dir &home, const std::vector<std::string> &options) {
        std::vector<std::string> args(1, binary);
        args.insert(args.end(), options.begin(), options.end());
        pid = x11_spawn_with_home(home.path, args, home.file("stdout.txt").c_str(), false);
    }

    // Polls until the condition holds, which ends the wait at once, or a minute has passed by the
    // clock (a guard against hangs: on a busy machine, with other tests sharing two cores, the
    // player and the X server can take many seconds to start).
    template <typename F> static bool wait_for(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(X11_WAIT_SECONDS);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool exited() {
        if (pid <= 0) return true;
        int st;
        if (waitpid(pid, &st, WNOHANG) != pid) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        pid = -1;
        return true;
    }

    // The player's window: the viewable top-level one with the title (any title when null). SDL
    // replaces the first one when the first picture is presented, so it is looked up for every
    // key.
    bool find_window() {
        window = 0;
        Window root_back, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root_back, &parent, &children, &count))
            return false;
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes a;
            char *name = nullptr;
            if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
                XFetchName(display, children[i], &name) && name && (!title || strcmp(name, title) == 0))
                window = children[i];
            if (name) XFree(name);
        }
        if (children) XFree(children);
        return window != 0;
    }

    void key(KeySym sym, bool press, unsigned state = 0) {
        if (!find_window()) return;
        XKeyEvent k{};
        k.type = press ? KeyPress : KeyRelease;
        k.display = display;
        k.window = window;
        k.root = DefaultRootWindow(display);
        k.time = CurrentTime;
        k.x = k.y = 1;
        k.same_screen = True;
        k.state = state;
        k.keycode = XKeysymToKeycode(display, sym);
        XEvent e{};
        e.xkey = k;
        XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &e);
        XFlush(display);
    }

    // Ctrl+Q as a person types it, Ctrl held a moment (hold_ms) before Q; true when the player
    // then ends.
    bool quit_with_ctrl_q(int hold_ms = 100) {
        key(XK_Control_L, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        key(XK_q, true, ControlMask);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        key(XK_q, false, ControlMask);
        key(XK_Control_L, false, ControlMask);
        return wait_for([&] { return exited(); });
    }
};

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs xdotool with the arguments (keys go through the X server's test extension, as a keyboard's
// do) and waits for it: true when it ended with status 0.
inline bool x11_xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

