#include "cli/watch.h"

#include "cli/delivery.h"
#include "cli/progress.h"
#include "cli/scanmodes.h"
#include "cli/tableformat.h"
#include "common/scanchanges.h"

#include <array>
#include <ctime>
#include <ostream>
#include <map>
#include <set>
#include <utility>
#include <vector>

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
            if (!m_writing)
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
    m_wasWriting = m_signals->m_writing;
    m_signals->m_atOnce = true;
    m_signals->m_writing = true;
    // Told before the write began: it is not waited for, since a full pipe can hold it.
    m_signals->endIfAtOnce(m_signals->m_outputGone ? 1 : m_signals->m_stop ? 0 : -1);
}

StopSignals::Writing::~Writing()
{
    if (!m_signals)
        return;
    const std::lock_guard lock(m_signals->m_mutex);
    m_signals->m_atOnce = m_was;
    m_signals->m_writing = m_wasWriting;
}

} // namespace tessaly

namespace tessaly::cli {

// --watch: the first scan's whole table, then after every later scan the changes since
// the one before, until SIGINT or SIGTERM (status 0), or until standard output fails or
// its reader has gone (status 1, told on stderr).
int runWatch(RunContext& run)
{
    const CliOptions& options = run.options;
    const auto outputGone = [&run] {
        run.err << kProgram << ": standard output was closed by its reader; the watch ends\n";
        run.err.flush();
    };
    StopSignals stop(
        [&run, &outputGone](int status) {
            if (run.progress)
                run.progress->clear();
            if (status != 0)
                outputGone();
        },
        run.outFd);
    if (!stop.ok()) {
        run.err << kProgram << ": cannot take over SIGINT and SIGTERM for --watch\n";
        return 2;
    }
    run.stop = &stop;
    std::vector<HostState> previous;
    int firstExit = -1;
    bool outputFailed = false;
    const Deliver first = [&](const ScanOutputs& scan) {
        firstExit = deliver(run, scan);
        previous = hostStates(scan.results);
    };
    bool refusedBefore = false; // the round before could send no echo either
    std::map<std::string, int> missed; // rounds in a row without an answer, of hosts held
    const Deliver later = [&](const ScanOutputs& scan) {
        const std::string at = localTimeText(std::chrono::system_clock::now());
        // A round in which no echo could be sent says nothing of the hosts: it is not
        // compared, and the last round that could send stays what the next is compared with.
        const bool refused = sentNoEcho(scan.results);
        if (refused && !std::exchange(refusedBefore, true)) {
            const StopSignals::Writing writing(&stop);
            run.err << kProgram << ": " << at
                    << ": no echo could be sent (ICMP not permitted): the rounds are not "
                       "compared until one can send again\n";
            warnNotPermitted(run.err);
            run.err.flush();
        }
        if (!refused && std::exchange(refusedBefore, false)) {
            const StopSignals::Writing writing(&stop);
            run.err << kProgram << ": " << at << ": echoes can be sent again\n";
            run.err.flush();
        }
        std::vector<Change> changes =
            refused ? std::vector<Change>(scan.results.size(), Change::None)
                    : markChanges(previous, scan.results);
        // With --gone-after, a host that stops answering stays there until it has missed
        // that many rounds in a row; the rounds before are no change.
        std::vector<std::size_t> held; // rows whose host is kept as it was
        if (!refused) {
            std::set<std::string> counted; // a network listed twice has its rows twice
            for (std::size_t i = 0; i < changes.size(); ++i) {
                const std::string& host = scan.results[i].host;
                if (changes[i] == Change::Gone && counted.insert(host).second)
                    ++missed[host];
                else if (changes[i] != Change::Gone && isThere(scan.results[i]))
                    missed.erase(host);
            }
            for (std::size_t i = 0; i < changes.size(); ++i) {
                const auto it = missed.find(scan.results[i].host);
                if (changes[i] == Change::Gone && it != missed.end() &&
                    it->second < options.goneAfter) {
                    changes[i] = Change::None;
                    held.push_back(i);
                }
            }
            std::erase_if(missed, [&](const auto& m) { return m.second >= options.goneAfter; });
        }
        const std::string metrics = run.metrics ? run.metrics->text(scan.results, run.times) : "";
        std::set<std::string> told; // a network listed twice has its rows twice
        {
            const StopSignals::Writing writing(&stop);
            // The metrics are the state of every round, printed whole.
            if (options.prometheus && !options.quiet) {
                run.out << metrics;
                outputFailed = !outputWritten(run.out, run.err);
            }
            for (std::size_t i = 0; i < changes.size() && !outputFailed && !options.quiet &&
                                    !options.prometheus;
                 ++i) {
                if (changes[i] != Change::None && told.insert(scan.results[i].host).second) {
                    const LinkCells link =
                        options.link ? linkCellsOf(scan.results[i]) : LinkCells{};
                    run.out << watchLine(options.format, at, changes[i], scan.results[i],
                                         options.link ? &link : nullptr);
                    outputFailed = !outputWritten(run.out, run.err);
                }
            }
        }
        if (!refused) {
            std::vector<HostState> next = hostStates(scan.results);
            for (const std::size_t i : held)
                next[i].answered = true; // still there until it has missed enough rounds
            previous = std::move(next);
        }
        tellRegistryProblem(run.err);
        // The files follow every scan, as the window's report follows its auto refresh. A
        // round whose textfile cannot be written is told, and the watch goes on.
        if (options.textfile)
            writeTextfile(*options.textfile, metrics, run.err);
        if (options.report)
            writeReport(*options.report, scan.reportPage(), run.err);
        if (options.xlsx && scan.workbook)
            writeWorkbook(*options.xlsx, *scan.workbook, run.err);
        run.err.flush();
    };
    if (!scanOnce(run, first)) {
        if (stop.outputGone()) {
            outputGone();
            return 1;
        }
        return stop.stopRequested() ? 0 : 2;
    }
    // Without permission to send, every later scan would fail alike; nor is there any
    // use in scanning for an output that failed.
    if (firstExit == kExitNotPermitted || (firstExit != 0 && !run.out))
        return firstExit;
    while (!outputFailed && !stop.waitFor(std::chrono::seconds(*options.watch))) {
        if (!scanOnce(run, later))
            break;
    }
    if (outputFailed)
        return 1;
    if (stop.outputGone()) {
        outputGone();
        return 1;
    }
    return 0;
}

} // namespace tessaly::cli
