#include "cli/delivery.h"

#include "cli/argtext.h"
#include "cli/tableformat.h"
#include "cli/usage.h"
#include "probe/errorcodes.h"
#include "rangescan/core/xlsxexport.h"
#include "common/files.h"
#include "common/linkview.h"
#include "common/scanchanges.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <ostream>
#include <string_view>
#include <unordered_set>

namespace tessaly::cli {

namespace {

// Each row's change against the earlier table; empty without one. Only what both runs
// could see is compared: nothing when either could send no echo, and only the addresses
// that both hold; what is left out is told on err.
std::vector<Change> changesOf(const CliOptions& options, const std::vector<PingResult>& results,
                              std::ostream& err)
{
    if (!options.earlier)
        return {};
    const std::vector<HostState>& earlier = *options.earlier;
    std::vector<Change> changes(results.size(), Change::None);
    if (sentNoEcho(results)) {
        err << kProgram << ": no echo could be sent: nothing is compared with the --since table\n";
        return changes;
    }
    if (options.earlierKind.sentNoEcho) {
        err << kProgram << ": no echo could be sent in the run of the --since table: nothing is "
                           "compared with it\n";
        return changes;
    }
    changes = markChanges(earlier, options.earlierKind.link, results, options.link);
    std::unordered_set<std::string_view> before;
    for (const HostState& s : earlier)
        before.insert(s.host);
    std::unordered_set<std::string_view> now;
    for (std::size_t i = 0; i < results.size(); ++i) {
        now.insert(results[i].host);
        if (!before.count(results[i].host))
            changes[i] = Change::None;
    }
    const auto countIn = [](const auto& from, const auto& in) {
        return static_cast<std::size_t>(std::count_if(
            from.begin(), from.end(), [&](std::string_view host) { return in.count(host) > 0; }));
    };
    const std::size_t both = countIn(now, before);
    if (both != now.size() || both != before.size()) {
        err << kProgram << ": the --since table holds other addresses than this run: "
            << now.size() - both << " scanned now are not in it, " << before.size() - both
            << " of it were not scanned now; only the " << both
            << " addresses of both are compared\n";
    }
    return changes;
}

// stdout: a header line, then one line per address; with an earlier table, each row's
// change (changesOf), and only the changed rows when asked to.
void printResults(const CliOptions& options, const std::vector<PingResult>& results,
                  const std::vector<Change>& changes, std::ostream& out)
{
    const bool compared = options.earlier.has_value();
    out << tableHeader(options.format, compared, options.link);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (compared && options.changesOnly && changes[i] == Change::None)
            continue;
        const LinkCells link = options.link ? linkCellsOf(results[i]) : LinkCells{};
        out << tableRow(options.format, results[i], compared ? &changes[i] : nullptr,
                        options.link ? &link : nullptr);
        if (options.watch)
            out.flush(); // a watch is read through pipes, line by line
    }
    out.flush();
}

// stderr: how many answered, with link how many more were present, and how many failed
// with which code (a present device among them: it did not answer the echo).
void printSummary(const std::vector<PingResult>& results, bool link, std::ostream& err)
{
    std::map<std::int32_t, int> failures;
    int answered = 0;
    int present = 0;
    for (const PingResult& r : results) {
        if (r.error == codes::Success) {
            ++answered;
        } else {
            ++failures[r.error];
        }
        present += r.present ? 1 : 0;
    }
    err << kProgram << ": " << results.size() << " scanned, " << answered << " answered";
    if (link)
        err << ", " << present << " present";
    const char* separator = "; ";
    for (const auto& [code, count] : failures) {
        err << separator << count << " " << codes::errorText(code) << " (" << code << ")";
        separator = ", ";
    }
    err << "\n";
}

} // namespace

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
    std::string reason;
    if (options.textfile && !canReplaceWholeFileByRename(*options.textfile, &reason)) {
        err << kProgram << ": Could not write the file " << quotedArg(*options.textfile) << ": "
            << reason << "\n";
        writable = false;
    }
    if (!writable) {
        err << kProgram << ": nothing was sent\n";
    }
    err.flush();
    return writable;
}

bool writeReport(const std::string& path, const std::string& page, std::ostream& err)
{
    std::string error;
    if (writeReportFile(path, page, &error)) {
        return true;
    }
    err << kProgram << ": " << error << "\n";
    return false;
}

bool writeWorkbook(const std::string& path, const RangeReportInput& scan, std::ostream& err)
{
    std::string error;
    if (writeGridWorkbook(path, scan, &error)) {
        return true;
    }
    err << kProgram << ": " << error << "\n";
    return false;
}

bool writeTextfile(const std::string& path, const std::string& metrics, std::ostream& err)
{
    // A write killed midway (the service stopped hard, the machine gone) leaves its
    // temporary in the collector's folder, and nothing else ever removes it.
    removeStaleTemporaries(path, LinkRule::ReplaceLink);
    std::string reason;
    if (replaceWholeFileByRename(path, metrics, 0644, &reason))
        return true;
    err << kProgram << ": Could not write the file " << quotedArg(path) << ": " << reason << "\n";
    return false;
}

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

void warnNotPermitted(std::ostream& err)
{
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

LinkCells linkCellsOf(const PingResult& result)
{
    return {result.mac.empty() ? std::string() : processVendors().maker(result.mac)};
}

void tellRegistryProblem(std::ostream& err)
{
    if (const std::string problem = processVendors().takeProblem(); !problem.empty())
        err << kProgram << ": " << problem << "; the column vendor stays empty\n";
}

int deliver(const RunContext& run, const ScanOutputs& scan)
{
    const CliOptions& options = run.options;
    std::ostream& err = run.err;
    bool written = true;
    const std::string metrics = run.metrics ? run.metrics->text(scan.results, run.times) : "";
    const std::vector<Change> changes = changesOf(options, scan.results, err);
    {
        const StopSignals::Writing writing(run.stop);
        if (!options.quiet) {
            if (options.prometheus)
                run.out << metrics;
            else
                printResults(options, scan.results, changes, run.out);
            written = outputWritten(run.out, err);
        }
        printSummary(scan.results, options.link, err);
        tellRegistryProblem(err);
        if (scan.icmpRefused)
            warnNotPermitted(err);
        err.flush();
    }

    int exitCode = written ? 0 : 1;
    if (options.textfile && !writeTextfile(*options.textfile, metrics, err))
        exitCode = 1;
    if (options.report && !writeReport(*options.report, scan.reportPage(), err)) {
        exitCode = 1;
    }
    if (options.xlsx && scan.workbook && !writeWorkbook(*options.xlsx, *scan.workbook, err)) {
        exitCode = 1;
    }
    err.flush();
    // Results that no probe could be sent for say nothing of the hosts; a script must not
    // take them for a scan. This outranks a file that could not be written.
    if (scan.icmpRefused)
        return kExitNotPermitted;
    // --changes-only tells a script whether anything came or went, as diff does; a failure
    // outranks it.
    const bool changed = std::any_of(changes.begin(), changes.end(),
                                     [](Change change) { return change != Change::None; });
    return exitCode == 0 && options.changesOnly && changed ? kExitChanged : exitCode;
}

} // namespace tessaly::cli
