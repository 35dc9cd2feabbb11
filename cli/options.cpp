/*
 * Turns tessaly-scan's arguments into a CliOptions, or into a Stop that carries an exit status and
 * the text to print. Each option in kOptions gives its long and short names, the name of its
 * value, a description of that value for error messages, its help text, and a function that
 * applies it to the options. parseArguments goes through argv in order, matching options against
 * that table and taking positional arguments as IPv6 or IPv4 targets. It then reads the
 * --targets-from file and checks the combinations of options against each other. The --since file
 * is read last. Usage errors stop with status 2; --help and --version stop with status 0.
 */
#include "cli/options.h"

#include "advscan/core/networkscan.h"
#include "cli/argtext.h"
#include "cli/input.h"
#include "cli/runplan.h"
#include "cli/usage.h"
#include "probe/link6.h"
#include "probe/sweep.h"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <set>
#include <utility>

namespace tessaly::cli {

namespace {

// A whole number from `low` to `high`, written in plain decimal.
std::optional<int> wholeNumber(std::string_view text, int low, int high)
{
    // Nine digits at most keeps the value below 1,000,000,000, so std::stoi cannot overflow. "0"
    // passes but "07" and "010" do not, and neither does a sign or a space.
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0') ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Only digits reach this point and there are at most nine of them, so std::stoi neither throws
    // nor saturates.
    const int value = std::stoi(std::string(text));
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Options are matched by long or short name, and the first entry that matches wins. An empty
// valueName means the option is a flag. A non-empty "needs" text makes parseArguments reject an
// empty value before apply runs; where it is empty, apply receives the empty value and judges it
// itself. Each apply returns an empty string on success or the whole error message.
const OptionSpec kOptions[] = {
    {"--names", "", "", "", "look up the name of every host that answers",
     [](CliOptions& o, std::string_view) {
         o.names = true;
         return std::string();
     }},
    {"--targets-from", "", "FILE", "a file name",
     "read TARGETs from FILE, one a line, besides those on the command line; - reads "
     "standard input. Blank lines are skipped and # starts a comment",
     [](CliOptions& o, std::string_view value) {
         o.targetsFrom = std::string(value);
         return std::string();
     }},
    {"--format", "", "tsv|csv|json|prometheus", "",
     "how the table is printed (tsv unless given); prometheus prints the metrics that "
     "--textfile writes in place of the table",
     [](CliOptions& o, std::string_view value) {
         // prometheus is not a table format: it only sets its flag and leaves o.format as it was.
         if (value == "prometheus") {
             o.prometheus = true;
             return std::string();
         }
         // Every other name is resolved by tableFormatNamed; a name it does not know, the empty
         // one included, becomes the error.
         const auto format = tableFormatNamed(value);
         if (!format) {
             return "--format takes tsv, csv, json or prometheus, not " + quotedArg(value) +
                    "\n" + tryHelp();
         }
         o.format = *format;
         return std::string();
     }},
    {"--xlsx", "", "FILE", "a file name",
     "also write the results to FILE as a \"Grid Data\" workbook",
     [](CliOptions& o, std::string_view value) {
         o.xlsx = std::string(value);
         return std::string();
     }},
    {"--report", "", "FILE", "a file name",
     "also write the HTML report to FILE, the page the tessaly window saves as ping.htm",
     [](CliOptions& o, std::string_view value) {
         o.report = std::string(value);
         return std::string();
     }},
    {"--networks", "", "A.B.C[,A.B.C...]", "a list of networks A.B.C",
     "scan hosts 1 to 255 of each listed network, one network after the other",
     [](CliOptions& o, std::string_view value) {
         o.networksText = std::string(value);
         return std::string();
     }},
    {"--at-once", "", "", "",
     "with --networks: probe all the networks in one sweep; the table and the report are "
     "those of the network-by-network scan",
     [](CliOptions& o, std::string_view) {
         o.atOnce = true;
         return std::string();
     }},
    {"--link", "", "", "",
     "also find the devices on this machine's own links that ignore ping but answer "
     "address resolution (present), and add the columns mac and vendor: each on-link "
     "device's hardware address and its maker. A device behind a router has no hardware "
     "address here",
     [](CliOptions& o, std::string_view) {
         o.link = true;
         return std::string();
     }},
    {"--link6", "", "IFACE", "an interface name",
     "send one ICMPv6 echo to all the nodes of IFACE's link (ff02::1) and list every host "
     "that answers within the echo limit: its IPv6 address (link-local with its zone), reply "
     "time, hardware address and maker. With --link and IPv4 TARGETs, list devices: each "
     "hardware address once, with its IPv4 and IPv6 addresses",
     [](CliOptions& o, std::string_view value) {
         o.link6 = std::string(value);
         return std::string();
     }},
    {"--wait", "", "MS", "",
     "with --link6: collect replies for MS milliseconds (1 to 5000) in place of the echo "
     "limit of 5000",
     [](CliOptions& o, std::string_view value) {
         // The value may be empty here (for "--wait="), because this entry has no "needs" text;
         // wholeNumber rejects it and the message quotes it.
         const auto ms = wholeNumber(value, 1, kMaxWaitMs);
         if (!ms) {
             return "--wait takes milliseconds, a whole number from 1 to " +
                    std::to_string(kMaxWaitMs) + ", not " + quotedArg(value) + "\n" + tryHelp();
         }
         o.waitMs = *ms;
         return std::string();
     }},
    {"--rate", "", "PACKETS_PER_SECOND", "",
     "send a sweep's echo requests at this pace, 1 to 1000000 a second, loopback "
     "addresses included, in place of the pacing of a sweep above",
     [](CliOptions& o, std::string_view value) {
         const auto rate = wholeNumber(value, 1, kMaxRate);
         if (!rate) {
             return "--rate takes echo requests a second, a whole number from 1 to " +
                    std::to_string(kMaxRate) + ", not " + quotedArg(value) + "\n" + tryHelp();
         }
         o.rate = *rate;
         return std::string();
     }},
    {"--retries", "", "N", "",
     "try each address of a sweep that stays silent up to N more times, 0 to 10 (default "
     "3); an address that answered or that the network called unreachable is not tried "
     "again. 0: one echo each",
     [](CliOptions& o, std::string_view value) {
         const auto n = wholeNumber(value, 0, kMaxSweepRetries);
         if (!n) {
             return "--retries takes a whole number from 0 to " +
                    std::to_string(kMaxSweepRetries) + ", not " + quotedArg(value) + "\n" +
                    tryHelp();
         }
         // This fails the build if kDefaultRetries changes while the help text above still says 3.
         static_assert(kDefaultRetries == 3, "the help above names the default");
         o.retries = *n;
         return std::string();
     }},
    {"--since", "", "FILE", "a file name",
     "compare with the table an earlier run printed to FILE (tsv or csv; - reads standard "
     "input): the table gains the column change, new or gone",
     [](CliOptions& o, std::string_view value) {
         o.since = std::string(value);
         return std::string();
     }},
    {"--changes-only", "", "", "",
     "with --since: print only the rows whose change is not empty, and exit with status 4 "
     "when there is one (0 when nothing changed)",
     [](CliOptions& o, std::string_view) {
         o.changesOnly = true;
         return std::string();
     }},
    {"--watch", "", "SECONDS", "",
     "scan again SECONDS (1 to 3600) after each scan ends, until interrupted; after the "
     "first table print only the changes, one line each",
     [](CliOptions& o, std::string_view value) {
         const auto seconds = wholeNumber(value, 1, kMaxWatchSeconds);
         if (!seconds) {
             return "--watch takes seconds, a whole number from 1 to " +
                    std::to_string(kMaxWatchSeconds) + ", not " + quotedArg(value) + "\n" +
                    tryHelp();
         }
         o.watch = *seconds;
         return std::string();
     }},
    {"--gone-after", "", "ROUNDS", "",
     "with --watch: call a host gone only once it has not answered ROUNDS rounds in a row "
     "(1 to 1000; 1, the default, at the first)",
     [](CliOptions& o, std::string_view value) {
         const auto rounds = wholeNumber(value, 1, kMaxGoneAfter);
         if (!rounds) {
             return "--gone-after takes rounds, a whole number from 1 to " +
                    std::to_string(kMaxGoneAfter) + ", not " + quotedArg(value) + "\n" +
                    tryHelp();
         }
         o.goneAfter = *rounds;
         return std::string();
     }},
    {"--textfile", "", "FILE", "a file name",
     "also write the metrics of --format prometheus to FILE after every scan (each round of "
     "--watch), by a rename, readable by all, for node_exporter's textfile collector",
     [](CliOptions& o, std::string_view value) {
         o.textfile = std::string(value);
         return std::string();
     }},
    {"--label", "", "KEY=VALUE", "",
     "add the label KEY=\"VALUE\" to every series of the metrics (site=berlin, say); may be "
     "given more than once",
     [](CliOptions& o, std::string_view value) {
         const auto equals = value.find('=');
         // "site" has no '=' and "site=" has nothing after it, so both are rejected; "=x" gets
         // through this test and fails in labelNameProblem because its key is empty.
         if (equals == std::string_view::npos || equals + 1 == value.size()) {
             return "--label takes KEY=VALUE with a value, not " + quotedArg(value) + "\n" +
                    tryHelp();
         }
         const std::string_view key = value.substr(0, equals);
         // labelNameProblem returns the reason the key cannot be used: not a label name, starting
         // with __, one of a host series' own labels, or a label Prometheus reserves.
         if (std::string problem = labelNameProblem(key); !problem.empty())
             return "--label " + quotedArg(key) + " " + problem + "\n" + tryHelp();
         // Different --label options may repeat, but the same key may not, so each key ends up
         // with exactly one value in every series.
         for (const auto& label : o.labels) {
             if (label.first == key)
                 return "--label " + quotedArg(key) + " is given more than once\n" + tryHelp();
         }
         // Only the first '=' splits the text, so "a=b=c" gives key a and value "b=c".
         o.labels.emplace_back(std::string(key), std::string(value.substr(equals + 1)));
         return std::string();
     }},
    {"--metrics-all-addresses", "", "", "",
     "give every probed address a tessaly_host_up series in the metrics, not only those "
     "that have answered (a /16 makes 65536)",
     [](CliOptions& o, std::string_view) {
         o.metricsAllAddresses = true;
         return std::string();
     }},
    {"--vendors", "", "DIR", "a folder",
     "read the makers of hardware addresses from the IEEE registry files in DIR (oui.csv, "
     "mam.csv, oui36.csv), not from the newest of /var/lib/ieee-data and /usr/share/ieee-data",
     [](CliOptions& o, std::string_view value) {
         o.vendors = std::string(value);
         return std::string();
     }},
    {"--quiet", "", "", "", "print nothing on standard output (the files are still written)",
     [](CliOptions& o, std::string_view) {
         o.quiet = true;
         return std::string();
     }},
    {"--help", "-h", "", "", "show this help and exit",
     [](CliOptions& o, std::string_view) {
         o.help = true;
         return std::string();
     }},
    {"--version", "", "", "", "show the program's name and version and exit",
     [](CliOptions& o, std::string_view) {
         o.version = true;
         return std::string();
     }},
};

// "A.B.C[,A.B.C...]": each item three octets in plain decimal.
std::variant<std::vector<Network>, Stop> parseNetworks(std::string_view text)
{
    // The text is split at commas, and each item must be exactly three dot-separated octets. Both
    // failure cases share the same message, whichever octet is wrong.
    std::vector<Network> networks;
    std::size_t start = 0;
    // The condition is <= rather than <, so an empty text or a trailing comma produces one last
    // empty item, and that item fails as a network.
    while (start <= text.size()) {
        // When no comma is left, comma becomes text.size(); start = comma + 1 then passes the end
        // and the loop stops after this item.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        const std::string notANetwork =
            quotedArg(item) + " is not a network A.B.C (the first three octets of a /24)";
        Network network{};
        std::size_t from = 0;
        for (std::size_t i = 0; i < network.size(); ++i) {
            const std::size_t dot = item.find('.', from);
            const bool lastOctet = i + 1 == network.size();
            if (lastOctet != (dot == std::string_view::npos)) {
                return Stop{2, notANetwork + "\n" + tryHelp()};
            }
            // For the last octet dot is npos, so substr takes everything after the second dot. The
            // from = dot + 1 that follows wraps to 0, but it is no longer used.
            const auto octet = parseOctet(item.substr(from, dot - from), item);
            if (std::holds_alternative<std::string>(octet)) {
                return Stop{2, notANetwork + "\n" + tryHelp()};
            }
            network[i] = std::get<int>(octet);
            from = dot + 1;
        }
        networks.push_back(network);
        // Each network listed is probed (and printed) in full, a network listed twice
        // twice: the limit of addresses a run probes counts them as listed.
        constexpr std::size_t kHosts = NetworkScan::kLastHost - NetworkScan::kFirstHost + 1;
        // The limit is checked after each item is added, so the error comes as soon as the listed
        // networks, repeats counted, would probe more than kMaxSweepAddresses addresses.
        if (networks.size() * kHosts > kMaxSweepAddresses) {
            return Stop{2, "--networks lists more than " +
                               std::to_string(kMaxSweepAddresses / kHosts) +
                               " networks of 255 hosts; one run probes at most " +
                               std::to_string(kMaxSweepAddresses) + " addresses\n" + tryHelp()};
        }
        start = comma + 1;
    }
    return networks;
}

} // namespace

std::span<const OptionSpec> optionTable()
{
    // The same table that parseArguments matches against, exposed read-only.
    return kOptions;
}

std::string tryHelp()
{
    // Appended to the end of every usage error this file returns with status 2.
    return "Try 'tessaly-scan --help' for more information.\n";
}

std::variant<CliOptions, Stop> parseArguments(int argc, const char* const* argv, std::istream& in)
{
    CliOptions options;
    // Options are keyed by long name, so "-h" and "--help" count as the same option being given
    // twice.
    std::set<std::string_view> given; // the options seen so far, by their long names
    bool optionsEnded = false;
    // Stops at argc or at the first null entry, whichever comes first, so an argv shorter than
    // argc is never read past its end.
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        const std::string_view arg = argv[i];
        // Only the first "--" ends the options. Everything after it, including another "--" or
        // words beginning with '-', is parsed as a target.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is one character long, so it is taken as a target rather than an option.
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const auto equals = arg.find('=');
            // For "--format=csv" the name is "--format" and the value is "csv"; without '=' the
            // whole argument is the name.
            const std::string_view name = arg.substr(0, equals);
            const auto option =
                std::find_if(std::begin(kOptions), std::end(kOptions), [name](const OptionSpec& s) {
                    return s.name == name || s.shortName == name;
                });
            if (option == std::end(kOptions)) {
                return Stop{2, "unknown option " + quotedArg(arg) + "\n" + tryHelp()};
            }
            std::string_view value;
            if (option->valueName.empty()) {
                if (equals != std::string_view::npos) {
                    return Stop{2, "option " + std::string(option->name) + " takes no value\n" +
                                       tryHelp()};
                }
            } else if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc && argv[i + 1] != nullptr) {
                // The next argument is taken as the value even when it looks like an option:
                // "--report --quiet" writes the report to a file named --quiet.
                value = argv[++i];
            } else {
                // The message names the option as it was typed, which may be its short name.
                return Stop{2, "option " + std::string(name) + " needs a value " +
                                   std::string(option->valueName) + "\n" + tryHelp()};
            }
            // Given twice, one of the two would be dropped without a word: two report
            // files, two target lists. The user says which one is meant.
            if (!given.insert(option->name).second && option->name != "--label") {
                // --label is exempt from this check because its apply rejects a repeated key
                // instead.
                return Stop{2, "option " + std::string(option->name) +
                                   " is given more than once\n" + tryHelp()};
            }
            // "--xlsx=" stops here with "needs a file name". Options without a "needs" text pass
            // their empty value on to apply.
            if (value.empty() && !option->needs.empty()) {
                return Stop{2, "option " + std::string(option->name) + " needs " +
                                   std::string(option->needs) + "\n" + tryHelp()};
            }
            // An apply message is already complete, including the tryHelp line, so it is returned
            // unchanged.
            if (std::string message = option->apply(options, value); !message.empty()) {
                return Stop{2, message};
            }
            if (options.help) {
                // --help stops as soon as it is applied, so arguments after it are never checked,
                // while an error in an earlier argument is still reported.
                return Stop{0, usage()};
            }
            if (options.version) {
                // The registry it tells of is the one --vendors names, before or after.
                for (int j = i + 1; j < argc && argv[j] != nullptr && !options.vendors; ++j) {
                    const std::string_view later = argv[j];
                    if (later == "--vendors" && j + 1 < argc && argv[j + 1] != nullptr)
                        options.vendors = argv[j + 1];
                    else if (later.starts_with("--vendors="))
                        options.vendors = std::string(later.substr(10));
                }
                return Stop{0, versionText(options.vendors)};
            }
            continue;
        }
        // Any positional argument that contains a colon is treated as an IPv6 address, whether or
        // not it parses.
        if (arg.find(':') != std::string_view::npos) {
            net::Address6 address;
            std::string problem;
            if (!net::parseAddress6(std::string(arg), address, &problem))
                return Stop{2, quotedArg(arg) + " " + problem + "\n" + tryHelp()};
            // The address is rewritten in one canonical text, zone included, so two spellings of
            // the same address are probed once.
            const std::string text = net::address6Text(address.address, address.scope);
            if (std::find(options.targets6.begin(), options.targets6.end(), text) ==
                options.targets6.end())
                options.targets6.push_back(text);
            // The limit counts distinct addresses, after duplicates have been dropped.
            if (options.targets6.size() > kMaxIpv6Targets)
                return Stop{2, "more than " + std::to_string(kMaxIpv6Targets) +
                                   " IPv6 TARGETs; each is probed by a thread of its own\n" +
                                   tryHelp()};
            continue;
        }
        // IPv4 targets are kept in the order given, and repeats are not removed here.
        auto target = parseTarget(arg);
        if (auto* message = std::get_if<std::string>(&target)) {
            return Stop{2, *message};
        }
        options.targets.push_back(std::get<Target>(target));
    }
    // The file is read after every command-line argument, so its targets come after the
    // command-line ones. With "-" it reads the stream passed in.
    if (options.targetsFrom) {
        const InputFile input = openInputFile(*options.targetsFrom, in);
        const std::string shown =
            *options.targetsFrom == "-" ? "standard input" : quotedArg(*options.targetsFrom);
        if (!input.in) {
            return Stop{2, "cannot read the targets file " + shown + ": " + input.error};
        }
        auto read = readTargets(*input.in, shown);
        if (auto* message = std::get_if<std::string>(&read)) {
            return Stop{2, *message};
        }
        auto& targets = std::get<std::vector<Target>>(read);
        // An empty file is an error only when the command line gave no IPv4 target either.
        if (targets.empty() && options.targets.empty()) {
            return Stop{2, "the targets file " + shown + " holds no target\n" + tryHelp()};
        }
        options.targets.insert(options.targets.end(), targets.begin(), targets.end());
    }
    // IPv6 targets take precedence over --link6 in these checks. --wait without either of them is
    // a usage error.
    if (options.ipv6Targets()) {
        if (auto stop = checkIpv6Targets(options))
            return std::move(*stop);
    } else if (options.link6) {
        if (auto stop = checkLink6(options))
            return std::move(*stop);
    } else if (options.waitMs) {
        return Stop{2, "--wait shortens the echo limit of --link6 and of IPv6 TARGETs; it goes "
                       "with one of them\n" +
                           tryHelp()};
    }
    if (options.ipv6Targets()) {
        // Checked above: probed one by one, nothing to plan.
    } else if (options.networksText) {
        // options.targets now also holds the targets from --targets-from, so a file of targets
        // conflicts with --networks too.
        if (!options.targets.empty()) {
            return Stop{2, "give either TARGETs or --networks, not both\n" + tryHelp()};
        }
        if (options.xlsx) {
            return Stop{2, "--xlsx writes the results of a TARGET scan; it does not go with "
                           "--networks\n" +
                               tryHelp()};
        }
        // A sweep's pacing and its retries apply only when --at-once joins the networks into a
        // single sweep.
        if (options.rate && !options.atOnce) {
            return Stop{2, "--rate paces a sweep; --networks probes one network after the "
                           "other unless --at-once is given\n" +
                               tryHelp()};
        }
        if (options.retries && !options.atOnce) {
            return Stop{2, "--retries tries a sweep's silent addresses again; --networks probes "
                           "one network after the other unless --at-once is given\n" +
                               tryHelp()};
        }
        auto networks = parseNetworks(*options.networksText);
        if (auto* stop = std::get_if<Stop>(&networks)) {
            return std::move(*stop);
        }
        // The networks are only parsed after every conflict with other options has been checked.
        options.networks = std::get<std::vector<Network>>(networks);
    } else {
        if (options.atOnce) {
            return Stop{2, "--at-once goes with --networks\n" + tryHelp()};
        }
        // With no IPv4 target, --link6 alone is still a run; planTargets is only reached when
        // there are targets to plan.
        if (options.targets.empty() && !options.link6) {
            return Stop{2, "no target given\n" + tryHelp()};
        }
        if (!options.targets.empty()) {
            if (auto stop = planTargets(options))
                return std::move(*stop);
        }
    }
    // The message names --label whenever any label was given, even if --metrics-all-addresses was
    // given too.
    if (!options.metrics() && (!options.labels.empty() || options.metricsAllAddresses)) {
        return Stop{2, std::string(options.labels.empty() ? "--metrics-all-addresses" : "--label") +
                           " shapes the metrics; it goes with --format prometheus or "
                           "--textfile FILE\n" +
                           tryHelp()};
    }
    if (options.prometheus && options.since) {
        return Stop{2, "--since adds a change column to the table; --format prometheus prints "
                       "no table\n" +
                           tryHelp()};
    }
    // Only a value other than 1 needs --watch: an explicit "--gone-after 1" equals the default, so
    // it passes without --watch.
    if (options.goneAfter != 1 && !options.watch) {
        return Stop{2, "--gone-after counts the rounds of --watch SECONDS\n" + tryHelp()};
    }
    if (options.changesOnly && !options.since) {
        return Stop{2,
                    "--changes-only needs --since FILE, the table to compare with\n" + tryHelp()};
    }
    // sameOutputFile decides whether the two names refer to the same file; the error is raised
    // before either file is written.
    if (options.report && options.xlsx && sameOutputFile(*options.report, *options.xlsx)) {
        return Stop{2, "--report and --xlsx name the same file " + quotedArg(*options.report) +
                           "; one would overwrite the other\n" + tryHelp()};
    }
    if (options.since) {
        // Standard input can be read only once, so the two options cannot both be "-".
        if (options.targetsFrom && *options.targetsFrom == "-" && *options.since == "-") {
            return Stop{2,
                        "--since and --targets-from cannot both read standard input\n" + tryHelp()};
        }
        // The --since file is read only after every other check has passed, so any conflict is
        // reported before the file is opened or standard input is consumed.
        const InputFile input = openInputFile(*options.since, in);
        const std::string shown =
            *options.since == "-" ? "standard input" : quotedArg(*options.since);
        if (!input.in) {
            return Stop{2, "cannot read the --since file " + shown + ": " + input.error};
        }
        // readEarlierTable records the kind of table it read in options.earlierKind and returns
        // either the earlier rows or the full error message.
        auto read = readEarlierTable(*input.in, shown, &options.earlierKind);
        if (auto* message = std::get_if<std::string>(&read)) {
            return Stop{2, *message};
        }
        options.earlier = std::move(std::get<std::vector<HostState>>(read));
    }
    return options;
}

} // namespace tessaly::cli
