#include "cli/scancli.h"

#include "advscan/core/advreport.h"
#include "advscan/core/netlist.h"
#include "advscan/core/resulttable.h"
#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "rangescan/core/rangereport.h"
#include "rangescan/core/xlsxexport.h"
#include "shell/core/files.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace tessaly {

namespace {

constexpr std::string_view kProgram = "tessaly-scan";

// What to scan: one address (into slot 1) or the last octets first..last of a network.
struct Target
{
    std::array<int, 4> octets{}; // the address as given; octets[3] is the first octet of a range
    std::optional<int> last;     // set for a range

    std::string network() const
    {
        return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
               std::to_string(octets[2]) + ".";
    }
};

// One /24 network of --networks: its first three octets.
using Network = std::array<int, 3>;

struct CliOptions
{
    bool names = false;
    bool help = false;
    std::optional<std::string> xlsx;         // workbook to write after the scan
    std::optional<std::string> report;       // HTML report to write after the scan
    std::optional<std::string> networksText; // --networks as given, parsed after the loop
    std::vector<Network> networks;
    std::optional<Target> target;
};

// Exit code and message of a run that stops before scanning.
struct Stop
{
    int exitCode = 2;
    std::string message; // for stderr; may be several lines
};

std::string tryHelp();

// One command-line option. New options are new rows: the parser, the usage text and the
// error messages all come from this table.
struct OptionSpec
{
    std::string_view name;      // "--names"
    std::string_view valueName; // empty when the option takes no value
    std::string_view help;
    // Applies the option; returns an error message, or an empty text when all is well.
    std::string (*apply)(CliOptions& options, std::string_view value);
};

const OptionSpec kOptions[] = {
    {"--names", "", "look up the name of every host that answers",
     [](CliOptions& o, std::string_view) {
         o.names = true;
         return std::string();
     }},
    {"--xlsx", "FILE", "also write the results to FILE as a \"Grid Data\" workbook",
     [](CliOptions& o, std::string_view value) {
         if (value.empty()) {
             return "option --xlsx needs a file name\n" + tryHelp();
         }
         o.xlsx = std::string(value);
         return std::string();
     }},
    {"--report", "FILE", "also write the HTML report to FILE, as the window writes ping.htm",
     [](CliOptions& o, std::string_view value) {
         if (value.empty()) {
             return "option --report needs a file name\n" + tryHelp();
         }
         o.report = std::string(value);
         return std::string();
     }},
    {"--networks", "A.B.C[,A.B.C...]",
     "scan hosts 1 to 255 of each listed network, one network after the other",
     [](CliOptions& o, std::string_view value) {
         if (value.empty()) {
             return "option --networks needs a list of networks A.B.C\n" + tryHelp();
         }
         o.networksText = std::string(value);
         return std::string();
     }},
    {"--help", "", "show this help and exit",
     [](CliOptions& o, std::string_view) {
         o.help = true;
         return std::string();
     }},
};

std::string usage()
{
    std::string text;
    text += "Usage: tessaly-scan [OPTION]... TARGET\n";
    text += "   or: tessaly-scan [OPTION]... --networks A.B.C[,A.B.C...]\n";
    text += "Sends one ICMP echo to every address of TARGET at once and prints what came back.\n";
    text += "\n";
    text += "  TARGET  A.B.C.D     one address (result slot 1)\n";
    text += "          A.B.C.D-E   the last octets D to E of A.B.C, D < E, each 0 to 255\n";
    text += "                      (result slots D to E)\n";
    text += "  Octets are plain decimal numbers without leading zeros.\n";
    text += "\n";
    text += "Options:\n";
    for (const OptionSpec& option : kOptions) {
        std::string left = std::string(option.name);
        if (!option.valueName.empty()) {
            left += " " + std::string(option.valueName);
        }
        left.resize(std::max<std::size_t>(left.size() + 2, 20), ' ');
        text += "  " + left + std::string(option.help) + "\n";
    }
    text += "\n";
    text += "Output: a header line, then one line per address in ascending order with the\n";
    text += "address, the reply time in milliseconds, the error code (0 = answered) and the\n";
    text += "host name, separated by tabs. A summary goes to standard error.\n";
    text += "With --networks the lines follow the address order of all networks, and\n";
    text += "--report writes the combined report of the networks.\n";
    text += "With --xlsx the same results go to FILE as a workbook with one sheet \"Grid Data\":\n";
    text += "the header IP, Time, Hostname in row 4, then one row per address.\n";
    text += "Exit status: 0 when the scan completed, whatever the hosts answered;\n";
    text += "1 when the report or the workbook could not be written (the results are printed\n";
    text += "all the same);\n";
    text += "2 on bad arguments (nothing is sent then).\n";
    return text;
}

std::string tryHelp()
{
    return "Try 'tessaly-scan --help' for more information.\n";
}

std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// One octet: 0 to 255 in plain decimal. Leading zeros are refused rather than guessed
// at: other tools read 010 as octal 8, and a scan must never go to an address the user
// did not mean.
std::variant<int, std::string> parseOctet(std::string_view text, std::string_view whole)
{
    const std::string notAnAddress =
        quoted(whole) + " is not an address A.B.C.D or a range A.B.C.D-E";
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return notAnAddress;
    }
    if (text.size() > 1 && text[0] == '0') {
        const std::size_t nonZero = std::min(text.find_first_not_of('0'), text.size() - 1);
        return "octet " + quoted(text) + " in " + quoted(whole) +
               " has a leading zero; write octets in plain decimal (" +
               std::string(text.substr(nonZero)) + ")";
    }
    if (text.size() > 3 || std::stoi(std::string(text)) > 255) {
        return "octet " + quoted(text) + " in " + quoted(whole) + " is above 255";
    }
    return std::stoi(std::string(text));
}

std::variant<Target, Stop> parseTarget(std::string_view text)
{
    Target target;
    std::string_view address = text;
    std::optional<std::string_view> lastText;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        address = text.substr(0, dash);
        lastText = text.substr(dash + 1);
    }
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = address.find('.', start);
        const bool lastOctet = i == 3;
        if (lastOctet != (dot == std::string_view::npos)) {
            return Stop{2, quoted(text) + " is not an address A.B.C.D or a range A.B.C.D-E"};
        }
        const auto octet = parseOctet(address.substr(start, dot - start), text);
        if (const auto* message = std::get_if<std::string>(&octet)) {
            return Stop{2, *message};
        }
        target.octets[static_cast<std::size_t>(i)] = std::get<int>(octet);
        start = dot + 1;
    }
    if (lastText) {
        const auto last = parseOctet(*lastText, text);
        if (const auto* message = std::get_if<std::string>(&last)) {
            return Stop{2, *message};
        }
        target.last = std::get<int>(last);
        if (target.octets[3] >= *target.last) {
            // The text the main window shows for the same refusal.
            return Stop{2, "IP range input error\n" + std::string(kProgram) +
                               ": the first octet of a range must be below its last (D < E)"};
        }
    }
    return target;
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
            quoted(item) + " is not a network A.B.C (the first three octets of a /24)";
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
        start = comma + 1;
    }
    return networks;
}

std::variant<CliOptions, Stop> parseArguments(int argc, const char* const* argv)
{
    CliOptions options;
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
                std::find_if(std::begin(kOptions), std::end(kOptions),
                             [name](const OptionSpec& s) { return s.name == name; });
            if (option == std::end(kOptions)) {
                return Stop{2, "unknown option " + quoted(arg) + "\n" + tryHelp()};
            }
            std::string_view value;
            if (option->valueName.empty()) {
                if (equals != std::string_view::npos) {
                    return Stop{2, "option " + std::string(name) + " takes no value\n" + tryHelp()};
                }
            } else if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc && argv[i + 1] != nullptr) {
                value = argv[++i];
            } else {
                return Stop{2, "option " + std::string(name) + " needs a value " +
                                   std::string(option->valueName) + "\n" + tryHelp()};
            }
            if (std::string message = option->apply(options, value); !message.empty()) {
                return Stop{2, message};
            }
            if (options.help) {
                return Stop{0, usage()};
            }
            continue;
        }
        if (options.target) {
            return Stop{2, "more than one target given (" + quoted(arg) + ")\n" + tryHelp()};
        }
        auto target = parseTarget(arg);
        if (auto* stop = std::get_if<Stop>(&target)) {
            return std::move(*stop);
        }
        options.target = std::get<Target>(target);
    }
    if (options.networksText) {
        if (options.target) {
            return Stop{2, "give either a TARGET or --networks, not both\n" + tryHelp()};
        }
        if (options.xlsx) {
            return Stop{2, "--xlsx writes the slots of a TARGET scan; it does not go with "
                           "--networks\n" +
                               tryHelp()};
        }
        auto networks = parseNetworks(*options.networksText);
        if (auto* stop = std::get_if<Stop>(&networks)) {
            return std::move(*stop);
        }
        options.networks = std::get<std::vector<Network>>(networks);
        return options;
    }
    if (!options.target) {
        return Stop{2, "no target given\n" + usage()};
    }
    return options;
}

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

// The date and time of a report: the locale's date, one blank, its time.
std::string reportDateText()
{
    std::setlocale(LC_TIME, "");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128] = {};
    if (std::strftime(text, sizeof text, "%x %X", &local) == 0) {
        return {};
    }
    return text;
}

// Writes a report; false after telling why on stderr.
bool writeReport(const std::string& path, const std::string& page, std::ostream& err)
{
    std::string error;
    if (writeReportFile(path, page, &error)) {
        return true;
    }
    err << kProgram << ": " << error << "\n";
    return false;
}

void warnIfNotPermitted(const std::vector<PingResult>& results, std::ostream& err)
{
    const bool notPermitted = std::any_of(results.begin(), results.end(), [](const PingResult& r) {
        return r.error == codes::IcmpNotPermitted;
    });
    if (notPermitted) {
        err << codes::icmpPermissionHelp();
    }
}

// The advanced scan without its window: each network's hosts 1 to 255 at once, one
// network after the other, into one result table sorted by address.
int runNetworkScan(const CliOptions& options, std::ostream& out, std::ostream& err)
{
    setCheckHostname(options.names);
    ResultTable table;
    std::vector<NetworkEntry> list;
    for (const Network& net : options.networks) {
        const std::string a = std::to_string(net[0]);
        const std::string b = std::to_string(net[1]);
        const std::string c = std::to_string(net[2]);
        list.push_back({a + "." + b + "." + c + ".0", "", a, b, c, "0"});

        ScanClaims claims;
        const std::string prefix = a + "." + b + "." + c + ".";
        for (int n = 1; n <= 255; ++n) {
            TAPingThread::start(prefix + std::to_string(n), n, claims.clear(n));
        }
        PingResults::instance().waitAll(claims.claims(), std::chrono::milliseconds::max());
        for (int n = 1; n <= 255; ++n) {
            const PingResult r = claims.read(n);
            table.addRow({r.host, r.time, r.hostname, r.error, static_cast<std::int16_t>(net[0]),
                          static_cast<std::int16_t>(net[1]), static_cast<std::int16_t>(net[2]),
                          static_cast<std::int16_t>(n)});
        }
    }
    table.sort();

    std::vector<PingResult> results;
    results.reserve(table.size());
    out << "host\ttime\terror\thostname\n";
    for (const PingRow& row : table.rows()) {
        out << row.host << '\t' << row.time << '\t' << row.error << '\t' << row.hostname << '\n';
        results.push_back({row.host, row.hostname, row.time, row.error});
    }
    out.flush();
    printSummary(results, err);
    warnIfNotPermitted(results, err);

    int exitCode = 0;
    if (options.report &&
        !writeReport(*options.report, buildAdvancedReport(list, table, reportDateText()), err)) {
        exitCode = 1;
    }
    err.flush();
    return exitCode;
}

int runScan(const CliOptions& options, std::ostream& out, std::ostream& err)
{
    setCheckHostname(options.names);
    const Target& target = *options.target;

    ScanClaims claims;
    if (target.last) {
        const std::string network = target.network();
        for (int n = target.octets[3]; n <= *target.last; ++n) {
            TPingThread::start(network + std::to_string(n), n, claims.clear(n));
        }
    } else {
        // A single address always goes to slot 1, as in the main window.
        TPingThread::start(target.network() + std::to_string(target.octets[3]), 1, claims.clear(1));
    }
    // Every worker publishes, failures and failed thread starts included.
    PingResults::instance().waitAll(claims.claims(), std::chrono::milliseconds::max());

    std::vector<std::pair<int, Ticket>> order = claims.claims();
    std::sort(order.begin(), order.end());
    std::vector<PingResult> results;
    results.reserve(order.size());
    out << "host\ttime\terror\thostname\n";
    for (const auto& [slot, ticket] : order) {
        const PingResult r = claims.read(slot);
        out << r.host << '\t' << r.time << '\t' << r.error << '\t' << r.hostname << '\n';
        results.push_back(r);
    }
    out.flush();

    printSummary(results, err);
    warnIfNotPermitted(results, err);

    int exitCode = 0;
    if (options.report) {
        // The heading names the target's start and end address; a single address is its
        // own end.
        const std::string network = target.network();
        RangeReportInput input;
        for (std::size_t i = 0; i < 3; ++i) {
            input.start[i] = input.end[i] = std::to_string(target.octets[i]);
        }
        input.start[3] = std::to_string(target.octets[3]);
        input.end[3] = std::to_string(target.last ? *target.last : target.octets[3]);
        input.rangeMode = target.last.has_value();
        input.first = target.last ? target.octets[3] : 1;
        input.last = target.last ? *target.last : 1;
        input.results = results;
        input.dateText = reportDateText();
        if (!writeReport(*options.report, buildRangeReport(input), err)) {
            exitCode = 1;
        }
    }
    if (options.xlsx) {
        // The slots of this scan: D..E for a range, slot 1 for a single address.
        const int first = target.last ? target.octets[3] : 1;
        const int last = target.last ? *target.last : 1;
        std::string error;
        if (!writeGridWorkbook(
                *options.xlsx, first, last, [&claims](int slot) { return claims.read(slot); },
                &error)) {
            err << kProgram << ": " << error << "\n";
            exitCode = 1;
        }
    }
    err.flush();
    return exitCode;
}

} // namespace

int runScanCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    auto parsed = parseArguments(argc, argv);
    if (auto* stop = std::get_if<Stop>(&parsed)) {
        if (stop->exitCode == 0) {
            out << stop->message;
            out.flush();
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
    return options.networks.empty() ? runScan(options, out, err)
                                    : runNetworkScan(options, out, err);
}

} // namespace tessaly
