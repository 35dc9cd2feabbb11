#pragma once
// What a run's options make of its targets, once every option is read: the addresses it
// probes, and the options that do not go together with its kind of targets.

#include "cli/options.h"

#include <optional>
#include <string>

namespace tessaly::cli {

// Whether two output names lead to one file: the same file now (through links too), or
// the same place once made.
bool sameOutputFile(const std::string& a, const std::string& b);

// Everything that is to be probed, as a sweep's addresses; one address or one range alone
// also as the window's range scan inputs, which its report and workbook are headed by.
// Refused when the run would be too large.
std::optional<Stop> planTargets(CliOptions& options);

// --link6 IFACE: what it goes with, and an interface that can send to ff02::1, checked
// before anything is sent.
std::optional<Stop> checkLink6(CliOptions& options);

// IPv6 TARGETs: probed one by one, alone; the rest of the checks are those of every run.
std::optional<Stop> checkIpv6Targets(CliOptions& options);

} // namespace tessaly::cli
