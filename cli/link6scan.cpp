/*
 * Runs the IPv6 scans and shapes their rows. scanLink6 sends one echo to all nodes of a link, and
 * scanIpv6Targets echoes each IPv6 target on its own thread. runDevices runs the link echo beside
 * the IPv4 scan and merges the rows of both families into devices keyed by hardware address. Each
 * scan places its probing between run.beginScan and run.endScan and hands its rows to deliver. A
 * refused ICMP send is passed on as the refusal flag, the way the IPv4 scans pass theirs, rather
 * than reported as a send failure.
 */
#include "cli/link6scan.h"

#include "cli/argtext.h"
#include "cli/options.h"
#include "cli/scanmodes.h"
#include "common/linkview.h"
#include "probe/errorcodes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <thread>
#include <utility>

namespace tessaly::cli {

namespace {

std::chrono::milliseconds echoLimit(const CliOptions& options)
{
    // A --wait value, when given, replaces the default echo limit.
    return options.waitMs ? std::chrono::milliseconds(*options.waitMs) : net::kEchoLimit;
}

// The echo could not be sent: told on err. A refusal to send ICMP is handed on as the IPv4
// scans hand theirs, so that the help and the exit code are the same.
void tellSendFailure(const RunContext& run, std::int32_t error)
{
    run.err << kProgram << ": the echo to ff02::1 on " << quotedArg(*run.options.link6)
            << " could not be sent: " << codes::errorText(error) << " (" << error << ")\n";
    run.err.flush();
}

// More hosts answered than one echo lists: told on err, after the rows' own summary.
void tellCut(const RunContext& run, const net::Link6Outcome& outcome)
{
    if (!outcome.cut)
        return;
    run.err << kProgram << ": more than " << net::kMostLink6Hosts << " hosts on "
            << quotedArg(*run.options.link6) << "; only the first " << net::kMostLink6Hosts
            << " to answer are listed\n";
    run.err.flush();
}

// The cell of a family's addresses: a blank between two.
std::string addressList(const std::vector<PingResult>& rows)
{
    std::string text;
    for (const PingResult& r : rows)
        text.append(text.empty() ? "" : " ").append(r.host);
    return text;
}

std::string jsonArray(const std::vector<PingResult>& rows)
{
    // A size above 1 means a host already follows the bracket, so each host after the first gets a
    // comma in front; no rows give "[]".
    std::string text = "[";
    for (const PingResult& r : rows)
        text.append(text.size() > 1 ? "," : "").append(jsonString(r.host));
    return text + "]";
}

// The first name any of the device's addresses has.
std::string deviceName(const Device& d)
{
    // IPv4 rows are searched before IPv6 rows, so an IPv4 name wins.
    for (const auto* rows : {&d.ipv4, &d.ipv6}) {
        for (const PingResult& r : *rows) {
            if (!r.hostname.empty())
                return r.hostname;
        }
    }
    return {};
}

// None of its addresses answered the echo: the neighbour table alone knew it.
bool onlyPresent(const Device& d)
{
    // A device with no addresses at all also counts as present.
    for (const auto* rows : {&d.ipv4, &d.ipv6}) {
        for (const PingResult& r : *rows) {
            if (r.error == codes::Success)
                return false;
        }
    }
    return true;
}

} // namespace

std::vector<PingResult> link6Rows(const net::Link6Outcome& outcome, int ifindex, bool names)
{
    std::vector<PingResult> rows;
    for (const net::Link6Host& h : outcome.hosts) {
        // A host known only from the neighbour table gets the time-out's code with present set,
        // like an IPv4 host that was present without answering. Names are looked up for every
        // host, not only those that answered.
        rows.emplace_back(net::address6Text(h.address, ifindex),
                          names ? net::reverseName6(h.address, ifindex) : std::string(), h.time,
                          h.present ? codes::TimedOut : codes::Success, h.mac, h.present);
    }
    return rows;
}

bool scanLink6(RunContext& run, const Deliver& deliver)
{
    if (!run.beginScan())
        return false;
    const net::Link6Outcome outcome =
        net::echoAllNodes(run.options.link6Index, echoLimit(run.options), run.options.link);
    run.endScan();
    // A refusal is not treated as a failure. Empty rows with the refusal flag are delivered and
    // true is returned, so the caller gives the help and exit code that IPv4 refusals get.
    if (outcome.error == codes::IcmpNotPermitted) {
        deliver({{}, true, {}, nullptr});
        return true;
    }
    if (outcome.error != codes::Success) {
        tellSendFailure(run, outcome.error);
        return false;
    }
    deliver({link6Rows(outcome, run.options.link6Index, run.options.names), false, {}, nullptr});
    // The cut notice is written after deliver, so it follows the rows' own summary.
    tellCut(run, outcome);
    return true;
}

bool scanIpv6Targets(RunContext& run, const Deliver& deliver)
{
    const CliOptions& options = run.options;
    std::vector<net::Address6> targets;
    // A text that does not parse as an IPv6 address is skipped here without a message.
    for (const std::string& text : options.targets6) {
        net::Address6 a;
        if (net::parseAddress6(text, a))
            targets.push_back(a);
    }
    // Targets are ordered by address bytes, then by scope. The same address on two zones gives two
    // rows, with the lower scope first.
    std::sort(targets.begin(), targets.end(), [](const net::Address6& a, const net::Address6& b) {
        const int order = std::memcmp(&a.address, &b.address, sizeof a.address);
        return order != 0 ? order < 0 : a.scope < b.scope;
    });
    // echoes is sized before any thread starts and each thread writes only its own index, so no
    // lock is needed; all are joined before the results are read.
    std::vector<net::EchoResult> echoes(targets.size());
    if (!run.beginScan())
        return false;
    {
        std::vector<std::thread> threads;
        // One thread is started per target, with no cap on their number.
        for (std::size_t i = 0; i < targets.size(); ++i) {
            threads.emplace_back([&, i] {
                echoes[i] = net::echo6(targets[i].address, targets[i].scope, echoLimit(options));
            });
        }
        for (std::thread& t : threads)
            t.join();
    }
    run.endScan();
    std::vector<PingResult> rows;
    bool refused = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const net::Address6& t = targets[i];
        const bool answered = echoes[i].error == codes::Success;
        // One refused target is enough to set the refusal flag for the whole delivery.
        refused = refused || echoes[i].error == codes::IcmpNotPermitted;
        rows.emplace_back(
            net::address6Text(t.address, t.scope),
            answered && options.names ? net::reverseName6(t.address, t.scope) : std::string(),
            echoes[i].time, echoes[i].error,
            answered && options.link ? net::neighbourMac6(t.address, t.scope) : std::string());
        rows.back().rttMicros = echoes[i].micros;
    }
    deliver({std::move(rows), refused, {}, nullptr});
    return true;
}

std::vector<Device> groupByMac(const std::vector<PingResult>& ipv4,
                               const std::vector<PingResult>& ipv6)
{
    std::vector<Device> devices;
    // byMac maps each hardware address to the index of its device, so rows of either family with
    // the same address join one device. A row without an address always makes a device of its own.
    std::map<std::string, std::size_t> byMac;
    const auto add = [&](const PingResult& r, bool v6) {
        // at starts as devices.size(), the index a new device will get.
        std::size_t at = devices.size();
        if (!r.mac.empty()) {
            // emplace leaves an existing entry alone. For example, an IPv4 row with
            // aa:bb:cc:dd:ee:ff makes device 0, and a later IPv6 row with that address joins
            // device 0.
            const auto [it, added] = byMac.emplace(r.mac, devices.size());
            at = it->second;
            if (added)
                devices.push_back({r.mac, {}, {}});
        } else {
            devices.push_back({});
        }
        (v6 ? devices[at].ipv6 : devices[at].ipv4).push_back(r);
    };
    // IPv4 rows go first so devices with an IPv4 address lead. Every IPv6 row is taken, because
    // link6Rows only makes rows for hosts that answered or were present.
    for (const PingResult& r : ipv4) {
        if (r.error == codes::Success || r.present)
            add(r, false);
    }
    for (const PingResult& r : ipv6)
        add(r, true);
    return devices;
}

std::string devicesTable(TableFormat format, const std::vector<Device>& devices,
                         const std::function<std::string(const std::string&)>& vendor)
{
    std::string text;
    // JSON output has no header line.
    if (format != TableFormat::Json) {
        text = format == TableFormat::Tsv ? "mac\tvendor\tipv4\tipv6\thostname\tpresent\n"
                                          : "mac,vendor,ipv4,ipv6,hostname,present\n";
    }
    for (const Device& d : devices) {
        // A vendor is looked up only for a device with a hardware address.
        const std::string maker = d.mac.empty() ? std::string() : escapedText(vendor(d.mac));
        const std::string name = escapedText(deviceName(d));
        const bool present = onlyPresent(d);
        switch (format) {
        case TableFormat::Tsv:
            text += d.mac + '\t' + maker + '\t' + addressList(d.ipv4) + '\t' + addressList(d.ipv6) +
                    '\t' + name + '\t' + (present ? "yes" : "") + '\n';
            break;
        case TableFormat::Csv:
            text += csvField(d.mac) + ',' + csvField(maker) + ',' + csvField(addressList(d.ipv4)) +
                    ',' + csvField(addressList(d.ipv6)) + ',' + csvField(name) + ',' +
                    (present ? "yes" : "") + '\n';
            break;
        case TableFormat::Json:
            text += "{\"mac\":" + jsonString(d.mac) + ",\"vendor\":" + jsonString(maker) +
                    ",\"ipv4\":" + jsonArray(d.ipv4) + ",\"ipv6\":" + jsonArray(d.ipv6) +
                    ",\"hostname\":" + jsonString(name) +
                    ",\"present\":" + (present ? "true" : "false") + "}\n";
            break;
        }
    }
    return text;
}

int runDevices(RunContext& run)
{
    const CliOptions& options = run.options;
    net::Link6Outcome echo;
    // The link echo always asks for hardware addresses, since devices are grouped by them. It runs
    // on its own thread while scanOnce runs the IPv4 scan on this one. It is joined before either
    // result is read, even when the IPv4 scan did not run.
    std::thread link6(
        [&] { echo = net::echoAllNodes(options.link6Index, echoLimit(options), true); });
    std::vector<PingResult> ipv4;
    bool ipv4Refused = false;
    const bool ran = scanOnce(run, [&](const ScanOutputs& scan) {
        ipv4 = scan.results;
        ipv4Refused = scan.icmpRefused;
    });
    link6.join();
    if (!ran)
        return 2;
    // A refusal from either family ends the run with kExitNotPermitted before any table is
    // written, even when the other family worked.
    if (ipv4Refused || echo.error == codes::IcmpNotPermitted) {
        warnNotPermitted(run.err);
        run.err.flush();
        return kExitNotPermitted;
    }
    if (echo.error != codes::Success) {
        tellSendFailure(run, echo.error);
        return 2;
    }
    const std::vector<PingResult> ipv6 = link6Rows(echo, options.link6Index, options.names);
    const std::vector<Device> devices = groupByMac(ipv4, ipv6);
    if (!options.quiet)
        run.out << devicesTable(options.format, devices,
                                [](const std::string& mac) { return processVendors().maker(mac); });
    // With --quiet nothing is written, so the output counts as written.
    const bool written = options.quiet || outputWritten(run.out, run.err);
    std::size_t answered4 = 0;
    std::size_t present4 = 0;
    for (const PingResult& r : ipv4) {
        answered4 += r.error == codes::Success ? 1 : 0;
        present4 += r.present ? 1 : 0;
    }
    std::size_t present6 = 0;
    for (const PingResult& r : ipv6)
        present6 += r.present ? 1 : 0;
    run.err << kProgram << ": " << devices.size() << " devices; IPv4: " << ipv4.size()
            << " scanned, " << answered4 << " answered, " << present4 << " present; IPv6 on "
            << quotedArg(*options.link6) << ": " << ipv6.size() - present6 << " answered, "
            << present6 << " present\n";
    tellCut(run, echo);
    tellRegistryProblem(run.err);
    run.err.flush();
    // The exit code is 0 when the table was written or quiet was set, and 1 when the output could
    // not be written.
    return written ? 0 : 1;
}

} // namespace tessaly::cli
