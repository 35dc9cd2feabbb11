// Scan speed and memory of tessaly-scan beside fping, on the same addresses.
//
// Run inside the test network, as root (fping -i 0 needs it), from the project root:
//   ../shared/netlab -- build/bench/bench_scan
//
// Each iteration runs every command of a comparison once, in a rotating order, so that the
// machine's background load falls on all of them alike; medians are reported. Times are
// wall-clock, from the program's start to its end, i.e. until every address has its
// result. Peak memory is each program's own peak resident set, taken by measure-child (a
// process's peak otherwise includes that of the benchmark that started it).
//
// What is reported, and the targets:
//   loopback /24                 tessaly-scan / fping -i 0, at most 1.25
//   loopback /24 with names      tessaly-scan --names / fping -i 0 -n, at most 1.0
//   126 silent hosts             tessaly-scan - fping -i 0 -t 5000, at most 20 ms over
//   127 absent hosts             tessaly-scan alone, at most 3.3 s, all "unreachable"
//   peak memory                  of each program

#include "rangescan/core/rangescan.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kFping = "/usr/bin/fping";

struct Measure
{
    double ms = -1;
    long peakKb = 0;
};

// Runs a program and returns what it printed on stdout (stderr is thrown away).
std::string captureOutput(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const auto& a : command) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (started) {
        waitpid(pid, nullptr, 0);
    }
    return text;
}

Measure runMeasured(const std::vector<std::string>& command)
{
    std::vector<std::string> wrapped{MEASURE_CHILD_PATH};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    std::istringstream line(captureOutput(wrapped));
    long long us = -1;
    Measure m;
    int status = -1;
    if (line >> us >> m.peakKb >> status && us >= 0) {
        m.ms = static_cast<double>(us) / 1000.0;
    }
    return m;
}

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> addresses(const std::string& network, int first, int last)
{
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) {
        out.push_back(network + std::to_string(n));
    }
    return out;
}

bool readyToProbe(benchmark::State& state, bool needFping = true)
{
    const char* lab = std::getenv("NETLAB");
    if (lab == nullptr || std::string(lab) != "1") {
        state.SkipWithError(
            "run inside the test network: ../shared/netlab -- build/bench/bench_scan");
        return false;
    }
    if (geteuid() != 0) {
        state.SkipWithError("run as root: fping -i 0 needs it");
        return false;
    }
    if (needFping && access(kFping, X_OK) != 0) {
        state.SkipWithError("fping is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    return true;
}

struct Program
{
    Program(std::string l, std::vector<std::string> c) : label(std::move(l)), command(std::move(c))
    {
    }
    std::string label;
    std::vector<std::string> command;
    std::vector<double> times;
    long peakKb = 0;
};

// Runs the programs once per iteration each, in a rotating order.
void interleave(benchmark::State& state, std::vector<Program>& programs)
{
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            Program& p = programs[(round + k) % programs.size()];
            const Measure m = runMeasured(p.command);
            p.times.push_back(m.ms);
            p.peakKb = std::max(p.peakKb, m.peakKb);
            if (&p == &programs.front()) {
                state.SetIterationTime(m.ms / 1000.0);
            }
        }
        ++round;
    }
}

void report(benchmark::State& state, const std::string& title, std::vector<Program>& programs)
{
    std::fprintf(stderr, "\n%s, %zu runs each (medians):\n", title.c_str(),
                 programs.front().times.size());
    for (const Program& p : programs) {
        std::fprintf(stderr, "  %-34s %9.1f ms  peak %ld KB\n", p.label.c_str(), median(p.times),
                     p.peakKb);
    }
    state.counters["tessaly_ms"] = median(programs.front().times);
    state.counters["tessaly_peak_kb"] = static_cast<double>(programs.front().peakKb);
    if (programs.size() > 1) {
        state.counters["fping_ms"] = median(programs[1].times);
        state.counters["fping_peak_kb"] = static_cast<double>(programs[1].peakKb);
    }
}

std::vector<std::string> fping(std::vector<std::string> options,
                               const std::vector<std::string>& targets)
{
    options.insert(options.begin(), kFping);
    options.insert(options.end(), targets.begin(), targets.end());
    return options;
}

// tessaly-scan against fping -i 0 (all echoes at once, as fast as fping goes) on the
// loopback /24, where every echo is answered at once: the cost of the scan itself.
void loopbackRatio(benchmark::State& state, bool names)
{
    if (!readyToProbe(state)) {
        return;
    }
    const auto targets = addresses("127.0.0.", 0, 255);
    std::vector<Program> programs{
        {names ? "tessaly-scan --names" : "tessaly-scan",
         names ? std::vector<std::string>{TESSALY_SCAN_PATH, "--names", "127.0.0.0-255"}
               : std::vector<std::string>{TESSALY_SCAN_PATH, "127.0.0.0-255"}},
        {names ? "fping -c1 -q -i 0 -n" : "fping -c1 -q -i 0",
         fping(names ? std::vector<std::string>{"-c1", "-q", "-i", "0", "-n"}
                     : std::vector<std::string>{"-c1", "-q", "-i", "0"},
               targets)},
    };
    interleave(state, programs);
    report(state, names ? "127.0.0.0-255 with names" : "127.0.0.0-255", programs);
    const double ratio = median(programs[0].times) / median(programs[1].times);
    state.counters["ratio"] = ratio;
    std::fprintf(stderr, "  tessaly-scan / fping = %.2f (target %s)\n", ratio,
                 names ? "<= 1.0" : "<= 1.25");
}

void BM_LoopbackNetwork(benchmark::State& state)
{
    loopbackRatio(state, false);
}
BENCHMARK(BM_LoopbackNetwork)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoopbackNetworkNames(benchmark::State& state)
{
    loopbackRatio(state, true);
}
BENCHMARK(BM_LoopbackNetworkNames)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

// 126 silent hosts: every echo waits out its 5000 ms limit. fping is given the same limit
// (-t 5000; without it fping gives up after 500 ms, or 1 s with -c): the overshoot is
// what tessaly-scan takes beyond it.
void BM_SilentHosts(benchmark::State& state)
{
    if (!readyToProbe(state)) {
        return;
    }
    std::vector<Program> programs{
        {"tessaly-scan", {TESSALY_SCAN_PATH, "10.2.2.2-127"}},
        {"fping -c1 -q -i 0 -t 5000",
         fping({"-c1", "-q", "-i", "0", "-t", "5000"}, addresses("10.2.2.", 2, 127))},
    };
    interleave(state, programs);
    report(state, "10.2.2.2-127 (silent)", programs);
    const double overshoot = median(programs[0].times) - median(programs[1].times);
    state.counters["overshoot_ms"] = overshoot;
    std::fprintf(stderr, "  tessaly-scan - fping = %+.1f ms (target <= 20 ms)\n", overshoot);
}
BENCHMARK(BM_SilentHosts)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// 127 absent hosts: address resolution fails after about 3 s, for all at once, and the
// kernel's ICMP rate limit lets only about 50 host-unreachable errors through.
void BM_AbsentHosts(benchmark::State& state)
{
    if (!readyToProbe(state, false)) {
        return;
    }
    std::vector<Program> programs{{"tessaly-scan", {TESSALY_SCAN_PATH, "10.2.2.128-254"}}};
    interleave(state, programs);
    // One more run, to see what it reports.
    std::map<std::string, int> codes;
    std::istringstream lines(captureOutput({TESSALY_SCAN_PATH, "10.2.2.128-254"}));
    std::string line;
    std::getline(lines, line); // heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string host, time, error;
        if (fields >> host >> time >> error) {
            ++codes[error];
        }
    }
    report(state, "10.2.2.128-254 (absent)", programs);
    std::fprintf(stderr, "  results of one more run:");
    for (const auto& [code, count] : codes) {
        std::fprintf(stderr, " %d x %s", count, code.c_str());
    }
    std::fprintf(stderr, " (target: <= 3300 ms, 127 x 11003)\n");
    state.counters["unreachable"] = codes["11003"];
}
BENCHMARK(BM_AbsentHosts)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same loopback /24 inside this process: worker start-up and echo without the cost
// of starting a program.
void BM_InProcessLoopbackNetwork(benchmark::State& state)
{
    if (!readyToProbe(state, false)) {
        return;
    }
    for (auto _ : state) {
        tessaly::RangeScan scan({{127, 0, 0, 0}, {127, 0, 0, 255}, true});
        scan.start();
        scan.wait();
    }
}
BENCHMARK(BM_InProcessLoopbackNetwork)
    ->Iterations(31)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor under any scan with one thread per address: 256 threads with the workers'
// stack size that do nothing but count themselves.
void BM_EmptyThreadsFloor(benchmark::State& state)
{
    static std::atomic<int> finished{0};
    for (auto _ : state) {
        finished = 0;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        for (int n = 0; n < 256; ++n) {
            pthread_t thread;
            if (pthread_create(
                    &thread, &attr,
                    [](void*) -> void* {
                        finished.fetch_add(1);
                        return nullptr;
                    },
                    nullptr) != 0) {
                finished.fetch_add(1);
            }
        }
        pthread_attr_destroy(&attr);
        while (finished.load() < 256) {
            std::this_thread::yield();
        }
    }
}
BENCHMARK(BM_EmptyThreadsFloor)->Iterations(31)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
