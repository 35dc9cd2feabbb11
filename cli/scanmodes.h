#pragma once
// tessaly-scan's scans: one address or range as the window's range scan, a sweep of
// several targets or a block, and the networks of --networks one after the other or all
// at once.

#include "cli/delivery.h"

namespace tessaly::cli {

// One scan of whatever the options ask for, handed to deliver. false when it did not run.
bool scanOnce(RunContext& run, const Deliver& deliver);

} // namespace tessaly::cli
