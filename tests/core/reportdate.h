#pragma once
// A fixed report date for tests: the report clock stopped at 2026-12-17 04:24:27 UTC, read
// in the C locale in UTC, so every report of the test is dated kText.

#include "common/datetext.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace reportdate {

inline constexpr const char* kText = "12/17/26 04:24:27";

inline tessaly::WallTime moment()
{
    using namespace std::chrono;
    return sys_days{year{2026} / December / 17} + hours{4} + minutes{24} + seconds{27};
}

// Sets an environment variable for its lifetime and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value, 1);
        ::tzset();
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
        ::tzset();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class FixedReportDate
{
    ScopedEnv m_zone{"TZ", "UTC0"};
    ScopedEnv m_locale{"LC_ALL", "C"};
    tessaly::FixedReportClock m_clock{moment()};
};

} // namespace reportdate
