#pragma once
// Running the system ping (iputils) for the ping console: the command line, a one-line
// script in a private folder, the run through /bin/sh, and the captured output as lines.

#include <functional>
#include <string>
#include <vector>

namespace tessaly {

struct PingOptions
{
    int count = 4; // -c
    int size = 32; // -s
    int ttl = 128; // -t
    int wait = 0;  // milliseconds, given to -W as seconds
    // The program run as ping: a name looked up through PATH, or a path. Tests put a fake
    // ping here that reports its arguments, so nothing is sent.
    std::string program = "ping";
};

// The text as exactly one word for /bin/sh: in single quotes, each ' written as '\''.
std::string shellQuote(const std::string& text);

// "ping[ -t N][ -s N][ -c N][ -W S] -- '<host>' >'<capture>' 2>&1": options in the order
// TTL, size, count, wait, each left out when not above 0; the wait in milliseconds becomes
// seconds with a decimal point (1500 -> 1.5) whatever the locale. The host follows "--",
// so it can never be read as an option, and it is quoted, so it is always one argument.
// Standard error goes into the capture too: ping's complaints (an unknown name, a missing
// host) are what the user needs to see.
std::string buildPingCommand(const std::string& host, const PingOptions& options,
                             const std::string& capturePath);

// Splits at CR LF, CR or LF; a final break adds no empty line.
std::vector<std::string> splitLines(const std::string& text);

struct PingRunResult
{
    bool ok = false;
    std::vector<std::string> lines; // the captured output
    std::string error;              // in words, when !ok
};

// One run: private folder (mkdtemp under $TMPDIR or /tmp, 0700), script, /bin/sh, wait
// without a time limit, read the capture, delete both files and the folder. While the
// command runs, whileWaiting (if set) is called every 15 ms or so on the calling thread.
// Runs share no state, so a run started from inside whileWaiting is fine.
PingRunResult runPing(const std::string& host, const PingOptions& options,
                      const std::function<void()>& whileWaiting = {});

} // namespace tessaly
