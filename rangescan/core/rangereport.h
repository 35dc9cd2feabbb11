#pragma once
// The range report page (ping.htm), built as a pure function of one scan's inputs and
// results, and the file writing shared by both reports.

#include "probe/pingresults.h"
#include "shell/core/reportpage.h"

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
};

// The whole page, every line ended by CR LF, in the character set it declares
// (encodePage): the texts of the input are UTF-8.
std::string buildRangeReport(const RangeReportInput& input);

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
