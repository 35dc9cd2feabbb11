#pragma once
// The date and time that both reports write into their heading, the same text in the
// window and in tessaly-scan, taken from a clock that tests can fix.

#include <chrono>
#include <string>
#include <string_view>

namespace tessaly {

using WallTime = std::chrono::system_clock::time_point;

// Now, on the clock of the report dates: the system clock unless a FixedReportClock lives.
WallTime reportClockNow();

// Fixes the report clock at one moment while it lives; for tests. Not nested.
class FixedReportClock
{
public:
    explicit FixedReportClock(WallTime at);
    ~FixedReportClock();
    FixedReportClock(const FixedReportClock&) = delete;
    FixedReportClock& operator=(const FixedReportClock&) = delete;
};

// The local date in the regional short format, one blank, the local time in the regional
// long format without a time zone, which a heading that is read on the same machine does
// not need: "12/17/26 04:24:27" in the C locale. The regional formats are those that the
// environment names for dates and times (LC_ALL, LC_TIME, LANG), or those of localeName
// when it is given; a locale that is not installed gives the C formats. The text is UTF-8
// in a UTF-8 locale.
std::string dateText(WallTime at, const std::string& localeName = {});

// dateText of reportClockNow(): the date of a report written now.
std::string reportDateText();

// A strftime time format without its time-zone conversions (%Z, %z) and the blanks that
// set them apart: many locales put the zone into their long time format
// ("%I:%M:%S %p %Z" becomes "%I:%M:%S %p").
std::string timeFormatWithoutZone(std::string_view format);

} // namespace tessaly
