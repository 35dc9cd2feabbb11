/*
 * Checks the user's octets, turns them into the probes of one scan and gathers its results into
 * the report's input and the outcome the faces take. The constructor decides refusal first, and
 * only an accepted scan gets a plan of probes. A refused scan keeps slots 1 to 1 and an empty
 * probe list. reportInput and outcome both read the same inputs and slots, so heading, rows, name
 * and history key describe one scan.
 */
#include "rangescan/core/rangescan.h"

#include "common/datetext.h"
#include "common/linkview.h"
#include "common/scanhistory.h"
#include "probe/address.h"
#include "probe/errorcodes.h"

#include <algorithm>
#include <utility>

namespace tessaly {

namespace {

// The first octet outside 0 to 255, told as "octet 3 of <address> is 256, ...".
std::string octetFault(const std::array<int, 4>& octets, const char* address)
{
    // Octets are checked in order and only the first bad one is named: {10, 300, 400, 1} reports
    // octet 2 as 300.
    for (std::size_t i = 0; i < octets.size(); ++i)
        if (octets[i] < 0 || octets[i] > 255)
            return "octet " + std::to_string(i + 1) + " of " + address + " is " +
                   std::to_string(octets[i]) + ", outside 0 to 255";
    return {};
}

std::array<std::string, 4> texts(const std::array<int, 4>& octets)
{
    return {std::to_string(octets[0]), std::to_string(octets[1]), std::to_string(octets[2]),
            std::to_string(octets[3])};
}

} // namespace

bool rangeAccepted(int firstOctet, int lastOctet)
{
    return firstOctet < lastOctet;
}

std::string refusalReason(const RangeScanInputs& inputs)
{
    // The start address is checked in both modes; the end address is checked only in range mode,
    // so a single-address scan ignores a bad range end.
    if (std::string fault = octetFault(inputs.start, "the start address"); !fault.empty())
        return fault;
    if (!inputs.rangeMode)
        return {};
    if (std::string fault = octetFault(inputs.end, "the range end"); !fault.empty())
        return fault;
    // Only the last octets are compared; the first three octets of the end are checked for range
    // but never compared with the start's.
    return rangeOrderFault(inputs.start[3], inputs.end[3]);
}

std::string rangeOrderFault(int firstOctet, int lastOctet)
{
    if (rangeAccepted(firstOctet, lastOctet))
        return {};
    // Equal octets get their own words because a range of one belongs to single-address mode;
    // first 40 and last 20 instead read "the last octet 20 is below the first 40".
    if (lastOctet == firstOctet)
        return "the last octet " + std::to_string(lastOctet) +
               " is the same as the first: a range needs a last octet above its first";
    return "the last octet " + std::to_string(lastOctet) + " is below the first " +
           std::to_string(firstOctet);
}

// Members initialise in declaration order, which this list follows: the reason decides the error,
// and the error decides the slots and whether the workers get a plan.
RangeScan::RangeScan(const RangeScanInputs& inputs)
    : m_inputs(inputs), m_reason(refusalReason(inputs)),
      m_error(m_reason.empty() ? std::string() : std::string(kRangeInputError)),
      m_first(inputs.rangeMode && m_error.empty() ? inputs.start[3] : 1),
      m_last(inputs.rangeMode && m_error.empty() ? inputs.end[3] : 1),
      m_slots(SlotScan::Workers::Range,
              m_error.empty() ? plan(inputs, m_first, m_last) : std::vector<Probe>{}, inputs.link)
{
}

std::vector<Probe> RangeScan::plan(const RangeScanInputs& inputs, int first, int last)
{
    const auto& [a, b, c, d] = inputs.start;
    if (!inputs.rangeMode)
        return {{1, dottedAddress(a, b, c, d)}}; // whatever the last octet, always slot 1
    std::vector<Probe> probes;
    // The count is last - first + 1: first 10 and last 12 give three probes, a.b.c.10 to a.b.c.12
    // in slots 10 to 12.
    probes.reserve(static_cast<std::size_t>(last - first + 1));
    for (int n = first; n <= last; ++n)
        probes.push_back({n, dottedAddress(a, b, c, n)});
    return probes;
}

bool RangeScan::start(const SlotScan::AfterStart& afterEachStart)
{
    // A refused scan has no probes and never starts, so finished() stays false for it.
    if (refused())
        return false;
    // Only a range processes events between its starts: a single worker starts at once.
    return m_slots.start(m_inputs.rangeMode ? afterEachStart : SlotScan::AfterStart{});
}

RangeReportInput RangeScan::reportInput() const
{
    // reportInputOf takes slots from the inputs alone, which for a refused range would be the
    // range's octets; the next two lines put this scan's own slots in their place.
    RangeReportInput input = reportInputOf(m_inputs, results());
    input.first = m_first; // a refused range has the slots of a single address
    input.last = m_last;
    return input;
}

RangeReportInput RangeScan::reportInputOf(const RangeScanInputs& inputs,
                                          std::vector<PingResult> results)
{
    RangeReportInput input;
    input.start = texts(inputs.start);
    input.end = texts(inputs.end);
    input.rangeMode = inputs.rangeMode;
    input.first = inputs.rangeMode ? inputs.start[3] : 1;
    input.last = inputs.rangeMode ? inputs.end[3] : 1;
    input.results = std::move(results);
    // The date is read at each call, so two calls may carry different dates.
    input.dateText = reportDateText();
    input.link = linkColumns(inputs.link);
    return input;
}

std::string RangeScan::reportPage() const
{
    return buildRangeReport(reportInput());
}

RangeScanOutcome RangeScan::outcome() const
{
    RangeScanOutcome outcome;
    outcome.report = reportInput();
    outcome.rows = outcome.report.results;
    const auto address = [](const std::array<std::string, 4>& octets) {
        return octets[0] + '.' + octets[1] + '.' + octets[2] + '.' + octets[3];
    };
    outcome.reportName = "range " + address(outcome.report.start) + " - " +
                         address(outcome.report.end) + ", " + std::to_string(m_first) + " to " +
                         std::to_string(m_last);
    // A single address is keyed by its own last octet, not by its slot.
    const int firstOctet = m_inputs.rangeMode ? m_first : m_inputs.start[3];
    const int lastOctet = m_inputs.rangeMode ? m_last : m_inputs.start[3];
    outcome.historyKey = rangeHistoryKey({m_inputs.start[0], m_inputs.start[1], m_inputs.start[2]},
                                         firstOctet, lastOctet);
    // Set when at least one slot's result carries the code for ICMP not being permitted.
    outcome.icmpRefused =
        std::any_of(outcome.rows.begin(), outcome.rows.end(),
                    [](const PingResult& r) { return r.error == codes::IcmpNotPermitted; });
    return outcome;
}

} // namespace tessaly
