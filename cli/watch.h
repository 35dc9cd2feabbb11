#pragma once
// What a watch (--watch SECONDS) needs besides its scans: the end on SIGINT or SIGTERM,
// prompt also in the middle of a scan, and the local time in front of its lines.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <signal.h>

namespace tessaly {

// "2026-12-17 05:01:07" in the local time zone.
std::string localTimeText(std::chrono::system_clock::time_point moment);

// While it lives, SIGINT and SIGTERM do not end the process by themselves: they are taken
// by a thread of its own, which asks the run to stop. Made before any other thread of the
// run, so that every thread started later keeps the two signals blocked too.
//
// A stop that comes while a scan runs ends the process at once with status 0: the probes
// in flight are cut off with the process, as when the window closes. Nothing of the run's
// own output can be half written then, since the run prints only between scans, and every
// line it printed before was flushed.
class StopSignals
{
public:
    // beforeExit runs on the signal thread just before such an end (to clear a progress
    // line, say).
    explicit StopSignals(std::function<void()> beforeExit = {});
    // Gives the two signals back to their earlier handling.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // false when the signals could not be taken over.
    bool ok() const { return m_ok; }

    bool stopRequested() const;
    // Until a stop is requested or `wait` is over; true when a stop was requested.
    bool waitFor(std::chrono::milliseconds wait);

    // A scan begins: false (and no scan may begin) when a stop was requested before.
    bool beginScan();
    // The scan has ended; once this returns, a stop no longer ends the process at once,
    // and the run looks at stopRequested() when its output is out.
    void endScan();

private:
    void run();

    sigset_t m_signals{};
    sigset_t m_oldMask{};
    int m_signalFd = -1;
    int m_wakeFd = -1;     // tells the signal thread to end
    bool m_masked = false; // m_oldMask holds the mask to give back
    bool m_ok = false;
    std::function<void()> m_beforeExit;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_scanning = false;
    std::thread m_thread;
};

} // namespace tessaly
