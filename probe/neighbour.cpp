/*
 * Asks the kernel over rtnetlink how an IPv4 destination is routed and what its neighbour entry
 * holds, and listens for neighbour-table events. NeighbourQuery opens one socket with no multicast
 * groups on its first question, numbers each request from m_sequence, and ask() skips any answer
 * carrying another number. state() calls route() first and asks for the destination's entry only
 * on the interface that route names; dump() takes its first datagram through ask() and reads the
 * rest itself from the same socket. makeRequest builds requests, while forEachAttribute and
 * entryOf decode replies. NeighbourEvents keeps a separate socket subscribed to RTMGRP_NEIGH and
 * reads it without blocking.
 */
#include "probe/neighbour.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

namespace tessaly::net {

namespace {

// A request of one header and one 4-byte address attribute.
template <typename Body> struct Request
{
    nlmsghdr header;
    Body body;
    // RTA_SPACE leaves room for the rtattr header and the 4-byte address, padded; makeRequest
    // writes the header at offset 0 and the address at RTA_LENGTH(0).
    alignas(NLMSG_ALIGNTO) unsigned char attribute[RTA_SPACE(sizeof(in_addr))];
};

template <typename Body>
Request<Body> makeRequest(std::uint16_t type, std::uint32_t sequence, unsigned short attrType,
                          in_addr address)
{
    Request<Body> r{};
    // Counts the header, the body and the unpadded attribute. For rtmsg (12 bytes) this is
    // NLMSG_LENGTH(12) = 28 plus RTA_LENGTH(4) = 8, giving 36, so the attribute begins at offset
    // 28, exactly where the struct puts it.
    r.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body)) + RTA_LENGTH(sizeof address);
    r.header.nlmsg_type = type;
    r.header.nlmsg_flags = NLM_F_REQUEST;
    r.header.nlmsg_seq = sequence;
    rtattr attr{};
    attr.rta_len = RTA_LENGTH(sizeof address);
    attr.rta_type = attrType;
    std::memcpy(r.attribute, &attr, sizeof attr);
    std::memcpy(r.attribute + RTA_LENGTH(0), &address, sizeof address);
    return r;
}

// The attributes after a message body of `bodySize` bytes.
template <typename F> void forEachAttribute(const nlmsghdr* message, std::size_t bodySize, F&& f)
{
    // Attributes begin after the body rounded up to NLMSG_ALIGNTO.
    const auto* attr = reinterpret_cast<const rtattr*>(
        reinterpret_cast<const unsigned char*>(NLMSG_DATA(message)) + NLMSG_ALIGN(bodySize));
    // If nlmsg_len is shorter than the header and body, left is negative, RTA_OK fails at once,
    // and f is never called.
    int left = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(bodySize));
    for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
        f(attr);
    }
}

// The entry a RTM_NEWNEIGH message describes.
NeighbourEntry entryOf(const nlmsghdr* message)
{
    NeighbourEntry e;
    ndmsg body{};
    // The body is copied out rather than cast, so the buffer's alignment does not matter.
    std::memcpy(&body, NLMSG_DATA(message), sizeof body);
    e.link = body.ndm_ifindex;
    e.state = body.ndm_state;
    e.flags = body.ndm_flags;
    forEachAttribute(message, sizeof(ndmsg), [&](const rtattr* attr) {
        // An attribute with an unexpected size is ignored, so hasLinkAddress is set only for a
        // 6-byte link address.
        if (attr->rta_type == NDA_DST && RTA_PAYLOAD(attr) == sizeof(in_addr)) {
            std::memcpy(&e.address, RTA_DATA(attr), sizeof e.address);
        } else if (attr->rta_type == NDA_LLADDR && RTA_PAYLOAD(attr) == e.linkAddress.size()) {
            std::memcpy(e.linkAddress.data(), RTA_DATA(attr), e.linkAddress.size());
            e.hasLinkAddress = true;
        } else if (attr->rta_type == NDA_CACHEINFO && RTA_PAYLOAD(attr) >= sizeof(nda_cacheinfo)) {
            nda_cacheinfo info{};
            std::memcpy(&info, RTA_DATA(attr), sizeof info);
            // confirmedTicksAgo stays empty when the message carries no NDA_CACHEINFO.
            e.confirmedTicksAgo = info.ndm_confirmed;
        }
    });
    return e;
}

int openRouteSocket(unsigned groups)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // With groups set to 0 the socket joins no multicast group and receives only answers addressed
    // to it.
    local.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

NeighbourQuery::~NeighbourQuery()
{
    close();
}

void NeighbourQuery::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool NeighbourQuery::ask(const void* request, std::size_t size, std::uint32_t sequence,
                         unsigned char* answer, std::size_t room, std::size_t& got)
{
    // The socket is opened lazily on the first question, and again after close().
    if (m_fd < 0) {
        m_fd = openRouteSocket(0);
        if (m_fd < 0) {
            return false;
        }
        // The kernel answers while the request is sent; the limit only guards against a
        // kernel that never does.
        const timeval limit{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t n = 0;
    // A send interrupted by a signal is retried; any other send error fails the question.
    do {
        n = ::sendto(m_fd, request, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return false;
    }
    for (;;) {
        // Blocks for at most the 1 s SO_RCVTIMEO; a timeout returns a negative n with EAGAIN,
        // which ends the question with false.
        n = ::recv(m_fd, answer, room, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
        // An answer left over from a question that timed out is skipped.
        if (NLMSG_OK(message, static_cast<std::size_t>(n)) && message->nlmsg_seq == sequence) {
            // got is written only when the answer's sequence matches, so callers read it only
            // after a true result.
            got = static_cast<std::size_t>(n);
            return true;
        }
    }
}

Route NeighbourQuery::route(in_addr dest, int* linkOut)
{
    alignas(nlmsghdr) unsigned char answer[2048];
    std::size_t got = 0;
    // Each question takes a new number; the unsigned counter wraps around after 2^32 questions.
    const std::uint32_t sequence = ++m_sequence;
    auto request = makeRequest<rtmsg>(RTM_GETROUTE, sequence, RTA_DST, dest);
    request.body.rtm_family = AF_INET;
    // A /32 destination asks for the route the kernel would use for this single address.
    request.body.rtm_dst_len = 32;
    if (!ask(&request, request.header.nlmsg_len, sequence, answer, sizeof answer, got)) {
        return Route::Other;
    }
    const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
    if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return Route::Other; // NLMSG_ERROR: no route, unreachable, ...
    }
    rtmsg found{};
    std::memcpy(&found, NLMSG_DATA(message), sizeof found);
    int link = 0;
    bool gateway = false;
    forEachAttribute(message, sizeof(rtmsg), [&](const rtattr* attr) {
        if (attr->rta_type == RTA_OIF && RTA_PAYLOAD(attr) >= sizeof link) {
            std::memcpy(&link, RTA_DATA(attr), sizeof link);
        } else if (attr->rta_type == RTA_GATEWAY || attr->rta_type == RTA_VIA) {
            gateway = true;
        }
    });
    // Local, broadcast, blackhole and other non-unicast routes, and routes without an output
    // interface, give Other.
    if (found.rtm_type != RTN_UNICAST || link == 0) {
        return Route::Other;
    }
    if (linkOut != nullptr) {
        *linkOut = link;
    }
    return gateway ? Route::Gateway : Route::OnLink;
}

Neighbour NeighbourQuery::state(in_addr dest, NeighbourEntry* detail)
{
    alignas(nlmsghdr) unsigned char answer[2048];
    std::size_t got = 0;

    int link = 0;
    // A route through a gateway also ends here, because only the gateway's entry matters for such
    // a destination.
    if (route(dest, &link) != Route::OnLink) {
        return Neighbour::NotOnLink;
    }

    // The destination's own entry on that link.
    const std::uint32_t neighSequence = ++m_sequence;
    auto neigh = makeRequest<ndmsg>(RTM_GETNEIGH, neighSequence, NDA_DST, dest);
    neigh.body.ndm_family = AF_INET;
    // The index restricts the lookup to the interface the route leaves by.
    neigh.body.ndm_ifindex = link;
    if (!ask(&neigh, neigh.header.nlmsg_len, neighSequence, answer, sizeof answer, got)) {
        return Neighbour::NotOnLink;
    }
    const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
    if (message->nlmsg_type == NLMSG_ERROR &&
        message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        nlmsgerr error{};
        std::memcpy(&error, NLMSG_DATA(message), sizeof error);
        // When the entry does not exist, the kernel answers NLMSG_ERROR with -ENOENT, which maps
        // to Missing; any other error maps to NotOnLink.
        return error.error == -ENOENT ? Neighbour::Missing : Neighbour::NotOnLink;
    }
    if (message->nlmsg_type != RTM_NEWNEIGH || message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
        return Neighbour::NotOnLink;
    }
    ndmsg entry{};
    std::memcpy(&entry, NLMSG_DATA(message), sizeof entry);
    // detail is filled whenever an entry arrives, including a NUD_NONE entry that is reported as
    // Missing.
    if (detail != nullptr) {
        *detail = entryOf(message);
    }
    // Every other state with a bit set (REACHABLE, STALE, DELAY, PROBE, PERMANENT, NOARP) falls
    // through to Resolved.
    if ((entry.ndm_state & NUD_FAILED) != 0) {
        return Neighbour::Failed;
    }
    if ((entry.ndm_state & NUD_INCOMPLETE) != 0) {
        return Neighbour::Incomplete;
    }
    // NUD_NONE: made, but nothing learnt or asked yet.
    return entry.ndm_state == NUD_NONE ? Neighbour::Missing : Neighbour::Resolved;
}

std::vector<NeighbourEntry> NeighbourQuery::dump()
{
    std::vector<NeighbourEntry> entries;
    struct
    {
        nlmsghdr header;
        ndmsg body;
    } request{};
    const std::uint32_t sequence = ++m_sequence;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    // A dump request carries no address attribute; ndm_family selects the IPv4 table.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.ndm_family = AF_INET;
    // A dump comes in several datagrams: the first through ask(), the rest read here.
    alignas(nlmsghdr) unsigned char answer[16384];
    std::size_t got = 0;
    if (!ask(&request, request.header.nlmsg_len, sequence, answer, sizeof answer, got)) {
        return entries;
    }
    for (;;) {
        std::size_t left = got;
        for (auto* message = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            // Messages left over from an earlier question that timed out carry another sequence
            // number and are passed over.
            if (message->nlmsg_seq != sequence) {
                continue;
            }
            // The end of the dump, or an error, returns the entries collected so far.
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                return entries;
            }
            if (message->nlmsg_type == RTM_NEWNEIGH &&
                message->nlmsg_len >= NLMSG_LENGTH(sizeof(ndmsg))) {
                NeighbourEntry e = entryOf(message);
                ndmsg body{};
                std::memcpy(&body, NLMSG_DATA(message), sizeof body);
                // Entries of other families are dropped even if the kernel sends them.
                if (body.ndm_family == AF_INET) {
                    entries.push_back(e);
                }
            }
        }
        ssize_t n = 0;
        do {
            // This wait is bounded by the SO_RCVTIMEO that ask() set when it opened the socket.
            n = ::recv(m_fd, answer, sizeof answer, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            return entries; // cut short: what came so far
        }
        got = static_cast<std::size_t>(n);
    }
}

int neighbourTableLimit()
{
    std::ifstream in("/proc/sys/net/ipv4/neigh/default/gc_thresh3");
    long long limit = 0;
    // A file that is missing or unreadable, or a value of zero or less, falls back to the default.
    if (in >> limit && limit > 0) {
        // Values above INT_MAX are clamped, for example a value of 2^40 becomes 2147483647.
        return static_cast<int>(std::min<long long>(limit, std::numeric_limits<int>::max()));
    }
    return kDefaultNeighbourLimit;
}

std::size_t entriesHeld(const std::vector<NeighbourEntry>& entries)
{
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const NeighbourEntry& e) {
            // A bitmask test: a REACHABLE or STALE entry counts, and so does NUD_NONE with state
            // 0; an entry with any PERMANENT, FAILED or NOARP bit does not.
            return (e.state & (NUD_PERMANENT | NUD_FAILED | NUD_NOARP)) == 0;
        }));
}

NeighbourEvents::~NeighbourEvents()
{
    close();
}

bool NeighbourEvents::open()
{
    // Reopening closes the previous subscription first, so at most one socket is ever held.
    close();
    m_fd = openRouteSocket(RTMGRP_NEIGH);
    return m_fd >= 0;
}

void NeighbourEvents::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

NeighbourEvents::Event NeighbourEvents::next(in_addr& failed)
{
    if (m_fd < 0) {
        return Event::None;
    }
    // Each change of the table comes as a datagram of its own.
    alignas(nlmsghdr) unsigned char buffer[1024];
    ssize_t n = 0;
    do {
        // MSG_DONTWAIT keeps next() from blocking; an empty queue ends with EAGAIN, which is
        // reported as None.
        n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // ENOBUFS means the receive queue overflowed and events were dropped.
        return errno == ENOBUFS ? Event::Lost : Event::None;
    }
    auto left = static_cast<std::size_t>(n);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_type != RTM_NEWNEIGH ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
            continue;
        }
        ndmsg entry{};
        std::memcpy(&entry, NLMSG_DATA(message), sizeof entry);
        // Only IPv4 entries whose state has the FAILED bit are of interest.
        if (entry.ndm_family != AF_INET || (entry.ndm_state & NUD_FAILED) == 0) {
            continue;
        }
        bool found = false;
        forEachAttribute(message, sizeof(ndmsg), [&](const rtattr* attr) {
            if (attr->rta_type == NDA_DST && RTA_PAYLOAD(attr) == sizeof(in_addr)) {
                std::memcpy(&failed, RTA_DATA(attr), sizeof failed);
                found = true;
            }
        });
        if (found) {
            // failed receives the address of the first matching message in the datagram.
            return Event::Failed;
        }
    }
    // Returned when the datagram contained no failed IPv4 entry with a destination address.
    return Event::Other;
}

} // namespace tessaly::net
