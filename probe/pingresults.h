#pragma once
// The process-wide table of 257 result slots through which probe workers hand their
// outcomes to the scans. A slot is done when its host is non-empty.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

struct PingResult
{
    PingResult() = default;
    PingResult(std::string host, std::string hostname, std::int32_t time, std::int32_t error,
               std::string mac = {}, bool present = false)
        : host(std::move(host)), hostname(std::move(hostname)), time(time), error(error),
          mac(std::move(mac)), present(present)
    {
    }

    std::string host;       // the address text probed; empty = no result yet
    std::string hostname;   // reverse name, "Can`t do this", or empty
    std::int32_t time = 0;  // reply time in whole milliseconds
    // The reply time in whole microseconds, up to the kernel's receive time of the reply
    // where it tells it; 0 when the host did not answer.
    std::int32_t rttMicros = 0;
    std::int32_t error = 0; // 0 answered, otherwise a code above 0 (errorcodes.h)
    // Only when the scan looked at the link (linkpresence.h); otherwise empty and false.
    std::string mac;      // the hardware address, aa:bb:cc:dd:ee:ff; empty when unknown
    bool present = false; // answered address resolution, not the echo (error kept)
};

// A ticket names one clearing of one slot. clear() hands it out, the worker started for
// that slot carries it and publishes with it, so a scan can tell its own worker's result
// from that of a late worker of an earlier (or another) scan. 0 is "no ticket".
using Ticket = std::uint64_t;

class PingResults
{
public:
    static constexpr int kSlotCount = 257;

    // The one table of the process. It is never destroyed: workers may still publish
    // while the program exits.
    static PingResults& instance();

    // Empties the slot's host (the other fields keep the last result) and registers a
    // claim on the slot under a new ticket, which is returned.
    Ticket clear(int slot);
    // Writes a whole result, host last, under the lock. The slot's plain fields always take
    // the latest publication. When the ticket belongs to a claim on that slot, the result is
    // also kept for the claim's owner.
    void publish(int slot, const PingResult& result, Ticket ticket = 0);
    // Host non-empty.
    bool isDone(int slot) const;
    // A copy of the fields taken at one moment.
    PingResult read(int slot) const;

    // Has the worker that carries this ticket published into the slot?
    bool isDone(int slot, Ticket ticket) const;
    // The result published with this ticket, if it has been.
    std::optional<PingResult> read(int slot, Ticket ticket) const;
    // Drops a claim (the scan that held it is over). Unknown claims are ignored.
    void release(int slot, Ticket ticket);

    // Have the workers of all these claims published? Walks them in ascending slot order
    // and stops at the first that has not, under one hold of the lock.
    bool isDone(const std::vector<std::pair<int, Ticket>>& claims) const;

    // Blocks until every claim is done or the timeout passes; true when all are done.
    // For callers without an event loop (tessaly-scan). It is woken once, by the
    // publication that completes the last of its claims, not by every publication.
    bool waitAll(const std::vector<std::pair<int, Ticket>>& claims,
                 std::chrono::milliseconds timeout) const;

    PingResults(const PingResults&) = delete;
    PingResults& operator=(const PingResults&) = delete;

private:
    PingResults();
    struct Impl;
    Impl* d; // never freed, see instance()
};

// The claims of one scan: clears its slots, remembers the tickets and releases them when
// the scan object goes away.
class ScanClaims
{
public:
    // A new scan begins, and lasts until the object goes: its workers' echoes go through
    // one socket opened for it, of the kind the system allows now (net::beginScan).
    ScanClaims();
    ~ScanClaims();
    ScanClaims(const ScanClaims&) = delete;
    ScanClaims& operator=(const ScanClaims&) = delete;

    Ticket clear(int slot);          // PingResults::clear and remember the claim
    bool isDone(int slot) const;     // this scan's worker of that slot has published
    bool allDone() const;            // every claimed slot, walked in ascending order
    PingResult read(int slot) const; // this scan's result (empty PingResult if none)
    Ticket ticket(int slot) const;   // 0 when the slot is not claimed
    const std::vector<std::pair<int, Ticket>>& claims() const { return m_claims; }
    void releaseAll();

private:
    std::vector<std::pair<int, Ticket>> m_claims;
    std::uint64_t m_scan = 0;
};

} // namespace tessaly
