#pragma once

#include <cstdint>

// The run chain: the stack of carts a cart left with a breadcrumb label, each with the param
// string it was running with. At most RUN_CHAIN_USED_MAX entries are filled.
constexpr int RUN_CHAIN_SLOTS = 512;
constexpr int RUN_CHAIN_USED_MAX = 511;
constexpr int RUN_CHAIN_LABEL_MAX = 16;
constexpr int RUN_CHAIN_FILENAME_MAX = 1023; // any cart file name the player holds
constexpr int RUN_CHAIN_PARAM_MAX = 1024;
// Pushes the cart file name with its label, pending mark and the current param string. Refused
// (result 0) when the chain is full or the name or label does not fit whole; 1 when pushed.
int add_run_chain_item(const char *filename, const char *label, int pending);
// Empties the chain and clears the devkit-input notice flag.
void reset_run_chain();
// The top entry's label, file name or param string; null when the chain is empty.
const char *get_run_chain_label();
const char *get_run_chain_filename();
const char *get_run_chain_param_str();
int run_chain_count();
void pop_run_chain();
// Drops the top entry when it is pending; clears the top entry's pending mark.
void run_chain_cancel_pending();
void run_chain_confirm_pending();
// Loads the top entry's cart, asks for its run with its param string, stalls file access for 20
// frames, pops it and closes the pause menu. Nothing when the chain is empty.
void follow_current_breadcrumb();
// The param string of the running cart (stat(6)), at most 1024 characters.
const char *get_current_param_string();
