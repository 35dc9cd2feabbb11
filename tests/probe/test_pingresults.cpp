// The result slot table: clearing, whole publications, claims of overlapping scans and
// waiting. No network.

#include "probe/pingresults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tessaly::PingResult;
using tessaly::PingResults;
using tessaly::ScanClaims;
using tessaly::Ticket;

namespace {

PingResults& table()
{
    return PingResults::instance();
}

PingResult result(const std::string& host, const std::string& name, int time, int error)
{
    return PingResult{host, name, time, error};
}

void expectSlot(const PingResult& r, const PingResult& expected)
{
    EXPECT_EQ(r.host, expected.host);
    EXPECT_EQ(r.hostname, expected.hostname);
    EXPECT_EQ(r.time, expected.time);
    EXPECT_EQ(r.error, expected.error);
}

} // namespace

// Declared first: gtest runs a file's tests in order, so nothing has touched the table.
TEST(PingResults, freshTable_everySlotEmptyAndNotDone)
{
    for (int slot = 0; slot < PingResults::kSlotCount; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_FALSE(table().isDone(slot));
        expectSlot(table().read(slot), PingResult{});
    }
}

TEST(PingResults, clearEmptiesOnlyHost_nextPublicationReplacesWhole)
{
    const int slot = 200;
    table().publish(slot, result("10.0.0.200", "gw.lab", 12, 0));
    EXPECT_TRUE(table().isDone(slot));

    table().clear(slot);
    EXPECT_FALSE(table().isDone(slot));
    // The previous probe's fields stay until the new worker publishes.
    expectSlot(table().read(slot), result("", "gw.lab", 12, 0));

    table().publish(slot, result("10.0.0.200", "", 0, 11010));
    expectSlot(table().read(slot), result("10.0.0.200", "", 0, 11010));
}

TEST(PingResults, overlappingScans_eachClaimKeepsItsOwnWorkersResult)
{
    const int slot = 5;
    const Ticket first = table().clear(slot);  // scan A
    const Ticket second = table().clear(slot); // scan B, while A's worker still waits
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_NE(first, second);

    const PingResult fromB = result("192.168.1.5", "b.lab", 1, 0);
    const PingResult fromLateA = result("192.168.1.5", "", 0, 11010);

    table().publish(slot, fromB, second);
    EXPECT_TRUE(table().isDone(slot, second));
    EXPECT_FALSE(table().isDone(slot, first));
    EXPECT_FALSE(table().read(slot, first).has_value());

    // A's worker comes late: the plain fields take the latest publication whole...
    table().publish(slot, fromLateA, first);
    expectSlot(table().read(slot), fromLateA);
    // ...while each scan still reads its own worker's result.
    expectSlot(*table().read(slot, second), fromB);
    expectSlot(*table().read(slot, first), fromLateA);

    table().release(slot, first);
    table().release(slot, second);
    EXPECT_FALSE(table().read(slot, first).has_value());
    EXPECT_FALSE(table().isDone(slot, second));

    // A publication whose claim was released only changes the plain fields.
    const PingResult afterRelease = result("192.168.1.5", "", 0, 11003);
    table().publish(slot, afterRelease, first);
    expectSlot(table().read(slot), afterRelease);
    EXPECT_FALSE(table().read(slot, first).has_value());
}

TEST(PingResults, concurrentPublications_readersNeverSeeAMixture)
{
    const int slot = 7;
    std::vector<Ticket> tickets;
    for (int i = 0; i < 4; ++i) {
        tickets.push_back(table().clear(slot));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([w, &tickets] {
            for (int i = 0; i < 2000; ++i) {
                const int tag = w * 10000 + i;
                // Long texts: a torn copy of heap strings would show.
                table().publish(slot,
                                result("host-" + std::to_string(tag) + std::string(40, 'h'),
                                       "name-" + std::to_string(tag) + std::string(40, 'n'), tag,
                                       tag + 1),
                                tickets[static_cast<std::size_t>(w)]);
            }
        });
    }
    std::thread reader([&] {
        while (!stop) {
            const PingResult r = table().read(slot);
            if (r.host.empty()) {
                continue;
            }
            const std::string tag = std::to_string(r.time);
            ASSERT_EQ(r.host, "host-" + tag + std::string(40, 'h'));
            ASSERT_EQ(r.hostname, "name-" + tag + std::string(40, 'n'));
            ASSERT_EQ(r.error, r.time + 1);
        }
    });
    for (auto& t : writers) {
        t.join();
    }
    stop = true;
    reader.join();
    for (int w = 0; w < 4; ++w) {
        const auto own = table().read(slot, tickets[static_cast<std::size_t>(w)]);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(own->time, w * 10000 + 1999); // the last of that writer, no one else's
        table().release(slot, tickets[static_cast<std::size_t>(w)]);
    }
}

TEST(PingResults, waitAll_wakesAtPublicationAndHonoursTimeout)
{
    const Ticket a = table().clear(30);
    const Ticket b = table().clear(31);
    const std::vector<std::pair<int, Ticket>> claims{{30, a}, {31, b}};

    table().publish(30, result("10.0.0.30", "", 0, 0), a);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(table().waitAll(claims, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);

    std::thread late([b] {
        std::this_thread::sleep_for(100ms);
        table().publish(31, result("10.0.0.31", "", 0, 11010), b);
    });
    const auto waitStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(table().waitAll(claims, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - waitStart, 30s);
    late.join();

    // "No limit" must not overflow the clock; nothing left to wait for.
    EXPECT_TRUE(table().waitAll(claims, std::chrono::milliseconds::max()));
    EXPECT_TRUE(table().waitAll({}, 0ms));
    table().release(30, a);
    table().release(31, b);

    // A worker's result counts once, however often its claim is published into: with
    // one of two claims published again and again, the wait goes on to its end.
    const Ticket c = table().clear(32);
    const Ticket e = table().clear(33);
    std::atomic<bool> stop{false};
    std::thread again([c, &stop] {
        while (!stop) {
            table().publish(32, result("10.0.0.32", "", 0, 0), c);
        }
    });
    EXPECT_FALSE(table().waitAll({{32, c}, {33, e}, {32, c}}, 100ms));
    stop = true;
    again.join();
    table().release(32, c);
    table().release(33, e);
}

TEST(PingResults, scanClaims_followTheNewestClearAndReleaseOnDestruction)
{
    Ticket stale = 0;
    Ticket current = 0;
    {
        ScanClaims scan;
        stale = scan.clear(40);
        scan.clear(41);
        current = scan.clear(40); // the scan cleared slot 40 again
        EXPECT_EQ(scan.ticket(40), current);
        EXPECT_EQ(scan.claims().size(), 2u);

        table().publish(40, result("10.0.0.40", "", 0, 11010), stale);
        EXPECT_FALSE(scan.isDone(40)) << "the first worker of slot 40 no longer counts";
        table().publish(41, result("10.0.0.41", "", 0, 0), scan.ticket(41));
        EXPECT_FALSE(scan.allDone());

        table().publish(40, result("10.0.0.40", "x", 3, 0), current);
        EXPECT_TRUE(scan.allDone());
        expectSlot(scan.read(40), result("10.0.0.40", "x", 3, 0));
        expectSlot(scan.read(42), PingResult{}); // never claimed
    }
    EXPECT_FALSE(table().read(40, current).has_value());
    EXPECT_FALSE(table().read(40, stale).has_value());
}

TEST(PingResults, slotsOutsideTheTableAreIgnored)
{
    for (int slot : {-1, PingResults::kSlotCount, 1000}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(table().clear(slot), 0u);
        table().publish(slot, result("10.0.0.1", "", 0, 0), 1);
        EXPECT_FALSE(table().isDone(slot));
        expectSlot(table().read(slot), PingResult{});
        table().release(slot, 1);
    }
    ScanClaims scan;
    EXPECT_EQ(scan.clear(-5), 0u);
    EXPECT_TRUE(scan.claims().empty());
}
