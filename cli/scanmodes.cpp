#include "cli/scanmodes.h"

#include "advscan/core/advreport.h"
#include "advscan/core/networkscan.h"
#include "cli/link6scan.h"
#include "cli/progress.h"
#include "common/datetext.h"
#include "common/linkview.h"
#include "probe/address.h"
#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/sweep.h"
#include "rangescan/core/rangereport.h"
#include "rangescan/core/rangescan.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace tessaly::cli {

namespace {

// The addresses swept in one run, with a progress line over all of them: one sweep, or
// several one after the other (--networks without --at-once).
class Sweeps
{
public:
    Sweeps(RunContext& run, std::size_t total)
        : m_run(run), m_progress(run.err, run.errIsTerminal, total)
    {
        m_run.progress = &m_progress;
    }
    ~Sweeps() { m_run.progress = nullptr; }
    Sweeps(const Sweeps&) = delete;
    Sweeps& operator=(const Sweeps&) = delete;

    // Brackets the probing of the run; false when a watch was stopped before it began.
    bool begin() { return m_run.beginScan(); }
    void end()
    {
        m_run.endScan();
        m_progress.clear();
    }

    // One sweep of addresses, counted after those swept before.
    std::vector<PingResult> sweep(const std::vector<std::uint32_t>& addresses)
    {
        SweepOptions sweepOptions;
        sweepOptions.rate = m_run.options.rate.value_or(0);
        sweepOptions.retries = m_run.options.retries.value_or(kDefaultRetries);
        sweepOptions.notice = [this](const std::string& text) {
            m_progress.clear();
            m_run.err << "tessaly-scan: " << text << "\n";
        };
        sweepOptions.names = m_run.options.names;
        sweepOptions.link = m_run.options.link;
        sweepOptions.progress = [this](std::size_t done, std::size_t answered) {
            m_progress.update(m_done + done, m_answered + answered);
        };
        std::vector<PingResult> results = tessaly::sweep(addresses, sweepOptions);
        m_done += results.size();
        m_answered += static_cast<std::size_t>(
            std::count_if(results.begin(), results.end(),
                          [](const PingResult& r) { return r.error == codes::Success; }));
        return results;
    }

private:
    RunContext& m_run;
    ProgressLine m_progress;
    std::size_t m_done = 0;
    std::size_t m_answered = 0;
};

// Every address of several sweeps in one call, for a run of one sweep; nullopt when a
// watch was stopped before it began.
std::optional<std::vector<PingResult>> sweepAddresses(RunContext& run,
                                                      const std::vector<std::uint32_t>& addresses)
{
    Sweeps sweeps(run, addresses.size());
    if (!sweeps.begin())
        return std::nullopt;
    std::vector<PingResult> results = sweeps.sweep(addresses);
    sweeps.end();
    return results;
}

bool anyRefused(const std::vector<PingResult>& results)
{
    return std::any_of(results.begin(), results.end(),
                       [](const PingResult& r) { return r.error == codes::IcmpNotPermitted; });
}

// The network of an address: its first three octets.
Network networkOf(std::uint32_t address)
{
    return {static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 255),
            static_cast<int>((address >> 8) & 255)};
}

// The list of --networks as the advanced scan keeps it.
std::vector<NetworkEntry> networkEntries(const std::vector<Network>& networks)
{
    std::vector<NetworkEntry> list;
    for (const Network& net : networks) {
        const std::string a = std::to_string(net[0]);
        const std::string b = std::to_string(net[1]);
        const std::string c = std::to_string(net[2]);
        list.push_back({dottedAddress(net[0], net[1], net[2], 0), "", a, b, c, "0"});
    }
    return list;
}

// The combined report of --networks for the rows of any set of addresses (ascending, each
// once): every network that holds some of them, in address order, with the rows it holds.
AdvancedReportInput combinedReportOf(const std::vector<std::uint32_t>& addresses,
                                     const std::vector<PingResult>& rows, bool link)
{
    AdvancedReportInput input;
    std::vector<Network> networks;
    for (std::size_t i = 0; i < addresses.size() && i < rows.size(); ++i) {
        const Network net = networkOf(addresses[i]);
        if (networks.empty() || networks.back() != net)
            networks.push_back(net);
        const PingResult& r = rows[i];
        PingRow row;
        row.host = r.host;
        row.time = r.time;
        row.hostname = r.hostname;
        row.error = r.error;
        row.mac = r.mac;
        row.present = r.present;
        row.ip1 = static_cast<std::int16_t>(net[0]);
        row.ip2 = static_cast<std::int16_t>(net[1]);
        row.ip3 = static_cast<std::int16_t>(net[2]);
        row.ip4 = static_cast<std::int16_t>(addresses[i] & 255);
        input.table.addRow(row);
    }
    input.networks = networkEntries(networks);
    input.dateText = reportDateText();
    input.link = linkColumns(link);
    return input;
}

// TARGETs: one sweep of their addresses. One address or one range alone gets the window's
// range report and workbook of the rows; any other set the combined report of --networks,
// network by network, and a workbook of its rows in address order.
bool scanTargets(RunContext& run, const Deliver& deliver)
{
    const CliOptions& options = run.options;
    auto results = sweepAddresses(run, options.addresses);
    if (!results)
        return false;
    const bool refused = anyRefused(*results);
    ScanOutputs outputs{std::move(*results), refused, {}, nullptr};
    const std::vector<PingResult>& rows = outputs.results;
    if (options.target) {
        outputs.reportPage = [&] {
            return buildRangeReport(RangeScan::reportInputOf(*options.target, rows));
        };
    } else {
        outputs.reportPage = [&] {
            return buildAdvancedReport(combinedReportOf(options.addresses, rows, options.link));
        };
    }
    // Made only when asked for: a /16's rows are most of the memory a run needs.
    std::optional<RangeReportInput> workbook;
    if (options.xlsx && options.target) {
        workbook = RangeScan::reportInputOf(*options.target, rows);
    } else if (options.xlsx) {
        workbook.emplace();
        workbook->first = 1;
        workbook->last = static_cast<int>(rows.size());
        workbook->results = rows;
        workbook->link = linkColumns(options.link);
    }
    outputs.workbook = workbook ? &*workbook : nullptr;
    deliver(outputs);
    return true;
}

// The outcome of --networks, with or without --at-once.
void deliverNetworks(NetworkScanOutcome& outcome, const Deliver& deliver)
{
    deliver({std::move(outcome.rows), outcome.icmpRefused,
             [&outcome] { return buildAdvancedReport(outcome.report); }, nullptr});
}

// Hosts kFirstHost to kLastHost of a network.
std::vector<std::uint32_t> hostsOf(const Network& n)
{
    const std::uint32_t base = (static_cast<std::uint32_t>(n[0]) << 24) |
                               (static_cast<std::uint32_t>(n[1]) << 16) |
                               (static_cast<std::uint32_t>(n[2]) << 8);
    std::vector<std::uint32_t> hosts;
    for (int host = NetworkScan::kFirstHost; host <= NetworkScan::kLastHost; ++host)
        hosts.push_back(base | static_cast<std::uint32_t>(host));
    return hosts;
}

// --networks: one network after the other, each a sweep of its hosts that ends with its
// slowest probe, as the advanced scan probes them; the table filled network by network,
// then sorted. false when a watch was stopped before it began.
bool scanNetworks(RunContext& run, const Deliver& deliver)
{
    const CliOptions& options = run.options;
    const std::size_t hosts = NetworkScan::kLastHost - NetworkScan::kFirstHost + 1;
    Sweeps sweeps(run, options.networks.size() * hosts);
    if (!sweeps.begin())
        return false;
    std::vector<std::vector<PingResult>> swept;
    for (const Network& n : options.networks)
        swept.push_back(sweeps.sweep(hostsOf(n)));
    sweeps.end();
    NetworkScanOutcome outcome = NetworkScan::outcomeOf(
        networkEntries(options.networks), [&](std::size_t network, int host) {
            return swept[network][static_cast<std::size_t>(host - NetworkScan::kFirstHost)];
        });
    outcome.report.link = linkColumns(options.link);
    deliverNetworks(outcome, deliver);
    return true;
}

// --networks --at-once: every network's hosts in one sweep, the table filled from it as
// the network-by-network scan fills it, and the same report.
bool scanNetworksAtOnce(RunContext& run, const Deliver& deliver)
{
    const CliOptions& options = run.options;
    const auto addressOf = [](const Network& n, int host) {
        return (static_cast<std::uint32_t>(n[0]) << 24) | (static_cast<std::uint32_t>(n[1]) << 16) |
               (static_cast<std::uint32_t>(n[2]) << 8) | static_cast<std::uint32_t>(host);
    };
    std::vector<std::uint32_t> addresses;
    for (const Network& n : options.networks) {
        for (int host = NetworkScan::kFirstHost; host <= NetworkScan::kLastHost; ++host)
            addresses.push_back(addressOf(n, host));
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    auto swept = sweepAddresses(run, addresses);
    if (!swept)
        return false;
    const auto resultOf = [&](const Network& n, int host) -> const PingResult& {
        const auto at = std::lower_bound(addresses.begin(), addresses.end(), addressOf(n, host));
        return (*swept)[static_cast<std::size_t>(at - addresses.begin())];
    };
    const std::vector<NetworkEntry> entries = networkEntries(options.networks);
    NetworkScanOutcome outcome =
        NetworkScan::outcomeOf(entries, [&](std::size_t network, int host) {
            return resultOf(options.networks[network], host);
        });
    outcome.report.link = linkColumns(options.link);
    deliverNetworks(outcome, deliver);
    return true;
}

} // namespace

bool scanOnce(RunContext& run, const Deliver& deliver)
{
    if (run.options.ipv6Targets())
        return scanIpv6Targets(run, deliver);
    if (run.options.link6Only())
        return scanLink6(run, deliver);
    if (!run.options.networks.empty())
        return run.options.atOnce ? scanNetworksAtOnce(run, deliver) : scanNetworks(run, deliver);
    return scanTargets(run, deliver);
}

} // namespace tessaly::cli
