#include "probe/slotscan.h"

#include "probe/pingthread.h"

#include <algorithm>
#include <chrono>

namespace tessaly {

SlotScan::SlotScan(Workers workers, std::vector<Probe> probes, bool link)
    : m_workers(workers), m_probes(std::move(probes)), m_link(link)
{
    std::stable_sort(m_probes.begin(), m_probes.end(),
                     [](const Probe& a, const Probe& b) { return a.slot < b.slot; });
}

SlotScan::~SlotScan()
{
    *m_alive = false;
}

bool SlotScan::start(const AfterStart& afterEachStart)
{
    if (m_state != State::Planned)
        return false;
    m_state = State::Starting;
    const std::shared_ptr<bool> alive = m_alive;
    for (const Probe& probe : m_probes) {
        // Cleared right before its worker starts, so the worker's publication always
        // comes after the clearing.
        const Ticket ticket = m_claims.clear(probe.slot);
        if (m_workers == Workers::Range)
            TPingThread::start(probe.address, probe.slot, ticket, m_link);
        else
            TAPingThread::start(probe.address, probe.slot, ticket, m_link);
        if (afterEachStart) {
            const bool goOn = afterEachStart();
            if (!*alive || !goOn)
                return false; // nothing of this object may be touched any more
        }
    }
    m_state = State::Started;
    return true;
}

bool SlotScan::finished() const
{
    // While workers are still being started, the claims cover only part of the scan.
    return m_state == State::Started && m_claims.allDone();
}

void SlotScan::wait() const
{
    if (m_state != State::Started)
        return;
    // Every worker publishes on every path, a thread that could not start included.
    PingResults::instance().waitAll(m_claims.claims(), std::chrono::milliseconds::max());
}

PingResult SlotScan::result(int slot) const
{
    return m_claims.read(slot);
}

std::vector<PingResult> SlotScan::results() const
{
    std::vector<PingResult> out;
    out.reserve(m_probes.size());
    for (const Probe& probe : m_probes)
        out.push_back(m_claims.read(probe.slot));
    return out;
}

} // namespace tessaly
