// The advanced scan's combined report page, line by line.

#include "advscan/core/advreport.h"
#include "probe/errorcodes.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace tessaly;

namespace {

// The literal pieces of the page.
constexpr std::string_view kHtmlHead = "<HTML><HEAD> ";
// The meta, title and heading pieces are each compared as a whole line; head() puts kDate between
// kHeading and kHeadingEnd.
constexpr std::string_view kMeta =
    R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=WINDOWS-1251">)";
constexpr std::string_view kTitle = "<TITLE>Title</TITLE></HEAD>";
constexpr std::string_view kHeading =
    R"(<body bgcolor="#FFFFFF"> <FONT face="Arial" size=6> Ping results .<br> Date )";
constexpr std::string_view kHeadingEnd = "</font><BR><BR>";
// kGridNet opens a network's caption above its grid and kTableNet the same caption above its
// result table; both go on as caption, " - ", comment and kNetEnd.
constexpr std::string_view kGridNet = R"(<br> <FONT face="Arial" size=4> )";
constexpr std::string_view kTableNet = R"(<br> <FONT face="Arial" weight=bold size=4> )";
constexpr std::string_view kDash = " - ";
constexpr std::string_view kNetEnd = "<br></font><BR>";
constexpr std::string_view kGridTable =
    R"(<table width="640" border="0" cellpadding="0" cellspacing="1"> )";
constexpr std::string_view kGridRow = R"(<tr width="640">)";
// The blue cell and link mark a host that answered (error 0); the grey pair marks a host with a
// failure code, as the tests show for time-outs, unreachable hosts and HostNotFound.
constexpr std::string_view kCellBlue =
    R"(<td  style="background-color:#bbbbee;font-weight: bold;" width="20">)";
constexpr std::string_view kCellGrey =
    R"(<td  style="background-color:#eeeeee;font-weight: bold;" width="20">)";
constexpr std::string_view kLinkBlue =
    R"(<a style="font:11px Helvetica, Verdana, Arial, sans-serif; text-decoration:underline;color:#000000; text-decoration: none" href=")";
constexpr std::string_view kLinkGrey =
    R"(<a style="font:11px Helvetica, Verdana, Arial, sans-serif; text-decoration: none; " href=")";
constexpr std::string_view kLinkMid = R"(">.)";
constexpr std::string_view kLinkEnd = "</a><td>";
constexpr std::string_view kRowEnd = "</tr>";
constexpr std::string_view kGridEnd = "</table><br>";
// A result table is the table tag and three header lines, then three lines per host: its row, its
// time and its name or failure.
constexpr std::string_view kResultTable =
    R"(<table width="320" border="0" cellpadding="0" cellspacing="1"> )";
constexpr std::string_view kHeaderIp =
    R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif; halign=center;background-color:#aaffaa;font-weight: bold;"><td width="120"> IP <td>)";
constexpr std::string_view kHeaderTime = R"(    <td width="20">Time<td>)";
constexpr std::string_view kHeaderName = R"(    <td width="150">Hostname </td></tr>)";
// kRowBlue starts an answering host's row; kTimeLead and kTimeEnd wrap its time, and kNameLead and
// kNameEnd its looked-up name, with nothing between them when the name is empty.
constexpr std::string_view kRowBlue =
    R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color:#bbbbee;font-weight: bold;"><td width="120"> )";
constexpr std::string_view kHostEnd = " <td>";
constexpr std::string_view kTimeLead = R"(    <td width="20">)";
constexpr std::string_view kTimeEnd = "<td>";
constexpr std::string_view kNameLead = R"(    <td width="150">)";
constexpr std::string_view kNameEnd = " </td></tr>";
// kRowGrey starts a row of a host that did not answer, and it differs from kRowBlue by a space
// before its first cell too; kNoTime follows, then kTimedOut for TimedOut or kNoRoute for
// DestHostUnreachable.
constexpr std::string_view kRowGrey =
    R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color:#eeeeee;"> <td width="120"> )";
constexpr std::string_view kNoTime = R"(    <td width="20"><td>)";
constexpr std::string_view kTimedOut = R"(    <td width="150"> Host not response </td></tr>)";
constexpr std::string_view kNoRoute = R"(    <td width="150"> No route to host </td></tr>)";
constexpr std::string_view kTableEnd = "</table>";
constexpr std::string_view kPageEnd = "</font></body></html>";

// The pieces the range report shares have the same lengths there.
static_assert(kCellBlue.size() == 68 && kCellGrey.size() == 68 && kLinkBlue.size() == 129);
static_assert(kHeaderIp.size() == 143 && kRowBlue.size() == 121 && kRowGrey.size() == 104);
static_assert(kTimedOut.size() == 49 && kNoTime.size() == 23);

// Passed to buildAdvancedReport as it is and expected unchanged in the heading line.
constexpr const char* kDate = "16.12.2026 20:45:34";

// Joins the pieces into one string, so each expected line, even one of a single piece, is built
// the same way.
std::string cat(std::initializer_list<std::string_view> pieces)
{
    std::string s;
    for (auto p : pieces)
        s += p;
    return s;
}

// Ends every line with CRLF, the last one included, so the expected page always ends with a line
// end.
std::string page(std::vector<std::string> lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    return s;
}

// Compares line by line first, so that a failure names the line that differs.
void expectPage(const std::string& actual, const std::vector<std::string>& expected)
{
    // Splits at each CRLF; text after the last CRLF is not counted as a line here and shows only
    // in the whole-text compare below.
    std::vector<std::string> got;
    for (std::size_t at = 0, eol; (eol = actual.find("\r\n", at)) != std::string::npos;
         at = eol + 2)
        got.push_back(actual.substr(at, eol - at));
    // A failed ASSERT ends the test, so the loop below never indexes past the shorter vector.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
    // The whole-text compare catches what the split hides, such as text after the last line end.
    EXPECT_EQ(actual, page(expected));
}

// A network of caption, comment and the three leading octets as text; the sixth field is "0" in
// every entry built here.
NetworkEntry net(std::string caption, std::string comment, std::string a, std::string b,
                 std::string c)
{
    return {std::move(caption), std::move(comment), std::move(a), std::move(b), std::move(c), "0"};
}

// Adds a row for host a.b.c.n, with its address both as text and as the numbers ip1 to ip4.
void add(ResultTable& table, int a, int b, int c, int n, int time, std::string name, int error)
{
    PingRow row;
    row.host = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
               std::to_string(n);
    row.time = time;
    row.hostname = std::move(name);
    row.error = error;
    row.ip1 = static_cast<std::int16_t>(a);
    row.ip2 = static_cast<std::int16_t>(b);
    row.ip3 = static_cast<std::int16_t>(c);
    row.ip4 = static_cast<std::int16_t>(n);
    table.addRow(row);
}

// The four lines every page opens with, dated kDate.
std::vector<std::string> head()
{
    return {cat({kHtmlHead}), cat({kMeta}), cat({kTitle}), cat({kHeading, kDate, kHeadingEnd})};
}

// The five lines above a network's result table: its caption line, the table tag and the three
// header lines.
std::vector<std::string> tableHead(std::string_view caption, std::string_view comment)
{
    return {cat({kTableNet, caption, kDash, comment, kNetEnd}), cat({kResultTable}),
            cat({kHeaderIp}), cat({kHeaderTime}), cat({kHeaderName})};
}

// One network: host 1 answered, host 2 timed out, hosts 3 to 255 unreachable.
TEST(AdvancedReport, officeNetwork_isExactlyThePage)
{
    // Rows go in from 255 down to 1; the report's order from 1 up comes from sort(), not from the
    // order of insertion.
    ResultTable table;
    for (int n = 255; n >= 3; --n)
        add(table, 192, 168, 0, n, 0, "", codes::DestHostUnreachable);
    add(table, 192, 168, 0, 2, 0, "", codes::TimedOut);
    add(table, 192, 168, 0, 1, 3, "gw", 0);
    table.sort();

    auto expected = head();
    expected.push_back(cat({kGridNet, "192.168.0.0", kDash, "office", kNetEnd}));
    expected.push_back(cat({kGridTable}));
    // Eight rows of 32 cells cover hosts 0 to 255: row 0 holds 31 cells because host 0 is skipped,
    // and row 7 runs from 224 to 255.
    for (int r = 0; r < 8; ++r) {
        expected.push_back(cat({kGridRow}));
        for (int n = 32 * r; n < 32 * r + 32; ++n) {
            if (n == 0)
                continue; // host 0 is never probed: no cell
            const std::string label = std::to_string(n);
            // Only host 1 answered (error 0, time 3, name "gw"), so its cell alone is blue and
            // hosts 2 to 255 are grey.
            const bool blue = n == 1;
            expected.push_back(cat({blue ? kCellBlue : kCellGrey}));
            expected.push_back(cat(
                {blue ? kLinkBlue : kLinkGrey, "192.168.0.", label, kLinkMid, label, kLinkEnd}));
        }
        expected.push_back(cat({kRowEnd}));
    }
    expected.push_back(cat({kGridEnd}));
    for (auto& l : tableHead("192.168.0.0", "office"))
        expected.push_back(l);
    for (std::string l :
         {cat({kRowBlue, "192.168.0.1", kHostEnd}), cat({kTimeLead, "3", kTimeEnd}),
          cat({kNameLead, "gw", kNameEnd}), cat({kRowGrey, "192.168.0.2", kHostEnd}),
          cat({kNoTime}), cat({kTimedOut})})
        expected.push_back(l);
    // The 253 unreachable hosts give three lines each: row, empty time and kNoRoute.
    for (int n = 3; n <= 255; ++n) {
        expected.push_back(cat({kRowGrey, "192.168.0." + std::to_string(n), kHostEnd}));
        expected.push_back(cat({kNoTime}));
        expected.push_back(cat({kNoRoute}));
    }
    expected.push_back(cat({kTableEnd}));
    expected.push_back(cat({kPageEnd}));

    // The octets "192", "168" and "0" pick the table's rows that belong to this network.
    expectPage(buildAdvancedReport({net("192.168.0.0", "office", "192", "168", "0")}, table, kDate),
               expected);
}

// Two networks (grids first, then tables, in list order, not table order), an empty
// comment, an answer without a looked-up name, another failure code, a name with markup,
// a code below 0, and a network whose octet text is no number, with markup in its caption
// and comment, escaped like host names.
TEST(AdvancedReport, severalNetworks_gridsThenTablesInListOrder)
{
    ResultTable table;
    add(table, 10, 1, 2, 1, 1, "b1", 0);
    add(table, 10, 1, 1, 5, 0, "", 0);
    add(table, 10, 1, 1, 6, 0, "", codes::HostNotFound);
    add(table, 10, 1, 1, 7, 12, R"(a<b&"c">)", 0);
    add(table, 10, 1, 1, 40, 0, "", -1);
    add(table, 10, 9, 9, 1, 1, "not listed", 0);
    table.sort();

    const std::vector<NetworkEntry> list = {
        net("10.1.2.0", "lab", "10", "1", "2"),
        net("10.1.1.0", "", "10", "1", "1"),
        net("<bad>", "R&D <2>", "10", "1x", "1"),
    };

    // Adds the rows from `from` to 7 as empty ones: the row line and its end line with no cell
    // between.
    auto emptyRows = [](std::vector<std::string>& out, int from) {
        for (int r = from; r < 8; ++r) {
            out.push_back(cat({kGridRow}));
            out.push_back(cat({kRowEnd}));
        }
    };
    auto expected = head();
    // grid of 10.1.2.0
    expected.push_back(cat({kGridNet, "10.1.2.0", kDash, "lab", kNetEnd}));
    expected.push_back(cat({kGridTable}));
    expected.push_back(cat({kGridRow}));
    expected.push_back(cat({kCellBlue}));
    expected.push_back(cat({kLinkBlue, "10.1.2.1", kLinkMid, "1", kLinkEnd}));
    expected.push_back(cat({kRowEnd}));
    // Row 0 holds the only cell, host 1, so rows 1 to 7 are empty.
    emptyRows(expected, 1);
    expected.push_back(cat({kGridEnd}));
    // grid of 10.1.1.0: empty comment, 5 blue, 6 grey, 7 blue, 40 nothing
    expected.push_back(cat({kGridNet, "10.1.1.0", kDash, kNetEnd}));
    expected.push_back(cat({kGridTable}));
    expected.push_back(cat({kGridRow}));
    expected.push_back(cat({kCellBlue}));
    expected.push_back(cat({kLinkBlue, "10.1.1.5", kLinkMid, "5", kLinkEnd}));
    expected.push_back(cat({kCellGrey}));
    expected.push_back(cat({kLinkGrey, "10.1.1.6", kLinkMid, "6", kLinkEnd}));
    expected.push_back(cat({kCellBlue}));
    expected.push_back(cat({kLinkBlue, "10.1.1.7", kLinkMid, "7", kLinkEnd}));
    expected.push_back(cat({kRowEnd}));
    // Host 40, with code -1, falls in row 1 (32 to 63) but gets no cell, so rows 1 to 7 stay
    // empty.
    emptyRows(expected, 1);
    expected.push_back(cat({kGridEnd}));
    // grid of the network whose octets are no numbers: nothing matches
    expected.push_back(cat({kGridNet, "&lt;bad&gt;", kDash, "R&amp;D &lt;2&gt;", kNetEnd}));
    expected.push_back(cat({kGridTable}));
    emptyRows(expected, 0);
    expected.push_back(cat({kGridEnd}));
    // tables
    for (std::vector<std::string> part : {
             tableHead("10.1.2.0", "lab"),
             {cat({kRowBlue, "10.1.2.1", kHostEnd}), cat({kTimeLead, "1", kTimeEnd}),
              cat({kNameLead, "b1", kNameEnd}), cat({kTableEnd})},
             tableHead("10.1.1.0", ""),
             {cat({kRowBlue, "10.1.1.5", kHostEnd}), cat({kTimeLead, "0", kTimeEnd}),
              cat({kNameLead, kNameEnd}),
              // another failure code: two lines, no name line
              cat({kRowGrey, "10.1.1.6", kHostEnd}), cat({kNoTime}),
              cat({kRowBlue, "10.1.1.7", kHostEnd}), cat({kTimeLead, "12", kTimeEnd}),
              cat({kNameLead, "a&lt;b&amp;&quot;c&quot;&gt;", kNameEnd}), cat({kTableEnd})},
             tableHead("&lt;bad&gt;", "R&amp;D &lt;2&gt;"),
             {cat({kTableEnd}), cat({kPageEnd})},
         })
        expected.insert(expected.end(), part.begin(), part.end());

    expectPage(buildAdvancedReport(list, table, kDate), expected);
}

// With no networks there is no grid and no table: only the four head lines and the page end.
TEST(AdvancedReport, noNetworks_headingAndEndOnly)
{
    auto expected = head();
    expected.push_back(cat({kPageEnd}));
    expectPage(buildAdvancedReport({}, ResultTable{}, kDate), expected);
}

} // namespace

// A network of the link: an answering host and a present device carry hardware
// addresses; a time-out and a failure without words of its own carry none.
TEST(AdvancedReport, linkShown_presentDevicesAndHardwareAddresses)
{
    // Every row lies in 10.4.4.x and carries a hardware address and a present flag besides the
    // usual fields.
    ResultTable table;
    const auto addLink = [&table](int n, int time, std::string name, int error, std::string mac,
                                  bool present) {
        PingRow row;
        row.host = "10.4.4." + std::to_string(n);
        row.time = time;
        row.hostname = std::move(name);
        row.error = error;
        row.ip1 = 10, row.ip2 = 4, row.ip3 = 4, row.ip4 = static_cast<std::int16_t>(n);
        row.mac = std::move(mac);
        row.present = present;
        table.addRow(row);
    };
    // Host 10 timed out but is present, host 11 timed out and is absent, host 20 answered and host
    // 30 failed with HostNotFound; the expected table below shows each case.
    addLink(10, 0, "", codes::TimedOut, "b8:27:eb:44:04:10", true);
    addLink(11, 0, "", codes::TimedOut, "", false);
    addLink(20, 2, "pi", 0, "b8:27:eb:44:04:20", false);
    addLink(30, 0, "", codes::HostNotFound, "", false);
    const std::vector<NetworkEntry> networks{net("Lab", "devices", "10", "4", "4")};

    const std::string plain = buildAdvancedReport(networks, table, kDate);
    LinkColumns link;
    // The maker lookup gives the same name for any address, so each shown hardware address is
    // followed by it.
    link.maker = [](std::string_view) { return std::string("Raspberry Pi"); };
    // While shown is false, a maker lookup changes nothing: the page equals the plain one.
    EXPECT_EQ(buildAdvancedReport(networks, table, kDate, link), plain); // not shown

    link.shown = true;
    const std::string shown = buildAdvancedReport(networks, table, kDate, link);
    const std::string row =
        R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color:)";
    // With the link shown the table is 640 wide and has a fourth column: the header's name line no
    // longer ends the row, the hardware address line does, and each host row gains that line.
    const std::string expectedTable = page({
        R"(<table width="640" border="0" cellpadding="0" cellspacing="1"> )",
        cat({kHeaderIp}),
        cat({kHeaderTime}),
        R"(    <td width="150">Hostname </td>)",
        R"(    <td width="320">Hardware address </td></tr>)",
        row + R"(#ffcc66;font-weight: bold;"><td width="120"> 10.4.4.10 <td>)",
        R"(    <td width="20"><td>)",
        R"(    <td width="150">Present, no echo reply </td>)",
        R"(    <td width="320">b8:27:eb:44:04:10 Raspberry Pi </td></tr>)",
        row + R"(#eeeeee;"><td width="120"> 10.4.4.11 <td>)",
        R"(    <td width="20"><td>)",
        R"(    <td width="150">Host not response </td>)",
        R"(    <td width="320"> </td></tr>)",
        row + R"(#bbbbee;font-weight: bold;"><td width="120"> 10.4.4.20 <td>)",
        R"(    <td width="20">2<td>)",
        R"(    <td width="150">pi </td>)",
        R"(    <td width="320">b8:27:eb:44:04:20 Raspberry Pi </td></tr>)",
        row + R"(#eeeeee;"><td width="120"> 10.4.4.30 <td>)",
        R"(    <td width="20"><td>)",
        R"(    <td width="150"> </td>)",
        R"(    <td width="320"> </td></tr>)",
        "</table>",
    });
    // Only this table is looked for within the page, not the whole page.
    EXPECT_NE(shown.find(expectedTable), std::string::npos) << shown;
    // The present host's grid cell takes the orange colour but the grey link style, and its link
    // target is the bare address.
    EXPECT_NE(
        shown.find(page({
            R"(<td  style="background-color:#ffcc66;font-weight: bold;" width="20">)",
            R"(<a style="font:11px Helvetica, Verdana, Arial, sans-serif; text-decoration: none; " href="10.4.4.10">.10</a><td>)",
        })),
        std::string::npos);
    // The legend under the grid, with the grid's counts apart.
    EXPECT_NE(shown.find("</table><br>\r\n<FONT face=\"Arial\" size=2><span "
                         "style=\"background-color:#bbbbee;\">&nbsp;&nbsp;&nbsp;&nbsp;</span> "
                         "Answering: 1 &nbsp; <span style=\"background-color:#ffcc66;\">"
                         "&nbsp;&nbsp;&nbsp;&nbsp;</span> Present, no echo reply: 1</font>"),
              std::string::npos)
        << shown;
}
