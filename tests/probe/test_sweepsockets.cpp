// Sweeps on both ICMP socket kinds: the same codes as the workers' probes, exact reply
// matching on the wire, a whole /16 at once, and the user who may use neither socket kind.
// Changes the lab's net.ipv4.ping_group_range, hence a lab of its own.

#include "support/labtools.h"

#include "probe/errorcodes.h"
#include "probe/icmpecho.h"
#include "probe/pingthread.h"
#include "probe/sweep.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using labtools::FakeHost;
using tessaly::PingResult;
using tessaly::net::SocketKind;
namespace codes = tessaly::codes;

namespace {

std::uint32_t address(const std::string& text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
}

std::vector<std::uint32_t> addresses(const std::vector<std::string>& texts)
{
    std::vector<std::uint32_t> out;
    for (const std::string& t : texts) {
        out.push_back(address(t));
    }
    return out;
}

class SweepKinds : public labtools::OnEachSocketKind
{
};

} // namespace

TEST_P(SweepKinds, labHosts_sameCodesAsTheWorkers)
{
    struct Case
    {
        const char* address;
        std::int32_t error;
    };
    const Case cases[] = {
        {"127.0.0.1", codes::Success},
        {"10.2.2.1", codes::Success},
        {"10.2.2.20", codes::TimedOut},             // silent
        {"10.2.2.200", codes::DestHostUnreachable}, // absent: address resolution fails
        {"10.3.3.7", codes::DestHostUnreachable},   // route "unreachable"
        {"192.0.2.1", codes::DestNetUnreachable},   // no route
        {"10.2.2.255", codes::BadDestination},      // broadcast
        {"10.2.2.0", codes::DestHostUnreachable},
        {"127.0.0.1", codes::Success}, // the same address again gets its own probe
        {"10.2.2.20", codes::TimedOut},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        texts.push_back(c.address);
    }
    std::map<std::string, PingResult> workers;
    std::vector<PingResult> swept;
    std::chrono::steady_clock::duration took{};
    std::thread threaded([&] { workers = labtools::scan(texts); });
    {
        const auto start = std::chrono::steady_clock::now();
        swept = tessaly::sweep(addresses(texts));
        took = std::chrono::steady_clock::now() - start;
    }
    threaded.join();

    ASSERT_EQ(swept.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(swept[i].host, texts[i]);
        EXPECT_EQ(swept[i].error, cases[i].error) << codes::errorText(swept[i].error);
        EXPECT_EQ(swept[i].error, workers.at(texts[i]).error) << "the workers' code differs";
        EXPECT_EQ(swept[i].hostname, "");
        if (swept[i].error != codes::Success) {
            EXPECT_EQ(swept[i].time, 0);
        }
    }
    EXPECT_GE(took, 4900ms) << "the silent hosts were given up too early";
    EXPECT_LT(took, 5600ms) << "everything runs within one time-out";

    // Absent hosts end when their address resolution fails, at about 3 s.
    const auto start = std::chrono::steady_clock::now();
    const auto absent = tessaly::sweep(addresses({"10.2.2.210", "10.2.2.211", "127.0.0.1"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4500ms);
    EXPECT_EQ(absent.at(0).error, codes::DestHostUnreachable);
    EXPECT_EQ(absent.at(1).error, codes::DestHostUnreachable);
    EXPECT_EQ(absent.at(2).error, codes::Success);
}

TEST_P(SweepKinds, onlyTheProbesOwnAnswerCounts_andEachAddressGetsOneRequest)
{
    using A = FakeHost::Answer;
    struct Case
    {
        const char* address;
        std::vector<FakeHost::Step> steps;
        std::int32_t error;
        int minTime; // ms
    };
    const Case cases[] = {
        {"10.2.2.91",
         {{20ms, A::ReplyWrongSequence},
          {30ms, A::ReplyWrongPayload},
          {40ms, A::ReplyFromOtherHost},
          {50ms, A::ErrorForOtherProbe},
          {400ms, A::Reply}},
         codes::Success,
         400},
        {"10.2.2.92", {{0ms, A::Reply}}, codes::Success, 0},
        {"10.2.2.93", {{100ms, A::PortUnreachable}}, codes::DestPortUnreachable, 0},
        {"10.2.2.94", {{50ms, A::TimeExceeded}}, codes::TtlExpiredTransit, 0},
    };
    std::map<std::string, std::vector<FakeHost::Step>> script;
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        script[c.address] = c.steps;
        texts.push_back(c.address);
    }
    FakeHost host(script);
    if (!host.ok()) {
        GTEST_SKIP() << "no lab link lab1 to answer on";
    }
    const auto results = tessaly::sweep(addresses(texts));
    ASSERT_EQ(results.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(results[i].error, cases[i].error) << codes::errorText(results[i].error);
        EXPECT_GE(results[i].time, cases[i].minTime) << "took an answer meant for another";
        EXPECT_LT(results[i].time, 1500);
        // The precise time is the same span: the whole milliseconds are its own.
        EXPECT_EQ(results[i].time, results[i].rttMicros / 1000) << results[i].rttMicros << " us";
    }
    std::map<std::string, std::vector<std::size_t>> sizes;
    for (const FakeHost::Request& r : host.requests()) {
        sizes[r.destination].push_back(r.icmpBytes);
    }
    for (const std::string& a : texts) {
        EXPECT_EQ(sizes[a], std::vector<std::size_t>{40}) << a; // 8-byte header, 32 bytes
    }
    EXPECT_EQ(sizes.size(), texts.size()) << "requests to addresses nobody probed";
}

TEST_P(SweepKinds, aReplyAfterTheProbesFiveSeconds_isATimeOut)
{
    // The fake host answers one request after the other, so this one has a host of its own.
    FakeHost host({{"10.2.2.95", {{5300ms, FakeHost::Answer::Reply}}}});
    if (!host.ok()) {
        GTEST_SKIP() << "no lab link lab1 to answer on";
    }
    const auto results = tessaly::sweep(addresses({"10.2.2.95"}));
    EXPECT_EQ(results.at(0).error, codes::TimedOut) << codes::errorText(results.at(0).error);
    EXPECT_EQ(results.at(0).time, 0);
}

// Replies that come late, twice, or after their probe has had its answer, while other
// probes still wait: two a second, so the probes' waits overlap and end one by one (at
// 5.0, 5.5, 6.0 and 6.5 s). Each host is answered by a fake host of its own.
TEST_P(SweepKinds, lateDoubleAndUnwantedReplies_amongSeveralWaitingProbes)
{
    using A = FakeHost::Answer;
    struct Case
    {
        const char* address;
        std::vector<FakeHost::Step> steps;
        std::int32_t error;
        int minTime; // ms
        int belowTime;
    };
    const Case cases[] = {
        // Its reply comes when its own wait is over, while the last probe still waits.
        {"10.2.2.95", {{5300ms, A::Reply}}, codes::TimedOut, 0, 1},
        // Twice: the first one counts.
        {"10.2.2.96", {{100ms, A::Reply}, {300ms, A::Reply}}, codes::Success, 100, 300},
        // An error first, then a reply for a probe that no longer waits.
        {"10.2.2.97", {{50ms, A::PortUnreachable}, {150ms, A::Reply}}, codes::DestPortUnreachable,
         0, 1},
        // Answered late in its own wait, after the first probe's late reply.
        {"10.2.2.98", {{4500ms, A::Reply}}, codes::Success, 4500, 5000},
    };
    std::vector<std::unique_ptr<FakeHost>> hosts;
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        hosts.push_back(std::make_unique<FakeHost>(
            std::map<std::string, std::vector<FakeHost::Step>>{{c.address, c.steps}}));
        if (!hosts.back()->ok()) {
            GTEST_SKIP() << "no lab link lab1 to answer on";
        }
        texts.push_back(c.address);
    }
    tessaly::SweepOptions options;
    options.rate = 2;
    const auto results = tessaly::sweep(addresses(texts), options);
    ASSERT_EQ(results.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(results[i].error, cases[i].error) << codes::errorText(results[i].error);
        EXPECT_GE(results[i].time, cases[i].minTime);
        EXPECT_LT(results[i].time, cases[i].belowTime);
    }
}

TEST_P(SweepKinds, moreThanAWholeSlash16BesideForeignEchoes_everyProbeGetsItsOwnReply)
{
    // 127.0.0.0/16 in one run uses every sequence number once; the 256 addresses after it
    // go in a second run. A ping -f beside it puts other echoes on the same sockets' way.
    labtools::BackgroundProcess flood({"ping", "-f", "-q", "127.0.0.1"});
    std::vector<std::uint32_t> sweep;
    for (std::uint32_t a = address("127.0.0.0"); a <= address("127.1.0.255"); ++a) {
        sweep.push_back(a);
    }
    std::size_t lastDone = 0;
    tessaly::SweepOptions options;
    options.progress = [&](std::size_t done, std::size_t) { lastDone = done; };
    const auto results = tessaly::sweep(sweep, options);
    ASSERT_EQ(results.size(), sweep.size());
    EXPECT_EQ(lastDone, sweep.size());
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        const PingResult& r = results[i];
        const std::uint32_t a = sweep[i];
        const std::string text = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) +
                                 "." + std::to_string((a >> 8) & 255) + "." +
                                 std::to_string(a & 255);
        ASSERT_EQ(r.host, text);
        if (r.error != codes::Success && failed.size() < 10) {
            failed.push_back(r.host + ": " + std::to_string(r.error));
        }
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " failed, first " << failed.front();
}

INSTANTIATE_TEST_SUITE_P(Lab, SweepKinds, ::testing::ValuesIn(labtools::kSocketKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SweepAbsentHosts, aWholeNetworkReadsUnreachableAsSoonAsResolutionFails)
{
    TESSALY_REQUIRE_LAB();
    // They all fail address resolution at about the same moment, 3 s after the send. The
    // kernel rate-limits the host-unreachable errors it sends itself; here the limit lets
    // next to none through, so that only what the neighbour table says can end the
    // probes before their 5 s are up. A silent host beside them keeps the sweep going.
    labtools::Sysctl perSecond("/proc/sys/net/ipv4/icmp_msgs_per_sec", "1");
    labtools::Sysctl burst("/proc/sys/net/ipv4/icmp_msgs_burst", "1");
    if (!perSecond.ok() || !burst.ok()) {
        GTEST_SKIP() << "cannot set the lab's ICMP rate limit";
    }
    EXPECT_EQ(std::system("ip -4 neigh flush to 10.2.2.128/25 dev lab0"), 0);
    std::vector<std::uint32_t> sweep{address("10.2.2.61")};
    for (std::uint32_t a = address("10.2.2.128"); a <= address("10.2.2.254"); ++a) {
        sweep.push_back(a);
    }
    std::chrono::steady_clock::duration absentDoneAt{};
    const auto start = std::chrono::steady_clock::now();
    tessaly::SweepOptions options;
    options.progress = [&](std::size_t done, std::size_t) {
        if (done == sweep.size() - 1 && absentDoneAt == absentDoneAt.zero()) {
            absentDoneAt = std::chrono::steady_clock::now() - start;
        }
    };
    const auto results = tessaly::sweep(sweep, options);
    ASSERT_EQ(results.size(), sweep.size());
    EXPECT_EQ(results[0].error, codes::TimedOut);
    for (std::size_t i = 1; i < sweep.size(); ++i) {
        EXPECT_EQ(results[i].error, codes::DestHostUnreachable) << results[i].host;
    }
    EXPECT_GT(absentDoneAt, absentDoneAt.zero()) << "the absent hosts were told only at 5 s";
    EXPECT_LT(absentDoneAt, 4500ms);
}

// Runs without raw sockets, as a child of the test below.
TEST(SweepNoPermissionChild, everyAddressGetsTheDistinctCode)
{
    if (!labtools::isChild("nopermission")) {
        GTEST_SKIP() << "runs only as the child of SweepNoPermission.everyResultSaysSo";
    }
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    tessaly::SweepOptions options;
    options.progress = [&](std::size_t done, std::size_t answered) {
        progress.emplace_back(done, answered);
    };
    const auto results = tessaly::sweep(addresses({"127.0.0.1", "10.2.2.1", "10.3.3.1"}), options);
    ASSERT_EQ(results.size(), 3u);
    for (const PingResult& r : results) {
        EXPECT_EQ(r.error, codes::IcmpNotPermitted) << r.host;
        EXPECT_EQ(r.time, 0);
    }
    EXPECT_EQ(results[1].host, "10.2.2.1");
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{3, 0}}));
}

TEST(SweepNoPermission, everyResultSaysSo)
{
    TESSALY_REQUIRE_LAB();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to change ping_group_range and to drop CAP_NET_RAW";
    }
    labtools::GroupRange range("1 0"); // no group may use ICMP datagram sockets
    ASSERT_TRUE(range.ok());
    const auto child =
        labtools::runChildTest("SweepNoPermissionChild.everyAddressGetsTheDistinctCode",
                               "nopermission", labtools::withoutRawSockets);
    EXPECT_TRUE(child.exitedWith(0)) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}
