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
    // out's file descriptor, or -1: a watch ends when its reader has gone.
    int outFd = -1;
};

// Returns the exit code: 0 when the scan completed (or a --watch was interrupted by SIGINT
// or SIGTERM), 1 when a --report or --xlsx file could not be written (before the scan:
// nothing sent) or writing to out failed (a watch: also when out's reader has gone), 2 on
// bad arguments or an input file that could not be read (nothing sent), 3 when this user
// was not permitted to send ICMP, 4 when --changes-only found a change (none of the others).
int runScanCli(int argc, const char* const* argv, const CliStreams& streams);
// The same with standard input and no terminal.
int runScanCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace tessaly
