#include "cli/scancli.h"

#include "advscan/core/advreport.h"
#include "advscan/core/networkscan.h"
#include "cli/argtext.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/tableformat.h"
#include "cli/usage.h"
#include "cli/watch.h"
#include "probe/address.h"
#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "probe/sweep.h"
#include "rangescan/core/rangescan.h"
#include "rangescan/core/xlsxexport.h"
#include "shell/core/datetext.h"
#include "shell/core/files.h"
#include "shell/core/scanchanges.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace tessaly {

namespace {

using namespace cli;

// What a finished scan hands to the outputs. The page and the workbook's input are made
// only when an option asks for them.
struct ScanOutputs
{
    std::vector<PingResult> results; // in address order
    std::function<std::string()> reportPage;
    std::function<RangeReportInput()> workbook; // empty for --networks
};

using Deliver = std::function<void(const ScanOutputs&)>;

// What one run shares between its scans.
struct RunContext
{
    const CliOptions& options;
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    int outFd = -1;                   // out's descriptor, when it has one: watched for its reader
    StopSignals* stop = nullptr;      // a watch's
    ProgressLine* progress = nullptr; // the sweep's under way, while one is shown

    // Brackets a scan's probing; false when a watch was stopped before it began.
    bool beginScan() { return !stop || stop->beginScan(); }
    void endScan()
    {
        if (stop)
            stop->endScan();
    }
};

// stdout: a header line, then one line per address; with an earlier table, each row's
// change, and only the changed rows when asked to.
void printResults(const CliOptions& options, const std::vector<PingResult>& results,
                  std::ostream& out)
{
    const bool compared = options.earlier.has_value();
    std::vector<Change> changes;
    if (compared)
        changes = markChanges(*options.earlier, results);
    out << tableHeader(options.format, compared);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (compared && options.changesOnly && changes[i] == Change::None)
            continue;
        out << tableRow(options.format, results[i], compared ? &changes[i] : nullptr);
        if (options.watch)
            out.flush(); // a watch is read through pipes, line by line
    }
    out.flush();
}

// stderr: how many answered, and how many failed with which code.
void printSummary(const std::vector<PingResult>& results, std::ostream& err)
{
    std::map<std::int32_t, int> failures;
    int answered = 0;
    for (const PingResult& r : results) {
        if (r.error == codes::Success) {
            ++answered;
        } else {
            ++failures[r.error];
        }
    }
    err << kProgram << ": " << results.size() << " scanned, " << answered << " answered";
    const char* separator = "; ";
    for (const auto& [code, count] : failures) {
        err << separator << count << " " << codes::errorText(code) << " (" << code << ")";
        separator = ", ";
    }
    err << "\n";
}

// stderr: what to do when the system let no probe send ICMP. true when it did so.
bool warnIfNotPermitted(const std::vector<PingResult>& results, std::ostream& err)
{
    const bool notPermitted = std::any_of(results.begin(), results.end(), [](const PingResult& r) {
        return r.error == codes::IcmpNotPermitted;
    });
    if (notPermitted) {
        // The capability goes on this very file, wherever the user started it from.
        std::error_code error;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            self = kProgram;
        // The paragraphs wrapped for a terminal; the command lines stay whole.
        std::string text;
        const std::string all = codes::icmpPermissionHelp(self.string());
        std::string_view help = all;
        while (!help.empty()) {
            const std::size_t end = help.find('\n');
            const std::string_view line = help.substr(0, end);
            help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
            if (line.empty() || line.starts_with("  "))
                text.append(line).append("\n");
            else
                appendWrapped(text, line, 0, 0);
        }
        err << text;
    }
    return notPermitted;
}

// Every file the run is to write, checked before the first probe leaves: a scan of silent
// hosts takes seconds, and its results are not worth sending for when they cannot be kept.
// false after telling why on stderr.
bool outputsWritable(const CliOptions& options, std::ostream& err)
{
    bool writable = true;
    for (const auto* path : {&options.report, &options.xlsx}) {
        std::string reason;
        if (*path && !canReplaceWholeFile(**path, LinkRule::ReplaceLink, &reason)) {
            err << kProgram << ": Could not write the file " << quotedArg(**path) << ": " << reason
                << "\n";
            writable = false;
        }
    }
    if (!writable) {
        err << kProgram << ": nothing was sent\n";
    }
    err.flush();
    return writable;
}

// --report FILE; false after telling why on stderr.
bool writeReport(const std::string& path, const std::string& page, std::ostream& err)
{
    std::string error;
    if (writeReportFile(path, page, &error)) {
        return true;
    }
    err << kProgram << ": " << error << "\n";
    return false;
}

// --xlsx FILE; false after telling why on stderr.
bool writeWorkbook(const std::string& path, const RangeReportInput& scan, std::ostream& err)
{
    std::string error;
    if (writeGridWorkbook(path, scan, &error)) {
        return true;
    }
    err << kProgram << ": " << error << "\n";
    return false;
}

// Whether all that was written to stdout got there (a full disk, /dev/full, a closed
// standard output, a reader that has gone); tells on stderr when not.
bool outputWritten(std::ostream& out, std::ostream& err)
{
    out.flush();
    if (out)
        return true;
    // The failed write's own errno: nothing has been called since but the stream's writes.
    const int error = errno;
    err << kProgram << ": could not write to standard output"
        << (error != 0 ? ": " + errnoText(error) : std::string()) << "\n";
    err.flush();
    return false;
}

// The outputs of a finished scan, in this order. Returns the exit code.
int deliver(const RunContext& run, const ScanOutputs& scan)
{
    const CliOptions& options = run.options;
    std::ostream& err = run.err;
    bool written = false;
    bool notPermitted = false;
    {
        const StopSignals::Writing writing(run.stop);
        printResults(options, scan.results, run.out);
        written = outputWritten(run.out, err);
        printSummary(scan.results, err);
        notPermitted = warnIfNotPermitted(scan.results, err);
        err.flush();
    }

    int exitCode = written ? 0 : 1;
    if (options.report && !writeReport(*options.report, scan.reportPage(), err)) {
        exitCode = 1;
    }
    if (options.xlsx && scan.workbook && !writeWorkbook(*options.xlsx, scan.workbook(), err)) {
        exitCode = 1;
    }
    err.flush();
    // Results that no probe could be sent for say nothing of the hosts; a script must not
    // take them for a scan. This outranks a file that could not be written.
    return notPermitted ? kExitNotPermitted : exitCode;
}

// A TARGET of one address or one range: the main window's range scan, waited for.
bool scanRange(RunContext& run, const Deliver& deliver)
{
    RangeScan scan(*run.options.target);
    if (!run.beginScan())
        return false;
    scan.start();
    scan.wait();
    run.endScan();
    deliver({scan.results(), [&scan] { return scan.reportPage(); },
             [&scan] { return scan.reportInput(); }});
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
    deliver({std::move(*results), {}, {}});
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

// One network's host and its outcome, as printed.
struct Probed
{
    Network network;
    int host;
    PingResult result;
};

// The printed lines of a --networks run: by address; a network listed twice keeps its
// list order, as the table's stable sort keeps it. Names are whole, where the report's
// table keeps 20 characters of them.
std::vector<PingResult> networkLines(std::vector<Probed> probed)
{
    std::stable_sort(probed.begin(), probed.end(), [](const Probed& a, const Probed& b) {
        return std::tie(a.network, a.host) < std::tie(b.network, b.host);
    });
    std::vector<PingResult> results;
    results.reserve(probed.size());
    for (Probed& p : probed) {
        results.push_back(std::move(p.result));
    }
    return results;
}

// --networks: the advanced scan, one network after the other, into one result table.
// false when it could not begin (after telling why) or a watch was stopped.
bool scanNetworks(RunContext& run, const Deliver& deliver)
{
    const CliOptions& options = run.options;
    ResultTable table;
    NetworkScan scan(networkEntries(options.networks), table);
    if (!scan.begin()) {
        run.err << kProgram << ": " << scan.error() << "\n";
        return false;
    }
    std::vector<Probed> probed;
    if (!run.beginScan())
        return false;
    while (scan.running() && scan.startNetwork()) {
        scan.waitNetwork();
        const Network network = options.networks[static_cast<std::size_t>(scan.currentNet())];
        for (int host = NetworkScan::kFirstHost; host <= NetworkScan::kLastHost; ++host) {
            probed.push_back({network, host, PingResults::instance().read(host)});
        }
        if (!scan.storeNetwork()) {
            break;
        }
    }
    run.endScan();
    deliver({networkLines(std::move(probed)), [&scan] { return scan.reportPage(); }, {}});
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
    ResultTable table;
    NetworkScan::fillTable(
        entries,
        [&](std::size_t network, int host) { return resultOf(options.networks[network], host); },
        table);
    std::vector<Probed> probed;
    for (const Network& n : options.networks) {
        for (int host = NetworkScan::kFirstHost; host <= NetworkScan::kLastHost; ++host)
            probed.push_back({n, host, resultOf(n, host)});
    }
    deliver({networkLines(std::move(probed)),
             [&] { return buildAdvancedReport(entries, table, reportDateText()); },
             {}});
    return true;
}

// One scan of whatever the options ask for, handed to deliver. false when it did not run.
bool scanOnce(RunContext& run, const Deliver& deliver)
{
    if (!run.options.networks.empty())
        return run.options.atOnce ? scanNetworksAtOnce(run, deliver) : scanNetworks(run, deliver);
    return run.options.sweep() ? scanSweep(run, deliver) : scanRange(run, deliver);
}

// --watch: the first scan's whole table, then after every later scan the changes since
// the one before, until SIGINT or SIGTERM (status 0), or until standard output fails or
// its reader has gone (status 1, told on stderr).
int runWatch(RunContext& run)
{
    const CliOptions& options = run.options;
    const auto outputGone = [&run] {
        run.err << kProgram << ": standard output was closed by its reader; the watch ends\n";
        run.err.flush();
    };
    StopSignals stop(
        [&run, &outputGone](int status) {
            if (run.progress)
                run.progress->clear();
            if (status != 0)
                outputGone();
        },
        run.outFd);
    if (!stop.ok()) {
        run.err << kProgram << ": cannot take over SIGINT and SIGTERM for --watch\n";
        return 2;
    }
    run.stop = &stop;
    std::vector<HostState> previous;
    int firstExit = -1;
    bool outputFailed = false;
    const Deliver first = [&](const ScanOutputs& scan) {
        firstExit = deliver(run, scan);
        previous = hostStates(scan.results);
    };
    const Deliver later = [&](const ScanOutputs& scan) {
        const std::string at = localTimeText(std::chrono::system_clock::now());
        const std::vector<Change> changes = markChanges(previous, scan.results);
        std::set<std::string> told; // a network listed twice has its rows twice
        {
            const StopSignals::Writing writing(&stop);
            for (std::size_t i = 0; i < changes.size() && !outputFailed; ++i) {
                if (changes[i] != Change::None && told.insert(scan.results[i].host).second) {
                    run.out << watchLine(options.format, at, changes[i], scan.results[i]);
                    outputFailed = !outputWritten(run.out, run.err);
                }
            }
        }
        previous = hostStates(scan.results);
        // The files follow every scan, as the window's report follows its auto refresh.
        if (options.report)
            writeReport(*options.report, scan.reportPage(), run.err);
        if (options.xlsx && scan.workbook)
            writeWorkbook(*options.xlsx, scan.workbook(), run.err);
        run.err.flush();
    };
    if (!scanOnce(run, first)) {
        if (stop.outputGone()) {
            outputGone();
            return 1;
        }
        return stop.stopRequested() ? 0 : 2;
    }
    // Without permission to send, every later scan would fail alike; nor is there any
    // use in scanning for an output that failed.
    if (firstExit == kExitNotPermitted || (firstExit != 0 && !run.out))
        return firstExit;
    while (!outputFailed && !stop.waitFor(std::chrono::seconds(*options.watch))) {
        if (!scanOnce(run, later))
            break;
    }
    if (outputFailed)
        return 1;
    if (stop.outputGone()) {
        outputGone();
        return 1;
    }
    return 0;
}

} // namespace

int runScanCli(int argc, const char* const* argv, const CliStreams& streams)
{
    std::ostream& out = streams.out;
    std::ostream& err = streams.err;
    auto parsed = parseArguments(argc, argv, streams.in);
    if (auto* stop = std::get_if<Stop>(&parsed)) {
        if (stop->exitCode == 0) {
            out << stop->message;
            return outputWritten(out, err) ? 0 : 1;
        } else {
            err << kProgram << ": " << stop->message;
            if (stop->message.empty() || stop->message.back() != '\n') {
                err << '\n';
            }
            err.flush();
        }
        return stop->exitCode;
    }
    const CliOptions& options = std::get<CliOptions>(parsed);
    if (!outputsWritable(options, err)) {
        return 1;
    }
    setCheckHostname(options.names);
    RunContext run{options, out, err, streams.errIsTerminal, streams.outFd};
    if (options.watch)
        return runWatch(run);
    int exitCode = 2;
    const bool ran = scanOnce(run, [&](const ScanOutputs& scan) { exitCode = deliver(run, scan); });
    return ran ? exitCode : 2;
}

int runScanCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    return runScanCli(argc, argv, CliStreams{std::cin, out, err, false});
}

} // namespace tessaly
