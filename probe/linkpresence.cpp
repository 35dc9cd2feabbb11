#include "probe/linkpresence.h"

#include <linux/neighbour.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace tessaly::net {

namespace {

constexpr std::uint16_t kLearnt = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;
constexpr std::uint16_t kWrittenByHand = NUD_PERMANENT | NUD_NOARP;

// An entry that may speak for the device: learnt from the link, with an address.
bool learnt(const NeighbourEntry& e)
{
    if ((e.state & kWrittenByHand) != 0 || (e.state & kLearnt) == 0 || !e.hasLinkAddress) {
        return false;
    }
    return std::any_of(e.linkAddress.begin(), e.linkAddress.end(),
                       [](unsigned char b) { return b != 0; });
}

long clockTicksPerSecond()
{
    static const long ticks = [] {
        const long t = ::sysconf(_SC_CLK_TCK);
        return t > 0 ? t : 100;
    }();
    return ticks;
}

} // namespace

std::string macText(const std::array<unsigned char, 6>& address)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(17);
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i > 0) {
            text += ':';
        }
        text += kDigits[address[i] >> 4];
        text += kDigits[address[i] & 15];
    }
    return text;
}

LinkFinding judgeNeighbour(const NeighbourEntry& entry, bool answered,
                           std::chrono::steady_clock::duration sinceSend, long ticksPerSecond)
{
    LinkFinding finding;
    if (!learnt(entry)) {
        return finding;
    }
    if (answered) {
        finding.mac = macText(entry.linkAddress);
        return finding;
    }
    bool confirmed = (entry.state & NUD_REACHABLE) != 0;
    if (!confirmed && entry.confirmedTicksAgo && ticksPerSecond > 0) {
        // The age is counted in whole ticks: one tick of grace.
        const auto age = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(*entry.confirmedTicksAgo) /
                                          static_cast<double>(ticksPerSecond)));
        const auto tick = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / static_cast<double>(ticksPerSecond)));
        confirmed = age <= sinceSend + tick;
    }
    if (confirmed) {
        finding.mac = macText(entry.linkAddress);
        finding.present = true;
    } else {
        finding.unsettled = (entry.state & (NUD_DELAY | NUD_PROBE)) != 0;
    }
    return finding;
}

LinkFinding lookAtLink(in_addr dest, bool answered, std::chrono::steady_clock::time_point sent)
{
    // Never destroyed: workers may still ask while the process exits.
    static std::mutex* const mutex = new std::mutex;
    static NeighbourQuery* const query = new NeighbourQuery;
    const auto look = [&] {
        NeighbourEntry entry;
        Neighbour state = Neighbour::NotOnLink;
        std::chrono::steady_clock::time_point readAt;
        {
            std::lock_guard lock(*mutex);
            state = query->state(dest, &entry);
            readAt = std::chrono::steady_clock::now();
        }
        return state == Neighbour::Resolved
                   ? judgeNeighbour(entry, answered, readAt - sent, clockTicksPerSecond())
                   : LinkFinding{};
    };
    LinkFinding found = look();
    const auto until = std::chrono::steady_clock::now() + kLateConfirmation;
    while (found.unsettled && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kLateConfirmationStep);
        found = look();
    }
    found.unsettled = false;
    return found;
}

NeighbourSnapshot::NeighbourSnapshot(NeighbourQuery& query) : m_query(query)
{
    for (const NeighbourEntry& e : query.dump()) {
        if (learnt(e)) {
            m_candidates.push_back(e.address.s_addr);
        }
    }
    std::sort(m_candidates.begin(), m_candidates.end());
}

LinkFinding NeighbourSnapshot::find(in_addr dest, bool answered,
                                    std::chrono::steady_clock::time_point sent)
{
    if (!std::binary_search(m_candidates.begin(), m_candidates.end(), dest.s_addr)) {
        return {};
    }
    NeighbourEntry entry;
    const Neighbour state = m_query.state(dest, &entry);
    const auto readAt = std::chrono::steady_clock::now();
    if (state != Neighbour::Resolved) {
        return {};
    }
    return judgeNeighbour(entry, answered, readAt - sent, clockTicksPerSecond());
}

} // namespace tessaly::net
