#include "advscan/core/advreport.h"

#include "common/reportpage.h"
#include "probe/address.h"
#include "probe/errorcodes.h"

#include <optional>

namespace tessaly {

namespace {

// The first three octets of a network entry as numbers; nullopt when one of them is no
// octet, and then no row of the table belongs to the entry.
struct NetworkOctets
{
    std::optional<int> a, b, c;

    explicit NetworkOctets(const NetworkEntry& net)
        : a(octetValue(net.ip1)), b(octetValue(net.ip2)), c(octetValue(net.ip3))
    {
    }

    // The row of host n, or nullptr when the page shows nothing for it: no such row, or a
    // code below 0, which no probe ever stores.
    const PingRow* row(const ResultTable& table, int n) const
    {
        if (!a || !b || !c)
            return nullptr;
        const PingRow* found = table.find(*a, *b, *c, n);
        return found && found->error >= 0 ? found : nullptr;
    }
};

// The name cell of a host that did not answer: only time-outs and unreachable hosts have
// words of their own; any other failure gets no name line.
std::string_view noAnswerReason(std::int32_t error)
{
    if (error == codes::TimedOut)
        return kHostNotResponse;
    if (error == codes::DestHostUnreachable)
        return kNoRouteToHost;
    return {};
}

// "caption - comment" of a network line. Both come from the settings file, which may have
// come from someone else: escaped like host names, so that they show as text and never
// become markup or script in a saved report.
std::string networkTitle(const NetworkEntry& net)
{
    return escapeHostName(net.caption) + " - " + escapeHostName(net.comment);
}

} // namespace

std::string buildAdvancedReport(const std::vector<NetworkEntry>& networks, const ResultTable& table,
                                const std::string& dateText, const LinkColumns& link)
{
    std::string page;
    page.reserve(96 * 1024 * (networks.size() + 1));

    appendPageHead(page);
    appendReportLine(
        page, R"(<body bgcolor="#FFFFFF"> <FONT face="Arial" size=6> Ping results .<br> Date )" +
                  dateText + "</font><BR><BR>");

    // All status grids first, then all result tables, each in list order.
    for (const NetworkEntry& net : networks) {
        const NetworkOctets octets(net);
        // The links name the network as the list writes it.
        const std::string prefix = net.ip1 + "." + net.ip2 + "." + net.ip3 + ".";

        appendReportLine(page, R"(<br> <FONT face="Arial" size=4> )" + networkTitle(net) +
                                   "<br></font><BR>");
        int answering = 0;
        int presentOnly = 0;
        appendStatusGrid(page, [&](int n) -> std::optional<GridCell> {
            const PingRow* row = octets.row(table, n);
            if (!row)
                return std::nullopt;
            const bool answered = row->error == 0;
            answering += answered ? 1 : 0;
            presentOnly += !answered && row->present ? 1 : 0;
            std::string label = std::to_string(n);
            return GridCell{answered, prefix + label, std::move(label),
                            answered ? GridCell::Link::Black : GridCell::Link::BrowserColour,
                            link.shown && !answered && row->present};
        });
        if (link.shown)
            appendPresentLegend(page, answering, presentOnly);
    }

    for (const NetworkEntry& net : networks) {
        const NetworkOctets octets(net);
        appendReportLine(page, R"(<br> <FONT face="Arial" weight=bold size=4> )" +
                                   networkTitle(net) + "<br></font><BR>");
        appendResultTableHead(page, link.shown);
        for (int n = 1; n <= 255; ++n) {
            const PingRow* row = octets.row(table, n);
            if (!row)
                continue;
            if (link.shown)
                appendLinkRow(
                    page, link,
                    {row->host, row->error == 0, row->present, row->time,
                     row->error == 0 ? std::string_view(row->hostname) : noAnswerReason(row->error),
                     row->mac});
            else if (row->error == 0)
                appendAnsweredRow(page, row->host, row->time, row->hostname);
            else
                appendNoAnswerRow(page, row->host, noAnswerReason(row->error));
        }
        appendReportLine(page, "</table>");
    }

    appendReportLine(page, "</font></body></html>");
    return encodePage(std::move(page));
}

std::string buildAdvancedReport(const AdvancedReportInput& input)
{
    return buildAdvancedReport(input.networks, input.table, input.dateText, input.link);
}

} // namespace tessaly
