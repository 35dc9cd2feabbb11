/*
 * Sweeps any number of addresses by cutting them into runs of at most kMaxSweepAddresses, each
 * swept by the engine in turn, and joins their results in input order. Progress across runs is
 * reported as one rising count.
 */
#include "probe/sweep.h"

#include "probe/errorcodes.h"
#include "probe/sweepengine.h"

#include <algorithm>

namespace tessaly {

std::vector<PingResult> sweep(const std::vector<std::uint32_t>& addresses,
                              const SweepOptions& options)
{
    const net::SendRequest send = net::sendRequestNow;
    const net::SendRequests sendMany = net::sendRequestsNow;
    // Empty name and route functions make the engine look names up itself and ask the kernel for
    // routes.
    const auto sweepPart = [&](const std::vector<std::uint32_t>& part, const SweepOptions& o) {
        return net::sweepWith(part, o, send, {}, {}, sendMany);
    };
    if (addresses.size() <= kMaxSweepAddresses) {
        return sweepPart(addresses, options);
    }
    // More than one run's sequences: one run after the other.
    std::vector<PingResult> all;
    all.reserve(addresses.size());
    std::size_t doneBefore = 0;
    std::size_t answeredBefore = 0;
    // Example: 150,000 addresses give runs of 65,536, 65,536 and 18,928.
    for (std::size_t first = 0; first < addresses.size(); first += kMaxSweepAddresses) {
        const std::size_t last = std::min(addresses.size(), first + kMaxSweepAddresses);
        const std::vector<std::uint32_t> part(addresses.begin() + static_cast<long>(first),
                                              addresses.begin() + static_cast<long>(last));
        SweepOptions partOptions = options;
        if (options.progress) {
            // Offsets each run's counts by the earlier runs' totals, which are captured by
            // reference and updated after each run.
            partOptions.progress = [&](std::size_t done, std::size_t answered) {
                options.progress(doneBefore + done, answeredBefore + answered);
            };
        }
        for (PingResult& r : sweepPart(part, partOptions)) {
            // Answers are counted here so the next run's progress can start from them.
            answeredBefore += r.error == codes::Success ? 1 : 0;
            all.push_back(std::move(r));
        }
        doneBefore = all.size();
    }
    return all;
}

} // namespace tessaly
