/*
 * Builds the HTML of the report pages one line at a time into a string the caller owns, and turns
 * the finished UTF-8 page into the windows-1251 bytes that its head declares. Callers append the
 * head, then a status grid filled cell by cell through a callback, then a result table head and
 * its rows; the row builders pass names through escapeHostName, which makes controls visible
 * before it replaces HTML's special characters. encodePage runs last, over the whole page: it
 * walks the page with decodeUtf8, looks each character up in the windows-1251 table, and writes a
 * numeric reference for any character the table lacks.
 */
#include "common/reportpage.h"

#include "common/showntext.h"

#include <array>
#include <cstdint>

namespace tessaly {

namespace {

// Amber: far from the bluish answering cells, the grey silent ones and the green heading,
// and readable under black text.
constexpr const char* kPresentColour = "#ffcc66";
// Has the same value as the literal colour of answered grid cells and rows; only the legend's
// swatch reads this constant.
constexpr const char* kAnsweringColour = "#bbbbee";

} // namespace

// The maker is asked only when there is an address and only when the callback is set:
// "aa:bb:cc:dd:ee:ff" with a maker of "Maker" gives "aa:bb:cc:dd:ee:ff Maker".
std::string LinkColumns::hardwareText(std::string_view mac) const
{
    if (mac.empty())
        return {};
    std::string text(mac);
    const std::string name = maker ? maker(mac) : std::string();
    if (!name.empty())
        text += " " + name;
    return text;
}

void appendReportLine(std::string& page, std::string_view text)
{
    page.append(text);
    page.append("\r\n");
}

void appendPageHead(std::string& page)
{
    appendReportLine(page, "<HTML><HEAD> ");
    appendReportLine(
        page, R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=WINDOWS-1251">)");
    appendReportLine(page, "<TITLE>Title</TITLE></HEAD>");
}

// Each number 32*r+c from 0 to 255 is asked for once, row by row. A number without a cell writes
// nothing, so its row holds fewer cells.
void appendStatusGrid(std::string& page,
                      const std::function<std::optional<GridCell>(int n)>& cellOf)
{
    appendReportLine(page, R"(<table width="640" border="0" cellpadding="0" cellspacing="1"> )");
    std::string link;
    for (int r = 0; r < 8; ++r) {
        appendReportLine(page, R"(<tr width="640">)");
        for (int c = 0; c < 32; ++c) {
            const std::optional<GridCell> cell = cellOf(32 * r + c);
            if (!cell)
                continue;
            // A present cell takes the amber colour whatever its answered flag says; otherwise
            // answered picks bluish over grey.
            if (cell->present)
                appendReportLine(page, std::string(R"(<td  style="background-color:)") +
                                           kPresentColour + R"(;font-weight: bold;" width="20">)");
            else
                appendReportLine(
                    page,
                    cell->answered
                        ? R"(<td  style="background-color:#bbbbee;font-weight: bold;" width="20">)"
                        : R"(<td  style="background-color:#eeeeee;font-weight: bold;" width="20">)");
            // The string is reused across cells. The label follows a literal full stop, so a label
            // of "5" shows as ".5".
            link =
                cell->link == GridCell::Link::Black
                    ? R"(<a style="font:11px Helvetica, Verdana, Arial, sans-serif; text-decoration:underline;color:#000000; text-decoration: none" href=")"
                    : R"(<a style="font:11px Helvetica, Verdana, Arial, sans-serif; text-decoration: none; " href=")";
            link += cell->address;
            link += R"(">.)";
            link += cell->label;
            link += "</a><td>";
            appendReportLine(page, link);
        }
        appendReportLine(page, "</tr>");
    }
    appendReportLine(page, "</table><br>");
}

// Without the hardware column the table is half as wide and the header row closes after Hostname;
// with the column, the row closes after the fourth heading instead.
void appendResultTableHead(std::string& page, bool hardwareColumn)
{
    appendReportLine(page,
                     hardwareColumn
                         ? R"(<table width="640" border="0" cellpadding="0" cellspacing="1"> )"
                         : R"(<table width="320" border="0" cellpadding="0" cellspacing="1"> )");
    appendReportLine(
        page,
        R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif; halign=center;background-color:#aaffaa;font-weight: bold;"><td width="120"> IP <td>)");
    appendReportLine(page, R"(    <td width="20">Time<td>)");
    if (!hardwareColumn) {
        appendReportLine(page, R"(    <td width="150">Hostname </td></tr>)");
        return;
    }
    appendReportLine(page, R"(    <td width="150">Hostname </td>)");
    appendReportLine(page, std::string(R"(    <td width="320">)") +
                               std::string(kHardwareAddressHeading) + " </td></tr>");
}

void appendPresentLegend(std::string& page, int answering, int present)
{
    // A span of four non-breaking spaces in the given colour, so each count sits beside a sample
    // of its cell colour.
    const auto swatch = [](std::string_view colour) {
        return std::string(R"(<span style="background-color:)") + std::string(colour) +
               R"(;">&nbsp;&nbsp;&nbsp;&nbsp;</span> )";
    };
    appendReportLine(page, R"(<FONT face="Arial" size=2>)" + swatch(kAnsweringColour) +
                               "Answering: " + std::to_string(answering) + " &nbsp; " +
                               swatch(kPresentColour) + std::string(kPresentNoEcho) + ": " +
                               std::to_string(present) + "</font><BR><BR>");
}

void appendLinkRow(std::string& page, const LinkColumns& link, const LinkRow& row)
{
    std::string line =
        R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color:)";
    // answered wins over present: a row with both flags is bluish and shows its time and name.
    // present alone gives amber, and neither flag gives grey without bold.
    line += row.answered  ? "#bbbbee;font-weight: bold"
            : row.present ? std::string(kPresentColour) + ";font-weight: bold"
                          : "#eeeeee";
    line += R"(;"><td width="120"> )";
    line += escapeHostName(row.host);
    line += " <td>";
    appendReportLine(page, line);
    appendReportLine(page, R"(    <td width="20">)" +
                               (row.answered ? std::to_string(row.time) : std::string()) + "<td>");
    // A present device that did not answer always shows kPresentNoEcho, even when a reason was
    // passed.
    const std::string_view name = row.answered  ? row.nameOrReason
                                  : row.present ? kPresentNoEcho
                                                : row.nameOrReason;
    appendReportLine(page, R"(    <td width="150">)" + escapeHostName(name) + " </td>");
    // The address and its maker go through escapeHostName as well, because the maker text comes
    // from the callback and not from the program.
    appendReportLine(page, R"(    <td width="320">)" + escapeHostName(link.hardwareText(row.mac)) +
                               " </td></tr>");
}

void appendAnsweredRow(std::string& page, std::string_view host, int time,
                       std::string_view hostname)
{
    std::string line =
        R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color:#bbbbee;font-weight: bold;"><td width="120"> )";
    line += host;
    line += " <td>";
    appendReportLine(page, line);
    appendReportLine(page, R"(    <td width="20">)" + std::to_string(time) + "<td>");
    appendReportLine(page, R"(    <td width="150">)" + escapeHostName(hostname) + " </td></tr>");
}

void appendNoAnswerRow(std::string& page, std::string_view host, std::string_view reason)
{
    std::string line =
        R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color:#eeeeee;"> <td width="120"> )";
    line += host;
    line += " <td>";
    appendReportLine(page, line);
    appendReportLine(page, R"(    <td width="20"><td>)");
    if (reason.empty())
        return;
    line = R"(    <td width="150"> )";
    line += reason;
    line += " </td></tr>";
    appendReportLine(page, line);
}

std::string escapeHostName(std::string_view text)
{
    // Controls that would turn the text around, or hide part of it, are shown.
    const std::string name = withVisibleControls(text);
    // Escaping runs after withVisibleControls, so whatever it writes out for a control also has &
    // < > and " replaced. The reserve fits the usual case of no replacements.
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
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

namespace {

// The characters of windows-1251's bytes 0x80 to 0xFF; 0 where a byte stands for none.
constexpr std::array<char16_t, 128> kWindows1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, //
};

// The windows-1251 byte of a character above ASCII, or nullopt when it has none.
std::optional<char> windows1251Byte(char32_t ch)
{
    // The table holds 0 for bytes that stand for no character, so a character of 0 must be refused
    // here or it would match one of them. Values above 0xFFFF cannot appear in a char16_t table.
    if (ch == 0 || ch > 0xFFFF)
        return std::nullopt;
    // A linear search of the 128 entries; a match at index i gives the byte 0x80 + i.
    for (std::size_t i = 0; i < kWindows1251.size(); ++i) {
        if (kWindows1251[i] == ch)
            return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

} // namespace

// at must lie inside text, because text[at] is read without a check.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t ch = 0;
    char32_t smallest = 0;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms;
    // leads above 0xF4 could only give values beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, ch = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, ch = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, ch = lead & 0x07, smallest = 0x10000;
    } else {
        return {0, 0};
    }
    // A sequence cut off by the end of text fails here, before any continuation byte is read.
    if (at + length > text.size())
        return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return {0, 0};
        // Each continuation byte adds six bits: C3 BC gives 0x03 << 6 | 0x3C = 0xFC, which is 252.
        ch = (ch << 6) | (next & 0x3F);
    }
    // smallest rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (ch < smallest || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
        return {0, 0};
    return {ch, length};
}

std::string encodePage(std::string page)
{
    std::size_t at = 0;
    // Skips the ASCII prefix. When the prefix reaches the end, the page comes back unchanged.
    while (at < page.size() && static_cast<unsigned char>(page[at]) < 0x80)
        ++at;
    if (at == page.size())
        return page; // plain ASCII, as nearly every page is

    std::string out = page.substr(0, at);
    // Leaves room for numeric references, which are longer than the bytes they replace: the two
    // bytes of ü become the six of "&#252;".
    out.reserve(page.size() + page.size() / 8);
    while (at < page.size()) {
        const auto byte = static_cast<unsigned char>(page[at]);
        if (byte < 0x80) {
            out += page[at++];
            continue;
        }
        const auto [ch, length] = decodeUtf8(page, at);
        // A byte that starts no well-formed sequence is copied alone, so a well-formed sequence
        // right after it is still decoded.
        if (length == 0) {
            out += page[at++];
            continue;
        }
        at += length;
        if (const std::optional<char> mapped = windows1251Byte(ch)) {
            out += *mapped;
        } else {
            // The reference uses the code point in decimal, which keeps a character that
            // windows-1251 lacks while the declared charset stays true.
            out += "&#";
            out += std::to_string(static_cast<std::uint32_t>(ch));
            out += ';';
        }
    }
    return out;
}

} // namespace tessaly
