#include "cli/scancli.h"

#include "advscan/core/networkscan.h"
#include "probe/address.h"
#include "probe/errorcodes.h"
#include "probe/pingthread.h"
#include "rangescan/core/rangescan.h"
#include "rangescan/core/xlsxexport.h"
#include "shell/core/files.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace tessaly {

namespace {

constexpr std::string_view kProgram = "tessaly-scan";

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
    std::optional<RangeScanInputs> target; // what a TARGET asks for, as the window's inputs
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

// One octet, by the program's octet rule (octetValue). On top of it, leading zeros are
// refused rather than read: other tools take 010 for octal 8, and a scan must never go to
// an address the user did not mean.
std::variant<int, std::string> parseOctet(std::string_view text, std::string_view whole)
{
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return quoted(whole) + " is not an address A.B.C.D or a range A.B.C.D-E";
    }
    if (text.size() > 1 && text[0] == '0') {
        const std::size_t nonZero = std::min(text.find_first_not_of('0'), text.size() - 1);
        return "octet " + quoted(text) + " in " + quoted(whole) +
               " has a leading zero; write octets in plain decimal (" +
               std::string(text.substr(nonZero)) + ")";
    }
    if (const std::optional<int> value = octetValue(text)) {
        return *value;
    }
    return "octet " + quoted(text) + " in " + quoted(whole) + " is above 255";
}

// A.B.C.D scans one address into slot 1, A.B.C.D-E the last octets D to E: the window's
// inputs with the range switch off or on. The heading of a single address's report names
// it as its own end.
std::variant<RangeScanInputs, Stop> parseTarget(std::string_view text)
{
    std::string_view address = text;
    std::optional<std::string_view> lastText;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        address = text.substr(0, dash);
        lastText = text.substr(dash + 1);
    }
    std::array<int, 4> octets{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const std::size_t dot = address.find('.', start);
        const bool lastOctet = i + 1 == octets.size();
        if (lastOctet != (dot == std::string_view::npos)) {
            return Stop{2, quoted(text) + " is not an address A.B.C.D or a range A.B.C.D-E"};
        }
        const auto octet = parseOctet(address.substr(start, dot - start), text);
        if (const auto* message = std::get_if<std::string>(&octet)) {
            return Stop{2, *message};
        }
        octets[i] = std::get<int>(octet);
        start = dot + 1;
    }
    RangeScanInputs inputs;
    inputs.start = octets;
    inputs.end = octets;
    if (lastText) {
        const auto last = parseOctet(*lastText, text);
        if (const auto* message = std::get_if<std::string>(&last)) {
            return Stop{2, *message};
        }
        inputs.rangeMode = true;
        inputs.end[3] = std::get<int>(last);
        if (!rangeAccepted(inputs.start[3], inputs.end[3])) {
            // The text the main window shows for the same refusal.
            return Stop{2, std::string(kRangeInputError) + "\n" + std::string(kProgram) +
                               ": the first octet of a range must be below its last (D < E)"};
        }
    }
    return inputs;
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
        options.target = std::get<RangeScanInputs>(target);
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

// What a finished scan hands to the outputs. The page and the workbook's input are made
// only when an option asks for them.
struct ScanOutputs
{
    std::vector<PingResult> results; // in address order
    std::function<std::string()> reportPage;
    std::function<RangeReportInput()> workbook; // empty for --networks
};

// stdout: a header line, then one line per address.
void printResults(const std::vector<PingResult>& results, std::ostream& out)
{
    out << "host\ttime\terror\thostname\n";
    for (const PingResult& r : results) {
        out << r.host << '\t' << r.time << '\t' << r.error << '\t' << r.hostname << '\n';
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

// stderr: what to do when the system let no probe send ICMP.
void warnIfNotPermitted(const std::vector<PingResult>& results, std::ostream& err)
{
    const bool notPermitted = std::any_of(results.begin(), results.end(), [](const PingResult& r) {
        return r.error == codes::IcmpNotPermitted;
    });
    if (notPermitted) {
        err << codes::icmpPermissionHelp();
    }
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

// Every output of a finished scan, in this order. Returns the exit code.
int deliver(const CliOptions& options, const ScanOutputs& scan, std::ostream& out,
            std::ostream& err)
{
    printResults(scan.results, out);
    printSummary(scan.results, err);
    warnIfNotPermitted(scan.results, err);

    int exitCode = 0;
    if (options.report && !writeReport(*options.report, scan.reportPage(), err)) {
        exitCode = 1;
    }
    if (options.xlsx && scan.workbook && !writeWorkbook(*options.xlsx, scan.workbook(), err)) {
        exitCode = 1;
    }
    err.flush();
    return exitCode;
}

// A TARGET: the main window's range scan, waited for.
int runRangeScan(const CliOptions& options, std::ostream& out, std::ostream& err)
{
    RangeScan scan(*options.target);
    scan.start();
    scan.wait();
    return deliver(options,
                   {scan.results(), [&scan] { return scan.reportPage(); },
                    [&scan] { return scan.reportInput(); }},
                   out, err);
}

// --networks: the advanced scan, one network after the other, into one result table.
int runNetworkScan(const CliOptions& options, std::ostream& out, std::ostream& err)
{
    std::vector<NetworkEntry> list;
    for (const Network& net : options.networks) {
        const std::string a = std::to_string(net[0]);
        const std::string b = std::to_string(net[1]);
        const std::string c = std::to_string(net[2]);
        list.push_back({dottedAddress(net[0], net[1], net[2], 0), "", a, b, c, "0"});
    }
    ResultTable table;
    NetworkScan scan(std::move(list), table);
    if (!scan.begin()) {
        err << kProgram << ": " << scan.error() << "\n";
        return 2;
    }
    scan.runToEnd();

    std::vector<PingResult> results;
    results.reserve(table.size());
    for (const PingRow& row : table.rows()) {
        results.push_back({row.host, row.hostname, row.time, row.error});
    }
    return deliver(options, {std::move(results), [&scan] { return scan.reportPage(); }, {}}, out,
                   err);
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
    setCheckHostname(options.names);
    return options.networks.empty() ? runRangeScan(options, out, err)
                                    : runNetworkScan(options, out, err);
}

} // namespace tessaly
