// Sweeps in the lab with its own socket kind: sends that find no room, batches cut short,
// names, and the order of the results; the on-link pace the neighbour table's room gives.
// When requests leave is in test_sweeppace.cpp; the codes and the reply matching of both
// socket kinds are in test_sweepsockets.cpp.

#include "support/labtools.h"
#include "sweeptools.h"

#include "probe/errorcodes.h"
#include "probe/sweep.h"
#include "probe/sweepengine.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using sweeptest::address;
using sweeptest::addresses;
using sweeptest::range;
using tessaly::PingResult;
using tessaly::SweepOptions;
namespace codes = tessaly::codes;

// The on-link pace by the room of the neighbour table: the default table keeps the pace of
// before, a crowded one slows it, a raised one speeds it up to the routed pace at most.
TEST(SweepPace, onLinkPace_followsTheRoomOfTheNeighbourTable)
{
    const struct
    {
        int limit;
        std::size_t held;
        int burst;
        int rate;
    } cases[] = {
        {1024, 0, 256, 200},    // the default table
        {1024, 40, 256, 200},   // 856 + 40 = 896 = 7/8 of it
        {1024, 100, 238, 185},  // 796 left in the 7/8
        {1024, 1024, 38, 29},   // full: an eighth of it, for what the table drops
        {4096, 0, 256, 800},    // raised four times
        {8192, 6000, 256, 272}, // raised but crowded: 7168 - 6000 = 1168 left
        {65536, 0, 256, 2000},  // never past the routed pace
    };
    for (const auto& c : cases) {
        const tessaly::net::Pace pace = tessaly::net::onLinkPace(c.limit, c.held);
        EXPECT_EQ(pace.burst, c.burst) << c.limit << " entries, " << c.held << " held";
        EXPECT_EQ(pace.rate, c.rate) << c.limit << " entries, " << c.held << " held";
    }
}

// Only the entries the table can neither leave out nor drop count against its limit.
TEST(SweepPace, entriesHeld_leaveOutPermanentFailedAndNoArpEntries)
{
    std::vector<tessaly::net::NeighbourEntry> entries;
    for (const std::uint16_t state : {NUD_REACHABLE, NUD_STALE, NUD_INCOMPLETE, NUD_DELAY,
                                      NUD_PROBE, NUD_PERMANENT, NUD_FAILED, NUD_NOARP, NUD_NONE}) {
        tessaly::net::NeighbourEntry e;
        e.state = state;
        entries.push_back(e);
    }
    EXPECT_EQ(tessaly::net::entriesHeld(entries), 6u);
}

// Names are looked up side by side: a name server that holds every lookup for its
// time-out makes the sweep wait about one time-out. The fake lookup here holds each one
// until as many as a sweep may run are under way at once (or, failing, a minute has passed:
// starting that many threads under ThreadSanitizer on a busy machine has taken over 10 s).
TEST(Sweep, namesLookedUpSideBySide_aSlowServerCostsOneWait)
{
    TESSALY_REQUIRE_LAB();
    const auto sweep = range("127.0.5.0", 300);
    const std::size_t together = std::min(sweep.size(), tessaly::net::kNameThreads);
    ASSERT_GE(together, 256u);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t inFlight = 0;
    std::size_t most = 0;
    bool reached = false;
    bool givenUp = false; // a failing run waits once, not once for every lookup
    const tessaly::net::LookUpName slow = [&](const std::string& address) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++inFlight);
        if (inFlight >= together) {
            reached = true;
            changed.notify_all();
        }
        if (!changed.wait_for(lock, 60s, [&] { return reached || givenUp; })) {
            givenUp = true;
            changed.notify_all();
        }
        --inFlight;
        return "host-" + address + ".lab";
    };
    SweepOptions options;
    options.names = true;
    const auto results =
        tessaly::net::sweepWith(sweep, options, tessaly::net::sendRequestNow, slow);
    EXPECT_TRUE(reached) << "at most " << most << " lookups at once";
    EXPECT_LE(most, tessaly::net::kNameThreads + 1); // the sweep's own thread helps at the end
    ASSERT_EQ(results.size(), sweep.size());
    for (const PingResult& r : results) {
        ASSERT_EQ(r.error, codes::Success) << r.host;
        ASSERT_EQ(r.hostname, "host-" + r.host + ".lab");
    }
}

TEST(Sweep, sendsThatFindNoRoom_areTriedAgainAndThenToldApart)
{
    TESSALY_REQUIRE_LAB();
    // The neighbour table of the whole machine cannot be filled from inside the lab: the
    // failing sends are played here. 127.0.0.5 never finds room, 127.0.0.6 does at the
    // third try; the rest go out as usual.
    std::map<std::uint32_t, int> tries;
    const auto send = [&](int fd, const tessaly::net::EchoRequest& request, in_addr to) {
        const std::uint32_t a = ntohl(to.s_addr);
        const int n = ++tries[a];
        if (a == address("127.0.0.5") || (a == address("127.0.0.6") && n <= 2)) {
            errno = ENOBUFS;
            return ssize_t{-1};
        }
        return tessaly::net::sendRequestNow(fd, request, to);
    };
    const auto sweep = addresses({"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"});
    const auto start = std::chrono::steady_clock::now();
    const auto results = tessaly::net::sweepWith(sweep, {}, send);
    const auto took = std::chrono::steady_clock::now() - start;

    const std::int32_t expected[] = {codes::Success, codes::NoResources, codes::Success,
                                     codes::Success};
    ASSERT_EQ(results.size(), sweep.size());
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        EXPECT_EQ(results[i].error, expected[i])
            << results[i].host << ": " << codes::errorText(results[i].error);
    }
    EXPECT_EQ(tries[address("127.0.0.5")], 1 + tessaly::net::kFullTableRetries);
    EXPECT_EQ(tries[address("127.0.0.6")], 3);
    EXPECT_EQ(tries[address("127.0.0.7")], 1);
    // The pauses give the table time to drop the entries of hosts that do not answer (about
    // 3 s), and the verdict comes without waiting for an echo's time-out.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 4500ms);
}

// A turn of requests goes out in one batch (sendmmsg). A batch cut short goes on from the
// request that did not leave: sent again to learn its error when the batch did not tell
// it, then tried on its own while it finds no room, and the rest of the turn after it in
// one batch. No request leaves twice.
TEST(Sweep, batchCutShort_goesOnFromTheRequestThatDidNotLeave)
{
    TESSALY_REQUIRE_LAB();
    std::vector<std::uint32_t> sweep;
    for (std::uint32_t a = address("127.0.0.1"); a <= address("127.0.0.40"); ++a) {
        sweep.push_back(a);
    }
    const std::uint32_t stuck = address("127.0.0.11");
    std::map<std::uint32_t, int> sent;                        // requests that left, by address
    std::vector<std::vector<std::uint32_t>> batches; // the addresses of each batch
    int stuckTries = 0;
    const tessaly::net::SendRequests sendMany =
        [&](int fd, std::span<const tessaly::net::EchoRequest> req, std::span<const in_addr> to) {
            batches.emplace_back();
            for (const in_addr a : to) {
                batches.back().push_back(ntohl(a.s_addr));
            }
            std::size_t upTo = req.size();
            for (std::size_t i = 0; i < to.size(); ++i) {
                if (ntohl(to[i].s_addr) == stuck) {
                    upTo = i;
                }
            }
            if (upTo == 0) { // the stuck one first: its error is told
                ++stuckTries;
                return tessaly::net::BatchSent{0, ENOBUFS};
            }
            const auto batch = tessaly::net::sendRequestsNow(fd, req.first(upTo), to.first(upTo));
            for (std::size_t i = 0; i < batch.sent; ++i) {
                ++sent[ntohl(to[i].s_addr)];
            }
            return tessaly::net::BatchSent{batch.sent, 0}; // cut short, its error not told
        };
    const auto sendOne = [&](int fd, const tessaly::net::EchoRequest& request, in_addr to) {
        if (ntohl(to.s_addr) == stuck && ++stuckTries <= 2) {
            errno = ENOBUFS;
            return ssize_t{-1};
        }
        ++sent[ntohl(to.s_addr)];
        return tessaly::net::sendRequestNow(fd, request, to);
    };
    const auto results = tessaly::net::sweepWith(sweep, {}, sendOne, {}, {}, sendMany);

    ASSERT_EQ(results.size(), sweep.size());
    for (const PingResult& r : results) {
        EXPECT_EQ(r.error, codes::Success) << r.host << ": " << codes::errorText(r.error);
    }
    for (const std::uint32_t a : sweep) {
        EXPECT_EQ(sent[a], 1) << a - sweep.front();
    }
    EXPECT_EQ(stuckTries, 3); // the batch's try, one alone that found no room, one that left
    // All forty (in the sweep's mixed order), cut short at the stuck one; the stuck one with
    // those after it (its error); then those after it together.
    ASSERT_FALSE(batches.empty());
    ASSERT_EQ(batches[0].size(), sweep.size());
    const auto at = std::find(batches[0].begin(), batches[0].end(), stuck);
    ASSERT_NE(at, batches[0].end());
    std::vector<std::vector<std::uint32_t>> expected{batches[0]};
    if (at != batches[0].begin()) {
        expected.emplace_back(at, batches[0].end());
    }
    if (at + 1 != batches[0].end()) {
        expected.emplace_back(at + 1, batches[0].end());
    }
    EXPECT_EQ(batches, expected);
}

TEST(Sweep, namesOfAnsweredHostsOnly_resultsInTheGivenOrder)
{
    TESSALY_REQUIRE_LAB();
    struct Case
    {
        const char* address;
        std::int32_t error;
        const char* name; // with names
    };
    const Case cases[] = {
        {"127.0.0.4", codes::Success, "amp&lt<q\">.lab"},
        {"127.0.0.2", codes::Success, "gw.lab"},
        {"10.3.3.9", codes::DestHostUnreachable, ""},
        {"127.0.0.9", codes::Success, "Can`t do this"},
        {"127.0.0.2", codes::Success, "gw.lab"}, // twice is the caller's business
        {"127.0.0.1", codes::Success, "localhost"},
        {"192.0.2.7", codes::DestNetUnreachable, ""},
    };
    std::vector<std::uint32_t> sweep;
    for (const Case& c : cases) {
        sweep.push_back(address(c.address));
    }
    for (const bool names : {true, false}) {
        SCOPED_TRACE(names ? "with names" : "without names");
        SweepOptions options;
        options.names = names;
        const auto results = tessaly::sweep(sweep, options);
        ASSERT_EQ(results.size(), sweep.size());
        for (std::size_t i = 0; i < sweep.size(); ++i) {
            EXPECT_EQ(results[i].host, cases[i].address);
            EXPECT_EQ(results[i].error, cases[i].error) << cases[i].address;
            EXPECT_EQ(results[i].hostname, names ? cases[i].name : "") << cases[i].address;
        }
    }
    EXPECT_TRUE(tessaly::sweep({}).empty());
}