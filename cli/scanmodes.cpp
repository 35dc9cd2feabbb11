#include "cli/scanmodes.h"

#include "advscan/core/advreport.h"
#include "advscan/core/networkscan.h"
#include "cli/link6scan.h"
#include "cli/progress.h"
#include "common/linkview.h"
#include "probe/address.h"
#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/sweep.h"
#include "rangescan/core/rangereport.h"
#include "rangescan/core/rangescan.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace tessaly::cli {

namespace {

// A TARGET of one address or one range: the main window's range scan, waited for.
bool scanRange(RunContext& run, const Deliver& deliver)
{
    RangeScan scan(*run.options.target);
    if (!run.beginScan())
        return false;
    scan.start();
    scan.wait();
    run.endScan();
    RangeScanOutcome outcome = scan.outcome();
    deliver({std::move(outcome.rows), outcome.icmpRefused,
             [&outcome] { return buildRangeReport(outcome.report); }, &outcome.report});
    return true;
}

// Several TARGETs or a block: one sweep of their addresses, with a progress line.
std::optional<std::vector<PingResult>> sweepAddresses(RunContext& run,
                                                      const std::vector<std::uint32_t>& addresses)
{
    ProgressLine progress(run.err, run.errIsTerminal, addresses.size());
    SweepOptions sweepOptions;
    sweepOptions.rate = run.options.rate.value_or(0);
    sweepOptions.names = run.options.names;
    sweepOptions.link = run.options.link;
    sweepOptions.progress = [&progress](std::size_t done, std::size_t answered) {
        progress.update(done, answered);
    };
    run.progress = &progress;
    if (!run.beginScan()) {
        run.progress = nullptr;
        return std::nullopt;
    }
    std::vector<PingResult> results = sweep(addresses, sweepOptions);
    run.endScan();
    run.progress = nullptr;
    progress.clear();
    return results;
}

bool scanSweep(RunContext& run, const Deliver& deliver)
{
    auto results = sweepAddresses(run, run.options.addresses);
    if (!results)
        return false;
    const bool icmpRefused = std::any_of(results->begin(), results->end(), [](const PingResult& r) {
        return r.error == codes::IcmpNotPermitted;
    });
    deliver({std::move(*results), icmpRefused, {}, nullptr});
    return true;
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

// The outcome of --networks, with or without --at-once.
void deliverNetworks(NetworkScanOutcome& outcome, const Deliver& deliver)
{
    deliver({std::move(outcome.rows), outcome.icmpRefused,
             [&outcome] { return buildAdvancedReport(outcome.report); }, nullptr});
}

// --networks: the advanced scan, one network after the other, into one result table.
// false when it could not begin (after telling why) or a watch was stopped.
bool scanNetworks(RunContext& run, const Deliver& deliver)
{
    const CliOptions& options = run.options;
    ResultTable table;
    NetworkScan scan(networkEntries(options.networks), table, options.link);
    if (!scan.begin()) {
        run.err << kProgram << ": " << scan.error() << "\n";
        return false;
    }
    if (!run.beginScan())
        return false;
    NetworkScanOutcome outcome = scan.runToEnd();
    run.endScan();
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
    return run.options.sweep() ? scanSweep(run, deliver) : scanRange(run, deliver);
}

} // namespace tessaly::cli
