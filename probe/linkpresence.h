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
// and the device confirmed the entry while the scan asked, by the rule of neighbourwatch.h,
// whatever state the entry was in when the scan began and whatever the kernel did to the
// table before its end. Entries an administrator wrote (PERMANENT, NOARP) prove nothing:
// they make nothing present and give no hardware address. An address that answered the
// echo gets its hardware address from its entry, and is never "present": it answered.
//
// Where the table cannot be written, an entry that had gone stale before the echo (a
// device seen by an earlier scan) is not asked again at once: the kernel first waits its
// delay (delay_first_probe_time, 5 s by default, as long as the echo limit), then asks
// the device, whose answer comes just after the echo's end. Such an entry (DELAY or PROBE
// when the echo ends) is looked at again for up to kLateConfirmation.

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

// An entry that may speak for its device: learnt from the link (not written by hand as
// PERMANENT or NOARP), in a state that holds a link address, and holding a non-zero one.
bool learntEntry(const NeighbourEntry& entry);

// The unit of an entry's confirmation age.
long clockTicksPerSecond();

class NeighbourWatch;

// Before the echo to an on-link address: has the kernel ask its device again, when its
// entry holds a learnt address. Returns the time the address was asked about. Any thread.
std::chrono::steady_clock::time_point askLink(NeighbourWatch& watch, in_addr dest);

// For one address asked about at `since` whose echo has ended: its hardware address and
// presence, looked at again while unsettled. Any thread; the questions go one at a time
// through one socket.
LinkFinding lookAtLink(NeighbourWatch& watch, in_addr dest, bool answered,
                       std::chrono::steady_clock::time_point since);

// The same for many addresses of one scan, begun before its first echo: every learnt
// entry of the addresses is asked again at once, and the table is dumped once at the end.
class LinkLook
{
public:
    // addresses: host byte order, any order.
    LinkLook(NeighbourWatch& watch, NeighbourQuery& query,
             const std::vector<std::uint32_t>& addresses);
    // After the last echo: reads the table once.
    void readTable();
    LinkFinding find(in_addr dest, bool answered);
    std::chrono::steady_clock::time_point since() const { return m_since; }

private:
    NeighbourWatch& m_watch;
    NeighbourQuery& m_query;
    std::chrono::steady_clock::time_point m_since;
};

} // namespace tessaly::net
