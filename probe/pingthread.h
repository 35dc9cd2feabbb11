#pragma once
// Probe workers: one thread per address. A worker resolves the address text, sends one
// ICMP echo (32-byte payload, 5000 ms limit), looks the host's name up when the
// check-hostname flag is on and the host answered, and publishes the whole outcome in
// its slot. Workers start at once, release themselves and are never waited for.

#include "probe/pingresults.h"

#include <string>

namespace tessaly {

// The process-wide check-hostname flag; any thread may read it.
void setCheckHostname(bool on);
bool checkHostname();

// What a host name is when the reverse lookup found none.
inline constexpr const char* kNoHostName = "Can`t do this";

// Reverse lookup of a dotted address: the host's name, or kNoHostName.
std::string ResolveHostName(const std::string& address);

// A worker's whole run (resolve, echo, name lookup when the flag is on) on the calling
// thread: the result that a worker would publish for the address (host = address). With
// `link`, an on-link address also gets its hardware address and presence (linkpresence.h).
PingResult probeAddress(const std::string& address, bool link = false);

// Number of workers that have started and not yet published.
int runningWorkers();

class ProbeThread
{
public:
    // Starts a worker for the address into the slot. If no thread can be made, the
    // failure is published into the slot at once, so no scan waits for it forever. `link`
    // as for probeAddress.
    static void start(const std::string& address, int slot, Ticket ticket = 0, bool link = false);
};

// Started by the range scan of the main window.
class TPingThread : public ProbeThread
{
};
// Started by the advanced scan.
class TAPingThread : public ProbeThread
{
};

} // namespace tessaly
