#include "cli/metrics.h"

#include "cli/argtext.h"
#include "probe/errorcodes.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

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

// The reply time to the microsecond, or its whole milliseconds where only those are known
// (the echo to all the nodes of a link).
long long replyMicros(const PingResult& r)
{
    return r.rttMicros != 0 ? r.rttMicros : 1000LL * r.time;
}

// Up: answered the echo, or (with --link) answered address resolution.
bool isUp(const PingResult& r)
{
    return r.error == codes::Success || r.present;
}

// Microseconds as seconds, in plain decimal: 0, 0.000042, 12.345.
std::string secondsText(long long microseconds)
{
    if (microseconds % 1000000 == 0)
        return std::to_string(microseconds / 1000000);
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", microseconds / 1000000,
                  microseconds % 1000000);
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
    if (std::find(std::begin(kReservedLabels), std::end(kReservedLabels), name) !=
        std::end(kReservedLabels))
        return "is a label Prometheus sets or reads itself";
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

std::string hostLabelValue(std::string_view text)
{
    return labelValue(escapedText(text));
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
    seenOf.reserve(results.size());
    auto listed = std::make_unique<FirstOfEach>(results.size());
    std::size_t answering = 0;
    std::size_t present = 0; // present on the link without answering the echo
    std::size_t refused = 0;
    for (const PingResult& r : results) {
        if (!listed->first(r.host))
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
            seen.own().name = r.hostname;
        if (!r.mac.empty() && (!seen.labels || r.mac != seen.labels->mac)) {
            seen.own().mac = r.mac;
            seen.labels->vendor = m_settings.vendorOf ? m_settings.vendorOf(r.mac) : std::string();
        }
        seenOf.push_back(&seen);
    }
    listed.reset(); // what is no longer needed goes before the text is made
    // The host series: those of every address that has been up, or of every address,
    // kept in place.
    const std::size_t addresses = rows.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (m_settings.allAddresses || seenOf[i]) {
            rows[kept] = rows[i];
            seenOf[kept++] = seenOf[i];
        }
    }
    rows.resize(kept);
    seenOf.resize(kept);
    const std::vector<const PingResult*>& hosts = rows;
    const std::vector<const Seen*>& seenOfHost = seenOf;
    const bool link = static_cast<bool>(m_settings.vendorOf);
    std::string labels;
    const auto label = [&](std::string_view key, const std::string& value) {
        if (value.empty())
            return;
        if (!labels.empty())
            labels.push_back(',');
        labels.append(key).append("=\"").append(hostLabelValue(value)).push_back('"');
    };
    // The labels of host i's up series, into labels.
    const auto hostLabels = [&](std::size_t i) {
        labels.clear();
        if (const Seen* seen = seenOfHost[i]; seen && seen->labels) {
            label("name", seen->labels->name);
            label("mac", seen->labels->mac);
            label("vendor", seen->labels->vendor);
        }
        if (!labels.empty() && !fixed.empty())
            labels.push_back(',');
        labels.append(fixed);
    };
    // The text's size is counted before it is made: a /16 of answering hosts makes 10 MB,
    // and a string grown to that by doubling holds half as much again while it copies.
    // A series line is name{address="A",labels} value.
    std::size_t size = 4096;
    const auto lineSize = [](std::size_t name, std::size_t address, std::size_t labels,
                             std::size_t value) {
        return name + address + 13 + (labels ? labels + 1 : 0) + value + 1;
    };
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        hostLabels(i);
        const std::size_t address = hosts[i]->host.size();
        size += lineSize(15, address, labels.size(), 1);
        if (seenOfHost[i] && hosts[i]->error == codes::Success)
            size += lineSize(24, address, fixed.size(), secondsText(replyMicros(*hosts[i])).size());
        if (seenOfHost[i])
            size += lineSize(18, address, fixed.size(), std::to_string(hosts[i]->error).size());
        if (link)
            size += lineSize(20, address, labels.size(), 1);
    }
    std::string text;
    text.reserve(size);
    family(text, "tessaly_host_up",
           link ? "1 when the host answered the last scan's echo or was present on the link "
                  "(tessaly_host_present tells which), 0 otherwise"
                : "1 when the host answered the last scan, 0 otherwise");
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        hostLabels(i);
        series(text, "tessaly_host_up", hosts[i]->host, labels, isUp(*hosts[i]) ? "1" : "0");
    }
    // Beside tessaly_host_up, with the same labels, when the scan looked at the link.
    if (link) {
        family(text, "tessaly_host_present",
               "1 when the host was present on the link in the last scan without answering its "
               "echo, 0 otherwise");
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            hostLabels(i);
            series(text, "tessaly_host_present", hosts[i]->host, labels,
                   hosts[i]->error != codes::Success && hosts[i]->present ? "1" : "0");
        }
    }
    // The others only for the hosts that have been up: with allAddresses, an address that
    // never was has its tessaly_host_up alone.
    family(text, "tessaly_host_rtt_seconds",
           "The reply time of the last scan's echo, in seconds to the microsecond");
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (seenOfHost[i] && hosts[i]->error == codes::Success)
            series(text, "tessaly_host_rtt_seconds", hosts[i]->host, fixed,
                   secondsText(replyMicros(*hosts[i])));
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
               std::to_string(addresses));
    scanFamily("tessaly_scan_answering",
               link ? "The number of addresses that answered the last scan's echo"
                    : "The number of addresses that answered the last scan",
               std::to_string(answering));
    if (link)
        scanFamily("tessaly_scan_present",
                   "The number of addresses present on the link in the last scan without "
                   "answering its echo",
                   std::to_string(present));
    // The scan's times to the millisecond, as microseconds.
    const auto ms = [](auto duration) {
        return 1000 * static_cast<long long>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    };
    scanFamily("tessaly_scan_duration_seconds", "How long the last scan took",
               secondsText(ms(times.duration)));
    scanFamily("tessaly_scan_timestamp_seconds", "When the last scan ended, in Unix time",
               secondsText(ms(times.end.time_since_epoch())));
    scanFamily("tessaly_scan_icmp_permitted",
               "0 when the system let the last scan send no ICMP echo, 1 otherwise",
               addresses != 0 && refused == addresses ? "0" : "1");
    return text;
}

} // namespace tessaly::cli
