// Devices on the lab's device link that ignore echo requests: presence and hardware
// addresses from the neighbour table, in both engines and on both socket kinds. Changes
// the lab's net.ipv4.ping_group_range, its neighbour table and its devices' links, hence a
// lab of its own.

#include "support/labtools.h"

#include "probe/errorcodes.h"
#include "probe/linkpresence.h"
#include "probe/neighbourwatch.h"
#include "probe/slotscan.h"
#include "probe/sweep.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using tessaly::PingResult;
using tessaly::net::NeighbourEntry;
namespace codes = tessaly::codes;

namespace {

enum class Engine
{
    Threads, // a worker per address, as the window and the range scan run them
    Sweep,
};

struct LinkCase
{
    labtools::SocketKindCase kind;
    Engine engine;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << (c.engine == Engine::Threads ? "threads on " : "sweep on ");
    labtools::PrintTo(c.kind, os);
}

std::vector<PingResult> scan(Engine engine, const std::vector<std::string>& addresses, bool link)
{
    if (engine == Engine::Sweep) {
        std::vector<std::uint32_t> numbers;
        for (const std::string& a : addresses) {
            in_addr address{};
            inet_pton(AF_INET, a.c_str(), &address);
            numbers.push_back(ntohl(address.s_addr));
        }
        tessaly::SweepOptions options;
        options.link = link;
        return tessaly::sweep(numbers, options);
    }
    std::vector<tessaly::Probe> probes;
    int slot = 100;
    for (const std::string& a : addresses) {
        probes.push_back({slot++, a});
    }
    tessaly::SlotScan scan(tessaly::SlotScan::Workers::Range, probes, link);
    EXPECT_TRUE(scan.start());
    scan.wait();
    return scan.results();
}

class LinkPresence : public ::testing::TestWithParam<LinkCase>
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        m_range = std::make_unique<labtools::GroupRange>(GetParam().kind.groupRange);
        if (!m_range->ok()) {
            GTEST_SKIP() << "cannot write " << labtools::GroupRange::kPath;
        }
        const auto kind = tessaly::net::availableSocketKind();
        if (GetParam().kind.expected == tessaly::net::SocketKind::Raw && !kind) {
            GTEST_SKIP() << "raw ICMP sockets need root or CAP_NET_RAW";
        }
        ASSERT_EQ(kind, GetParam().kind.expected);
        tessaly::setCheckHostname(false);
        // Every case starts from a link it has not resolved yet, as a first scan does.
        ASSERT_EQ(std::system("ip neigh flush dev labdev0"), 0);
    }
    std::unique_ptr<labtools::GroupRange> m_range;
};

} // namespace

TEST_P(LinkPresence, devicesThatIgnoreEchoes_arePresentWithTheirHardwareAddresses)
{
    struct Case
    {
        const char* address;
        std::int32_t error;
        const char* mac; // with the link looked at
        bool present;
    };
    const Case cases[] = {
        {"10.4.4.10", codes::TimedOut, "b8:27:eb:44:04:10", true}, // ignore echoes
        {"10.4.4.11", codes::TimedOut, "00:1b:21:44:04:11", true},
        {"10.4.4.12", codes::TimedOut, "02:44:04:00:00:12", true},
        {"10.4.4.20", codes::Success, "3c:5a:b4:44:04:20", false}, // answer echoes
        {"10.4.4.21", codes::Success, "20:85:93:b4:04:21", false},
        {"10.4.4.30", codes::DestHostUnreachable, "", false}, // absent
        {"10.2.2.200", codes::DestHostUnreachable, "", false},
        {"10.2.2.20", codes::TimedOut, "", false}, // a permanent entry proves nothing
        {"10.2.2.127", codes::TimedOut, "", false},
        {"10.4.4.1", codes::Success, "", false}, // our own addresses
        {"10.2.2.1", codes::Success, "", false},
        {"127.0.0.1", codes::Success, "", false},
        {"10.3.3.7", codes::DestHostUnreachable, "", false}, // routes, not links
        {"192.0.2.1", codes::DestNetUnreachable, "", false},
    };
    std::vector<std::string> addresses;
    for (const Case& c : cases) {
        addresses.push_back(c.address);
    }
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link looked at" : "link not looked at");
        const auto start = std::chrono::steady_clock::now();
        const std::vector<PingResult> results = scan(GetParam().engine, addresses, link);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 7s)
            << "the link must not make the scan wait beyond the echo limit";
        ASSERT_EQ(results.size(), std::size(cases));
        for (std::size_t i = 0; i < results.size(); ++i) {
            const Case& c = cases[i];
            const PingResult& r = results[i];
            SCOPED_TRACE(c.address);
            EXPECT_EQ(r.host, c.address);
            EXPECT_EQ(r.error, c.error) << codes::errorText(r.error);
            EXPECT_EQ(r.mac, link ? c.mac : "");
            EXPECT_EQ(r.present, link && c.present);
        }
    }
}

// A device an earlier scan saw, whose entry has gone stale since: the echo does not make
// the kernel ask it again before its delay, which is as long as the echo limit.
TEST_P(LinkPresence, devicesSeenBefore_arePresentAgainOnceTheirEntriesWentStale)
{
    const std::vector<std::string> addresses{"10.4.4.10", "10.4.4.11", "10.4.4.20"};
    const char* const macs[] = {"b8:27:eb:44:04:10", "00:1b:21:44:04:11", "3c:5a:b4:44:04:20"};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string command =
            "ip neigh replace " + addresses[i] + " dev labdev0 nud stale lladdr " + macs[i];
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<PingResult> results = scan(GetParam().engine, addresses, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
    ASSERT_EQ(results.size(), addresses.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        EXPECT_EQ(results[i].error, i < 2 ? codes::TimedOut : codes::Success);
        EXPECT_EQ(results[i].mac, macs[i]);
        EXPECT_EQ(results[i].present, i < 2);
    }
}

namespace {

const char* const kDevices[] = {"10.4.4.10", "10.4.4.11", "10.4.4.12"};
const char* const kDeviceMacs[] = {"b8:27:eb:44:04:10", "00:1b:21:44:04:11", "02:44:04:00:00:12"};

// The entry of an address on the device link, as the kernel holds it now.
std::optional<NeighbourEntry> entryOf(const std::string& address)
{
    static tessaly::net::NeighbourQuery query;
    in_addr dest{};
    inet_pton(AF_INET, address.c_str(), &dest);
    NeighbourEntry e;
    if (query.state(dest, &e) == tessaly::net::Neighbour::NotOnLink) {
        return std::nullopt;
    }
    return e;
}

void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Waits (bounded) until the condition holds; false on the bound.
template <typename F> bool waitFor(F&& condition, std::chrono::seconds bound = 20s)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

// A few hundred absent addresses beside the devices, and the kernel drops the devices'
// confirmed entries while the echoes wait, as it does when the absent ones push the table
// past its thresholds (then only after 5 s, which a test cannot time): the devices stay
// present.
TEST_P(LinkPresence, underPressure_devicesStayPresentWhenTheKernelDropsTheirEntries)
{
    std::vector<std::string> addresses(std::begin(kDevices), std::end(kDevices));
    for (int host = 30; host <= 254; ++host) {
        addresses.push_back("10.4.4." + std::to_string(host));
    }
    for (int host = 128; host <= 254; ++host) {
        addresses.push_back("10.2.2." + std::to_string(host));
    }
    std::atomic<bool> dropped{false};
    std::atomic<bool> stop{false};
    // The entries go once every echo has left: an entry still reachable from an earlier
    // test would otherwise let the link go down before a slow worker's send, which then
    // fails, and a failed send says nothing of presence.
    const long sentBefore = labtools::icmpCounter("OutEchos");
    std::thread kernel([&] {
        const auto confirmed = [&] {
            if (stop)
                return true;
            if (labtools::icmpCounter("OutEchos") - sentBefore <
                static_cast<long>(addresses.size()))
                return false;
            return std::all_of(std::begin(kDevices), std::end(kDevices), [](const char* a) {
                const auto e = entryOf(a);
                return e && (e->state & NUD_REACHABLE) != 0;
            });
        };
        if (waitFor(confirmed) && !stop) {
            // Taking the link down and up again drops every entry of it as the garbage
            // collector does, without failing them first (as a deletion would).
            dropped = std::system("ip link set labdev0 down && ip link set labdev0 up") == 0;
        }
    });
    const std::vector<PingResult> results = scan(GetParam().engine, addresses, true);
    stop = true;
    kernel.join();
    ASSERT_TRUE(dropped) << "the devices' entries never became reachable";
    ASSERT_EQ(results.size(), addresses.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        const bool device = i < std::size(kDevices);
        EXPECT_EQ(results[i].present, device);
        EXPECT_EQ(results[i].mac, device ? kDeviceMacs[i] : "");
    }
}

// Entries REACHABLE when the scan begins, one confirmed longer ago than the bound (the
// kernel would send no request for it), one written by hand for an address nobody has:
// the first device is present, the written one is not.
TEST_P(LinkPresence, reachableAtTheStart_countsOnlyWhatTheDeviceConfirmsAgain)
{
    // Entries stay REACHABLE for the whole scan.
    labtools::Sysctl reachable("/proc/sys/net/ipv4/neigh/labdev0/base_reachable_time_ms",
                               "120000");
    ASSERT_TRUE(reachable.ok());
    run("ip neigh replace 10.4.4.11 dev labdev0 lladdr 00:1b:21:44:04:11 nud reachable");
    ASSERT_TRUE(waitFor([] {
        const auto e = entryOf("10.4.4.11");
        const long tick = tessaly::net::clockTicksPerSecond();
        return e && e->confirmedTicksAgo &&
               static_cast<long>(*e->confirmedTicksAgo) * 1000 >
                   (tessaly::net::kPresenceBound.count() + 100) * tick;
    })) << "the entry's confirmation did not age";
    {
        const auto e = entryOf("10.4.4.11");
        ASSERT_TRUE(e && (e->state & NUD_REACHABLE) != 0) << "the entry is no longer reachable";
    }
    run("ip neigh replace 10.4.4.40 dev labdev0 lladdr 02:00:00:44:04:40 nud reachable");
    const std::vector<std::string> addresses{"10.4.4.11", "10.4.4.40"};
    const std::vector<PingResult> results = scan(GetParam().engine, addresses, true);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].present);
    EXPECT_EQ(results[0].mac, "00:1b:21:44:04:11");
    EXPECT_FALSE(results[1].present) << "an entry written by hand proves nothing";
    EXPECT_EQ(results[1].mac, "");
    EXPECT_TRUE(results[1].error == codes::TimedOut ||
                results[1].error == codes::DestHostUnreachable)
        << codes::errorText(results[1].error);
}

// A device taken away after a scan saw it (its link down in its namespace): the next scan,
// which starts more than the bound after its last confirmation, does not show it, though
// its entry is still REACHABLE then. Back again, it is present again.
TEST_P(LinkPresence, deviceTakenAway_isNotPresentOnceTheBoundHasPassed)
{
    labtools::Sysctl reachable("/proc/sys/net/ipv4/neigh/labdev0/base_reachable_time_ms",
                               "120000");
    ASSERT_TRUE(reachable.ok());
    const std::vector<std::string> addresses{"10.4.4.10", "10.4.4.12"};
    auto results = scan(GetParam().engine, addresses, true);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].present && results[1].present);

    run("ip -n tessaly-dev12 link set dev0 down");
    struct Up
    {
        ~Up() { std::system("ip -n tessaly-dev12 link set dev0 up"); }
    } up;
    ASSERT_TRUE(waitFor([] {
        const auto e = entryOf("10.4.4.12");
        const long tick = tessaly::net::clockTicksPerSecond();
        return e && e->confirmedTicksAgo &&
               static_cast<long>(*e->confirmedTicksAgo) * 1000 >
                   (tessaly::net::kPresenceBound.count() + 100) * tick;
    }));
    {
        const auto e = entryOf("10.4.4.12");
        ASSERT_TRUE(e && (e->state & NUD_REACHABLE) != 0);
    }
    results = scan(GetParam().engine, addresses, true);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].present);
    EXPECT_FALSE(results[1].present) << "a device taken away";
    EXPECT_EQ(results[1].mac, "");

    run("ip -n tessaly-dev12 link set dev0 up");
    results = scan(GetParam().engine, addresses, true);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].present && results[1].present) << "the device back";
}

INSTANTIATE_TEST_SUITE_P(Lab, LinkPresence,
                         ::testing::Values(LinkCase{labtools::kSocketKinds[0], Engine::Threads},
                                           LinkCase{labtools::kSocketKinds[1], Engine::Threads},
                                           LinkCase{labtools::kSocketKinds[0], Engine::Sweep},
                                           LinkCase{labtools::kSocketKinds[1], Engine::Sweep}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             return std::string(info.param.engine == Engine::Threads ? "Threads"
                                                                                     : "Sweep") +
                                    info.param.kind.name;
                         });

// The rule itself, for the states and ages the lab does not hold at will: what the watch
// heard of an address, in order, and whether it makes the address present.
TEST(LinkRule, aConfirmationNoOlderThanTheBound_andNoFailureSince)
{
    using Clock = std::chrono::steady_clock;
    const std::array<unsigned char, 6> mac{0xb8, 0x27, 0xeb, 0x44, 0x04, 0x10};
    struct Heard
    {
        std::uint16_t state;
        std::optional<std::uint32_t> ticksAgo; // confirmed, at 100 ticks a second
        Clock::duration at;                    // read, after the address was asked about
        bool hasMac = true;
    };
    const long tick = tessaly::net::clockTicksPerSecond();
    const auto ticksOf = [tick](std::chrono::milliseconds d) {
        return static_cast<std::uint32_t>(d.count() * tick / 1000);
    };
    const auto bound = tessaly::net::kPresenceBound;
    const auto step = std::chrono::milliseconds(1000 / tick); // one tick
    struct Case
    {
        const char* what;
        std::vector<Heard> heard;
        bool answered;
        const char* mac;
        bool present;
    };
    const Case cases[] = {
        {"confirmed after the asking", {{NUD_REACHABLE, 0, 2s}}, false, "b8:27:eb:44:04:10", true},
        {"confirmed at the bound", {{NUD_STALE, ticksOf(bound), 0s}}, false, "b8:27:eb:44:04:10",
         true},
        {"confirmed a tick past the bound", {{NUD_REACHABLE, ticksOf(bound + step), 0s}},
         false, "", false},
        {"reachable, confirmed 30 s before", {{NUD_REACHABLE, ticksOf(30s), 0s}}, false, "",
         false},
        {"confirmed, then dropped by the kernel (nothing more heard)",
         {{NUD_REACHABLE, 0, 100ms}}, false, "b8:27:eb:44:04:10", true},
        {"confirmed, then failed", {{NUD_REACHABLE, 0, 0s}, {NUD_FAILED, 0, 3s, false}}, false, "",
         false},
        {"failed, then confirmed again",
         {{NUD_REACHABLE, 0, 0s}, {NUD_FAILED, 0, 1s, false}, {NUD_REACHABLE, 0, 2s}}, false,
         "b8:27:eb:44:04:10", true},
        {"an old confirmation read again later",
         {{NUD_STALE, ticksOf(20s), 0s}, {NUD_PROBE, ticksOf(24s), 4s}}, false, "", false},
        {"permanent", {{NUD_PERMANENT, 0, 1s}}, false, "", false},
        {"noarp", {{NUD_NOARP, 0, 1s}}, false, "", false},
        {"permanent, answered", {{NUD_PERMANENT, 0, 1s}}, true, "", false},
        {"reachable without an address", {{NUD_REACHABLE, 0, 1s, false}}, false, "", false},
        {"answered, stale from long ago", {{NUD_STALE, ticksOf(900s), 1s}}, true,
         "b8:27:eb:44:04:10", false},
        {"answered, then failed", {{NUD_REACHABLE, 0, 0s}, {NUD_FAILED, 0, 3s, false}}, true,
         "b8:27:eb:44:04:10", false},
    };
    in_addr address{};
    inet_pton(AF_INET, "10.4.4.10", &address);
    const auto key = tessaly::net::neighbourKey(address);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tessaly::net::NeighbourWatch watch(AF_INET6); // hears nothing of IPv4
        const auto since = Clock::now() - 10s;
        for (const Heard& h : c.heard) {
            NeighbourEntry e;
            e.address = address;
            e.state = h.state;
            e.hasLinkAddress = h.hasMac;
            e.linkAddress = mac;
            e.confirmedTicksAgo = h.ticksAgo;
            watch.observe(key, e, since + h.at);
        }
        const auto found = watch.find(key, c.answered, since);
        EXPECT_EQ(found.mac, c.mac);
        EXPECT_EQ(found.present, c.present);
    }
}
