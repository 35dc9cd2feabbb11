// The report date: regional short date, one blank, regional long time without a zone, from
// a clock that tests fix.

#include "reportdate.h"

#include "common/datetext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using reportdate::ScopedEnv;
using tessaly::dateText;

namespace {

TEST(DateText, localFormats_giveShortDateBlankLongTime)
{
    ScopedEnv utc("TZ", "UTC0");
    EXPECT_EQ(dateText(reportdate::moment(), "C"), "12/17/26 04:24:27");
    EXPECT_EQ(dateText(reportdate::moment(), "POSIX"), "12/17/26 04:24:27");
    // A locale that is not installed gives the C formats, not an empty text.
    EXPECT_EQ(dateText(reportdate::moment(), "xx_NOWHERE.UTF-8"), "12/17/26 04:24:27");
    {
        ScopedEnv tokyo("TZ", "JST-9"); // the local time, a day later there
        EXPECT_EQ(dateText(reportdate::moment(), "C"), "12/17/26 13:24:27");
        ScopedEnv samoa("TZ", "SST11");
        EXPECT_EQ(dateText(reportdate::moment(), "C"), "12/16/26 17:24:27");
    }
    // Without a name the environment's locale counts.
    ScopedEnv c("LC_ALL", "C");
    EXPECT_EQ(dateText(reportdate::moment()), "12/17/26 04:24:27");
}

TEST(DateText, reportDate_comesFromTheReportClock)
{
    {
        const reportdate::FixedReportDate fixed;
        EXPECT_EQ(tessaly::reportDateText(), reportdate::kText);
        EXPECT_EQ(tessaly::reportClockNow(), reportdate::moment());
    }
    // Back on the system clock.
    const auto now = std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(tessaly::reportClockNow() - now), std::chrono::minutes(1));
}

TEST(DateText, timeFormat_losesItsZoneAndOnlyThat)
{
    const std::pair<std::string, std::string> cases[] = {
        {"%T", "%T"},
        {"%H:%M:%S", "%H:%M:%S"},
        {"%I:%M:%S %p %Z", "%I:%M:%S %p"},
        {"%Z %I:%M:%S %p", "%I:%M:%S %p"},
        {"%H:%M:%S %z", "%H:%M:%S"},
        {"%H:%M %Z %S", "%H:%M %S"},
        {"%H%%Z", "%H%%Z"}, // a literal per cent sign and Z
        {"%Z", ""},
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(tessaly::timeFormatWithoutZone(format), expected) << format;
}

} // namespace
