#include "cli/watch.h"

#include <array>
#include <ctime>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tessaly {

std::string localTimeText(std::chrono::system_clock::time_point moment)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    ::localtime_r(&t, &local);
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text.data(), length);
}

StopSignals::StopSignals(BeforeExit beforeExit, int output)
    : m_output(output), m_beforeExit(std::move(beforeExit))
{
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &m_signals, &m_oldMask) != 0)
        return;
    m_masked = true;
    m_signalFd = ::signalfd(-1, &m_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_signalFd < 0 || m_wakeFd < 0)
        return;
    m_thread = std::thread([this] { run(); });
    m_ok = true;
}

StopSignals::~StopSignals()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    // A second Ctrl-C while the watch was ending belongs to the same stop: taken here, it
    // cannot end the process by the signal once the two are unblocked.
    if (m_signalFd >= 0) {
        signalfd_siginfo info{};
        while (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }
    for (const int fd : {m_signalFd, m_wakeFd}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (m_masked)
        ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

void StopSignals::endIfAtOnce(int status)
{
    if (!m_atOnce || status < 0)
        return;
    // Held until the end: nothing that waits for the mutex prints any more.
    if (m_beforeExit)
        m_beforeExit(status);
    ::_exit(status);
}

void StopSignals::run()
{
    // This thread inherits the blocked signals and reads them from the descriptor.
    int output = m_output;
    for (;;) {
        // No events asked of the output: poll tells its error and hang-up all the same,
        // and a regular file or a device, which never has either, never wakes it.
        pollfd fds[3] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {output, 0, 0}};
        if (::poll(fds, output >= 0 ? 3 : 2, -1) < 0)
            continue; // EINTR; nothing else can fail here
        if (fds[1].revents != 0)
            return;
        if (output >= 0 && fds[2].revents != 0) {
            output = -1; // the hang-up stays; it is told once
            std::unique_lock lock(m_mutex);
            m_outputGone = true;
            endIfAtOnce(1);
            lock.unlock();
            m_changed.notify_all();
        }
        if (fds[0].revents == 0)
            continue;
        signalfd_siginfo info{};
        if (::read(m_signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue; // EAGAIN: nothing after all
        std::unique_lock lock(m_mutex);
        m_stop = true;
        endIfAtOnce(0);
        lock.unlock();
        m_changed.notify_all();
    }
}

bool StopSignals::stopRequested() const
{
    const std::lock_guard lock(m_mutex);
    return m_stop || m_outputGone;
}

bool StopSignals::outputGone() const
{
    const std::lock_guard lock(m_mutex);
    return m_outputGone;
}

bool StopSignals::waitFor(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [this] { return m_stop || m_outputGone; });
}

bool StopSignals::beginScan()
{
    const std::lock_guard lock(m_mutex);
    if (m_stop || m_outputGone)
        return false;
    m_atOnce = true;
    return true;
}

void StopSignals::endScan()
{
    const std::lock_guard lock(m_mutex);
    m_atOnce = false;
}

StopSignals::Writing::Writing(StopSignals* signals) : m_signals(signals)
{
    if (!m_signals)
        return;
    const std::lock_guard lock(m_signals->m_mutex);
    m_was = m_signals->m_atOnce;
    m_signals->m_atOnce = true;
    // Told before the write began: it is not waited for, since a full pipe can hold it.
    m_signals->endIfAtOnce(m_signals->m_outputGone ? 1 : m_signals->m_stop ? 0 : -1);
}

StopSignals::Writing::~Writing()
{
    if (!m_signals)
        return;
    const std::lock_guard lock(m_signals->m_mutex);
    m_signals->m_atOnce = m_was;
}

} // namespace tessaly
