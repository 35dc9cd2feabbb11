// Sweeps in the lab with its own socket kind: each probe's own time limit under pacing,
// sends that find no room, names, progress and the order of the results. The codes and
// the reply matching of both socket kinds are in test_sweep_serial.cpp.

#include "support/labtools.h"

#include "probe/errorcodes.h"
#include "probe/sweep.h"
#include "probe/sweepengine.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <thread>

using namespace std::chrono_literals;
using tessaly::PingResult;
using tessaly::SweepOptions;
namespace codes = tessaly::codes;

namespace {

std::uint32_t address(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

std::vector<std::uint32_t> addresses(std::initializer_list<const char*> texts)
{
    std::vector<std::uint32_t> out;
    for (const char* t : texts) {
        out.push_back(address(t));
    }
    return out;
}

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
    const auto range = [](const char* first, std::uint32_t count) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; ++i) {
            out.push_back(address(first) + i);
        }
        return out;
    };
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
