#pragma once
// The network-by-network scan: the networks of a list one after the other, hosts 1 to 255
// of each at once in slots 1 to 255, every network's results copied into the result table,
// which is sorted at the end. It owns the run's state: the network being probed, the
// progress marks, the workers' start and completion, and the report's input.
//
// The window: begin() at Start (error() when refused); startNetwork(processEvents); at
// each poll blink() and, once networkFinished(), storeNetwork() and either start the next
// network or, when finished(), write reportPage() and take outcome(). tessaly-scan:
// begin(), then runToEnd(), which hands over the outcome.
// Every call comes from one thread: the user-interface thread, or tessaly-scan's own.

#include "advscan/core/advreport.h"
#include "advscan/core/netlist.h"
#include "advscan/core/resulttable.h"
#include "probe/pingresults.h"
#include "probe/slotscan.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {

inline constexpr const char* kNetworkScanRunning =
    "An advanced scan is still running in another window. Start this one when its report "
    "has been shown.";

// A finished network-by-network scan, as the window and tessaly-scan take it.
struct NetworkScanOutcome
{
    // Hosts 1 to 255 of every network, in address order; a network listed twice has its
    // rows twice, in list order. Names are whole, where the report's table keeps 20
    // characters of them.
    std::vector<PingResult> rows;
    // The list as scanned, the sorted table and the report's date.
    AdvancedReportInput report;
    // What the report is shown as: "networks 10.0.0.0 - office, 10.0.1.0 - lab".
    std::string reportName;
    // The scan's key in the scan history (networksHistoryKey): its networks, each once,
    // in address order. Empty when no network was scanned.
    std::string historyKey;
    // Some probe was refused because this user may not send ICMP.
    bool icmpRefused = false;
};

class NetworkScan
{
public:
    static constexpr int kFirstHost = 1;
    static constexpr int kLastHost = 255;

    // networks: the list in order. table: the table the run fills (the main window's
    // result table), which must outlive the scan. link: also find devices that answer
    // address resolution only, and show the link in the report. Nothing happens before
    // begin().
    NetworkScan(std::vector<NetworkEntry> networks, ResultTable& table, bool link = false);
    // Ends a run that is still under way: its slots are released, and another scan may
    // begin. Its workers still publish into the shared slots, never into the table.
    ~NetworkScan();
    NetworkScan(const NetworkScan&) = delete;
    NetworkScan& operator=(const NetworkScan&) = delete;

    // Begins a run at the first network, with every progress mark at -1 and the table
    // emptied. Refused (false, error() says why, nothing touched) while a network scan of
    // this process is running, since all of them probe into slots 1 to 255 and fill one
    // table, or when an entry's first three octets are not octets (octetValue). An empty
    // list is finished at once.
    bool begin();
    const std::string& error() const { return m_error; }

    // This scan has begun and not yet stored its last network.
    bool running() const;
    // The scan whose run is under way in this process, or nullptr: only one at a time.
    static const NetworkScan* runningScan();

    const std::vector<NetworkEntry>& networks() const { return m_networks; }
    // The index of the network being probed; networks().size() once finished.
    int currentNet() const { return m_current; }

    // Clears slots 1 to 255 and starts the workers of network currentNet(), each right
    // after its slot. afterEachStart as for SlotScan::start: when it destroys this scan or
    // returns false, the loop stops at once and touches the scan no more. false when not
    // running, or the network was started before, or stopped.
    bool startNetwork(const SlotScan::AfterStart& afterEachStart = {});
    // All 255 workers of the current network have published.
    bool networkFinished() const;
    // Blocks until networkFinished(), for callers without an event loop; at once when the
    // current network's start did not complete.
    void waitNetwork() const;
    // Copies the current network's 255 results into the table, one row per host whether
    // it answered or not, steadies the network's progress mark and moves on; after the
    // last network sorts the table and ends the run. false (nothing done) while the
    // current network has not finished.
    bool storeNetwork();
    // Every network stored and the table sorted.
    bool finished() const { return m_begun && m_current >= static_cast<int>(m_networks.size()); }

    // One poll tick for the progress of the current network: its mark goes from -1 to 0,
    // then 1, 0, 1 ... (0 shows the check mark).
    void blink();
    // A network's progress mark: -1 not reached, blinking while probed, 0 once stored.
    int mark(int network) const;

    // Probes and stores every network left, waiting for each one's workers, and returns
    // outcome(); for callers without an event loop.
    NetworkScanOutcome runToEnd();

    // The outcome of the networks stored so far: the whole scan's once finished(). The
    // report is dated by the report clock now.
    NetworkScanOutcome outcome() const;

    // The combined report of the list and the table, dated by the report clock now.
    std::string reportPage() const;

    // The outcome of a run whose hosts were probed by another engine, all networks at
    // once: the table filled as storeNetwork() fills it network after network (hosts
    // kFirstHost to kLastHost of each entry in list order, whether they answered or not),
    // then sorted. result(network, host) gives the result of host of the network-th entry.
    // Every entry's octets must be octets (octetValue).
    static NetworkScanOutcome
    outcomeOf(const std::vector<NetworkEntry>& networks,
              const std::function<PingResult(std::size_t network, int host)>& result);

private:
    std::vector<NetworkEntry> m_networks;
    ResultTable* m_table;
    bool m_link = false;
    std::string m_error;
    bool m_begun = false;
    int m_current = 0;
    std::vector<int> m_marks;
    std::vector<PingResult> m_results;   // the stored networks' results, in list order
    std::unique_ptr<SlotScan> m_network; // the workers of the network being probed

    static const NetworkScan* s_running;
};

} // namespace tessaly
