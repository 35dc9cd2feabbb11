#include "probe/link6.h"

#include "probe/errorcodes.h"
#include "probe/icmpecho.h"
#include "probe/icmpwire.h"
#include "probe/linkpresence.h"
#include "probe/neighbourwatch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace tessaly::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kIpv6HeaderSize = 40;

std::int32_t codeFromIcmp6(int type, int code)
{
    switch (type) {
    case ICMP6_DST_UNREACH:
        switch (code) {
        case ICMP6_DST_UNREACH_NOROUTE:
        case ICMP6_DST_UNREACH_BEYONDSCOPE:
            return codes::DestNetUnreachable;
        case ICMP6_DST_UNREACH_NOPORT:
            return codes::DestPortUnreachable;
        default: // address unreachable (neighbour discovery failed), prohibited, ...
            return codes::DestHostUnreachable;
        }
    case ICMP6_PACKET_TOO_BIG:
        return codes::PacketTooBig;
    case ICMP6_TIME_EXCEEDED:
        return code == ICMP6_TIME_EXCEED_TRANSIT ? codes::TtlExpiredTransit
                                                 : codes::TtlExpiredReassembly;
    case ICMP6_PARAM_PROB:
        return codes::ParameterProblem;
    default:
        return codes::GeneralFailure;
    }
}

bool isErrorType(unsigned char type)
{
    return type == ICMP6_DST_UNREACH || type == ICMP6_PACKET_TOO_BIG ||
           type == ICMP6_TIME_EXCEEDED || type == ICMP6_PARAM_PROB;
}

// One echo request on its way: what its answers must carry.
struct Request6
{
    int fd = -1;
    SocketKind kind = SocketKind::Datagram;
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    Cookie cookie{};
    in6_addr dest{};
    Clock::time_point sent{};
};

// An echo reply that belongs to the request; raw sockets see every reply of the machine.
bool replyMatches(const Request6& r, const unsigned char* icmp, std::size_t len)
{
    if (len < kIcmpHeaderSize || icmp[0] != ICMP6_ECHO_REPLY || icmp[1] != 0)
        return false;
    if (r.kind == SocketKind::Raw && read16(icmp + 4) != r.id)
        return false;
    // The whole payload comes back: a reply with less than the cookie is none of ours.
    return read16(icmp + 6) == r.sequence && len >= kIcmpHeaderSize + kCookieSize &&
           cookieMatches(icmp + kIcmpHeaderSize, len - kIcmpHeaderSize, r.cookie);
}

// The quoted request of an ICMPv6 error (its ICMPv6 part) is ours.
bool quotedRequestMatches(const Request6& r, const unsigned char* quoted, std::size_t len,
                          bool checkId)
{
    if (len < kIcmpHeaderSize || quoted[0] != ICMP6_ECHO_REQUEST)
        return false;
    if (checkId && read16(quoted + 4) != r.id)
        return false;
    return read16(quoted + 6) == r.sequence &&
           cookieMatches(quoted + kIcmpHeaderSize, len - kIcmpHeaderSize, r.cookie);
}

// An ICMPv6 error read on a raw socket that quotes the request: its code, else 0.
std::int32_t rawErrorFor(const Request6& r, const unsigned char* icmp, std::size_t len)
{
    if (len < kIcmpHeaderSize + kIpv6HeaderSize || !isErrorType(icmp[0]))
        return 0;
    const unsigned char* ip = icmp + kIcmpHeaderSize;
    if ((ip[0] >> 4) != 6 || ip[6] != IPPROTO_ICMPV6 || std::memcmp(ip + 24, &r.dest, 16) != 0)
        return 0;
    const std::size_t quotedLen = len - kIcmpHeaderSize - kIpv6HeaderSize;
    return quotedRequestMatches(r, ip + kIpv6HeaderSize, quotedLen, true)
               ? codeFromIcmp6(icmp[0], icmp[1])
               : 0;
}

// The next error of a datagram socket's error queue that quotes the request: its code;
// 0 when the queue holds none.
std::int32_t queuedErrorFor(const Request6& r)
{
    for (;;) {
        unsigned char data[kPacketRoom];
        alignas(cmsghdr) unsigned char control[512];
        iovec iov{data, sizeof data};
        sockaddr_in6 quotedDest{};
        msghdr msg{};
        msg.msg_name = &quotedDest;
        msg.msg_namelen = sizeof quotedDest;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(r.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (msg.msg_namelen < sizeof quotedDest ||
            std::memcmp(&quotedDest.sin6_addr, &r.dest, sizeof r.dest) != 0 ||
            !quotedRequestMatches(r, data, static_cast<std::size_t>(got), false))
            continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_IPV6 || c->cmsg_type != IPV6_RECVERR)
                continue;
            sock_extended_err ee{};
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            const std::int32_t code = ee.ee_origin == SO_EE_ORIGIN_ICMP6
                                          ? codeFromIcmp6(ee.ee_type, ee.ee_code)
                                          : codeFromErrno(static_cast<int>(ee.ee_errno));
            if (code != codes::Success)
                return code;
        }
    }
}

// Opens a socket and sends one echo request to dest (scope: its interface, or 0).
// request.fd stays -1 and the code is returned when nothing could be sent.
std::int32_t sendRequest(Request6& request, const in6_addr& dest, int scope, bool multicast)
{
    const IcmpSocket s = openIcmpSocket(AF_INET6, IPPROTO_ICMPV6);
    if (s.error != codes::Success)
        return s.error;
    request.fd = s.fd;
    request.kind = s.kind;
    request.dest = dest;
    const std::uint64_t seed = freshSeed();
    request.sequence = static_cast<std::uint16_t>(seed >> 32);
    request.id = static_cast<std::uint16_t>(seed >> 48);
    request.cookie = cookieOf(mixBits(seed));
    if (s.kind == SocketKind::Raw) {
        // Only echo replies and the errors that may quote our request pass; the match on
        // identifier, sequence and cookie is ours.
        icmp6_filter filter{};
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        if (!multicast) {
            ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_PACKET_TOO_BIG, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_PARAM_PROB, &filter);
        }
        ::setsockopt(s.fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        // What came in before the filter was set is no answer to a request not yet sent.
        unsigned char junk[kPacketRoom];
        while (::recv(s.fd, junk, sizeof junk, MSG_DONTWAIT) >= 0 || errno == EINTR) {
        }
    } else if (!multicast) {
        const int on = 1;
        ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    }
    if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
        ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    if (multicast) {
        // Which interface each reply came in on: only those of the link asked for count.
        const int on = 1;
        ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
        ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &scope, sizeof scope);
        const int hops = 1;
        ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    }

    EchoRequest bytes = echoRequest(request.id, request.sequence, request.cookie);
    bytes[0] = ICMP6_ECHO_REQUEST;
    bytes[2] = bytes[3] = 0; // the kernel sums ICMPv6 over its pseudo-header
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = dest;
    to.sin6_scope_id = static_cast<std::uint32_t>(scope);
    request.sent = Clock::now();
    ssize_t n = 0;
    do {
        n = ::sendto(s.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        ::close(s.fd);
        request.fd = -1;
        return codeFromErrno(error);
    }
    return codes::Success;
}

// A host that already knew our hardware address answers without asking for it, and then
// the neighbour table has no entry for it. The same request sent to it alone has the kernel
// ask for its hardware address (its reply is taken as a duplicate).
void resolve(const Request6& r, const in6_addr& host, int scope)
{
    EchoRequest bytes = echoRequest(r.id, r.sequence, r.cookie);
    bytes[0] = ICMP6_ECHO_REQUEST;
    bytes[2] = bytes[3] = 0;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = host;
    to.sin6_scope_id = static_cast<std::uint32_t>(scope);
    ::sendto(r.fd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
}

// Where an echo reply came from: its source, the scope of a link-local one, and the
// interface it came in on (0 when the socket was not asked to tell).
struct Answer6
{
    in6_addr source{};
    int scope = 0;
    int arrivedOn = 0;
};

// Reads what is queued on the socket; reply(answer, time read) for each matching
// echo reply, and error(code) for each error that quotes the request. Returns false once
// one of them says to stop.
template <typename Reply, typename Error>
bool readAnswers(const Request6& r, bool pollError, Reply&& reply, Error&& error)
{
    if (pollError && r.kind == SocketKind::Datagram) {
        if (const std::int32_t code = queuedErrorFor(r); code != 0 && !error(code))
            return false;
    }
    for (;;) {
        unsigned char packet[kPacketRoom];
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))];
        sockaddr_in6 from{};
        iovec iov{packet, sizeof packet};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(r.fd, &msg, MSG_DONTWAIT);
        const auto at = Clock::now();
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            // A pending socket error (the datagram socket's own): the queue tells which.
            if (r.kind == SocketKind::Datagram) {
                if (const std::int32_t code = queuedErrorFor(r); code != 0 && !error(code))
                    return false;
            }
            return true;
        }
        const auto len = static_cast<std::size_t>(got);
        if (replyMatches(r, packet, len)) {
            // The interface it came in on, where the socket was asked to tell; else 0.
            int arrivedOn = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
                    c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
                    in6_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    arrivedOn = static_cast<int>(info.ipi6_ifindex);
                }
            }
            if (!reply(Answer6{from.sin6_addr, static_cast<int>(from.sin6_scope_id), arrivedOn},
                       at))
                return false;
        } else if (r.kind == SocketKind::Raw) {
            if (const std::int32_t code = rawErrorFor(r, packet, len); code != 0 && !error(code))
                return false;
        }
    }
}

// Waits on the request's socket until `stop` says so or the limit is over.
template <typename Reply, typename Error>
void collect(const Request6& r, std::chrono::milliseconds limit, Reply&& reply, Error&& error)
{
    const auto until = r.sent + limit;
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        pollfd fds{r.fd, POLLIN, 0};
        const timespec wait = toTimespec(left);
        const int ready = ::ppoll(&fds, 1, &wait, nullptr);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready > 0 && !readAnswers(r, (fds.revents & POLLERR) != 0, reply, error))
            return;
    }
}

// Asks the kernel for a dump of one kind of rtnetlink object (RTM_GETNEIGH with an ndmsg,
// RTM_GETADDR with an ifaddrmsg) and hands each message of the answer to each(); false
// when the kernel cannot be asked. A dump ends at NLMSG_DONE, or at an error.
template <typename Body>
bool dumpRtnetlink(std::uint16_t type, const Body& query,
                   const std::function<void(const nlmsghdr&)>& each)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct
    {
        nlmsghdr header;
        Body body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body = query;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        ::close(fd);
        return false;
    }
    alignas(nlmsghdr) unsigned char answer[16384];
    for (bool done = false; !done;) {
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        auto left = static_cast<std::size_t>(n);
        for (auto* m = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(m, left);
             m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_type == NLMSG_DONE || m->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            each(*m);
        }
    }
    ::close(fd);
    return true;
}

// An IPv6 neighbour entry of one interface.
struct Entry6
{
    in6_addr address{};
    NeighbourEntry entry; // its state, flags, link address and age (address left empty)
};

// Every IPv6 entry of the neighbour table on the interface (0: on every one); nothing when
// the kernel cannot be asked.
std::vector<Entry6> dumpNeighbours6(int ifindex)
{
    std::vector<Entry6> entries;
    ndmsg query{};
    query.ndm_family = AF_INET6;
    dumpRtnetlink(RTM_GETNEIGH, query, [&](const nlmsghdr& message) {
        const nlmsghdr* m = &message;
        if (m->nlmsg_type != RTM_NEWNEIGH || m->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
            return;
        ndmsg body{};
        std::memcpy(&body, NLMSG_DATA(m), sizeof body);
        if (body.ndm_family != AF_INET6 || (ifindex != 0 && body.ndm_ifindex != ifindex))
            return;
        Entry6 e;
        e.entry.link = body.ndm_ifindex;
        e.entry.state = body.ndm_state;
        e.entry.flags = body.ndm_flags;
        bool hasAddress = false;
        const auto* attr = reinterpret_cast<const rtattr*>(
            reinterpret_cast<const unsigned char*>(NLMSG_DATA(m)) + NLMSG_ALIGN(sizeof body));
        int attrLeft = static_cast<int>(m->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof body));
        for (; RTA_OK(attr, attrLeft); attr = RTA_NEXT(attr, attrLeft)) {
            if (attr->rta_type == NDA_DST && RTA_PAYLOAD(attr) == sizeof(in6_addr)) {
                std::memcpy(&e.address, RTA_DATA(attr), sizeof e.address);
                hasAddress = true;
            } else if (attr->rta_type == NDA_LLADDR &&
                       RTA_PAYLOAD(attr) == e.entry.linkAddress.size()) {
                std::memcpy(e.entry.linkAddress.data(), RTA_DATA(attr), e.entry.linkAddress.size());
                e.entry.hasLinkAddress = true;
            } else if (attr->rta_type == NDA_CACHEINFO &&
                       RTA_PAYLOAD(attr) >= sizeof(nda_cacheinfo)) {
                nda_cacheinfo info{};
                std::memcpy(&info, RTA_DATA(attr), sizeof info);
                e.entry.confirmedTicksAgo = info.ndm_confirmed;
            }
        }
        // Multicast addresses have entries of their own, of no device.
        if (hasAddress && !IN6_IS_ADDR_MULTICAST(&e.address))
            entries.push_back(e);
    });
    return entries;
}

// One IPv6 address of an interface, as the kernel keeps it.
struct Own6
{
    in6_addr address{};
    int prefix = 0;          // its prefix length
    std::uint32_t flags = 0; // IFA_F_*: tentative, failed its duplicate check, ...
};

// Every IPv6 address of the interface; nothing when the kernel cannot be asked.
std::vector<Own6> ownAddresses6(int ifindex)
{
    std::vector<Own6> own;
    ifaddrmsg query{};
    query.ifa_family = AF_INET6;
    dumpRtnetlink(RTM_GETADDR, query, [&](const nlmsghdr& message) {
        const nlmsghdr* m = &message;
        if (m->nlmsg_type != RTM_NEWADDR || m->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return;
        ifaddrmsg body{};
        std::memcpy(&body, NLMSG_DATA(m), sizeof body);
        if (body.ifa_family != AF_INET6 || static_cast<int>(body.ifa_index) != ifindex)
            return;
        Own6 a;
        a.prefix = body.ifa_prefixlen;
        a.flags = body.ifa_flags;
        bool hasAddress = false;
        const auto* attr = reinterpret_cast<const rtattr*>(
            reinterpret_cast<const unsigned char*>(NLMSG_DATA(m)) + NLMSG_ALIGN(sizeof body));
        int attrLeft = static_cast<int>(m->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof body));
        for (; RTA_OK(attr, attrLeft); attr = RTA_NEXT(attr, attrLeft)) {
            if (attr->rta_type == IFA_ADDRESS && RTA_PAYLOAD(attr) == sizeof(in6_addr)) {
                std::memcpy(&a.address, RTA_DATA(attr), sizeof a.address);
                hasAddress = true;
            } else if (attr->rta_type == IFA_FLAGS && RTA_PAYLOAD(attr) >= sizeof a.flags) {
                std::memcpy(&a.flags, RTA_DATA(attr), sizeof a.flags);
            }
        }
        if (hasAddress)
            own.push_back(a);
    });
    return own;
}

// The first `bits` bits of a and b are the same.
bool samePrefix(const in6_addr& a, const in6_addr& b, int bits)
{
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    const int whole = std::clamp(bits, 0, 128) / 8;
    if (std::memcmp(x, y, static_cast<std::size_t>(whole)) != 0)
        return false;
    const int rest = std::clamp(bits, 0, 128) % 8;
    if (rest == 0)
        return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (x[whole] & mask) == (y[whole] & mask);
}

// An echo reply that came in on the interface asked for, from an address a neighbour there
// can hold: a link-local one of that link, or one within a prefix of the interface's own.
// Never the unspecified, loopback, multicast, IPv4-mapped or IPv4-compatible address, nor a
// site-local one (given up long ago: no host holds one).
bool fromNeighbour(const Answer6& a, int ifindex, const std::vector<Own6>& own)
{
    const in6_addr& s = a.source;
    if (a.arrivedOn != ifindex || IN6_IS_ADDR_UNSPECIFIED(&s) || IN6_IS_ADDR_LOOPBACK(&s) ||
        IN6_IS_ADDR_MULTICAST(&s) || IN6_IS_ADDR_V4MAPPED(&s) || IN6_IS_ADDR_V4COMPAT(&s) ||
        IN6_IS_ADDR_SITELOCAL(&s))
        return false;
    if (IN6_IS_ADDR_LINKLOCAL(&s))
        return a.scope == ifindex;
    return std::any_of(own.begin(), own.end(), [&](const Own6& o) {
        return !IN6_IS_ADDR_LINKLOCAL(&o.address) && o.prefix > 0 &&
               samePrefix(s, o.address, o.prefix);
    });
}

bool lessAddress(const in6_addr& a, const in6_addr& b)
{
    return std::memcmp(&a, &b, sizeof a) < 0;
}

} // namespace

Link6Interface link6Interface(const std::string& name)
{
    Link6Interface result;
    const unsigned index =
        name.empty() || name.size() >= IF_NAMESIZE ? 0 : ::if_nametoindex(name.c_str());
    if (index == 0) {
        result.problem = "does not exist";
        return result;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        result.problem = "cannot be looked at: " + std::string(std::strerror(errno));
        return result;
    }
    bool up = false;
    bool loopback = false;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr || name != a->ifa_name)
            continue;
        up = up || (a->ifa_flags & IFF_UP) != 0;
        loopback = loopback || (a->ifa_flags & IFF_LOOPBACK) != 0;
    }
    ::freeifaddrs(list);
    // The echo to ff02::1 leaves from the link-local address: one that is still being
    // checked for duplicates (tentative) or failed the check cannot send it.
    bool ipv6 = false;
    bool tentative = false;
    bool failed = false;
    bool ready = false;
    for (const Own6& a : ownAddresses6(static_cast<int>(index))) {
        ipv6 = true;
        if (!IN6_IS_ADDR_LINKLOCAL(&a.address))
            continue;
        if ((a.flags & IFA_F_DADFAILED) != 0)
            failed = true;
        else if ((a.flags & IFA_F_TENTATIVE) != 0 && (a.flags & IFA_F_OPTIMISTIC) == 0)
            tentative = true;
        else
            ready = true;
    }
    if (loopback) {
        result.problem = "is the loopback interface, which has no neighbours";
    } else if (!up) {
        result.problem = "is down";
    } else if (!ipv6) {
        result.problem = "has no IPv6 address";
    } else if (ready) {
        result.index = static_cast<int>(index);
    } else if (tentative) {
        result.problem = "has its link-local address still tentative (duplicate address "
                         "detection is under way); try again in a few seconds";
    } else if (failed) {
        result.problem = "has a link-local address that failed duplicate address detection "
                         "(another host of the link holds it)";
    } else {
        result.problem = "has no link-local IPv6 address (fe80::/10) to send from";
    }
    return result;
}

Link6Outcome echoAllNodes(int ifindex, std::chrono::milliseconds limit, bool present,
                          std::size_t most)
{
    Link6Outcome outcome;
    const std::vector<Own6> own = ownAddresses6(ifindex);
    in6_addr allNodes{};
    ::inet_pton(AF_INET6, "ff02::1", &allNodes);
    // Heard from before the echo leaves, and every learnt entry of the link asked again:
    // presence by the rule of IPv4 (neighbourwatch.h).
    std::unique_ptr<NeighbourWatch> watch;
    const auto since = Clock::now();
    if (present) {
        watch = std::make_unique<NeighbourWatch>(AF_INET6);
        const auto readAt = Clock::now();
        for (const Entry6& e : dumpNeighbours6(ifindex)) {
            if (learntEntry(e.entry))
                watch->confirmAgain(neighbourKey(e.address), e.entry, readAt);
        }
    }
    Request6 request;
    outcome.error = sendRequest(request, allNodes, ifindex, true);
    if (outcome.error != codes::Success)
        return outcome;
    outcome.kind = request.kind;
    std::map<std::array<unsigned char, 16>, Link6Host> found;
    collect(
        request, limit,
        [&](const Answer6& answer, Clock::time_point at) {
            if (!fromNeighbour(answer, ifindex, own))
                return true;
            std::array<unsigned char, 16> key{};
            std::memcpy(key.data(), &answer.source, key.size());
            if (found.contains(key))
                return true;
            // A row, and a send to ask for its hardware address, per host up to the bound:
            // made-up sources by the thousand cost neither memory nor a flood of sends.
            if (found.size() >= most) {
                outcome.cut = true;
                return true;
            }
            found[key] = Link6Host{answer.source, wholeMilliseconds(at - request.sent), {}, false};
            resolve(request, answer.source, answer.scope);
            return true;
        },
        [](std::int32_t) { return true; });
    ::close(request.fd);

    const auto readAt = Clock::now();
    for (const Entry6& e : dumpNeighbours6(ifindex)) {
        std::array<unsigned char, 16> key{};
        std::memcpy(key.data(), &e.address, key.size());
        const auto host = found.find(key);
        if (host != found.end()) {
            if (learntEntry(e.entry))
                host->second.mac = macText(e.entry.linkAddress);
        } else if (watch) {
            watch->observe(neighbourKey(e.address), e.entry, readAt);
        }
    }
    if (watch) {
        // Also the entries the kernel has dropped since it heard from their devices.
        for (const NeighbourKey& key : watch->known(ifindex)) {
            if (found.contains(key))
                continue;
            const LinkFinding finding = watch->find(key, false, since);
            if (!finding.present)
                continue;
            in6_addr address{};
            std::memcpy(&address, key.data(), sizeof address);
            // An entry is only as good as what made it: the same rule as for replies.
            if (!fromNeighbour(Answer6{address, ifindex, ifindex}, ifindex, own))
                continue;
            if (found.size() >= most) {
                outcome.cut = true;
                continue;
            }
            found[key] = Link6Host{address, 0, finding.mac, true};
        }
    }
    for (auto& [key, host] : found)
        outcome.hosts.push_back(std::move(host));
    std::sort(
        outcome.hosts.begin(), outcome.hosts.end(),
        [](const Link6Host& a, const Link6Host& b) { return lessAddress(a.address, b.address); });
    return outcome;
}

EchoResult echo6(const in6_addr& dest, int scope, std::chrono::milliseconds limit)
{
    Request6 request;
    EchoResult result;
    result.error = sendRequest(request, dest, scope, false);
    if (result.error != codes::Success)
        return result;
    result.error = codes::TimedOut;
    collect(
        request, limit,
        [&](const Answer6& answer, Clock::time_point at) {
            if (std::memcmp(&answer.source, &dest, sizeof dest) != 0)
                return true;
            result = {codes::Success, wholeMilliseconds(at - request.sent),
                      wholeMicroseconds(at - request.sent)};
            return false;
        },
        [&](std::int32_t code) {
            result = {code, 0};
            return false;
        });
    ::close(request.fd);
    return result;
}

std::string neighbourMac6(const in6_addr& address, int ifindex)
{
    for (const Entry6& e : dumpNeighbours6(ifindex)) {
        if (std::memcmp(&e.address, &address, sizeof address) == 0)
            return learntEntry(e.entry) ? macText(e.entry.linkAddress) : std::string();
    }
    return {};
}

std::string address6Text(const in6_addr& address, int ifindex)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    std::string out = text;
    char name[IF_NAMESIZE] = {};
    if (IN6_IS_ADDR_LINKLOCAL(&address) && ifindex > 0 &&
        ::if_indextoname(static_cast<unsigned>(ifindex), name) != nullptr)
        out += std::string("%") + name;
    return out;
}

bool parseAddress6(const std::string& text, Address6& out, std::string* problem)
{
    const auto tell = [&](std::string what) {
        if (problem)
            *problem = std::move(what);
        return false;
    };
    const auto percent = text.find('%');
    const std::string address = text.substr(0, percent);
    if (address.find(':') == std::string::npos ||
        ::inet_pton(AF_INET6, address.c_str(), &out.address) != 1)
        return tell("is not an IPv6 address");
    if (IN6_IS_ADDR_MULTICAST(&out.address))
        return tell("is a multicast address; --link6 IFACE sends to all the nodes of a link");
    // An IPv4 address written the IPv6 way never travels as IPv6: no host answers it there.
    if (IN6_IS_ADDR_V4MAPPED(&out.address) || IN6_IS_ADDR_V4COMPAT(&out.address)) {
        char ipv4[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, reinterpret_cast<const unsigned char*>(&out.address) + 12, ipv4,
                    sizeof ipv4);
        return tell("is an IPv4 address written as IPv6; give it as IPv4: " + std::string(ipv4));
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&out.address))
        return tell("is the unspecified address, which no host holds");
    const bool linkLocal = IN6_IS_ADDR_LINKLOCAL(&out.address);
    if (percent == std::string::npos) {
        if (linkLocal)
            return tell("is a link-local address and needs its interface: ADDRESS%IFACE");
        out.scope = 0;
        return true;
    }
    if (!linkLocal)
        return tell("names an interface, which only a link-local address (fe80::/10) takes");
    const std::string zone = text.substr(percent + 1);
    const unsigned index =
        zone.empty() || zone.size() >= IF_NAMESIZE ? 0 : ::if_nametoindex(zone.c_str());
    if (index == 0)
        return tell("names an interface that does not exist");
    out.scope = static_cast<int>(index);
    return true;
}

std::string reverseName6(const in6_addr& address, int scope)
{
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = address;
    sa.sin6_scope_id = static_cast<std::uint32_t>(scope);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) != 0)
        return {};
    return host;
}

} // namespace tessaly::net
