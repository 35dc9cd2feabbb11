#pragma once
// One ICMP echo request and its answer.
//
// The kernel offers two socket kinds for this. ICMP datagram sockets need no privilege
// where net.ipv4.ping_group_range admits the user's group; the kernel then owns the echo
// identifier and hands each socket only its own replies. Raw sockets need root or
// CAP_NET_RAW and see every ICMP packet that reaches the host, so replies and errors are
// matched by identifier, sequence, source and a per-request cookie (icmpwire.h). Echoes that run at
// the same time share one socket, and sendEcho() sends one through it (echochannel.h).

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessaly::net {

enum class SocketKind
{
    Datagram,
    Raw
};

struct EchoResult
{
    std::int32_t error = 0; // errorcodes.h
    std::int32_t time = 0;  // whole milliseconds from send to reply, truncated; 0 on failure
    // The same span in whole microseconds, up to the kernel's receive time of the reply
    // where it tells it (icmpwire.h); 0 on failure.
    std::int32_t micros = 0;
};

inline constexpr std::chrono::milliseconds kEchoLimit{5000};
inline constexpr std::size_t kEchoPayloadSize = 32;

// A new ICMP socket, datagram where the kernel allows it, raw otherwise; fd -1 and a code
// above 0 when neither may be opened. The caller closes it.
struct IcmpSocket
{
    int fd = -1;
    SocketKind kind = SocketKind::Datagram;
    std::int32_t error = 0;
};
IcmpSocket openIcmpSocket();
// The same for another family: AF_INET6 with IPPROTO_ICMPV6.
IcmpSocket openIcmpSocket(int family, int protocol);

// The socket kind that an echo sent now would use, or nothing when neither may be opened.
// Opens and closes one socket.
std::optional<SocketKind> availableSocketKind();

// A reply time in whole milliseconds: truncated, never rounded (999 us is 0 ms); negative
// spans are 0 and spans beyond the 32-bit range are capped.
std::int32_t wholeMilliseconds(std::chrono::steady_clock::duration d);
// The same in whole microseconds.
std::int32_t wholeMicroseconds(std::chrono::steady_clock::duration d);

// Error codes for what the socket calls and the ICMP answers report.
std::int32_t codeFromErrno(int err);
std::int32_t codeFromIcmp(int type, int code);

} // namespace tessaly::net
