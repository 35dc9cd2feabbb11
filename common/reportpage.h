#pragma once
// What both report pages are made of: their lines, the pieces the range report and the
// advanced report share, the escaping of host names, and the encoder that gives a page the
// character set it declares. The reports themselves (rangescan/core/rangereport.h,
// advscan/core/advreport.h) only put these pieces in order.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly {

// The name cells of hosts that did not answer.
inline constexpr std::string_view kHostNotResponse = "Host not response";
inline constexpr std::string_view kNoRouteToHost = "No route to host";
// The name cell of a device that answered address resolution but not the echo.
inline constexpr std::string_view kPresentNoEcho = "Present, no echo reply";
// The heading of the column that the reports gain when they show the link.
inline constexpr std::string_view kHardwareAddressHeading = "Hardware address";

// What a report shows of the link when the scan looked at it: present devices in a colour
// of their own, and a column with every row's hardware address and its maker. Not shown,
// the pages are as they always were.
struct LinkColumns
{
    bool shown = false;
    // The maker of a hardware address ("aa:bb:cc:dd:ee:ff"); empty when unknown. Asked only
    // for rows that carry an address. May be empty itself: no makers then.
    std::function<std::string(std::string_view mac)> maker;

    // "aa:bb:cc:dd:ee:ff Maker", the address alone when the maker is unknown, or empty.
    std::string hardwareText(std::string_view mac) const;
};

// Appends one line of a page; every line ends with CR LF, whatever platform reads the file.
void appendReportLine(std::string& page, std::string_view text);

// The first three lines of both pages: the head, the character set, the title.
void appendPageHead(std::string& page);

// One cell of a status grid: its colour, the address it links to and its label.
struct GridCell
{
    // The colour of a cell's link: black, or the browser's own link colour. The range
    // report draws every link black; the advanced report only those of bluish cells.
    enum class Link
    {
        Black,
        BrowserColour,
    };

    bool answered = false; // bluish cell; grey otherwise
    std::string address;   // link target, the host's dotted address
    std::string label;     // shown after a full stop: ".5"
    Link link = Link::Black;
    bool present = false; // a device that ignored the echo: a colour of its own
};

// The status grid: its table line, eight rows of 32 positions for the numbers 0 to 255,
// and its closing line. cellOf(n) gives the cell of number n, or nothing for no cell.
void appendStatusGrid(std::string& page,
                      const std::function<std::optional<GridCell>(int n)>& cellOf);

// The opening of a result table and its header row (IP, Time, Hostname). With the link
// shown the table is wider and the row ends in a fourth heading, kHardwareAddressHeading.
void appendResultTableHead(std::string& page, bool hardwareColumn = false);
// The legend under a status grid of a report that shows the link: the colour of answering
// hosts and of present devices, each with its count in the grid.
void appendPresentLegend(std::string& page, int answering, int present);
// The four lines of a row of a report that shows the link, each cell closed: an answering
// host as appendAnsweredRow, a present device in its own colour with kPresentNoEcho, any
// other host grey with its reason; the last cell holds the escaped hardwareText.
struct LinkRow
{
    std::string_view host;
    bool answered = false;
    bool present = false;
    int time = 0;
    std::string_view nameOrReason; // host name when answered, else the reason (may be empty)
    std::string_view mac;
};
void appendLinkRow(std::string& page, const LinkColumns& link, const LinkRow& row);
// The three lines of a host that answered. The host name is escaped here.
void appendAnsweredRow(std::string& page, std::string_view host, int time,
                       std::string_view hostname);
// The lines of a host that did not answer, reason in its name cell. An empty reason leaves
// the name line out, and the row stays without its closing tags.
void appendNoAnswerRow(std::string& page, std::string_view host, std::string_view reason);

// A text from outside as written into a report: & < > and " replaced by character
// references. Host names come from the network, the advanced report's captions and
// comments from a settings file that may have come from someone else; the other filled-in
// texts are the program's own and go into the page as they are. Controls, and those that
// change the direction of text, are written out as "\u202e" (showntext.h).
std::string escapeHostName(std::string_view name);

// The page in the character set that its second line declares, windows-1251: the
// program's texts are UTF-8; a character that windows-1251 holds becomes its byte, any
// other a numeric character reference ("B\u00fcro" becomes "B&#252;ro"), so nothing is
// lost and the declaration stays true. Bytes that are not UTF-8 at all are kept as they
// are: nothing can tell what they meant.
std::string encodePage(std::string page);

// Decodes the UTF-8 sequence at text[at]: its character and length, or a length of 0 when
// the bytes there are no well-formed sequence (a stray continuation byte, a cut sequence,
// an overlong form, a surrogate, a value above U+10FFFF).
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text, std::size_t at);

} // namespace tessaly
