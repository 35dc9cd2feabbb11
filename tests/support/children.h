#pragma once
// Child processes with a bound of their own. A child that hangs (a --watch that never
// ends, a reader script stuck on its input) fails the test that started it at once, with a
// message that names it, and is killed: never left to ctest's time-out, which would only
// say that the whole program took too long.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

// Generous: a child ends in seconds even on a machine running eight tests at a time; the
// bound only tells a hang from a slow end.
inline constexpr std::chrono::milliseconds kChildLimit{120'000};

using ChildClock = std::chrono::steady_clock;

inline int millisecondsLeft(ChildClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ChildClock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// A file descriptor that becomes readable when the process ends (pidfd_open), or -1 where
// the kernel has none (then the wait polls).
inline int processHandle(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Waits until the child `pid` ends or the deadline passes. True with its status (as from
// waitpid) when it ended; false when it still ran at the deadline: it has then been killed
// and reaped, and the test has failed with a message naming `what`.
inline bool waitForChild(pid_t pid, int& status, ChildClock::time_point deadline,
                         const std::string& what)
{
    status = -1;
    if (pid <= 0)
        return false;
    const int handle = processHandle(pid);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            if (handle >= 0)
                ::close(handle);
            ADD_FAILURE() << what << ": could not be waited for (errno " << errno << ")";
            return false;
        }
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            if (handle >= 0)
                ::close(handle);
            status = -1;
            ADD_FAILURE() << what << ": still running at its bound; killed";
            return false;
        }
        if (handle >= 0) {
            pollfd ended{handle, POLLIN, 0};
            ::poll(&ended, 1, left);
        } else {
            ::usleep(static_cast<useconds_t>(std::min(left, 10) * 1000));
        }
    }
    if (handle >= 0)
        ::close(handle);
    return true;
}

inline bool waitForChild(pid_t pid, int& status, std::chrono::milliseconds limit,
                         const std::string& what)
{
    return waitForChild(pid, status, ChildClock::now() + limit, what);
}

// Reads `fd` to its end into `text`, or until the deadline (false: the test has failed
// with a message naming `what`). A child's output stays open while the child, or anything
// it started, still holds it.
inline bool readToEnd(int fd, std::string& text, ChildClock::time_point deadline,
                      const std::string& what)
{
    char buffer[4096];
    for (;;) {
        const int left = millisecondsLeft(deadline);
        pollfd readable{fd, POLLIN, 0};
        const int ready = left == 0 ? 0 : ::poll(&readable, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            ADD_FAILURE() << what << ": its output was still open at its bound";
            return false;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return true; // the end (a terminal's master reads EIO once the child is gone)
    }
}

// Ends a child that runs beside the tests (a daemon): `signal` first, SIGKILL when it has
// not ended within `limit`. Nothing fails: it is not under test.
inline void endChild(pid_t pid, int signal, std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    const auto deadline = ChildClock::now() + limit;
    const int handle = processHandle(pid);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        if (handle >= 0) {
            pollfd ended{handle, POLLIN, 0};
            ::poll(&ended, 1, left);
        } else {
            ::usleep(static_cast<useconds_t>(std::min(left, 10) * 1000));
        }
    }
    if (handle >= 0)
        ::close(handle);
}

struct CommandRun
{
    int status = -1;    // as from waitpid; -1 when it did not end within its bound
    std::string output; // standard output and standard error together
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// A shell command line, as popen() would run it, with its output read and a bound of its
// own.
inline CommandRun runShell(const std::string& command,
                           std::chrono::milliseconds limit = kChildLimit)
{
    CommandRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for: " << command;
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = ChildClock::now() + limit;
    const std::string what = "the command `" + command.substr(0, 200) + "`";
    if (pid < 0) {
        ::close(out[0]);
        ADD_FAILURE() << what << ": could not start";
        return run;
    }
    readToEnd(out[0], run.output, deadline, what);
    ::close(out[0]);
    waitForChild(pid, run.status, deadline, what);
    return run;
}

} // namespace testkit
