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
//
// An entry that had gone stale before the echo (a device seen by an earlier scan) is not
// asked again at once: the kernel first waits its delay (delay_first_probe_time, 5 s by
// default, as long as the echo limit), then asks the device, whose answer comes just
// after the echo's end. Such an entry (DELAY or PROBE when the echo ends) is looked at
// again for up to kLateConfirmation.

#include "probe/neighbour.h"

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessaly::net {

inline constexpr std::chrono::milliseconds kLateConfirmation{300};
inline constexpr std::chrono::milliseconds kLateConfirmationStep{10}; // between looks

struct LinkFinding
{
    std::string mac;        // aa:bb:cc:dd:ee:ff, empty when unknown
    bool present = false;   // answered address resolution, not the echo
    bool unsettled = false; // not present yet, but the kernel is asking the device again
};

// "aa:bb:cc:dd:ee:ff", lower case.
std::string macText(const std::array<unsigned char, 6>& address);

// The rule above for one entry of an on-link address. sinceSend is the time from the
// echo's send to the reading of the entry; ticksPerSecond the unit of its confirmation age.
LinkFinding judgeNeighbour(const NeighbourEntry& entry, bool answered,
                           std::chrono::steady_clock::duration sinceSend, long ticksPerSecond);

// For one address whose echo left at `sent` (or just before) and has ended: asks the
// route and the entry, again while it is unsettled. Any thread; the questions go one at
// a time through one socket.
LinkFinding lookAtLink(in_addr dest, bool answered, std::chrono::steady_clock::time_point sent);

// For many addresses at once: the table is dumped once when made, and only an address
// with an entry that could count is asked about (its route, and its entry afresh). The
// caller asks again about the unsettled ones, until kLateConfirmation has passed.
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
