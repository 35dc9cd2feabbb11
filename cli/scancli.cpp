#include "cli/scancli.h"

#include "advscan/core/networkscan.h"
#include "probe/address.h"
#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "rangescan/core/rangescan.h"
#include "rangescan/core/xlsxexport.h"
#include "shell/core/files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// One /24 network of --networks: its first three octets.
using Network = std::array<int, 3>;

struct CliOptions
{
    bool names = false;
    bool help = false;
    bool version = false;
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
    text += "Usage: tessaly-scan [OPTION]... TARGET\n";
    text += "   or: tessaly-scan [OPTION]... --networks A.B.C[,A.B.C...]\n";
    text += "Sends one ICMP echo to every address of TARGET at once and prints what came\n";
    text += "back.\n";
    text += "\n";
    text += "  TARGET  A.B.C.D     one address (result slot 1)\n";
    text += "          A.B.C.D-E   the last octets D to E of A.B.C, D < E, each 0 to 255\n";
    text += "                      (result slots D to E)\n";
    text += "  Octets are plain decimal numbers without leading zeros.\n";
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
    text += "host name, separated by tabs. A summary goes to standard error.\n";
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
    appendRow(text, "  0", "the scan completed, whatever the hosts answered", kCodeColumn);
    appendRow(text, "  1",
              "a --report or --xlsx file cannot be written: found before the scan, nothing "
              "is sent then; or found only when writing after the scan, the results are "
              "printed all the same",
              kCodeColumn);
    appendRow(text, "  2", "bad arguments; nothing is sent", kCodeColumn);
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

// Arguments are shown at most this long: a 100 KB argument is told by its beginning.
constexpr std::size_t kShownBytes = 60;

// The length of the UTF-8 sequence of a printable character at the start of text, or 0
// for a byte that has to be escaped: a control character (C0, DEL, C1), a broken or
// overlong sequence, a surrogate.
std::size_t printableLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead >= 0x20 && lead < 0x7f) {
        return 1;
    }
    std::size_t length = 0;
    char32_t point = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        point = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        point = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80u) {
            return 0;
        }
        point = (point << 6) | (byte(i) & 0x3fu);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff) ||
        point < 0xa0) { // below U+00A0: the C1 controls
        return 0;
    }
    return length;
}

// Text from the command line, between single quotes, safe to print on a terminal: control
// characters and broken UTF-8 are written as escapes (\n, \t, \x1b), a quote or a
// backslash is escaped, and a long text is cut, saying how long it was.
std::string quotedArg(std::string_view text)
{
    std::string shown = "'";
    std::size_t i = 0;
    while (i < text.size() && i < kShownBytes) {
        const std::size_t length = printableLength(text.substr(i));
        if (length > 0) {
            if (text[i] == '\'' || text[i] == '\\') {
                shown += '\\';
            }
            shown.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (text[i]) {
        case '\n':
            shown += "\\n";
            break;
        case '\t':
            shown += "\\t";
            break;
        case '\r':
            shown += "\\r";
            break;
        default: {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            shown += escape;
        }
        }
        ++i;
    }
    shown += "'";
    if (i < text.size()) {
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return shown;
}

// One octet, by the program's octet rule (octetValue). On top of it, leading zeros are
// refused rather than read: other tools take 010 for octal 8, and a scan must never go to
// an address the user did not mean.
std::variant<int, std::string> parseOctet(std::string_view text, std::string_view whole)
{
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return quotedArg(whole) + " is not an address A.B.C.D or a range A.B.C.D-E";
    }
    if (text.size() > 1 && text[0] == '0') {
        const std::size_t nonZero = std::min(text.find_first_not_of('0'), text.size() - 1);
        return "octet " + quotedArg(text) + " in " + quotedArg(whole) +
               " has a leading zero; write octets in plain decimal (" +
               std::string(text.substr(nonZero)) + ")";
    }
    if (const std::optional<int> value = octetValue(text)) {
        return *value;
    }
    return "octet " + quotedArg(text) + " in " + quotedArg(whole) + " is above 255";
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
            return Stop{2, quotedArg(text) + " is not an address A.B.C.D or a range A.B.C.D-E"};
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

std::variant<CliOptions, Stop> parseArguments(int argc, const char* const* argv)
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
        if (options.target) {
            return Stop{2, "more than one target given (" + quotedArg(arg) + ")\n" + tryHelp()};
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
        return Stop{2, "no target given\n" + tryHelp()};
    }
    if (options.report && options.xlsx && sameOutputFile(*options.report, *options.xlsx)) {
        return Stop{2, "--report and --xlsx name the same file " + quotedArg(*options.report) +
                           "; one would overwrite the other\n" + tryHelp()};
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

// Every output of a finished scan, in this order. Returns the exit code.
int deliver(const CliOptions& options, const ScanOutputs& scan, std::ostream& out,
            std::ostream& err)
{
    printResults(scan.results, out);
    printSummary(scan.results, err);
    const bool notPermitted = warnIfNotPermitted(scan.results, err);

    int exitCode = 0;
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
    // The network's results are read from the slots before they go into the table, which
    // keeps 20 characters of a name for the advanced report's table: the printed lines
    // carry whole names, as for a TARGET.
    struct Probed
    {
        Network network;
        int host;
        PingResult result;
    };
    std::vector<Probed> probed;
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
    // The table's order: by address; a network listed twice keeps its list order, as the
    // table's stable sort keeps it.
    std::stable_sort(probed.begin(), probed.end(), [](const Probed& a, const Probed& b) {
        return std::tie(a.network, a.host) < std::tie(b.network, b.host);
    });
    std::vector<PingResult> results;
    results.reserve(probed.size());
    for (Probed& p : probed) {
        results.push_back(std::move(p.result));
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
    if (!outputsWritable(options, err)) {
        return 1;
    }
    setCheckHostname(options.names);
    return options.networks.empty() ? runRangeScan(options, out, err)
                                    : runNetworkScan(options, out, err);
}

} // namespace tessaly
