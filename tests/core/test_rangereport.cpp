// The range report page, line by line, and the writing of the report file.

#include "common/files.h"
#include "probe/errorcodes.h"
#include "rangescan/core/rangereport.h"
#include "settingsfiles.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tessaly;

namespace {

// The literal pieces of the page, each with the length the page format gives it.
constexpr std::string_view kHtmlHead = "<HTML><HEAD> ";
constexpr std::string_view kMeta =
    R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=WINDOWS-1251">)";
constexpr std::string_view kTitle = "<TITLE>Title</TITLE></HEAD>";
constexpr std::string_view kHeading =
    R"(<body bgcolor="#FFFFFF"> <FONT face="Arial" size=4> Ping results )";
constexpr std::string_view kDash = " - ";
constexpr std::string_view kDateLead = ".<br> Date ";
constexpr std::string_view kHeadingEnd = "</font><BR><BR>";
constexpr std::string_view kGridTable =
    R"(<table width="640" border="0" cellpadding="0" cellspacing="1"> )";
constexpr std::string_view kGridRow = R"(<tr width="640">)";
constexpr std::string_view kCellBlue =
    R"(<td  style="background-color:#bbbbee;font-weight: bold;" width="20">)";
constexpr std::string_view kCellGrey =
    R"(<td  style="background-color:#eeeeee;font-weight: bold;" width="20">)";
constexpr std::string_view kLinkLead =
    R"(<a style="font:11px Helvetica, Verdana, Arial, sans-serif; text-decoration:underline;color:#000000; text-decoration: none" href=")";
constexpr std::string_view kLinkMid = R"(">.)";
constexpr std::string_view kLinkEnd = "</a><td>";
constexpr std::string_view kRowEnd = "</tr>";
constexpr std::string_view kGridEnd = "</table><br>";
constexpr std::string_view kResultTable =
    R"(<table width="320" border="0" cellpadding="0" cellspacing="1"> )";
constexpr std::string_view kHeaderIp =
    R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif; halign=center;background-color:#aaffaa;font-weight: bold;"><td width="120"> IP <td>)";
constexpr std::string_view kHeaderTime = R"(    <td width="20">Time<td>)";
constexpr std::string_view kHeaderName = R"(    <td width="150">Hostname </td></tr>)";
constexpr std::string_view kRowBlue =
    R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color:#bbbbee;font-weight: bold;"><td width="120"> )";
constexpr std::string_view kHostEnd = " <td>";
constexpr std::string_view kTimeLead = R"(    <td width="20">)";
constexpr std::string_view kTimeEnd = "<td>";
constexpr std::string_view kNameLead = R"(    <td width="150">)";
constexpr std::string_view kNameEnd = " </td></tr>";
constexpr std::string_view kRowGrey =
    R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color:#eeeeee;"> <td width="120"> )";
constexpr std::string_view kNoTime = R"(    <td width="20"><td>)";
constexpr std::string_view kNoResponse = R"(    <td width="150"> Host not response </td></tr>)";
constexpr std::string_view kPageEnd = "</table></font></body></html>";

static_assert(kHtmlHead.size() == 13);
static_assert(kMeta.size() == 74);
static_assert(kTitle.size() == 27);
static_assert(kHeading.size() == 65);
static_assert(kDash.size() == 3);
static_assert(kDateLead.size() == 11);
static_assert(kHeadingEnd.size() == 15);
static_assert(kGridTable.size() == 63);
static_assert(kGridRow.size() == 16);
static_assert(kCellBlue.size() == 68 && kCellGrey.size() == 68);
static_assert(kLinkLead.size() == 129);
static_assert(kLinkMid.size() == 3);
static_assert(kLinkEnd.size() == 8);
static_assert(kRowEnd.size() == 5);
static_assert(kGridEnd.size() == 12);
static_assert(kResultTable.size() == 63);
static_assert(kHeaderIp.size() == 143);
static_assert(kHeaderTime.size() == 27);
static_assert(kHeaderName.size() == 39);
static_assert(kRowBlue.size() == 121);
static_assert(kHostEnd.size() == 5);
static_assert(kTimeLead.size() == 19);
static_assert(kTimeEnd.size() == 4);
static_assert(kNameLead.size() == 20);
static_assert(kNameEnd.size() == 11);
static_assert(kRowGrey.size() == 104);
static_assert(kNoTime.size() == 23);
static_assert(kNoResponse.size() == 49);
static_assert(kPageEnd.size() == 29);

constexpr const char* kDate = "16.12.2026 20:45:34";

// Joins the pieces in the given order; an empty list gives an empty string, and so does a list of
// empty pieces.
std::string cat(std::initializer_list<std::string_view> pieces)
{
    std::string s;
    for (auto p : pieces)
        s += p;
    return s;
}

// Splits a page into its lines; every line must end in CR LF, with no stray CR or LF.
std::vector<std::string> lines(const std::string& page)
{
    // Each CR LF pair closes one line, so a page that ends in CR LF splits into exactly as many
    // lines as it has pairs; an empty page gives an empty vector.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < page.size()) {
        const auto eol = page.find("\r\n", at);
        // A page whose last line lacks its CR LF fails here, and that text is left out of the
        // result.
        if (eol == std::string::npos) {
            ADD_FAILURE() << "text after the last CR LF: " << page.substr(at);
            break;
        }
        std::string l = page.substr(at, eol - at);
        // A lone CR or LF inside a line would mean mixed line endings, and the line is kept so the
        // caller's comparison still shows it.
        EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << "stray CR or LF in: " << l;
        out.push_back(std::move(l));
        // Skips the two bytes of the CR LF, so the next search starts on the following line.
        at = eol + 2;
    }
    return out;
}

// The name is the second field and the time the third; an error of 0 is what the page draws as an
// answering host.
PingResult ok(std::string host, int time, std::string name)
{
    return {std::move(host), std::move(name), time, 0};
}

// A failed probe carries an empty name and time 0; the code defaults to codes::TimedOut.
PingResult failed(std::string host, int error = codes::TimedOut)
{
    return {std::move(host), "", 0, error};
}

RangeReportInput rangeInput(int first, int last)
{
    RangeReportInput in;
    in.start = {"10", "0", "0", std::to_string(first)};
    in.end = {"10", "0", "0", std::to_string(last)};
    in.rangeMode = true;
    in.first = first;
    in.last = last;
    for (int n = first; n <= last; ++n)
        in.results.push_back(ok("10.0.0." + std::to_string(n), n, "h" + std::to_string(n)));
    in.dateText = kDate;
    return in;
}

// One grid cell read back from the page: blue is true for the answering colour and false for grey,
// link is the href text, and label is the text shown in the cell.
struct Cell
{
    bool blue;
    std::string link, label;
    bool operator==(const Cell&) const = default;
};

// The cells of the eight grid rows, read back from the lines between the grid's table
// line and its closing line.
std::vector<std::vector<Cell>> grid(const std::vector<std::string>& page)
{
    // Lines before the grid's table line are skipped, and parsing stops at kGridEnd.
    std::vector<std::vector<Cell>> rows;
    std::size_t i = 0;
    while (i < page.size() && page[i] != kGridTable)
        ++i;
    for (++i; i < page.size() && page[i] != kGridEnd; ++i) {
        // Each row-open line starts a new row, so a row with no cells stays in the result as an
        // empty vector.
        if (page[i] == kGridRow) {
            rows.emplace_back();
            continue;
        }
        if (page[i] == kRowEnd)
            continue;
        // A cell takes two lines, its colour line and its link line; the ++i below consumes the
        // link line so the loop resumes after it.
        const bool blue = page[i] == kCellBlue;
        EXPECT_TRUE(blue || page[i] == kCellGrey) << page[i];
        const std::string& link = page[++i];
        EXPECT_TRUE(link.starts_with(kLinkLead) && link.ends_with(kLinkEnd)) << link;
        const auto mid = link.find(kLinkMid, kLinkLead.size());
        const auto labelAt = mid + kLinkMid.size();
        rows.back().push_back({blue, link.substr(kLinkLead.size(), mid - kLinkLead.size()),
                               link.substr(labelAt, link.size() - kLinkEnd.size() - labelAt)});
    }
    // The grid always has eight rows, even for a range of one address.
    EXPECT_EQ(rows.size(), 8u);
    return rows;
}

TEST(RangeReport, rangeOneToThree_isExactlyThePage)
{
    RangeReportInput in;
    in.start = {"192", "168", "7", "1"};
    in.end = {"192", "168", "7", "3"};
    in.rangeMode = true;
    in.first = 1;
    in.last = 3;
    // The three slots cover an answering host with a name, a timed-out host, and an answer with
    // time 0 and no name. Each takes a different branch of both the grid and the result table.
    in.results = {ok("192.168.7.1", 5, "gw.lab"), failed("192.168.7.2"), ok("192.168.7.3", 0, "")};
    in.dateText = kDate;

    // The first four lines are the page head, whose heading joins the start address, the end
    // address and the date; the grid table line follows. Then comes grid row 0 with one cell per
    // slot: blue for an answer, grey for a failure.
    std::vector<std::string> expected = {
        cat({kHtmlHead}),
        cat({kMeta}),
        cat({kTitle}),
        cat({kHeading, "192.168.7.1", kDash, "192.168.7.3", kDateLead, kDate, kHeadingEnd}),
        cat({kGridTable}),
        cat({kGridRow}),
        cat({kCellBlue}),
        cat({kLinkLead, "192.168.7.1", kLinkMid, "1", kLinkEnd}),
        cat({kCellGrey}),
        cat({kLinkLead, "192.168.7.2", kLinkMid, "2", kLinkEnd}),
        cat({kCellBlue}),
        cat({kLinkLead, "192.168.7.3", kLinkMid, "3", kLinkEnd}),
        cat({kRowEnd}),
    };
    // The other seven grid rows hold no slot, so each is only its open and close lines.
    for (int r = 1; r < 8; ++r) {
        expected.push_back(cat({kGridRow}));
        expected.push_back(cat({kRowEnd}));
    }
    for (std::string l : {
             cat({kGridEnd}),
             cat({kResultTable}),
             cat({kHeaderIp}),
             cat({kHeaderTime}),
             cat({kHeaderName}),
             cat({kRowBlue, "192.168.7.1", kHostEnd}),
             cat({kTimeLead, "5", kTimeEnd}),
             cat({kNameLead, "gw.lab", kNameEnd}),
             cat({kRowGrey, "192.168.7.2", kHostEnd}),
             cat({kNoTime}),
             cat({kNoResponse}),
             // time 0 is the digit 0; no looked-up name leaves the two pieces joined
             cat({kRowBlue, "192.168.7.3", kHostEnd}),
             cat({kTimeLead, "0", kTimeEnd}),
             cat({kNameLead, kNameEnd}),
             cat({kPageEnd}),
         })
        expected.push_back(l);

    const std::string page = buildRangeReport(in);
    EXPECT_EQ(lines(page), expected);
    // Rebuilding the page from the expected lines also catches a missing final CR LF and any bytes
    // that lines() would have reported but dropped.
    std::string joined;
    for (const auto& l : expected)
        joined += l + "\r\n";
    EXPECT_EQ(page, joined); // nothing before, between or after the lines
}

// The single-address mode probes only the start address. Its slot is 1, yet the grid labels and
// links the cell with the probed octet 77. The heading still shows the unused range end.
TEST(RangeReport, singleAddress_labelsAndLinksTheProbedAddress)
{
    RangeReportInput in;
    in.start = {"10", "0", "0", "77"};
    in.end = {"10", "0", "0", "255"};
    in.rangeMode = false;
    in.first = 1;
    in.last = 1;
    in.results = {ok("10.0.0.77", 12, "printer")};
    in.dateText = kDate;

    const auto page = lines(buildRangeReport(in));
    ASSERT_GT(page.size(), 4u);
    EXPECT_EQ(page[3],
              cat({kHeading, "10.0.0.77", kDash, "10.0.0.255", kDateLead, kDate, kHeadingEnd}));
    const auto rows = grid(page);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], (std::vector<Cell>{{true, "10.0.0.77", "77"}}));
    for (int r = 1; r < 8; ++r)
        EXPECT_TRUE(rows[r].empty()) << "row " << r;

    // The last five lines are the name header, the one result row (three lines) and the page end.
    const std::vector<std::string> tail(page.end() - 5, page.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{cat({kHeaderName}), cat({kRowBlue, "10.0.0.77", kHostEnd}),
                                        cat({kTimeLead, "12", kTimeEnd}),
                                        cat({kNameLead, "printer", kNameEnd}), cat({kPageEnd})}));
}

struct GridCase
{
    int first, last;
    // Each label is also the slot's last octet.
    std::vector<std::pair<int, int>> rowSpans; // per grid row: first and last label, or -1
};

class RangeGrid : public ::testing::TestWithParam<GridCase>
{
};

// Slot n falls in grid row n / 32. For example, 40 to 70 puts 40–63 in row 1 and 64–70 in row 2,
// and 255 lands alone in row 7. No slot appears twice or is left out.
TEST_P(RangeGrid, range_isCoveredExactlyInRowsOf32)
{
    const GridCase& c = GetParam();
    const auto rows = grid(lines(buildRangeReport(rangeInput(c.first, c.last))));
    ASSERT_EQ(rows.size(), 8u);
    for (int r = 0; r < 8; ++r) {
        std::vector<Cell> expected;
        const auto [from, to] = c.rowSpans[static_cast<std::size_t>(r)];
        // A span whose first value is negative yields no cells, because the loop condition fails
        // before the first pass.
        for (int n = from; from >= 0 && n <= to; ++n)
            expected.push_back({true, "10.0.0." + std::to_string(n), std::to_string(n)});
        EXPECT_EQ(rows[r], expected) << "grid row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeGrid,
    ::testing::Values(
        GridCase{0,
                 255,
                 {{0, 31},
                  {32, 63},
                  {64, 95},
                  {96, 127},
                  {128, 159},
                  {160, 191},
                  {192, 223},
                  {224, 255}}},
        GridCase{
            40, 70, {{-1, 0}, {40, 63}, {64, 70}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}},
        GridCase{255,
                 255,
                 {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {255, 255}}}));

TEST(RangeReport, resultTable_hasThreeLinesPerSlotInSlotOrder)
{
    auto in = rangeInput(0, 255);
    // The range starts at octet 0, so result index 200 is the slot and address 10.0.0.200.
    in.results[200] = failed("10.0.0.200", codes::DestHostUnreachable);
    const auto page = lines(buildRangeReport(in));
    // head 5, grid 8 x 2 + 256 x 2, grid end 1, table head 4, rows 256 x 3, end 1
    ASSERT_EQ(page.size(), 5u + 16 + 512 + 1 + 4 + 768 + 1);
    // This is 5 + 16 + 512 + 1 + 4 = 538, the index of slot 0's first result line; the page has
    // 538 + 768 + 1 = 1307 lines in all.
    const std::size_t rowsAt = 5 + 16 + 512 + 1 + 4;
    for (int n = 0; n <= 255; ++n) {
        // Each slot takes three lines: the host line, the time line and the name line. Slot n
        // therefore starts at 538 + 3n.
        const std::size_t at = rowsAt + 3 * static_cast<std::size_t>(n);
        const std::string host = "10.0.0." + std::to_string(n);
        if (n == 200) {
            EXPECT_EQ(page[at], cat({kRowGrey, host, kHostEnd}));
            EXPECT_EQ(page[at + 2], kNoResponse);
        } else {
            EXPECT_EQ(page[at], cat({kRowBlue, host, kHostEnd}));
            EXPECT_EQ(page[at + 1], cat({kTimeLead, std::to_string(n), kTimeEnd}));
            EXPECT_EQ(page[at + 2], cat({kNameLead, "h" + std::to_string(n), kNameEnd}));
        }
    }
}

// Only 0 means answered: any other code, including one no worker stores (below 0),
// draws the host as not answering, so the slot keeps its grey cell and its row.
TEST(RangeReport, everyNonZeroCode_isDrawnAsNoAnswer)
{
    // The -1 case is a code below 0, outside what the codes constants list.
    for (int code : {codes::TimedOut, codes::DestHostUnreachable, codes::HostNotFound, -1}) {
        auto in = rangeInput(5, 5);
        in.results[0] = failed("10.0.0.5", code);
        const auto page = lines(buildRangeReport(in));
        const auto rows = grid(page);
        ASSERT_EQ(rows.size(), 8u);
        // false means the grey colour; the cell keeps its link and label, as an answering host's
        // does.
        EXPECT_EQ(rows[0], (std::vector<Cell>{{false, "10.0.0.5", "5"}})) << code;
        // The three lines just before the page end are the single slot's row.
        const std::vector<std::string> tail(page.end() - 4, page.end() - 1);
        EXPECT_EQ(tail, (std::vector<std::string>{cat({kRowGrey, "10.0.0.5", kHostEnd}),
                                                  cat({kNoTime}), cat({kNoResponse})}))
            << code;
    }
}

TEST(RangeReport, hostName_isTheOnlyTextEscaped)
{
    auto in = rangeInput(9, 9);
    // The date text is written out as given, with no escaping.
    in.dateText = "a<b";
    // The host string is printed as given, with & kept; only the name's &, <, > and " are
    // replaced, and the apostrophe stays.
    in.results[0] = ok("10.0.0.9&", 1, R"(a&b<c>"d'e)");
    const auto page = lines(buildRangeReport(in));
    EXPECT_EQ(page[3],
              cat({kHeading, "10.0.0.9", kDash, "10.0.0.9", kDateLead, "a<b", kHeadingEnd}));
    const std::vector<std::string> tail(page.end() - 4, page.end() - 1);
    EXPECT_EQ(tail, (std::vector<std::string>{
                        cat({kRowBlue, "10.0.0.9&", kHostEnd}), cat({kTimeLead, "1", kTimeEnd}),
                        cat({kNameLead, "a&amp;b&lt;c&gt;&quot;d'e", kNameEnd})}));
}

// Only &, <, > and " are replaced. Text that already holds an entity is escaped again, so "&amp;"
// becomes "&amp;amp;". The apostrophe and a byte above 127 pass through unchanged.
TEST(EscapeHostName, fourCharacters_areReplacedAndNothingElse)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"host.lab", "host.lab"},
        {"&", "&amp;"},
        {"&amp;", "&amp;amp;"},
        {R"(<">)", "&lt;&quot;&gt;"},
        {"it's \xE4 'x'", "it's \xE4 'x'"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escapeHostName(in), out) << in;
}

// A folder of its own for each test, removed afterwards.
class ReportFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If the temporary folder could not be made, the ASSERT in SetUp ends the test before its
        // body runs.
        ASSERT_TRUE(temp.isValid());
        dir = temp.path();
    }

    static std::string read(const fs::path& p)
    {
        // Binary mode keeps each CR LF as written, so comparisons see the exact bytes.
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Only direct children are listed, sorted so comparisons do not depend on directory order.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testkit::TempDir temp;
    fs::path dir;
};

TEST_F(ReportFile, secondReport_replacesTheFirst)
{
    const auto path = (dir / kReportFileName).string();
    // With the mask fixed at 022, a newly created file ends up as 0644, which the permission check
    // below expects; the old mask is restored afterwards.
    const mode_t old = umask(022);
    std::string error;
    // The first page is longer than the second, so a write that reused the file without truncating
    // it would leave the tail of the first behind.
    EXPECT_TRUE(writeReportFile(path, "first page, the longer one\r\n", &error)) << error;
    EXPECT_TRUE(writeReportFile(path, "second\r\n", &error)) << error;
    umask(old);

    EXPECT_EQ(read(path), "second\r\n");
    // The folder ends up holding only the report, so no other file is left beside it.
    EXPECT_EQ(entries(), std::vector<std::string>{"ping.htm"});
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
}

TEST_F(ReportFile, missingFolder_failsNamingTheFile)
{
    const auto path = (dir / "gone" / kReportFileName).string();
    std::string error;
    EXPECT_FALSE(writeReportFile(path, "page\r\n", &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // The error text carries both the path and the system's message for a missing folder.
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // A null error pointer is accepted, and the call still returns false.
    EXPECT_FALSE(writeReportFile(path, "page\r\n", nullptr));
}

// A write that fails half-way (here: the file size limit) leaves the last good report as
// it was and no partial file beside it.
TEST_F(ReportFile, failedWrite_leavesTheExistingFileAndNoHalfFile)
{
    const auto path = (dir / kReportFileName).string();
    ASSERT_TRUE(writeReportFile(path, "old report\r\n", nullptr));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going past the size limit makes the write fail instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The 4096-byte limit is well under the 64 KiB page, so the write fails partway through.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = writeReportFile(path, std::string(64 * 1024, 'x'), &error);
    // The limit and the signal handler are restored before any check, so the rest of the test runs
    // without them.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_EQ(read(path), "old report\r\n");
    // Only ping.htm remains, so no partly written file is left next to the report.
    EXPECT_EQ(entries(), std::vector<std::string>{"ping.htm"});
}

TEST_F(ReportFile, pathThatIsAFolder_failsAndLeavesNothingBehind)
{
    // A folder stands at the report path, so the write must fail and leave the folder where it is.
    fs::create_directory(dir / kReportFileName);
    std::string error;
    EXPECT_FALSE(writeReportFile((dir / kReportFileName).string(), "page\r\n", &error));
    EXPECT_NE(error.find((dir / kReportFileName).string()), std::string::npos) << error;
    EXPECT_EQ(entries(), std::vector<std::string>{"ping.htm"});
    EXPECT_TRUE(fs::is_directory(dir / kReportFileName));
}

// A report, a saved copy and tessaly-scan --report all write through writeReportFile: a
// normal user's read-only target is refused, never replaced; a replaced one keeps its mode.
TEST_F(ReportFile, readOnlyTarget_isRefusedAndAReplacedOneKeepsItsMode)
{
    const auto path = (dir / "saved.htm").string();
    ::chmod(dir.c_str(), 0755);
    // When the test runs as root, the folder, and later the file, are given to kNobody, so a
    // read-only mode is checked against an owner other than root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.c_str(), tessaly::testing::kNobody, tessaly::testing::kNobody), 0);
    }
    // 0444 must refuse the write and keep "old"; 0600 must take "new".
    const std::pair<mode_t, const char*> cases[] = {
        {0444, "refused|old\r\n"},
        {0600, "written|new\r\n"},
    };
    for (const auto& [mode, expected] : cases) {
        // Each case starts again from a file holding "old", with the mode of that case.
        std::ofstream(path, std::ios::binary) << "old\r\n";
        ::chmod(path.c_str(), mode);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), tessaly::testing::kNobody, tessaly::testing::kNobody),
                      0);
        }
        std::string error;
        const auto result = tessaly::testing::runWithoutRoot([&] {
            const bool written = writeReportFile(path, "new\r\n", &error);
            // The result joins the outcome, the file's contents after the call and the error text;
            // the error is appended after the contents.
            return std::string(written ? "written" : "refused") + "|" + read(path) + error;
        });
        // Cutting at "Could not" drops the error text from the comparison. When the write succeeds
        // the error is empty, find gives npos, and substr keeps the whole string.
        EXPECT_EQ(result.substr(0, result.find("Could not")), expected) << result;
        if (mode == 0444) {
            EXPECT_NE(result.find("Could not write the file \"" + path + "\": it is read-only"),
                      std::string::npos)
                << result;
        }
        // The file's mode after the call is the one it had before, in both the refused and the
        // replaced case.
        EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(mode));
        // Only saved.htm is present, so a replacing write leaves no extra file.
        EXPECT_EQ(entries(), std::vector<std::string>{"saved.htm"});
    }
}

} // namespace

namespace {

PingResult onLink(std::string host, int error, std::string mac, bool present)
{
    // The host has no name and time 0; mac and present describe what the link showed for that
    // address.
    return {std::move(host), "", 0, error, std::move(mac), present};
}

// A scan of 10.4.4.20-23 that looked at the link: one host that answers with its
// hardware address, one device that ignored the echo, one address with nothing there, and
// one that answers from no link (as the loopback does).
RangeReportInput linkInput(bool shown)
{
    RangeReportInput in;
    in.start = {"10", "4", "4", "20"};
    in.end = {"10", "4", "4", "23"};
    in.rangeMode = true;
    in.first = 20;
    in.last = 23;
    // Address .20 answers with a hardware address, .21 ignores the echo but is present, .22 shows
    // nothing, and .23 answers with no hardware address.
    in.results = {
        {"10.4.4.20", "cam<1>", 3, 0, "b8:27:eb:44:04:20", false},
        onLink("10.4.4.21", codes::TimedOut, "02:00:00:00:00:21", true),
        onLink("10.4.4.22", codes::TimedOut, "", false),
        ok("10.4.4.23", 0, "lo"),
    };
    in.dateText = kDate;
    in.link.shown = shown;
    // The maker lookup returns text only for the b8:27:eb prefix and an empty string for any other
    // address. The text holds <, > and & so the test can see whether it is escaped.
    in.link.maker = [](std::string_view mac) -> std::string {
        return mac.starts_with("b8:27:eb") ? "Raspberry Pi <Foundation> & Co" : "";
    };
    return in;
}

// The cell colour used for a device that is present but gave no echo reply.
constexpr std::string_view kCellAmber =
    R"(<td  style="background-color:#ffcc66;font-weight: bold;" width="20">)";

} // namespace

TEST(RangeReport, linkNotShown_pageIsAsIfTheScanHadNotLookedAtTheLink)
{
    RangeReportInput plain = linkInput(false);
    // The hardware address and present flag are cleared from every result, so both inputs differ
    // only in the fields that the link setting should hide.
    for (PingResult& r : plain.results) {
        r.mac.clear();
        r.present = false;
    }
    // With link.shown false, the page must be byte for byte the page of results with no link data.
    EXPECT_EQ(buildRangeReport(linkInput(false)), buildRangeReport(plain));
}

TEST(RangeReport, linkShown_presentDevicesGetTheirColourTextAndEveryRowItsHardwareAddress)
{
    const auto page = lines(buildRangeReport(linkInput(true)));

    // The grid: answering blue, present amber, silent grey, each linked as before.
    std::vector<std::string> cells;
    // Any line starting with a cell style is a grid cell, so the colours come out in slot order:
    // .20 blue, .21 amber, .22 grey, .23 blue.
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i].starts_with("<td  style=\"background-color:"))
            cells.push_back(page[i]);
    }
    EXPECT_EQ(cells, (std::vector<std::string>{cat({kCellBlue}), cat({kCellAmber}),
                                               cat({kCellGrey}), cat({kCellBlue})}));

    // Everything after the grid end is compared. That tail starts with a legend counting 2
    // answering hosts (.20 and .23) and 1 present host (.21).
    const auto legend = std::find(page.begin(), page.end(), kGridEnd);
    ASSERT_NE(legend, page.end());
    const std::vector<std::string> tail(legend + 1, page.end());
    // The shared start of each result row; the colour and styling after it vary with the host's
    // state.
    const std::string row =
        R"(<tr style="font:14px Helvetica, Verdana, Arial, sans-serif;background-color:)";
    // With the link shown, the result table is 640 wide, and the name cell no longer closes the
    // row; a hardware-address cell does. The maker text is escaped like a name. An address with no
    // maker ends in a space, and a missing address leaves only the space.
    EXPECT_EQ(
        tail,
        (std::vector<std::string>{
            R"(<FONT face="Arial" size=2><span style="background-color:#bbbbee;">&nbsp;&nbsp;&nbsp;&nbsp;</span> Answering: 2 &nbsp; <span style="background-color:#ffcc66;">&nbsp;&nbsp;&nbsp;&nbsp;</span> Present, no echo reply: 1</font><BR><BR>)",
            R"(<table width="640" border="0" cellpadding="0" cellspacing="1"> )",
            cat({kHeaderIp}),
            cat({kHeaderTime}),
            R"(    <td width="150">Hostname </td>)",
            R"(    <td width="320">Hardware address </td></tr>)",
            row + R"(#bbbbee;font-weight: bold;"><td width="120"> 10.4.4.20 <td>)",
            R"(    <td width="20">3<td>)",
            R"(    <td width="150">cam&lt;1&gt; </td>)",
            R"(    <td width="320">b8:27:eb:44:04:20 Raspberry Pi &lt;Foundation&gt; &amp; Co </td></tr>)",
            row + R"(#ffcc66;font-weight: bold;"><td width="120"> 10.4.4.21 <td>)",
            R"(    <td width="20"><td>)",
            R"(    <td width="150">Present, no echo reply </td>)",
            R"(    <td width="320">02:00:00:00:00:21 </td></tr>)",
            row + R"(#eeeeee;"><td width="120"> 10.4.4.22 <td>)",
            R"(    <td width="20"><td>)",
            R"(    <td width="150">Host not response </td>)",
            R"(    <td width="320"> </td></tr>)",
            row + R"(#bbbbee;font-weight: bold;"><td width="120"> 10.4.4.23 <td>)",
            R"(    <td width="20">0<td>)",
            R"(    <td width="150">lo </td>)",
            R"(    <td width="320"> </td></tr>)",
            cat({kPageEnd}),
        }));
}
