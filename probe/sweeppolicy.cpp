#include "probe/sweeppolicy.h"

#include "probe/errorcodes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaly::net {

namespace {

using Duration = SweepClock::duration;

Duration secondsOf(double s)
{
    // Rounded up: a request is never due before its time.
    return Duration(static_cast<Duration::rep>(std::ceil(s * static_cast<double>(Duration::period::den) /
                                                         static_cast<double>(Duration::period::num))));
}

} // namespace

Pacer::Pacer(int burst, double rate, int catchUp)
    : m_paced(true), m_rate(std::max(rate, 0.001)), m_catchUp(std::max(1, catchUp)),
      m_burstLeft(std::max(1, burst))
{
}

SweepClock::time_point Pacer::due(std::int64_t count) const
{
    return m_from + secondsOf(static_cast<double>(count) / m_rate);
}

SweepClock::time_point Pacer::dueAt(SweepClock::time_point now) const
{
    if (!m_paced || m_burstLeft > 0) {
        return now;
    }
    return std::max(now, due(m_count));
}

void Pacer::sent(SweepClock::time_point now)
{
    if (!m_paced) {
        return;
    }
    if (m_burstLeft > 0) {
        --m_burstLeft;
        m_from = now;
        m_count = 1;
        return;
    }
    // Late by more than catchUp - 1 intervals: the schedule moves on, so that this request
    // and at most catchUp - 1 more leave now.
    const Duration allowed = secondsOf(static_cast<double>(m_catchUp - 1) / m_rate);
    if (now - due(m_count) > allowed) {
        m_from = now - allowed;
        m_count = 0;
    }
    ++m_count;
}

void Pacer::setRate(double rate)
{
    rate = std::max(rate, 0.001);
    if (m_paced && m_burstLeft == 0 && m_count > 0) {
        m_from = due(m_count - 1);
        m_count = 1;
    }
    m_rate = rate;
}

PathPace::PathPace(double start, double floor, double cap)
    : m_rate(std::clamp(start, std::min(floor, cap), cap)), m_floor(std::min(floor, cap)),
      m_cap(cap)
{
}

std::uint16_t PathPace::sent(SweepClock::time_point at)
{
    if (m_closed) {
        return 0;
    }
    if (!m_open) {
        m_open = true;
        m_from = at;
        m_sent = 0;
        m_answered = 0;
        m_sample = static_cast<std::uint16_t>(m_sample == 0xffff ? 1 : m_sample + 1);
    }
    ++m_sent;
    m_to = at;
    m_closed = m_sent >= kPathSample;
    return m_sample;
}

void PathPace::answered(std::uint16_t sample, SweepClock::time_point sentAt,
                        SweepClock::time_point at)
{
    m_rtt = std::max(m_rtt, std::min<Duration>(at - sentAt, std::chrono::seconds(1)));
    // Counted by the sample's number, not by the time of the send: requests of one batch
    // leave at one moment, some in the sample and some after it.
    if (m_open && sample != 0 && sample == m_sample) {
        ++m_answered;
    }
}

std::optional<double> PathPace::update(SweepClock::time_point now, std::optional<Fall>& fall)
{
    fall.reset();
    // A sample is judged once its answers had a few round trips to come back.
    const Duration lag = std::clamp<Duration>(4 * m_rtt, std::chrono::milliseconds(10),
                                              std::chrono::seconds(1));
    if (!m_closed || now < m_to + lag) {
        return std::nullopt;
    }
    m_open = false;
    m_closed = false;
    const double n = static_cast<double>(m_sent);
    const double share = static_cast<double>(m_answered) / n;
    const double before = m_rate;
    if (m_bestSent == 0) {
        m_bestShare = share;
        m_bestSent = m_sent;
        m_rate = std::clamp(m_rate * 1.5, m_floor, m_cap);
    } else {
        const double ref = m_bestShare;
        // Below what the path gave by more than chance makes: three standard deviations of
        // the share of a sample this size.
        const double deviation = std::sqrt(std::max(ref * (1 - ref), 0.01) / n);
        const bool low = share < ref - 3 * deviation;
        // Too few answers to tell (a sparse block): the share tells nothing.
        const bool enough = ref * n >= 8;
        if (enough && low && share < kFallShare * ref) {
            // The path answers at about rate x share / ref: a little under that.
            m_rate = std::clamp(0.9 * m_rate * share / ref, m_floor, m_cap);
            m_fallen = true;
            fall = Fall{ref, share, m_rate};
        } else if (enough && low) {
            // Slipping: a little slower, and the share it gave is not what the path gives.
            m_rate = std::clamp(m_rate * 0.93, m_floor, m_cap);
        } else {
            m_rate = std::clamp(m_rate * (m_fallen ? 1.03 : 1.5), m_floor, m_cap);
            // What the path gives: up at once, down slowly, so that a share that slips a
            // little at each step is still seen to slip.
            m_bestShare = share > ref ? share : 0.95 * ref + 0.05 * share;
        }
    }
    if (m_rate == before) {
        return std::nullopt;
    }
    return m_rate;
}

SweepClock::duration tryWait(int tryIndex, SweepClock::duration first,
                             std::optional<SweepClock::duration> largestRoundTrip)
{
    if (tryIndex <= 0) {
        return first;
    }
    Duration wait = largestRoundTrip
                        ? std::max<Duration>(3 * *largestRoundTrip, kRetryWaitFloor)
                        : Duration(kRetryWaitUnmeasured);
    for (int i = 1; i < tryIndex && wait < first; ++i) {
        wait += wait / 2;
    }
    return std::min(wait, first);
}

std::vector<std::uint32_t> mixedOrder(std::uint32_t count, std::uint64_t seed)
{
    std::vector<std::uint32_t> order(count);
    if (count <= 2) {
        std::iota(order.begin(), order.end(), 0U);
        return order;
    }
    const std::uint64_t n = count;
    auto a = static_cast<std::uint64_t>(static_cast<double>(n) * 0.6180339887498949);
    a = std::max<std::uint64_t>(a, 1);
    while (std::gcd(a, n) != 1) {
        ++a;
    }
    const std::uint64_t b = seed % n;
    for (std::uint64_t i = 0; i < n; ++i) {
        order[i] = static_cast<std::uint32_t>((a * i + b) % n);
    }
    return order;
}

SweepPolicy::SweepPolicy(std::size_t count, const Settings& settings, SweepClock::time_point)
    : m_settings(settings), m_state(count)
{
    if (settings.rate > 0) {
        // A given rate is a cap for every kind, without a first burst: request k never
        // leaves before k / rate after the first, and a late turn sends at most kLateBurst
        // of what fell due, so that a busy machine keeps the rate without a burst.
        for (Queue& q : m_queues) {
            q.pacer = Pacer(1, settings.rate, kLateBurst);
        }
        m_path.emplace(settings.rate, std::min(kRoutedMinRate, settings.rate), settings.rate);
    } else {
        m_queues[Routed].pacer = Pacer(kRoutedStartBurst, kRoutedStartRate, kLateBurst);
        m_path.emplace(kRoutedStartRate, kRoutedMinRate, kRoutedMaxRate);
    }
}

void SweepPolicy::paceOnLink(int burst, int rate)
{
    if (m_settings.rate == 0) {
        m_queues[OnLink].pacer = Pacer(burst, rate, kLateBurst);
    }
}

bool SweepPolicy::onLinkPaced() const
{
    return m_queues[OnLink].pacer.paced();
}

void SweepPolicy::add(std::uint32_t index, Kind kind)
{
    State& s = m_state[index];
    // With a rate, one queue and one pace for every address, whose answers the pace follows.
    s.kind = m_settings.rate > 0 ? Routed : kind;
    s.queued = true;
    m_queues[s.kind].first.push_back(index);
}

std::optional<std::uint32_t> SweepPolicy::take(SweepClock::time_point now)
{
    for (Queue& q : m_queues) {
        for (auto* d : {&q.retries, &q.first}) {
            while (!d->empty() && m_state[d->front()].done) {
                d->pop_front();
            }
        }
        if (q.empty() || now < q.pacer.dueAt(now)) {
            continue;
        }
        auto& from = q.retries.empty() ? q.first : q.retries;
        const std::uint32_t index = from.front();
        from.pop_front();
        q.pacer.sent(now);
        m_state[index].queued = false;
        return index;
    }
    return std::nullopt;
}

std::optional<SweepClock::time_point> SweepPolicy::nextDue(SweepClock::time_point now) const
{
    std::optional<SweepClock::time_point> due;
    for (const Queue& q : m_queues) {
        if (!q.empty()) {
            const auto at = q.pacer.dueAt(now);
            due = due ? std::min(*due, at) : at;
        }
    }
    return due;
}

void SweepPolicy::sent(std::uint32_t index, SweepClock::time_point at)
{
    State& s = m_state[index];
    const Deadline d{at + tryWait(s.tries, m_settings.echoLimit, m_largestRoundTrip), index,
                     s.tries};
    ++s.tries;
    s.waiting = true;
    if (d.tryIndex == 0) {
        m_firstDeadlines.push_back(d);
        if (s.kind == Routed && m_path) {
            s.sample = m_path->sent(at);
        }
    } else {
        m_retryDeadlines.push(d);
    }
}

void SweepPolicy::settled(std::uint32_t index, bool answered, SweepClock::time_point sentAt,
                          SweepClock::time_point at)
{
    State& s = m_state[index];
    s.done = true;
    s.waiting = false;
    if (!answered) {
        return;
    }
    const Duration rtt = at - sentAt;
    if (rtt >= Duration::zero() && rtt < m_settings.echoLimit) {
        m_largestRoundTrip = std::max(m_largestRoundTrip.value_or(Duration::zero()), rtt);
    }
    if (s.tries == 1 && s.kind == Routed && m_path) {
        m_path->answered(s.sample, sentAt, at);
    }
}

void SweepPolicy::skipStale()
{
    while (!m_firstDeadlines.empty() && !current(m_firstDeadlines.front())) {
        m_firstDeadlines.pop_front();
    }
    while (!m_retryDeadlines.empty() && !current(m_retryDeadlines.top())) {
        m_retryDeadlines.pop();
    }
}

std::optional<SweepClock::time_point> SweepPolicy::nextDeadline()
{
    skipStale();
    std::optional<SweepClock::time_point> at;
    if (!m_firstDeadlines.empty()) {
        at = m_firstDeadlines.front().at;
    }
    if (!m_retryDeadlines.empty()) {
        at = at ? std::min(*at, m_retryDeadlines.top().at) : m_retryDeadlines.top().at;
    }
    return at;
}

void SweepPolicy::expire(SweepClock::time_point cutoff,
                         const std::function<std::int32_t(std::uint32_t)>& verdict,
                         const std::function<void(std::uint32_t, std::int32_t)>& finalTimeOut)
{
    for (;;) {
        skipStale();
        const bool first = !m_firstDeadlines.empty() &&
                           (m_retryDeadlines.empty() ||
                            m_firstDeadlines.front().at <= m_retryDeadlines.top().at);
        if (!first && m_retryDeadlines.empty()) {
            return;
        }
        const Deadline d = first ? m_firstDeadlines.front() : m_retryDeadlines.top();
        if (d.at > cutoff) {
            return;
        }
        if (first) {
            m_firstDeadlines.pop_front();
        } else {
            m_retryDeadlines.pop();
        }
        State& s = m_state[d.index];
        s.waiting = false;
        const std::int32_t code = verdict(d.index);
        // Only the still silent are tried again: an address the network gave a verdict on
        // (unreachable, no route) has its fate.
        if (code == codes::TimedOut && s.tries <= m_settings.retries) {
            s.queued = true;
            m_queues[s.kind].retries.push_back(d.index);
        } else {
            s.done = true;
            finalTimeOut(d.index, code);
        }
    }
}

std::optional<PathPace::Fall> SweepPolicy::update(SweepClock::time_point now)
{
    std::optional<PathPace::Fall> fall;
    if (m_path) {
        if (const auto rate = m_path->update(now, fall)) {
            m_queues[Routed].pacer.setRate(*rate);
        }
    }
    return fall;
}

double SweepPolicy::routedRate() const
{
    return m_path ? m_path->rate() : 0;
}

} // namespace tessaly::net
