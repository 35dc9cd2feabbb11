#include "rangescan/core/rangereport.h"

#include <string_view>

namespace tessaly {

namespace {

std::string dotted(const std::array<std::string, 4>& octets)
{
    return octets[0] + "." + octets[1] + "." + octets[2] + "." + octets[3];
}

} // namespace

std::string buildRangeReport(const RangeReportInput& input)
{
    // A slot the caller did not hand over reads like a slot no scan has filled yet.
    const auto slot = [&input](int n) -> PingResult {
        const long index = static_cast<long>(n) - input.first;
        if (index < 0 || index >= static_cast<long>(input.results.size()))
            return PingResult{};
        return input.results[static_cast<std::size_t>(index)];
    };
    // Workers only ever store 0 or a failure code above 0; anything but 0 is drawn as a
    // host that did not answer, so every scanned slot keeps its cell and its table row.
    const auto answered = [](const PingResult& r) { return r.error == 0; };
    const auto present = [](const PingResult& r) { return r.error != 0 && r.present; };

    std::string page;
    page.reserve(64 * 1024);

    appendPageHead(page);
    appendReportLine(page, R"(<body bgcolor="#FFFFFF"> <FONT face="Arial" size=4> Ping results )" +
                               dotted(input.start) + " - " + dotted(input.end) + ".<br> Date " +
                               input.dateText + "</font><BR><BR>");

    const std::string network = input.start[0] + "." + input.start[1] + "." + input.start[2] + ".";
    int answering = 0;
    int presentOnly = 0;
    appendStatusGrid(page, [&](int n) -> std::optional<GridCell> {
        if (n < input.first || n > input.last)
            return std::nullopt;
        // A single-address scan fills slot 1 but probed the address in the start's last
        // octet: its one cell is labelled with, and links to, that address.
        std::string label = input.rangeMode ? std::to_string(n) : input.start[3];
        const PingResult r = slot(n);
        answering += answered(r) ? 1 : 0;
        presentOnly += present(r) ? 1 : 0;
        return GridCell{answered(r), network + label, std::move(label), GridCell::Link::Black,
                        input.link.shown && present(r)};
    });
    if (input.link.shown)
        appendPresentLegend(page, answering, presentOnly);

    appendResultTableHead(page, input.link.shown);
    for (int n = input.first; n <= input.last; ++n) {
        const PingResult r = slot(n);
        if (input.link.shown)
            appendLinkRow(page, input.link,
                          {r.host, answered(r), present(r), r.time,
                           answered(r) ? std::string_view(r.hostname) : kHostNotResponse, r.mac});
        else if (answered(r))
            appendAnsweredRow(page, r.host, r.time, r.hostname);
        else
            appendNoAnswerRow(page, r.host, kHostNotResponse);
    }
    appendReportLine(page, "</table></font></body></html>");
    return encodePage(std::move(page));
}

} // namespace tessaly
