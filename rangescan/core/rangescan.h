#pragma once
// The range scan: one address into slot 1, or the last octets first to last of one
// network into their own slots. It owns everything between the inputs and the report:
// the addresses and slots, the workers' start, completion, the results in slot order and
// the report's input, taken from the same inputs as the rows.
//
// The window: construct from the octet boxes and the range switch; a refused range shows
// error() and starts nothing; start(process events) and ask finished() at each poll; then
// take outcome(): write the page of its report and keep that input for the workbook. A
// new scan command replaces the object, which releases the old scan's slots, also from
// inside the start loop's callback. tessaly-scan: start(), wait(), then the same. Every
// call comes from one thread; only the workers run elsewhere.

#include "probe/slotscan.h"
#include "rangescan/core/rangereport.h"

#include <array>
#include <string>
#include <vector>

namespace tessaly {

inline constexpr const char* kRangeInputError = "IP range input error";

// What the user asked for: the values of the start and end octets and the range switch.
struct RangeScanInputs
{
    std::array<int, 4> start{192, 168, 0, 1}; // IP1_1 .. IP1_4
    std::array<int, 4> end{192, 168, 0, 255}; // IP2_1 .. IP2_4; only the last counts for a scan
    bool rangeMode = false;                   // cbIP1range
    // Also find devices that answer address resolution only, and show the link in the
    // report (Options > Show devices that ignore ping).
    bool link = false;
};

// The range rule: a range is scanned only when its first last octet lies strictly below
// its last. A range of one address is the single-address mode's business.
bool rangeAccepted(int firstOctet, int lastOctet);
// Why a range with these first and last octets is refused, in words; empty when it is not.
std::string rangeOrderFault(int firstOctet, int lastOctet);

// Why inputs are refused, in words for the user ("the last octet 20 is below the first 40"),
// or empty when they can be scanned: the first fault found, octets of the start address
// first, then those of the range end, then the range rule.
std::string refusalReason(const RangeScanInputs& inputs);

// A finished range scan, as the window and tessaly-scan take it.
struct RangeScanOutcome
{
    // One result per slot from first to last (the report's rows).
    std::vector<PingResult> rows;
    // The page's and the workbook's input, dated by the report clock when it was taken.
    RangeReportInput report;
    // What the report is shown as: "range 10.0.0.1 - 10.0.0.20, 1 to 20".
    std::string reportName;
    // The scan's key in the scan history (rangeHistoryKey); a single address is a range
    // of one.
    std::string historyKey;
    // Some probe was refused because this user may not send ICMP.
    bool icmpRefused = false;
};

class RangeScan
{
public:
    explicit RangeScan(const RangeScanInputs& inputs);

    // Empty when the scan can start; kRangeInputError when the range is refused (or an
    // octet lies outside 0 to 255). A refused scan starts nothing and never finishes.
    const std::string& error() const { return m_error; }
    bool refused() const { return !m_error.empty(); }
    // What is wrong with the inputs (refusalReason), empty when the scan can start.
    const std::string& reason() const { return m_reason; }

    const RangeScanInputs& inputs() const { return m_inputs; }
    // The slots of the scan: the range's octets, or 1 and 1 for a single address.
    int first() const { return m_first; }
    int last() const { return m_last; }
    // Slot and address of every worker, in slot order.
    const std::vector<Probe>& probes() const { return m_slots.probes(); }

    // Starts one worker per address, each right after clearing its slot. In range mode
    // afterEachStart runs after every start (the window processes its events there). When
    // it destroys this scan (a nested scan command replacing it) or returns false, the
    // loop stops at once and touches the scan no more (SlotScan::start). false when
    // refused, started before, or stopped.
    bool start(const SlotScan::AfterStart& afterEachStart = {});

    // Every worker of this scan has published. Late workers of earlier scans, which still
    // publish into the same slots, do not count and never reach the results.
    bool finished() const { return m_slots.finished(); }
    // Blocks until finished(), for tessaly-scan; at once when start() did not complete.
    void wait() const { m_slots.wait(); }

    // One result per slot from first to last.
    std::vector<PingResult> results() const { return m_slots.results(); }
    // The report's input: the heading from this scan's inputs, its rows from results(),
    // the date from the report clock at this call.
    RangeReportInput reportInput() const;
    // The report's input of a scan of these inputs whose rows came from elsewhere (one
    // result per slot from first to last, as results() gives them; tessaly-scan's sweep),
    // dated by the report clock at this call.
    static RangeReportInput reportInputOf(const RangeScanInputs& inputs,
                                          std::vector<PingResult> results);
    // buildRangeReport(reportInput()).
    std::string reportPage() const;
    // The rows, the report's input and what the faces show of them; the scan's whole once
    // finished().
    RangeScanOutcome outcome() const;

private:
    static std::vector<Probe> plan(const RangeScanInputs& inputs, int first, int last);

    RangeScanInputs m_inputs;
    std::string m_reason;
    std::string m_error;
    int m_first = 1;
    int m_last = 1;
    SlotScan m_slots;
};

} // namespace tessaly
