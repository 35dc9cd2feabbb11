// Outcome codes, reply times and reply matching on both ICMP socket kinds, the sockets
// that scans share, absent hosts told by the neighbour table, and the user who may use
// neither socket kind. Changes the lab's net.ipv4.ping_group_range and ICMP rate limit,
// hence a lab of its own.

#include "support/labtools.h"

#include "probe/echochannel.h"
#include "probe/errorcodes.h"
#include "probe/icmpecho.h"
#include "probe/icmpwire.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using labtools::FakeHost;
using tessaly::PingResult;
using tessaly::PingResults;
using tessaly::net::SocketKind;
namespace codes = tessaly::codes;

namespace {

class SocketKinds : public labtools::OnEachSocketKind
{
};

} // namespace

TEST_P(SocketKinds, labHostsGiveTheirCodes)
{
    struct Case
    {
        const char* address;
        std::int32_t error;
        bool atOnce; // the outcome is known without waiting for anything
    };
    const Case cases[] = {
        {"127.0.0.1", codes::Success, true},
        {"10.2.2.1", codes::Success, true},
        {"10.3.3.7", codes::DestHostUnreachable, true}, // route "unreachable"
        {"192.0.2.1", codes::DestNetUnreachable, true}, // no route
        {"172.16.5.5", codes::DestNetUnreachable, true},
        {"10.2.2.20", codes::TimedOut, false}, // silent
        {"10.2.2.21", codes::TimedOut, false},
        {"10.2.2.200", codes::DestHostUnreachable, false}, // absent: the stack gives up
        {"10.2.2.201", codes::DestHostUnreachable, false},
    };
    tessaly::ScanClaims claims;
    std::vector<std::pair<int, tessaly::Ticket>> quick;
    int slot = 10;
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        const tessaly::Ticket t = claims.clear(slot);
        tessaly::TPingThread::start(c.address, slot, t);
        if (c.atOnce) {
            quick.emplace_back(slot, t);
        }
        ++slot;
    }
    EXPECT_TRUE(PingResults::instance().waitAll(quick, 1500ms))
        << "answers and local route failures must not wait for the echo limit";
    ASSERT_TRUE(PingResults::instance().waitAll(claims.claims(), 20s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 4900ms) << "the silent hosts were given up too early";
    EXPECT_LT(took, 8s) << "all probes run at once";

    slot = 10;
    for (const Case& c : cases) {
        const PingResult r = claims.read(slot++);
        SCOPED_TRACE(c.address);
        EXPECT_EQ(r.host, c.address);
        EXPECT_EQ(r.error, c.error) << codes::errorText(r.error);
        EXPECT_EQ(r.hostname, "");
        if (c.error != codes::Success) {
            EXPECT_EQ(r.time, 0);
        }
    }
}

TEST_P(SocketKinds, wholeLoopbackNetworkAtOnce_everyWorkerGetsItsOwnReply)
{
    tessaly::ScanClaims claims;
    for (int n = 0; n <= 255; ++n) {
        tessaly::TPingThread::start("127.0.0." + std::to_string(n), n, claims.clear(n));
    }
    ASSERT_TRUE(PingResults::instance().waitAll(claims.claims(), 30s));
    int underAMillisecond = 0;
    for (int n = 0; n <= 255; ++n) {
        const PingResult r = claims.read(n);
        ASSERT_EQ(r.host, "127.0.0." + std::to_string(n));
        EXPECT_EQ(r.error, codes::Success) << r.host << ": " << codes::errorText(r.error);
        EXPECT_GE(r.time, 0);
        underAMillisecond += r.time == 0 ? 1 : 0;
    }
    // Truncated, not rounded: a loopback echo takes microseconds.
    EXPECT_GT(underAMillisecond, 0);
    EXPECT_TRUE(labtools::workersGone()) << tessaly::runningWorkers() << " still running";
}

TEST_P(SocketKinds, replyTimeIsTheWaitInWholeMilliseconds)
{
    FakeHost host({{"10.2.2.90", {{300ms, FakeHost::Answer::Reply}}}});
    if (!host.ok()) {
        GTEST_SKIP() << "no lab link lab1 to answer on";
    }
    const PingResult r = labtools::scan({"10.2.2.90"}).at("10.2.2.90");
    EXPECT_EQ(r.error, codes::Success);
    EXPECT_GE(r.time, 300);
    EXPECT_LT(r.time, 1500);
    // The precise time is the same span: the whole milliseconds are its own.
    EXPECT_EQ(r.time, r.rttMicros / 1000) << r.rttMicros << " us";
}

// A reply that waits in the socket is timed to when it came in, by the kernel's stamp, not
// to when it was read: both engines read their replies so (readQueued). The kernel starts
// stamping packets as they come in a moment after the first socket asks for it (until then
// it stamps them when they are read), so echoes go one after the other until that holds.
TEST_P(SocketKinds, aReplyLeftUnread_isTimedToItsArrival)
{
    namespace net = tessaly::net;
    const net::EchoSocket s = net::openEchoSocket();
    ASSERT_GE(s.fd, 0) << codes::errorText(s.error);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const auto batch = std::make_unique<net::PacketBatch>();
    std::chrono::steady_clock::duration lead{}; // of the last reply's time over its queueing
    bool timedToArrival = false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (std::uint16_t n = 0; !timedToArrival && std::chrono::steady_clock::now() < end; ++n) {
        const net::EchoRequest request = net::echoRequest(
            s.id, static_cast<std::uint16_t>(s.firstSequence + n), net::cookieOf(s.cookieSeed));
        ASSERT_EQ(::sendto(s.fd, request.data(), request.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(request.size()));
        pollfd readable{s.fd, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 5000), 1);
        const auto queued = std::chrono::steady_clock::now(); // the reply is in by now
        std::vector<std::chrono::steady_clock::time_point> received;
        net::readQueued(
            s.fd, *batch,
            [&](const net::PacketBatch& b, unsigned got) {
                for (unsigned i = 0; i < got; ++i)
                    received.push_back(b.receivedAt(i));
            },
            [] {});
        ASSERT_EQ(received.size(), 1u);
        lead = received[0] - queued;
        timedToArrival = received[0] <= queued;
    }
    ::close(s.fd);
    EXPECT_TRUE(timedToArrival)
        << "timed to its reading, "
        << std::chrono::duration_cast<std::chrono::microseconds>(lead).count()
        << " us after the reply was in";
}

TEST_P(SocketKinds, repliesAndErrorsMeantForOthersAreIgnored)
{
    using A = FakeHost::Answer;
    FakeHost host({{"10.2.2.91",
                    {{20ms, A::ReplyWrongSequence},
                     {30ms, A::ReplyWrongPayload},
                     {40ms, A::ReplyFromOtherHost},
                     {50ms, A::ErrorForOtherProbe},
                     {400ms, A::Reply}}}});
    if (!host.ok()) {
        GTEST_SKIP() << "no lab link lab1 to answer on";
    }
    const PingResult r = labtools::scan({"10.2.2.91"}).at("10.2.2.91");
    EXPECT_EQ(r.error, codes::Success) << codes::errorText(r.error);
    EXPECT_GE(r.time, 400) << "took an answer that was not for this request";
}

TEST_P(SocketKinds, icmpErrorsGiveTheNearestCode)
{
    using A = FakeHost::Answer;
    const std::pair<const char*, std::pair<A, std::int32_t>> cases[] = {
        {"10.2.2.92", {A::TimeExceeded, codes::TtlExpiredTransit}},
        {"10.2.2.93", {A::PortUnreachable, codes::DestPortUnreachable}},
        {"10.2.2.94", {A::HostUnreachable, codes::DestHostUnreachable}},
        {"10.2.2.95", {A::NetUnreachable, codes::DestNetUnreachable}},
        {"10.2.2.96", {A::ParameterProblem, codes::ParameterProblem}},
    };
    std::map<std::string, std::vector<FakeHost::Step>> script;
    std::vector<std::string> addresses;
    for (const auto& [address, answer] : cases) {
        script[address] = {{50ms, answer.first}};
        addresses.push_back(address);
    }
    FakeHost host(script);
    if (!host.ok()) {
        GTEST_SKIP() << "no lab link lab1 to answer on";
    }
    const auto start = std::chrono::steady_clock::now();
    const auto results = labtools::scan(addresses);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "an error must end the wait";
    for (const auto& [address, answer] : cases) {
        const PingResult& r = results.at(address);
        EXPECT_EQ(r.error, answer.second) << address << ": " << codes::errorText(r.error);
        EXPECT_EQ(r.time, 0) << address;
    }
}

TEST_P(SocketKinds, errorsForSomeWorkersNeverReachTheOthers)
{
    // Errors come back while later workers of the same scan are still sending their
    // requests over the same socket.
    std::map<std::string, std::vector<FakeHost::Step>> script;
    std::vector<std::string> addresses;
    for (int n = 20; n < 80; ++n) {
        const std::string address = "10.2.2." + std::to_string(n);
        script[address] = {
            {0ms, n % 2 == 0 ? FakeHost::Answer::HostUnreachable : FakeHost::Answer::Reply}};
        addresses.push_back(address);
    }
    FakeHost host(script);
    if (!host.ok()) {
        GTEST_SKIP() << "no lab link lab1 to answer on";
    }
    for (int round = 0; round < 5; ++round) {
        const auto results = labtools::scan(addresses);
        for (int n = 20; n < 80; ++n) {
            const PingResult& r = results.at("10.2.2." + std::to_string(n));
            EXPECT_EQ(r.error, n % 2 == 0 ? codes::DestHostUnreachable : codes::Success)
                << r.host << " in round " << round;
        }
    }
}

TEST_P(SocketKinds, everyAddressGetsOneRequestOfFortyIcmpBytes)
{
    // The fake host answers at once, so the scan ends as soon as every worker has its
    // reply, and every request sent before that reply is on the lab link.
    std::map<std::string, std::vector<FakeHost::Step>> script;
    std::vector<std::string> addresses;
    for (int n = 40; n < 48; ++n) {
        const std::string address = "10.2.2." + std::to_string(n);
        script[address] = {{0ms, FakeHost::Answer::Reply}};
        addresses.push_back(address);
    }
    FakeHost host(script);
    if (!host.ok()) {
        GTEST_SKIP() << "no lab link lab1 to answer on";
    }
    const auto results = labtools::scan(addresses);
    std::map<std::string, std::vector<std::size_t>> sizes;
    for (const FakeHost::Request& r : host.requests()) {
        sizes[r.destination].push_back(r.icmpBytes);
    }
    for (const std::string& a : addresses) {
        EXPECT_EQ(results.at(a).error, codes::Success) << a;
        // An 8-byte echo header and a 32-byte payload, once.
        EXPECT_EQ(sizes[a], std::vector<std::size_t>{40}) << a;
    }
    EXPECT_EQ(sizes.size(), addresses.size()) << "requests to addresses nobody probed";
}

TEST_P(SocketKinds, loopbackScansBesideForeignEchoTraffic_noReplyIsLost)
{
    // Other programs' echoes reach every raw ICMP socket of the machine, and a second scan
    // runs at the same time on part of the same network. No answering host may read as
    // silent because of them.
    const long repliesBefore = labtools::icmpCounter("InEchoReps");
    labtools::BackgroundProcess flood({"ping", "-f", "-q", "127.0.0.1"});
    if (!flood.running()) {
        GTEST_SKIP() << "no ping command to make foreign echo traffic with";
    }
    // Wait until the flood runs.
    for (int i = 0; i < 5000 && labtools::icmpCounter("InEchoReps") < repliesBefore + 200; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(labtools::icmpCounter("InEchoReps"), repliesBefore + 200) << "ping -f did not run";

    std::mutex mutex;
    std::vector<std::string> lost; // "address: code" of every probe that failed
    auto note = [&](const std::map<std::string, PingResult>& results) {
        std::lock_guard lock(mutex);
        for (const auto& [address, r] : results) {
            if (r.error != codes::Success) {
                lost.push_back(address + ": " + std::to_string(r.error));
            }
        }
    };
    std::vector<std::string> whole;
    for (int n = 0; n <= 255; ++n) {
        whole.push_back("127.0.0." + std::to_string(n));
    }
    const std::vector<std::string> upperHalf(whole.begin() + 128, whole.end());

    std::atomic<bool> stop{false};
    std::thread second([&] {
        while (!stop) {
            note(labtools::scan(upperHalf, 128));
        }
    });
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        note(labtools::scan(whole, 0));
    }
    stop = true;
    second.join();
    EXPECT_TRUE(lost.empty()) << lost.size() << " answering hosts read as failed, first "
                              << lost.front();
}

INSTANTIATE_TEST_SUITE_P(Lab, SocketKinds, ::testing::ValuesIn(labtools::kSocketKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketSharing, eachScanSharesOneSocket_ofTheKindAllowedWhenItBegan)
{
    TESSALY_REQUIRE_LAB();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for raw sockets and to change ping_group_range";
    }
    FakeHost wire({}); // notes the requests to the silent hosts, answers none
    if (!wire.ok()) {
        GTEST_SKIP() << "no lab link lab1 to watch";
    }
    auto startSilent = [](tessaly::ScanClaims& claims, int first, int last) {
        for (int n = first; n <= last; ++n) {
            tessaly::TPingThread::start("10.2.2." + std::to_string(n), n, claims.clear(n));
        }
    };
    // Every request of the scans so far is on the wire, so every worker waits for its reply.
    auto allSent = [&wire](std::size_t requests) {
        for (int i = 0; i < 5000 && wire.requests().size() < requests; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return wire.requests().size() == requests;
    };
    labtools::GroupRange datagram("0 2147483647");
    ASSERT_TRUE(datagram.ok());
    tessaly::ScanClaims first;
    startSilent(first, 2, 41);
    ASSERT_TRUE(allSent(40));
    EXPECT_EQ(labtools::icmpSocketsOfThisProcess().count(), (labtools::IcmpSocketCount{1, 0}));
    {
        // The next scan may no longer use datagram sockets; the first one's workers still
        // wait on theirs.
        labtools::GroupRange rawOnly("1 0");
        ASSERT_TRUE(rawOnly.ok());
        tessaly::ScanClaims second;
        startSilent(second, 42, 81);
        ASSERT_TRUE(allSent(80));
        EXPECT_EQ(labtools::icmpSocketsOfThisProcess().count(), (labtools::IcmpSocketCount{1, 1}));
        ASSERT_TRUE(PingResults::instance().waitAll(second.claims(), 20s));
        for (int n = 42; n <= 81; ++n) {
            EXPECT_EQ(second.read(n).error, codes::TimedOut) << n;
        }
    }
    ASSERT_TRUE(PingResults::instance().waitAll(first.claims(), 20s));
    EXPECT_TRUE(labtools::workersGone());
    EXPECT_EQ(labtools::icmpSocketsOfThisProcess().count(), (labtools::IcmpSocketCount{0, 0}))
        << "the last worker of a socket closes it";
}

namespace {

// Removes the neighbour entries of the absent hosts 10.2.2.128-254 that earlier echoes
// left (failed entries stay for a while), so that everyAbsentEchoHasLeft() sees only new ones.
void forgetAbsentHosts()
{
    EXPECT_EQ(std::system("ip -4 neigh flush to 10.2.2.128/25 dev lab0"), 0);
}

// Every echo to an absent host has left: each of them has had an entry that was being
// resolved or had failed already. A slow start, as under a sanitizer on a busy machine,
// lets the first ones fail, and the table's collector may take failed entries away,
// before the last one is sent: an address counts once it has been seen.
bool everyAbsentEchoHasLeft()
{
    std::set<std::string> seen;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limit) {
        for (const std::string& line :
             labtools::commandOutput("ip -4 neigh show to 10.2.2.128/25 dev lab0 "
                                     "nud incomplete nud failed")) {
            seen.insert(line.substr(0, line.find(' ')));
        }
        if (seen.size() == 127) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

} // namespace

TEST(AbsentHosts, aWholeNetworkReadsUnreachableAsSoonAsResolutionFails)
{
    TESSALY_REQUIRE_LAB();
    // All of them fail address resolution at about the same moment, 3 s after the send.
    // The kernel rate-limits the host-unreachable errors it sends itself (a burst of 50,
    // then 1000 a second), so when a network fails at once most echoes never receive
    // theirs; here the limit lets next to none through, so that only what the neighbour
    // table says can end their waits. Their own limit is far off.
    labtools::Sysctl perSecond("/proc/sys/net/ipv4/icmp_msgs_per_sec", "1");
    labtools::Sysctl burst("/proc/sys/net/ipv4/icmp_msgs_burst", "1");
    if (!perSecond.ok() || !burst.ok()) {
        GTEST_SKIP() << "cannot set the lab's ICMP rate limit";
    }
    // A silent host's echo, sent once they are all out, is the clock: it ends at its
    // 5000 ms limit and must find them all told.
    for (const bool dropWhileResolving : {false, true}) {
        // Entries removed while they are still being resolved are failed by the removal.
        SCOPED_TRACE(dropWhileResolving ? "entries removed while resolving" : "resolutions fail");
        forgetAbsentHosts();
        std::vector<std::int32_t> codesOfAbsent(127, -1);
        std::vector<std::thread> absent;
        for (int n = 128; n <= 254; ++n) {
            absent.emplace_back([n, &codesOfAbsent] {
                in_addr dest{};
                inet_pton(AF_INET, ("10.2.2." + std::to_string(n)).c_str(), &dest);
                codesOfAbsent[static_cast<std::size_t>(n - 128)] =
                    tessaly::net::sendEcho(dest, 60s).error;
            });
        }
        // Not an assertion: the workers must be joined whatever happens.
        EXPECT_TRUE(everyAbsentEchoHasLeft());
        std::atomic<bool> clockDone{false};
        std::int32_t clockCode = -1;
        std::thread clock([&] {
            in_addr silent{};
            inet_pton(AF_INET, "10.2.2.60", &silent);
            clockCode = tessaly::net::sendEcho(silent).error;
            clockDone = true;
        });
        if (dropWhileResolving) {
            EXPECT_EQ(std::system("ip -4 neigh flush dev lab0 nud incomplete"), 0);
        }
        for (std::thread& t : absent) {
            t.join();
        }
        EXPECT_FALSE(clockDone) << "the absent hosts were told only at the echo limit";
        clock.join();
        EXPECT_EQ(clockCode, codes::TimedOut);
        for (int n = 128; n <= 254; ++n) {
            EXPECT_EQ(codesOfAbsent[static_cast<std::size_t>(n - 128)], codes::DestHostUnreachable)
                << "10.2.2." << n;
        }
    }
}

TEST(SocketSharing, aScanKeepsItsSocketWhileItLasts_evenForWorkersThatDoNotOverlap)
{
    TESSALY_REQUIRE_LAB();
    // Loopback echoes are over long before the next worker of a slow start loop begins.
    auto probeAlone = [](tessaly::ScanClaims& scan, int n) {
        tessaly::TPingThread::start("127.0.0." + std::to_string(n), n, scan.clear(n));
        EXPECT_TRUE(PingResults::instance().waitAll({{n, scan.ticket(n)}}, 10s));
        EXPECT_TRUE(labtools::workersGone());
        EXPECT_EQ(scan.read(n).error, codes::Success);
        return labtools::icmpSocketsOfThisProcess().all();
    };
    std::set<std::string> firstScanSockets;
    {
        tessaly::ScanClaims scan;
        for (int n = 1; n <= 3; ++n) {
            const std::set<std::string> open = probeAlone(scan, n);
            EXPECT_EQ(open.size(), 1u) << "worker " << n;
            firstScanSockets.insert(open.begin(), open.end());
        }
        EXPECT_EQ(firstScanSockets.size(), 1u) << "the scan's workers did not share its socket";
    }
    EXPECT_EQ(labtools::icmpSocketsOfThisProcess().count(), (labtools::IcmpSocketCount{0, 0}))
        << "the socket outlived its scan";
    tessaly::ScanClaims next;
    const std::set<std::string> nextSockets = probeAlone(next, 4);
    EXPECT_EQ(nextSockets.size(), 1u);
    EXPECT_NE(nextSockets, firstScanSockets) << "a new scan must open its own socket";
}

TEST(AbsentHosts, withoutNeighbourEvents_theTableIsAskedWhenTheWaitIsOver)
{
    TESSALY_REQUIRE_LAB();
    // The safety net for events the socket lost: when the wait ends without an answer,
    // the neighbour table says whether the destination was ever reached. Half of the
    // entries fail by themselves; the other half are removed while resolving, so that no
    // entry is left for them at all.
    labtools::Sysctl perSecond("/proc/sys/net/ipv4/icmp_msgs_per_sec", "1");
    labtools::Sysctl burst("/proc/sys/net/ipv4/icmp_msgs_burst", "1");
    if (!perSecond.ok() || !burst.ok()) {
        GTEST_SKIP() << "cannot set the lab's ICMP rate limit";
    }
    tessaly::net::listenToNeighbourEvents(false);
    std::vector<std::int32_t> codesOfAbsent(127, -1);
    {
        tessaly::ScanClaims scan; // a socket of its own, opened without events
        forgetAbsentHosts();
        std::vector<std::thread> absent;
        for (int n = 128; n <= 254; ++n) {
            absent.emplace_back([n, &codesOfAbsent] {
                in_addr dest{};
                inet_pton(AF_INET, ("10.2.2." + std::to_string(n)).c_str(), &dest);
                codesOfAbsent[static_cast<std::size_t>(n - 128)] =
                    tessaly::net::sendEcho(dest).error;
            });
        }
        EXPECT_TRUE(everyAbsentEchoHasLeft());
        EXPECT_EQ(std::system("ip -4 neigh flush to 10.2.2.128/26 dev lab0 nud incomplete"), 0);
        for (std::thread& t : absent) {
            t.join();
        }
    }
    tessaly::net::listenToNeighbourEvents(true);
    for (int n = 128; n <= 254; ++n) {
        EXPECT_EQ(codesOfAbsent[static_cast<std::size_t>(n - 128)], codes::DestHostUnreachable)
            << "10.2.2." << n;
    }
}

// Runs without raw sockets, as a child of the test below.
TEST(NoPermissionChild, probeReportsTheDistinctCode)
{
    if (!labtools::isChild("nopermission")) {
        GTEST_SKIP() << "runs only as the child of NoPermission.userLearnsWhatToDo";
    }
    EXPECT_FALSE(tessaly::net::availableSocketKind().has_value());
    const PingResult r = tessaly::probeAddress("127.0.0.1");
    EXPECT_EQ(r.error, codes::IcmpNotPermitted);
    EXPECT_EQ(r.time, 0);
    EXPECT_EQ(r.host, "127.0.0.1");
}

TEST(NoPermission, userLearnsWhatToDo)
{
    TESSALY_REQUIRE_LAB();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to change ping_group_range and to drop CAP_NET_RAW";
    }
    labtools::GroupRange range("1 0"); // no group may use ICMP datagram sockets
    ASSERT_TRUE(range.ok());

    const auto child = labtools::runChildTest("NoPermissionChild.probeReportsTheDistinctCode",
                                              "nopermission", labtools::withoutRawSockets);
    EXPECT_TRUE(child.exitedWith(0)) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;

    // The command-line tool still prints every result, says once what to do, and ends
    // with the status kept for "nothing could be probed".
    const auto cli =
        labtools::runProcess(TESSALY_SCAN_PATH, {"127.0.0.1-3"}, {}, labtools::withoutRawSockets);
    EXPECT_TRUE(cli.exitedWith(3)) << cli.output;
    for (int n = 1; n <= 3; ++n) {
        EXPECT_NE(cli.output.find("127.0.0." + std::to_string(n) + "\t0\t10013\t\n"),
                  std::string::npos)
            << cli.output;
    }
    // The commands on lines of their own, the capability for this very file.
    const std::string sysctl = "\n  " + std::string(codes::kAllowIcmpCommand) + "\n";
    const auto first = cli.output.find(sysctl);
    ASSERT_NE(first, std::string::npos) << cli.output;
    EXPECT_EQ(cli.output.find(sysctl, first + 1), std::string::npos) << "help printed twice";
    const std::string setcap = "\n  sudo setcap cap_net_raw+ep " +
                               std::filesystem::canonical(TESSALY_SCAN_PATH).string() + "\n";
    EXPECT_NE(cli.output.find(setcap), std::string::npos) << cli.output;
}
