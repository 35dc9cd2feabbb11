#include "cli/metrics.h"

#include "cli/argtext.h"
#include "probe/errorcodes.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace tessaly::cli {

namespace {

// What the lookup gives for an address without a name.
constexpr std::string_view kNoName = "Can`t do this";

// Tells the first time each address text comes from a repeat: an open-addressing table of
// the texts seen, which a /16 sweep fills without allocating a node per address.
class FirstOfEach
{
public:
    explicit FirstOfEach(std::size_t count)
    {
        std::size_t size = 16;
        while (size < 2 * count)
            size *= 2;
        m_slots.resize(size);
    }
    // true the first time text is given; the text must outlive the table.
    bool first(std::string_view text)
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = std::hash<std::string_view>{}(text)&mask;; i = (i + 1) & mask) {
            if (m_slots[i].data() == nullptr) {
                m_slots[i] = text;
                return true;
            }
            if (m_slots[i] == text)
                return false;
        }
    }

private:
    std::vector<std::string_view> m_slots; // a null data() marks a free slot
};

// Up: answered the echo, or (with --link) answered address resolution.
bool isUp(const PingResult& r)
{
    return r.error == codes::Success || r.present;
}

// Milliseconds as seconds, in plain decimal: 0, 0.001, 12.345.
std::string secondsText(long long milliseconds)
{
    if (milliseconds % 1000 == 0)
        return std::to_string(milliseconds / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", milliseconds / 1000, milliseconds % 1000);
    std::string result = text;
    while (result.back() == '0')
        result.pop_back();
    return result;
}

void family(std::string& text, std::string_view name, std::string_view help)
{
    text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(name).append(" gauge\n");
}

// One series: name{address="…",labels…} value.
void series(std::string& text, std::string_view name, std::string_view address,
            std::string_view labels, std::string_view value)
{
    text.append(name);
    if (!address.empty() || !labels.empty()) {
        text.push_back('{');
        if (!address.empty())
            text.append("address=\"").append(address).push_back('"');
        if (!address.empty() && !labels.empty())
            text.push_back(',');
        text.append(labels).push_back('}');
    }
    text.push_back(' ');
    text.append(value).push_back('\n');
}

} // namespace

std::string labelNameProblem(std::string_view name)
{
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (name.empty() || !letter(name[0]) || !std::all_of(name.begin(), name.end(), [&](char c) {
            return letter(c) || (c >= '0' && c <= '9');
        }))
        return "is not a label name (letters, digits and _, not beginning with a digit)";
    if (name.starts_with("__"))
        return "begins with __, which Prometheus keeps for itself";
    if (std::find(std::begin(kHostLabels), std::end(kHostLabels), name) != std::end(kHostLabels))
        return "is a label of the host series themselves";
    return {};
}

std::string labelValue(std::string_view text)
{
    std::string value;
    value.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8Length(text);
        if (length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\\\x%02x", static_cast<unsigned char>(text[0]));
            value.append(hex);
            text.remove_prefix(1);
            continue;
        }
        const char c = text[0];
        if (c == '\\')
            value.append("\\\\");
        else if (c == '"')
            value.append("\\\"");
        else if (c == '\n')
            value.append("\\n");
        else
            value.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return value;
}

std::string HostMetrics::text(const std::vector<PingResult>& results, const ScanTimes& times)
{
    // The fixed labels, written once.
    std::string fixed;
    for (const auto& [key, value] : m_settings.labels) {
        if (!fixed.empty())
            fixed.push_back(',');
        fixed.append(key).append("=\"").append(labelValue(value)).push_back('"');
    }

    // Each address once (a network listed twice has its rows twice), in the scan's order.
    std::vector<const PingResult*> rows;
    rows.reserve(results.size());
    std::vector<const Seen*> seenOf; // of each row: its memory, when it has answered
    FirstOfEach listed(results.size());
    std::size_t answering = 0;
    std::size_t present = 0; // present on the link without answering the echo
    std::size_t refused = 0;
    for (const PingResult& r : results) {
        if (!listed.first(r.host))
            continue;
        rows.push_back(&r);
        if (r.error == codes::IcmpNotPermitted)
            ++refused;
        if (r.error == codes::Success)
            ++answering;
        else if (r.present)
            ++present;
        if (!isUp(r)) {
            const auto seen = m_seen.find(r.host);
            seenOf.push_back(seen == m_seen.end() ? nullptr : &seen->second);
            continue;
        }
        Seen& seen = m_seen[r.host];
        if (m_settings.names && !r.hostname.empty() && r.hostname != kNoName)
            seen.name = r.hostname;
        if (!r.mac.empty() && r.mac != seen.mac) {
            seen.mac = r.mac;
            seen.vendor = m_settings.vendorOf ? m_settings.vendorOf(r.mac) : std::string();
        }
        seenOf.push_back(&seen);
    }
    // The host series: those of every address that has been up, or of every address.
    std::vector<const PingResult*> hosts;
    std::vector<const Seen*> seenOfHost;
    hosts.reserve(rows.size());
    seenOfHost.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (m_settings.allAddresses || seenOf[i]) {
            hosts.push_back(rows[i]);
            seenOfHost.push_back(seenOf[i]);
        }
    }
    std::string text;
    text.reserve(hosts.size() * 64 + 2048);
    const bool link = static_cast<bool>(m_settings.vendorOf);
    family(text, "tessaly_host_up",
           link ? "1 when the host answered the last scan's echo or was present on the link "
                  "(tessaly_host_present tells which), 0 otherwise"
                : "1 when the host answered the last scan, 0 otherwise");
    // Beside tessaly_host_up, with the same labels, when the scan looked at the link.
    std::string presentText;
    std::string labels;
    const auto label = [&](std::string_view key, const std::string& value) {
        if (value.empty())
            return;
        if (!labels.empty())
            labels.push_back(',');
        labels.append(key).append("=\"").append(labelValue(value)).push_back('"');
    };
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const PingResult* r = hosts[i];
        labels.clear();
        if (const Seen* seen = seenOfHost[i]) {
            label("name", seen->name);
            label("mac", seen->mac);
            label("vendor", seen->vendor);
        }
        if (!labels.empty() && !fixed.empty())
            labels.push_back(',');
        labels.append(fixed);
        series(text, "tessaly_host_up", r->host, labels, isUp(*r) ? "1" : "0");
        if (link)
            series(presentText, "tessaly_host_present", r->host, labels,
                   r->error != codes::Success && r->present ? "1" : "0");
    }
    if (link) {
        family(text, "tessaly_host_present",
               "1 when the host was present on the link in the last scan without answering its "
               "echo, 0 otherwise");
        text += presentText;
    }
    // The others only for the hosts that have been up: with allAddresses, an address that
    // never was has its tessaly_host_up alone.
    family(text, "tessaly_host_rtt_seconds",
           "The reply time of the last scan's echo, in whole milliseconds");
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (seenOfHost[i] && hosts[i]->error == codes::Success)
            series(text, "tessaly_host_rtt_seconds", hosts[i]->host, fixed,
                   secondsText(hosts[i]->time));
    }
    family(text, "tessaly_host_error",
           "The error code of the last scan's probe, as the table gives it; 0 when it answered");
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (seenOfHost[i])
            series(text, "tessaly_host_error", hosts[i]->host, fixed,
                   std::to_string(hosts[i]->error));
    }

    const auto scanFamily = [&](std::string_view name, std::string_view help,
                                const std::string& value) {
        family(text, name, help);
        series(text, name, {}, fixed, value);
    };
    scanFamily("tessaly_scan_addresses", "The number of addresses the last scan probed",
               std::to_string(rows.size()));
    scanFamily("tessaly_scan_answering",
               link ? "The number of addresses that answered the last scan's echo"
                    : "The number of addresses that answered the last scan",
               std::to_string(answering));
    if (link)
        scanFamily("tessaly_scan_present",
                   "The number of addresses present on the link in the last scan without "
                   "answering its echo",
                   std::to_string(present));
    const auto ms = [](auto duration) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    };
    scanFamily("tessaly_scan_duration_seconds", "How long the last scan took",
               secondsText(ms(times.duration)));
    scanFamily("tessaly_scan_timestamp_seconds", "When the last scan ended, in Unix time",
               secondsText(ms(times.end.time_since_epoch())));
    scanFamily("tessaly_scan_icmp_permitted",
               "0 when the system let the last scan send no ICMP echo, 1 otherwise",
               !rows.empty() && refused == rows.size() ? "0" : "1");
    return text;
}

} // namespace tessaly::cli
