#include "probe/sweep.h"

#include "probe/address.h"
#include "probe/pingthread.h"
#include "probe/slotscan.h"

#include <algorithm>

namespace tessaly {

// Interim: the threaded engine, 256 addresses at a time.
std::vector<PingResult> sweep(const std::vector<std::uint32_t>& addresses,
                              const SweepOptions& options)
{
    setCheckHostname(options.names);
    std::vector<PingResult> results;
    results.reserve(addresses.size());
    std::size_t answered = 0;
    for (std::size_t first = 0; first < addresses.size(); first += 256) {
        const std::size_t last = std::min(addresses.size(), first + 256);
        std::vector<Probe> probes;
        for (std::size_t i = first; i < last; ++i) {
            const std::uint32_t a = addresses[i];
            probes.push_back(
                {static_cast<int>(i - first),
                 dottedAddress(static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 255),
                               static_cast<int>((a >> 8) & 255), static_cast<int>(a & 255))});
        }
        SlotScan scan(SlotScan::Workers::Network, std::move(probes));
        scan.start();
        scan.wait();
        for (PingResult& r : scan.results()) {
            answered += r.error == 0 ? 1 : 0;
            results.push_back(std::move(r));
        }
        if (options.progress) {
            options.progress(results.size(), answered);
        }
    }
    return results;
}

} // namespace tessaly
