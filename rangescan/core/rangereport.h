#pragma once
// The range report page (ping.htm), built as a pure function of one scan's inputs and
// results from the pieces it shares with the advanced report (common/reportpage.h).
// The file is written by writeReportFile (common/files.h).

#include "common/reportpage.h"
#include "probe/pingresults.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

inline constexpr const char* kReportFileName = "ping.htm";

// What the page of one range scan is made of. RangeScan::reportInput() fills it from the
// scan's own inputs and results, so the heading and the rows always belong together.
struct RangeReportInput
{
    std::array<std::string, 4> start; // octets of the start address, as the heading shows them
    std::array<std::string, 4> end;   // octets of the range end
    bool rangeMode = false;           // false: a single address, probed into slot 1
    int first = 1, last = 1;          // slot numbers, first <= last
    std::vector<PingResult> results;  // results[i] is slot first + i
    std::string dateText;             // short date, one blank, long time (datetext.h)
    LinkColumns link;                 // present devices and hardware addresses, when shown
};

// The whole page, every line ended by CR LF, in the character set it declares
// (encodePage): the texts of the input are UTF-8.
std::string buildRangeReport(const RangeReportInput& input);

} // namespace tessaly
