#pragma once
// The range report page (ping.htm), built as a pure function of the slots and the input
// texts, and the pieces it shares with the advanced report. The file is written by
// writeReportFile (shell/core/files.h).

#include "probe/pingresults.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

inline constexpr const char* kReportFileName = "ping.htm";

struct RangeReportInput
{
    std::array<std::string, 4> start; // displayed texts of IP1_1 .. IP1_4
    std::array<std::string, 4> end;   // displayed texts of IP2_1 .. IP2_4
    bool rangeMode = false;           // cbIP1range
    int first = 1, last = 1;          // slot numbers, first <= last
    std::vector<PingResult> results;  // results[i] is slot first + i
    std::string dateText;             // short date, one blank, long time
};

// The whole page, every line ended by CR LF.
std::string buildRangeReport(const RangeReportInput& input);

// Appends one line of a report page; every line ends with CR LF, whatever platform
// reads the file.
void appendReportLine(std::string& page, std::string_view text);

// Appends the opening of a result table and its header row (IP, Time, Hostname), the same
// in both reports.
void appendResultTableHead(std::string& page);

// The host name as written into a report: & < > and " replaced by character references.
std::string escapeHostName(const std::string& name);

} // namespace tessaly
