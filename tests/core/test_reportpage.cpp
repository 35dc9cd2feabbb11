// The page encoder: both reports are written in the windows-1251 that they declare, and a
// character that windows-1251 lacks becomes a numeric character reference.

#include "advscan/core/advreport.h"
#include "common/reportpage.h"
#include "common/showntext.h"
#include "rangescan/core/rangereport.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessaly;

namespace {

TEST(EncodePage, everyCharacter_becomesItsWindows1251ByteOrAReference)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"<td> plain ASCII\r\n", "<td> plain ASCII\r\n"},
        {"B\xC3\xBCro", "B&#252;ro"},                                 // ü: not in windows-1251
        {"\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81", "\xCE\xF4\xE8\xF1"},     // Офис
        {"\xD0\x81\xD1\x91", "\xA8\xB8"},                             // Ё ё
        {"\xE2\x82\xAC \xE2\x80\x94 \xE2\x84\x96", "\x88 \x97 \xB9"}, // € — №
        {"\xC2\xA0\xC2\xA9", "\xA0\xA9"},                             // no-break space, ©: in both
        {"\xC2\x98", "&#152;"},                           // the one byte windows-1251 leaves empty
        {"\xE6\x97\xA5", "&#26085;"},                     // 日
        {"\xF0\x9F\x98\x80", "&#128512;"},                // a character beyond 16 bits
        {"a\xE4z", "a\xE4z"},                             // not UTF-8: kept as it is
        {"end\xD0", "end\xD0"},                           // a sequence cut off
        {"\xC0\xAF\xED\xA0\x80", "\xC0\xAF\xED\xA0\x80"}, // overlong form, surrogate
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(encodePage(in), out) << in;
}

TEST(EncodePage, bothReports_encodeEveryFilledInText)
{
    ResultTable table;
    table.addRow({"10.0.0.1", 3, "b\xC3\xBCro.lab", 0, 10, 0, 0, 1});
    const std::string advanced = buildAdvancedReport(
        {{"10.0.0.0", "B\xC3\xBCro \xD0\x9E\xD1\x84\xD0\xB8\xD1\x81", "10", "0", "0", "0"}}, table,
        "17 d\xC3\xA9"
        "c. 2026");
    EXPECT_NE(advanced.find(" Date 17 d&#233;c. 2026</font>"), std::string::npos);
    EXPECT_NE(advanced.find("10.0.0.0 - B&#252;ro \xCE\xF4\xE8\xF1<br></font><BR>"),
              std::string::npos);
    EXPECT_NE(advanced.find(R"(<td width="150">b&#252;ro.lab </td></tr>)"), std::string::npos);
    EXPECT_EQ(advanced.find('\x1A'), std::string::npos);

    RangeReportInput range;
    range.start = range.end = {"10", "0", "0", "1"};
    range.results = {{"10.0.0.1", "b\xC3\xBCro.lab", 3, 0}};
    range.dateText = "\xE2\x84\x96";
    const std::string page = buildRangeReport(range);
    EXPECT_NE(page.find(" Date \xB9</font>"), std::string::npos);
    EXPECT_NE(page.find(R"(<td width="150">b&#252;ro.lab </td></tr>)"), std::string::npos);
}

// A host name from the network that would turn "evil" into "live" is shown as it is, in
// both reports: every directional control written out, and a C0 control with them.
TEST(EncodePage, directionalControlsOfAHostName_areShownNotObeyed)
{
    const std::string rlo = "\xE2\x80\xAE";
    RangeReportInput range;
    range.start = range.end = {"10", "0", "0", "1"};
    range.results = {{"10.0.0.1", rlo + "live.lab", 3, 0}};
    const std::string page = buildRangeReport(range);
    EXPECT_NE(page.find(R"(<td width="150">\u202elive.lab </td></tr>)"), std::string::npos);
    EXPECT_EQ(page.find("&#8238;"), std::string::npos);

    ResultTable table;
    table.addRow({"10.0.0.1", 3, rlo + "live.lab", 0, 10, 0, 0, 1});
    const std::string advanced =
        buildAdvancedReport({{"10.0.0.0", "lab", "10", "0", "0", "0"}}, table, "today");
    EXPECT_NE(advanced.find(R"(<td width="150">\u202elive.lab </td></tr>)"), std::string::npos);
}

TEST(ShownText, everyDirectionalControl_isWrittenOutAndOtherTextKept)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\xD8\x9C", "\\u061c"},
        {"\xE2\x80\x8E\xE2\x80\x8F", "\\u200e\\u200f"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
         "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"a\x1b[31m\x7f", "a\\u001b[31m\\u007f"},
        // Their neighbours stay: U+2029, U+202F, U+2065, U+206A, U+061B, an em dash.
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xE2\x80\x94",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xE2\x80\x94"},
        {"b\xC3\xBCro.lab", "b\xC3\xBCro.lab"},
        {"cut\xE2\x80", "cut\xE2\x80"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(tessaly::withVisibleControls(in), out) << in;
}

TEST(ShownText, onlyADottedQuad_isAnAddress)
{
    for (const char* yes : {"10.2.2.40", "0.0.0.0", "255.255.255.255", "127.0.0.1"})
        EXPECT_TRUE(tessaly::isIpv4Address(yes)) << yes;
    for (const char* no : {"", "-f", "$(touch x)", "1.2.3.4 -c 100000", "1.2.3.4 ", " 1.2.3.4",
                           "1.2.3", "1.2.3.4.5", "1.2.3.256", "01.2.3.4", "1.2.3.4a", "1..3.4",
                           "1.2.3.", "1.2.3.1000", "fe80::1", "host.lab", "+1.2.3.4"})
        EXPECT_FALSE(tessaly::isIpv4Address(no)) << no;
}

} // namespace
