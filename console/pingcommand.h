#pragma once
// Running the system ping (iputils) for the ping console: the command line, a one-line
// script in a private folder, the run through /bin/sh, and the captured output as lines.

#include <functional>
#include <string>
#include <vector>

namespace tessaly {

struct PingOptions
{
    int count = 4;  // -c
    int size = 32;  // -s
    int ttl = 128;  // -t
    int wait = 0;   // milliseconds, given to -W as seconds
};

// The host as exactly one word for /bin/sh.
std::string shellQuote(const std::string& text);

// "ping <quoted host>[ -t N][ -s N][ -c N][ -W S] >'<capture>'": options in the order TTL,
// size, count, wait, each left out when 0. The host can never be read as an option.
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

// One run: private folder (mkdtemp, 0700), script, /bin/sh, wait without a time limit,
// read the capture, delete both files and the folder. While the command runs,
// whileWaiting (if set) is called every few milliseconds on the calling thread.
PingRunResult runPing(const std::string& host, const PingOptions& options,
                      const std::function<void()>& whileWaiting = {});

} // namespace tessaly
