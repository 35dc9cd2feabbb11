#include "rangescan/core/rangescan.h"

#include "probe/address.h"
#include "shell/core/datetext.h"
#include "shell/core/linkview.h"

#include <algorithm>

namespace tessaly {

namespace {

bool allOctets(const std::array<int, 4>& octets)
{
    return std::all_of(octets.begin(), octets.end(), [](int o) { return o >= 0 && o <= 255; });
}

std::string refusal(const RangeScanInputs& inputs)
{
    const bool octetsOk = allOctets(inputs.start) && (!inputs.rangeMode || allOctets(inputs.end));
    if (!octetsOk || (inputs.rangeMode && !rangeAccepted(inputs.start[3], inputs.end[3])))
        return kRangeInputError;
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

RangeScan::RangeScan(const RangeScanInputs& inputs)
    : m_inputs(inputs), m_error(refusal(inputs)),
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
    probes.reserve(static_cast<std::size_t>(last - first + 1));
    for (int n = first; n <= last; ++n)
        probes.push_back({n, dottedAddress(a, b, c, n)});
    return probes;
}

bool RangeScan::start(const SlotScan::AfterStart& afterEachStart)
{
    if (refused())
        return false;
    // Only a range processes events between its starts: a single worker starts at once.
    return m_slots.start(m_inputs.rangeMode ? afterEachStart : SlotScan::AfterStart{});
}

RangeReportInput RangeScan::reportInput() const
{
    RangeReportInput input;
    input.start = texts(m_inputs.start);
    input.end = texts(m_inputs.end);
    input.rangeMode = m_inputs.rangeMode;
    input.first = m_first;
    input.last = m_last;
    input.results = results();
    input.dateText = reportDateText();
    input.link = linkColumns(m_inputs.link);
    return input;
}

std::string RangeScan::reportPage() const
{
    return buildRangeReport(reportInput());
}

} // namespace tessaly
