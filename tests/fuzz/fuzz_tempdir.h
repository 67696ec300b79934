// A fuzz target's own temporary folder: made on first use under $TMPDIR (or /tmp), removed when
// the process ends normally.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/tempdir.h"

inline const std::string &fuzz_temp_folder(const char *name) {
    static std::string folder;
    if (folder.empty()) {
        std::string tmpl = temp_root() + "/ruma7-fuzz-" + name + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        folder = tmpl;
        atexit([] { std::filesystem::remove_all(folder); });
    }
    return folder;
}
