#include "cli/scancli.h"

#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "rangescan/xlsxexport.h"

#include <algorithm>
#include <array>
#include <chrono>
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

struct CliOptions
{
    bool names = false;
    bool help = false;
    std::optional<std::string> xlsx; // workbook to write after the scan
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
    text += "Sends one ICMP echo to every address of TARGET at once and prints what came back.\n";
    text += "\n";
    text += "  TARGET  A.B.C.D     one address (result slot 1)\n";
    text += "          A.B.C.D-E   the last octets D to E of A.B.C, D < E, each 0 to 255\n";
    text += "                      (result slots D to E)\n";
    text += "  Octets are plain decimal numbers without leading zeros.\n";
    text += "\n";
    text += "Options:\n";
    for (const OptionSpec& spec : kOptions) {
        std::string left = std::string(spec.name);
        if (!spec.valueName.empty()) {
            left += " " + std::string(spec.valueName);
        }
        left.resize(std::max<std::size_t>(left.size() + 2, 20), ' ');
        text += "  " + left + std::string(spec.help) + "\n";
    }
    text += "\n";
    text += "Output: a header line, then one line per address in ascending order with the\n";
    text += "address, the reply time in milliseconds, the error code (0 = answered) and the\n";
    text += "host name, separated by tabs. A summary goes to standard error.\n";
    text += "With --xlsx the same results go to FILE as a workbook with one sheet \"Grid Data\":\n";
    text += "the header IP, Time, Hostname in row 4, then one row per address.\n";
    text += "Exit status: 0 when the scan completed, whatever the hosts answered;\n";
    text += "1 when the workbook could not be written (the results are printed all the same);\n";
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
            const auto spec = std::find_if(std::begin(kOptions), std::end(kOptions),
                                           [name](const OptionSpec& s) { return s.name == name; });
            if (spec == std::end(kOptions)) {
                return Stop{2, "unknown option " + quoted(arg) + "\n" + tryHelp()};
            }
            std::string_view value;
            if (spec->valueName.empty()) {
                if (equals != std::string_view::npos) {
                    return Stop{2, "option " + std::string(name) + " takes no value\n" + tryHelp()};
                }
            } else if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc && argv[i + 1] != nullptr) {
                value = argv[++i];
            } else {
                return Stop{2, "option " + std::string(name) + " needs a value " +
                                   std::string(spec->valueName) + "\n" + tryHelp()};
            }
            if (std::string message = spec->apply(options, value); !message.empty()) {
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
    const bool notPermitted = std::any_of(results.begin(), results.end(), [](const PingResult& r) {
        return r.error == codes::IcmpNotPermitted;
    });
    if (notPermitted) {
        err << codes::icmpPermissionHelp();
    }

    int exitCode = 0;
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
    return runScan(std::get<CliOptions>(parsed), out, err);
}

} // namespace tessaly
