// The page encoder: both reports are written in the windows-1251 that they declare, and a
// character that windows-1251 lacks becomes a numeric character reference.

#include "advscan/core/advreport.h"
#include "common/reportpage.h"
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

} // namespace
