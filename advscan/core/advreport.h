#pragma once
// The advanced scan's combined HTML report, built as a pure function of the network list
// and the result table.

#include "advscan/core/netlist.h"
#include "advscan/core/resulttable.h"
#include "common/reportpage.h"

#include <string>
#include <vector>

namespace tessaly {

// What the page of one network-by-network scan is made of: the list as scanned, the
// sorted table it filled, and the date (datetext.h).
struct AdvancedReportInput
{
    std::vector<NetworkEntry> networks;
    ResultTable table;
    std::string dateText;
    // The link's columns: shown only when the scan looked at the link.
    LinkColumns link;
};

// The whole page, every line ended by CR LF, in the character set it declares
// (encodePage): the texts of the list, the table and dateText (datetext.h) are UTF-8.
// link.shown: present devices in their own colour and every row's hardware address.
std::string buildAdvancedReport(const std::vector<NetworkEntry>& networks, const ResultTable& table,
                                const std::string& dateText, const LinkColumns& link = {});
// The same page of one input.
std::string buildAdvancedReport(const AdvancedReportInput& input);

} // namespace tessaly
