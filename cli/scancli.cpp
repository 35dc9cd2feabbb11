/*
 * Runs one invocation of tessaly-scan. It parses the arguments, stops early with the parser's
 * message and exit code, and then checks that the output files can be written. Next it sets up the
 * makers' registry, host name checks and metrics, and hands the run to the devices, watch or
 * single-scan path. The second overload reads standard input and takes standard error as no
 * terminal.
 */
#include "cli/scancli.h"

#include "cli/delivery.h"
#include "cli/link6scan.h"
#include "cli/options.h"
#include "cli/scanmodes.h"
#include "cli/watch.h"
#include "common/linkview.h"
#include "probe/pingthread.h"

#include <iostream>
#include <optional>
#include <variant>

namespace tessaly {

using namespace cli;

int runScanCli(int argc, const char* const* argv, const CliStreams& streams)
{
    std::ostream& out = streams.out;
    std::ostream& err = streams.err;
    auto parsed = parseArguments(argc, argv, streams.in);
    if (auto* stop = std::get_if<Stop>(&parsed)) {
        // Exit code 0 is --help or --version: the text goes to out, and a failed write turns the
        // result into 1.
        if (stop->exitCode == 0) {
            out << stop->message;
            return outputWritten(out, err) ? 0 : 1;
        } else {
            err << kProgram << ": " << stop->message;
            // A newline is added only when the message lacks one, so a multi-line message ends
            // cleanly.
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
    std::optional<ProcessVendorsFrom> vendors;
    // Held until the run returns, for as long as --vendors is given.
    if (options.vendors)
        vendors.emplace(*options.vendors);
    setCheckHostname(options.names);
    RunContext run{options, out, err, streams.errIsTerminal, streams.outFd};
    MetricsSettings settings{options.labels, options.metricsAllAddresses, options.names, {}};
    if (options.link)
        settings.vendorOf = [](std::string_view mac) { return processVendors().maker(mac); };
    HostMetrics metrics(std::move(settings));
    if (options.metrics())
        run.metrics = &metrics;
    if (options.devices())
        return runDevices(run);
    if (options.watch)
        return runWatch(run);
    // The exit code comes from deliver; when scanOnce reports that no scan ran, the result is 2.
    int exitCode = 2;
    const bool ran = scanOnce(run, [&](const ScanOutputs& scan) { exitCode = deliver(run, scan); });
    return ran ? exitCode : 2;
}

int runScanCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    return runScanCli(argc, argv, CliStreams{std::cin, out, err, false});
}

} // namespace tessaly
