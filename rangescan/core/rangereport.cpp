#include "rangescan/core/rangereport.h"

#include <string_view>

namespace tessaly {

void appendReportLine(std::string& page, std::string_view text)
{
    page.append(text);
    page.append("\r\n");
}

void appendResultTableHead(std::string& page)
{
    appendReportLine(page, R"(<table width="320" border="0" cellpadding="0" cellspacing="1"> )");
    appendReportLine(
        page,
        R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif; halign=center;background-color=#aaffaa;font-weight: bold;"><td width="120"> IP <td>)");
    appendReportLine(page, R"(    <td width="20">Time<td>)");
    appendReportLine(page, R"(    <td width="150">Hostname </td></tr>)");
}

namespace {

void line(std::string& page, std::string_view text)
{
    appendReportLine(page, text);
}

std::string dotted(const std::array<std::string, 4>& octets)
{
    return octets[0] + "." + octets[1] + "." + octets[2] + "." + octets[3];
}

} // namespace

std::string escapeHostName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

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

    std::string page;
    page.reserve(64 * 1024);

    line(page, "<HTML><HEAD> ");
    line(page, R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=WINDOWS-1251">)");
    line(page, "<TITLE>Title</TITLE></HEAD>");
    line(page, R"(<body bgcolor="#FFFFFF"> <FONT face="Arial" size=4> Ping results )" +
                   dotted(input.start) + " - " + dotted(input.end) + ".<br> Date " +
                   input.dateText + "</font><BR><BR>");
    line(page, R"(<table width="640" border="0" cellpadding="0" cellspacing="1"> )");

    const std::string network = input.start[0] + "." + input.start[1] + "." + input.start[2] + ".";
    for (int r = 0; r < 8; ++r) {
        line(page, R"(<tr width="640">)");
        for (int c = 0; c < 32; ++c) {
            const int n = 32 * r + c;
            if (n < input.first || n > input.last)
                continue;
            // A single-address scan fills slot 1 but probed the address in IP1_4: its one
            // cell is labelled with, and links to, that address.
            const std::string label = input.rangeMode ? std::to_string(n) : input.start[3];
            line(page,
                 answered(slot(n))
                     ? R"(<td  style="background-color=#bbbbee;font-weight: bold;" width="20">)"
                     : R"(<td  style="background-color=#eeeeee;font-weight: bold;" width="20">)");
            line(
                page,
                R"(<a style="font:11px Helvetica, Verdana, Arial, sans-serif; text-decoration:underline;color:#000000; text-decoration: none" href=")" +
                    network + label + R"(">.)" + label + "</a><td>");
        }
        line(page, "</tr>");
    }
    line(page, "</table><br>");

    appendResultTableHead(page);
    for (int n = input.first; n <= input.last; ++n) {
        const PingResult r = slot(n);
        if (answered(r)) {
            line(
                page,
                R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color=#bbbbee;font-weight: bold;"><td width="120"> )" +
                    r.host + " <td>");
            line(page, R"(    <td width="20">)" + std::to_string(r.time) + "<td>");
            line(page, R"(    <td width="150">)" + escapeHostName(r.hostname) + " </td></tr>");
        } else {
            line(
                page,
                R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color=#eeeeee;"> <td width="120"> )" +
                    r.host + " <td>");
            line(page, R"(    <td width="20"><td>)");
            line(page, R"(    <td width="150"> Host not response </td></tr>)");
        }
    }
    line(page, "</table></font></body></html>");
    return page;
}

} // namespace tessaly
