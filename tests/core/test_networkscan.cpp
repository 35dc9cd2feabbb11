// The network-by-network scan: one run at a time, networks one after the other, every
// network's 255 results in the table, progress marks and the report's input.

#include "reportdate.h"

#include "advscan/core/advreport.h"
#include "advscan/core/networkscan.h"
#include "probe/errorcodes.h"
#include "probe/pingthread.h"
#include "support/lab.h"
#include "support/labtools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using tessaly::NetworkEntry;
using tessaly::NetworkScan;
using tessaly::PingRow;
using tessaly::ResultTable;

namespace {

// Octets stay text as typed, so "010" keeps its leading zero in the caption.
NetworkEntry network(std::string a, std::string b, std::string c, std::string comment = "")
{
    return {a + "." + b + "." + c + ".0", std::move(comment), a, b, c, "0"};
}

// A row the table holds before begin(); its presence afterwards shows whether the table was
// emptied.
const PingRow kMarker{"marker", 0, "", 0, 1, 2, 3, 4};

TEST(NetworkScan, entriesThatAreNoNetwork_areRefusedBeforeAnythingIsTouched)
{
    struct Case
    {
        NetworkEntry bad;
        const char* message;
    };
    // A caption that is empty makes the message name the entry by its 1-based position: the second
    // entry is "number 2".
    const Case cases[] = {
        {network("10", "", "0"), R"(The network 10..0.0 cannot be scanned: its octet "" is)"},
        {{"", "", "10", "0", "300", "0"},
         R"(The network number 2 cannot be scanned: its octet "300")"},
        {network("-5", "0", "0"), R"(its octet "-5" is not a whole number from 0 to 255.)"},
    };
    for (const Case& c : cases) {
        ResultTable table;
        table.addRow(kMarker);
        // The valid network comes first, so the refusal shows the whole list is checked before
        // begin() touches the table.
        NetworkScan scan({network("127", "0", "1"), c.bad}, table);
        EXPECT_FALSE(scan.begin());
        EXPECT_NE(scan.error().find(c.message), std::string::npos) << scan.error();
        EXPECT_FALSE(scan.running());
        EXPECT_EQ(NetworkScan::runningScan(), nullptr);
        EXPECT_EQ(table.size(), 1u);
        EXPECT_FALSE(scan.startNetwork());
    }
}

// One set of slots 1 to 255 and one table: a second run waits until the first one ends.
TEST(NetworkScan, secondRun_isRefusedWhileOneRuns)
{
    ResultTable table;
    table.addRow(kMarker);
    auto first = std::make_unique<NetworkScan>(std::vector{network("127", "0", "1")}, table);
    ASSERT_TRUE(first->begin());
    // begin() empties the table for the run.
    EXPECT_EQ(table.size(), 0u); // emptied for the run
    EXPECT_TRUE(first->running());
    EXPECT_EQ(NetworkScan::runningScan(), first.get());

    table.addRow(kMarker);
    NetworkScan second({network("127", "0", "2")}, table);
    EXPECT_FALSE(second.begin());
    EXPECT_EQ(second.error(), tessaly::kNetworkScanRunning);
    EXPECT_FALSE(second.startNetwork());
    // The refused begin() left the marker in the table.
    EXPECT_EQ(table.size(), 1u); // the first run's table is left alone

    // Destroying the running scan ends its run and frees runningScan for the next one.
    first.reset(); // a run ends with its scan
    EXPECT_EQ(NetworkScan::runningScan(), nullptr);
    EXPECT_TRUE(second.begin());
    EXPECT_EQ(NetworkScan::runningScan(), &second);
}

TEST(NetworkScan, emptyList_emptiesTheTableAndIsFinishedAtOnce)
{
    ResultTable table;
    table.addRow(kMarker);
    NetworkScan scan({}, table);
    ASSERT_TRUE(scan.begin());
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(scan.finished());
    EXPECT_FALSE(scan.running());
    EXPECT_EQ(NetworkScan::runningScan(), nullptr);
    EXPECT_FALSE(scan.startNetwork());
    // An empty list starts no worker.
    EXPECT_EQ(tessaly::runningWorkers(), 0);
}

// The window's road: start a network, blink at every poll, store it once its workers have
// all published, start the next one; the table ends sorted.
TEST(NetworkScan, networksOneAfterTheOther_tableMarksAndReport)
{
    TESSALY_REQUIRE_LAB();
    // A fixed report date makes the report page comparable with one built separately.
    const reportdate::FixedReportDate date;
    // "010" is ten: the rows are filed under the network that was probed.
    const std::vector<NetworkEntry> list{network("127", "0", "1", "loop"),
                                         network("010", "3", "3", "unreachable")};
    ResultTable table;
    NetworkScan scan(list, table);
    ASSERT_TRUE(scan.begin());
    EXPECT_EQ(scan.currentNet(), 0);

    int starts = 0;
    // The callback is called once for each of the 255 addresses of the network.
    ASSERT_TRUE(scan.startNetwork([&] { return ++starts > 0; }));
    EXPECT_EQ(starts, 255);
    EXPECT_FALSE(scan.startNetwork()); // one network at a time
    std::vector<int> marks;
    for (int tick = 0; tick < 4; ++tick) {
        scan.blink();
        marks.push_back(scan.mark(0));
    }
    // Each blink flips network 0's mark between 0 and 1 while it is being probed.
    EXPECT_EQ(marks, (std::vector<int>{0, 1, 0, 1}));
    // A network not yet started has mark -1.
    EXPECT_EQ(scan.mark(1), -1);

    scan.waitNetwork();
    ASSERT_TRUE(scan.networkFinished());
    ASSERT_TRUE(scan.storeNetwork());
    // Once stored, the network's mark settles at 0 and currentNet moves to the next network.
    EXPECT_EQ(scan.mark(0), 0);
    EXPECT_EQ(scan.currentNet(), 1);
    EXPECT_EQ(table.size(), 255u);
    // Storing again fails until the next network has been started and its workers have published.
    EXPECT_FALSE(scan.storeNetwork()); // the next network has not even started
    EXPECT_FALSE(scan.finished());

    ASSERT_TRUE(scan.startNetwork());
    scan.waitNetwork();
    ASSERT_TRUE(scan.storeNetwork());
    EXPECT_TRUE(scan.finished());
    EXPECT_FALSE(scan.running());
    EXPECT_EQ(NetworkScan::runningScan(), nullptr);
    EXPECT_EQ(scan.mark(1), 0);

    // 10.3.3 sorts before 127.0.1, whatever the order of the list.
    ASSERT_EQ(table.size(), 510u);
    for (int n = 1; n <= 255; ++n) {
        const PingRow& unreachable = table.rows()[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(unreachable.host, "10.3.3." + std::to_string(n));
        EXPECT_EQ(
            std::vector<int>({unreachable.ip1, unreachable.ip2, unreachable.ip3, unreachable.ip4}),
            (std::vector<int>{10, 3, 3, n}));
        EXPECT_EQ(unreachable.error, tessaly::codes::DestHostUnreachable);
        const PingRow& loop = table.rows()[static_cast<std::size_t>(254 + n)];
        EXPECT_EQ(loop.host, "127.0.1." + std::to_string(n));
        EXPECT_EQ(loop.ip4, n);
        EXPECT_EQ(loop.error, 0);
    }

    // The page matches one built from the same list and table with the fixed date.
    EXPECT_EQ(scan.reportPage(), tessaly::buildAdvancedReport(list, table, reportdate::kText));
    EXPECT_TRUE(labtools::workersGone());
}

// tessaly-scan's road: runToEnd() probes every network and hands over the outcome, rows in
// address order with whole names, where the table keeps 20 characters of them.
TEST(NetworkScan, runToEnd_handsOverTheOutcome)
{
    TESSALY_REQUIRE_LAB();
    const reportdate::FixedReportDate date;
    // Names are looked up for this run only; the setting is turned off right after so that later
    // tests are unaffected.
    tessaly::setCheckHostname(true);
    const std::vector<NetworkEntry> list{network("127", "0", "0", "loop"),
                                         network("010", "3", "3", "unreachable"),
                                         network("127", "0", "0", "again")};
    ResultTable table;
    NetworkScan scan(list, table);
    ASSERT_TRUE(scan.begin());
    const tessaly::NetworkScanOutcome outcome = scan.runToEnd();
    tessaly::setCheckHostname(false);
    EXPECT_TRUE(scan.finished());

    // 10.3.3 first; 127.0.0, listed twice, has every host twice.
    ASSERT_EQ(outcome.rows.size(), 765u);
    EXPECT_EQ(outcome.rows[0].host, "10.3.3.1");
    EXPECT_EQ(outcome.rows[254].host, "10.3.3.255");
    EXPECT_EQ(outcome.rows[0].error, tessaly::codes::DestHostUnreachable);
    EXPECT_EQ(outcome.rows[255].host, "127.0.0.1");
    // The network listed twice puts each of its hosts in two adjacent rows: rows 255 and 256 are
    // both 127.0.0.1.
    EXPECT_EQ(outcome.rows[256].host, "127.0.0.1");
    EXPECT_EQ(outcome.rows[764].host, "127.0.0.255");
    EXPECT_EQ(outcome.rows[259].hostname, "a-very-long-host-name-for-cutting.lab");
    // The table cuts the same name to its first 20 characters.
    EXPECT_EQ(table.find(127, 0, 0, 3)->hostname, "a-very-long-host-nam");

    // The history key lists each network once, in address order, with the leading zero dropped:
    // 10.3.3 before 127.0.0.
    EXPECT_EQ(outcome.historyKey, "networks 10.3.3 127.0.0");
    // The report name keeps the list's order, captions as typed and each comment after " - ".
    EXPECT_EQ(outcome.reportName,
              "networks 127.0.0.0 - loop, 010.3.3.0 - unreachable, 127.0.0.0 - again");
    EXPECT_FALSE(outcome.icmpRefused);
    EXPECT_EQ(outcome.report.networks, list);
    EXPECT_EQ(outcome.report.table.rows().size(), 765u);
    EXPECT_EQ(outcome.report.dateText, reportdate::kText);
    EXPECT_EQ(tessaly::buildAdvancedReport(outcome.report), scan.reportPage());
    EXPECT_TRUE(labtools::workersGone());
}

// Hosts probed by another engine: the same outcome as network after network.
TEST(NetworkScan, outcomeOf_fillsTheTableOrdersTheRowsAndTellsARefusal)
{
    const reportdate::FixedReportDate date;
    const std::vector<NetworkEntry> list{network("10", "0", "9"), network("10", "0", "2")};
    const std::string longName = "a-name-of-thirty-characters.xy";
    // Every host times out except host 7 of 10.0.9, which answers with a 30-character name, and
    // host 200 of 10.0.2, whose echo is not permitted.
    const auto result = [&](std::size_t index, int host) {
        const NetworkEntry& entry = list[index];
        tessaly::PingResult r{entry.ip1 + "." + entry.ip2 + "." + entry.ip3 + "." +
                                  std::to_string(host),
                              "", 0, tessaly::codes::TimedOut};
        if (index == 0 && host == 7)
            r = {r.host, longName, 3, 0};
        if (index == 1 && host == 200)
            r.error = tessaly::codes::IcmpNotPermitted;
        return r;
    };
    const tessaly::NetworkScanOutcome outcome = NetworkScan::outcomeOf(list, result);

    ASSERT_EQ(outcome.rows.size(), 510u);
    // 10.0.2 is listed second but its rows come first.
    EXPECT_EQ(outcome.rows[0].host, "10.0.2.1");
    EXPECT_EQ(outcome.rows[199].error, tessaly::codes::IcmpNotPermitted);
    EXPECT_EQ(outcome.rows[255].host, "10.0.9.1");
    EXPECT_EQ(outcome.rows[261].hostname, longName);
    EXPECT_TRUE(outcome.icmpRefused);
    EXPECT_EQ(outcome.historyKey, "networks 10.0.2 10.0.9");
    // With empty comments, each network still gets " - " after its caption.
    EXPECT_EQ(outcome.reportName, "networks 10.0.9.0 - , 10.0.2.0 - ");

    const ResultTable& table = outcome.report.table;
    ASSERT_EQ(table.size(), 510u);
    EXPECT_EQ(table.rows().front().host, "10.0.2.1");
    // The outcome's rows keep the whole name, while its table keeps the first 20 characters.
    EXPECT_EQ(table.find(10, 0, 9, 7)->hostname, longName.substr(0, 20));
    EXPECT_EQ(tessaly::buildAdvancedReport(outcome.report),
              tessaly::buildAdvancedReport(list, table, reportdate::kText));

    // Nobody refused: no verdict.
    const auto answered = [&](std::size_t index, int host) {
        tessaly::PingResult r = result(index, host);
        // Replacing the one refusal with 0 leaves no host refused, so icmpRefused must be false.
        r.error = r.error == tessaly::codes::IcmpNotPermitted ? 0 : r.error;
        return r;
    };
    EXPECT_FALSE(NetworkScan::outcomeOf(list, answered).icmpRefused);
}

} // namespace
