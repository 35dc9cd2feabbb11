#include "cli/scancli.h"

#include "advscan/core/advreport.h"
#include "advscan/core/networkscan.h"
#include "cli/argtext.h"
#include "cli/input.h"
#include "cli/progress.h"
#include "cli/tableformat.h"
#include "cli/targets.h"
#include "cli/watch.h"
#include "probe/address.h"
#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "probe/sweep.h"
#include "rangescan/core/rangescan.h"
#include "rangescan/core/xlsxexport.h"
#include "shell/core/datetext.h"
#include "shell/core/files.h"
#include "shell/core/scanchanges.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace tessaly {

namespace {

constexpr std::string_view kProgram = "tessaly-scan";

// The exit status of a scan for which this user was not permitted to send ICMP.
constexpr int kExitNotPermitted = 3;

// --rate and --watch take whole numbers in these ranges.
constexpr int kMaxRate = 1000000;
constexpr int kMaxWatchSeconds = 3600;

// One /24 network of --networks: its first three octets.
using Network = std::array<int, 3>;

struct CliOptions
{
    bool names = false;
    bool help = false;
    bool version = false;
    bool atOnce = false;
    bool changesOnly = false;
    std::optional<std::string> xlsx;         // workbook to write after the scan
    std::optional<std::string> report;       // HTML report to write after the scan
    std::optional<std::string> networksText; // --networks as given, parsed after the loop
    std::optional<std::string> targetsFrom;  // --targets-from FILE, read after the loop
    std::optional<std::string> since;        // --since FILE, read after the loop
    std::optional<int> rate;
    std::optional<int> watch; // seconds between the end of a scan and the next one
    TableFormat format = TableFormat::Tsv;
    std::vector<Network> networks;
    std::vector<Target> targets;                   // every TARGET, from the line and the file
    std::optional<RangeScanInputs> target;         // one address or range: the window's inputs
    std::vector<std::uint32_t> addresses;          // a sweep: its addresses, ascending, each once
    std::optional<std::vector<HostState>> earlier; // --since: the earlier run's table

    bool sweep() const { return !addresses.empty(); }
};

// Exit code and message of a run that stops before scanning.
struct Stop
{
    int exitCode = 2;
    std::string message; // for stderr; may be several lines
};

std::string tryHelp();

// A whole number from `low` to `high`, written in plain decimal.
std::optional<int> wholeNumber(std::string_view text, int low, int high)
{
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0') ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int value = std::stoi(std::string(text));
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// One command-line option. New options are new rows: the parser, the usage text and the
// error messages all come from this table.
struct OptionSpec
{
    std::string_view name;      // "--names"
    std::string_view shortName; // "-h", or empty
    std::string_view valueName; // empty when the option takes no value
    std::string_view help;
    // Applies the option; returns an error message, or an empty text when all is well.
    std::string (*apply)(CliOptions& options, std::string_view value);
};

const OptionSpec kOptions[] = {
    {"--names", "", "", "look up the name of every host that answers",
     [](CliOptions& o, std::string_view) {
         o.names = true;
         return std::string();
     }},
    {"--targets-from", "", "FILE",
     "read TARGETs from FILE, one a line, besides those on the command line; - reads "
     "standard input. Blank lines are skipped and # starts a comment",
     [](CliOptions& o, std::string_view value) {
         if (value.empty()) {
             return "option --targets-from needs a file name\n" + tryHelp();
         }
         o.targetsFrom = std::string(value);
         return std::string();
     }},
    {"--format", "", "tsv|csv|json", "how the table is printed (tsv unless given)",
     [](CliOptions& o, std::string_view value) {
         const auto format = tableFormatNamed(value);
         if (!format) {
             return "--format takes tsv, csv or json, not " + quotedArg(value) + "\n" + tryHelp();
         }
         o.format = *format;
         return std::string();
     }},
    {"--xlsx", "", "FILE", "also write the results to FILE as a \"Grid Data\" workbook",
     [](CliOptions& o, std::string_view value) {
         if (value.empty()) {
             return "option --xlsx needs a file name\n" + tryHelp();
         }
         o.xlsx = std::string(value);
         return std::string();
     }},
    {"--report", "", "FILE", "also write the HTML report to FILE, as the window writes ping.htm",
     [](CliOptions& o, std::string_view value) {
         if (value.empty()) {
             return "option --report needs a file name\n" + tryHelp();
         }
         o.report = std::string(value);
         return std::string();
     }},
    {"--networks", "", "A.B.C[,A.B.C...]",
     "scan hosts 1 to 255 of each listed network, one network after the other",
     [](CliOptions& o, std::string_view value) {
         if (value.empty()) {
             return "option --networks needs a list of networks A.B.C\n" + tryHelp();
         }
         o.networksText = std::string(value);
         return std::string();
     }},
    {"--at-once", "", "",
     "with --networks: probe all the networks in one sweep; the table and the report are "
     "those of the network-by-network scan",
     [](CliOptions& o, std::string_view) {
         o.atOnce = true;
         return std::string();
     }},
    {"--rate", "", "PACKETS_PER_SECOND",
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
    {"--since", "", "FILE",
     "compare with the table an earlier run printed to FILE (tsv or csv; - reads standard "
     "input): the table gains the column change, new or gone",
     [](CliOptions& o, std::string_view value) {
         if (value.empty()) {
             return "option --since needs a file name\n" + tryHelp();
         }
         o.since = std::string(value);
         return std::string();
     }},
    {"--changes-only", "", "", "with --since: print only the rows whose change is not empty",
     [](CliOptions& o, std::string_view) {
         o.changesOnly = true;
         return std::string();
     }},
    {"--watch", "", "SECONDS",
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
    {"--help", "-h", "", "show this help and exit",
     [](CliOptions& o, std::string_view) {
         o.help = true;
         return std::string();
     }},
    {"--version", "", "", "show the program's name and version and exit",
     [](CliOptions& o, std::string_view) {
         o.version = true;
         return std::string();
     }},
};

// The help text's line width, the column where every option's description starts, and
// the one for the short keys of the codes.
constexpr std::size_t kHelpWidth = 79;
constexpr std::size_t kHelpColumn = 24;
constexpr std::size_t kCodeColumn = 9;

// Appends text from column `indent` on, wrapped at word boundaries to kHelpWidth.
void appendWrapped(std::string& out, std::string_view text, std::size_t column, std::size_t indent)
{
    std::size_t at = column;
    bool lineHasWords = false;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (lineHasWords && at + 1 + word.size() > kHelpWidth) {
            out += "\n" + std::string(indent, ' ');
            at = indent;
            lineHasWords = false;
        }
        if (lineHasWords) {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
        lineHasWords = true;
    }
    out += '\n';
}

// One row of a two-column list: the left part, then the description from kHelpColumn
// on; a left part too long for its column gets a line of its own.
void appendRow(std::string& out, const std::string& left, std::string_view description,
               std::size_t column = kHelpColumn)
{
    out += left;
    if (left.size() + 1 >= column) {
        out += "\n";
        out += std::string(column, ' ');
    } else {
        out += std::string(column - left.size(), ' ');
    }
    appendWrapped(out, description, column, column);
}

std::string usage()
{
    std::string text;
    text += "Usage: tessaly-scan [OPTION]... TARGET [TARGET]...\n";
    text += "   or: tessaly-scan [OPTION]... --targets-from FILE [TARGET]...\n";
    text += "   or: tessaly-scan [OPTION]... --networks A.B.C[,A.B.C...] [--at-once]\n";
    text += "Sends one ICMP echo to every address of the TARGETs and prints what came back.\n";
    text += "\n";
    text += "  TARGET  A.B.C.D     one address\n";
    text += "          A.B.C.D-E   the last octets D to E of A.B.C, D < E, each 0 to 255\n";
    text += "          A.B.C.D/N   the block of 2^(32-N) addresses, 16 <= N <= 32, network\n";
    text += "                      and broadcast addresses included; host bits of A.B.C.D\n";
    text += "                      are ignored (127.0.0.5/24 is 127.0.0.0/24)\n";
    text += "  Octets are plain decimal numbers without leading zeros.\n";
    text += "One address or one range alone is scanned as the window scans it: a thread per\n";
    text += "address, all at once. A block or several TARGETs are swept: every address once,\n";
    text += "at most 65536 in all; --report and --xlsx do not go with a sweep.\n";
    appendWrapped(text,
                  "Pacing of a sweep, by what an address needs. Loopback addresses are sent "
                  "at once. Addresses on a local link go in a first burst of " +
                      std::to_string(kSweepBurst) + ", then " + std::to_string(kDefaultSweepRate) +
                      " a second where the kernel's neighbour table has its default size (1024 "
                      "entries): it holds an entry for every silent address of the link for "
                      "about 3 seconds, and a send that finds it full fails, so the pace follows "
                      "the room the table has, and is faster on a machine whose table was "
                      "raised (net.ipv4.neigh.default.gc_thresh3), up to the routed pace. "
                      "Addresses reached through a gateway need no entry of their own: a first "
                      "burst of " +
                      std::to_string(kRoutedSweepBurst) + ", then " +
                      std::to_string(kRoutedSweepRate) +
                      " a second, about 1 Mbit/s, which no network notices. A sweep ends when "
                      "every request has had its answer or its 5 seconds: a /24 that is not "
                      "loopback about 5 seconds after it starts, an on-link /16 after about 5 "
                      "1/2 minutes (" +
                      std::to_string(kMaxSweepAddresses - kSweepBurst) + " requests at " +
                      std::to_string(kDefaultSweepRate) +
                      " a second, then 5 seconds), a routed /16 after about 38 seconds. --rate "
                      "sets one pace for every address, loopback and routed included: N "
                      "addresses take N / RATE seconds, then up to 5 more.",
                  0, 0);
    text += "\n";
    text += "Options:\n";
    for (const OptionSpec& option : kOptions) {
        std::string left =
            option.shortName.empty() ? "      " : "  " + std::string(option.shortName) + ", ";
        left += std::string(option.name);
        if (!option.valueName.empty()) {
            left += " " + std::string(option.valueName);
        }
        appendRow(text, left, option.help);
    }
    text += "Every option is given at most once.\n";
    text += "\n";
    text += "Output: a header line, then one line per address in ascending order with the\n";
    text += "address, the reply time in milliseconds, the error code (0 = answered) and the\n";
    text += "host name, separated by tabs. A summary goes to standard error, and during a\n";
    text += "sweep longer than a second a progress line, when standard error is a terminal.\n";
    text += "--format csv writes the same fields comma-separated, a field with a comma or a\n";
    text += "quote quoted (RFC 4180); --format json one object a line, with the error's\n";
    text += "text beside its code, and no header.\n";
    text += "A host name is shown alike in every format: control characters and bytes that\n";
    text += "are not UTF-8 as escapes (\\t, \\n, \\r, \\xHH), a backslash as \\\\; in csv a\n";
    text += "field that begins with =, +, -, @, a tab or a carriage return gets a ' first.\n";
    text += "With --since the table gains the column change: new (answers now, did not in\n";
    text += "FILE), gone (answered in FILE, does not now) or empty.\n";
    text += "With --watch, every change after the first table is one line, local time in\n";
    text += "front: 2026-12-17 05:01:07  new  127.0.0.9  0 ms, or for a host that went,\n";
    text += "2026-12-17 05:01:07  gone  127.0.0.9  Request timed out (11010).\n";
    text += "Ctrl-C or SIGTERM ends a watch with status 0, also in the middle of a scan.\n";
    text += "With --networks the lines follow the address order of all networks, and\n";
    text += "--report writes the combined report of the networks.\n";
    text += "With --xlsx the same results go to FILE as a workbook with one sheet\n";
    text += "\"Grid Data\": the header IP, Time, Hostname in row 4, then one row per address.\n";
    text += "\n";
    text += "Error codes:\n";
    const std::pair<std::int32_t, std::string_view> errorCodes[] = {
        {codes::Success, "the host answered"},
        {codes::TimedOut, "Request timed out: no reply within 5 seconds"},
        {codes::DestHostUnreachable,
         "Destination host unreachable: on the local network, nobody answered for the "
         "address"},
        {codes::DestNetUnreachable, "Destination net unreachable: no route to the network"},
        {codes::BadDestination,
         "Bad destination: an address that cannot be probed, such as a broadcast address"},
        {codes::HostNotFound, "Host not found: the address could not be resolved"},
        {codes::IcmpNotPermitted,
         "No permission to send ICMP: this user may send no echo requests (exit status 3)"},
    };
    for (const auto& [code, meaning] : errorCodes) {
        appendRow(text, "  " + std::to_string(code), meaning, kCodeColumn);
    }
    appendWrapped(text,
                  "  Other codes name further ICMP errors; the summary on standard error "
                  "spells each one out.",
                  0, 2);
    text += "\n";
    text += "Exit status:\n";
    appendRow(text, "  0",
              "the scan completed, whatever the hosts answered; or a watch was interrupted",
              kCodeColumn);
    appendRow(text, "  1",
              "a --report or --xlsx file cannot be written: found before the scan, nothing "
              "is sent then; or found only when writing after the scan, the results are "
              "printed all the same; or standard output could not be written (a full disk, "
              "a closed output, a reader that has gone): told on standard error",
              kCodeColumn);
    appendRow(text, "  2",
              "bad arguments, or a --targets-from or --since file that cannot be read or "
              "is over a run's limits; nothing is sent",
              kCodeColumn);
    appendRow(text, "  3",
              "this user may not send ICMP, so no probe could be sent: the results "
              "(error 10013) and what to do are printed first",
              kCodeColumn);
    return text;
}

std::string versionText()
{
    return std::string(kProgram) + " (Velquin Tessaly) " TESSALY_VERSION "\n";
}

std::string tryHelp()
{
    return "Try 'tessaly-scan --help' for more information.\n";
}

// "A.B.C[,A.B.C...]": each item three octets in plain decimal.
std::variant<std::vector<Network>, Stop> parseNetworks(std::string_view text)
{
    std::vector<Network> networks;
    std::size_t start = 0;
    while (start <= text.size()) {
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

// Whether two output names lead to one file: the same file now (through links too), or
// the same place once made.
bool sameOutputFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    std::error_code errorA;
    std::error_code errorB;
    const fs::path placeA = fs::weakly_canonical(fs::absolute(a, errorA), errorA);
    const fs::path placeB = fs::weakly_canonical(fs::absolute(b, errorB), errorB);
    return !errorA && !errorB && placeA == placeB;
}

// Everything that is to be probed: the targets as the range scan's inputs or as a sweep's
// addresses, refused when the run would be too large.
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
        options.target = inputs;
        if (options.rate) {
            return Stop{2, "--rate paces a sweep; one address or one range is probed all at "
                           "once, as the window probes it\n" +
                               tryHelp()};
        }
        return std::nullopt;
    }
    const std::uint64_t count = countAddresses(options.targets);
    if (count > kMaxSweepAddresses) {
        return Stop{2, "the targets hold " + std::to_string(count) +
                           " addresses; one run probes at most " +
                           std::to_string(kMaxSweepAddresses) + " (a /16)\n" + tryHelp()};
    }
    for (const auto* path : {&options.report, &options.xlsx}) {
        if (*path) {
            return Stop{2, std::string(path == &options.report ? "--report" : "--xlsx") +
                               " writes the window's report of one address or one range; a "
                               "sweep of a block or several targets has none\n" +
                               tryHelp()};
        }
    }
    options.addresses = expandTargets(options.targets);
    return std::nullopt;
}

std::variant<CliOptions, Stop> parseArguments(int argc, const char* const* argv, std::istream& in)
{
    CliOptions options;
    std::set<std::string_view> given; // the options seen so far, by their long names
    bool optionsEnded = false;
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const auto equals = arg.find('=');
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
                value = argv[++i];
            } else {
                return Stop{2, "option " + std::string(name) + " needs a value " +
                                   std::string(option->valueName) + "\n" + tryHelp()};
            }
            // Given twice, one of the two would be dropped without a word: two report
            // files, two target lists. The user says which one is meant.
            if (!given.insert(option->name).second) {
                return Stop{2, "option " + std::string(option->name) +
                                   " is given more than once\n" + tryHelp()};
            }
            if (std::string message = option->apply(options, value); !message.empty()) {
                return Stop{2, message};
            }
            if (options.help) {
                return Stop{0, usage()};
            }
            if (options.version) {
                return Stop{0, versionText()};
            }
            continue;
        }
        auto target = parseTarget(arg);
        if (auto* message = std::get_if<std::string>(&target)) {
            return Stop{2, *message};
        }
        options.targets.push_back(std::get<Target>(target));
    }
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
        if (targets.empty() && options.targets.empty()) {
            return Stop{2, "the targets file " + shown + " holds no target\n" + tryHelp()};
        }
        options.targets.insert(options.targets.end(), targets.begin(), targets.end());
    }
    if (options.networksText) {
        if (!options.targets.empty()) {
            return Stop{2, "give either TARGETs or --networks, not both\n" + tryHelp()};
        }
        if (options.xlsx) {
            return Stop{2, "--xlsx writes the results of a TARGET scan; it does not go with "
                           "--networks\n" +
                               tryHelp()};
        }
        if (options.rate && !options.atOnce) {
            return Stop{2, "--rate paces a sweep; --networks probes one network after the "
                           "other unless --at-once is given\n" +
                               tryHelp()};
        }
        auto networks = parseNetworks(*options.networksText);
        if (auto* stop = std::get_if<Stop>(&networks)) {
            return std::move(*stop);
        }
        options.networks = std::get<std::vector<Network>>(networks);
    } else {
        if (options.atOnce) {
            return Stop{2, "--at-once goes with --networks\n" + tryHelp()};
        }
        if (options.targets.empty()) {
            return Stop{2, "no target given\n" + tryHelp()};
        }
        if (auto stop = planTargets(options)) {
            return std::move(*stop);
        }
    }
    if (options.changesOnly && !options.since) {
        return Stop{2,
                    "--changes-only needs --since FILE, the table to compare with\n" + tryHelp()};
    }
    if (options.report && options.xlsx && sameOutputFile(*options.report, *options.xlsx)) {
        return Stop{2, "--report and --xlsx name the same file " + quotedArg(*options.report) +
                           "; one would overwrite the other\n" + tryHelp()};
    }
    if (options.since) {
        if (options.targetsFrom && *options.targetsFrom == "-" && *options.since == "-") {
            return Stop{2,
                        "--since and --targets-from cannot both read standard input\n" + tryHelp()};
        }
        const InputFile input = openInputFile(*options.since, in);
        const std::string shown =
            *options.since == "-" ? "standard input" : quotedArg(*options.since);
        if (!input.in) {
            return Stop{2, "cannot read the --since file " + shown + ": " + input.error};
        }
        auto read = readEarlierTable(*input.in, shown);
        if (auto* message = std::get_if<std::string>(&read)) {
            return Stop{2, *message};
        }
        options.earlier = std::move(std::get<std::vector<HostState>>(read));
    }
    return options;
}

// What a finished scan hands to the outputs. The page and the workbook's input are made
// only when an option asks for them.
struct ScanOutputs
{
    std::vector<PingResult> results; // in address order
    std::function<std::string()> reportPage;
    std::function<RangeReportInput()> workbook; // empty for --networks
};

using Deliver = std::function<void(const ScanOutputs&)>;

// What one run shares between its scans.
struct RunContext
{
    const CliOptions& options;
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    int outFd = -1;                   // out's descriptor, when it has one: watched for its reader
    StopSignals* stop = nullptr;      // a watch's
    ProgressLine* progress = nullptr; // the sweep's under way, while one is shown

    // Brackets a scan's probing; false when a watch was stopped before it began.
    bool beginScan() { return !stop || stop->beginScan(); }
    void endScan()
    {
        if (stop)
            stop->endScan();
    }
};

// stdout: a header line, then one line per address; with an earlier table, each row's
// change, and only the changed rows when asked to.
void printResults(const CliOptions& options, const std::vector<PingResult>& results,
                  std::ostream& out)
{
    const bool compared = options.earlier.has_value();
    std::vector<Change> changes;
    if (compared)
        changes = markChanges(*options.earlier, results);
    out << tableHeader(options.format, compared);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (compared && options.changesOnly && changes[i] == Change::None)
            continue;
        out << tableRow(options.format, results[i], compared ? &changes[i] : nullptr);
        if (options.watch)
            out.flush(); // a watch is read through pipes, line by line
    }
    out.flush();
}

// stderr: how many answered, and how many failed with which code.
void printSummary(const std::vector<PingResult>& results, std::ostream& err)
{
    std::map<std::int32_t, int> failures;
    int answered = 0;
    for (const PingResult& r : results) {
        if (r.error == codes::Success) {
            ++answered;
        } else {
            ++failures[r.error];
        }
    }
    err << kProgram << ": " << results.size() << " scanned, " << answered << " answered";
    const char* separator = "; ";
    for (const auto& [code, count] : failures) {
        err << separator << count << " " << codes::errorText(code) << " (" << code << ")";
        separator = ", ";
    }
    err << "\n";
}

// stderr: what to do when the system let no probe send ICMP. true when it did so.
bool warnIfNotPermitted(const std::vector<PingResult>& results, std::ostream& err)
{
    const bool notPermitted = std::any_of(results.begin(), results.end(), [](const PingResult& r) {
        return r.error == codes::IcmpNotPermitted;
    });
    if (notPermitted) {
        // The capability goes on this very file, wherever the user started it from.
        std::error_code error;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            self = kProgram;
        // The paragraphs wrapped for a terminal; the command lines stay whole.
        std::string text;
        const std::string all = codes::icmpPermissionHelp(self.string());
        std::string_view help = all;
        while (!help.empty()) {
            const std::size_t end = help.find('\n');
            const std::string_view line = help.substr(0, end);
            help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
            if (line.empty() || line.starts_with("  "))
                text.append(line).append("\n");
            else
                appendWrapped(text, line, 0, 0);
        }
        err << text;
    }
    return notPermitted;
}

// Every file the run is to write, checked before the first probe leaves: a scan of silent
// hosts takes seconds, and its results are not worth sending for when they cannot be kept.
// false after telling why on stderr.
bool outputsWritable(const CliOptions& options, std::ostream& err)
{
    bool writable = true;
    for (const auto* path : {&options.report, &options.xlsx}) {
        std::string reason;
        if (*path && !canReplaceWholeFile(**path, LinkRule::ReplaceLink, &reason)) {
            err << kProgram << ": Could not write the file " << quotedArg(**path) << ": " << reason
                << "\n";
            writable = false;
        }
    }
    if (!writable) {
        err << kProgram << ": nothing was sent\n";
    }
    err.flush();
    return writable;
}

// --report FILE; false after telling why on stderr.
bool writeReport(const std::string& path, const std::string& page, std::ostream& err)
{
    std::string error;
    if (writeReportFile(path, page, &error)) {
        return true;
    }
    err << kProgram << ": " << error << "\n";
    return false;
}

// --xlsx FILE; false after telling why on stderr.
bool writeWorkbook(const std::string& path, const RangeReportInput& scan, std::ostream& err)
{
    std::string error;
    if (writeGridWorkbook(path, scan, &error)) {
        return true;
    }
    err << kProgram << ": " << error << "\n";
    return false;
}

// Whether all that was written to stdout got there (a full disk, /dev/full, a closed
// standard output, a reader that has gone); tells on stderr when not.
bool outputWritten(std::ostream& out, std::ostream& err)
{
    out.flush();
    if (out)
        return true;
    // The failed write's own errno: nothing has been called since but the stream's writes.
    const int error = errno;
    err << kProgram << ": could not write to standard output"
        << (error != 0 ? ": " + errnoText(error) : std::string()) << "\n";
    err.flush();
    return false;
}

// The outputs of a finished scan, in this order. Returns the exit code.
int deliver(const RunContext& run, const ScanOutputs& scan)
{
    const CliOptions& options = run.options;
    std::ostream& err = run.err;
    bool written = false;
    bool notPermitted = false;
    {
        const StopSignals::Writing writing(run.stop);
        printResults(options, scan.results, run.out);
        written = outputWritten(run.out, err);
        printSummary(scan.results, err);
        notPermitted = warnIfNotPermitted(scan.results, err);
        err.flush();
    }

    int exitCode = written ? 0 : 1;
    if (options.report && !writeReport(*options.report, scan.reportPage(), err)) {
        exitCode = 1;
    }
    if (options.xlsx && scan.workbook && !writeWorkbook(*options.xlsx, scan.workbook(), err)) {
        exitCode = 1;
    }
    err.flush();
    // Results that no probe could be sent for say nothing of the hosts; a script must not
    // take them for a scan. This outranks a file that could not be written.
    return notPermitted ? kExitNotPermitted : exitCode;
}

// A TARGET of one address or one range: the main window's range scan, waited for.
bool scanRange(RunContext& run, const Deliver& deliver)
{
    RangeScan scan(*run.options.target);
    if (!run.beginScan())
        return false;
    scan.start();
    scan.wait();
    run.endScan();
    deliver({scan.results(), [&scan] { return scan.reportPage(); },
             [&scan] { return scan.reportInput(); }});
    return true;
}

// Several TARGETs or a block: one sweep of their addresses, with a progress line.
std::optional<std::vector<PingResult>> sweepAddresses(RunContext& run,
                                                      const std::vector<std::uint32_t>& addresses)
{
    ProgressLine progress(run.err, run.errIsTerminal, addresses.size());
    SweepOptions sweepOptions;
    sweepOptions.rate = run.options.rate.value_or(0);
    sweepOptions.names = run.options.names;
    sweepOptions.progress = [&progress](std::size_t done, std::size_t answered) {
        progress.update(done, answered);
    };
    run.progress = &progress;
    if (!run.beginScan()) {
        run.progress = nullptr;
        return std::nullopt;
    }
    std::vector<PingResult> results = sweep(addresses, sweepOptions);
    run.endScan();
    run.progress = nullptr;
    progress.clear();
    return results;
}

bool scanSweep(RunContext& run, const Deliver& deliver)
{
    auto results = sweepAddresses(run, run.options.addresses);
    if (!results)
        return false;
    deliver({std::move(*results), {}, {}});
    return true;
}

// The list of --networks as the advanced scan keeps it.
std::vector<NetworkEntry> networkEntries(const std::vector<Network>& networks)
{
    std::vector<NetworkEntry> list;
    for (const Network& net : networks) {
        const std::string a = std::to_string(net[0]);
        const std::string b = std::to_string(net[1]);
        const std::string c = std::to_string(net[2]);
        list.push_back({dottedAddress(net[0], net[1], net[2], 0), "", a, b, c, "0"});
    }
    return list;
}

// One network's host and its outcome, as printed.
struct Probed
{
    Network network;
    int host;
    PingResult result;
};

// The printed lines of a --networks run: by address; a network listed twice keeps its
// list order, as the table's stable sort keeps it. Names are whole, where the report's
// table keeps 20 characters of them.
std::vector<PingResult> networkLines(std::vector<Probed> probed)
{
    std::stable_sort(probed.begin(), probed.end(), [](const Probed& a, const Probed& b) {
        return std::tie(a.network, a.host) < std::tie(b.network, b.host);
    });
    std::vector<PingResult> results;
    results.reserve(probed.size());
    for (Probed& p : probed) {
        results.push_back(std::move(p.result));
    }
    return results;
}

// --networks: the advanced scan, one network after the other, into one result table.
// false when it could not begin (after telling why) or a watch was stopped.
bool scanNetworks(RunContext& run, const Deliver& deliver)
{
    const CliOptions& options = run.options;
    ResultTable table;
    NetworkScan scan(networkEntries(options.networks), table);
    if (!scan.begin()) {
        run.err << kProgram << ": " << scan.error() << "\n";
        return false;
    }
    std::vector<Probed> probed;
    if (!run.beginScan())
        return false;
    while (scan.running() && scan.startNetwork()) {
        scan.waitNetwork();
        const Network network = options.networks[static_cast<std::size_t>(scan.currentNet())];
        for (int host = NetworkScan::kFirstHost; host <= NetworkScan::kLastHost; ++host) {
            probed.push_back({network, host, PingResults::instance().read(host)});
        }
        if (!scan.storeNetwork()) {
            break;
        }
    }
    run.endScan();
    deliver({networkLines(std::move(probed)), [&scan] { return scan.reportPage(); }, {}});
    return true;
}

// --networks --at-once: every network's hosts in one sweep, the table filled from it as
// the network-by-network scan fills it, and the same report.
bool scanNetworksAtOnce(RunContext& run, const Deliver& deliver)
{
    const CliOptions& options = run.options;
    const auto addressOf = [](const Network& n, int host) {
        return (static_cast<std::uint32_t>(n[0]) << 24) | (static_cast<std::uint32_t>(n[1]) << 16) |
               (static_cast<std::uint32_t>(n[2]) << 8) | static_cast<std::uint32_t>(host);
    };
    std::vector<std::uint32_t> addresses;
    for (const Network& n : options.networks) {
        for (int host = NetworkScan::kFirstHost; host <= NetworkScan::kLastHost; ++host)
            addresses.push_back(addressOf(n, host));
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    auto swept = sweepAddresses(run, addresses);
    if (!swept)
        return false;
    const auto resultOf = [&](const Network& n, int host) -> const PingResult& {
        const auto at = std::lower_bound(addresses.begin(), addresses.end(), addressOf(n, host));
        return (*swept)[static_cast<std::size_t>(at - addresses.begin())];
    };
    const std::vector<NetworkEntry> entries = networkEntries(options.networks);
    ResultTable table;
    NetworkScan::fillTable(
        entries,
        [&](std::size_t network, int host) { return resultOf(options.networks[network], host); },
        table);
    std::vector<Probed> probed;
    for (const Network& n : options.networks) {
        for (int host = NetworkScan::kFirstHost; host <= NetworkScan::kLastHost; ++host)
            probed.push_back({n, host, resultOf(n, host)});
    }
    deliver({networkLines(std::move(probed)),
             [&] { return buildAdvancedReport(entries, table, reportDateText()); },
             {}});
    return true;
}

// One scan of whatever the options ask for, handed to deliver. false when it did not run.
bool scanOnce(RunContext& run, const Deliver& deliver)
{
    if (!run.options.networks.empty())
        return run.options.atOnce ? scanNetworksAtOnce(run, deliver) : scanNetworks(run, deliver);
    return run.options.sweep() ? scanSweep(run, deliver) : scanRange(run, deliver);
}

// --watch: the first scan's whole table, then after every later scan the changes since
// the one before, until SIGINT or SIGTERM (status 0), or until standard output fails or
// its reader has gone (status 1, told on stderr).
int runWatch(RunContext& run)
{
    const CliOptions& options = run.options;
    const auto outputGone = [&run] {
        run.err << kProgram << ": standard output was closed by its reader; the watch ends\n";
        run.err.flush();
    };
    StopSignals stop(
        [&run, &outputGone](int status) {
            if (run.progress)
                run.progress->clear();
            if (status != 0)
                outputGone();
        },
        run.outFd);
    if (!stop.ok()) {
        run.err << kProgram << ": cannot take over SIGINT and SIGTERM for --watch\n";
        return 2;
    }
    run.stop = &stop;
    std::vector<HostState> previous;
    int firstExit = -1;
    bool outputFailed = false;
    const Deliver first = [&](const ScanOutputs& scan) {
        firstExit = deliver(run, scan);
        previous = hostStates(scan.results);
    };
    const Deliver later = [&](const ScanOutputs& scan) {
        const std::string at = localTimeText(std::chrono::system_clock::now());
        const std::vector<Change> changes = markChanges(previous, scan.results);
        std::set<std::string> told; // a network listed twice has its rows twice
        {
            const StopSignals::Writing writing(&stop);
            for (std::size_t i = 0; i < changes.size() && !outputFailed; ++i) {
                if (changes[i] != Change::None && told.insert(scan.results[i].host).second) {
                    run.out << watchLine(options.format, at, changes[i], scan.results[i]);
                    outputFailed = !outputWritten(run.out, run.err);
                }
            }
        }
        previous = hostStates(scan.results);
        // The files follow every scan, as the window's report follows its auto refresh.
        if (options.report)
            writeReport(*options.report, scan.reportPage(), run.err);
        if (options.xlsx && scan.workbook)
            writeWorkbook(*options.xlsx, scan.workbook(), run.err);
        run.err.flush();
    };
    if (!scanOnce(run, first)) {
        if (stop.outputGone()) {
            outputGone();
            return 1;
        }
        return stop.stopRequested() ? 0 : 2;
    }
    // Without permission to send, every later scan would fail alike; nor is there any
    // use in scanning for an output that failed.
    if (firstExit == kExitNotPermitted || (firstExit != 0 && !run.out))
        return firstExit;
    while (!outputFailed && !stop.waitFor(std::chrono::seconds(*options.watch))) {
        if (!scanOnce(run, later))
            break;
    }
    if (outputFailed)
        return 1;
    if (stop.outputGone()) {
        outputGone();
        return 1;
    }
    return 0;
}

} // namespace

int runScanCli(int argc, const char* const* argv, const CliStreams& streams)
{
    std::ostream& out = streams.out;
    std::ostream& err = streams.err;
    auto parsed = parseArguments(argc, argv, streams.in);
    if (auto* stop = std::get_if<Stop>(&parsed)) {
        if (stop->exitCode == 0) {
            out << stop->message;
            return outputWritten(out, err) ? 0 : 1;
        } else {
            err << kProgram << ": " << stop->message;
            if (stop->message.empty() || stop->message.back() != '\n') {
                err << '\n';
            }
            err.flush();
        }
        return stop->exitCode;
    }
    const CliOptions& options = std::get<CliOptions>(parsed);
    if (!outputsWritable(options, err)) {
        return 1;
    }
    setCheckHostname(options.names);
    RunContext run{options, out, err, streams.errIsTerminal, streams.outFd};
    if (options.watch)
        return runWatch(run);
    int exitCode = 2;
    const bool ran = scanOnce(run, [&](const ScanOutputs& scan) { exitCode = deliver(run, scan); });
    return ran ? exitCode : 2;
}

int runScanCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    return runScanCli(argc, argv, CliStreams{std::cin, out, err, false});
}

} // namespace tessaly
