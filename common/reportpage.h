#pragma once
// What both report pages are made of: their lines, the pieces the range report and the
// advanced report share, the escaping of host names, and the encoder that gives a page the
// character set it declares. The reports themselves (rangescan/core/rangereport.h,
// advscan/core/advreport.h) only put these pieces in order.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The name cells of hosts that did not answer.
inline constexpr std::string_view kHostNotResponse = "Host not response";
inline constexpr std::string_view kNoRouteToHost = "No route to host";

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
};

// The status grid: its table line, eight rows of 32 positions for the numbers 0 to 255,
// and its closing line. cellOf(n) gives the cell of number n, or nothing for no cell.
void appendStatusGrid(std::string& page,
                      const std::function<std::optional<GridCell>(int n)>& cellOf);

// The opening of a result table and its header row (IP, Time, Hostname).
void appendResultTableHead(std::string& page);
// The three lines of a host that answered. The host name is escaped here.
void appendAnsweredRow(std::string& page, std::string_view host, int time,
                       std::string_view hostname);
// The lines of a host that did not answer, reason in its name cell. An empty reason leaves
// the name line out, and the row stays without its closing tags.
void appendNoAnswerRow(std::string& page, std::string_view host, std::string_view reason);

// A text from outside as written into a report: & < > and " replaced by character
// references. Host names come from the network, the advanced report's captions and
// comments from a settings file that may have come from someone else; the other filled-in
// texts are the program's own and go into the page as they are.
std::string escapeHostName(std::string_view name);

// The page in the character set that its second line declares, windows-1251: the
// program's texts are UTF-8; a character that windows-1251 holds becomes its byte, any
// other a numeric character reference ("B\u00fcro" becomes "B&#252;ro"), so nothing is
// lost and the declaration stays true. Bytes that are not UTF-8 at all are kept as they
// are: nothing can tell what they meant.
std::string encodePage(std::string page);

} // namespace tessaly
