#pragma once
// tessaly-scan's options: what a run is asked to do, the table every option is a row of,
// and the parsing of a command line (and of the files it names) into them.

#include "cli/metrics.h"
#include "cli/tableformat.h"
#include "cli/targets.h"
#include "rangescan/core/rangescan.h"
#include "common/scanchanges.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::cli {

inline constexpr std::string_view kProgram = "tessaly-scan";

// The exit status of a scan for which this user was not permitted to send ICMP.
inline constexpr int kExitNotPermitted = 3;
// The exit status of --changes-only when it found a change, as diff's for files that
// differ; 0 when nothing changed.
inline constexpr int kExitChanged = 4;

// --rate, --watch and --wait take whole numbers in these ranges.
inline constexpr int kMaxRate = 1000000;
inline constexpr int kMaxWatchSeconds = 3600;
inline constexpr int kMaxWaitMs = 5000;
inline constexpr int kMaxGoneAfter = 1000; // --gone-after: rounds
// --retries: more tries of each address of a sweep still silent, as fping's default.
inline constexpr int kDefaultRetries = 3;
// IPv6 TARGETs are probed one by one, each by a thread of its own.
inline constexpr std::size_t kMaxIpv6Targets = 256;

// One /24 network of --networks: its first three octets.
using Network = std::array<int, 3>;

struct CliOptions
{
    bool names = false;
    bool help = false;
    bool version = false;
    bool atOnce = false;
    bool changesOnly = false;
    bool link = false; // --link: hardware addresses, makers and present devices
    std::optional<std::string> link6; // --link6 IFACE: the interface to echo ff02::1 on
    int link6Index = 0;               // its index, once checked
    std::optional<int> waitMs;        // --wait MS: a shorter echo limit for IPv6
    std::vector<std::string> targets6; // IPv6 TARGETs, as their addresses' texts, each once
    std::optional<std::string> xlsx;         // workbook to write after the scan
    std::optional<std::string> report;       // HTML report to write after the scan
    std::optional<std::string> networksText; // --networks as given, parsed after the loop
    std::optional<std::string> targetsFrom;  // --targets-from FILE, read after the loop
    std::optional<std::string> since;        // --since FILE, read after the loop
    std::optional<int> rate;
    std::optional<int> retries; // --retries N; kDefaultRetries when not given
    std::optional<int> watch; // seconds between the end of a scan and the next one
    int goneAfter = 1;        // --gone-after: rounds in a row without an answer make a gone
    TableFormat format = TableFormat::Tsv;
    bool prometheus = false;              // --format prometheus: the metrics, not the table
    bool quiet = false;                   // nothing on standard output
    bool metricsAllAddresses = false;     // a host series for every probed address
    std::optional<std::string> textfile;  // the metrics, written after every scan
    std::optional<std::string> vendors;   // --vendors DIR: the makers' registry to read
    std::vector<MetricLabel> labels;      // --label KEY=VALUE, in the order given
    std::vector<Network> networks;
    std::vector<Target> targets;                   // every TARGET, from the line and the file
    std::optional<RangeScanInputs> target; // one address or range alone: the window's inputs
    std::vector<std::uint32_t> addresses;  // the targets' addresses, ascending, each once
    std::optional<std::vector<HostState>> earlier; // --since: the earlier run's table
    EarlierTableKind earlierKind;                  // and the kind of run it came from

    // --link6 alone: the hosts of the link, one row each.
    bool link6Only() const { return link6 && targets.empty() && networks.empty(); }
    bool ipv6Targets() const { return !targets6.empty(); }
    // --link6 with IPv4 targets: the devices, grouped by hardware address.
    bool devices() const { return link6 && !link6Only(); }
    // Whether the run makes metrics, for standard output or for the textfile.
    bool metrics() const { return prometheus || textfile.has_value(); }
};

// Exit code and message of a run that stops before scanning.
struct Stop
{
    int exitCode = 2;
    std::string message; // for stderr; may be several lines
};

// One command-line option. New options are new rows: the parser, the usage text and the
// error messages all come from this table.
struct OptionSpec
{
    std::string_view name;      // "--names"
    std::string_view shortName; // "-h", or empty
    std::string_view valueName; // empty when the option takes no value
    // What an empty value is told to lack ("a file name"): the parser refuses it before
    // apply. Empty for options that take no value, and for those whose apply judges an
    // empty value with every other bad one.
    std::string_view needs;
    std::string_view help;
    // Applies the option; returns an error message, or an empty text when all is well.
    std::string (*apply)(CliOptions& options, std::string_view value);
};

// Every option, in the order the usage text lists them.
std::span<const OptionSpec> optionTable();

// The line that ends every message about bad arguments.
std::string tryHelp();

// The command line read, and the files it names: a run's options, or why the run stops
// before scanning (also for --help and --version, with exit code 0).
std::variant<CliOptions, Stop> parseArguments(int argc, const char* const* argv, std::istream& in);

} // namespace tessaly::cli
