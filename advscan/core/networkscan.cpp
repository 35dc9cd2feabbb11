/*
 * Scans a list of class C networks one network at a time and files every host's result in a shared
 * ResultTable. The call order is begin, then for each network startNetwork, waiting for or polling
 * networkFinished, and storeNetwork; runToEnd does this in one blocking loop. A static pointer
 * lets only one scan run at once, and per-network marks let a view blink the network under way.
 * makeOutcome turns the flat results into rows sorted by network and host, a history key, a report
 * and a report name.
 */
#include "advscan/core/networkscan.h"

#include "advscan/core/advreport.h"
#include "common/datetext.h"
#include "common/scanhistory.h"
#include "probe/address.h"
#include "probe/errorcodes.h"
#include "common/linkview.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>
#include <utility>

namespace tessaly {

namespace {

// The message for an entry whose octet text is not an octet.
std::string badOctetMessage(const NetworkEntry& entry, std::size_t index, const std::string& text)
{
    // An entry without a caption is named by its 1-based place, so index 0 reads "number 1".
    const std::string name =
        entry.caption.empty() ? "number " + std::to_string(index + 1) : entry.caption;
    return "The network " + name + " cannot be scanned: its octet \"" + text +
           "\" is not a whole number from 0 to 255.\nCorrect the entry on the first page and "
           "try again.";
}

PingRow rowOf(const PingResult& result, int ip1, int ip2, int ip3, int host)
{
    PingRow row;
    row.host = result.host;
    row.time = result.time;
    row.hostname = result.hostname;
    row.error = result.error;
    row.mac = result.mac;
    row.present = result.present;
    row.ip1 = static_cast<std::int16_t>(ip1);
    row.ip2 = static_cast<std::int16_t>(ip2);
    row.ip3 = static_cast<std::int16_t>(ip3);
    row.ip4 = static_cast<std::int16_t>(host);
    return row;
}

// Results are kept network after network, so network i owns positions i * kHosts up to the next
// network's start.
constexpr std::size_t kHosts = NetworkScan::kLastHost - NetworkScan::kFirstHost + 1;

// Expects all three octets to parse; begin rejects any list where one does not.
std::array<int, 3> networkOf(const NetworkEntry& entry)
{
    return {*octetValue(entry.ip1), *octetValue(entry.ip2), *octetValue(entry.ip3)};
}

// The outcome of the stored networks: results holds hosts kFirstHost to kLastHost of each
// network of the list in list order, as many networks as were stored.
NetworkScanOutcome makeOutcome(const std::vector<NetworkEntry>& networks,
                               std::vector<PingResult> results, const ResultTable& table)
{
    struct Row
    {
        std::array<int, 3> network;
        int host;
        PingResult result;
    };
    std::vector<Row> rows;
    rows.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Position i belongs to network i / kHosts and host kFirstHost + i % kHosts; position
        // kHosts + 2 is host kFirstHost + 2 of the second network.
        rows.push_back({networkOf(networks[i / kHosts]),
                        NetworkScan::kFirstHost + static_cast<int>(i % kHosts),
                        std::move(results[i])});
    }
    // Stable: a network listed twice keeps its list order, as the table's sort keeps it.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // Octet arrays compare element by element, so 10.0.1 comes before 10.0.2 whatever the list
        // order.
        return std::tie(a.network, a.host) < std::tie(b.network, b.host);
    });

    NetworkScanOutcome outcome;
    std::vector<std::array<int, 3>> scanned;
    outcome.rows.reserve(rows.size());
    for (Row& row : rows) {
        // After the sort a network listed twice is adjacent to itself, so it enters the history
        // key once.
        if (scanned.empty() || scanned.back() != row.network)
            scanned.push_back(row.network);
        // Set when any one host reports that ICMP was not permitted.
        outcome.icmpRefused = outcome.icmpRefused || row.result.error == codes::IcmpNotPermitted;
        outcome.rows.push_back(std::move(row.result));
    }
    // With no rows the history key keeps its default.
    if (!scanned.empty())
        outcome.historyKey = networksHistoryKey(scanned);
    // No link columns here; outcome() fills them in, while outcomeOf keeps them empty.
    outcome.report = {networks, table, reportDateText(), LinkColumns{}};
    // Captions "A" and "B" with comments "x" and "y" give "networks A - x, B - y".
    outcome.reportName = "networks ";
    for (std::size_t i = 0; i < networks.size(); ++i) {
        if (i > 0)
            outcome.reportName += ", ";
        outcome.reportName += networks[i].caption + " - " + networks[i].comment;
    }
    return outcome;
}

} // namespace

// The scan in progress, shared by every instance; null when none runs.
const NetworkScan* NetworkScan::s_running = nullptr;

NetworkScan::NetworkScan(std::vector<NetworkEntry> networks, ResultTable& table, bool link)
    : m_networks(std::move(networks)), m_table(&table), m_link(link)
{
}

// A scan destroyed mid-run gives up its claim, so later scans can begin.
NetworkScan::~NetworkScan()
{
    if (s_running == this)
        s_running = nullptr;
}

bool NetworkScan::running() const
{
    return s_running == this;
}

const NetworkScan* NetworkScan::runningScan()
{
    return s_running;
}

bool NetworkScan::begin()
{
    m_error.clear();
    // This also refuses while this same scan is still running.
    if (s_running) {
        m_error = kNetworkScanRunning;
        return false;
    }
    // Only the first three octets are checked; the fourth is neither used nor checked here.
    for (std::size_t i = 0; i < m_networks.size(); ++i) {
        const NetworkEntry& entry = m_networks[i];
        for (const std::string* octet : {&entry.ip1, &entry.ip2, &entry.ip3}) {
            if (!octetValue(*octet)) {
                m_error = badOctetMessage(entry, i, *octet);
                return false;
            }
        }
    }
    m_begun = true;
    m_current = 0;
    // -1 marks a network not yet scanned.
    m_marks.assign(m_networks.size(), -1);
    m_network.reset();
    m_results.clear();
    // Emptied before anything is stored, so rows of an earlier scan do not mix with these.
    m_table->empty();
    // An empty list succeeds but never runs, so runToEnd returns an empty outcome at once.
    if (!m_networks.empty())
        s_running = this;
    return true;
}

bool NetworkScan::startNetwork(const SlotScan::AfterStart& afterEachStart)
{
    // A network still under way must be stored before the next can start.
    if (!running() || m_network)
        return false;
    // Running implies m_current is in range, because the claim is dropped once it reaches the
    // list's end.
    const NetworkEntry& entry = m_networks[static_cast<std::size_t>(m_current)];
    // Built from the octets' values, so that "010" probes the network 10 that the rows are
    // filed under.
    const int a = *octetValue(entry.ip1), b = *octetValue(entry.ip2), c = *octetValue(entry.ip3);
    std::vector<Probe> probes;
    probes.reserve(kLastHost - kFirstHost + 1);
    for (int n = kFirstHost; n <= kLastHost; ++n)
        probes.push_back({n, dottedAddress(a, b, c, n)});
    m_network = std::make_unique<SlotScan>(SlotScan::Workers::Network, std::move(probes), m_link);
    return m_network->start(afterEachStart);
}

bool NetworkScan::networkFinished() const
{
    return running() && m_network && m_network->finished();
}

void NetworkScan::waitNetwork() const
{
    if (running() && m_network)
        m_network->wait();
}

// Results are appended in host order, the layout makeOutcome relies on.
bool NetworkScan::storeNetwork()
{
    if (!networkFinished())
        return false;
    const NetworkEntry& entry = m_networks[static_cast<std::size_t>(m_current)];
    const int a = *octetValue(entry.ip1), b = *octetValue(entry.ip2), c = *octetValue(entry.ip3);
    for (int n = kFirstHost; n <= kLastHost; ++n) {
        m_results.push_back(m_network->result(n));
        m_table->addRow(rowOf(m_results.back(), a, b, c, n));
    }
    m_network.reset(); // releases the slots for the next network
    // 0 marks a network that has been stored.
    m_marks[static_cast<std::size_t>(m_current)] = 0;

    ++m_current;
    // After the last network the table is sorted and the claim is released, which ends runToEnd's
    // loop.
    if (m_current >= static_cast<int>(m_networks.size())) {
        m_table->sort();
        s_running = nullptr;
    }
    return true;
}

void NetworkScan::blink()
{
    if (!running())
        return;
    int& mark = m_marks[static_cast<std::size_t>(m_current)];
    // -1 becomes 0, then each call swaps between 1 and 0.
    mark = 1 - std::abs(mark);
}

int NetworkScan::mark(int network) const
{
    // Out of range reads as -1, like a network not yet scanned.
    if (network < 0 || network >= static_cast<int>(m_marks.size()))
        return -1;
    return m_marks[static_cast<std::size_t>(network)];
}

NetworkScanOutcome NetworkScan::runToEnd()
{
    while (running()) {
        if (!m_network && !startNetwork())
            break;
        waitNetwork();
        if (!storeNetwork())
            break; // a start loop that its callback stopped: the network never finishes
    }
    return outcome();
}

NetworkScanOutcome NetworkScan::outcome() const
{
    // After an early stop this holds only the networks stored so far.
    NetworkScanOutcome outcome = makeOutcome(m_networks, m_results, *m_table);
    outcome.report.link = linkColumns(m_link);
    return outcome;
}

// Builds an outcome without probing, from a function giving each host's result, in a table of its
// own.
NetworkScanOutcome
NetworkScan::outcomeOf(const std::vector<NetworkEntry>& networks,
                       const std::function<PingResult(std::size_t network, int host)>& result)
{
    ResultTable table;
    std::vector<PingResult> results;
    results.reserve(networks.size() * kHosts);
    for (std::size_t i = 0; i < networks.size(); ++i) {
        const auto [a, b, c] = networkOf(networks[i]);
        for (int n = kFirstHost; n <= kLastHost; ++n) {
            results.push_back(result(i, n));
            table.addRow(rowOf(results.back(), a, b, c, n));
        }
    }
    table.sort();
    return makeOutcome(networks, std::move(results), table);
}

std::string NetworkScan::reportPage() const
{
    // Reads the shared table as it stands now, with the current date.
    return buildAdvancedReport(m_networks, *m_table, reportDateText(), linkColumns(m_link));
}

} // namespace tessaly
