// A stand-in application for the framework tests: its services count what the framework called.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/config.h"
#include "framework/lifecycle.h"
#include "framework/services.h"
#include "tests/support/tempdir.h"

struct app_stub_counters {
    int init, update, draw, exit, music_stop;
    void (*on_init)();
    void (*on_update)();
    void (*on_exit)();
};

extern app_stub_counters app_stub;
// The record to install: application entry points and music stop that count into app_stub.
vemo_services app_stub_services();

// A framework run of the stand-in application: a temporary home folder and the command line
// "ruma7 -home <it> -foreground_sleep_ms 0" and what a test adds, installed as the program's, with
// the stand-in services; config.txt not yet read. end() shuts the framework down and undoes it.
struct stub_session {
    temp_dir home;
    std::vector<std::string> args{"ruma7", "-home", home.path, "-foreground_sleep_ms", "0"};
    std::vector<char *> argv;

    void begin() {
        app_stub = {};
        vemo_install_services(app_stub_services());
        setenv("RUMA7_PICADE_MARKER", home.file("none").c_str(), 1);
        use_args();
        vemo_config_loaded = 0;
    }
    // Installs args (again, after a test changed them) as the program's command line.
    void use_args() {
        argv.clear();
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        vemo_argc = static_cast<int>(args.size());
        vemo_argv = argv.data();
    }
    void end() {
        vemo_exit();
        vemo_argc = 0;
        vemo_argv = nullptr;
        vemo_install_services(vemo_services_default);
    }
};
