#pragma once
// Sweeps: one echo to each of many addresses (up to kMaxSweepAddresses), paced as below,
// each probe waiting its own echo time-out from its own send, for the command-line
// program's large scans. Same codes as a worker's probe (errorcodes.h), and the same reply
// matching.

#include "probe/pingresults.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaly {

// The most addresses one run may probe: a whole /16.
inline constexpr std::size_t kMaxSweepAddresses = 65536;

// The default pacing, by what an address needs (sweeppolicy.h):
// - Loopback addresses are sent without a pause.
// - An on-link address that does not answer holds an entry of the kernel's neighbour table
//   for about 3 s, and a send that finds the table full fails with ENOBUFS. On-link
//   addresses go in a first burst, then at a rate, both from the room the table has
//   (onLinkPace, sweepengine.h): on a default table (1,024 entries) kSweepBurst, then
//   kDefaultSweepRate a second, 256 + 3 s x 200 entries at the most; on a raised table
//   faster, up to a burst of kRoutedSweepBurst and kRoutedSweepRate a second.
// - An address reached through a gateway needs no neighbour entry of its own, only the
//   gateway's. Its pace follows the path: it starts slowly and grows while the share of
//   answers holds, up to 10,000 a second (about 5 Mbit/s), and falls to what the path
//   answers when the share falls (a router that limits its echo replies).
// After the first burst no kind sends more than a few requests at one moment, however late
// the sweep's thread comes.
// Addresses whose route is not known (none, unreachable, local) take the on-link pace.
inline constexpr int kSweepBurst = 256;
inline constexpr int kDefaultSweepRate = 200;
inline constexpr int kRoutedSweepBurst = 256;
inline constexpr int kRoutedSweepRate = 2000;

// The most retries a sweep makes of an address still silent.
inline constexpr int kMaxSweepRetries = 10;

struct SweepOptions
{
    // Echo requests per second for every address, loopback and routed included, without a
    // first burst: a cap, never passed (request k leaves no earlier than k / rate after the
    // first; the pace falls below it when the answers do); 0 = the default pacing above.
    int rate = 0;
    // Tries more of each address still silent after its time-out: not of one that answered
    // nor of one the network gave a verdict on (unreachable, no route). A retry waits less
    // than the first try, from the round trips measured (sweeppolicy.h). Up to
    // kMaxSweepRetries.
    int retries = 0;
    // Told, from the sweeping thread, when the share of answers fell in the middle of the
    // sweep and its pace with it.
    std::function<void(const std::string&)> notice;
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

// Probes every address once, and again up to `retries` times while it stays silent. Addresses in host byte order (0x7f000001 = 127.0.0.1); the
// result i belongs to address i (host = its dotted text; hostname the name of a host that
// answered when names were asked for, otherwise empty). An address given twice is probed
// twice. More than kMaxSweepAddresses are swept one run after the other. Any thread may
// sweep, several at a time.
std::vector<PingResult> sweep(const std::vector<std::uint32_t>& addresses,
                              const SweepOptions& options = {});

} // namespace tessaly
