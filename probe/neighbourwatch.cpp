#include "probe/neighbourwatch.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaly::net {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the bursts a sweep causes (an event per absent address as it fails); the
// listener reads as they come, so this only covers its being late.
constexpr int kEventRoom = 4 << 20;

int openRoute(unsigned groups)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    if (groups != 0) {
        // FORCE goes beyond rmem_max where we may; the plain one otherwise.
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kEventRoom, sizeof kEventRoom) != 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kEventRoom, sizeof kEventRoom);
        }
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An entry of the family from a RTM_NEWNEIGH message; false for any other message.
bool parse(const nlmsghdr* message, int family, NeighbourKey& key, NeighbourEntry& e)
{
    if (message->nlmsg_type != RTM_NEWNEIGH || message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
        return false;
    }
    ndmsg body{};
    std::memcpy(&body, NLMSG_DATA(message), sizeof body);
    if (body.ndm_family != family) {
        return false;
    }
    e = NeighbourEntry{};
    e.link = body.ndm_ifindex;
    e.state = body.ndm_state;
    e.flags = body.ndm_flags;
    const std::size_t addressSize = family == AF_INET ? 4 : 16;
    bool hasAddress = false;
    key = {};
    const auto* attr = reinterpret_cast<const rtattr*>(
        reinterpret_cast<const unsigned char*>(NLMSG_DATA(message)) + NLMSG_ALIGN(sizeof body));
    int left = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof body));
    for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
        if (attr->rta_type == NDA_DST && RTA_PAYLOAD(attr) == addressSize) {
            std::memcpy(key.data(), RTA_DATA(attr), addressSize);
            hasAddress = true;
        } else if (attr->rta_type == NDA_LLADDR && RTA_PAYLOAD(attr) == e.linkAddress.size()) {
            std::memcpy(e.linkAddress.data(), RTA_DATA(attr), e.linkAddress.size());
            e.hasLinkAddress = true;
        } else if (attr->rta_type == NDA_CACHEINFO && RTA_PAYLOAD(attr) >= sizeof(nda_cacheinfo)) {
            nda_cacheinfo info{};
            std::memcpy(&info, RTA_DATA(attr), sizeof info);
            e.confirmedTicksAgo = info.ndm_confirmed;
        }
    }
    if (family == AF_INET) {
        std::memcpy(&e.address, key.data(), sizeof e.address);
    }
    return hasAddress;
}

Clock::duration ticks(std::uint32_t count)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(count) / static_cast<double>(clockTicksPerSecond())));
}

} // namespace

NeighbourKey neighbourKey(in_addr address)
{
    NeighbourKey key{};
    std::memcpy(key.data(), &address, sizeof address);
    return key;
}

NeighbourKey neighbourKey(const in6_addr& address)
{
    NeighbourKey key{};
    std::memcpy(key.data(), &address, sizeof address);
    return key;
}

NeighbourWatch::NeighbourWatch(int family) : m_family(family)
{
    m_events = openRoute(RTMGRP_NEIGH);
    if (m_events >= 0 && ::pipe2(m_stop, O_CLOEXEC) == 0) {
        m_listener = std::thread([this] { listen(); });
    } else if (m_events >= 0) {
        ::close(m_events);
        m_events = -1;
    }
}

NeighbourWatch::~NeighbourWatch()
{
    if (m_listener.joinable()) {
        const char stop = 1;
        while (::write(m_stop[1], &stop, 1) < 0 && errno == EINTR) {
        }
        m_listener.join();
    }
    for (int fd : {m_events, m_stop[0], m_stop[1], m_writer}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void NeighbourWatch::listen()
{
    alignas(nlmsghdr) unsigned char buffer[8192];
    for (;;) {
        std::array<pollfd, 2> fds{{{m_events, POLLIN, 0}, {m_stop[0], POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        for (;;) {
            const ssize_t n = ::recv(m_events, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                // ENOBUFS: events were lost; what the table holds at the end still counts,
                // as every caller reads it then.
                break;
            }
            const auto at = Clock::now();
            auto left = static_cast<std::size_t>(n);
            std::lock_guard lock(m_mutex);
            for (auto* m = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(m, left);
                 m = NLMSG_NEXT(m, left)) {
                NeighbourKey key;
                NeighbourEntry entry;
                if (parse(m, m_family, key, entry)) {
                    note(key, entry, at);
                }
            }
        }
    }
}

// Called with m_mutex held.
void NeighbourWatch::note(const NeighbourKey& key, const NeighbourEntry& entry,
                          Clock::time_point readAt)
{
    if ((entry.state & NUD_FAILED) != 0) {
        // Only an address with a confirmation needs its failures: the table's absent
        // addresses need no record.
        const auto r = m_records.find(key);
        if (r != m_records.end()) {
            r->second.failed = readAt;
        }
        return;
    }
    if (!learntEntry(entry)) {
        return;
    }
    Record& r = m_records[key];
    r.mac = entry.linkAddress;
    r.hasMac = true;
    r.link = entry.link;
    if (entry.confirmedTicksAgo) {
        // The age is counted in whole ticks, cut short: this is never earlier than the
        // confirmation itself.
        const auto confirmed = readAt - ticks(*entry.confirmedTicksAgo);
        if (!r.confirmed || confirmed > *r.confirmed) {
            r.confirmed = confirmed;
        }
    }
    if ((entry.state & NUD_REACHABLE) != 0) {
        r.reachable = readAt;
    }
}

void NeighbourWatch::observe(const NeighbourKey& key, const NeighbourEntry& entry,
                             Clock::time_point readAt)
{
    std::lock_guard lock(m_mutex);
    note(key, entry, readAt);
}

void NeighbourWatch::confirmAgain(const NeighbourKey& key, const NeighbourEntry& entry,
                                  Clock::time_point readAt)
{
    std::lock_guard lock(m_mutex);
    note(key, entry, readAt);
    // Entries someone else manages (a controller, a bridge's learning) are theirs to ask.
    if (!m_mayAsk || !learntEntry(entry) || (entry.flags & NTF_EXT_LEARNED) != 0) {
        return;
    }
    // Once per scan: the workers of one scan ask each address once, and a later scan
    // sharing this watch asks again.
    Record& r = m_records[key];
    if (r.asked && *r.asked > readAt - kPresenceBound) {
        return;
    }
    if (writeProbe(key, entry)) {
        r.asked = readAt;
    }
}

// Called with m_mutex held. The entry is set to PROBE, its link address kept: the kernel
// sends its requests to that address at once, and the entry becomes REACHABLE when the
// device answers, or FAILED when it does not.
bool NeighbourWatch::writeProbe(const NeighbourKey& key, const NeighbourEntry& entry)
{
    if (m_writer < 0) {
        m_writer = openRoute(0);
        if (m_writer < 0) {
            m_mayAsk = false;
            return false;
        }
        const timeval limit{1, 0};
        ::setsockopt(m_writer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    struct
    {
        nlmsghdr header;
        ndmsg body;
        alignas(NLMSG_ALIGNTO) unsigned char attribute[RTA_SPACE(16)];
    } request{};
    const std::size_t addressSize = m_family == AF_INET ? 4 : 16;
    const std::uint32_t sequence = ++m_sequence;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg)) + RTA_LENGTH(addressSize);
    request.header.nlmsg_type = RTM_NEWNEIGH;
    // Neither CREATE nor REPLACE: an entry that has gone since is not made again, and the
    // link address stays what the device gave.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.header.nlmsg_seq = sequence;
    request.body.ndm_family = static_cast<unsigned char>(m_family);
    request.body.ndm_ifindex = entry.link;
    request.body.ndm_state = NUD_PROBE;
    rtattr attr{};
    attr.rta_len = static_cast<unsigned short>(RTA_LENGTH(addressSize));
    attr.rta_type = NDA_DST;
    std::memcpy(request.attribute, &attr, sizeof attr);
    std::memcpy(request.attribute + RTA_LENGTH(0), key.data(), addressSize);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_writer, &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return false;
    }
    alignas(nlmsghdr) unsigned char answer[1024];
    for (;;) {
        const ssize_t n = ::recv(m_writer, answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        const auto* m = reinterpret_cast<const nlmsghdr*>(answer);
        if (!NLMSG_OK(m, static_cast<std::size_t>(n)) || m->nlmsg_seq != sequence) {
            continue; // the answer of a question that timed out
        }
        if (m->nlmsg_type != NLMSG_ERROR || m->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
            return false;
        }
        nlmsgerr error{};
        std::memcpy(&error, NLMSG_DATA(m), sizeof error);
        if (error.error == -EPERM || error.error == -EACCES) {
            m_mayAsk = false;
        }
        return error.error == 0;
    }
}

bool NeighbourWatch::knows(const NeighbourKey& key) const
{
    std::lock_guard lock(m_mutex);
    return m_records.contains(key);
}

std::vector<NeighbourKey> NeighbourWatch::known(int link) const
{
    std::lock_guard lock(m_mutex);
    std::vector<NeighbourKey> keys;
    keys.reserve(m_records.size());
    for (const auto& [key, record] : m_records) {
        if (link == 0 || record.link == link)
            keys.push_back(key);
    }
    return keys;
}

bool NeighbourWatch::mayAsk() const
{
    std::lock_guard lock(m_mutex);
    return m_mayAsk;
}

LinkFinding NeighbourWatch::find(const NeighbourKey& key, bool answered, Clock::time_point since,
                                 const NeighbourEntry* current) const
{
    LinkFinding finding;
    std::lock_guard lock(m_mutex);
    const auto found = m_records.find(key);
    if (found == m_records.end()) {
        return finding;
    }
    const Record& r = found->second;
    if (!r.hasMac) {
        return finding;
    }
    if (answered) {
        finding.mac = macText(r.mac);
        return finding;
    }
    std::optional<Clock::time_point> evidence;
    if (r.confirmed && *r.confirmed >= since - kPresenceBound) {
        evidence = r.confirmed;
    }
    // Where the kernel could not be made to ask, a REACHABLE entry is all that will come.
    if (!m_mayAsk && r.reachable && *r.reachable >= since &&
        (!evidence || *r.reachable > *evidence)) {
        evidence = r.reachable;
    }
    if (evidence && (!r.failed || *r.failed < *evidence)) {
        finding.mac = macText(r.mac);
        finding.present = true;
    } else if (current != nullptr && learntEntry(*current)) {
        finding.unsettled = (current->state & (NUD_DELAY | NUD_PROBE)) != 0;
    }
    return finding;
}

std::shared_ptr<NeighbourWatch> sharedNeighbourWatch()
{
    // Never destroyed: workers may still ask while the process exits.
    static std::mutex* const mutex = new std::mutex;
    static auto* const shared = new std::weak_ptr<NeighbourWatch>;
    std::lock_guard lock(*mutex);
    std::shared_ptr<NeighbourWatch> watch = shared->lock();
    if (!watch) {
        watch = std::make_shared<NeighbourWatch>(AF_INET);
        *shared = watch;
    }
    return watch;
}

} // namespace tessaly::net
