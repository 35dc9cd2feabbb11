// Scan speed and memory of tessaly-scan beside fping, on the same addresses.
//
// Run inside the test network, as root (fping -i 0 needs root):
//   ../shared/netlab -- build/bench/bench_scan   (from the project's root)
//
// Each iteration runs every command once, in a rotating order, so that the machine's
// background load falls on all of them alike; the medians and peak memories are
// reported as counters. Times are wall-clock, from the process's start to its end, i.e.
// until every address has its result. Memory is the child's peak resident set (wait4).
//
// Targets: the loopback /24 in at most 1.5 times the time of `fping -i 0`; peak memory
// under 16 MB; the 126 silent hosts done within 5.1 s (each waits out its 5 s echo).

#include "rangescan/core/rangescan.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Measure
{
    double ms = 0;
    long maxRssKb = 0;
};

Measure runQuiet(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const auto& a : command) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Measure m;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        m.ms = -1;
        return m;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.maxRssKb = usage.ru_maxrss;
    posix_spawn_file_actions_destroy(&actions);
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

bool readyToProbe(benchmark::State& state)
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
    return true;
}

constexpr const char* kFping = "/usr/bin/fping";

// tessaly-scan and both fping settings on the same addresses, interleaved.
void sideBySide(benchmark::State& state, const std::string& network, int first, int last)
{
    if (!readyToProbe(state)) {
        return;
    }
    const std::string range = network + std::to_string(first) + "-" + std::to_string(last);
    const auto targets = addresses(network, first, last);
    std::vector<std::vector<std::string>> commands;
    commands.push_back({TESSALY_SCAN_PATH, range});
    const bool haveFping = access(kFping, X_OK) == 0;
    if (haveFping) {
        std::vector<std::string> fast{kFping, "-c1", "-q", "-i", "0"};
        fast.insert(fast.end(), targets.begin(), targets.end());
        std::vector<std::string> plain{kFping, "-c1", "-q"};
        plain.insert(plain.end(), targets.begin(), targets.end());
        commands.push_back(fast);
        commands.push_back(plain);
    }
    std::vector<std::vector<double>> times(commands.size());
    std::vector<long> peak(commands.size(), 0);
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < commands.size(); ++k) {
            const std::size_t i = (round + k) % commands.size();
            const Measure m = runQuiet(commands[i]);
            times[i].push_back(m.ms);
            peak[i] = std::max(peak[i], m.maxRssKb);
            if (i == 0) {
                state.SetIterationTime(m.ms / 1000.0);
            }
        }
        ++round;
    }
    const double tessaly = median(times[0]);
    state.counters["tessaly_ms"] = tessaly;
    state.counters["tessaly_peak_kb"] = static_cast<double>(peak[0]);
    std::fprintf(stderr,
                 "\n%s, %zu runs each (medians):\n  tessaly-scan        %9.1f ms  peak %ld KB\n",
                 range.c_str(), times[0].size(), tessaly, peak[0]);
    if (haveFping) {
        const double fast = median(times[1]);
        const double plain = median(times[2]);
        state.counters["fping_i0_ms"] = fast;
        state.counters["fping_default_ms"] = plain;
        state.counters["ratio_vs_i0"] = fast > 0 ? tessaly / fast : 0;
        state.counters["ratio_vs_default"] = plain > 0 ? tessaly / plain : 0;
        state.counters["fping_peak_kb"] = static_cast<double>(std::max(peak[1], peak[2]));
        std::fprintf(stderr,
                     "  fping -c1 -q -i 0   %9.1f ms  peak %ld KB   tessaly/fping = %.2f\n"
                     "  fping -c1 -q        %9.1f ms  peak %ld KB   tessaly/fping = %.2f\n",
                     fast, peak[1], fast > 0 ? tessaly / fast : 0, plain, peak[2],
                     plain > 0 ? tessaly / plain : 0);
    }
}

void BM_LoopbackNetwork(benchmark::State& state)
{
    sideBySide(state, "127.0.0.", 0, 255);
}
BENCHMARK(BM_LoopbackNetwork)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SilentHosts(benchmark::State& state)
{
    sideBySide(state, "10.2.2.", 2, 127);
}
BENCHMARK(BM_SilentHosts)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same loopback /24 inside this process: worker start-up and echo without the cost
// of starting a program.
void BM_InProcessLoopbackNetwork(benchmark::State& state)
{
    if (!readyToProbe(state)) {
        return;
    }
    for (auto _ : state) {
        tessaly::RangeScan scan({{127, 0, 0, 0}, {127, 0, 0, 255}, true});
        scan.start();
        scan.wait();
    }
}
BENCHMARK(BM_InProcessLoopbackNetwork)
    ->Iterations(21)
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
BENCHMARK(BM_EmptyThreadsFloor)->Iterations(21)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
