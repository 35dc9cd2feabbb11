#pragma once
// Running the system ping (iputils) for the ping console: the command line, a one-line
// script in a private folder, the run through /bin/sh, and the captured output as lines,
// both as ping prints them and whole at the end.

#include "probe/errorcodes.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The text as one word for /bin/sh (errorcodes.h).
using codes::shellQuote;

// Echo requests of a run whose count is 0: without -c the system ping never ends.
inline constexpr int kDefaultPingCount = 4;

struct PingOptions
{
    int count = 4; // -c; 0 (or less) sends kDefaultPingCount
    int size = 32; // -s
    int ttl = 128; // -t
    int wait = 0;  // milliseconds, given to -W as seconds
    // The program run as ping: a name looked up through PATH, or a path. Tests put a fake
    // ping here that reports its arguments, so nothing is sent.
    std::string program = "ping";
};

// "ping[ -t N][ -s N] -c N[ -W S] -- '<host>' >'<capture>' 2>&1": options in the order
// TTL, size, count, wait; TTL, size and wait are left out when not above 0, and a count not
// above 0 becomes kDefaultPingCount, so that every run ends by itself. The wait in
// milliseconds becomes seconds with a decimal point (1500 -> 1.5) whatever the locale. The host
// follows "--", so it can never be read as an option, and it is quoted, so it is always one
// argument. Standard error goes into the capture too: ping's complaints (an unknown name, a missing
// host) are what the user needs to see.
std::string buildPingCommand(const std::string& host, const PingOptions& options,
                             const std::string& capturePath);

// Splits at CR LF, CR or LF; a final break adds no empty line.
std::vector<std::string> splitLines(const std::string& text);

// Cuts a text that arrives piece by piece into the lines splitLines gives for the whole
// text. A line is handed out once its break has arrived; a CR that ends what has arrived
// waits for the next byte, which may make it CR LF.
class LineStream
{
public:
    // The lines that these bytes complete.
    std::vector<std::string> feed(std::string_view bytes);
    // The text has ended: the line still open, if any (a final break opens none).
    std::vector<std::string> finish();

private:
    std::string m_open; // the bytes after the last break handed out
};

struct PingRunResult
{
    bool ok = false;
    bool stopped = false;           // ended early, when keepWaiting said so
    std::vector<std::string> lines; // the captured output (up to the stop)
    std::string error;              // in words, when !ok
};

// One run: private folder (mkdtemp under $TMPDIR or /tmp, 0700), script, /bin/sh in a
// process group of its own, wait without a time limit, read the capture, delete both files
// and the folder.
//
// While the command runs, keepWaiting (if set) is called every 15 ms or so on the calling
// thread. Once it returns false the run is stopped the way Ctrl+C stops ping in a terminal:
// SIGINT to the whole group, so that ping prints its summary and ends; a group still there
// kStopGraceMs later is killed. keepWaiting goes on being called until the run has ended,
// and the output up to the stop is the run's output. Runs share no state, so a run started
// from inside keepWaiting is fine.
//
// onLines (if set) is given the output while the command runs, on the calling thread, read
// from the capture as it grows: each line once its break is there, the last one when the
// command has ended, and every line once, in order, so that together they are the lines
// of the result (unless the run fails, when the result has none).
inline constexpr int kStopGraceMs = 2000;
using LinesHandler = std::function<void(const std::vector<std::string>&)>;
PingRunResult runPing(const std::string& host, const PingOptions& options,
                      const std::function<bool()>& keepWaiting = {},
                      const LinesHandler& onLines = {});

} // namespace tessaly
