#pragma once
// The progress line of a long sweep on a terminal: "tessaly-scan: 1024/4096 probed, 12
// answered", rewritten in place and cleared at the end, so that the table on standard
// output stays apart from it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>

namespace tessaly {

class ProgressLine
{
public:
    // The line shows once a sweep has run this long; a shorter one stays silent.
    static constexpr std::chrono::milliseconds kQuietFor{1000};
    // And it is rewritten at most this often.
    static constexpr std::chrono::milliseconds kEvery{100};

    // err: where the line goes; shown only when `terminal` (standard error is one).
    ProgressLine(std::ostream& err, bool terminal, std::size_t total);
    // Clears the line, when shown.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // From any thread.
    void update(std::size_t done, std::size_t answered);
    // Takes the line off the terminal.
    void clear();

private:
    std::ostream& m_err;
    const bool m_terminal;
    const std::size_t m_total;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lastShown{};
    std::size_t m_shownWidth = 0; // 0: nothing on the terminal
    std::string m_shown;          // the line on the terminal
    std::mutex m_mutex;
};

} // namespace tessaly
