#pragma once
// What changed between two scans of the same addresses: which hosts answer now and did
// not before (new), and which answered before and do not now (gone).

#include "probe/pingresults.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

enum class Change
{
    None,
    New,  // answers now, did not answer before (or was not probed before)
    Gone, // answered before, probed now and does not answer
};

// Whether a result counts as there: it answered, or (when the scan looked at the link) it
// answered address resolution only. Results of scans that did not look are never present.
bool isThere(const PingResult& result);

// A scan in which no echo could be sent at all (every result refused for want of
// permission): it says nothing about the hosts, and is neither recorded nor compared.
bool sentNoEcho(const std::vector<PingResult>& results);

// One address of a scan and whether it was there; what a later scan is compared with.
struct HostState
{
    std::string host;
    bool answered = false; // the echo
    bool present = false;  // address resolution only, without an echo reply
    // A host kept as there although it did not answer (a gone only after several rounds):
    // the rounds in a row it missed, and since when (seconds since 1970, UTC); 0 otherwise.
    int missed = 0;
    std::int64_t missingSince = 0;

    bool there() const { return answered || present; }
    friend bool operator==(const HostState&, const HostState&) = default;
};

std::vector<HostState> hostStates(const std::vector<PingResult>& results);

struct ScanChanges
{
    int answering = 0;                  // results of the current scan that answered the echo
    int present = 0;                    // those there without an echo reply (the link's)
    std::vector<std::string> newHosts;  // in the current scan's order
    std::vector<std::string> goneHosts; // in the current scan's order

    bool any() const { return !newHosts.empty() || !goneHosts.empty(); }
};

// The change of each current result, in the current scan's order. Addresses that only the
// previous scan probed are not the current scan's business and are left out.
// previousLink and currentLink: whether each scan looked for devices on the link. Two
// scans are compared on what both looked for: a device there by its presence alone in one
// scan is neither new nor gone when the other did not look for presence.
std::vector<Change> markChanges(const std::vector<HostState>& previous, bool previousLink,
                                const std::vector<PingResult>& current, bool currentLink);
// Two scans of the same kind.
std::vector<Change> markChanges(const std::vector<HostState>& previous,
                                const std::vector<PingResult>& current);

ScanChanges compareScans(const std::vector<HostState>& previous, bool previousLink,
                         const std::vector<PingResult>& current, bool currentLink);
ScanChanges compareScans(const std::vector<HostState>& previous,
                         const std::vector<PingResult>& current);

} // namespace tessaly
