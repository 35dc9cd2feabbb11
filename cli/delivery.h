#pragma once
// What tessaly-scan does with a finished scan: the table on standard output, the summary
// and the permission help on standard error, the report and workbook files; and the check,
// before the first probe leaves, that those files can be written.

#include "cli/metrics.h"
#include "cli/options.h"
#include "cli/watch.h"
#include "probe/pingresults.h"
#include "rangescan/core/rangereport.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace tessaly {
class ProgressLine;
}

namespace tessaly::cli {

// What a finished scan hands to the outputs: the outcome its core made, alike for every
// kind of scan. The page is made only when --report asks for it.
struct ScanOutputs
{
    std::vector<PingResult> results;         // in address order
    bool icmpRefused = false;                // some probe was refused: no permission to send ICMP
    std::function<std::string()> reportPage; // empty for a sweep
    const RangeReportInput* workbook = nullptr; // a range scan's only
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
    HostMetrics* metrics = nullptr;   // when the run makes metrics
    std::chrono::steady_clock::time_point scanBegan{};
    ScanTimes times{};                // of the last scan

    // Brackets a scan's probing; false when a watch was stopped before it began.
    bool beginScan()
    {
        scanBegan = std::chrono::steady_clock::now();
        return !stop || stop->beginScan();
    }
    void endScan()
    {
        times = {std::chrono::steady_clock::now() - scanBegan, std::chrono::system_clock::now()};
        if (stop)
            stop->endScan();
    }
};

// Every file the run is to write, checked before the first probe leaves: a scan of silent
// hosts takes seconds, and its results are not worth sending for when they cannot be kept.
// false after telling why on stderr.
bool outputsWritable(const CliOptions& options, std::ostream& err);

// --report FILE; false after telling why on stderr.
bool writeReport(const std::string& path, const std::string& page, std::ostream& err);
// --xlsx FILE; false after telling why on stderr.
bool writeWorkbook(const std::string& path, const RangeReportInput& scan, std::ostream& err);

// --textfile FILE: the metrics, by a rename, mode 0644 (the collector reads it as another
// user); false after telling why on stderr.
bool writeTextfile(const std::string& path, const std::string& metrics, std::ostream& err);

// Whether all that was written to stdout got there (a full disk, /dev/full, a closed
// standard output, a reader that has gone); tells on stderr when not.
bool outputWritten(std::ostream& out, std::ostream& err);

// The link's cells of a row of a run with --link: the maker of its hardware address, from
// the registry the reports name makers from (linkview.h).
LinkCells linkCellsOf(const PingResult& result);

// Why the registry of makers could not be read, on stderr, once a run and only when a
// maker was looked up; the scan goes on without makers.
void tellRegistryProblem(std::ostream& err);

// stderr: what to do when the system let no probe send ICMP.
void warnNotPermitted(std::ostream& err);

// The outputs of a finished scan, in this order. Returns the exit code.
int deliver(const RunContext& run, const ScanOutputs& scan);

} // namespace tessaly::cli
