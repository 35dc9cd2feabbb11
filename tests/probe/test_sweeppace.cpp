// The sweep's pace: when each request leaves, by the kind of its address or a given rate,
// and each probe's own time limit counted from its own send. These tests compare times
// with rates to a fraction of an interval, so they run as the engine is shipped, with
// nothing beside them.

#include "support/labtools.h"
#include "sweeptools.h"

#include "probe/errorcodes.h"
#include "probe/sweep.h"
#include "probe/sweepengine.h"
#include "probe/sweeppolicy.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using sweeptest::address;
using sweeptest::addresses;
using sweeptest::range;
using tessaly::PingResult;
using tessaly::SweepOptions;
namespace codes = tessaly::codes;

namespace {

struct Progress
{
    std::chrono::steady_clock::duration at;
    std::size_t done;
    std::size_t answered;
};

} // namespace

TEST(Sweep, pacedProbes_eachWaitsItsOwnLimitFromItsOwnSend)
{
    TESSALY_REQUIRE_LAB();
    // Silent hosts sent two a second: sends at 0, 0.5, 1.0 and 1.5 s, so the time-outs
    // come one by one at 5.0, 5.5, 6.0 and 6.5 s, not all at one moment.
    const auto silent = addresses({"10.2.2.120", "10.2.2.121", "10.2.2.122", "10.2.2.123"});
    std::vector<Progress> calls;
    const auto start = std::chrono::steady_clock::now();
    const std::thread::id caller = std::this_thread::get_id();
    SweepOptions options;
    options.rate = 2;
    options.progress = [&](std::size_t done, std::size_t answered) {
        EXPECT_EQ(std::this_thread::get_id(), caller) << "progress from another thread";
        calls.push_back({std::chrono::steady_clock::now() - start, done, answered});
    };
    const std::vector<PingResult> results = tessaly::sweep(silent, options);

    ASSERT_EQ(results.size(), silent.size());
    for (const PingResult& r : results) {
        EXPECT_EQ(r.error, codes::TimedOut) << r.host << ": " << codes::errorText(r.error);
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().done, silent.size());
    EXPECT_EQ(calls.back().answered, 0u);
    for (std::size_t k = 1; k <= silent.size(); ++k) {
        const auto first = std::find_if(calls.begin(), calls.end(),
                                        [k](const Progress& p) { return p.done >= k; });
        ASSERT_NE(first, calls.end());
        const auto due = 5000ms + (k - 1) * 500ms;
        SCOPED_TRACE("time-out " + std::to_string(k));
        EXPECT_GE(first->at, due - 20ms) << "given up before its own 5 s";
        EXPECT_LT(first->at, due + 350ms) << "kept waiting past its own 5 s";
    }
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].done, calls[i - 1].done);
        // At most every ~100 ms, and once at the end.
        if (i + 1 < calls.size()) {
            EXPECT_GE(calls[i].at - calls[i - 1].at, 90ms);
        }
    }
}

TEST(Sweep, pacing_loopbackAtOnce_othersAfterABurstAtTheirRate)
{
    TESSALY_REQUIRE_LAB();
    // Sends to the unreachable route and to no route fail at once, so a sweep of them
    // lasts as long as its sending.
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> addresses;
        int rate;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    };
    auto mixed = range("127.0.0.0", 2048);
    for (const auto& other : {range("10.3.3.0", 256), range("192.0.2.0", 64)}) {
        mixed.insert(mixed.end(), other.begin(), other.end());
    }
    const Case cases[] = {
        // 2,048 loopback addresses at once; 320 others: a burst of 256, then 64 at 200/s.
        {"default", mixed, 0, 64 * 1000ms / tessaly::kDefaultSweepRate - 10ms, 3s},
        // Every address at the given rate, loopback too, without a burst.
        {"rate 500", range("127.0.1.0", 100), 500, 99 * 2ms - 10ms, 3s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SweepOptions options;
        options.rate = c.rate;
        const auto start = std::chrono::steady_clock::now();
        const auto results = tessaly::sweep(c.addresses, options);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
        ASSERT_EQ(results.size(), c.addresses.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            const std::uint32_t a = c.addresses[i];
            const std::int32_t expected = (a >> 24) == 127        ? codes::Success
                                          : (a >> 8) == 0x0A0303u ? codes::DestHostUnreachable
                                                                  : codes::DestNetUnreachable;
            ASSERT_EQ(results[i].error, expected) << results[i].host;
        }
    }
}

namespace {

// Sends through the real socket to loopback addresses and fails at once, as a send with no
// route does, to any other; notes when each address's first request left.
class SendRecorder
{
public:
    tessaly::net::SendRequest send()
    {
        return [this](int fd, const tessaly::net::EchoRequest& request, in_addr to) {
            const std::uint32_t a = ntohl(to.s_addr);
            m_sent.try_emplace(a, std::chrono::steady_clock::now());
            if ((a >> 24) == 127) {
                return tessaly::net::sendRequestNow(fd, request, to);
            }
            errno = ENETUNREACH;
            return ssize_t{-1};
        };
    }
    // When the first request to `a` left, from the first request of the sweep on.
    std::chrono::microseconds at(std::uint32_t a) const
    {
        const auto first = std::min_element(m_sent.begin(), m_sent.end(),
                                            [](auto& x, auto& y) { return x.second < y.second; });
        return std::chrono::duration_cast<std::chrono::microseconds>(m_sent.at(a) - first->second);
    }
    std::size_t count() const { return m_sent.size(); }
    // When the first requests to `of` left, from the first request of the sweep on, in the
    // order they left: the sweep sends a block in an order that mixes it.
    std::vector<std::chrono::microseconds> times(const std::vector<std::uint32_t>& of) const
    {
        std::vector<std::chrono::microseconds> out;
        for (const std::uint32_t a : of) {
            out.push_back(at(a));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> m_sent;
};

} // namespace

// A pace that does not divide a second into whole milliseconds: the k-th request leaves
// k / rate seconds after the first, never earlier, and no rounding adds up over a second.
TEST(Sweep, ratesOfUnevenIntervals_requestKLeavesAtKOverRate)
{
    TESSALY_REQUIRE_LAB();
    for (const int rate : {3, 7, 300, 999}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const auto sweep = range("127.0.3.0", static_cast<std::uint32_t>(rate) + 1);
        SendRecorder recorder;
        SweepOptions options;
        options.rate = rate;
        const auto results = tessaly::net::sweepWith(sweep, options, recorder.send());
        ASSERT_EQ(recorder.count(), sweep.size());
        const auto times = recorder.times(sweep);
        for (std::size_t k = 0; k < sweep.size(); ++k) {
            ASSERT_EQ(results[k].error, codes::Success) << results[k].host;
            const std::chrono::microseconds due{static_cast<std::int64_t>(k) * 1'000'000 / rate};
            ASSERT_GE(times[k], due - 1ms) << "request " << k << " left early";
        }
        // The last one a whole second after the first: a late turn makes up a few of what
        // fell due, so a busy machine keeps the rate.
        EXPECT_LT(times.back(), 1500ms);
    }
}

// Loopback addresses go at once, between the others; the others' first burst of 256 is
// theirs alone, and after it they leave at 200 a second.
TEST(Sweep, mixedList_loopbackAtOnceAndTheBurstIsTheOthersAlone)
{
    TESSALY_REQUIRE_LAB();
    const auto loopback = range("127.0.4.0", 300);
    const auto others = range("192.0.2.0", 300);
    std::vector<std::uint32_t> sweep;
    for (std::size_t i = 0; i < 300; ++i) {
        sweep.push_back(loopback[i]);
        sweep.push_back(others[i]);
    }
    SendRecorder recorder;
    const auto results = tessaly::net::sweepWith(sweep, {}, recorder.send());
    ASSERT_EQ(recorder.count(), sweep.size());
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        ASSERT_EQ(results[i].error, i % 2 == 0 ? codes::Success : codes::DestNetUnreachable)
            << results[i].host;
    }
    const auto burst = static_cast<std::size_t>(tessaly::kSweepBurst);
    // At 200 a second, 256 requests would take 1.3 s.
    for (const std::uint32_t a : loopback) {
        ASSERT_LT(recorder.at(a), 200ms) << "a loopback request waited for the pace";
    }
    const auto times = recorder.times(others);
    EXPECT_LT(times[burst - 1], 200ms) << "the burst was cut short";
    const auto interval = std::chrono::microseconds(1'000'000 / tessaly::kDefaultSweepRate);
    // The pace counts from the moment the engine took for the burst's last send; on a busy
    // machine the send itself may be held up after that, which makes the ones after it look
    // early by as much. Half an interval still tells a request that skipped its turn.
    for (std::size_t k = burst; k < others.size(); ++k) {
        ASSERT_GE(times[k] - times[burst - 1],
                  static_cast<long>(k - burst + 1) * interval - interval / 2)
            << "request " << k << " of the others left early";
    }
    EXPECT_LT(times.back() - times[burst - 1], 44 * interval + 250ms);
}

// Addresses through a gateway need no neighbour entry each: after a first burst of
// kRoutedStartBurst they leave at the path's pace, which starts at kRoutedStartRate (and
// grows only with answers, which these sends that fail never get), beside the loopback
// ones; a given rate still sets one pace for everything, without a burst.
TEST(Sweep, routedAddresses_aSmallBurstThenThePathsPace_orTheGivenRate)
{
    TESSALY_REQUIRE_LAB();
    const auto loopback = range("127.0.6.0", 100);
    const auto routed = range("10.20.0.0", 150);
    std::vector<std::uint32_t> sweep = loopback;
    sweep.insert(sweep.end(), routed.begin(), routed.end());
    std::size_t asked = 0;
    const tessaly::net::RouteOf throughGateway = [&asked](in_addr) {
        ++asked;
        return tessaly::net::Route::Gateway;
    };
    const struct
    {
        int rate;
        std::size_t burst;
        std::chrono::microseconds interval;
    } cases[] = {
        {0, static_cast<std::size_t>(tessaly::net::kRoutedStartBurst),
         std::chrono::microseconds(1'000'000 / tessaly::net::kRoutedStartRate)},
        {1000, 1, 1000us}};
    for (const auto& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        SendRecorder recorder;
        SweepOptions options;
        options.rate = c.rate;
        // The routes are asked while the requests leave, not all before the first.
        asked = 0;
        std::optional<std::size_t> askedAtFirstRouted;
        const auto record = recorder.send();
        const tessaly::net::SendRequest send = [&](int fd, const tessaly::net::EchoRequest& r,
                                                   in_addr to) {
            if ((ntohl(to.s_addr) >> 24) != 127 && !askedAtFirstRouted) {
                askedAtFirstRouted = asked;
            }
            return record(fd, r, to);
        };
        const auto results = tessaly::net::sweepWith(sweep, options, send, {}, throughGateway);
        ASSERT_EQ(recorder.count(), sweep.size());
        if (c.rate == 0) {
            EXPECT_EQ(asked, sweep.size() - loopback.size());
            ASSERT_TRUE(askedAtFirstRouted);
            EXPECT_LT(*askedAtFirstRouted, routed.size() / 2)
                << "the first routed request waited for every route";
        } else {
            EXPECT_EQ(asked, 0U) << "one pace for everything needs no route";
        }
        for (std::size_t i = 0; i < sweep.size(); ++i) {
            ASSERT_EQ(results[i].error,
                      i < loopback.size() ? codes::Success : codes::DestNetUnreachable)
                << results[i].host;
        }
        const auto times = recorder.times(routed);
        if (c.rate == 0) {
            for (const std::uint32_t a : loopback) {
                ASSERT_LT(recorder.at(a), 200ms) << "a loopback request waited for the pace";
            }
            EXPECT_LT(times[c.burst - 1], 100ms) << "the burst was cut short";
            // The burst ends at its size: the next one waits most of an interval.
            EXPECT_GE(times[c.burst] - times[c.burst - 1], c.interval / 2)
                << "the burst went past its size";
        }
        // Paced from the burst's last request; with a rate, from the sweep's first one, and
        // the loopback requests (in a mixed order) among the routed ones.
        const auto all = recorder.times(sweep);
        const auto from = c.rate == 0 ? times[c.burst - 1] : all.front();
        const auto& paced = c.rate == 0 ? times : all;
        const std::size_t first = c.rate == 0 ? c.burst - 1 : 0;
        for (std::size_t k = first; k < paced.size(); ++k) {
            ASSERT_GE(paced[k] - from, static_cast<long>(k - first) * c.interval - 1ms)
                << "request " << k << " left early";
        }
        const auto last = static_cast<long>(paced.size() - 1 - first) * c.interval;
        EXPECT_LT(paced.back() - from, last + 500ms);
    }
}
