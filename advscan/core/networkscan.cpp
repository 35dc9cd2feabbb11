#include "advscan/core/networkscan.h"

#include "advscan/core/advreport.h"
#include "probe/address.h"
#include "shell/core/datetext.h"
#include "shell/core/linkview.h"

#include <cstdlib>

namespace tessaly {

namespace {

// The message for an entry whose octet text is not an octet.
std::string badOctetMessage(const NetworkEntry& entry, std::size_t index, const std::string& text)
{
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

} // namespace

const NetworkScan* NetworkScan::s_running = nullptr;

NetworkScan::NetworkScan(std::vector<NetworkEntry> networks, ResultTable& table, bool link)
    : m_networks(std::move(networks)), m_table(&table), m_link(link)
{
}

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
    if (s_running) {
        m_error = kNetworkScanRunning;
        return false;
    }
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
    m_marks.assign(m_networks.size(), -1);
    m_network.reset();
    m_table->empty();
    if (!m_networks.empty())
        s_running = this;
    return true;
}

bool NetworkScan::startNetwork(const SlotScan::AfterStart& afterEachStart)
{
    if (!running() || m_network)
        return false;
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

bool NetworkScan::storeNetwork()
{
    if (!networkFinished())
        return false;
    const NetworkEntry& entry = m_networks[static_cast<std::size_t>(m_current)];
    const int a = *octetValue(entry.ip1), b = *octetValue(entry.ip2), c = *octetValue(entry.ip3);
    for (int n = kFirstHost; n <= kLastHost; ++n)
        m_table->addRow(rowOf(m_network->result(n), a, b, c, n));
    m_network.reset(); // releases the slots for the next network
    m_marks[static_cast<std::size_t>(m_current)] = 0;

    ++m_current;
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
    mark = 1 - std::abs(mark);
}

int NetworkScan::mark(int network) const
{
    if (network < 0 || network >= static_cast<int>(m_marks.size()))
        return -1;
    return m_marks[static_cast<std::size_t>(network)];
}

void NetworkScan::runToEnd()
{
    while (running()) {
        if (!m_network && !startNetwork())
            return;
        waitNetwork();
        if (!storeNetwork())
            return; // a start loop that its callback stopped: the network never finishes
    }
}

void NetworkScan::fillTable(const std::vector<NetworkEntry>& networks,
                            const std::function<PingResult(std::size_t network, int host)>& result,
                            ResultTable& table)
{
    table.empty();
    for (std::size_t i = 0; i < networks.size(); ++i) {
        const NetworkEntry& entry = networks[i];
        const int a = *octetValue(entry.ip1), b = *octetValue(entry.ip2),
                  c = *octetValue(entry.ip3);
        for (int n = kFirstHost; n <= kLastHost; ++n)
            table.addRow(rowOf(result(i, n), a, b, c, n));
    }
    table.sort();
}

std::string NetworkScan::reportPage() const
{
    return buildAdvancedReport(m_networks, *m_table, reportDateText(), linkColumns(m_link));
}

} // namespace tessaly
