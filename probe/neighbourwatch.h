#pragma once
// Presence that does not hang on the moment the neighbour table is read.
//
// Reading the table once when the echoes have ended misses devices: a few hundred entries
// of absent addresses push the table past its thresholds and the kernel drops confirmed
// entries to make room; an entry that was REACHABLE when the echo left makes the kernel
// ask nothing, and may turn STALE before it is read. The other way round, a REACHABLE
// entry says nothing of when its device last answered: one that left counts for as long
// as the kernel keeps the state (up to 1.5 x base_reachable_time, 45 s by default), and so
// does an entry an administrator wrote as reachable.
//
// A watch therefore
// - hears every change of the table from before the first echo leaves, and keeps, for
//   each address, the last time its device confirmed its entry (the entry's confirmation
//   age, not its state) and the last time the kernel gave up asking it (FAILED), even
//   when the kernel drops the entry later;
// - where it may write the table (CAP_NET_ADMIN), sets every learnt entry of the scan's
//   addresses to PROBE before the echoes: the kernel then asks each device again at once,
//   as it does for an entry whose confirmation has aged, and an entry nobody answers ends
//   FAILED within about 3 s (ucast_probes x retrans_time), before the echo limit.
//
// A device is present when it confirmed its entry no earlier than kPresenceBound before
// the scan asked about it, and the kernel has not failed to reach it since. Where the
// table cannot be written, an entry the kernel holds as REACHABLE while the scan runs
// counts as well: the kernel sends no request for it, so nothing newer can come.

#include "probe/linkpresence.h"
#include "probe/neighbour.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessaly::net {

inline constexpr std::chrono::milliseconds kPresenceBound{1000};

// An address of either family: IPv4 in the first 4 bytes.
using NeighbourKey = std::array<unsigned char, 16>;
NeighbourKey neighbourKey(in_addr address);
NeighbourKey neighbourKey(const in6_addr& address);

class NeighbourWatch
{
public:
    using Clock = std::chrono::steady_clock;

    // Starts hearing the table of the family (AF_INET or AF_INET6).
    explicit NeighbourWatch(int family);
    ~NeighbourWatch();
    NeighbourWatch(const NeighbourWatch&) = delete;
    NeighbourWatch& operator=(const NeighbourWatch&) = delete;

    // Has the kernel ask the device of a learnt entry again (PROBE), once per watch; the
    // entry is noted as read at `readAt` either way. `key` is the entry's address.
    void confirmAgain(const NeighbourKey& key, const NeighbourEntry& entry, Clock::time_point readAt);
    // Notes an entry as read at readAt (from a dump or a question).
    void observe(const NeighbourKey& key, const NeighbourEntry& entry, Clock::time_point readAt);

    // The rule above for an address asked about (confirmAgain, or its echo sent) at `since`.
    // unsettled: not present, but its entry (in `current`) is being asked again.
    LinkFinding find(const NeighbourKey& key, bool answered, Clock::time_point since,
                     const NeighbourEntry* current = nullptr) const;

    // Whether an entry of the address was ever seen learnt.
    bool knows(const NeighbourKey& key) const;

    // Every address of which a learnt entry was seen (on the interface; 0: any), in order.
    std::vector<NeighbourKey> known(int link = 0) const;

    // False when the table may not be written here: entries are then not asked again.
    bool mayAsk() const;

private:
    struct Record
    {
        std::array<unsigned char, 6> mac{};
        bool hasMac = false;
        int link = 0;
        std::optional<Clock::time_point> confirmed; // by the device, as near as ticks tell
        std::optional<Clock::time_point> reachable; // last seen REACHABLE
        std::optional<Clock::time_point> failed;    // last seen FAILED
        std::optional<Clock::time_point> asked; // set to PROBE by us
    };
    void listen();
    void note(const NeighbourKey& key, const NeighbourEntry& entry, Clock::time_point readAt);
    bool writeProbe(const NeighbourKey& key, const NeighbourEntry& entry);

    int m_family;
    int m_events = -1; // hears the table
    int m_stop[2] = {-1, -1};
    int m_writer = -1; // writes it
    std::uint32_t m_sequence = 0;
    mutable std::mutex m_mutex;
    std::map<NeighbourKey, Record> m_records;
    bool m_mayAsk = true;
    std::thread m_listener;
};

// The IPv4 watch the probe workers share: it lives while one of them holds it.
std::shared_ptr<NeighbourWatch> sharedNeighbourWatch();

} // namespace tessaly::net
