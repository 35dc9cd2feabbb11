/*
 * Builds and reads the wire form of IPv4 ICMP echoes for openEchoSocket's sockets: echoRequest
 * lays out header, cookie and filler and sums it; packets read back pass icmpOfPacket, then
 * echoReply or quotedEcho (or nextQueuedError on datagram sockets), and answerMatches decides
 * ownership. Seeds from freshSeed give each socket its sequence start, raw identifier and cookie
 * base. Receive stamps are turned into steady-clock times by receiveStamp and receiveTime.
 */
#include "probe/icmpwire.h"

#include "probe/errorcodes.h"

#include <linux/errqueue.h>
#include <linux/filter.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tessaly::net {

namespace {

// Keeps only echo replies and ICMP errors that carry our identifier (the errors quote our
// request); the full match on sequence, source and cookie is the reader's.
bool attachRawFilter(int fd, std::uint16_t id)
{
    // Jumps count from the next instruction: at 4 a match skips 12 to 17 (keep), a miss 11 to 16
    // (drop); at 2 a non-reply skips to 5; 5 to 7 jump to 9 and 8 drops anything else. For errors
    // X becomes outer IP header length plus quoted IP header length, so offset 12 is 8 bytes of
    // outer ICMP header plus 4 into the quoted ICMP header.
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
    // The filter's own length is derived from the array, so adding an instruction needs only the
    // jump offsets rechecked.
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// forced and plain are a *FORCE option and its ordinary twin; a failure of the plain one is
// ignored and the kernel default stays.
void setBuffer(int fd, int forced, int plain, int bytes)
{
    // Root (CAP_NET_ADMIN) may go past net.core.[rw]mem_max; everybody else gets up to it.
    if (::setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
    }
}

} // namespace

std::uint64_t mixBits(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// base is computed once per process; the relaxed counter only has to give distinct values, so
// concurrent callers never see the same input to mixBits.
std::uint64_t freshSeed()
{
    using Clock = std::chrono::steady_clock;
    static const std::uint64_t base =
        mixBits(static_cast<std::uint64_t>(::getpid()) ^
                static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()));
    static std::atomic<std::uint64_t> counter{0};
    return mixBits(base + counter.fetch_add(1, std::memory_order_relaxed));
}

Cookie cookieOf(std::uint64_t value)
{
    Cookie c{};
    // Copies the value's bytes in host order; the cookie is compared only byte by byte against
    // what comes back, so order does not matter.
    std::memcpy(c.data(), &value, kCookieSize);
    return c;
}

// Internet checksum over big-endian 16-bit words; an odd last byte counts as its high half, so
// bytes 12 34 56 sum to 0x1234 + 0x5600 = 0x6834 and give 0x97CB.
std::uint16_t icmpChecksum(const unsigned char* data, std::size_t len)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (len % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[len - 1] << 8);
    }
    // Folds carries back in until the sum fits in 16 bits.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

EchoRequest echoRequest(std::uint16_t id, std::uint16_t sequence, const Cookie& cookie)
{
    EchoRequest request{};
    request[0] = ICMP_ECHO;
    request[4] = static_cast<unsigned char>(id >> 8);
    request[5] = static_cast<unsigned char>(id & 0xFF);
    request[6] = static_cast<unsigned char>(sequence >> 8);
    request[7] = static_cast<unsigned char>(sequence & 0xFF);
    std::memcpy(request.data() + kIcmpHeaderSize, cookie.data(), kCookieSize);
    // The 24 bytes after the cookie read 'a' to 'x'.
    for (std::size_t i = kIcmpHeaderSize + kCookieSize; i < kRequestSize; ++i) {
        request[i] = static_cast<unsigned char>('a' + (i - kIcmpHeaderSize - kCookieSize) % 26);
    }
    // Summed while bytes 2 and 3 are still zero, as the checksum field must be.
    const std::uint16_t sum = icmpChecksum(request.data(), request.size());
    request[2] = static_cast<unsigned char>(sum >> 8);
    request[3] = static_cast<unsigned char>(sum & 0xFF);
    return request;
}

bool cookieMatches(const unsigned char* payload, std::size_t len, const Cookie& cookie)
{
    // Quotes too short to hold the cookie count as matching.
    return len < kCookieSize || std::memcmp(payload, cookie.data(), kCookieSize) == 0;
}

EchoSocket openEchoSocket()
{
    const IcmpSocket s = openIcmpSocket();
    EchoSocket e;
    e.error = s.error;
    if (s.error != codes::Success) {
        return e;
    }
    e.fd = s.fd;
    e.kind = s.kind;
    // One seed gives three values: bits 32 to 47 for the sequence start, bits 48 to 63 for the raw
    // identifier, and a remixed whole for the cookies.
    const std::uint64_t seed = freshSeed();
    e.firstSequence = static_cast<std::uint16_t>(seed >> 32);
    e.cookieSeed = mixBits(seed);
    if (e.kind == SocketKind::Raw) {
        e.id = static_cast<std::uint16_t>(seed >> 48);
        // Until its filter is attached the socket takes in every ICMP packet of the
        // machine (other scans, a ping -f): with a tiny buffer that is a packet or two, read
        // away below before our first request leaves. Left in a full buffer, they would make
        // the kernel drop our replies.
        const int tiny = 1;
        ::setsockopt(e.fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
        // Attached before the drain, so once the loop has emptied the queue only packets passing
        // the filter arrive.
        attachRawFilter(e.fd, e.id);
        unsigned char junk[kPacketRoom];
        // Reads until recv fails with anything other than EINTR, that is until the queue is empty.
        while (::recv(e.fd, junk, sizeof junk, MSG_DONTWAIT) >= 0 || errno == EINTR) {
        }
    } else {
        // ICMP errors about our requests come back through the error queue only with this.
        const int on = 1;
        ::setsockopt(e.fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    // Enlarged only after the drain, so the tiny buffer lasts exactly as long as the unfiltered
    // window.
    setBuffer(e.fd, SO_RCVBUFFORCE, SO_RCVBUF, kSocketBuffer);
    setBuffer(e.fd, SO_SNDBUFFORCE, SO_SNDBUF, kSocketBuffer);
    // Reply times then end when the reply came in, not when a busy reader got to it.
    const int stamps = 1;
    ::setsockopt(e.fd, SOL_SOCKET, SO_TIMESTAMPNS, &stamps, sizeof stamps);
    return e;
}

std::chrono::steady_clock::time_point
receiveTime(const timespec* stamp, const timespec& readRealtime,
            std::chrono::steady_clock::time_point readAt)
{
    if (stamp == nullptr) {
        return readAt;
    }
    // Seconds and nanoseconds are subtracted separately; 11.000000100 minus 10.999999900 gives 1 s
    // minus 999999800 ns, that is 200 ns.
    const auto before = std::chrono::seconds(readRealtime.tv_sec - stamp->tv_sec) +
                        std::chrono::nanoseconds(readRealtime.tv_nsec - stamp->tv_nsec);
    if (before < before.zero() || before > kEchoLimit) {
        return readAt;
    }
    // A stamp 150 us before the realtime read puts the reply 150 us before readAt.
    return readAt - std::chrono::duration_cast<std::chrono::steady_clock::duration>(before);
}

const timespec* receiveStamp(msghdr& message, timespec& room)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        // Short control messages are skipped so the copy never reads past the message.
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof room)) {
            std::memcpy(&room, CMSG_DATA(c), sizeof room);
            return &room;
        }
    }
    return nullptr;
}

IcmpMessage icmpOfPacket(SocketKind kind, const unsigned char* packet, std::size_t len)
{
    if (kind == SocketKind::Datagram) {
        // Datagram sockets hand over the ICMP message alone.
        return len < kIcmpHeaderSize ? IcmpMessage{} : IcmpMessage{packet, len};
    }
    // IP header first; and raw sockets get packets before the ICMP layer has checked them.
    if (len < sizeof(iphdr) || (packet[0] >> 4) != 4) {
        return {};
    }
    const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (ihl < sizeof(iphdr) || len < ihl + kIcmpHeaderSize) {
        return {};
    }
    // A correct checksum makes the sum over the whole message, checksum included, come to zero.
    if (icmpChecksum(packet + ihl, len - ihl) != 0) {
        return {};
    }
    return {packet + ihl, len - ihl};
}

bool echoReply(const IcmpMessage& m, EchoAnswer& out)
{
    if (m.icmp == nullptr || m.icmp[0] != ICMP_ECHOREPLY) {
        return false;
    }
    // icmpOfPacket guarantees len is at least the header, so the payload length cannot wrap.
    out = {read16(m.icmp + 4), read16(m.icmp + 6), m.icmp + kIcmpHeaderSize,
           m.len - kIcmpHeaderSize};
    return true;
}

bool quotedEcho(const IcmpMessage& m, QuotedEcho& out)
{
    if (m.icmp == nullptr) {
        return false;
    }
    const unsigned char type = m.icmp[0];
    if (type != ICMP_DEST_UNREACH && type != ICMP_SOURCE_QUENCH && type != ICMP_TIME_EXCEEDED &&
        type != ICMP_PARAMETERPROB) {
        return false;
    }
    const unsigned char* inner = m.icmp + kIcmpHeaderSize;
    const std::size_t innerLen = m.len - kIcmpHeaderSize;
    if (innerLen < sizeof(iphdr)) {
        return false;
    }
    const std::size_t innerIhl = static_cast<std::size_t>(inner[0] & 0x0F) * 4;
    // Ensures the quoted ICMP header lies inside the message before it is read; the quoted payload
    // length below then cannot wrap.
    if ((inner[0] >> 4) != 4 || innerIhl < sizeof(iphdr) || innerLen < innerIhl + kIcmpHeaderSize) {
        return false;
    }
    iphdr quotedIp{};
    std::memcpy(&quotedIp, inner, sizeof quotedIp);
    const unsigned char* quoted = inner + innerIhl;
    if (quotedIp.protocol != IPPROTO_ICMP || quoted[0] != ICMP_ECHO) {
        return false;
    }
    // The quoted destination is what the error speaks for; it is compared with the request's
    // destination in answerMatches.
    out.dest.s_addr = quotedIp.daddr;
    out.request = {read16(quoted + 4), read16(quoted + 6), quoted + kIcmpHeaderSize,
                   innerLen - innerIhl - kIcmpHeaderSize};
    out.code = codeFromIcmp(type, m.icmp[1]);
    return true;
}

bool answerOfPacket(SocketKind kind, const unsigned char* packet, std::size_t len, in_addr from,
                    EchoAnswerOf& out)
{
    const IcmpMessage message = icmpOfPacket(kind, packet, len);
    if (echoReply(message, out.request)) {
        out.about = from;
        out.code = codes::Success;
        return true;
    }
    QuotedEcho quote;
    // Only raw sockets: datagram sockets get their errors from the error queue instead.
    if (kind == SocketKind::Raw && quotedEcho(message, quote)) {
        out = answerOfQuote(quote);
        return true;
    }
    return false;
}

EchoAnswerOf answerOfQuote(const QuotedEcho& quote)
{
    return {quote.request, quote.dest, quote.code};
}

bool answerMatches(const EchoAnswerOf& answer, SocketKind kind, std::uint16_t id, in_addr dest,
                   const Cookie& cookie)
{
    // On datagram sockets the kernel rewrites the identifier, so only destination and cookie are
    // checked there.
    return (kind != SocketKind::Raw || answer.request.id == id) &&
           answer.about.s_addr == dest.s_addr &&
           cookieMatches(answer.request.payload, answer.request.payloadLen, cookie);
}

std::int32_t verdictAfterTimeOut(Neighbour state)
{
    // Failed, Incomplete and Missing give host unreachable; every other state gives a plain
    // time-out.
    switch (state) {
    case Neighbour::Failed:
    case Neighbour::Incomplete:
    case Neighbour::Missing:
        return codes::DestHostUnreachable;
    default:
        return codes::TimedOut;
    }
}

bool resolutionStillFailed(Neighbour state)
{
    // Incomplete is left out because a later request restarts resolution.
    return state == Neighbour::Failed || state == Neighbour::Missing;
}

timespec toTimespec(std::chrono::steady_clock::duration d)
{
    // Negative spans clamp to zero; 1.5 s becomes {1, 500000000}.
    const auto ns =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

bool nextQueuedError(int fd, QueuedError& out)
{
    for (;;) {
        alignas(cmsghdr) unsigned char control[512];
        // Payload pointers in out.quoted point into out.data, so they stay valid only while out
        // does and until the next call.
        iovec iov{out.data, sizeof out.data};
        msghdr msg{};
        sockaddr_in quotedDest{};
        msg.msg_name = &quotedDest;
        msg.msg_namelen = sizeof quotedDest;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Without the quoted header nobody can tell whose request it was.
        if (got < static_cast<ssize_t>(kIcmpHeaderSize) || msg.msg_namelen < sizeof quotedDest) {
            continue;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) {
                continue;
            }
            sock_extended_err ee{};
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            // Only the first IP_RECVERR message is used; if none is present the loop moves on to
            // the next queued entry.
            out.quoted.code = ee.ee_origin == SO_EE_ORIGIN_ICMP
                                  ? codeFromIcmp(ee.ee_type, ee.ee_code)
                                  : codeFromErrno(static_cast<int>(ee.ee_errno));
            out.quoted.dest = quotedDest.sin_addr;
            out.quoted.request = {read16(out.data + 4), read16(out.data + 6),
                                  out.data + kIcmpHeaderSize,
                                  static_cast<std::size_t>(got) - kIcmpHeaderSize};
            return true;
        }
    }
}

} // namespace tessaly::net
