// Host processor time per console frame of carts run in-process through the player's own frame
// update and draw, with a clock the benchmark moves so that no real-time pacing waits: an idle
// cart, a cart that spends its whole cycle budget every frame, and a drawing-heavy cart. And the
// wall time of execution mode from process start until a cart that stops in its first _draw has
// exited (an upper bound of the time to its first presented frame), with and without the capture
// ring; and the processor time per console frame of an idle cart in execution mode at real pacing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/storage/storage.h"
#include "framework/config.h"
#include "framework/lifecycle.h"
#include "hardware/console_state.h"
#include "runtime/runtime.h"

extern char **environ;

namespace {

int fake_ms = 1000;
int fake_clock() { return fake_ms; }

const char *const idle_cart = "function _update() end function _draw() end\n";
// Never finish an update: every frame ends when its cycle budget is spent, on a global (a table
// access per step) or on a local.
const char *const busy_cart = "x=0 function _update() while true do x+=1 end end\n";
const char *const busy_local_cart = "function _update() local x=0 while true do x+=1 end end\n";
// A full map, 200 sprites, 50 circles and a screen of text each frame.
const char *const drawing_cart =
    "for i=0,0x1fff do poke(i,i*7) end for y=0,63 do for x=0,127 do mset(x,y,(x+y)%256) end end\n"
    "function _draw() cls(1) map(0,0,0,0,128,64)\n"
    " for i=0,199 do spr(i%64,(i*13)%120,(i*7)%120) end\n"
    " for i=0,49 do circfill((i*17)%128,(i*11)%128,8,i%16) end\n"
    " for r=0,20 do print(\"the quick brown fox jumps 0123\",0,r*6,r%16) end end\n";
// Every frame spent making coroutines and switching into and out of them: each is created,
// resumed three times (two yields, then its end) and dropped.
const char *const coroutine_cart =
    "function _update() while true do\n"
    " local c=cocreate(function(a) a=yield(a+1) a=yield(a*2) end)\n"
    " coresume(c,1) coresume(c,2) coresume(c,3) end end\n";

std::string work_dir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/ruma7-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir + "/home");
    }
    return dir;
}

// Starts the player once, in execution mode on an idle cart, with the fake clock.
void start_player() {
    static bool started = false;
    if (started) return;
    started = true;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string cart = work_dir() + "/idle.lua";
    std::ofstream(cart) << idle_cart;
    static std::string args[] = {"ruma7", cart, "-x", "-home", work_dir() + "/home"};
    static char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
    ruma7_install_services();
    data_pod.path_override = RUMA7_DATA_POD;
    frame_update.clock = fake_clock;
    vemo_main_init(5, argv);
    // The event pump's per-frame sleep gives the host time back; it is no work of the frame.
    cconfig.foreground_sleep_ms = cconfig.background_sleep_ms = 0;
}

// Runs code as the working cart's program, then one console frame per iteration.
void run_frames(benchmark::State &state, const char *code) {
    start_player();
    std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", code);
    split_code_to_tabs();
    pstate.pending_command = COMMAND_RUN;
    for (int i = 0; i < 3; i++) { // the run request, compile and first frames
        fake_ms += 34;
        vemo_frame();
    }
    const int32_t before = pstate.frame_count;
    for (auto _ : state) {
        fake_ms += 34;
        vemo_frame();
    }
    if (!pstate.program_running) state.SkipWithError("the program stopped");
    state.counters["console_frames"] = double(uint32_t(pstate.frame_count) - uint32_t(before));
}

void BM_IdleCart(benchmark::State &state) { run_frames(state, idle_cart); }
void BM_FullBudgetCart(benchmark::State &state) { run_frames(state, busy_cart); }
void BM_FullBudgetLocalsCart(benchmark::State &state) { run_frames(state, busy_local_cart); }
void BM_DrawingCart(benchmark::State &state) { run_frames(state, drawing_cart); }
void BM_CoroutineCart(benchmark::State &state) { run_frames(state, coroutine_cart); }

// Runs the player as a child process in execution mode on a cart written to the work folder,
// with the extra options given; false when it did not exit 0. Gives its wall time and its
// processor time (user and system) in seconds.
bool run_player(const char *name, const char *source, std::initializer_list<std::string> extra, double &wall,
                double &cpu) {
    const std::string cart = work_dir() + "/" + name, home = work_dir() + "/home";
    std::ofstream(cart) << source;
    std::vector<std::string> args = {RUMA7_BINARY, cart, "-x", "-home", home};
    args.insert(args.end(), extra);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    const bool ran = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                     wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return ran;
}

// Wall time from process start until a cart that stops in its first _draw has exited, with the
// capture ring's default length (16 s) and with no ring (argument 0).
void BM_ExecFirstFrame(benchmark::State &state) {
    const std::string gif_len = std::to_string(state.range(0));
    for (auto _ : state) {
        double wall = 0, cpu = 0;
        if (!run_player("first.lua", "function _draw() cls(2) stop() end\n", {"-gif_len", gif_len}, wall, cpu)) {
            state.SkipWithError("the player did not run the cart");
            break;
        }
        state.SetIterationTime(wall);
    }
}

// Processor time per console frame of an idle cart in execution mode at real pacing (the headless
// loop as it runs): 300 frames less 1 frame, so that start-up and exit cancel out. Start-up's own
// spread (several milliseconds) is shared out over the 299 frames between the two runs.
void BM_ExecIdleCpuPerFrame(benchmark::State &state) {
    const auto cart = [](int frames) {
        return "f = 0\nfunction _update() f += 1 if f == " + std::to_string(frames) +
               " then extcmd(\"shutdown\") end end\nfunction _draw() end\n";
    };
    const std::string long_run = cart(301), short_run = cart(2);
    for (auto _ : state) {
        double wall = 0, cpu_long = 0, cpu_short = 0;
        if (!run_player("idle_long.lua", long_run.c_str(), {}, wall, cpu_long) ||
            !run_player("idle_short.lua", short_run.c_str(), {}, wall, cpu_short)) {
            state.SkipWithError("the player did not run the cart");
            break;
        }
        state.SetIterationTime(std::max(cpu_long - cpu_short, 0.0) / 299);
    }
}

} // namespace

BENCHMARK(BM_IdleCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullBudgetCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullBudgetLocalsCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawingCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoroutineCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecFirstFrame)->Arg(16)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ExecIdleCpuPerFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
