// The player's application record, the global app: its settings, command-line results, pause
// menu, status line and the bookkeeping of the cart files it works on. It is plain data that
// the start-up zero-fills; the console hardware, the cart storage and the runtime all read it,
// so it sits here with the console record. Fields arrive with the features that use them.
#pragma once

#include <cstdint>

// Distinct cart files that cstore() may write between two resets of the list.
constexpr int APP_CSTORE_TARGETS_MAX = 64;

struct app_state {
    // Settings.
    int32_t sfx_filters;   // some sound effect of the working cart uses the filter bits 0x126
    int32_t screenshot_scale;   // screenshot enlargement when none is asked for (1-32; default 3)
    int32_t capture_timestamps; // output names carry the local date and time instead of a number

    // Status line: a message shown from its start time until its end time (vemo_get_time).
    char status_text[256];
    int32_t status_start, status_end, status_colour;

    // The working cart.
    int32_t cart_changed; // edited since it was installed

    // Cart files written by cstore() since the list was last emptied, compared by whole name.
    char cstore_targets[APP_CSTORE_TARGETS_MAX][1024];
    int32_t cstore_target_count;
};

extern app_state app;
