#include "cli/progress.h"

#include <ostream>
#include <string>

namespace tessaly {

ProgressLine::ProgressLine(std::ostream& err, bool terminal, std::size_t total)
    : m_err(err), m_terminal(terminal), m_total(total)
{
}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::update(std::size_t done, std::size_t answered)
{
    if (!m_terminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(m_mutex);
    // The last count is always shown, however soon after the one before: the line that is
    // cleared away at the end then said where the sweep ended.
    const bool last = done >= m_total;
    if (now - m_start < kQuietFor || (!last && m_shownWidth > 0 && now - m_lastShown < kEvery))
        return;
    const std::string text = "tessaly-scan: " + std::to_string(done) + "/" +
                             std::to_string(m_total) + " probed, " + std::to_string(answered) +
                             " answered";
    // The same count again (the sweep's last turn and its end both tell it) changes nothing.
    if (m_shownWidth > 0 && text == m_shown)
        return;
    // Blanks over what is left of a longer line before.
    const std::size_t pad = m_shownWidth > text.size() ? m_shownWidth - text.size() : 0;
    m_err << '\r' << text << std::string(pad, ' ') << std::flush;
    m_shownWidth = text.size();
    m_shown = text;
    m_lastShown = now;
}

void ProgressLine::clear()
{
    const std::lock_guard lock(m_mutex);
    if (m_shownWidth == 0)
        return;
    m_err << '\r' << std::string(m_shownWidth, ' ') << '\r' << std::flush;
    m_shownWidth = 0;
}

} // namespace tessaly
