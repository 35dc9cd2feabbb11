// tessaly-scan --report and --networks: the same pages the window writes, and the
// network-by-network scan.

#include "clitest.h"
#include "reportdate.h"

#include "advscan/core/advreport.h"
#include "advscan/core/resulttable.h"
#include "rangescan/core/rangereport.h"
#include "settingsfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using clitest::CliRun;
using clitest::runCli;

namespace {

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
        dir = fs::temp_directory_path() / ("tessaly-cli-report-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(CliReport, rangeReport_isTheWindowsPageForTheTarget)
{
    SKIP_OUTSIDE_LAB();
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
    SKIP_OUTSIDE_LAB();
    const fs::path file = dir / "single.htm";
    const CliRun run = runCli({"--report", file.string(), "127.0.0.9"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string page = readFile(file);
    EXPECT_NE(page.find("Ping results 127.0.0.9 - 127.0.0.9.<br> Date "), std::string::npos);
    EXPECT_NE(page.find("href=\"127.0.0.9\">.9</a><td>\r\n"), std::string::npos);
    EXPECT_EQ(page.find("href=\"127.0.0.1\""), std::string::npos);
}

TEST_F(CliReport, unwritableReport_exitsOneAndStillPrintsResults)
{
    SKIP_OUTSIDE_LAB();
    const fs::path file = dir / "missing-folder" / "r.htm";
    const CliRun run = runCli({"--report", file.string(), "127.0.0.1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(file.string()), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("127.0.0.1\t"), std::string::npos);
}

// A normal user's read-only report is refused, not replaced; one it may write keeps its mode.
TEST_F(CliReport, readOnlyReport_isRefusedAndAReplacedOneKeepsItsMode)
{
    SKIP_OUTSIDE_LAB();
    const tessaly::testing::AsNormalUser normalUser;
    if (!normalUser.ok())
        GTEST_SKIP() << "needs root, to drop CAP_DAC_OVERRIDE";
    const fs::path file = dir / "ro.htm";
    for (const auto mode : {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                            fs::perms::owner_read | fs::perms::owner_write}) {
        std::ofstream(file) << "old";
        fs::permissions(file, mode);
        const CliRun run = runCli({"--report", file.string(), "127.0.0.1"});
        const bool readOnly = (mode & fs::perms::owner_write) == fs::perms::none;
        EXPECT_EQ(run.exitCode, readOnly ? 1 : 0) << run.err;
        EXPECT_EQ(readFile(file) == "old", readOnly);
        if (readOnly) {
            EXPECT_NE(run.err.find(file.string() + "\": it is read-only"), std::string::npos)
                << run.err;
        }
        EXPECT_EQ(fs::status(file).permissions(), mode);
    }
}

TEST_F(CliReport, networks_scanEachNetworkAndPrintInAddressOrder)
{
    SKIP_OUTSIDE_LAB();
    const fs::path file = dir / "adv.htm";
    const CliRun run = runCli({"--networks", "127.0.1,10.3.3,127.0.0", "--report", file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto results = printedResults(run.out);
    ASSERT_EQ(results.size(), 765u);
    EXPECT_EQ(results.front().host, "10.3.3.1");
    EXPECT_EQ(results.front().error, 11003);
    EXPECT_EQ(results[254].host, "10.3.3.255");
    EXPECT_EQ(results[255].host, "127.0.0.1");
    EXPECT_EQ(results[264].host, "127.0.0.10"); // numeric order, not text order
    EXPECT_EQ(results.back().host, "127.0.1.255");
    for (std::size_t i = 255; i < results.size(); ++i) {
        EXPECT_EQ(results[i].error, 0) << results[i].host;
    }

    // The report is the combined page of the three networks in the order they were listed.
    tessaly::ResultTable table;
    for (const auto& r : results) {
        int o[4];
        std::sscanf(r.host.c_str(), "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]);
        table.addRow({r.host, r.time, r.hostname, r.error, static_cast<std::int16_t>(o[0]),
                      static_cast<std::int16_t>(o[1]), static_cast<std::int16_t>(o[2]),
                      static_cast<std::int16_t>(o[3])});
    }
    const std::vector<tessaly::NetworkEntry> list{{"127.0.1.0", "", "127", "0", "1", "0"},
                                                  {"10.3.3.0", "", "10", "3", "3", "0"},
                                                  {"127.0.0.0", "", "127", "0", "0", "0"}};
    const std::string page = readFile(file);
    EXPECT_EQ(page, tessaly::buildAdvancedReport(list, table, dateOf(page)));
}

// Both pages carry the date text the window writes, from the same report clock.
TEST_F(CliReport, reportsAreDatedByTheSharedReportClock)
{
    SKIP_OUTSIDE_LAB();
    const reportdate::FixedReportDate date;
    const std::string file = (dir / "dated.htm").string();
    for (const auto& args : {std::vector<std::string>{"--report", file, "127.0.0.1-2"},
                             std::vector<std::string>{"--report", file, "--networks", "127.0.0"}}) {
        const CliRun run = runCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(dateOf(readFile(file)), reportdate::kText) << args.back();
    }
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
