// Times each bench/scripts/*.lua through the stock lua5.2, through LuaJIT's interpreter (luajit
// -joff), through rkscript with an unlimited budget and through rkscript in 30-fps slices, each run
// a child process, five runs each. The time of a run is the child's processor time (user +
// system), which the machine's other load disturbs less than the wall clock. After the runs a
// table gives rkscript / lua5.2, rkscript / luajit -joff and 30 fps / unlimited, each from the
// median run of each side.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

// One slice at 30 fps: the cycles the console gives a frame.
constexpr const char *slice_30fps = "279620";

enum Runner { lua, luajit, rk, rk_30fps, runner_count };
constexpr const char *runner_names[runner_count] = {"lua5.2", "luajit-joff", "rkscript", "rkscript_30fps"};
constexpr const char *runner_paths[runner_count] = {LUA52_PATH, LUAJIT_PATH, RKSCRIPT_PATH, RKSCRIPT_PATH};

// Processor times in seconds of each runner's runs of each script.
std::map<std::string, std::vector<double>> times[runner_count];
bool any_failed = false;

std::vector<std::string> command(Runner runner, const std::string &path) {
    switch (runner) {
    case lua: return {LUA52_PATH, "-e", "dofile('" LUA52_COMPAT "')", path};
    case luajit: return {LUAJIT_PATH, "-joff", "-e", "dofile('" LUA52_COMPAT "')", path};
    case rk: return {RKSCRIPT_PATH, path};
    default: return {RKSCRIPT_PATH, "--budget", slice_30fps, path};
    }
}

// Runs args with standard output to /dev/null; the child's processor time in seconds, or a
// negative number when it could not start or did not exit with status 0.
double run_child(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;

    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run_script(benchmark::State &state, Runner runner, const std::string &name) {
    const auto args = command(runner, std::string(SCRIPTS_DIR) + "/" + name + ".lua");
    for (auto _ : state) {
        const double t = run_child(args);
        if (t < 0) {
            any_failed = true;
            state.SkipWithError((std::string(runner_names[runner]) + " failed on " + name).c_str());
            break;
        }
        state.SetIterationTime(t);
        times[runner][name].push_back(t);
    }
}

std::vector<std::string> script_names() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(SCRIPTS_DIR))
        if (entry.path().extension() == ".lua") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string format_ratio(double r) {
    if (r <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", r);
    return text;
}

// The median of a runner's times on a script; 0 when it did not run.
double median(Runner runner, const std::string &name) {
    const auto it = times[runner].find(name);
    if (it == times[runner].end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A ratio of two median times, or "-" when either side did not run.
std::string ratio(Runner num, Runner den, const std::string &name, double &worst) {
    const double n = median(num, name), d = median(den, name);
    if (n <= 0 || d <= 0) return "-";
    const double r = n / d;
    worst = std::max(worst, r);
    return format_ratio(r);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const auto names = script_names();
    for (const auto &name : names) {
        for (int r = 0; r < runner_count; r++) {
            const auto runner = Runner(r);
            if (runner_paths[r][0] == '\0') continue; // not found when this program was built
            benchmark::RegisterBenchmark((std::string(runner_names[r]) + "/" + name).c_str(),
                                         [runner, name](benchmark::State &s) { run_script(s, runner, name); })
                ->UseManualTime()
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (int r = lua; r <= luajit; r++)
        if (runner_paths[r][0] == '\0')
            std::printf("\n%s was not found when this program was built: its column is empty.\n", runner_names[r]);
    std::printf("\n%-12s %8s %11s %12s\n", "script", "rk/lua", "rk/luajit", "30fps/unlim");
    double worst_lua = 0, worst_luajit = 0, worst_slices = 0;
    for (const auto &name : names) {
        const auto vs_lua = ratio(rk, lua, name, worst_lua);
        const auto vs_luajit = ratio(rk, luajit, name, worst_luajit);
        const auto slices = ratio(rk_30fps, rk, name, worst_slices);
        std::printf("%-12s %8s %11s %12s\n", name.c_str(), vs_lua.c_str(), vs_luajit.c_str(), slices.c_str());
    }
    std::printf("worst rk/lua %s, worst rk/luajit %s, worst 30fps/unlimited %s\n", format_ratio(worst_lua).c_str(),
                format_ratio(worst_luajit).c_str(), format_ratio(worst_slices).c_str());
    return any_failed ? 1 : 0;
}
