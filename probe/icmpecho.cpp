/*
 * Opens the ICMP socket for probes, trying a datagram socket first and a raw one only when the
 * datagram kind is refused or unsupported. It also maps errno values and ICMP type and code pairs
 * onto the probe's IP status codes. Durations are clamped to non-negative 32-bit counts for
 * reported round-trip times. availableSocketKind opens and closes a socket only to learn which
 * kind would be used now.
 */
#include "probe/icmpecho.h"

#include "probe/echochannel.h"
#include "probe/errorcodes.h"

#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace tessaly::net {

IcmpSocket openIcmpSocket()
{
    return openIcmpSocket(AF_INET, IPPROTO_ICMP);
}

IcmpSocket openIcmpSocket(int family, int protocol)
{
    IcmpSocket s;
    s.fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (s.fd >= 0) {
        return s;
    }
    // Saved at once, since the second socket call overwrites errno.
    const int dgramError = errno;
    // The kernel refuses ICMP datagram sockets (EACCES) to groups outside
    // net.ipv4.ping_group_range, and kernels built without them report the protocol as
    // unsupported. A raw socket still works for root or with CAP_NET_RAW.
    if (dgramError != EACCES && dgramError != EPERM && dgramError != EAFNOSUPPORT &&
        dgramError != EPROTONOSUPPORT) {
        // Failures not about permission or support try no raw socket and map through
        // codeFromErrno; EMFILE, for example, becomes NoResources.
        s.error = codeFromErrno(dgramError);
        return s;
    }
    s.fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (s.fd >= 0) {
        s.kind = SocketKind::Raw;
        return s;
    }
    const int rawError = errno;
    // Only when the raw socket is refused as well is ICMP not permitted at all; EACCES here
    // becomes IcmpNotPermitted, not the BadDestination codeFromErrno would give.
    s.error =
        rawError == EPERM || rawError == EACCES ? codes::IcmpNotPermitted : codeFromErrno(rawError);
    return s;
}

namespace {

template <typename Unit>
std::int32_t wholeUnits(std::chrono::steady_clock::duration d)
{
    const auto n = std::chrono::duration_cast<Unit>(d).count();
    // A negative duration reports 0, and one too large for 32 bits reports INT32_MAX instead of
    // wrapping.
    if (n < 0) {
        return 0;
    }
    return n > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                        : static_cast<std::int32_t>(n);
}

} // namespace

std::int32_t wholeMilliseconds(std::chrono::steady_clock::duration d)
{
    return wholeUnits<std::chrono::milliseconds>(d);
}

std::int32_t wholeMicroseconds(std::chrono::steady_clock::duration d)
{
    return wholeUnits<std::chrono::microseconds>(d);
}

std::int32_t codeFromErrno(int err)
{
    switch (err) {
    // An errno of 0 carries no reason, so it counts as a general failure, never as success.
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
        // Code ICMP_EXC_TTL is expiry in transit; every other time-exceeded code is reported as
        // expiry during reassembly.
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
    const IcmpSocket s = openIcmpSocket();
    if (s.error != codes::Success) {
        return std::nullopt;
    }
    ::close(s.fd);
    return s.kind;
}

} // namespace tessaly::net
