#include "probe/icmpecho.h"

#include "probe/errorcodes.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <net/route.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace tessaly::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderSize = 8; // ICMP echo header
constexpr std::size_t kCookieSize = 8; // first bytes of the payload
constexpr std::size_t kRequestSize = kHeaderSize + kEchoPayloadSize;

class SocketFd
{
public:
    SocketFd() = default;
    explicit SocketFd(int fd) : m_fd(fd) {}
    ~SocketFd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    SocketFd(SocketFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    SocketFd& operator=(SocketFd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

struct OpenedSocket
{
    SocketFd fd;
    SocketKind kind = SocketKind::Datagram;
    std::int32_t error = codes::Success;
};

OpenedSocket openSocket()
{
    OpenedSocket s;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        s.fd = SocketFd(fd);
        return s;
    }
    const int dgramError = errno;
    // The kernel refuses ICMP datagram sockets (EACCES) to groups outside
    // net.ipv4.ping_group_range, and kernels built without them report the protocol as
    // unsupported. A raw socket still works for root or with CAP_NET_RAW.
    if (dgramError != EACCES && dgramError != EPERM && dgramError != EAFNOSUPPORT &&
        dgramError != EPROTONOSUPPORT) {
        s.error = codeFromErrno(dgramError);
        return s;
    }
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        s.fd = SocketFd(fd);
        s.kind = SocketKind::Raw;
        return s;
    }
    const int rawError = errno;
    s.error =
        rawError == EPERM || rawError == EACCES ? codes::IcmpNotPermitted : codeFromErrno(rawError);
    return s;
}

// What one request is recognised by. On datagram sockets the kernel replaces the
// identifier with the socket's own, so only sequence and cookie are ours there.
struct RequestIds
{
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    std::array<unsigned char, kCookieSize> cookie{};
};

std::uint64_t mix(std::uint64_t x)
{
    // splitmix64 finaliser: spreads counter values over all bits.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

RequestIds nextIds()
{
    // Identifiers differ between processes (pid and start time) and between the workers
    // of one process (the counter), so that raw sockets of concurrent workers, and of
    // other programs, never share an identifier and sequence pair by accident.
    static const std::uint64_t base =
        mix(static_cast<std::uint64_t>(::getpid()) ^
            static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()));
    static std::atomic<std::uint32_t> counter{0};
    const std::uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
    RequestIds ids;
    ids.id = static_cast<std::uint16_t>((base >> 48) + n);
    ids.sequence = static_cast<std::uint16_t>(1 + (n >> 16));
    const std::uint64_t cookie = mix(base + n);
    std::memcpy(ids.cookie.data(), &cookie, kCookieSize);
    return ids;
}

std::uint16_t checksum(const unsigned char* data, std::size_t len)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (len % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[len - 1] << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::uint16_t read16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::array<unsigned char, kRequestSize> buildRequest(const RequestIds& ids)
{
    std::array<unsigned char, kRequestSize> packet{};
    packet[0] = ICMP_ECHO;
    packet[1] = 0;
    packet[4] = static_cast<unsigned char>(ids.id >> 8);
    packet[5] = static_cast<unsigned char>(ids.id & 0xFF);
    packet[6] = static_cast<unsigned char>(ids.sequence >> 8);
    packet[7] = static_cast<unsigned char>(ids.sequence & 0xFF);
    std::memcpy(packet.data() + kHeaderSize, ids.cookie.data(), kCookieSize);
    for (std::size_t i = kHeaderSize + kCookieSize; i < kRequestSize; ++i) {
        packet[i] = static_cast<unsigned char>('a' + (i - kHeaderSize - kCookieSize) % 26);
    }
    const std::uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum & 0xFF);
    return packet;
}

// A raw ICMP socket receives every ICMP packet of the host: with 256 workers each reply
// and each error would be queued on all of them, waking every worker and overflowing
// receive buffers when many destinations fail at once. This filter keeps only echo
// replies and ICMP errors that carry our identifier (the errors quote our request); the
// full match on sequence, source and cookie follows in matchRaw.
bool attachRawFilter(int fd, std::uint16_t id)
{
    sock_filter code[] = {
        /* 0 */ BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0), // X = IP header length
        /* 1 */ BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),  // A = ICMP type
        /* 2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 2),
        /* 3 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4), // A = identifier
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 12, 11),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_DEST_UNREACH, 3, 0),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_SOURCE_QUENCH, 2, 0),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TIME_EXCEEDED, 1, 0),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_PARAMETERPROB, 0, 7),
        /* 9 */ BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8), // quoted IP header: version, length
        /* 10 */ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0F),
        /* 11 */ BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),
        /* 12 */ BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),
        /* 13 */ BPF_STMT(BPF_MISC | BPF_TAX, 0),        // X = both header lengths
        /* 14 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 12), // A = quoted identifier
        /* 15 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 1, 0),
        /* 16 */ BPF_STMT(BPF_RET | BPF_K, 0),      // drop
        /* 17 */ BPF_STMT(BPF_RET | BPF_K, 0xFFFF), // keep
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

enum class Verdict
{
    NotOurs,
    Reply,
    Error
};

struct Match
{
    Verdict verdict = Verdict::NotOurs;
    std::int32_t code = codes::Success;
};

bool cookieMatches(const unsigned char* payload, std::size_t len, const RequestIds& ids)
{
    // Quotes shorter than the cookie (some routers quote only 8 bytes of payload) are
    // judged by identifier and sequence alone.
    return len < kCookieSize || std::memcmp(payload, ids.cookie.data(), kCookieSize) == 0;
}

// An ICMP error (at `icmp`, `len` bytes) that quotes our request to `dest`?
Match matchQuotedRequest(const unsigned char* icmp, std::size_t len, in_addr dest,
                         const RequestIds& ids)
{
    const unsigned char type = icmp[0];
    if (type != ICMP_DEST_UNREACH && type != ICMP_SOURCE_QUENCH && type != ICMP_TIME_EXCEEDED &&
        type != ICMP_PARAMETERPROB) {
        return {};
    }
    const unsigned char* inner = icmp + kHeaderSize;
    const std::size_t innerLen = len - kHeaderSize;
    if (innerLen < sizeof(iphdr)) {
        return {};
    }
    const std::size_t innerIhl = static_cast<std::size_t>(inner[0] & 0x0F) * 4;
    if ((inner[0] >> 4) != 4 || innerIhl < sizeof(iphdr) || innerLen < innerIhl + kHeaderSize) {
        return {};
    }
    iphdr quotedIp{};
    std::memcpy(&quotedIp, inner, sizeof quotedIp);
    const unsigned char* quoted = inner + innerIhl;
    if (quotedIp.protocol != IPPROTO_ICMP || quotedIp.daddr != dest.s_addr ||
        quoted[0] != ICMP_ECHO || read16(quoted + 4) != ids.id ||
        read16(quoted + 6) != ids.sequence ||
        !cookieMatches(quoted + kHeaderSize, innerLen - innerIhl - kHeaderSize, ids)) {
        return {};
    }
    return {Verdict::Error, codeFromIcmp(type, icmp[1])};
}

// A packet from a raw socket: IP header, then ICMP.
Match matchRaw(const unsigned char* packet, std::size_t len, in_addr from, in_addr dest,
               const RequestIds& ids)
{
    if (len < sizeof(iphdr) || (packet[0] >> 4) != 4) {
        return {};
    }
    const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (ihl < sizeof(iphdr) || len < ihl + kHeaderSize) {
        return {};
    }
    const unsigned char* icmp = packet + ihl;
    const std::size_t icmpLen = len - ihl;
    // Raw sockets get packets before the ICMP layer has checked them.
    if (checksum(icmp, icmpLen) != 0) {
        return {};
    }
    if (icmp[0] == ICMP_ECHOREPLY) {
        if (from.s_addr == dest.s_addr && read16(icmp + 4) == ids.id &&
            read16(icmp + 6) == ids.sequence &&
            cookieMatches(icmp + kHeaderSize, icmpLen - kHeaderSize, ids)) {
            return {Verdict::Reply};
        }
        return {};
    }
    return matchQuotedRequest(icmp, icmpLen, dest, ids);
}

// A packet from a datagram socket: ICMP only, the kernel has matched the identifier.
Match matchDatagram(const unsigned char* icmp, std::size_t len, in_addr from, in_addr dest,
                    const RequestIds& ids)
{
    if (len < kHeaderSize || icmp[0] != ICMP_ECHOREPLY || from.s_addr != dest.s_addr ||
        read16(icmp + 6) != ids.sequence ||
        !cookieMatches(icmp + kHeaderSize, len - kHeaderSize, ids)) {
        return {};
    }
    return {Verdict::Reply};
}

// Datagram sockets with IP_RECVERR queue the ICMP errors about their own requests, with
// the quoted request as data. Returns the code of the first one that is about ours.
std::optional<std::int32_t> readErrorQueue(int fd, const RequestIds& ids)
{
    for (;;) {
        unsigned char data[256];
        alignas(cmsghdr) unsigned char control[512];
        iovec iov{data, sizeof data};
        msghdr msg{};
        sockaddr_in offender{};
        msg.msg_name = &offender;
        msg.msg_namelen = sizeof offender;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        const bool aboutOurs =
            got < static_cast<ssize_t>(kHeaderSize) || read16(data + 6) == ids.sequence;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) {
                continue;
            }
            sock_extended_err ee{};
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            if (!aboutOurs) {
                break;
            }
            if (ee.ee_origin == SO_EE_ORIGIN_ICMP) {
                return codeFromIcmp(ee.ee_type, ee.ee_code);
            }
            return codeFromErrno(static_cast<int>(ee.ee_errno));
        }
    }
}

timespec toTimespec(Clock::duration d)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Is the destination on one of this host's links, reached without a gateway? Looked up
// in the main routing table, longest prefix first.
bool onLink(in_addr dest)
{
    std::FILE* table = std::fopen("/proc/net/route", "re");
    if (table == nullptr) {
        return false;
    }
    int bestLength = -1;
    bool direct = false;
    char line[256];
    std::fgets(line, sizeof line, table); // column headings
    while (std::fgets(line, sizeof line, table) != nullptr) {
        char device[64] = {};
        unsigned destination = 0, gateway = 0, flags = 0, mask = 0;
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the addresses are
        // the raw network-order words, as in in_addr.
        if (std::sscanf(line, "%63s %x %x %x %*d %*d %*d %x", device, &destination, &gateway,
                        &flags, &mask) != 5 ||
            (flags & RTF_UP) == 0 || (dest.s_addr & mask) != destination) {
            continue;
        }
        const int length = __builtin_popcount(mask);
        if (length > bestLength) {
            bestLength = length;
            direct = gateway == 0 && (flags & (RTF_GATEWAY | RTF_REJECT)) == 0;
        }
    }
    std::fclose(table);
    return direct;
}

// Has address resolution for this destination failed? The stack reports a failed
// resolution with an ICMP host-unreachable error to the sender, but those errors fall
// under the kernel's global ICMP rate limit (a burst of about 50): when a whole network of
// absent hosts fails at the same moment, most senders never get theirs and would read as
// silent. The neighbour table still knows: a failed entry has no flags. The kernel may
// also have dropped a failed entry by now, so an on-link destination that has no entry
// at all failed too (sending to it made one; a silent host keeps its resolved entry).
bool neighbourResolutionFailed(in_addr dest)
{
    std::FILE* table = std::fopen("/proc/net/arp", "re");
    if (table == nullptr) {
        return false;
    }
    char wanted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &dest, wanted, sizeof wanted);
    std::optional<bool> failed;
    char line[256];
    std::fgets(line, sizeof line, table); // column headings
    while (std::fgets(line, sizeof line, table) != nullptr) {
        char address[64] = {};
        unsigned hwType = 0;
        unsigned flags = 0;
        if (std::sscanf(line, "%63s %x %x", address, &hwType, &flags) == 3 &&
            std::strcmp(address, wanted) == 0) {
            failed = flags == 0;
            break;
        }
    }
    std::fclose(table);
    return failed ? *failed : onLink(dest);
}

} // namespace

std::int32_t wholeMilliseconds(Clock::duration d)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms < 0) {
        return 0;
    }
    return ms > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                         : static_cast<std::int32_t>(ms);
}

std::int32_t codeFromErrno(int err)
{
    switch (err) {
    case 0:
        return codes::GeneralFailure;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return codes::DestHostUnreachable;
    case ENETUNREACH:
    case ENETDOWN:
        return codes::DestNetUnreachable;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
        return codes::NoResources;
    case EMSGSIZE:
        return codes::PacketTooBig;
    case EACCES: // a broadcast address
    case EADDRNOTAVAIL:
        return codes::BadDestination;
    case ETIMEDOUT:
        return codes::TimedOut;
    case EPROTO:
        return codes::ParameterProblem;
    default:
        return codes::GeneralFailure;
    }
}

std::int32_t codeFromIcmp(int type, int code)
{
    switch (type) {
    case ICMP_DEST_UNREACH:
        switch (code) {
        case ICMP_NET_UNREACH:
        case ICMP_NET_UNKNOWN:
        case ICMP_NET_ANO:
        case ICMP_NET_UNR_TOS:
            return codes::DestNetUnreachable;
        case ICMP_PROT_UNREACH:
            return codes::DestProtUnreachable;
        case ICMP_PORT_UNREACH:
            return codes::DestPortUnreachable;
        case ICMP_FRAG_NEEDED:
            return codes::PacketTooBig;
        case ICMP_SR_FAILED:
            return codes::BadRoute;
        default: // host unreachable, host unknown, prohibited, and the rest
            return codes::DestHostUnreachable;
        }
    case ICMP_TIME_EXCEEDED:
        return code == ICMP_EXC_TTL ? codes::TtlExpiredTransit : codes::TtlExpiredReassembly;
    case ICMP_PARAMETERPROB:
        return codes::ParameterProblem;
    case ICMP_SOURCE_QUENCH:
        return codes::SourceQuench;
    default:
        return codes::GeneralFailure;
    }
}

std::optional<SocketKind> availableSocketKind()
{
    OpenedSocket s = openSocket();
    if (s.error != codes::Success) {
        return std::nullopt;
    }
    return s.kind;
}

EchoResult sendEcho(in_addr dest, std::chrono::milliseconds limit)
{
    OpenedSocket s = openSocket();
    if (s.error != codes::Success) {
        return {s.error, 0};
    }
    const int fd = s.fd.get();
    const bool raw = s.kind == SocketKind::Raw;
    const RequestIds ids = nextIds();
    if (raw) {
        // Without the filter every packet is still matched below; it only costs wake-ups.
        attachRawFilter(fd, ids.id);
    } else {
        // Destination-unreachable and the other ICMP errors about our request come back
        // through the socket's error queue only with this option.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }

    const auto request = buildRequest(ids);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = dest;
    const auto sent = Clock::now();
    ssize_t n = 0;
    do {
        n = ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return {codeFromErrno(errno), 0};
    }

    const auto deadline = sent + limit;
    alignas(8) unsigned char buffer[2048];
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return {neighbourResolutionFailed(dest) ? codes::DestHostUnreachable : codes::TimedOut,
                    0};
        }
        const timespec wait = toTimespec(deadline - now);
        pollfd p{fd, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, &wait, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {codeFromErrno(errno), 0};
        }
        if (ready == 0) {
            continue;
        }
        if ((p.revents & POLLERR) != 0 && !raw) {
            if (const auto code = readErrorQueue(fd, ids)) {
                return {*code, 0};
            }
        }
        // Drain what is queued; on raw sockets that includes packets for other workers.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromLen);
            const auto at = Clock::now();
            if (got < 0) {
                const int err = errno;
                if (err == EINTR) {
                    continue;
                }
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    break;
                }
                if (!raw) {
                    // A pending socket error is about our own request on a datagram
                    // socket; the error queue says which ICMP answer it was.
                    if (const auto code = readErrorQueue(fd, ids)) {
                        return {*code, 0};
                    }
                    return {codeFromErrno(err), 0};
                }
                // On raw sockets a hard ICMP error about any destination is reported to
                // every raw ICMP socket; reading it clears it. Our own errors arrive as
                // packets and are matched there.
                if (err == EHOSTUNREACH || err == ENETUNREACH || err == EHOSTDOWN ||
                    err == ENETDOWN || err == ECONNREFUSED || err == EPROTO || err == EMSGSIZE ||
                    err == ENOPROTOOPT) {
                    continue;
                }
                return {codeFromErrno(err), 0};
            }
            const auto len = static_cast<std::size_t>(got);
            const Match m = raw ? matchRaw(buffer, len, from.sin_addr, dest, ids)
                                : matchDatagram(buffer, len, from.sin_addr, dest, ids);
            if (m.verdict == Verdict::Reply) {
                return {codes::Success, wholeMilliseconds(at - sent)};
            }
            if (m.verdict == Verdict::Error) {
                return {m.code, 0};
            }
        }
    }
}

} // namespace tessaly::net
