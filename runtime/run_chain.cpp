// The run chain: the carts a cart left through load() with a breadcrumb label, newest on top.
// Following the top breadcrumb reloads that cart with the param string it was running with.
#include "runtime/app_state.h"
#include "runtime/frame.h"
#include "runtime/pause_menu.h"
#include "runtime/program.h"
#include "runtime/run_chain.h"

#include "hardware/console_state.h"

#include <cstdio>
#include <cstring>

namespace {

struct run_chain_record {
    char filename[RUN_CHAIN_FILENAME_MAX + 1];
    char label[RUN_CHAIN_LABEL_MAX + 1];
    char param[RUN_CHAIN_PARAM_MAX + 1];
    int32_t pending;
};

run_chain_record run_chain_item[RUN_CHAIN_SLOTS];
int run_chain_items;

// Copies text whole into a field of capacity bytes; false (field untouched) when it would not fit.
bool copy_whole(char *out, size_t capacity, const char *text) {
    const size_t n = std::strlen(text);
    if (n >= capacity) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

run_chain_record *run_chain_top() {
    return run_chain_items > 0 ? &run_chain_item[run_chain_items - 1] : nullptr;
}

} // namespace

const char *get_current_param_string() { return program.current_param_string; }

int add_run_chain_item(const char *filename, const char *label, int pending) {
    if (run_chain_items >= RUN_CHAIN_USED_MAX || !filename || !label) return 0;
    run_chain_record &r = run_chain_item[run_chain_items];
    r = run_chain_record{};
    // A cut file name would send the way back to another file: such a push is refused.
    if (!copy_whole(r.filename, sizeof r.filename, filename) || !copy_whole(r.label, sizeof r.label, label)) {
        r = run_chain_record{};
        return 0;
    }
    std::snprintf(r.param, sizeof r.param, "%s", program.current_param_string);
    r.pending = pending;
    run_chain_items++;
    return 1;
}

void reset_run_chain() {
    run_chain_items = 0;
    shell.devkit_notice_shown = 0;
}

const char *get_run_chain_label() { return run_chain_top() ? run_chain_top()->label : nullptr; }
const char *get_run_chain_filename() { return run_chain_top() ? run_chain_top()->filename : nullptr; }
const char *get_run_chain_param_str() { return run_chain_top() ? run_chain_top()->param : nullptr; }
int run_chain_count() { return run_chain_items; }

void pop_run_chain() {
    if (run_chain_items > 0) run_chain_items--;
}

void run_chain_cancel_pending() {
    if (run_chain_top() && run_chain_top()->pending) pop_run_chain();
}

void run_chain_confirm_pending() {
    if (run_chain_top()) run_chain_top()->pending = 0;
}

void follow_current_breadcrumb() {
    run_chain_record *top = run_chain_top();
    if (!top) return;
    // After a failed load the current working cart restarts, with the entry's param all the same.
    load_named_cart(top->filename);
    pstate.pending_command = COMMAND_RUN;
    std::snprintf(program.next_param_string, sizeof program.next_param_string, "%s", top->param);
    pstate.file_access_stall = 20;
    pop_run_chain();
    app.pause_state = PAUSE_CLOSED;
}
