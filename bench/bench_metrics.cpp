// Writing the textfile of a /16 with --metrics-all-addresses, made into text and written by
// a rename, as a watch does after every round. Prints the file's size.
//
// The target (under 100 ms, under 6 MB) is for a /16 sweep as one finds it: 1,024 hosts
// answer (every 64th address), the other 64,512 are silent, so each of those has its
// tessaly_host_up at 0 alone: 65,536 up series, 2,048 more for the hosts that answered.
// The worst case, every address answering (three series each), is measured beside it, and
// the peak memory a run adds with it to the sweep's.

#include "cli/delivery.h"
#include "cli/metrics.h"
#include "probe/errorcodes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The rows of a sweep of 127.0.0.0/16 in which every answeringEvery-th address answered
// (in 3.21 ms) and the others timed out, with --label site=berlin.
std::vector<tessaly::PingResult> slash16(int answeringEvery)
{
    std::vector<tessaly::PingResult> results;
    results.reserve(65536);
    for (int c = 0; c < 256; ++c) {
        for (int d = 0; d < 256; ++d) {
            const bool answered = (c * 256 + d) % answeringEvery == 0;
            results.emplace_back("127.0." + std::to_string(c) + "." + std::to_string(d), "",
                                 answered ? 3 : 0,
                                 answered ? tessaly::codes::Success : tessaly::codes::TimedOut);
            results.back().rttMicros = answered ? 3210 : 0;
        }
    }
    return results;
}

tessaly::cli::MetricsSettings settings()
{
    return {{{"site", "berlin"}}, true, false, {}};
}

void writeTextfiles(benchmark::State& state, int answeringEvery)
{
    const std::vector<tessaly::PingResult> results = slash16(answeringEvery);
    tessaly::cli::HostMetrics metrics(settings());
    const tessaly::cli::ScanTimes times{std::chrono::milliseconds(1500),
                                        std::chrono::system_clock::now()};
    std::string folder = std::filesystem::temp_directory_path() / "tessaly-bench-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string file = folder + "/tessaly-berlin.prom";
    std::ostringstream err;
    for (auto _ : state) {
        const std::string text = metrics.text(results, times);
        if (!tessaly::cli::writeTextfile(file, text, err))
            state.SkipWithError(err.str().c_str());
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
    std::filesystem::remove_all(folder);
}

// The target: a /16 sweep, 1,024 hosts answering.
void BM_TextfileOfASlash16(benchmark::State& state)
{
    writeTextfiles(state, 64);
}
BENCHMARK(BM_TextfileOfASlash16)->Unit(benchmark::kMillisecond);

// Every address of the /16 answering: three series each.
void BM_TextfileOfASlash16AllAnswering(benchmark::State& state)
{
    writeTextfiles(state, 1);
}
BENCHMARK(BM_TextfileOfASlash16AllAnswering)->Unit(benchmark::kMillisecond);

// The text of the target alone, without the write.
void BM_MetricsTextOfASlash16(benchmark::State& state)
{
    const std::vector<tessaly::PingResult> results = slash16(64);
    tessaly::cli::HostMetrics metrics(settings());
    const tessaly::cli::ScanTimes times{std::chrono::milliseconds(1500),
                                        std::chrono::system_clock::now()};
    for (auto _ : state)
        benchmark::DoNotOptimize(metrics.text(results, times));
}
BENCHMARK(BM_MetricsTextOfASlash16)->Unit(benchmark::kMillisecond);

// The peak resident size (KB) of tessaly-scan with these arguments, by measure-child; 0 when
// it did not end well.
double peakOf(const std::string& arguments)
{
    const std::string command =
        std::string(MEASURE_CHILD_PATH) + " " + TESSALY_SCAN_PATH + " " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    long long micros = 0, peak = 0;
    int status = -1;
    const int read = std::fscanf(pipe, "%lld %lld %d", &micros, &peak, &status);
    ::pclose(pipe);
    return read == 3 && status == 0 ? static_cast<double>(peak) : 0;
}

// What --metrics-all-addresses with --textfile adds to the peak of a /16 sweep in which
// every address answers (127.0.0.0/16: every series of every address), as processes of
// their own. Target: at most 16 MB above the sweep's.
void BM_PeakOfASlash16Textfile(benchmark::State& state)
{
    std::string folder = std::filesystem::temp_directory_path() / "tessaly-bench-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    double sweep = 0, textfile = 0;
    for (auto _ : state) {
        sweep = peakOf("--quiet 127.0.0.0/16");
        textfile = peakOf("--quiet --metrics-all-addresses --label site=berlin --textfile " +
                          folder + "/t.prom 127.0.0.0/16");
        if (sweep == 0 || textfile == 0)
            state.SkipWithError("tessaly-scan did not end with 0 (run it in the lab)");
    }
    state.counters["sweep_MB"] = sweep / 1024;
    state.counters["textfile_MB"] = textfile / 1024;
    state.counters["above_MB"] = (textfile - sweep) / 1024;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PeakOfASlash16Textfile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
