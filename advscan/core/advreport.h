#pragma once
// The advanced scan's combined HTML report, built as a pure function of the network list
// and the result table.

#include "advscan/core/netlist.h"
#include "advscan/core/resulttable.h"

#include <string>
#include <vector>

namespace tessaly {

// The whole page, every line ended by CR LF. dateText is the locale's short date, one
// blank, its long time.
std::string buildAdvancedReport(const std::vector<NetworkEntry>& networks,
                                const ResultTable& table, const std::string& dateText);

} // namespace tessaly
