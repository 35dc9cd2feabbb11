#include "probe/sweepengine.h"

#include "probe/address.h"
#include "probe/errorcodes.h"
#include "probe/linkpresence.h"
#include "probe/neighbour.h"
#include "probe/neighbourwatch.h"
#include "probe/pingthread.h"
#include "probe/sweeppolicy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tessaly::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kSendsPerTurn = 64; // requests sent before the socket is read again
constexpr std::size_t kRoutesPerTurn = 64; // routes asked before the socket is read again
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// An ICMP error about another probe's request leaves a pending error on a datagram socket
// (with IP_RECVERR), and the next send fails with it instead of sending; the error queue
// still tells its owner. A probe's own failures (no route, a broadcast address) come back
// on every try.
constexpr int kPendingErrorTries = 8;

bool isLoopback(std::uint32_t address)
{
    return (address >> 24) == 127;
}

std::string dotted(std::uint32_t a)
{
    return dottedAddress(static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 255),
                         static_cast<int>((a >> 8) & 255), static_cast<int>(a & 255));
}

// Looks up the names of the hosts that answered while the sweep goes on, on threads of its
// own: a lookup may wait for a name server, the sweep must not, and one lookup must not
// wait for another. A thread is started whenever a host waits that no idle thread can take,
// up to kNameThreads.
class NamePool
{
public:
    NamePool(const std::vector<std::uint32_t>& addresses, const LookUpName& lookUp)
        : m_addresses(addresses), m_lookUp(lookUp)
    {
    }
    ~NamePool() { finish(); }
    NamePool(const NamePool&) = delete;
    NamePool& operator=(const NamePool&) = delete;

    void add(std::uint32_t index)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(index);
        if (m_queue.size() > m_idle && m_threads.size() < kNameThreads) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to spare: finish() looks the rest up itself.
            }
        }
        m_wake.notify_one();
    }

    // Waits for every lookup and hands over the names by index.
    std::vector<std::pair<std::uint32_t, std::string>> finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_all();
        work(); // helps with what is left
        for (std::thread& t : m_threads) {
            t.join();
        }
        m_threads.clear();
        return std::move(m_names);
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_queue.empty()) {
                if (m_closed) {
                    return;
                }
                ++m_idle;
                m_wake.wait(lock, [this] { return m_closed || !m_queue.empty(); });
                --m_idle;
                continue;
            }
            const std::uint32_t index = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            const std::string address = dotted(m_addresses[index]);
            std::string name = m_lookUp ? m_lookUp(address) : ResolveHostName(address);
            lock.lock();
            m_names.emplace_back(index, std::move(name));
        }
    }

    const std::vector<std::uint32_t>& m_addresses;
    const LookUpName& m_lookUp;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::uint32_t> m_queue;
    std::vector<std::pair<std::uint32_t, std::string>> m_names;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_closed = false;
};

class Sweeper
{
public:
    Sweeper(const std::vector<std::uint32_t>& addresses, const SweepOptions& options,
            const SendRequest& send, const SendRequests& sendMany, const LookUpName& lookUp,
            const RouteOf& routeOf)
        : m_addresses(addresses), m_options(options), m_send(send), m_sendMany(sendMany),
          m_lookUp(lookUp), m_routeOf(routeOf), m_records(addresses.size())
    {
        m_turn.reserve(kSendsPerTurn);
    }
    ~Sweeper()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

    std::vector<PingResult> run();

private:
    enum class State : std::uint8_t
    {
        Waiting, // not sent yet
        Sent,    // waiting for its answer
        Done
    };
    // One probe. Kept small: a sweep holds up to 65,536 of them.
    struct Record
    {
        std::int64_t sent = 0; // steady clock, nanoseconds
        std::int32_t error = 0;
        std::int32_t micros = 0; // reply time (wholeMicroseconds)
        State state = State::Waiting;
        // The neighbour table's word on it may have been missed: its events were lost, or a
        // failure of its destination came while a new resolution was under way. Then the
        // table is asked when its time is up.
        bool doubtful = false;
    };

    void fail(std::int32_t code);
    void classify(std::size_t asks);
    void sendDue(Clock::time_point now);
    bool sendTurn(); // false: a request waits for room, and the rest of the turn with it
    BatchSent sendMany(std::size_t from);
    // false: try again later. firstError: the errno of a try made already (in a batch) at
    // firstSent; 0: none.
    bool sendOne(std::uint32_t index, int firstError = 0, Clock::time_point firstSent = {});
    void markSent(std::uint32_t index, Clock::time_point at);
    void finish(std::uint32_t index, std::int32_t code, Clock::time_point at);
    void readPackets();
    void readErrorQueue();
    void readNeighbourEvents();
    void take(const EchoAnswerOf& answer, Clock::time_point at);
    void expire(Clock::time_point cutoff);
    void tellFall(const PathPace::Fall& fall);
    std::int32_t verdictAfterTimeOut(std::uint32_t index);
    Clock::time_point nextWake(Clock::time_point now);
    void reportProgress(Clock::time_point now, bool last);
    std::vector<PingResult> results();
    void lookAtLink(std::vector<PingResult>& out);

    Cookie cookie(std::uint32_t index) const { return cookieOf(mixBits(m_cookieSeed + index)); }
    std::uint16_t sequence(std::uint32_t index) const
    {
        return static_cast<std::uint16_t>(m_sequenceBase + index);
    }
    static std::int64_t ticks(Clock::time_point t)
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }
    static Clock::time_point timeOf(std::int64_t ns)
    {
        return Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
    }

    const std::vector<std::uint32_t>& m_addresses;
    const SweepOptions& m_options;
    const SendRequest& m_send;
    const SendRequests& m_sendMany;
    const LookUpName& m_lookUp;
    const RouteOf& m_routeOf;
    std::vector<Record> m_records;
    // Destinations in address order with their probes, for the neighbour table's events.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_byAddress;
    std::size_t m_done = 0;
    std::size_t m_answered = 0;

    int m_fd = -1;
    SocketKind m_kind = SocketKind::Datagram;
    std::uint16_t m_id = 0;
    std::uint16_t m_sequenceBase = 0;
    std::uint64_t m_cookieSeed = 0;
    NeighbourEvents m_events;
    NeighbourQuery m_query;
    std::unique_ptr<NeighbourWatch> m_watch;
    std::unique_ptr<LinkLook> m_link;
    std::unique_ptr<NamePool> m_names;

    // What is sent when: the pace of each kind, the tries, their time-outs (sweeppolicy.h).
    std::optional<SweepPolicy> m_policy;
    std::vector<std::uint32_t> m_order; // the order of first tries, mixing the block
    std::size_t m_classified = 0;       // m_order before this is in the policy's queues
    bool m_toldFall = false;
    // A request that found no room: it goes again at m_retryAt, and nothing is sent before.
    bool m_retrying = false;
    std::uint32_t m_retryIndex = 0;
    int m_retries = 0;
    Clock::time_point m_retryAt{};
    Clock::time_point m_nextProgress{};
    // The turn of requests under way: taken from their queues, sent in one batch. What a
    // request waiting for room holds back stays here and goes first when it has gone.
    std::vector<std::uint32_t> m_turn;
    std::array<EchoRequest, kSendsPerTurn> m_turnRequests{};
    std::array<in_addr, kSendsPerTurn> m_turnTo{};

    PacketBatch m_batch{};
    QueuedError m_queued{};
};

std::vector<PingResult> Sweeper::run()
{
    const std::size_t n = m_addresses.size();
    if (n == 0) {
        reportProgress(Clock::now(), true);
        return {};
    }
    const EchoSocket s = openEchoSocket();
    if (s.error != codes::Success) {
        fail(s.error);
        reportProgress(Clock::now(), true);
        return results();
    }
    m_fd = s.fd;
    m_kind = s.kind;
    m_id = s.id;
    m_sequenceBase = s.firstSequence;
    m_cookieSeed = s.cookieSeed;
    m_events.open();
    if (m_options.link) {
        // Before the first request: presence comes from what the table does while it runs.
        m_watch = std::make_unique<NeighbourWatch>(AF_INET);
        m_link = std::make_unique<LinkLook>(*m_watch, m_query, m_addresses);
    }
    if (m_options.names) {
        m_names = std::make_unique<NamePool>(m_addresses, m_lookUp);
    }

    m_byAddress.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        m_byAddress.emplace_back(m_addresses[i], i);
    }
    std::sort(m_byAddress.begin(), m_byAddress.end());

    const auto start = Clock::now();
    SweepPolicy::Settings settings;
    settings.rate = m_options.rate;
    settings.retries = std::clamp(m_options.retries, 0, kMaxSweepRetries);
    settings.echoLimit = kEchoLimit;
    m_policy.emplace(n, settings, start);
    // Every stretch of the sweep samples the whole block alike, so that a fall in the
    // share of answers tells a loss on the path, not a stretch of empty addresses.
    m_order = mixedOrder(static_cast<std::uint32_t>(n), m_cookieSeed);
    if (m_options.rate > 0) {
        for (const std::uint32_t i : m_order) {
            m_policy->add(i, SweepPolicy::Routed);
        }
        m_classified = n;
    }

    m_nextProgress = start + kProgressEvery;
    while (m_done < n) {
        classify(kRoutesPerTurn);
        if (const auto fall = m_policy->update(Clock::now())) {
            tellFall(*fall);
        }
        sendDue(Clock::now());
        std::array<pollfd, 2> fds{{{m_fd, POLLIN, 0}, {m_events.fd(), POLLIN, 0}}};
        const nfds_t count = m_events.fd() >= 0 ? 2 : 1;
        const auto now = Clock::now();
        const timespec wait = toTimespec(nextWake(now) - now);
        const int ready = ::ppoll(fds.data(), count, &wait, nullptr);
        // What has come in by now is read before anybody's time is judged to be up.
        const auto cutoff = Clock::now();
        if (ready > 0) {
            // A pending socket error shows as POLLERR and is cleared by reading.
            if ((fds[0].revents & (POLLIN | POLLERR)) != 0) {
                readPackets();
            }
            if ((fds[0].revents & POLLERR) != 0 && m_kind == SocketKind::Datagram) {
                readErrorQueue();
            }
            if (count > 1 && fds[1].revents != 0) {
                readNeighbourEvents();
            }
        }
        expire(cutoff);
        reportProgress(Clock::now(), false);
    }
    reportProgress(Clock::now(), true);
    std::vector<PingResult> out = results();
    if (m_options.link) {
        lookAtLink(out);
    }
    return out;
}

void Sweeper::fail(std::int32_t code)
{
    for (Record& r : m_records) {
        r.state = State::Done;
        r.error = code;
    }
    m_done = m_records.size();
}

// Puts the next addresses in the queue of their kind, up to `asks` of them whose route the
// kernel is asked (about 6 us each; a loopback address needs no question). A large sweep
// so asks a turn at a time while it sends: the answers are in long before a paced queue
// needs them, and the first requests leave at once, not after the questions of a whole
// /16 (0.4 s).
void Sweeper::classify(std::size_t asks)
{
    for (; m_classified < m_addresses.size(); ++m_classified) {
        const std::uint32_t i = m_order[m_classified];
        SweepPolicy::Kind kind = SweepPolicy::Loopback;
        if (!isLoopback(m_addresses[i])) {
            if (asks == 0) {
                return;
            }
            --asks;
            in_addr to{};
            to.s_addr = htonl(m_addresses[i]);
            const Route route = m_routeOf ? m_routeOf(to) : m_query.route(to);
            kind = route == Route::Gateway ? SweepPolicy::Routed : SweepPolicy::OnLink;
        }
        // Addresses whose route is not known (none, unreachable, local) take the careful
        // pace of on-link ones, set from the table when the first of them comes.
        if (kind == SweepPolicy::OnLink && !m_policy->onLinkPaced()) {
            const Pace p = onLinkPace(neighbourTableLimit(), entriesHeld(m_query.dump()));
            m_policy->paceOnLink(p.burst, p.rate);
        }
        m_policy->add(i, kind);
    }
}

// Sends what is due: the request that found no room when its pause is over, then turns of
// up to kSendsPerTurn requests, each in one batch, the loopback ones at once and the
// others at their pace, until kSendsPerTurn have gone or nothing more is due.
void Sweeper::sendDue(Clock::time_point now)
{
    if (m_retrying) {
        if (now < m_retryAt || !sendOne(m_retryIndex)) {
            return;
        }
    }
    for (std::size_t sent = 0; sent < kSendsPerTurn;) {
        while (m_turn.size() < kSendsPerTurn) {
            const std::optional<std::uint32_t> index = m_policy->take(now);
            if (!index) {
                break;
            }
            m_turn.push_back(*index);
        }
        if (m_turn.empty()) {
            return;
        }
        sent += m_turn.size();
        if (!sendTurn()) {
            return;
        }
        now = Clock::now();
    }
}

// The turn in batches: a batch cut short goes on from the request that did not leave, told
// apart one by one (sendOne) when its error is known.
bool Sweeper::sendTurn()
{
    std::size_t from = 0;
    while (from < m_turn.size()) {
        const auto at = Clock::now();
        const BatchSent batch = sendMany(from);
        for (std::size_t i = 0; i < batch.sent; ++i) {
            markSent(m_turn[from + i], at);
        }
        from += batch.sent;
        if (from >= m_turn.size() || batch.error == 0 || batch.error == EINTR) {
            continue;
        }
        const std::uint32_t index = m_turn[from];
        if (!sendOne(index, batch.error, at)) {
            // It waits for room (m_retryIndex), and what follows it waits too.
            m_turn.erase(m_turn.begin(), m_turn.begin() + static_cast<long>(from) + 1);
            return false;
        }
        ++from;
    }
    m_turn.clear();
    return true;
}

BatchSent Sweeper::sendMany(std::size_t from)
{
    const std::size_t count = m_turn.size() - from;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t index = m_turn[from + i];
        m_turnRequests[i] = echoRequest(m_id, sequence(index), cookie(index));
        m_turnTo[i].s_addr = htonl(m_addresses[index]);
    }
    const std::span<const EchoRequest> requests(m_turnRequests.data(), count);
    const std::span<const in_addr> to(m_turnTo.data(), count);
    if (m_sendMany) {
        return m_sendMany(m_fd, requests, to);
    }
    BatchSent batch;
    for (; batch.sent < count; ++batch.sent) {
        if (m_send(m_fd, requests[batch.sent], to[batch.sent]) < 0) {
            batch.error = errno;
            break;
        }
    }
    return batch;
}

bool Sweeper::sendOne(std::uint32_t index, int firstError, Clock::time_point firstSent)
{
    in_addr to{};
    to.s_addr = htonl(m_addresses[index]);
    const EchoRequest request = echoRequest(m_id, sequence(index), cookie(index));
    Clock::time_point sent;
    int err = 0;
    for (int attempt = 1;; ++attempt) {
        if (firstError != 0) {
            // The batch's try.
            sent = firstSent;
            err = std::exchange(firstError, 0);
        } else if (sent = Clock::now(); m_send(m_fd, request, to) >= 0) {
            err = 0;
            break;
        } else {
            err = errno;
        }
        if (err == EINTR) {
            --attempt;
            continue;
        }
        if (err == ENOBUFS || err == EAGAIN || err == EWOULDBLOCK) {
            break;
        }
        if (m_kind != SocketKind::Datagram || attempt >= kPendingErrorTries) {
            break;
        }
    }
    if (err == ENOBUFS || err == EAGAIN || err == EWOULDBLOCK) {
        // The neighbour table is full (its entries for hosts that do not answer go after
        // about 3 s), or the send buffer is: wait a little, with everything else, and try
        // again; when that does not help, the probe could not be sent.
        if (!m_retrying || m_retryIndex != index) {
            m_retrying = true;
            m_retryIndex = index;
            m_retries = 0;
        }
        if (m_retries < kFullTableRetries) {
            m_retryAt = sent + kFullTablePause * (1 << m_retries);
            ++m_retries;
            return false;
        }
        m_retrying = false;
        finish(index, codes::NoResources, sent);
        return true;
    }
    m_retrying = false;
    if (err != 0) {
        finish(index, codeFromErrno(err), sent);
        return true;
    }
    markSent(index, sent);
    return true;
}

void Sweeper::markSent(std::uint32_t index, Clock::time_point at)
{
    Record& r = m_records[index];
    r.state = State::Sent;
    r.sent = ticks(at);
    m_policy->sent(index, at);
}

void Sweeper::finish(std::uint32_t index, std::int32_t code, Clock::time_point at)
{
    Record& r = m_records[index];
    r.error = code;
    r.micros = code == codes::Success ? wholeMicroseconds(at - timeOf(r.sent)) : 0;
    r.state = State::Done;
    ++m_done;
    m_policy->settled(index, code == codes::Success, timeOf(r.sent), at);
    if (code == codes::Success) {
        ++m_answered;
        if (m_names) {
            m_names->add(index);
        }
    }
}

void Sweeper::readPackets()
{
    readQueued(
        m_fd, m_batch,
        [this](const PacketBatch& batch, unsigned got) {
            for (unsigned i = 0; i < got; ++i) {
                if (batch.truncated(i)) {
                    continue;
                }
                EchoAnswerOf answer;
                if (answerOfPacket(m_kind, batch.packet(i), batch.length(i), batch.source(i),
                                   answer)) {
                    take(answer, batch.receivedAt(i));
                }
            }
        },
        [this] {
            // On a datagram socket the error queue says which request the error is about;
            // raw sockets get their errors as packets.
            if (m_kind == SocketKind::Datagram) {
                readErrorQueue();
            }
        });
}

void Sweeper::readErrorQueue()
{
    while (nextQueuedError(m_fd, m_queued)) {
        take(answerOfQuote(m_queued.quoted), Clock::now());
    }
}

// The probe whose sequence a reply or an error carries: every probe of a run has its own.
void Sweeper::take(const EchoAnswerOf& answer, Clock::time_point at)
{
    const std::uint32_t index =
        static_cast<std::uint16_t>(answer.request.sequence - m_sequenceBase);
    in_addr dest{};
    if (index < m_records.size()) {
        dest.s_addr = htonl(m_addresses[index]);
    }
    if (index >= m_records.size() || m_records[index].state != State::Sent ||
        !answerMatches(answer, m_kind, m_id, dest, cookie(index))) {
        return;
    }
    finish(index, answer.code, at);
}

// A destination whose address resolution has failed ends the wait of every probe to it
// that had left by then: its request was queued on that resolution and dropped with it.
void Sweeper::readNeighbourEvents()
{
    for (;;) {
        in_addr failed{};
        const NeighbourEvents::Event event = m_events.next(failed);
        if (event == NeighbourEvents::Event::None) {
            return;
        }
        if (event == NeighbourEvents::Event::Lost) {
            m_policy->forEachWaiting([this](std::uint32_t i) { m_records[i].doubtful = true; });
            continue;
        }
        if (event != NeighbourEvents::Event::Failed) {
            continue;
        }
        const std::uint32_t address = ntohl(failed.s_addr);
        auto [first, last] = std::equal_range(
            m_byAddress.begin(), m_byAddress.end(), std::make_pair(address, std::uint32_t{0}),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        const bool waiting = std::any_of(first, last, [this](const auto& p) {
            return m_records[p.second].state == State::Sent;
        });
        if (!waiting) {
            continue;
        }
        // The event may be older than our requests.
        const bool failedStill = resolutionStillFailed(m_query.state(failed));
        const auto at = Clock::now();
        for (auto p = first; p != last; ++p) {
            if (m_records[p->second].state != State::Sent) {
                continue;
            }
            if (failedStill) {
                finish(p->second, codes::DestHostUnreachable, at);
            } else {
                m_records[p->second].doubtful = true;
            }
        }
    }
}

// Each try waits its own time from its own send (sweeppolicy.h); a still silent address
// with tries left goes again, at the pace of its kind.
void Sweeper::expire(Clock::time_point cutoff)
{
    m_policy->expire(
        cutoff, [this](std::uint32_t index) { return verdictAfterTimeOut(index); },
        [this, cutoff](std::uint32_t index, std::int32_t code) { finish(index, code, cutoff); });
}

// The share of answers fell in the middle of the sweep, and its pace with it: once a run,
// on standard error through the caller.
void Sweeper::tellFall(const PathPace::Fall& fall)
{
    if (m_toldFall || !m_options.notice) {
        return;
    }
    m_toldFall = true;
    const auto percent = [](double share) { return std::to_string(std::lround(share * 100)); };
    m_options.notice("answers fell from " + percent(fall.bestShare) + " % to " +
                     percent(fall.share) +
                     " % of the requests: the path likely limits its echo replies; the sweep "
                     "slowed down to " +
                     std::to_string(std::lround(fall.rate)) +
                     " requests a second" +
                     (m_options.retries > 0 ? ", and tries the silent addresses again" : ""));
}

// No answer in time. Unless the neighbour table's events have said everything there was
// to say, the table itself has the verdict.
std::int32_t Sweeper::verdictAfterTimeOut(std::uint32_t index)
{
    if (!m_records[index].doubtful && m_events.fd() >= 0) {
        return codes::TimedOut;
    }
    in_addr dest{};
    dest.s_addr = htonl(m_addresses[index]);
    return net::verdictAfterTimeOut(m_query.state(dest));
}

Clock::time_point Sweeper::nextWake(Clock::time_point now)
{
    if (m_classified < m_addresses.size()) {
        return now; // routes still to ask
    }
    Clock::time_point wake = m_nextProgress;
    if (m_retrying) {
        wake = std::min(wake, m_retryAt);
    } else if (const auto due = m_policy->nextDue(now)) {
        wake = std::min(wake, *due);
    }
    if (const auto deadline = m_policy->nextDeadline()) {
        wake = std::min(wake, *deadline);
    }
    return std::max(wake, now);
}

void Sweeper::reportProgress(Clock::time_point now, bool last)
{
    if (!last && now < m_nextProgress) {
        return;
    }
    m_nextProgress = now + kProgressEvery;
    if (m_options.progress) {
        m_options.progress(m_done, m_answered);
    }
}

std::vector<PingResult> Sweeper::results()
{
    std::vector<std::pair<std::uint32_t, std::string>> names;
    if (m_names) {
        names = m_names->finish();
    }
    // The results' texts take most of the room a sweep needs: what only the run needed
    // goes first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(m_byAddress);
    std::vector<std::uint32_t>().swap(m_order);
    m_policy.reset();
    std::vector<PingResult> out(m_addresses.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].host = dotted(m_addresses[i]);
        out[i].error = m_records[i].error;
        // Whole milliseconds are the truncated microseconds, as wholeMilliseconds makes them.
        out[i].time = m_records[i].micros / 1000;
        out[i].rttMicros = m_records[i].micros;
    }
    for (auto& [index, name] : names) {
        out[index].hostname = std::move(name);
    }
    return out;
}

// Every probe that answered or timed out, from what the neighbour table did while the
// sweep ran.
void Sweeper::lookAtLink(std::vector<PingResult>& out)
{
    m_link->readTable();
    std::vector<std::uint32_t> unsettled;
    const auto look = [&](std::uint32_t i) {
        const Record& r = m_records[i];
        in_addr dest{};
        dest.s_addr = htonl(m_addresses[i]);
        LinkFinding found = m_link->find(dest, r.error == codes::Success);
        out[i].mac = std::move(found.mac);
        out[i].present = found.present;
        return found.unsettled;
    };
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        const std::int32_t error = m_records[i].error;
        if ((error == codes::Success || error == codes::TimedOut) && look(i)) {
            unsettled.push_back(i);
        }
    }
    const auto until = Clock::now() + kLateConfirmation;
    while (!unsettled.empty() && Clock::now() < until) {
        std::this_thread::sleep_for(kLateConfirmationStep);
        std::erase_if(unsettled, [&](std::uint32_t i) { return !look(i); });
    }
}

} // namespace

Pace onLinkPace(int tableLimit, std::size_t entriesHeld)
{
    // A sweep's own entries in the table: its burst, and one for each host that does not
    // answer, kept in resolution for about 3 s (3 tries a second apart), so about
    // burst + 3 s x rate. With the pace of a default table (256, then 200 a second) that is
    // 856 of its 1,024 entries.
    constexpr std::int64_t kResolutionSeconds = 3;
    constexpr std::int64_t kDefaultFootprint = kSweepBurst + kResolutionSeconds * kDefaultSweepRate;
    const std::int64_t limit = std::max(1, tableLimit);
    // The sweep's entries and those the table already holds stay below 7/8 of its limit:
    // the last eighth is left to the machine's own new neighbours (connections, other
    // programs) while the sweep runs, so that none of them finds the table full. And a
    // table is never used more closely than the default one is by the default pace: a
    // raised table raises the pace in proportion.
    std::int64_t footprint = std::min(limit * kDefaultFootprint / kDefaultNeighbourLimit,
                                      limit * 7 / 8 - static_cast<std::int64_t>(entriesHeld));
    // A table held full: its own collection drops the failed and the oldest entries when
    // it needs room, so a slow pace still finds some.
    footprint = std::max(footprint, limit / 8);
    // Each request to a host on the link is first a broadcast that every host there must
    // look at: never more than the pace of routed requests, however large the table.
    return {static_cast<int>(std::clamp<std::int64_t>(footprint * kSweepBurst / kDefaultFootprint,
                                                      1, kRoutedSweepBurst)),
            static_cast<int>(std::clamp<std::int64_t>(
                footprint * kDefaultSweepRate / kDefaultFootprint, 1, kRoutedSweepRate))};
}

ssize_t sendRequestNow(int fd, const EchoRequest& request, in_addr to)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = to;
    return ::sendto(fd, request.data(), request.size(), MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

BatchSent sendRequestsNow(int fd, std::span<const EchoRequest> requests,
                          std::span<const in_addr> to)
{
    constexpr std::size_t kChunk = kSendsPerTurn; // one turn: one call
    std::array<sockaddr_in, kChunk> addresses;
    std::array<iovec, kChunk> vectors;
    std::array<mmsghdr, kChunk> messages;
    const std::size_t count = std::min(requests.size(), to.size());
    BatchSent batch;
    while (batch.sent < count) {
        const std::size_t n = std::min(kChunk, count - batch.sent);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = batch.sent + i;
            addresses[i] = sockaddr_in{};
            addresses[i].sin_family = AF_INET;
            addresses[i].sin_addr = to[k];
            // sendmmsg only reads the requests.
            vectors[i] = {const_cast<unsigned char*>(requests[k].data()), requests[k].size()};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &addresses[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
        if (sent < 0) {
            batch.error = errno;
            return batch;
        }
        batch.sent += static_cast<std::size_t>(sent);
        if (static_cast<std::size_t>(sent) < n) {
            return batch; // the next one's error is not told
        }
    }
    return batch;
}

std::vector<PingResult> sweepWith(const std::vector<std::uint32_t>& addresses,
                                  const SweepOptions& options, const SendRequest& send,
                                  const LookUpName& lookUp, const RouteOf& routeOf,
                                  const SendRequests& sendMany)
{
    Sweeper sweeper(addresses, options, send, sendMany, lookUp, routeOf);
    return sweeper.run();
}

} // namespace tessaly::net
