#pragma once
// The range report page (ping.htm), built as a pure function of the slots and the input
// texts, and the file writing shared by both reports.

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

// Creates or replaces the file with exactly these bytes. false and a reason in words
// (naming the file) when it could not be written; an existing file is then left as it was.
bool writeReportFile(const std::string& path, const std::string& content, std::string* error);

// The reports and the workbook replace their files the same way: the new content goes to a
// file of its own in the same folder, which is then renamed over the old one, so a failed
// write never leaves a half file. createFileBeside makes that file (new, empty, hidden name,
// permissions from the umask) and returns its name, its descriptor open for writing in *fd
// (closed when fd is null); empty and a reason naming path when it cannot.
std::string createFileBeside(const std::string& path, int* fd, std::string* error);
// Renames temp over path. On failure temp is removed and the reason names path.
bool replaceFile(const std::string& temp, const std::string& path, std::string* error);

} // namespace tessaly
