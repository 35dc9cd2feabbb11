#pragma once
// What the kernel knows about the address resolution of a destination, asked over
// rtnetlink: the route to it and its one neighbour entry, and the events of entries whose
// resolution has just failed.
//
// An echo to a host on one of our links that does not exist fails in address resolution:
// the kernel gives up after about 3 s and tells the sender with an ICMP host-unreachable
// error. Those errors fall under the kernel's global ICMP rate limit (a burst of about
// 50), so when a whole network of absent hosts fails at one moment most senders never get
// theirs. The neighbour table still knows, and says so at once.

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly::net {

enum class Neighbour
{
    NotOnLink,  // reached through a gateway, local, or no route: the table says nothing
    Missing,    // on a link, but no entry (never made, or already dropped after failing)
    Incomplete, // resolution under way
    Failed,     // resolution failed
    Resolved    // the host's link address is known
};

// How the kernel reaches a destination.
enum class Route
{
    Other,  // local, no route, unreachable, or the kernel cannot be asked
    OnLink, // on one of our links: the host's own neighbour entry is needed
    Gateway // through a gateway: only the gateway's entry is
};

// An entry of the neighbour table as the kernel keeps it: its NUD_* state, NTF_* flags,
// link-layer address (when it holds a 6-byte one) and the age of its last confirmation.
struct NeighbourEntry
{
    in_addr address{};
    int link = 0; // interface index
    std::uint16_t state = 0;
    std::uint8_t flags = 0;
    bool hasLinkAddress = false;
    std::array<unsigned char, 6> linkAddress{};
    // Clock ticks (sysconf(_SC_CLK_TCK)) since the neighbour last confirmed the entry, as
    // the kernel counted when it answered.
    std::optional<std::uint32_t> confirmedTicksAgo;
};

// Asks one question at a time on a socket of its own. Not thread-safe: callers serialise.
class NeighbourQuery
{
public:
    NeighbourQuery() = default;
    ~NeighbourQuery();
    NeighbourQuery(const NeighbourQuery&) = delete;
    NeighbourQuery& operator=(const NeighbourQuery&) = delete;

    // The route to dest and, when dest is on a link, the state of its neighbour entry.
    // NotOnLink also when the kernel cannot be asked.
    // With `entry`, the entry itself as well, when the state is Resolved, Incomplete or
    // Failed.
    Neighbour state(in_addr dest, NeighbourEntry* entry = nullptr);
    // How dest is reached, and through which interface (`link`) when it is on a link.
    Route route(in_addr dest, int* link = nullptr);
    // Every IPv4 entry of the table, in one dump; nothing when the kernel cannot be asked.
    std::vector<NeighbourEntry> dump();
    void close();

private:
    bool ask(const void* request, std::size_t size, std::uint32_t sequence, unsigned char* answer,
             std::size_t room, std::size_t& got);
    int m_fd = -1;
    std::uint32_t m_sequence = 0;
};

// The most entries the IPv4 neighbour table may hold (gc_thresh3): where a new entry is
// refused and the send that needed it fails with ENOBUFS. The kernel's default, 1,024, when
// it cannot be read (a network namespace may not have the setting).
inline constexpr int kDefaultNeighbourLimit = 1024;
int neighbourTableLimit();

// The entries that count against that limit and that the table cannot drop when it needs
// room: permanent entries do not count, and failed and no-ARP entries are the first the
// table drops when it fills.
std::size_t entriesHeld(const std::vector<NeighbourEntry>& entries);

// A socket that hears every change of the neighbour table, non-blocking.
class NeighbourEvents
{
public:
    NeighbourEvents() = default;
    ~NeighbourEvents();
    NeighbourEvents(const NeighbourEvents&) = delete;
    NeighbourEvents& operator=(const NeighbourEvents&) = delete;

    // Subscribes; false when the kernel refuses (the caller then learns failures later, by
    // asking NeighbourQuery when its wait is over).
    bool open();
    void close();
    int fd() const { return m_fd; }

    enum class Event
    {
        None,   // nothing queued
        Other,  // an event of no interest
        Failed, // an IPv4 entry whose resolution failed: its address is in `failed`
        Lost    // the socket overflowed and events were lost
    };
    // Reads one queued event.
    Event next(in_addr& failed);

private:
    int m_fd = -1;
};

} // namespace tessaly::net
