#include "console/core/pingcommand.h"

#include "common/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tessaly {

namespace {

// Hours of ping output at one line a second; the console shows no more than that.
constexpr std::size_t kCaptureSizeLimit = 64 * 1024 * 1024;

// A program name needs no quotes when it holds nothing the shell reads specially; the
// default "ping" then stands in the script as users would type it.
std::string shellWord(const std::string& text)
{
    if (text.empty())
        return shellQuote(text);
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/' ||
                           c == '+';
        if (!plain)
            return shellQuote(text);
    }
    return text;
}

// Milliseconds as seconds with a decimal point, built from integers so that no locale can
// turn the point into a comma: 1500 -> "1.5", 250 -> "0.25", 2000 -> "2".
std::string millisecondsAsSeconds(int milliseconds)
{
    std::string text = std::to_string(milliseconds / 1000);
    int fraction = milliseconds % 1000;
    if (fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0')
            digits.pop_back();
        text += '.' + digits;
    }
    return text;
}

// The run's folder and its two files, removed whichever way the run ends.
struct RunFolder
{
    std::string path;
    std::string script;
    std::string capture;

    ~RunFolder()
    {
        if (path.empty())
            return;
        ::unlink(script.c_str());
        ::unlink(capture.c_str());
        ::rmdir(path.c_str());
    }
};

// Writes the whole text; returns 0 or the errno of the failing call.
int writeFile(const std::string& path, const std::string& text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        return errno;
    return 0;
}

// Starts "/bin/sh <script>" with stdin on /dev/null, the run's folder as working folder, no
// descriptor of ours beyond stdout and stderr, and a process group of its own whose id is
// the shell's pid. Returns 0 or an errno value.
int spawnShell(const RunFolder& folder, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = posix_spawn_file_actions_init(&actions))
        return error;
    if (int error = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    // Qt and its threads leave plenty of descriptors open without close-on-exec; ping
    // must not keep any of them alive.
    int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!error)
        error = posix_spawn_file_actions_addchdir_np(&actions, folder.path.c_str());
    if (!error)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    if (!error)
        error = posix_spawnattr_setsigmask(&attributes, &noSignals);
    // A stop interrupts ping with SIGINT, which an ignoring parent would have passed on.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    if (!error)
        error = posix_spawnattr_setsigdefault(&attributes, &interrupt);
    // A group of its own, led by the shell, so that a stop reaches ping (the shell's child)
    // as well as the shell, as Ctrl+C reaches a terminal's foreground job.
    if (!error)
        error = posix_spawnattr_setpgroup(&attributes, 0);
    if (!error)
        error = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (!error) {
        std::string arg0 = "sh";
        std::string arg1 = folder.script;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        error = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Whether a process of the group still runs. A process that has ended stays a zombie until
// whoever inherited it reaps it, which may take long; it writes nothing any more.
bool groupRuns(pid_t group)
{
    if (::kill(-group, 0) != 0)
        return false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return true;
    bool runs = false;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // ended meanwhile
        char buffer[1024];
        const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        buffer[got] = '\0';
        // "pid (name) state parent group ...": the name may hold anything, even ")".
        const char* end = std::strrchr(buffer, ')');
        if (!end)
            continue;
        char state = 0;
        long parent = 0, processGroup = 0;
        if (std::sscanf(end + 1, " %c %ld %ld", &state, &parent, &processGroup) == 3 &&
            processGroup == group && state != 'Z' && state != 'X') {
            runs = true;
            break;
        }
    }
    ::closedir(proc);
    return runs;
}

// The capture as the command writes it: the bytes that have come since the last look, cut
// into lines. The file comes into being when the shell opens it for the command.
class CaptureReader
{
public:
    CaptureReader(std::string path, const LinesHandler& onLines)
        : m_path(std::move(path)), m_onLines(onLines)
    {
    }
    ~CaptureReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // Hands the lines completed since the last look to onLines.
    void look() { give(m_lines.feed(readNew())); }
    // The command has ended: the rest, the last line included.
    void finish()
    {
        look();
        give(m_lines.finish());
    }

private:
    std::string readNew()
    {
        if (m_fd < 0) {
            // The run's folder is ours alone (0700), so the name is the shell's file.
            m_fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (m_fd < 0)
                return {};
        }
        std::string bytes;
        char buffer[16384];
        while (m_read < kCaptureSizeLimit) {
            const std::size_t want = std::min(sizeof buffer, kCaptureSizeLimit - m_read);
            const ssize_t got = ::read(m_fd, buffer, want);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
            m_read += static_cast<std::size_t>(got);
        }
        return bytes;
    }

    void give(const std::vector<std::string>& lines)
    {
        if (!lines.empty())
            m_onLines(lines);
    }

    std::string m_path;
    const LinesHandler& m_onLines;
    int m_fd = -1;
    std::size_t m_read = 0;
    LineStream m_lines;
};

// Waits for the shell to end; meanwhile, with keepWaiting or a reader, looks every 15 ms or
// so. Returns true when the run was stopped because keepWaiting said so.
bool waitForExit(pid_t pid, const std::function<bool()>& keepWaiting, CaptureReader* reader)
{
    using Clock = std::chrono::steady_clock;
    int status = 0;
    if (!keepWaiting && !reader) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    bool shellGone = false;
    bool stopping = false;
    bool killed = false;
    Clock::time_point deadline;
    for (;;) {
        if (!shellGone) {
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            // ECHILD: someone else reaped it; the capture tells what became of the run.
            shellGone = done == pid || (done < 0 && errno != EINTR);
        }
        // After a stop, the whole group: the shell waits for ping, but a shell that ended
        // first would leave ping writing its summary into the capture.
        if (shellGone && (!stopping || killed || !groupRuns(pid)))
            return stopping;
        if (reader)
            reader->look();
        const bool keep = !keepWaiting || keepWaiting();
        if (!keep && !stopping) {
            stopping = true;
            deadline = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
            // Not reaped yet, or the group still has members: either way the number still
            // names this group alone.
            ::kill(-pid, SIGINT);
        } else if (stopping && !killed && Clock::now() >= deadline) {
            killed = true;
            ::kill(-pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

} // namespace

std::string buildPingCommand(const std::string& host, const PingOptions& options,
                             const std::string& capturePath)
{
    std::string command = shellWord(options.program);
    if (options.ttl > 0)
        command += " -t " + std::to_string(options.ttl);
    if (options.size > 0)
        command += " -s " + std::to_string(options.size);
    // Without -c ping goes on until it is interrupted.
    command += " -c " + std::to_string(options.count > 0 ? options.count : kDefaultPingCount);
    if (options.wait > 0)
        command += " -W " + millisecondsAsSeconds(options.wait);
    command += " -- " + shellQuote(host);
    command += " >" + shellQuote(capturePath) + " 2>&1";
    return command;
}

std::vector<std::string> LineStream::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    m_open.append(bytes);
    std::size_t start = 0;
    for (std::size_t i = 0; i < m_open.size(); ++i) {
        const char c = m_open[i];
        if (c != '\r' && c != '\n')
            continue;
        if (c == '\r') {
            if (i + 1 == m_open.size())
                break; // LF may follow
            lines.emplace_back(m_open, start, i - start);
            if (m_open[i + 1] == '\n')
                ++i;
        } else {
            lines.emplace_back(m_open, start, i - start);
        }
        start = i + 1;
    }
    m_open.erase(0, start);
    return lines;
}

std::vector<std::string> LineStream::finish()
{
    // What is left is a line, or a line and its CR.
    std::vector<std::string> lines = splitLines(m_open);
    m_open.clear();
    return lines;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += c;
        }
    }
    // Text after the last break is a line of its own; a final break opens none.
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

PingRunResult runPing(const std::string& host, const PingOptions& options,
                      const std::function<bool()>& keepWaiting, const LinesHandler& onLines)
{
    PingRunResult result;
    const std::string root = temporaryRoot();

    RunFolder folder;
    int madeError = 0;
    folder.path = makePrivateFolder(root, "tessaly-ping-", &madeError);
    if (folder.path.empty()) {
        result.error =
            "Cannot create a folder for the ping run in " + root + ": " + errnoText(madeError);
        return result;
    }
    folder.script = folder.path + "/ping2.sh";
    folder.capture = folder.path + "/ping2.out";

    const std::string line = buildPingCommand(host, options, folder.capture) + "\n";
    if (int error = writeFile(folder.script, line)) {
        result.error = "Cannot write the ping script " + folder.script + ": " + errnoText(error);
        return result;
    }

    pid_t pid = 0;
    if (int error = spawnShell(folder, pid)) {
        result.error =
            "Cannot start /bin/sh for the ping script " + folder.script + ": " + errnoText(error);
        return result;
    }
    std::optional<CaptureReader> reader;
    if (onLines)
        reader.emplace(folder.capture, onLines);
    result.stopped = waitForExit(pid, keepWaiting, reader ? &*reader : nullptr);
    ::unlink(folder.script.c_str());
    if (reader)
        reader->finish();

    const FileContent output = readWholeFile(folder.capture, kCaptureSizeLimit);
    if (output.status != ReadStatus::Read) {
        result.error = "Cannot read the ping output " + folder.capture + ": " +
                       (output.status == ReadStatus::Missing ? errnoText(ENOENT) : output.reason);
        return result;
    }
    result.lines = splitLines(output.bytes);
    result.ok = true;
    return result;
}

} // namespace tessaly
