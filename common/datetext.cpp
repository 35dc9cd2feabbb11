/*
 * Builds the report heading's date and time from the local time, in the date format and zone-free
 * time format of a chosen locale or of the environment's. The clock is the system clock unless
 * FixedReportClock has stored a moment in an atomic tick count, which reportClockNow reads back.
 * The minimum tick value stands for "not fixed".
 */
#include "common/datetext.h"

#include <atomic>
#include <ctime>
#include <langinfo.h>
#include <limits>
#include <locale.h>

namespace tessaly {

namespace {

// Ticks of the fixed time since the epoch; kNotFixed while the system clock is used.
constexpr WallTime::rep kNotFixed = std::numeric_limits<WallTime::rep>::min();
std::atomic<WallTime::rep> g_fixedAt{kNotFixed};

// An owned locale_t for the time categories.
class TimeLocale
{
public:
    explicit TimeLocale(const std::string& name)
    {
        // An empty name passes "" to newlocale, which takes the time formats from the environment;
        // a name that cannot be loaded falls back to the C locale.
        const char* wanted = name.empty() ? "" : name.c_str();
        m_locale = ::newlocale(LC_TIME_MASK, wanted, static_cast<locale_t>(nullptr));
        if (m_locale == static_cast<locale_t>(nullptr))
            m_locale = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
    ~TimeLocale()
    {
        if (m_locale != static_cast<locale_t>(nullptr))
            ::freelocale(m_locale);
    }
    TimeLocale(const TimeLocale&) = delete;
    TimeLocale& operator=(const TimeLocale&) = delete;

    locale_t get() const { return m_locale; }

private:
    locale_t m_locale = static_cast<locale_t>(nullptr);
};

std::string format(const std::tm& local, const std::string& pattern, locale_t locale)
{
    // Kept apart because strftime also returns 0 when the text does not fit 256 bytes, which gives
    // an empty string here as well.
    if (pattern.empty())
        return {};
    char text[256];
    const std::size_t length =
        locale != static_cast<locale_t>(nullptr)
            ? ::strftime_l(text, sizeof text, pattern.c_str(), &local, locale)
            : std::strftime(text, sizeof text, pattern.c_str(), &local);
    return std::string(text, length);
}

} // namespace

std::string timeFormatWithoutZone(std::string_view format)
{
    std::string out;
    out.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A lone '%' at the end has no conversion after it and is copied as it stands.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        const char conversion = format[i + 1];
        if (conversion == 'Z' || conversion == 'z') {
            // Blanks before the zone go with it: "%I:%M:%S %p %Z" ends at "%p". A zone at the
            // start leaves its following blank, which the trim below removes.
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            ++i;
            continue;
        }
        out += format[i];
        // The pair is taken first, so in "%%z" the 'z' is literal text and stays.
        out += format[++i]; // keeps "%%" whole
    }
    const auto first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

WallTime reportClockNow()
{
    const WallTime::rep fixed = g_fixedAt.load();
    if (fixed != kNotFixed)
        return WallTime(WallTime::duration(fixed));
    return std::chrono::system_clock::now();
}

FixedReportClock::FixedReportClock(WallTime at)
{
    g_fixedAt.store(at.time_since_epoch().count());
}

FixedReportClock::~FixedReportClock()
{
    g_fixedAt.store(kNotFixed);
}

std::string dateText(WallTime at, const std::string& localeName)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr)
        return {};

    const TimeLocale locale(localeName);
    std::string dateFormat = "%x";
    std::string timeFormat = "%H:%M:%S";
    // Null only if even the C locale could not be made; the fallback formats then go through plain
    // strftime under the process locale.
    if (locale.get() != static_cast<locale_t>(nullptr)) {
        dateFormat = ::nl_langinfo_l(D_FMT, locale.get());
        timeFormat = timeFormatWithoutZone(::nl_langinfo_l(T_FMT, locale.get()));
    }
    return format(local, dateFormat, locale.get()) + " " + format(local, timeFormat, locale.get());
}

std::string reportDateText()
{
    return dateText(reportClockNow());
}

} // namespace tessaly
