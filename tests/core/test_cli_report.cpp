// tessaly-scan --report and --networks: the same pages the window writes, and the
// network-by-network scan.

#include "clitest.h"
#include "reportdate.h"

#include "advscan/core/advreport.h"
#include "advscan/core/resulttable.h"
#include "probe/pingthread.h"
#include "rangescan/core/rangereport.h"
#include "settingsfiles.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using clitest::CliRun;
using clitest::runCli;

namespace {

// The advanced report's table of printed results, rows in the order given.
tessaly::ResultTable tableOf(const std::vector<tessaly::PingResult>& results)
{
    tessaly::ResultTable table;
    for (const auto& r : results) {
        int o[4];
        std::sscanf(r.host.c_str(), "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]);
        table.addRow({r.host, r.time, r.hostname, r.error, static_cast<std::int16_t>(o[0]),
                      static_cast<std::int16_t>(o[1]), static_cast<std::int16_t>(o[2]),
                      static_cast<std::int16_t>(o[3])});
    }
    return table;
}

// The printed lines after the header, as results.
std::vector<tessaly::PingResult> printedResults(const std::string& out)
{
    std::vector<tessaly::PingResult> results;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        tessaly::PingResult r;
        std::string time, error;
        std::getline(fields, r.host, '\t');
        std::getline(fields, time, '\t');
        std::getline(fields, error, '\t');
        std::getline(fields, r.hostname);
        r.time = std::stoi(time);
        r.error = std::stoi(error);
        results.push_back(r);
    }
    return results;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The date text of a written page: between " Date " and "</font>" of its heading line.
std::string dateOf(const std::string& page)
{
    const auto start = page.find(" Date ") + 6;
    return page.substr(start, page.find("</font>", start) - start);
}

class CliReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        dir = temp.path();
    }
    testkit::TempDir temp;
    fs::path dir;
};

TEST_F(CliReport, rangeReport_isTheWindowsPageForTheTarget)
{
    TESSALY_REQUIRE_LAB();
    const fs::path file = dir / "range.htm";
    const CliRun run = runCli({"--names", "--report", file.string(), "127.0.0.2-4"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    tessaly::RangeReportInput input;
    input.start = {"127", "0", "0", "2"};
    input.end = {"127", "0", "0", "4"};
    input.rangeMode = true;
    input.first = 2;
    input.last = 4;
    input.results = printedResults(run.out);
    ASSERT_EQ(input.results.size(), 3u);
    EXPECT_EQ(input.results[2].hostname, "amp&lt<q\">.lab");
    const std::string page = readFile(file);
    input.dateText = dateOf(page);
    EXPECT_FALSE(input.dateText.empty());
    EXPECT_EQ(page, tessaly::buildRangeReport(input));
    EXPECT_NE(page.find("Ping results 127.0.0.2 - 127.0.0.4.<br> Date "), std::string::npos);
}

TEST_F(CliReport, singleAddressReport_namesTheAddressTwiceAndLabelsItsCell)
{
    TESSALY_REQUIRE_LAB();
    const fs::path file = dir / "single.htm";
    const CliRun run = runCli({"--report", file.string(), "127.0.0.9"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string page = readFile(file);
    EXPECT_NE(page.find("Ping results 127.0.0.9 - 127.0.0.9.<br> Date "), std::string::npos);
    EXPECT_NE(page.find("href=\"127.0.0.9\">.9</a><td>\r\n"), std::string::npos);
    EXPECT_EQ(page.find("href=\"127.0.0.1\""), std::string::npos);
}

TEST_F(CliReport, unwritableReport_isToldBeforeTheScan)
{
    TESSALY_REQUIRE_LAB();
    const fs::path file = dir / "missing-folder" / "r.htm";
    const CliRun run = runCli({"--report", file.string(), "127.0.0.1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "tessaly-scan: Could not write the file '" + file.string() +
                           "': No such file or directory\ntessaly-scan: nothing was sent\n");
    EXPECT_EQ(run.out, "");
}

// A read-only report is refused, not replaced: by the kernel's judgement for a normal
// user, by its mode for root (who may write anything). One that may be written is
// replaced and keeps its mode.
TEST_F(CliReport, readOnlyReport_isRefusedAndAReplacedOneKeepsItsMode)
{
    TESSALY_REQUIRE_LAB();
    const fs::path file = dir / "ro.htm";
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto writable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const bool asNormalUser : {false, true}) {
        std::optional<tessaly::testing::AsNormalUser> normalUser;
        if (asNormalUser) {
            normalUser.emplace();
            if (!normalUser->ok())
                GTEST_SKIP() << "needs root, to drop CAP_DAC_OVERRIDE";
        }
        for (const auto mode : {readOnly, writable}) {
            SCOPED_TRACE(std::string(asNormalUser ? "normal user, " : "root, ") +
                         (mode == readOnly ? "read-only" : "writable"));
            fs::remove(file);
            std::ofstream(file) << "old";
            fs::permissions(file, mode);
            const CliRun run = runCli({"--report", file.string(), "127.0.0.1"});
            EXPECT_EQ(run.exitCode, mode == readOnly ? 1 : 0) << run.err;
            EXPECT_EQ(readFile(file) == "old", mode == readOnly);
            if (mode == readOnly) {
                EXPECT_NE(run.err.find(file.string() + "': it is read-only"), std::string::npos)
                    << run.err;
                EXPECT_EQ(run.out, "") << "refused before the scan";
            }
            EXPECT_EQ(fs::status(file).permissions(), mode);
        }
    }
}

TEST_F(CliReport, networks_scanEachNetworkAndPrintInAddressOrder)
{
    TESSALY_REQUIRE_LAB();
    const fs::path file = dir / "adv.htm";
    const bool flagBefore = tessaly::checkHostname();
    const CliRun run =
        runCli({"--names", "--networks", "127.0.1,10.3.3,127.0.0", "--report", file.string()});
    tessaly::setCheckHostname(flagBefore);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto results = printedResults(run.out);
    ASSERT_EQ(results.size(), 765u);
    EXPECT_EQ(results.front().host, "10.3.3.1");
    EXPECT_EQ(results.front().error, 11003);
    EXPECT_EQ(results[254].host, "10.3.3.255");
    EXPECT_EQ(results[255].host, "127.0.0.1");
    EXPECT_EQ(results[264].host, "127.0.0.10"); // numeric order, not text order
    // Printed names are whole; only the report's table keeps 20 characters of them.
    EXPECT_EQ(results[257].hostname, "a-very-long-host-name-for-cutting.lab");
    EXPECT_EQ(results[258].hostname, "amp&lt<q\">.lab");
    EXPECT_EQ(results.back().host, "127.0.1.255");
    for (std::size_t i = 255; i < results.size(); ++i) {
        EXPECT_EQ(results[i].error, 0) << results[i].host;
    }

    // The report is the combined page of the three networks in the order they were listed.
    tessaly::ResultTable table = tableOf(results);
    const std::vector<tessaly::NetworkEntry> list{{"127.0.1.0", "", "127", "0", "1", "0"},
                                                  {"10.3.3.0", "", "10", "3", "3", "0"},
                                                  {"127.0.0.0", "", "127", "0", "0", "0"}};
    const std::string page = readFile(file);
    EXPECT_EQ(page, tessaly::buildAdvancedReport(list, table, dateOf(page)));
}

// Any other set of TARGETs than one address or one range gets the combined report of
// --networks: every network that holds some of the addresses, in address order, with the
// rows swept in it and no others.
TEST_F(CliReport, blockOrSeveralTargets_combinedReportOfTheirNetworks)
{
    TESSALY_REQUIRE_LAB();
    const fs::path file = dir / "targets.htm";
    const CliRun run =
        runCli({"--report", file.string(), "127.0.1.254/31", "127.0.0.3", "10.3.3.8"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto results = printedResults(run.out);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].host, "10.3.3.8");
    EXPECT_EQ(results[0].error, 11003);
    const std::vector<tessaly::NetworkEntry> list{{"10.3.3.0", "", "10", "3", "3", "0"},
                                                  {"127.0.0.0", "", "127", "0", "0", "0"},
                                                  {"127.0.1.0", "", "127", "0", "1", "0"}};
    const std::string page = readFile(file);
    EXPECT_EQ(page, tessaly::buildAdvancedReport(list, tableOf(results), dateOf(page)));
    EXPECT_NE(page.find("href=\"127.0.1.255\">.255</a>"), std::string::npos);
}

// Both pages carry the date text the window writes, from the same report clock.
TEST_F(CliReport, reportsAreDatedByTheSharedReportClock)
{
    TESSALY_REQUIRE_LAB();
    const reportdate::FixedReportDate date;
    const std::string file = (dir / "dated.htm").string();
    for (const auto& args : {std::vector<std::string>{"--report", file, "127.0.0.1-2"},
                             std::vector<std::string>{"--report", file, "--networks", "127.0.0"}}) {
        const CliRun run = runCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(dateOf(readFile(file)), reportdate::kText) << args.back();
    }
}

// All networks in one sweep: the lines and the report are those of the network-by-network
// run, with the lab's answering, silent, absent and unreachable hosts, the broadcast
// address and a network listed twice. Reply times are measured anew by each run, so the
// pages are compared with the one-by-one run's rows carrying the at-once run's times.
TEST_F(CliReport, networksAtOnce_sameLinesAndReportAsOneByOne)
{
    TESSALY_REQUIRE_LAB();
    const reportdate::FixedReportDate date;
    const std::string oneByOne = (dir / "one-by-one.htm").string();
    const std::string atOnce = (dir / "at-once.htm").string();
    const std::string networks = "127.0.0,10.2.2,10.3.3,127.0.0";
    const bool flagBefore = tessaly::checkHostname();
    const CliRun first = runCli({"--names", "--networks", networks, "--report", oneByOne});
    const CliRun second =
        runCli({"--names", "--networks", networks, "--at-once", "--report", atOnce});
    tessaly::setCheckHostname(flagBefore);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err, first.err);

    std::vector<tessaly::PingResult> rows = printedResults(first.out);
    const std::vector<tessaly::PingResult> sweptRows = printedResults(second.out);
    ASSERT_EQ(rows.size(), 4u * 255u);
    ASSERT_EQ(sweptRows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(sweptRows[i].host, rows[i].host);
        EXPECT_EQ(sweptRows[i].error, rows[i].error) << rows[i].host;
        EXPECT_EQ(sweptRows[i].hostname, rows[i].hostname) << rows[i].host;
        rows[i].time = sweptRows[i].time;
    }
    std::vector<tessaly::NetworkEntry> list;
    for (const char* net : {"127.0.0", "10.2.2", "10.3.3", "127.0.0"}) {
        int o[3];
        std::sscanf(net, "%d.%d.%d", &o[0], &o[1], &o[2]);
        list.push_back({std::string(net) + ".0", "", std::to_string(o[0]), std::to_string(o[1]),
                        std::to_string(o[2]), "0"});
    }
    // Each page is its run's rows, and the two differ in the measured times alone.
    EXPECT_EQ(readFile(oneByOne), tessaly::buildAdvancedReport(
                                      list, tableOf(printedResults(first.out)), reportdate::kText));
    EXPECT_EQ(readFile(atOnce),
              tessaly::buildAdvancedReport(list, tableOf(rows), reportdate::kText));

    // The codes the lab gives, so that the comparison saw every kind.
    const auto errorOf = [&](const std::string& host) {
        for (const auto& r : sweptRows) {
            if (r.host == host)
                return r.error;
        }
        return -1;
    };
    EXPECT_EQ(errorOf("10.2.2.1"), 0);
    EXPECT_EQ(errorOf("10.2.2.2"), 11010);
    EXPECT_EQ(errorOf("10.2.2.200"), 11003);
    EXPECT_EQ(errorOf("10.2.2.255"), 11018);
    EXPECT_EQ(errorOf("10.3.3.7"), 11003);
    EXPECT_EQ(errorOf("127.0.0.4"), 0);
}

TEST(CliNetworks, badNetworkListsAreRefusedBeforeAnyProbe)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--networks", "1.2"},
        {"--networks", "1.2.3.4"},
        {"--networks", "1.2.256"},
        {"--networks", "1.2.3,"},
        {"--networks", "01.2.3"},
        {"--networks", ""},
        {"--networks", "1.2.3", "1.2.3.4"},
        {"--networks", "1.2.3", "--xlsx", "x.xlsx"},
        {"--report", "", "1.2.3.4"},
    };
    for (const auto& args : cases) {
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 2) << args[1];
        EXPECT_FALSE(run.err.empty()) << args[1];
        EXPECT_TRUE(run.out.empty()) << args[1];
    }
}

} // namespace
