// Devices on the lab's device link that ignore echo requests: presence and hardware
// addresses from the neighbour table, in both engines and on both socket kinds. Changes
// the lab's net.ipv4.ping_group_range and empties its neighbour table, hence a lab of its own.

#include "support/labtools.h"

#include "probe/errorcodes.h"
#include "probe/linkpresence.h"
#include "probe/slotscan.h"
#include "probe/sweep.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;
using tessaly::PingResult;
using tessaly::net::judgeNeighbour;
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

// The rule itself, for the states and ages the lab does not hold at will.
TEST(LinkRule, confirmedEntriesOnly_andNeverOnesWrittenByHand)
{
    const std::array<unsigned char, 6> mac{0xb8, 0x27, 0xeb, 0x44, 0x04, 0x10};
    struct Case
    {
        const char* what;
        std::uint16_t state;
        std::optional<std::uint32_t> ticksAgo; // confirmed, at 100 ticks a second
        bool hasMac;
        bool answered;
        const char* expectedMac;
        bool present;
        bool unsettled = false; // the kernel asks the device again: look once more
    };
    const auto sinceSend = 5s; // the entry is read at the end of the echo limit
    const Case cases[] = {
        {"reachable", NUD_REACHABLE, 3000, true, false, "b8:27:eb:44:04:10", true},
        {"stale, confirmed after the send", NUD_STALE, 400, true, false, "b8:27:eb:44:04:10", true},
        {"delay, confirmed at the send", NUD_DELAY, 500, true, false, "b8:27:eb:44:04:10", true},
        {"probe, confirmed after", NUD_PROBE, 10, true, false, "b8:27:eb:44:04:10", true},
        {"stale, confirmed before the send", NUD_STALE, 502, true, false, "", false},
        {"delay, confirmed before", NUD_DELAY, 3000, true, false, "", false, true},
        {"probe, confirmed before", NUD_PROBE, 3000, true, false, "", false, true},
        {"delay, no age", NUD_DELAY, std::nullopt, true, false, "", false, true},
        {"permanent", NUD_PERMANENT, 0, true, false, "", false},
        {"permanent, answered", NUD_PERMANENT, 0, true, true, "", false},
        {"noarp", NUD_NOARP, 0, true, false, "", false},
        {"incomplete", NUD_INCOMPLETE, 0, false, false, "", false},
        {"failed", NUD_FAILED, 0, false, false, "", false},
        {"reachable without an address", NUD_REACHABLE, 0, false, false, "", false},
        {"answered, stale from long ago", NUD_STALE, 90000, true, true, "b8:27:eb:44:04:10", false},
        {"answered, reachable", NUD_REACHABLE, 0, true, true, "b8:27:eb:44:04:10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NeighbourEntry e;
        e.state = c.state;
        e.hasLinkAddress = c.hasMac;
        e.linkAddress = mac;
        e.confirmedTicksAgo = c.ticksAgo;
        const auto found = judgeNeighbour(e, c.answered, sinceSend, 100);
        EXPECT_EQ(found.mac, c.expectedMac);
        EXPECT_EQ(found.present, c.present);
        EXPECT_EQ(found.unsettled, c.unsettled);
    }
}
