// tessaly-scan --link on the lab's device link labdev0: the devices that ignore echoes are
// present, with their hardware addresses and makers, in every format and both engines;
// --since counts them as there. Empties the lab's neighbour table first (an entry left by
// an earlier run changes the answers), hence a lab of its own.

#include "clitest.h"

#include "probe/pingthread.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>

using clitest::CliRun;
using clitest::runCli;

namespace {

class CliLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        tessaly::setCheckHostname(false);
        ASSERT_EQ(std::system("ip neigh flush dev labdev0"), 0);
    }
};

} // namespace

// A present device (.10), a locally administered one (.12), one that answers (.20) and an
// absent address (.30), through the sweep (several targets) in every format, and through
// the range scan; without --link the same run prints what it always did.
TEST_F(CliLink, everyFormatAndEngine_showsMacVendorAndPresence)
{
    const std::vector<std::string> targets{"10.4.4.10", "10.4.4.12", "10.4.4.20", "10.4.4.30"};
    struct Case
    {
        std::vector<std::string> options;
        std::vector<std::string> targets;
        std::string out;
    };
    const Case cases[] = {
        {{"--link"},
         targets,
         "host\ttime\terror\thostname\tmac\tvendor\n"
         "10.4.4.10\t0\t11010\t\tb8:27:eb:44:04:10\tRaspberry Pi Foundation\n"
         "10.4.4.12\t0\t11010\t\t02:44:04:00:00:12\tlocally administered\n"
         "10.4.4.20\t0\t0\t\t3c:5a:b4:44:04:20\tGoogle, Inc.\n"
         "10.4.4.30\t0\t11003\t\t\t\n"},
        {{"--link", "--format", "csv"},
         targets,
         "host,time,error,hostname,rtt_ms,mac,vendor\n"
         "10.4.4.10,,11010,,,b8:27:eb:44:04:10,Raspberry Pi Foundation\n"
         "10.4.4.12,,11010,,,02:44:04:00:00:12,locally administered\n"
         "10.4.4.20,0,0,,0.000,3c:5a:b4:44:04:20,\"Google, Inc.\"\n"
         "10.4.4.30,,11003,,,,\n"},
        {{"--link", "--format", "json"},
         targets,
         "{\"host\":\"10.4.4.10\",\"time\":null,\"rtt_ms\":null,\"error\":11010,\"errorText\":"
         "\"Request timed out\",\"hostname\":null,\"mac\":\"b8:27:eb:44:04:10\",\"vendor\":"
         "\"Raspberry Pi Foundation\",\"present\":true}\n"
         "{\"host\":\"10.4.4.12\",\"time\":null,\"rtt_ms\":null,\"error\":11010,\"errorText\":"
         "\"Request timed out\",\"hostname\":null,\"mac\":\"02:44:04:00:00:12\",\"vendor\":"
         "\"locally administered\",\"present\":true}\n"
         "{\"host\":\"10.4.4.20\",\"time\":0,\"rtt_ms\":0.000,\"error\":0,\"errorText\":"
         "\"Success\",\"hostname\":null,\"mac\":\"3c:5a:b4:44:04:20\",\"vendor\":\"Google, "
         "Inc.\",\"present\":false}\n"
         "{\"host\":\"10.4.4.30\",\"time\":null,\"rtt_ms\":null,\"error\":11003,\"errorText\":"
         "\"Destination host unreachable\",\"hostname\":null,\"mac\":\"\",\"vendor\":\"\","
         "\"present\":false}\n"},
        {{},
         targets,
         "host\ttime\terror\thostname\n"
         "10.4.4.10\t0\t11010\t\n"
         "10.4.4.12\t0\t11010\t\n"
         "10.4.4.20\t0\t0\t\n"
         "10.4.4.30\t0\t11003\t\n"},
        {{"--link"},
         {"10.4.4.10-12"},
         "host\ttime\terror\thostname\tmac\tvendor\n"
         "10.4.4.10\t0\t11010\t\tb8:27:eb:44:04:10\tRaspberry Pi Foundation\n"
         "10.4.4.11\t0\t11010\t\t00:1b:21:44:04:11\tIntel Corporate\n"
         "10.4.4.12\t0\t11010\t\t02:44:04:00:00:12\tlocally administered\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), c.targets.begin(), c.targets.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        ASSERT_EQ(std::system("ip neigh flush dev labdev0"), 0);
        const CliRun run = runCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(clitest::zeroTimes(run.out), c.out);
        const bool link = !c.options.empty();
        const std::string summary =
            c.targets.size() > 1
                ? std::string("tessaly-scan: 4 scanned, 1 answered") + (link ? ", 2 present" : "") +
                      "; 1 Destination host unreachable (11003), 2 Request timed out (11010)\n"
                : "tessaly-scan: 3 scanned, 0 answered, 3 present; 3 Request timed out (11010)\n";
        EXPECT_EQ(run.err, summary);
    }
}

// --since with --link: a device present before and now is unchanged, one present before and
// absent now is gone, one present now and not listed before is new; --changes-only keeps
// those. Without --link the earlier presence counts for nothing.
TEST_F(CliLink, since_countsPresentDevicesAsThere)
{
    const testkit::TempDir dir;
    const std::string earlier = (dir.path() / "earlier.tsv").string();
    std::ofstream(earlier) << "host\ttime\terror\thostname\tmac\tvendor\n"
                              "10.4.4.10\t0\t11010\t\tb8:27:eb:44:04:10\tRaspberry Pi Foundation\n"
                              "10.4.4.12\t0\t11003\t\t\t\n"
                              "10.4.4.31\t0\t11010\t\t00:1b:21:44:04:31\tIntel Corporate\n";
    const std::vector<std::string> targets{"10.4.4.10", "10.4.4.12", "10.4.4.31"};
    struct Case
    {
        std::vector<std::string> options;
        std::string out;
        int status = 0; // 4: --changes-only printed a change
    };
    const Case cases[] = {
        {{"--link"},
         "host\ttime\terror\thostname\tmac\tvendor\tchange\n"
         "10.4.4.10\t0\t11010\t\tb8:27:eb:44:04:10\tRaspberry Pi Foundation\t\n"
         "10.4.4.12\t0\t11010\t\t02:44:04:00:00:12\tlocally administered\tnew\n"
         "10.4.4.31\t0\t11003\t\t\t\tgone\n"},
        {{"--link", "--changes-only", "--format", "csv"},
         "host,time,error,hostname,rtt_ms,mac,vendor,change\n"
         "10.4.4.12,,11010,,,02:44:04:00:00:12,locally administered,new\n"
         "10.4.4.31,,11003,,,,,gone\n",
         4},
        {{},
         "host\ttime\terror\thostname\tchange\n"
         "10.4.4.10\t0\t11010\t\t\n"
         "10.4.4.12\t0\t11010\t\t\n"
         "10.4.4.31\t0\t11003\t\t\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--since", earlier});
        args.insert(args.end(), targets.begin(), targets.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        ASSERT_EQ(std::system("ip neigh flush dev labdev0"), 0);
        const CliRun run = runCli(args);
        ASSERT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_EQ(clitest::zeroTimes(run.out), c.out);
    }
}

// Without the registry of makers the scan goes on: the column vendor stays empty and
// stderr says why, once. The registry is hidden in a mount namespace of the child's own.
TEST_F(CliLink, missingRegistry_toldOnceAndTheScanGoesOn)
{
    const clitest::ChildRun run = clitest::runChild({"--link", "10.4.4.20-21"}, [] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/usr/share/ieee-data", "tmpfs", 0, nullptr) != 0)
            ::_exit(99);
    });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(clitest::zeroTimes(run.out), "host\ttime\terror\thostname\tmac\tvendor\n"
                                           "10.4.4.20\t0\t0\t\t3c:5a:b4:44:04:20\t\n"
                                           "10.4.4.21\t0\t0\t\t20:85:93:b4:04:21\t\n");
    const std::string told = "tessaly-scan: The makers of hardware addresses are not known";
    const auto first = run.err.find(told);
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(told, first + 1), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; the column vendor stays empty\n"), std::string::npos) << run.err;
}

// --report with --link: the range report and the networks' report (here from one sweep)
// show each device's hardware address and maker; without --link they have no such column.
TEST_F(CliLink, report_showsTheLinkOnlyWithLink)
{
    const testkit::TempDir dir;
    const std::string page = (dir.path() / "ping.htm").string();
    struct Case
    {
        std::vector<std::string> args;
        bool shown;
    };
    const Case cases[] = {
        {{"--link", "10.4.4.10-11"}, true},
        {{"--link", "--networks", "10.4.4", "--at-once"}, true},
        {{"--networks", "10.4.4", "--at-once"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--report", page});
        SCOPED_TRACE(::testing::PrintToString(args));
        ASSERT_EQ(std::system("ip neigh flush dev labdev0"), 0);
        const CliRun run = runCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::ifstream in(page);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(text.find("Hardware address") != std::string::npos, c.shown);
        EXPECT_EQ(text.find("b8:27:eb:44:04:10 Raspberry Pi Foundation") != std::string::npos,
                  c.shown);
    }
}
