// How long saving the advanced scan's network list takes: the window waits on "Next >"
// until the list is in tessaly.ini.
//
//   ../shared/netlab -- build/bench/bench_settings
//
// Each iteration is what Next does: one look at the file (which holds the list saved
// before and a section "system"), the list erased and written again in memory, one store.
// Target: 1,000 networks in at most 100 ms.

#include "advscan/core/netlist.h"
#include "common/settings.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

std::vector<tessaly::NetworkEntry> networks(int count)
{
    std::vector<tessaly::NetworkEntry> list;
    for (int i = 0; i < count; ++i) {
        const auto a = std::to_string(10 + i / 65536), b = std::to_string(i / 256 % 256),
                   c = std::to_string(i % 256);
        list.push_back(
            {a + "." + b + "." + c + ".0", "network number " + std::to_string(i), a, b, c, "0"});
    }
    return list;
}

class Folder
{
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-bench-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        m_path = pattern;
    }
    ~Folder() { std::filesystem::remove_all(m_path); }
    std::string file(const char* name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

void BM_SaveNetworkList(benchmark::State& state)
{
    const Folder folder;
    const std::string ini = folder.file(tessaly::kSettingsFileName);
    const auto list = networks(static_cast<int>(state.range(0)));
    {
        tessaly::Profile profile(ini);
        tessaly::saveSystemSettings(profile, tessaly::SystemSettings{});
        tessaly::saveNetworkList(profile, list);
    }
    for (auto _ : state) {
        tessaly::Profile profile(ini);
        if (!tessaly::saveNetworkList(profile, list))
            state.SkipWithError(profile.lastError().c_str());
    }
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(ini)) / 1024;
}
BENCHMARK(BM_SaveNetworkList)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Loading the list back for step 1 and for the progress list.
void BM_LoadNetworkList(benchmark::State& state)
{
    const Folder folder;
    const std::string ini = folder.file(tessaly::kSettingsFileName);
    {
        tessaly::Profile profile(ini);
        tessaly::saveNetworkList(profile, networks(static_cast<int>(state.range(0))));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(tessaly::loadNetworkList(tessaly::Profile(ini)));
}
BENCHMARK(BM_LoadNetworkList)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
