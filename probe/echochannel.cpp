#include "probe/echochannel.h"

#include "probe/errorcodes.h"
#include "probe/neighbour.h"

#include <linux/errqueue.h>
#include <linux/filter.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

namespace tessaly::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderSize = 8; // ICMP echo header
constexpr std::size_t kCookieSize = 8; // first bytes of the payload
constexpr std::size_t kRequestSize = kHeaderSize + kEchoPayloadSize;
// Waiters by sequence. Sequences are handed out one after the other, so the workers of a
// scan (at most 256) spread over all buckets.
constexpr std::size_t kBuckets = 256;
constexpr unsigned kBatch = 32; // packets read per call
// The smallest datagram every IPv4 host must accept: an ICMP error quoting our whole
// request fits, and nothing we wait for is larger.
constexpr std::size_t kPacketRoom = 576;
// The replies of a whole network can all be queued before the leader reads them: 256
// loopback replies take 213 KB of receive buffer (about 830 bytes each), the default
// buffer's full size. Requests to absent hosts stay charged to the send buffer until
// their address resolution fails, 3 s later.
constexpr int kSocketBuffer = 1 << 20;

using Cookie = std::array<unsigned char, kCookieSize>;

std::uint64_t mix(std::uint64_t x)
{
    // splitmix64 finaliser: spreads counter values over all bits.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Differs between processes (pid, start time) and between the sockets of one process.
std::uint64_t freshSeed()
{
    static const std::uint64_t base =
        mix(static_cast<std::uint64_t>(::getpid()) ^
            static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()));
    static std::atomic<std::uint64_t> counter{0};
    return mix(base + counter.fetch_add(1, std::memory_order_relaxed));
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

timespec toTimespec(Clock::duration d)
{
    const auto ns =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Keeps only echo replies and ICMP errors that carry our identifier (the errors quote our
// request); the full match on sequence, source and cookie follows in dispatch().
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

void setBuffer(int fd, int forced, int plain, int bytes)
{
    // Root (CAP_NET_ADMIN) may go past net.core.[rw]mem_max; everybody else gets up to it.
    if (::setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
    }
}

bool cookieMatches(const unsigned char* payload, std::size_t len, const Cookie& cookie)
{
    // Quotes shorter than the cookie (some routers quote only 8 bytes of payload) are
    // judged by identifier and sequence alone.
    return len < kCookieSize || std::memcmp(payload, cookie.data(), kCookieSize) == 0;
}

std::atomic<bool> g_listenToNeighbourEvents{true};

// One echo that waits for its answer. Lives on its worker's stack; the channel knows it
// from add() to remove().
struct Waiter
{
    in_addr dest{};
    std::uint16_t sequence = 0;
    Cookie cookie{};
    bool sent = false; // its request has left
    bool done = false; // answered: error and answered are set
    // The neighbour table's word on it may have been missed: events were lost after it
    // began, or a failure of its destination came while a new resolution was under way.
    // Then the table is asked when its time is up.
    std::uint64_t eventsLostBefore = 0;
    bool doubtful = false;
    std::int32_t error = codes::Success;
    Clock::time_point answered{};
    std::condition_variable wake;
    Waiter* nextInBucket = nullptr;
    Waiter* previous = nullptr;
    Waiter* next = nullptr;
};

class Channel
{
public:
    std::int32_t open();
    void close();
    EchoResult echo(in_addr dest, std::chrono::milliseconds limit);

    // Kept by the registry, under its lock.
    std::uint64_t scan = 0; // the newest scan when it was opened
    int users = 0;
    Channel* nextSpare = nullptr;

private:
    using Lock = std::unique_lock<std::mutex>;

    // All of these with m_mutex held.
    void add(Waiter& w);
    void remove(Waiter& w);
    Waiter* find(std::uint16_t sequence) const;
    void deliver(Waiter& w, std::int32_t code, Clock::time_point at);
    void handOff(const Waiter& self);
    void dispatch(const unsigned char* packet, std::size_t len, in_addr from, Clock::time_point at);
    void dispatchQuote(const unsigned char* icmp, std::size_t len, Clock::time_point at);

    // Called with m_mutex held; they let it go while they wait or read.
    void lead(Lock& lock, Waiter& self, Clock::time_point deadline);
    void pump(Lock& lock, Clock::duration wait);

    // Called without m_mutex; they take it to hand over what they read.
    void readPackets(Lock& lock);
    void readErrorQueue(Lock& lock);
    void readNeighbourEvents(Lock& lock);

    std::int32_t verdictAfterTimeOut(in_addr dest);

    int m_fd = -1;
    SocketKind m_kind = SocketKind::Datagram;
    std::uint16_t m_id = 0; // ours on raw sockets; the kernel sets it on datagram sockets
    NeighbourEvents m_events;
    std::mutex m_queryMutex;
    NeighbourQuery m_query;

    std::mutex m_mutex;
    bool m_leading = false;
    std::uint64_t m_eventsLost = 0; // overflows of the event socket so far
    std::uint16_t m_nextSequence = 0;
    std::uint64_t m_cookieSeed = 0;
    std::uint64_t m_cookieCount = 0;
    std::array<Waiter*, kBuckets> m_buckets{};
    Waiter* m_waiters = nullptr;

    // Receive room, used by whoever leads.
    std::array<std::array<unsigned char, kPacketRoom>, kBatch> m_packets{};
    std::array<mmsghdr, kBatch> m_messages{};
    std::array<iovec, kBatch> m_vectors{};
    std::array<sockaddr_in, kBatch> m_sources{};
};

std::int32_t Channel::open()
{
    const IcmpSocket s = openIcmpSocket();
    if (s.error != codes::Success) {
        return s.error;
    }
    m_fd = s.fd;
    m_kind = s.kind;
    const std::uint64_t seed = freshSeed();
    if (m_kind == SocketKind::Raw) {
        // Until its filter is attached the socket takes in every ICMP packet of the
        // machine (other scans, a ping -f): with a tiny buffer that is a packet or two, read
        // away below before our first request leaves. Left in a full buffer, they would make
        // the kernel drop our replies.
        const int tiny = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
        m_id = static_cast<std::uint16_t>(seed >> 48);
        attachRawFilter(m_fd, m_id);
        unsigned char junk[kPacketRoom];
        while (::recv(m_fd, junk, sizeof junk, MSG_DONTWAIT) >= 0 || errno == EINTR) {
        }
    } else {
        // ICMP errors about our requests come back through the error queue only with this.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    setBuffer(m_fd, SO_RCVBUFFORCE, SO_RCVBUF, kSocketBuffer);
    setBuffer(m_fd, SO_SNDBUFFORCE, SO_SNDBUF, kSocketBuffer);
    // Without the events a failed address resolution is still found when the wait is over.
    if (g_listenToNeighbourEvents.load(std::memory_order_relaxed)) {
        m_events.open();
    }
    m_nextSequence = static_cast<std::uint16_t>(seed >> 32);
    m_cookieSeed = mix(seed);
    return codes::Success;
}

void Channel::close()
{
    ::close(m_fd);
    m_fd = -1;
    m_events.close();
    m_query.close();
}

void Channel::add(Waiter& w)
{
    do {
        w.sequence = m_nextSequence++;
    } while (find(w.sequence) != nullptr);
    const std::uint64_t cookie = mix(m_cookieSeed + ++m_cookieCount);
    std::memcpy(w.cookie.data(), &cookie, kCookieSize);
    w.eventsLostBefore = m_eventsLost;
    Waiter*& bucket = m_buckets[w.sequence % kBuckets];
    w.nextInBucket = bucket;
    bucket = &w;
    w.next = m_waiters;
    if (m_waiters != nullptr) {
        m_waiters->previous = &w;
    }
    m_waiters = &w;
}

void Channel::remove(Waiter& w)
{
    for (Waiter** p = &m_buckets[w.sequence % kBuckets]; *p != nullptr; p = &(*p)->nextInBucket) {
        if (*p == &w) {
            *p = w.nextInBucket;
            break;
        }
    }
    if (w.previous != nullptr) {
        w.previous->next = w.next;
    } else {
        m_waiters = w.next;
    }
    if (w.next != nullptr) {
        w.next->previous = w.previous;
    }
    w.nextInBucket = w.previous = w.next = nullptr;
}

Waiter* Channel::find(std::uint16_t sequence) const
{
    for (Waiter* w = m_buckets[sequence % kBuckets]; w != nullptr; w = w->nextInBucket) {
        if (w->sequence == sequence) {
            return w;
        }
    }
    return nullptr;
}

void Channel::deliver(Waiter& w, std::int32_t code, Clock::time_point at)
{
    w.done = true;
    w.error = code;
    w.answered = at;
    remove(w);
    // Under the lock: once it is let go, the waiter may return and its stack be gone.
    w.wake.notify_one();
}

void Channel::handOff(const Waiter& self)
{
    // Whoever waits takes the turn; one whose request has left waits on its condition.
    Waiter* next = nullptr;
    for (Waiter* w = m_waiters; w != nullptr; w = w->next) {
        if (w != &self && w->sent) {
            next = w;
            break;
        }
    }
    if (next != nullptr) {
        next->wake.notify_one();
    }
    // A waiter still sending looks for a leader before it waits.
}

EchoResult Channel::echo(in_addr dest, std::chrono::milliseconds limit)
{
    Waiter w;
    w.dest = dest;
    Lock lock(m_mutex);
    add(w);
    lock.unlock();

    std::array<unsigned char, kRequestSize> request{};
    request[0] = ICMP_ECHO;
    // On datagram sockets the kernel puts its own identifier in.
    request[4] = static_cast<unsigned char>(m_id >> 8);
    request[5] = static_cast<unsigned char>(m_id & 0xFF);
    request[6] = static_cast<unsigned char>(w.sequence >> 8);
    request[7] = static_cast<unsigned char>(w.sequence & 0xFF);
    std::memcpy(request.data() + kHeaderSize, w.cookie.data(), kCookieSize);
    for (std::size_t i = kHeaderSize + kCookieSize; i < kRequestSize; ++i) {
        request[i] = static_cast<unsigned char>('a' + (i - kHeaderSize - kCookieSize) % 26);
    }
    const std::uint16_t sum = checksum(request.data(), request.size());
    request[2] = static_cast<unsigned char>(sum >> 8);
    request[3] = static_cast<unsigned char>(sum & 0xFF);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = dest;
    Clock::time_point sent;
    ssize_t n = 0;
    for (int attempt = 1;; ++attempt) {
        sent = Clock::now();
        n = ::sendto(m_fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        if (n >= 0) {
            break;
        }
        if (errno == EINTR) {
            --attempt;
            continue;
        }
        // An ICMP error about another worker's request leaves a pending error on a
        // datagram socket (with IP_RECVERR), and the next send on it fails with that error
        // instead of sending; the error queue still tells its owner. Our own failures
        // (no route, a broadcast address) come back on every try.
        if (m_kind != SocketKind::Datagram || attempt >= 8) {
            break;
        }
    }
    if (n < 0) {
        const int err = errno;
        lock.lock();
        if (!w.done) {
            remove(w);
        }
        return {codeFromErrno(err), 0};
    }

    const auto deadline = sent + limit;
    lock.lock();
    w.sent = true;
    while (!w.done && Clock::now() < deadline) {
        if (!m_leading) {
            lead(lock, w, deadline);
        } else {
            w.wake.wait_until(lock, deadline);
        }
    }
    if (!w.done && !m_leading) {
        // Time is up, but an answer that came in time may still be queued, unread because
        // the turn was passing: one last look, without waiting.
        m_leading = true;
        pump(lock, Clock::duration::zero());
        m_leading = false;
        handOff(w);
    }
    if (w.done) {
        return {w.error, w.error == codes::Success ? wholeMilliseconds(w.answered - sent) : 0};
    }
    remove(w);
    // A failed address resolution of our destination has been told by an event, unless
    // the events may have missed it.
    const bool ask = w.doubtful || w.eventsLostBefore != m_eventsLost || m_events.fd() < 0;
    lock.unlock();
    return {ask ? verdictAfterTimeOut(dest) : codes::TimedOut, 0};
}

void Channel::lead(Lock& lock, Waiter& self, Clock::time_point deadline)
{
    m_leading = true;
    while (!self.done) {
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        pump(lock, deadline - now);
    }
    m_leading = false;
    handOff(self);
}

void Channel::pump(Lock& lock, Clock::duration wait)
{
    lock.unlock();
    std::array<pollfd, 2> fds{{{m_fd, POLLIN, 0}, {m_events.fd(), POLLIN, 0}}};
    const nfds_t count = m_events.fd() >= 0 ? 2 : 1;
    const timespec limit = toTimespec(wait);
    if (::ppoll(fds.data(), count, &limit, nullptr) > 0) {
        // A pending socket error shows as POLLERR and is cleared by reading.
        if ((fds[0].revents & (POLLIN | POLLERR)) != 0) {
            readPackets(lock);
        }
        if ((fds[0].revents & POLLERR) != 0 && m_kind == SocketKind::Datagram) {
            readErrorQueue(lock);
        }
        if (count > 1 && fds[1].revents != 0) {
            readNeighbourEvents(lock);
        }
    }
    lock.lock();
}

void Channel::readPackets(Lock& lock)
{
    for (int errors = 0; errors < 4;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            m_vectors[i] = {m_packets[i].data(), kPacketRoom};
            m_messages[i].msg_hdr = msghdr{};
            m_messages[i].msg_hdr.msg_name = &m_sources[i];
            m_messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            m_messages[i].msg_hdr.msg_iov = &m_vectors[i];
            m_messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(m_fd, m_messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        const auto at = Clock::now();
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            // A pending socket error, cleared by reading it. On a datagram socket it is
            // about one of our requests and the error queue says which. Raw sockets get
            // their own errors as packets.
            if (m_kind == SocketKind::Datagram) {
                readErrorQueue(lock);
            }
            ++errors;
            continue;
        }
        lock.lock();
        for (int i = 0; i < got; ++i) {
            const auto& m = m_messages[static_cast<unsigned>(i)];
            if ((m.msg_hdr.msg_flags & MSG_TRUNC) == 0) {
                dispatch(m_packets[static_cast<unsigned>(i)].data(), m.msg_len,
                         m_sources[static_cast<unsigned>(i)].sin_addr, at);
            }
        }
        lock.unlock();
        if (static_cast<unsigned>(got) < kBatch) {
            return;
        }
    }
}

void Channel::dispatch(const unsigned char* packet, std::size_t len, in_addr from,
                       Clock::time_point at)
{
    const unsigned char* icmp = packet;
    std::size_t icmpLen = len;
    if (m_kind == SocketKind::Raw) {
        // IP header first; and raw sockets get packets before the ICMP layer has checked
        // them.
        if (len < sizeof(iphdr) || (packet[0] >> 4) != 4) {
            return;
        }
        const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        if (ihl < sizeof(iphdr) || len < ihl + kHeaderSize) {
            return;
        }
        icmp = packet + ihl;
        icmpLen = len - ihl;
        if (checksum(icmp, icmpLen) != 0) {
            return;
        }
    }
    if (icmpLen < kHeaderSize) {
        return;
    }
    if (icmp[0] != ICMP_ECHOREPLY) {
        if (m_kind == SocketKind::Raw) {
            dispatchQuote(icmp, icmpLen, at);
        }
        return;
    }
    // On datagram sockets the kernel has matched the identifier already.
    if (m_kind == SocketKind::Raw && read16(icmp + 4) != m_id) {
        return;
    }
    Waiter* w = find(read16(icmp + 6));
    if (w != nullptr && w->dest.s_addr == from.s_addr &&
        cookieMatches(icmp + kHeaderSize, icmpLen - kHeaderSize, w->cookie)) {
        deliver(*w, codes::Success, at);
    }
}

// An ICMP error from a raw socket (at `icmp`, `len` bytes) that may quote one of our
// requests.
void Channel::dispatchQuote(const unsigned char* icmp, std::size_t len, Clock::time_point at)
{
    const unsigned char type = icmp[0];
    if (type != ICMP_DEST_UNREACH && type != ICMP_SOURCE_QUENCH && type != ICMP_TIME_EXCEEDED &&
        type != ICMP_PARAMETERPROB) {
        return;
    }
    const unsigned char* inner = icmp + kHeaderSize;
    const std::size_t innerLen = len - kHeaderSize;
    if (innerLen < sizeof(iphdr)) {
        return;
    }
    const std::size_t innerIhl = static_cast<std::size_t>(inner[0] & 0x0F) * 4;
    if ((inner[0] >> 4) != 4 || innerIhl < sizeof(iphdr) || innerLen < innerIhl + kHeaderSize) {
        return;
    }
    iphdr quotedIp{};
    std::memcpy(&quotedIp, inner, sizeof quotedIp);
    const unsigned char* quoted = inner + innerIhl;
    if (quotedIp.protocol != IPPROTO_ICMP || quoted[0] != ICMP_ECHO || read16(quoted + 4) != m_id) {
        return;
    }
    Waiter* w = find(read16(quoted + 6));
    if (w != nullptr && w->dest.s_addr == quotedIp.daddr &&
        cookieMatches(quoted + kHeaderSize, innerLen - innerIhl - kHeaderSize, w->cookie)) {
        deliver(*w, codeFromIcmp(type, icmp[1]), at);
    }
}

// Datagram sockets with IP_RECVERR queue the ICMP errors about their requests, the quoted
// request as data and its destination as the address.
void Channel::readErrorQueue(Lock& lock)
{
    for (;;) {
        unsigned char data[kPacketRoom];
        alignas(cmsghdr) unsigned char control[512];
        iovec iov{data, sizeof data};
        msghdr msg{};
        sockaddr_in quotedDest{};
        msg.msg_name = &quotedDest;
        msg.msg_namelen = sizeof quotedDest;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        const auto at = Clock::now();
        // Without the quoted header nobody can tell whose request it was.
        if (got < static_cast<ssize_t>(kHeaderSize) || msg.msg_namelen < sizeof quotedDest) {
            continue;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) {
                continue;
            }
            sock_extended_err ee{};
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            const std::int32_t code = ee.ee_origin == SO_EE_ORIGIN_ICMP
                                          ? codeFromIcmp(ee.ee_type, ee.ee_code)
                                          : codeFromErrno(static_cast<int>(ee.ee_errno));
            lock.lock();
            Waiter* w = find(read16(data + 6));
            if (w != nullptr && w->dest.s_addr == quotedDest.sin_addr.s_addr &&
                cookieMatches(data + kHeaderSize, static_cast<std::size_t>(got) - kHeaderSize,
                              w->cookie)) {
                deliver(*w, code, at);
            }
            lock.unlock();
            break;
        }
    }
}

// An entry whose address resolution has failed ends the wait of every echo to it that had
// left by then: its request was queued on that resolution and dropped with it.
void Channel::readNeighbourEvents(Lock& lock)
{
    for (;;) {
        in_addr failed{};
        const NeighbourEvents::Event event = m_events.next(failed);
        if (event == NeighbourEvents::Event::None) {
            return;
        }
        if (event == NeighbourEvents::Event::Lost) {
            lock.lock();
            ++m_eventsLost;
            lock.unlock();
            continue;
        }
        if (event != NeighbourEvents::Event::Failed) {
            continue;
        }
        std::array<std::uint16_t, 64> sequences{};
        std::size_t count = 0;
        lock.lock();
        for (Waiter* w = m_waiters; w != nullptr && count < sequences.size(); w = w->next) {
            if (w->sent && w->dest.s_addr == failed.s_addr) {
                sequences[count++] = w->sequence;
            }
        }
        lock.unlock();
        if (count == 0) {
            continue;
        }
        // The event may be older than our requests: it is read some time after it was
        // made. A request sent after the failure starts a new resolution, and then the
        // entry is incomplete again, so only a still failed (or since dropped) entry
        // speaks for the requests noted above.
        Neighbour state = Neighbour::NotOnLink;
        {
            std::lock_guard query(m_queryMutex);
            state = m_query.state(failed);
        }
        const bool failedStill = state == Neighbour::Failed || state == Neighbour::Missing;
        const auto at = Clock::now();
        lock.lock();
        for (std::size_t i = 0; i < count; ++i) {
            Waiter* w = find(sequences[i]);
            if (w == nullptr || w->dest.s_addr != failed.s_addr) {
                continue;
            }
            if (failedStill) {
                deliver(*w, codes::DestHostUnreachable, at);
            } else {
                // Resolving again: whether our request went down with the failure or
                // waits in the new resolution is for the table to say at the end.
                w->doubtful = true;
            }
        }
        lock.unlock();
    }
}

// No answer in time, and the events may have missed a failure. An on-link destination
// whose address resolution failed (or is still incomplete after the whole wait, or whose
// failed entry is already gone) was never sent to: that is host unreachable, not silence.
std::int32_t Channel::verdictAfterTimeOut(in_addr dest)
{
    std::lock_guard query(m_queryMutex);
    switch (m_query.state(dest)) {
    case Neighbour::Failed:
    case Neighbour::Incomplete:
    case Neighbour::Missing:
        return codes::DestHostUnreachable;
    default:
        return codes::TimedOut;
    }
}

// The open channels. Channel objects are kept for reuse, never freed: a worker that
// frees memory sets up a malloc arena of its own, which costs more than the echo.
struct Registry
{
    std::mutex mutex;
    Channel* current = nullptr; // the one new echoes join, if it is the newest scan's
    std::uint64_t newestScan = 0;
    bool newestScanLasts = false; // begun and not yet ended
    Channel* spares = nullptr;

    // Closes the channel when no echo uses it and no scan holds it.
    void closeIfIdle(Channel* channel)
    {
        if (channel->users > 0 || (channel->scan == newestScan && newestScanLasts)) {
            return;
        }
        channel->close();
        if (current == channel) {
            current = nullptr;
        }
        channel->nextSpare = spares;
        spares = channel;
    }
};

Registry& registry()
{
    // Never destroyed: workers may still echo while the process exits.
    static Registry* const r = new Registry;
    return *r;
}

Channel* join(std::int32_t& error)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.current != nullptr && r.current->scan == r.newestScan) {
        ++r.current->users;
        return r.current;
    }
    if (Channel* older = std::exchange(r.current, nullptr)) {
        // Its scan is over or superseded: it stays open only for the echoes that use it.
        r.closeIfIdle(older);
    }
    Channel* channel = r.spares;
    if (channel != nullptr) {
        r.spares = channel->nextSpare;
    } else {
        channel = new Channel;
    }
    error = channel->open();
    if (error != codes::Success) {
        channel->nextSpare = r.spares;
        r.spares = channel;
        return nullptr;
    }
    channel->scan = r.newestScan;
    channel->users = 1;
    r.current = channel;
    return channel;
}

void leave(Channel* channel)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    --channel->users;
    r.closeIfIdle(channel);
}

} // namespace

void listenToNeighbourEvents(bool on)
{
    g_listenToNeighbourEvents.store(on, std::memory_order_relaxed);
}

std::uint64_t beginScan()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.spares == nullptr) {
        // Made here, on the thread that starts the scan, rather than by its first worker,
        // which would set up a malloc arena of its own for it.
        r.spares = new Channel;
    }
    r.newestScan += 1;
    r.newestScanLasts = true;
    if (r.current != nullptr) {
        r.closeIfIdle(r.current);
    }
    return r.newestScan;
}

void endScan(std::uint64_t scan)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (scan == r.newestScan) {
        r.newestScanLasts = false;
    }
    if (r.current != nullptr) {
        r.closeIfIdle(r.current);
    }
}

EchoResult sendEcho(in_addr dest, std::chrono::milliseconds limit)
{
    std::int32_t error = codes::Success;
    Channel* channel = join(error);
    if (channel == nullptr) {
        return {error, 0};
    }
    const EchoResult result = channel->echo(dest, limit);
    leave(channel);
    return result;
}

} // namespace tessaly::net
