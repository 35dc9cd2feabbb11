/*
 * Decides whether IPv4 hosts are on the link by reading the kernel's neighbour table and passing
 * what it reads to a NeighbourWatch, which gives the finding. For one address, askLink reads the
 * table and returns the start time that lookAtLink later compares against. LinkLook does the same
 * for many addresses, with one table dump at construction and one in readTable. The single-address
 * calls from every thread share one NeighbourQuery behind one mutex; LinkLook uses the query it
 * was given, without that lock.
 */
#include "probe/linkpresence.h"

#include "probe/neighbourwatch.h"

#include <linux/neighbour.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace tessaly::net {

namespace {

// States the kernel reaches only after learning a hardware address; permanent and no-ARP entries
// are written by hand and prove no host is there.
constexpr std::uint16_t kLearnt = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;
constexpr std::uint16_t kWrittenByHand = NUD_PERMANENT | NUD_NOARP;

// The questions of every worker go one at a time through one socket. Never destroyed:
// workers may still ask while the process exits.
std::mutex& queryMutex()
{
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

NeighbourQuery& sharedQuery()
{
    static NeighbourQuery* const query = new NeighbourQuery;
    return *query;
}

} // namespace

bool learntEntry(const NeighbourEntry& e)
{
    // An entry counts only if it is learnt, not hand-written, and carries a link address; an
    // all-zero address is refused below.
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
        // Falls back to 100 ticks when sysconf fails or reports nothing positive.
        return t > 0 ? t : 100;
    }();
    return ticks;
}

std::string macText(const std::array<unsigned char, 6>& address)
{
    // Each byte becomes two lowercase hex digits, high nibble first, so {0x00,0x1A,...} gives
    // "00:1a:..."; six bytes and five colons make 17 characters.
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

std::chrono::steady_clock::time_point askLink(NeighbourWatch& watch, in_addr dest)
{
    // Taken before the table is read, so any confirmation recorded later is newer than it.
    const auto since = std::chrono::steady_clock::now();
    NeighbourEntry entry;
    Neighbour state = Neighbour::NotOnLink;
    {
        std::lock_guard lock(queryMutex());
        state = sharedQuery().state(dest, &entry);
    }
    if (state == Neighbour::Resolved) {
        watch.confirmAgain(neighbourKey(dest), entry, std::chrono::steady_clock::now());
    }
    return since;
}

LinkFinding lookAtLink(NeighbourWatch& watch, in_addr dest, bool answered,
                       std::chrono::steady_clock::time_point since)
{
    const auto look = [&] {
        NeighbourEntry entry;
        Neighbour state = Neighbour::NotOnLink;
        std::chrono::steady_clock::time_point readAt;
        {
            std::lock_guard lock(queryMutex());
            state = sharedQuery().state(dest, &entry);
            // The read time is taken inside the lock, right after the read, so it matches the
            // entry.
            readAt = std::chrono::steady_clock::now();
        }
        if (state == Neighbour::NotOnLink) {
            return LinkFinding{};
        }
        // Only a resolved or failed entry is fed to the watch; an address still being resolved is
        // not recorded.
        if (state == Neighbour::Resolved || state == Neighbour::Failed) {
            watch.observe(neighbourKey(dest), entry, readAt);
        }
        return watch.find(neighbourKey(dest), answered, since,
                          state == Neighbour::Resolved ? &entry : nullptr);
    };
    LinkFinding found = look();
    const auto until = std::chrono::steady_clock::now() + kLateConfirmation;
    // Reads the table again every kLateConfirmationStep while the watch calls the finding
    // unsettled, for at most kLateConfirmation; after that, unsettled is cleared before returning.
    while (found.unsettled && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kLateConfirmationStep);
        found = look();
    }
    found.unsettled = false;
    return found;
}

LinkLook::LinkLook(NeighbourWatch& watch, NeighbourQuery& query,
                   const std::vector<std::uint32_t>& addresses)
    : m_watch(watch), m_query(query), m_since(std::chrono::steady_clock::now())
{
    // Sorted once so that each dumped entry is a binary search; addresses are in host order, hence
    // ntohl.
    std::vector<std::uint32_t> sorted(addresses);
    std::sort(sorted.begin(), sorted.end());
    const auto readAt = std::chrono::steady_clock::now();
    for (const NeighbourEntry& e : m_query.dump()) {
        if (learntEntry(e) && std::binary_search(sorted.begin(), sorted.end(),
                                                 ntohl(e.address.s_addr))) {
            m_watch.confirmAgain(neighbourKey(e.address), e, readAt);
        }
    }
}

void LinkLook::readTable()
{
    const auto readAt = std::chrono::steady_clock::now();
    for (const NeighbourEntry& e : m_query.dump()) {
        m_watch.observe(neighbourKey(e.address), e, readAt);
    }
}

LinkFinding LinkLook::find(in_addr dest, bool answered)
{
    // What the watch has not heard of is no device; the route is asked only of the rest.
    LinkFinding found = m_watch.find(neighbourKey(dest), answered, m_since);
    if (found.mac.empty() && !m_watch.knows(neighbourKey(dest))) {
        return found;
    }
    NeighbourEntry entry;
    // The look's own query, not the shared one, so no mutex is taken here.
    const Neighbour state = m_query.state(dest, &entry);
    if (state == Neighbour::NotOnLink) {
        return {};
    }
    const auto readAt = std::chrono::steady_clock::now();
    if (state == Neighbour::Resolved || state == Neighbour::Failed) {
        m_watch.observe(neighbourKey(dest), entry, readAt);
    }
    return m_watch.find(neighbourKey(dest), answered, m_since,
                        state == Neighbour::Resolved ? &entry : nullptr);
}

} // namespace tessaly::net
