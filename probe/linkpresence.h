#pragma once
// Devices on our own links that ignore echo requests. Before an echo to an on-link address
// leaves, the kernel resolves the address's hardware address; a device that answers that
// resolution is there, whether or not it answers the echo. The neighbour table tells:
//
// - the address is on a link (the route to it has no gateway),
// - its entry holds a link-layer address, and
// - the entry is confirmed: REACHABLE, or STALE/DELAY/PROBE with its last confirmation
//   after the echo was sent.
//
// Such an address is present. Entries an administrator wrote (PERMANENT, NOARP) prove
// nothing: they make nothing present and give no hardware address. An address that
// answered the echo gets its hardware address from its entry (any confirmed or stale
// one), and is never "present": it answered.

#include "probe/neighbour.h"

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessaly::net {

struct LinkFinding
{
    std::string mac;      // aa:bb:cc:dd:ee:ff, empty when unknown
    bool present = false; // answered address resolution, not the echo
};

// "aa:bb:cc:dd:ee:ff", lower case.
std::string macText(const std::array<unsigned char, 6>& address);

// The rule above for one entry of an on-link address. sinceSend is the time from the
// echo's send to the reading of the entry; ticksPerSecond the unit of its confirmation age.
LinkFinding judgeNeighbour(const NeighbourEntry& entry, bool answered,
                           std::chrono::steady_clock::duration sinceSend, long ticksPerSecond);

// For one address whose echo left at `sent` (or just before) and has ended: asks the
// route and the entry. Any thread; the questions go one at a time through one socket.
LinkFinding lookAtLink(in_addr dest, bool answered, std::chrono::steady_clock::time_point sent);

// For many addresses at once: the table is dumped once when made, and only an address
// with an entry that could count is asked about (its route, and its entry afresh).
class NeighbourSnapshot
{
public:
    explicit NeighbourSnapshot(NeighbourQuery& query);
    LinkFinding find(in_addr dest, bool answered, std::chrono::steady_clock::time_point sent);

private:
    NeighbourQuery& m_query;
    std::vector<std::uint32_t> m_candidates; // sorted, network byte order
};

} // namespace tessaly::net
