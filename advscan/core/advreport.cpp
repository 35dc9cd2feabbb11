#include "advscan/core/advreport.h"

#include "probe/errorcodes.h"
#include "rangescan/core/rangereport.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace tessaly {

namespace {

void line(std::string& page, std::string_view text)
{
    appendReportLine(page, text);
}

// An octet text of the list as a number. The list is checked before a run starts; a text
// that is still not a whole number here matches no row of the table.
std::optional<int> octetValue(const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// The row of host n of the network, or nullptr when the page shows nothing for it: no
// such row, or a code below 0, which no probe ever stores.
const PingRow* lookUp(const ResultTable& table, const std::optional<int>& a,
                      const std::optional<int>& b, const std::optional<int>& c, int n)
{
    if (!a || !b || !c)
        return nullptr;
    const PingRow* row = table.find(*a, *b, *c, n);
    return row && row->error >= 0 ? row : nullptr;
}

} // namespace

std::string buildAdvancedReport(const std::vector<NetworkEntry>& networks, const ResultTable& table,
                                const std::string& dateText)
{
    std::string page;
    page.reserve(96 * 1024 * (networks.size() + 1));

    line(page, "<HTML><HEAD> ");
    line(page, R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=WINDOWS-1251">)");
    line(page, "<TITLE>Title</TITLE></HEAD>");
    line(page, R"(<body bgcolor="#FFFFFF"> <FONT face="Arial" size=6> Ping results .<br> Date )" +
                   dateText + "</font><BR><BR>");

    // All status grids first, then all result tables, each in list order.
    for (const NetworkEntry& net : networks) {
        const auto a = octetValue(net.ip1), b = octetValue(net.ip2), c = octetValue(net.ip3);
        const std::string prefix = net.ip1 + "." + net.ip2 + "." + net.ip3 + ".";

        line(page, R"(<br> <FONT face="Arial" size=4> )" + net.caption + " - " + net.comment +
                       "<br></font><BR>");
        line(page, R"(<table width="640" border="0" cellpadding="0" cellspacing="1"> )");
        for (int r = 0; r < 8; ++r) {
            line(page, R"(<tr width="640">)");
            for (int p = 0; p < 32; ++p) {
                const int n = 32 * r + p;
                const PingRow* row = lookUp(table, a, b, c, n);
                if (!row)
                    continue;
                const std::string label = std::to_string(n);
                if (row->error == 0) {
                    line(page,
                         R"(<td  style="background-color=#bbbbee;font-weight: bold;" width="20">)");
                    line(
                        page,
                        R"(<a style="font:11px Helvetica, Verdana, Arial, sans-serif; text-decoration:underline;color:#000000; text-decoration: none" href=")" +
                            prefix + label + R"(">.)" + label + "</a><td>");
                } else {
                    line(page,
                         R"(<td  style="background-color=#eeeeee;font-weight: bold;" width="20">)");
                    line(
                        page,
                        R"(<a style="font:11px Helvetica, Verdana, Arial, sans-serif; text-decoration: none; " href=")" +
                            prefix + label + R"(">.)" + label + "</a><td>");
                }
            }
            line(page, "</tr>");
        }
        line(page, "</table><br>");
    }

    for (const NetworkEntry& net : networks) {
        const auto a = octetValue(net.ip1), b = octetValue(net.ip2), c = octetValue(net.ip3);

        line(page, R"(<br> <FONT face="Arial" weight=bold size=4> )" + net.caption + " - " +
                       net.comment + "<br></font><BR>");
        appendResultTableHead(page);
        for (int n = 1; n <= 255; ++n) {
            const PingRow* row = lookUp(table, a, b, c, n);
            if (!row)
                continue;
            if (row->error == 0) {
                line(
                    page,
                    R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color=#bbbbee;font-weight: bold;"><td width="120"> )" +
                        row->host + " <td>");
                line(page, R"(    <td width="20">)" + std::to_string(row->time) + "<td>");
                line(page,
                     R"(    <td width="150">)" + escapeHostName(row->hostname) + " </td></tr>");
                continue;
            }
            line(
                page,
                R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color=#eeeeee;"> <td width="120"> )" +
                    row->host + " <td>");
            line(page, R"(    <td width="20"><td>)");
            // Only time-outs and unreachable hosts have words of their own; any other
            // failure gets no name line and its row stays without its closing tags.
            if (row->error == codes::TimedOut)
                line(page, R"(    <td width="150"> Host not response </td></tr>)");
            else if (row->error == codes::DestHostUnreachable)
                line(page, R"(    <td width="150"> No route to host </td></tr>)");
        }
        line(page, "</table>");
    }

    line(page, "</font></body></html>");
    return page;
}

} // namespace tessaly
