#pragma once
// tessaly-scan: argument parsing and the run, with its streams passed in so tests can
// drive it without a process.

#include <iosfwd>

namespace tessaly {

// Returns the exit code: 0 when the scan completed, 1 when a --report or --xlsx file could
// not be written (before the scan: nothing sent), 2 on bad arguments (nothing sent), 3 when
// this user was not permitted to send ICMP.
int runScanCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace tessaly
