// The whole runtime, for the tests that drive the player as one piece. The runtime's own sources
// include the topic headers they use.
#pragma once

#include "runtime/api.h"
#include "runtime/bindings.h"
#include "runtime/boot.h"
#include "runtime/capture_keys.h"
#include "runtime/console_text.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/keyconfig.h"
#include "runtime/options.h"
#include "runtime/pause_menu.h"
#include "runtime/program.h"
#include "runtime/reset_glitch.h"
#include "runtime/run_chain.h"
#include "runtime/slice.h"
#include "runtime/startup.h"
