#pragma once
// The "Grid Data" workbook of the results of the last range scan.

#include "probe/pingresults.h"
#include "rangescan/core/rangereport.h"

#include <functional>
#include <string>

namespace tessaly {

// Writes an .xlsx with one worksheet "Grid Data": B4 "IP", C4 "Time", D4 "Hostname", then
// for each slot s from first to last (none when last < first) row s - first + 5: error 0
// host, time, hostname; above 0 host, time, "Host not response"; below 0 nothing. Every
// value is text. false and a reason in words when the file could not be written.
bool writeGridWorkbook(const std::string& path, int first, int last,
                       const std::function<PingResult(int slot)>& readSlot, std::string* error);

// The workbook of the scan that a range report shows: its slots first to last with their
// results, so the workbook and the last report always show the same scan. When the report
// shows the link, E4 "Hardware address" and F4 "Maker" head two more columns, filled for
// every row that carries an address, and a present device's name cell reads
// "Present, no echo reply".
bool writeGridWorkbook(const std::string& path, const RangeReportInput& report, std::string* error);

// The scan that the workbook of report holds, in words for the user, with its addresses and
// the report's date: "the range scan 10.2.2.10 - 10.2.2.12 of 12/17/26 04:24:27", "the scan
// of 10.2.2.1 of ...", or "no range scan yet" before the first range report.
std::string workbookScanName(const RangeReportInput& report);

} // namespace tessaly
