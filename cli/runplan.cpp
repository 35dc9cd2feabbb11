/*
 * Turns parsed options into a plan before anything is sent. planTargets expands every target into
 * the sweep's addresses, and a lone address or range also gets the window's range inputs.
 * checkLink6 and checkIpv6Targets refuse the options that do not go with their kind of run. Each
 * returns a Stop with exit code 2, almost always ending in the try-help line, or nullopt when the
 * run may go on; planTargets and checkLink6 also write into the options they are given.
 * sameOutputFile compares two output names as places on disk.
 */
#include "cli/runplan.h"

#include "cli/argtext.h"
#include "cli/targets.h"
#include "probe/link6.h"
#include "probe/sweep.h"

#include <filesystem>

namespace tessaly::cli {

bool sameOutputFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Asks first whether both names lead to one existing file, through links too; this is false
    // when either file does not exist yet.
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    std::error_code errorA;
    std::error_code errorB;
    // Otherwise both names are made absolute and resolved as far as their directories exist, so
    // "out.html" and "./out.html" are one place before the file is made; a resolution error for
    // either name makes the answer false.
    const fs::path placeA = fs::weakly_canonical(fs::absolute(a, errorA), errorA);
    const fs::path placeB = fs::weakly_canonical(fs::absolute(b, errorB), errorB);
    return !errorA && !errorB && placeA == placeB;
}

std::optional<Stop> planTargets(CliOptions& options)
{
    if (options.targets.size() == 1 && options.targets.front().rangeScanForm()) {
        const Target& t = options.targets.front();
        RangeScanInputs inputs;
        inputs.start = t.octets;
        inputs.end = t.octets;
        if (t.last >= 0) {
            inputs.rangeMode = true;
            inputs.end[3] = t.last;
        }
        inputs.link = options.link;
        options.target = inputs;
        // --rate and --retries are refused only for this lone-target form; any other set of
        // targets takes both.
        if (options.rate) {
            return Stop{2, "--rate paces a sweep of a block or several targets; one address or "
                           "one range is sent all at once, as the window sends it\n" +
                               tryHelp()};
        }
        if (options.retries) {
            return Stop{2, "--retries is for a sweep of a block or several targets; one address "
                           "or one range gets one echo each, as the window sends it\n" +
                               tryHelp()};
        }
    }
    // The count is checked before expansion, so a set that is too large is refused before its
    // address list is built.
    const std::uint64_t count = countAddresses(options.targets);
    if (count > kMaxSweepAddresses) {
        return Stop{2, "the targets hold " + std::to_string(count) +
                           " addresses; one run probes at most " +
                           std::to_string(kMaxSweepAddresses) + " (a /16)\n" + tryHelp()};
    }
    options.addresses = expandTargets(options.targets);
    return std::nullopt;
}

std::optional<Stop> checkLink6(CliOptions& options)
{
    // Any TARGET, or --networks as given (not yet parsed into networks here), makes this the
    // devices run, which needs --link.
    const bool ipv4 = !options.targets.empty() || options.networksText;
    if (ipv4 && !options.link) {
        return Stop{2, "--link6 with TARGETs lists devices by hardware address, which --link "
                       "reads for IPv4; give --link too\n" +
                           tryHelp()};
    }
    if (ipv4) {
        // Only the first clashing option in this order is named; a run with several clashes
        // reports them one run at a time.
        const char* other = options.networksText ? "--networks"
                            : options.report     ? "--report"
                            : options.xlsx       ? "--xlsx"
                            : options.since      ? "--since"
                            : options.watch      ? "--watch"
                            : options.metrics()  ? (options.prometheus ? "--format prometheus"
                                                                       : "--textfile")
                                                 : nullptr;
        if (other) {
            return Stop{2, std::string(other) +
                               " does not go with the devices of --link6 and IPv4 TARGETs\n" +
                               tryHelp()};
        }
    } else {
        const char* other = options.report ? "--report"
                            : options.xlsx ? "--xlsx"
                            : options.rate ? "--rate"
                            : options.retries ? "--retries"
                                           : nullptr;
        if (other) {
            return Stop{2, std::string(other) + " does not go with --link6 alone\n" + tryHelp()};
        }
    }
    // The interface is looked up only once the option mixes pass, and its problem is reported
    // without the try-help line.
    const net::Link6Interface iface = net::link6Interface(*options.link6);
    if (!iface.problem.empty()) {
        return Stop{2, "--link6: the interface " + quotedArg(*options.link6) + " " +
                           iface.problem + "; nothing was sent"};
    }
    options.link6Index = iface.index;
    // The rows of --link6 always carry what the neighbour table knows: hardware address,
    // maker, and the hosts present without answering.
    options.link = true;
    return std::nullopt;
}

std::optional<Stop> checkIpv6Targets(CliOptions& options)
{
    // Mixed IPv4 and IPv6 TARGETs are refused first, then the first of these options in this
    // order.
    if (!options.targets.empty())
        return Stop{2, "give IPv4 or IPv6 TARGETs, not both\n" + tryHelp()};
    const char* other = options.targetsFrom      ? "--targets-from"
                        : options.networksText   ? "--networks"
                        : options.link6          ? "--link6"
                        : options.report         ? "--report"
                        : options.xlsx           ? "--xlsx"
                        : options.rate           ? "--rate"
                        : options.retries        ? "--retries"
                        : options.atOnce         ? "--at-once"
                                                 : nullptr;
    if (other) {
        return Stop{2, std::string(other) + " does not go with IPv6 TARGETs, which are probed "
                                            "one by one\n" +
                           tryHelp()};
    }
    return std::nullopt;
}

} // namespace tessaly::cli
