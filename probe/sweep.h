#pragma once
// Sweeps: one echo to each of many addresses (up to kMaxSweepAddresses), paced as below,
// each probe waiting its own echo time-out from its own send, for the command-line
// program's large scans. Same codes as a worker's probe (errorcodes.h), and the same reply
// matching.

#include "probe/pingresults.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tessaly {

// The most addresses one run may probe: a whole /16.
inline constexpr std::size_t kMaxSweepAddresses = 65536;

// The default pacing, by what an address needs:
// - Loopback addresses are sent without a pause.
// - An on-link address that does not answer holds an entry of the kernel's neighbour table
//   for about 3 s, and a send that finds the table full fails with ENOBUFS. On-link
//   addresses go in a first burst, then at a rate, both from the room the table has
//   (onLinkPace, sweepengine.h): on a default table (1,024 entries) kSweepBurst, then
//   kDefaultSweepRate a second, 256 + 3 s x 200 entries at the most; on a raised table
//   faster, up to the pace of routed addresses.
// - An address reached through a gateway needs no neighbour entry of its own, only the
//   gateway's: a first burst of kRoutedSweepBurst, then kRoutedSweepRate a second. 2,000
//   requests of 60 bytes (on the wire) a second are about 1 Mbit/s, which no network
//   notices, and a routed /16 then takes about 33 s instead of 5.5 minutes.
// Addresses whose route is not known (none, unreachable, local) take the on-link pace.
inline constexpr int kSweepBurst = 256;
inline constexpr int kDefaultSweepRate = 200;
inline constexpr int kRoutedSweepBurst = 256;
inline constexpr int kRoutedSweepRate = 2000;

struct SweepOptions
{
    // Echo requests per second for every address, loopback and routed included, without a
    // burst; 0 = the default pacing above.
    int rate = 0;
    // Look up the names of the hosts that answered.
    bool names = false;
    // Look at the link: an on-link address gets its hardware address, and one that answered
    // address resolution but not the echo is present (linkpresence.h). Read from the
    // neighbour table once, at the end of the run.
    bool link = false;
    // Called from the sweeping thread now and then and once at the end: probes done so far
    // (answered or failed) and how many of them answered.
    std::function<void(std::size_t done, std::size_t answered)> progress;
};

// Probes every address once. Addresses in host byte order (0x7f000001 = 127.0.0.1); the
// result i belongs to address i (host = its dotted text; hostname the name of a host that
// answered when names were asked for, otherwise empty). An address given twice is probed
// twice. More than kMaxSweepAddresses are swept one run after the other. Any thread may
// sweep, several at a time.
std::vector<PingResult> sweep(const std::vector<std::uint32_t>& addresses,
                              const SweepOptions& options = {});

} // namespace tessaly
