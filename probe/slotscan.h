#pragma once
// One scan's workers and their slots: clears each slot and starts its worker, tells when
// every worker of this scan has published, and hands over the scan's own results in slot
// order. The range scan and the network scan both start their workers through here, and
// nothing else does.

#include "probe/pingresults.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {

// One address to probe and the slot its worker publishes into.
struct Probe
{
    int slot = 0;
    std::string address;

    friend bool operator==(const Probe&, const Probe&) = default;
};

class SlotScan
{
public:
    // Which worker class runs the probes: TPingThread for the main window's range scan,
    // TAPingThread for the network-by-network scan. Both probe alike.
    enum class Workers
    {
        Range,
        Network,
    };

    // Called after each worker start. Returning false stops the start loop at once.
    using AfterStart = std::function<bool()>;

    // Nothing is cleared or started yet. The probes are taken in ascending slot order.
    // With `link`, every worker also looks at the link (probeAddress).
    SlotScan(Workers workers, std::vector<Probe> probes, bool link = false);
    // Releases the claims: workers still running publish into the shared slots only.
    ~SlotScan();
    SlotScan(const SlotScan&) = delete;
    SlotScan& operator=(const SlotScan&) = delete;

    // For each probe in ascending slot order: clear its slot, start its worker, then call
    // afterEachStart (the window processes its events there, and a nested scan command
    // may destroy this scan to start another). true when every worker has started. false
    // when the scan had been started before, or when afterEachStart destroyed the scan or
    // returned false: the loop then returns at once without touching the scan again. A
    // scan left alive after such a stop never finishes.
    bool start(const AfterStart& afterEachStart = {});

    // Every worker started, and every one of them has published its own result. Results
    // that late workers of other scans publish into the same slots do not count.
    bool finished() const;
    // Blocks until finished(), for callers without an event loop. Returns at once when
    // start() did not complete.
    void wait() const;

    const std::vector<Probe>& probes() const { return m_probes; }
    // This scan's result of a slot; an empty PingResult while its worker has not
    // published, or for a slot that is not the scan's.
    PingResult result(int slot) const;
    // One result per probe, in ascending slot order.
    std::vector<PingResult> results() const;

private:
    Workers m_workers;
    std::vector<Probe> m_probes;
    bool m_link = false;
    ScanClaims m_claims;
    // False once the scan is destroyed; a start loop keeps its own reference, so that it
    // can tell after each callback whether the scan it runs for still exists.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    enum class State
    {
        Planned,
        Starting,
        Started,
    } m_state = State::Planned;
};

} // namespace tessaly
