#pragma once
// tessaly-scan's metrics: the Prometheus text exposition format (version 0.0.4) of a scan,
// for --format prometheus on standard output and for --textfile, which node_exporter's
// textfile collector publishes.

#include "probe/pingresults.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaly::cli {

// A fixed label of every series (--label KEY=VALUE).
using MetricLabel = std::pair<std::string, std::string>;

// The labels a host series carries of its own; --label may not name them.
inline constexpr std::string_view kHostLabels[] = {"address", "name", "mac", "vendor"};
// Labels with a meaning of their own to Prometheus: le and quantile belong to histograms and
// summaries (promtool refuses them on a gauge), job and instance are the scrape's, set by
// the server over whatever the file says.
inline constexpr std::string_view kReservedLabels[] = {"le", "quantile", "job", "instance"};

// Why KEY of --label KEY=VALUE is no label it may name: empty when it is one.
std::string labelNameProblem(std::string_view name);

// A label value as the format writes it between its quotes: a backslash, a double quote and
// a line feed escaped. A byte that is not part of well-formed UTF-8 becomes the text \xHH
// (as the table shows it), so the value stays valid UTF-8.
std::string labelValue(std::string_view text);

// A host's own label value (name, mac, vendor: texts from the network) as every format shows
// such a text (escapedText, argtext.h: a control character as \xHH), then as labelValue.
std::string hostLabelValue(std::string_view text);

struct MetricsSettings
{
    std::vector<MetricLabel> labels; // --label, in the order given
    bool allAddresses = false;       // --metrics-all-addresses
    bool names = false;              // --names: the label name where a name was found
    // --link: the maker of a hardware address (empty when unknown), for the label vendor;
    // without --link no row has a hardware address and it is not called.
    std::function<std::string(std::string_view mac)> vendorOf;
};

// When a scan ran: its probing's begin and end.
struct ScanTimes
{
    std::chrono::steady_clock::duration duration{};
    std::chrono::system_clock::time_point end{};
};

// The metrics of the scans of one run or one watch. A host's series are kept from the first
// scan its address answered in (or, with --link, was present on the link in) for as long
// as the watch runs (up at 0 while the host is gone), so that alerts see a host go. With
// allAddresses every other probed address has its tessaly_host_up at 0 as well, and no
// more: a /16 sweep is one series an address.
class HostMetrics
{
public:
    explicit HostMetrics(MetricsSettings settings) : m_settings(std::move(settings)) {}

    // The text for this scan's results (in address order); remembers the hosts that answered.
    std::string text(const std::vector<PingResult>& results, const ScanTimes& times);

private:
    struct Labels
    {
        // The last ones found, kept while the host is away: its series keep their labels.
        std::string name;
        std::string mac;
        std::string vendor;
    };
    struct Seen
    {
        // Apart, as most hosts have none: a /16 of answering hosts costs a pointer each.
        std::unique_ptr<Labels> labels;
        Labels& own()
        {
            if (!labels)
                labels = std::make_unique<Labels>();
            return *labels;
        }
    };
    MetricsSettings m_settings;
    std::unordered_map<std::string, Seen> m_seen; // address of each host that has answered
};

} // namespace tessaly::cli
