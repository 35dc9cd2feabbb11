#pragma once
// The bytes of our echo requests and of what comes back, shared by the echoes of the
// workers (echochannel.h) and by sweeps (sweepengine.h): the request's layout and cookie,
// the setup of a fresh ICMP socket, the reading of replies and ICMP errors, the one rule
// that matches an answer to its request (answerMatches) and the one verdict on a request
// that got no answer in time (verdictAfterTimeOut).

#include "probe/icmpecho.h"
#include "probe/neighbour.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace tessaly::net {

inline constexpr std::size_t kIcmpHeaderSize = 8; // ICMP echo header
inline constexpr std::size_t kCookieSize = 8;     // first bytes of the payload
inline constexpr std::size_t kRequestSize = kIcmpHeaderSize + kEchoPayloadSize;
// The smallest datagram every IPv4 host must accept: an ICMP error quoting our whole
// request fits, and nothing we wait for is larger.
inline constexpr std::size_t kPacketRoom = 576;
// The buffers of an echo socket, each way. The replies of a whole network can all be
// queued before they are read: 256 loopback replies take 213 KB of receive buffer (about
// 830 bytes each), the default buffer's full size. Requests to absent hosts stay charged
// to the send buffer until their address resolution fails, 3 s later.
inline constexpr int kSocketBuffer = 1 << 20;

using Cookie = std::array<unsigned char, kCookieSize>;
using EchoRequest = std::array<unsigned char, kRequestSize>;

// splitmix64's finaliser: spreads counter values over all bits.
std::uint64_t mixBits(std::uint64_t x);
// Differs between processes (pid, start time) and between calls in one process.
std::uint64_t freshSeed();
Cookie cookieOf(std::uint64_t value);

std::uint16_t icmpChecksum(const unsigned char* data, std::size_t len);
inline std::uint16_t read16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// An echo request with our identifier (datagram sockets put their own in), sequence and
// cookie, and a payload of 32 bytes.
EchoRequest echoRequest(std::uint16_t id, std::uint16_t sequence, const Cookie& cookie);

// Quotes shorter than the cookie (some routers quote only 8 bytes of payload) are judged
// by identifier and sequence alone.
bool cookieMatches(const unsigned char* payload, std::size_t len, const Cookie& cookie);

// A socket from openIcmpSocket() readied for echoes, with a fresh identity: on a raw socket
// a filter for its own identifier, with what came in before read away; on a datagram socket
// ICMP errors on the error queue (the kernel owns the identifier, id stays 0). Both get
// large buffers. fd -1 and a code above 0 when no socket may be opened.
struct EchoSocket
{
    int fd = -1;
    SocketKind kind = SocketKind::Datagram;
    std::int32_t error = 0;
    std::uint16_t id = 0;
    std::uint16_t firstSequence = 0; // where this socket's sequence numbers begin
    std::uint64_t cookieSeed = 0;    // its cookies: cookieOf(mixBits(cookieSeed + n))
};
EchoSocket openEchoSocket();

// An echo reply as read from the socket: the ICMP message, or nothing when it is none of
// ours to look at (raw sockets see whole IP packets before the ICMP layer checked them).
struct IcmpMessage
{
    const unsigned char* icmp = nullptr;
    std::size_t len = 0;
};
IcmpMessage icmpOfPacket(SocketKind kind, const unsigned char* packet, std::size_t len);

// A received echo reply: identifier, sequence and payload. False for anything else.
struct EchoAnswer
{
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    const unsigned char* payload = nullptr;
    std::size_t payloadLen = 0;
};
bool echoReply(const IcmpMessage& m, EchoAnswer& out);

// An ICMP error (on a raw socket) that quotes an echo request of ours: the request's
// destination, identifier, sequence and whatever of its payload was quoted, and the code.
struct QuotedEcho
{
    in_addr dest{};
    EchoAnswer request;
    std::int32_t code = 0;
};
bool quotedEcho(const IcmpMessage& m, QuotedEcho& out);

// One ICMP error from a datagram socket's error queue (IP_RECVERR): the quoted request
// and the code. False when the queue is empty. Entries whose request cannot be told are
// skipped.
struct QueuedError
{
    unsigned char data[kPacketRoom];
    QuotedEcho quoted;
};
bool nextQueuedError(int fd, QueuedError& out);

// What a reply or an ICMP error says about one echo request: its identifier, sequence and
// (quoted) payload, the address it speaks for (a reply's source, an error's quoted
// destination) and the code (Success for a reply).
struct EchoAnswerOf
{
    EchoAnswer request;
    in_addr about{};
    std::int32_t code = 0;
};

// A packet read from the socket as an answer: an echo reply from `from`, or on a raw socket
// an ICMP error that quotes an echo request (datagram sockets hand their errors over through
// the error queue, nextQueuedError). False when it is neither.
bool answerOfPacket(SocketKind kind, const unsigned char* packet, std::size_t len, in_addr from,
                    EchoAnswerOf& out);
// An error from the error queue as an answer.
EchoAnswerOf answerOfQuote(const QuotedEcho& quote);

// The rule by which an answer belongs to the request the caller found by its sequence: the
// identifier is ours (on raw sockets; on datagram sockets the kernel has matched it), it
// speaks for the request's destination, and its payload carries the request's cookie.
bool answerMatches(const EchoAnswerOf& answer, SocketKind kind, std::uint16_t id, in_addr dest,
                   const Cookie& cookie);

// No answer in time, and the neighbour table's events may have missed a failure: an on-link
// destination whose address resolution failed (or is still incomplete after the whole wait,
// or whose failed entry is already gone) was never sent to, and that is host unreachable,
// not silence. `state` is the table's word on the destination now.
std::int32_t verdictAfterTimeOut(Neighbour state);

// Whether a failed resolution that an event told of still speaks for the requests that had
// left when the event was read. The event may be older than them: a request sent after the
// failure starts a new resolution, and then the entry is incomplete again, so only a still
// failed (or since dropped) entry does.
bool resolutionStillFailed(Neighbour state);

// A wait for ppoll(2); negative spans are no wait.
timespec toTimespec(std::chrono::steady_clock::duration d);

// When the kernel took a packet in, on the steady clock. Sockets from openEchoSocket()
// have every packet stamped with its receive time (SO_TIMESTAMPNS), on the realtime clock:
// the packet came in as long before the read as its stamp is before the realtime clock read
// then. Without a stamp, or with one that a step of the realtime clock makes unbelievable
// (after the read, or more than an echo's limit before it), the time of the read.
std::chrono::steady_clock::time_point
receiveTime(const timespec* stamp, const timespec& readRealtime,
            std::chrono::steady_clock::time_point readAt);
// The receive stamp among a received message's control data, or nullptr.
const timespec* receiveStamp(msghdr& message, timespec& room);

// The time now on both clocks, for receiveTime: the realtime clock, then the steady clock.
// A reading whose two halves a preemption has set apart is taken again, a few times at the
// most; the steady half is the later, so that what is left of such a gap makes a reply
// later, never earlier than it came.
struct ClockReading
{
    std::chrono::steady_clock::time_point steady;
    timespec realtime{};
};
inline ClockReading readClocks()
{
    ClockReading now;
    for (int tries = 0; tries < 4; ++tries) {
        const auto before = std::chrono::steady_clock::now();
        ::clock_gettime(CLOCK_REALTIME, &now.realtime);
        now.steady = std::chrono::steady_clock::now();
        if (now.steady - before < std::chrono::microseconds(20)) {
            break;
        }
    }
    return now;
}

// Room for reading many packets with one call, with each one's receive time.
struct PacketBatch
{
    static constexpr unsigned kSize = 32;
    struct alignas(cmsghdr) Control
    {
        unsigned char bytes[CMSG_SPACE(sizeof(timespec)) * 2];
    };
    std::array<std::array<unsigned char, kPacketRoom>, kSize> packets{};
    std::array<mmsghdr, kSize> messages{};
    std::array<iovec, kSize> vectors{};
    std::array<sockaddr_in, kSize> sources{};
    std::array<Control, kSize> controls{};
    std::array<std::chrono::steady_clock::time_point, kSize> received{};

    const unsigned char* packet(unsigned i) const { return packets[i].data(); }
    std::size_t length(unsigned i) const { return messages[i].msg_len; }
    in_addr source(unsigned i) const { return sources[i].sin_addr; }
    bool truncated(unsigned i) const { return (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0; }
    // receiveTime() of the packet.
    std::chrono::steady_clock::time_point receivedAt(unsigned i) const { return received[i]; }
};

// Reads what is queued on the socket, a batch at a time, until nothing is left:
// take(batch, count) gets each batch. A pending socket error fails a read and is cleared by
// it; pendingError() is called for it (a few times at the most, so that a socket that keeps
// failing cannot hold the reader).
template <typename Take, typename PendingError>
void readQueued(int fd, PacketBatch& batch, Take&& take, PendingError&& pendingError)
{
    for (int errors = 0; errors < 4;) {
        for (unsigned i = 0; i < PacketBatch::kSize; ++i) {
            batch.vectors[i] = {batch.packets[i].data(), kPacketRoom};
            batch.messages[i].msg_hdr = msghdr{};
            batch.messages[i].msg_hdr.msg_name = &batch.sources[i];
            batch.messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            batch.messages[i].msg_hdr.msg_iov = &batch.vectors[i];
            batch.messages[i].msg_hdr.msg_iovlen = 1;
            batch.messages[i].msg_hdr.msg_control = batch.controls[i].bytes;
            batch.messages[i].msg_hdr.msg_controllen = sizeof batch.controls[i].bytes;
        }
        const int got =
            ::recvmmsg(fd, batch.messages.data(), PacketBatch::kSize, MSG_DONTWAIT, nullptr);
        const ClockReading read = readClocks();
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            pendingError();
            ++errors;
            continue;
        }
        for (unsigned i = 0; i < static_cast<unsigned>(got); ++i) {
            timespec room{};
            batch.received[i] = receiveTime(receiveStamp(batch.messages[i].msg_hdr, room),
                                            read.realtime, read.steady);
        }
        take(batch, static_cast<unsigned>(got));
        if (static_cast<unsigned>(got) < PacketBatch::kSize) {
            return;
        }
    }
}

} // namespace tessaly::net
