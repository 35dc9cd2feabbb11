// Writing the textfile of a /16 with --metrics-all-addresses: 65536 addresses, each with
// the three host series, made into text and written by a rename, as a watch does after
// every round. Prints the file's size once.

#include "cli/delivery.h"
#include "cli/metrics.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void BM_TextfileOfASlash16(benchmark::State& state)
{
    std::vector<tessaly::PingResult> results;
    for (int c = 0; c < 256; ++c) {
        for (int d = 0; d < 256; ++d)
            results.emplace_back("127.0." + std::to_string(c) + "." + std::to_string(d), "", 0, 0);
    }
    tessaly::cli::HostMetrics metrics({{{"site", "berlin"}}, true, false});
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
BENCHMARK(BM_TextfileOfASlash16)->Unit(benchmark::kMillisecond);

// The text alone, without the write.
void BM_MetricsTextOfASlash16(benchmark::State& state)
{
    std::vector<tessaly::PingResult> results;
    for (int c = 0; c < 256; ++c) {
        for (int d = 0; d < 256; ++d)
            results.emplace_back("127.0." + std::to_string(c) + "." + std::to_string(d), "", 0, 0);
    }
    tessaly::cli::HostMetrics metrics({{{"site", "berlin"}}, true, false});
    const tessaly::cli::ScanTimes times{std::chrono::milliseconds(1500),
                                        std::chrono::system_clock::now()};
    for (auto _ : state)
        benchmark::DoNotOptimize(metrics.text(results, times));
}
BENCHMARK(BM_MetricsTextOfASlash16)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
