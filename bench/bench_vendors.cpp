// The registry of hardware makers: reading the three files of the installed registry
// (package ieee-data) and the first lookup, as the first on-link address of a run does.
// Target: at most about 30 ms. Reads files only: needs no lab.

#include "common/vendors.h"

#include <benchmark/benchmark.h>

static void VendorRegistryFirstLookup(benchmark::State& state)
{
    for (auto _ : state) {
        tessaly::VendorRegistry registry;
        benchmark::DoNotOptimize(registry.maker("b8:27:eb:44:04:10"));
        if (!registry.takeProblem().empty()) {
            state.SkipWithError("the registry (package ieee-data) could not be read");
            break;
        }
    }
}
BENCHMARK(VendorRegistryFirstLookup)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
