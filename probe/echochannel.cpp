#include "probe/echochannel.h"

#include "probe/errorcodes.h"
#include "probe/icmpwire.h"
#include "probe/neighbour.h"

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

// Waiters by sequence. Sequences are handed out one after the other, so the workers of a
// scan (at most 256) spread over all buckets.
constexpr std::size_t kBuckets = 256;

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
    void dispatch(const EchoAnswerOf& answer, Clock::time_point at);

    // Called with m_mutex held; they let it go while they wait or read.
    void lead(Lock& lock, Waiter& self, Clock::time_point deadline);
    void pump(Lock& lock, Clock::duration wait);

    // Called without m_mutex; they take it to hand over what they read.
    void readPackets(Lock& lock);
    void readErrorQueue(Lock& lock);
    void readNeighbourEvents(Lock& lock);

    std::int32_t askAfterTimeOut(in_addr dest);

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
    PacketBatch m_batch{};
};

std::int32_t Channel::open()
{
    const EchoSocket s = openEchoSocket();
    if (s.error != codes::Success) {
        return s.error;
    }
    m_fd = s.fd;
    m_kind = s.kind;
    m_id = s.id;
    // Without the events a failed address resolution is still found when the wait is over.
    if (g_listenToNeighbourEvents.load(std::memory_order_relaxed)) {
        m_events.open();
    }
    m_nextSequence = s.firstSequence;
    m_cookieSeed = s.cookieSeed;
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
    w.cookie = cookieOf(mixBits(m_cookieSeed + ++m_cookieCount));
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

    // On datagram sockets the kernel puts its own identifier in.
    const EchoRequest request = echoRequest(m_id, w.sequence, w.cookie);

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
        if (w.error != codes::Success) {
            return {w.error, 0};
        }
        return {w.error, wholeMilliseconds(w.answered - sent), wholeMicroseconds(w.answered - sent)};
    }
    remove(w);
    // A failed address resolution of our destination has been told by an event, unless
    // the events may have missed it.
    const bool ask = w.doubtful || w.eventsLostBefore != m_eventsLost || m_events.fd() < 0;
    lock.unlock();
    return {ask ? askAfterTimeOut(dest) : codes::TimedOut, 0};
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
    readQueued(
        m_fd, m_batch,
        [&](const PacketBatch& batch, unsigned got) {
            lock.lock();
            for (unsigned i = 0; i < got; ++i) {
                EchoAnswerOf answer;
                if (!batch.truncated(i) && answerOfPacket(m_kind, batch.packet(i), batch.length(i),
                                                          batch.source(i), answer)) {
                    dispatch(answer, batch.receivedAt(i));
                }
            }
            lock.unlock();
        },
        [&] {
            // A pending socket error. On a datagram socket it is about one of our requests
            // and the error queue says which. Raw sockets get their own errors as packets.
            if (m_kind == SocketKind::Datagram) {
                readErrorQueue(lock);
            }
        });
}

// A reply or an ICMP error, about one of our requests or somebody else's.
void Channel::dispatch(const EchoAnswerOf& answer, Clock::time_point at)
{
    Waiter* w = find(answer.request.sequence);
    if (w != nullptr && answerMatches(answer, m_kind, m_id, w->dest, w->cookie)) {
        deliver(*w, answer.code, at);
    }
}

// Datagram sockets with IP_RECVERR queue the ICMP errors about their requests, the quoted
// request as data and its destination as the address.
void Channel::readErrorQueue(Lock& lock)
{
    QueuedError queued;
    for (;;) {
        if (!nextQueuedError(m_fd, queued)) {
            return;
        }
        const auto at = Clock::now();
        lock.lock();
        dispatch(answerOfQuote(queued.quoted), at);
        lock.unlock();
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
        // The event may be older than the requests noted above.
        Neighbour state = Neighbour::NotOnLink;
        {
            std::lock_guard query(m_queryMutex);
            state = m_query.state(failed);
        }
        const bool failedStill = resolutionStillFailed(state);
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

// No answer in time, and the events may have missed a failure: the table says.
std::int32_t Channel::askAfterTimeOut(in_addr dest)
{
    std::lock_guard query(m_queryMutex);
    return verdictAfterTimeOut(m_query.state(dest));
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
