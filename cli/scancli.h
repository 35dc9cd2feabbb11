#pragma once
// tessaly-scan: argument parsing and the run, with its streams passed in so tests can
// drive it without a process.

#include <iosfwd>

namespace tessaly {

// Returns the exit code: 0 when the scan completed, 1 when the --xlsx workbook could not
// be written, 2 on bad arguments.
int runScanCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace tessaly
