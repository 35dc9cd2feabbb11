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
// The same thread watches the run's output (standard output) for a reader that has gone:
// a pipe whose reader closed it, a terminal hung up. A watch prints only when something
// changes, so without this it would probe on for ever for nobody.
//
// A stop that comes while the run may be ended at once (a scan, or a write to the output,
// which a full pipe can hold for ever) ends the process there with status 0: the probes in
// flight are cut off with the process, as when the window closes, and every line printed
// before was flushed. An output found gone then ends it with status 1. Between those
// times, the run is told, and ends by itself.
class StopSignals
{
public:
    // The end of the process at once, with its status.
    using BeforeExit = std::function<void(int status)>;

    // beforeExit runs on the signal thread just before such an end (to clear a progress
    // line, say). output, when not -1, is the descriptor watched for its reader.
    explicit StopSignals(BeforeExit beforeExit = {}, int output = -1);
    // Gives the two signals back to their earlier handling.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // false when the signals could not be taken over.
    bool ok() const { return m_ok; }

    // A stop was requested, or the output has gone.
    bool stopRequested() const;
    bool outputGone() const;
    // Until a stop is requested, the output has gone or `wait` is over; true in the first
    // two cases.
    bool waitFor(std::chrono::milliseconds wait);

    // A scan begins: false (and no scan may begin) when a stop was requested before.
    bool beginScan();
    // The scan has ended; once this returns, a stop no longer ends the process at once,
    // and the run looks at stopRequested() when its output is out.
    void endScan();

    // While one lives, the run writes to its output and may be ended at once there.
    class Writing
    {
    public:
        explicit Writing(StopSignals* signals);
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;

    private:
        StopSignals* m_signals;
        bool m_was = false;
        bool m_wasWriting = false;
    };

private:
    void run();
    // Called with m_mutex held: ends the process with status (when not negative) if it may
    // be ended at once.
    void endIfAtOnce(int status);

    sigset_t m_signals{};
    sigset_t m_oldMask{};
    int m_signalFd = -1;
    int m_wakeFd = -1;     // tells the signal thread to end
    int m_output = -1;     // watched for its reader
    bool m_masked = false; // m_oldMask holds the mask to give back
    bool m_ok = false;
    BeforeExit m_beforeExit;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_outputGone = false;
    bool m_atOnce = false; // a scan or a write is under way
    // A write is under way: a reader that goes does not end it at once, since the write
    // fails at once by itself and the run tells why, alone on stderr.
    bool m_writing = false;
    std::thread m_thread;
};

} // namespace tessaly

namespace tessaly::cli {

struct RunContext;

// --watch: the first scan's whole table, then after every later scan the changes since
// the one before, until SIGINT or SIGTERM (status 0), or until standard output fails or
// its reader has gone (status 1, told on stderr). Returns the exit code.
int runWatch(RunContext& run);

} // namespace tessaly::cli
