#pragma once
// tessaly-scan: argument parsing and the run, with its streams passed in so tests can
// drive it without a process.

#include <iosfwd>

namespace tessaly {

struct CliStreams
{
    std::istream& in; // for --targets-from - and --since -
    std::ostream& out;
    std::ostream& err;
    // err is a terminal: a long sweep shows its progress there.
    bool errIsTerminal = false;
};

// Returns the exit code: 0 when the scan completed (or a --watch was interrupted), 1 when
// a --report or --xlsx file could not be written (before the scan: nothing sent), 2 on bad
// arguments (nothing sent), 3 when this user was not permitted to send ICMP.
int runScanCli(int argc, const char* const* argv, const CliStreams& streams);
// The same with standard input and no terminal.
int runScanCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace tessaly
