// The range scan: addresses and slots from the inputs, the refused range, completion, its
// own results in slot order and the report's input from the same inputs.

#include "reportdate.h"

#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "rangescan/core/rangescan.h"
#include "support/lab.h"
#include "support/labtools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tessaly::PingResult;
using tessaly::PingResults;
using tessaly::Probe;
using tessaly::RangeScan;
using tessaly::RangeScanInputs;

namespace {

RangeScanInputs single(std::array<int, 4> start, std::array<int, 4> end = {10, 0, 0, 255})
{
    return {start, end, false};
}

RangeScanInputs range(std::array<int, 4> start, int last)
{
    std::array<int, 4> end = start;
    end[3] = last;
    return {start, end, true};
}

std::vector<Probe> probes(const std::string& network, int first, int last)
{
    std::vector<Probe> out;
    for (int n = first; n <= last; ++n)
        out.push_back({n, network + std::to_string(n)});
    return out;
}

// Waits for a condition that other threads bring about.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(RangeScan, inputs_giveTheAddressesAndSlots)
{
    struct Case
    {
        const char* name;
        RangeScanInputs inputs;
        int first, last;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"single .200 goes to slot 1", single({10, 0, 0, 200}), 1, 1, {{1, "10.0.0.200"}}},
        {"single: the range end plays no part",
         single({10, 0, 0, 77}, {10, 0, 0, 3}),
         1,
         1,
         {{1, "10.0.0.77"}}},
        {"range 1 to 4", range({192, 168, 0, 1}, 4), 1, 4, probes("192.168.0.", 1, 4)},
        {"range 0 to 255", range({10, 2, 2, 0}, 255), 0, 255, probes("10.2.2.", 0, 255)},
        {"the end's network plays no part",
         {{10, 0, 0, 5}, {99, 99, 99, 7}, true},
         5,
         7,
         probes("10.0.0.", 5, 7)},
    };
    for (const Case& c : cases) {
        const RangeScan scan(c.inputs);
        EXPECT_FALSE(scan.refused()) << c.name;
        EXPECT_EQ(scan.reason(), "") << c.name;
        EXPECT_EQ(scan.first(), c.first) << c.name;
        EXPECT_EQ(scan.last(), c.last) << c.name;
        EXPECT_EQ(scan.probes(), c.probes) << c.name;
    }
}

TEST(RangeScan, refusedInputs_touchNoSlotAndStartNothing)
{
    struct Refused
    {
        RangeScanInputs inputs;
        const char* reason; // the box's detail below "IP range input error"
    };
    RangeScanInputs badEndNetwork = range({10, 0, 0, 1}, 20);
    badEndNetwork.end[1] = 300;
    const Refused refused[] = {
        {range({10, 0, 0, 10}, 10),
         "the last octet 10 is the same as the first: a range needs a last octet above its first"},
        {range({10, 0, 0, 20}, 10), "the last octet 10 is below the first 20"},
        {range({10, 0, 0, 1}, 256), "octet 4 of the range end is 256, outside 0 to 255"},
        {badEndNetwork, "octet 2 of the range end is 300, outside 0 to 255"},
        {single({10, 0, 256, 1}), "octet 3 of the start address is 256, outside 0 to 255"},
        {single({10, 0, 0, -1}), "octet 4 of the start address is -1, outside 0 to 255"},
        // The start address is judged first.
        {range({-5, 0, 0, 30}, 20), "octet 1 of the start address is -5, outside 0 to 255"},
    };
    PingResults::instance().publish(10, PingResult{"marker", "", 0, 0});
    for (const auto& [inputs, reason] : refused) {
        SCOPED_TRACE(reason);
        RangeScan scan(inputs);
        EXPECT_TRUE(scan.refused());
        EXPECT_EQ(scan.error(), "IP range input error");
        EXPECT_EQ(scan.reason(), reason);
        EXPECT_TRUE(scan.probes().empty());
        bool called = false;
        EXPECT_FALSE(scan.start([&] { return called = true; }));
        EXPECT_FALSE(called);
        scan.wait(); // returns at once
        EXPECT_FALSE(scan.finished());
        EXPECT_EQ(tessaly::runningWorkers(), 0);
    }
    EXPECT_EQ(PingResults::instance().read(10).host, "marker");
}

class RangeScanInLab : public ::testing::Test
{
protected:
    void SetUp() override { TESSALY_REQUIRE_LAB(); }
    void TearDown() override
    {
        tessaly::setCheckHostname(false);
        EXPECT_TRUE(labtools::workersGone());
    }
};

TEST_F(RangeScanInLab, finishedScan_givesResultsInSlotOrderAndReportsItsOwnInputs)
{
    const reportdate::FixedReportDate date;
    tessaly::setCheckHostname(true);
    RangeScan scan(range({127, 0, 0, 2}, 4));
    int starts = 0;
    ASSERT_TRUE(scan.start([&] { return ++starts > 0; }));
    EXPECT_EQ(starts, 3);
    scan.wait();
    ASSERT_TRUE(scan.finished());

    const std::vector<PingResult> results = scan.results();
    ASSERT_EQ(results.size(), 3u);
    const char* names[] = {"gw.lab", "a-very-long-host-name-for-cutting.lab", "amp&lt<q\">.lab"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].host, "127.0.0." + std::to_string(2 + i));
        EXPECT_EQ(results[i].error, 0);
        EXPECT_EQ(results[i].hostname, names[i]);
    }

    const tessaly::RangeReportInput input = scan.reportInput();
    EXPECT_EQ(input.start, (std::array<std::string, 4>{"127", "0", "0", "2"}));
    EXPECT_EQ(input.end, (std::array<std::string, 4>{"127", "0", "0", "4"}));
    EXPECT_TRUE(input.rangeMode);
    EXPECT_EQ(input.first, 2);
    EXPECT_EQ(input.last, 4);
    EXPECT_EQ(input.dateText, reportdate::kText);
    ASSERT_EQ(input.results.size(), 3u);
    EXPECT_EQ(input.results[2].hostname, names[2]);
    EXPECT_EQ(scan.reportPage(), tessaly::buildRangeReport(input));
}

TEST_F(RangeScanInLab, singleAddress_startsOneWorkerWithoutTheCallback)
{
    RangeScan scan(single({127, 0, 0, 9}, {127, 0, 0, 200}));
    ASSERT_TRUE(scan.start([] {
        ADD_FAILURE() << "a single address processes no events";
        return true;
    }));
    scan.wait();
    ASSERT_TRUE(scan.finished());
    ASSERT_EQ(scan.results().size(), 1u);
    EXPECT_EQ(scan.results()[0].host, "127.0.0.9");
    EXPECT_EQ(PingResults::instance().read(1).host, "127.0.0.9");
    const auto input = scan.reportInput();
    EXPECT_EQ(input.start[3], "9");
    EXPECT_EQ(input.end[3], "200");
    EXPECT_EQ(input.first, 1);
    EXPECT_EQ(input.last, 1);
}

// What both faces take of a finished scan: rows, report, the name it is shown as, the key
// of its history; a single address is keyed by its own last octet.
TEST_F(RangeScanInLab, outcome_namesAndKeysTheScanItsRowsCameFrom)
{
    const reportdate::FixedReportDate date;
    struct Case
    {
        RangeScanInputs inputs;
        std::vector<std::string> hosts;
        const char* reportName;
        const char* historyKey;
    };
    const Case cases[] = {
        {range({127, 0, 0, 2}, 4),
         {"127.0.0.2", "127.0.0.3", "127.0.0.4"},
         "range 127.0.0.2 - 127.0.0.4, 2 to 4",
         "range 127.0.0.2-4"},
        {single({127, 0, 0, 9}, {127, 0, 0, 200}),
         {"127.0.0.9"},
         "range 127.0.0.9 - 127.0.0.200, 1 to 1",
         "range 127.0.0.9-9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.historyKey);
        RangeScan scan(c.inputs);
        ASSERT_TRUE(scan.start());
        scan.wait();
        const tessaly::RangeScanOutcome outcome = scan.outcome();
        std::vector<std::string> hosts;
        for (const PingResult& r : outcome.rows)
            hosts.push_back(r.host);
        EXPECT_EQ(hosts, c.hosts);
        EXPECT_EQ(outcome.reportName, c.reportName);
        EXPECT_EQ(outcome.historyKey, c.historyKey);
        EXPECT_FALSE(outcome.icmpRefused);
        EXPECT_EQ(outcome.report.dateText, reportdate::kText);
        ASSERT_EQ(outcome.report.results.size(), c.hosts.size());
        EXPECT_EQ(tessaly::buildRangeReport(outcome.report), scan.reportPage());
    }
}

// A poll that comes in between two starts sees only part of the range claimed; the scan is
// not finished before every worker has started, however many of them have published.
TEST_F(RangeScanInLab, workersStillBeingStarted_leaveTheScanUnfinished)
{
    RangeScan scan(range({127, 0, 0, 1}, 3));
    int starts = 0;
    ASSERT_TRUE(scan.start([&] {
        if (++starts == 1) {
            EXPECT_TRUE(
                waitFor([] { return PingResults::instance().read(1).host == "127.0.0.1"; }));
            EXPECT_FALSE(scan.finished());
        }
        return true;
    }));
    scan.wait();
    EXPECT_TRUE(scan.finished());
}

// The window's nested scan command replaces the scan from inside the start loop's
// callback; a callback may also just say stop.
TEST_F(RangeScanInLab, scanReplacedOrCallbackFalse_stopsTheStartLoop)
{
    auto current = std::make_unique<RangeScan>(range({127, 0, 0, 10}, 20));
    int starts = 0;
    RangeScan* first = current.get();
    EXPECT_FALSE(first->start([&] {
        ++starts;
        current = std::make_unique<RangeScan>(single({127, 0, 0, 30}));
        return true;
    }));
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(current->start());
    current->wait();
    ASSERT_EQ(current->results().size(), 1u);
    EXPECT_EQ(current->results()[0].host, "127.0.0.30");

    RangeScan stopped(range({127, 0, 0, 40}, 50));
    starts = 0;
    EXPECT_FALSE(stopped.start([&] { return ++starts < 2; }));
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stopped.probes().size(), 11u);
    stopped.wait(); // returns at once: the scan never finishes
    EXPECT_FALSE(stopped.finished());
}

// A scan started again while a worker of the one before still waits for its reply: the
// late worker publishes into the same slot, but the new scan neither counts it as its
// own completion nor shows its result. The abandoned worker's host answers after 300 ms,
// the new one's never (5 s until its time-out).
TEST_F(RangeScanInLab, lateWorkerOfAnAbandonedScan_neverReachesTheNewScan)
{
    using Step = labtools::FakeHost::Step;
    labtools::FakeHost host({{"10.2.2.20", {Step{300ms, labtools::FakeHost::Answer::Reply}}}});
    if (!host.ok())
        GTEST_SKIP() << "no lab link lab1 to answer on";

    auto scan = std::make_unique<RangeScan>(single({10, 2, 2, 20}));
    ASSERT_TRUE(scan->start());
    scan = std::make_unique<RangeScan>(single({10, 2, 2, 21})); // the same slot 1
    ASSERT_TRUE(scan->start());

    ASSERT_TRUE(waitFor([] { return PingResults::instance().read(1).host == "10.2.2.20"; }));
    EXPECT_FALSE(scan->finished());
    EXPECT_EQ(scan->results()[0].host, "");

    scan->wait();
    ASSERT_TRUE(scan->finished());
    EXPECT_EQ(scan->results()[0].host, "10.2.2.21");
    EXPECT_EQ(scan->results()[0].error, tessaly::codes::TimedOut);
    EXPECT_EQ(scan->reportInput().results[0].host, "10.2.2.21");
}

} // namespace
