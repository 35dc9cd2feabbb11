#pragma once
// What a sweep sends when: the pace of each kind of address, the pace of the routed ones
// following the share of answers, and the retries of the addresses still silent. No
// sockets and no clock of its own: the engine (sweepengine.cpp) tells it what left, what
// was answered and what time it is, and asks it what to send next, so that tests drive it
// with a fake clock and a fake path.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace tessaly::net {

using SweepClock = std::chrono::steady_clock;

// The most requests of a paced kind that leave at one moment once its first burst has gone,
// however late a turn of the engine comes: what fell due meanwhile is not sent in a burst
// that a gateway's reply limit (a few packets of allowance) would cut.
inline constexpr int kLateBurst = 4;

// The pace of routed addresses when no rate is given: it starts at kRoutedStartRate after
// a burst of kRoutedStartBurst, grows while the share of answers holds, up to
// kRoutedMaxRate, and falls when the share does, never below kRoutedMinRate.
inline constexpr int kRoutedStartBurst = 4;
inline constexpr int kRoutedStartRate = 200;
inline constexpr int kRoutedMaxRate = 10000;
inline constexpr int kRoutedMinRate = 20;

// When the requests of one kind may leave: a first burst, then `rate` a second. Request k
// after the burst's last leaves k / rate seconds after it, counted from there so that no
// rounding adds up, and never earlier. A turn that comes late sends what fell due up to
// `catchUp` requests at once; the schedule of the rest moves later.
class Pacer
{
public:
    Pacer() = default; // unpaced: everything at once
    Pacer(int burst, double rate, int catchUp);

    bool paced() const { return m_paced; }
    double rate() const { return m_rate; }
    // When the next request may leave; `now` when it may leave at once.
    SweepClock::time_point dueAt(SweepClock::time_point now) const;
    // A request leaves at `now` (not before dueAt(now)).
    void sent(SweepClock::time_point now);
    // A new rate from the next request on, counted from the last one sent.
    void setRate(double rate);

private:
    SweepClock::time_point due(std::int64_t count) const;

    bool m_paced = false;
    double m_rate = 1;
    int m_catchUp = 1;
    int m_burstLeft = 0;
    bool m_any = false;
    SweepClock::time_point m_from{};
    std::int64_t m_count = 0; // requests due after m_from
};

// The pace of a path that follows its answers. Requests are sent in an order that mixes
// the block (a permutation), so every stretch of first tries samples the block alike, and
// the share of them answered stays as it is unless the path loses them. It is measured over
// samples of kPathSample first tries, each judged once their answers had the time to come
// back (a few round trips). While the share holds the pace grows (fast until the share
// first falls, slowly after); when it falls to kFallShare of the best seen, the pace drops
// to the rate the path answered at, so that a reply limit is met, not passed.
class PathPace
{
public:
    static constexpr int kPathSample = 64;
    static constexpr double kFallShare = 0.7;

    // A change of pace the engine may tell: the share of answers fell, and the pace with it.
    struct Fall
    {
        double bestShare = 0;
        double share = 0;
        double rate = 0; // the new pace
    };

    // `start` requests a second, never more than `cap` nor less than `floor`.
    PathPace(double start, double floor, double cap);

    double rate() const { return m_rate; }
    // A first try left at `at`: the sample it counts in (never 0), or 0 when it counts in
    // none. Requests that leave at one moment (a batch) may fall in a sample or not.
    std::uint16_t sent(SweepClock::time_point at);
    // The first try sent at `sentAt`, counted in `sample`, was answered at `at`.
    void answered(std::uint16_t sample, SweepClock::time_point sentAt, SweepClock::time_point at);
    // Judges the sample whose answers are in by `now`: the new rate when it changed, and
    // whether that was a fall.
    std::optional<double> update(SweepClock::time_point now, std::optional<Fall>& fall);

private:
    double m_rate;
    double m_floor;
    double m_cap;
    bool m_fallen = false;
    double m_bestShare = 0;
    std::int64_t m_bestSent = 0;
    // The sample under way: first tries sent from m_from to m_to.
    bool m_open = false;
    bool m_closed = false;
    SweepClock::time_point m_from{};
    SweepClock::time_point m_to{};
    std::int64_t m_sent = 0;
    std::int64_t m_answered = 0;
    std::uint16_t m_sample = 0; // the number of the sample under way, never 0
    SweepClock::duration m_rtt{}; // the largest round trip measured
};

// How long try `tryIndex` (0 = the first) of an address waits for its answer. The first
// waits `first` (the echo limit); a retry waits from the round trips measured so far, as
// fping backs off: three times the largest one, at least kRetryWaitFloor, growing by half
// at each retry, at most `first`; kRetryWaitUnmeasured when nothing answered yet.
inline constexpr std::chrono::milliseconds kRetryWaitFloor{250};
inline constexpr std::chrono::milliseconds kRetryWaitUnmeasured{500};
SweepClock::duration tryWait(int tryIndex, SweepClock::duration first,
                             std::optional<SweepClock::duration> largestRoundTrip);

// An order that mixes `count` indices: i -> (a * i + b) mod count with a coprime to count
// and near count / golden ratio, so that neighbouring addresses leave far apart.
std::vector<std::uint32_t> mixedOrder(std::uint32_t count, std::uint64_t seed);

// The policy of one sweep: the queues of each kind of address, their pace, the tries of
// each address and when each runs out.
class SweepPolicy
{
public:
    enum Kind : std::uint8_t
    {
        Loopback = 0, // at once
        OnLink = 1,   // the pace of the neighbour table's room (or a given rate)
        Routed = 2,   // the pace of the path
    };

    struct Settings
    {
        int rate = 0;    // a cap on every kind, loopback included; 0: the pace of each kind
        int retries = 0; // more tries of an address still silent
        SweepClock::duration echoLimit = std::chrono::seconds(5);
    };

    SweepPolicy(std::size_t count, const Settings& settings, SweepClock::time_point start);

    // The pace of on-link addresses (from the neighbour table); set before the first of them.
    void paceOnLink(int burst, int rate);
    bool onLinkPaced() const;
    // An address's first try waits in the queue of its kind.
    void add(std::uint32_t index, Kind kind);

    // The next request due at `now`, taken from its queue (loopback first, then the retries
    // of each kind before its first tries); nullopt when none is due.
    std::optional<std::uint32_t> take(SweepClock::time_point now);
    // When the next request falls due (`now` at once); nullopt: nothing waits.
    std::optional<SweepClock::time_point> nextDue(SweepClock::time_point now) const;

    // The try taken for `index` left at `at`.
    void sent(std::uint32_t index, SweepClock::time_point at);
    // `index` has its answer (a reply, when `answered`, or an error): no more tries, and no
    // time-out. `sentAt` is when its last try left.
    void settled(std::uint32_t index, bool answered, SweepClock::time_point sentAt,
                 SweepClock::time_point at);
    // Each address whose try has run out by `cutoff`, in the order of the deadlines: its
    // verdict as a time-out (`verdict`: codes::TimedOut, or what the neighbour table knows).
    // A still silent one (TimedOut) with tries left is queued again; the others are done
    // and go to `finalTimeOut` with their code.
    void expire(SweepClock::time_point cutoff,
                const std::function<std::int32_t(std::uint32_t)>& verdict,
                const std::function<void(std::uint32_t, std::int32_t)>& finalTimeOut);
    // The earliest deadline of a try under way.
    std::optional<SweepClock::time_point> nextDeadline();
    // Every address whose try is under way (sent, not settled, not run out).
    template <typename F> void forEachWaiting(F f) const
    {
        for (std::uint32_t i = 0; i < m_state.size(); ++i) {
            if (m_state[i].waiting) {
                f(i);
            }
        }
    }

    int tries(std::uint32_t index) const { return m_state[index].tries; }
    // Learns from the answers in by `now`; the fall of the routed pace when one happened.
    std::optional<PathPace::Fall> update(SweepClock::time_point now);
    double routedRate() const;

private:
    struct Queue
    {
        Pacer pacer;
        std::deque<std::uint32_t> retries;
        std::deque<std::uint32_t> first;
        bool empty() const { return retries.empty() && first.empty(); }
    };
    struct State
    {
        std::uint8_t tries = 0; // requests sent
        std::uint8_t kind = 0;
        std::uint16_t sample = 0; // the path's sample its first try counts in; 0: none
        bool waiting = false;   // its try is under way
        bool done = false;
        bool queued = false;    // a try waits in its queue
    };
    struct Deadline
    {
        SweepClock::time_point at;
        std::uint32_t index = 0;
        std::uint8_t tryIndex = 0;
        bool operator>(const Deadline& o) const { return at > o.at; }
    };
    bool current(const Deadline& d) const
    {
        return m_state[d.index].waiting && m_state[d.index].tries == d.tryIndex + 1;
    }
    void skipStale();

    Settings m_settings;
    std::vector<State> m_state;
    Queue m_queues[3];
    std::optional<PathPace> m_path;
    // First tries run out in the order they left; retries may wait less, so by a heap.
    std::deque<Deadline> m_firstDeadlines;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> m_retryDeadlines;
    std::optional<SweepClock::duration> m_largestRoundTrip;
};

} // namespace tessaly::net
