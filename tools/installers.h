// The demo and library cart bundles a resource file may carry, copied out into folders.
//
// Demo bundle: item 3 of the main resource pod, a file holding a pod whose items are the demo
// carts, each named by its file name. Library bundle: item 6, a file holding a pod whose item 0
// is the list of its carts, one line "lid|file name|name" for each item from 1 on, and whose
// items from 1 on are the PNG carts. The player's own data.pod holds carts at these places, so
// there the installers find no bundle and install nothing.
#pragma once

#include <string>

struct cpod;

constexpr int DEMO_BUNDLE_ITEM = 3;
constexpr int LIBRARY_BUNDLE_ITEM = 6;
// The longest lists the bundles carry.
constexpr int DEMO_CARTS_MAX = 12;
constexpr int LIBRARY_CARTS_MAX = 7;

// Writes the demo carts to "demos/" of the root folder (a host folder ending in '/'). A file that
// cannot be written is said (cart_service.write_failed) and the others are still written; false
// when one was not.
bool install_demo_carts(cpod *root_pod, const char *root_folder);
// Writes the library carts to the per-user library cache and to "games/" of the root folder, as
// install_demo_carts does.
bool install_preloaded_bbs_carts(cpod *root_pod, const char *root_folder);
