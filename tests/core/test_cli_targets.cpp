// tessaly-scan's targets: what a TARGET means, the file of targets, and the sweep of
// several targets, each address once and in address order.

#include "clitest.h"

#include "cli/targets.h"
#include "probe/sweep.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

using clitest::CliRun;
using clitest::runCli;
using tessaly::Target;

namespace {

std::uint32_t ip(int a, int b, int c, int d)
{
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) |
           std::uint32_t(d);
}

// The first and last address of a target, or its message.
using Span = std::pair<std::uint32_t, std::uint32_t>;

std::variant<Span, std::string> span(const std::string& text)
{
    auto parsed = tessaly::parseTarget(text);
    if (auto* message = std::get_if<std::string>(&parsed))
        return *message;
    const Target& t = std::get<Target>(parsed);
    return std::pair{t.first(), t.lastAddress()};
}

// The addresses of a run's table (its first column), header left out.
std::vector<std::string> hosts(const std::string& out)
{
    std::vector<std::string> list;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        list.push_back(line.substr(0, line.find('\t')));
    return list;
}

} // namespace

TEST(CliTargets, eachFormReadsAsItsAddresses)
{
    struct Case
    {
        const char* text;
        std::uint32_t first;
        std::uint32_t last;
    };
    const Case cases[] = {
        {"127.0.0.9", ip(127, 0, 0, 9), ip(127, 0, 0, 9)},
        {"127.0.0.0-255", ip(127, 0, 0, 0), ip(127, 0, 0, 255)},
        {"10.2.2.0/24", ip(10, 2, 2, 0), ip(10, 2, 2, 255)},
        {"127.0.0.5/24", ip(127, 0, 0, 0), ip(127, 0, 0, 255)}, // host bits ignored
        {"127.0.200.7/16", ip(127, 0, 0, 0), ip(127, 0, 255, 255)},
        {"127.0.0.7/32", ip(127, 0, 0, 7), ip(127, 0, 0, 7)},
        {"127.0.0.7/31", ip(127, 0, 0, 6), ip(127, 0, 0, 7)},
        {"255.255.255.255/16", ip(255, 255, 0, 0), ip(255, 255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = span(c.text);
        ASSERT_TRUE(std::holds_alternative<Span>(got)) << std::get<std::string>(got);
        EXPECT_EQ(std::get<Span>(got), Span(c.first, c.last));
    }
    for (const char* bad :
         {"127.0.0.0/15", "127.0.0.0/33", "127.0.0.0/-1", "127.0.0.0/1x", "127.0.0.0/08",
          "127.0.0.0/24/24", "127.0.0/24", "127.0.0.1-2/24", "127.0.0.3-3", "127.0.0.0 /24"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(std::holds_alternative<std::string>(span(bad)));
    }
}

TEST(CliTargets, countAndListHoldEveryAddressOnce)
{
    const auto targets = [](std::initializer_list<const char*> texts) {
        std::vector<Target> list;
        for (const char* t : texts)
            list.push_back(std::get<Target>(tessaly::parseTarget(t)));
        return list;
    };
    struct Case
    {
        std::vector<Target> targets;
        std::uint64_t count;
    };
    const Case cases[] = {
        {targets({"127.0.0.0/16"}), tessaly::kMaxSweepAddresses},
        {targets({"127.0.0.0/16", "127.0.0.9", "127.0.3.0/24"}), tessaly::kMaxSweepAddresses},
        {targets({"127.0.0.0/16", "127.1.0.0"}), tessaly::kMaxSweepAddresses + 1},
        {targets({"127.0.0.0/16", "127.1.0.0/16"}), 2 * tessaly::kMaxSweepAddresses},
        {targets({"127.0.0.1-4", "127.0.0.3-9", "127.0.0.9", "127.0.0.10/31"}), 11},
        {targets({"255.255.255.255", "255.255.255.254/31"}), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tessaly::countAddresses(c.targets), c.count);
    }
    const auto list =
        tessaly::expandTargets(targets({"127.0.0.9", "127.0.0.3-5", "127.0.0.4/31", "10.2.2.1"}));
    EXPECT_EQ(list, (std::vector<std::uint32_t>{ip(10, 2, 2, 1), ip(127, 0, 0, 3), ip(127, 0, 0, 4),
                                                ip(127, 0, 0, 5), ip(127, 0, 0, 9)}));
}

TEST(CliTargets, fileSkipsBlanksAndCommentsAndNamesItsFirstBadLine)
{
    std::istringstream good(
        "\xef\xbb\xbf# lab hosts\n\n  127.0.0.1  \r\n127.0.0.2-3 # the gateway\n\t\n"
        "10.2.2.0/30\n");
    const auto read = tessaly::readTargets(good, "hosts.txt");
    ASSERT_TRUE(std::holds_alternative<std::vector<Target>>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<std::vector<Target>>(read).size(), 3u);

    struct Case
    {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"127.0.0.1\n127.0.0.2 127.0.0.3\n", "hosts.txt:2: '127.0.0.2 127.0.0.3' is not"},
        {"# one\n\n127.0.0.1\n10.0.0.0/8\n", "hosts.txt:4: the prefix length in '10.0.0.0/8'"},
        {"127.0.0.256", "hosts.txt:1: octet '256'"},
        {"127.0.0.4-2\n",
         "hosts.txt:1: IP range input error: in '127.0.0.4-2' the last octet 2 is below the first 4"},
        {"127.0.0.1\n" + std::string(100000, '\0'), "hosts.txt:2: the line is longer than"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        const auto bad = tessaly::readTargets(in, "hosts.txt");
        ASSERT_TRUE(std::holds_alternative<std::string>(bad)) << c.text;
        EXPECT_EQ(std::get<std::string>(bad).rfind(c.message, 0), 0u) << std::get<std::string>(bad);
    }
}

// An input without end (yes 127.0.0.1, a device) ends at the limit of a run, counted in
// targets as they are read: a repeated address is a target each time.
TEST(CliTargets, fileIsReadWithinTheLimitsOfARun)
{
    std::string addresses;
    for (int i = 0; i < 1000; ++i)
        addresses += "127.0.0.1\n";
    struct Case
    {
        const char* name;
        clitest::MadeInput input;
        const char* message;
    };
    Case cases[] = {
        {"one address for ever", clitest::MadeInput("", addresses),
         "hosts.txt:65537: more than 65536 targets; one run probes at most 65536 addresses"},
        {"blank lines for ever", clitest::MadeInput("", std::string(65536, '\n')),
         "hosts.txt: the file is larger than 64 MiB"},
        {"a read error", clitest::MadeInput("127.0.0.1\n", "", 0, true),
         "hosts.txt:2: the file could not be read: Input/output error"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istream in(&c.input);
        const auto read = tessaly::readTargets(in, "hosts.txt");
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        EXPECT_EQ(std::get<std::string>(read).rfind(c.message, 0), 0u)
            << std::get<std::string>(read);
    }

    std::string most;
    for (int i = 0; i < 65536; ++i)
        most += "127.0.0.1\n";
    std::istringstream in(most);
    const auto read = tessaly::readTargets(in, "hosts.txt");
    ASSERT_TRUE(std::holds_alternative<std::vector<Target>>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<std::vector<Target>>(read).size(), 65536u);
}

// Several targets are one sweep: overlapping ones probe each address once, and the table
// is in address order whatever order they came in, from the line or from a file.
TEST(CliTargets, sweep_eachAddressOnceInAddressOrder)
{
    TESSALY_REQUIRE_LAB();
    const std::vector<std::string> expected{"127.0.0.1", "127.0.0.2", "127.0.0.3",
                                            "127.0.0.4", "127.0.0.6", "127.0.0.7"};
    const CliRun line = runCli({"127.0.0.6/31", "127.0.0.3", "127.0.0.1-4", "127.0.0.2"});
    ASSERT_EQ(line.exitCode, 0) << line.err;
    EXPECT_EQ(hosts(line.out), expected);
    EXPECT_NE(line.err.find("6 scanned, 6 answered"), std::string::npos) << line.err;

    const CliRun input = clitest::runWithInput({"--targets-from", "-", "127.0.0.2"},
                                               "127.0.0.6/31\n# comment\n127.0.0.3\n127.0.0.1-4\n");
    ASSERT_EQ(input.exitCode, 0) << input.err;
    EXPECT_EQ(clitest::zeroTimes(input.out), clitest::zeroTimes(line.out));

    // A block of one address is a sweep too; the table looks the same.
    const CliRun one = runCli({"127.0.0.9/32"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(hosts(one.out), std::vector<std::string>{"127.0.0.9"});
}

// One address or one range in a file, and nothing else, is the window's range scan, with
// its report.
TEST(CliTargets, oneRangeFromAFile_isTheRangeScanWithItsReport)
{
    TESSALY_REQUIRE_LAB();
    const CliRun run = clitest::runWithInput(
        {"--targets-from", "-", "--report", "/nonexistent/r.htm"}, "127.0.0.1-3\n");
    EXPECT_EQ(run.exitCode, 1) << run.err; // the report is checked, not refused as a sweep's
    EXPECT_NE(run.err.find("Could not write the file"), std::string::npos) << run.err;

    const CliRun empty = clitest::runWithInput({"--targets-from", "-"}, "# nothing yet\n\n");
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.err.find("standard input holds no target"), std::string::npos) << empty.err;
}

// A sweep that takes longer than a second shows its progress on a terminal and takes it
// away before the summary. (Where standard error is no terminal there is none: the
// --at-once test compares a 5 s sweep's standard error with the one-by-one run's.)
TEST(CliProgress, onATerminal_aLineRewrittenInPlaceThenCleared)
{
    TESSALY_REQUIRE_LAB();
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(slave, 2);
        ::execl(TESSALY_SCAN_PATH, TESSALY_SCAN_PATH, "10.2.2.2", "10.2.2.3", nullptr);
        ::_exit(127);
    }
    ::close(slave);
    std::string shown;
    const auto deadline = testkit::ChildClock::now() + testkit::kChildLimit;
    testkit::readToEnd(master, shown, deadline, "tessaly-scan on a terminal"); // EIO at its end
    ::close(master);
    int status = 0;
    testkit::waitForChild(pid, status, deadline, "tessaly-scan on a terminal");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string line = "\rtessaly-scan: 2/2 probed, 0 answered";
    const auto at = shown.find(line);
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string cleared = "\r" + std::string(line.size() - 1, ' ') + "\r";
    EXPECT_EQ(shown.find(cleared, at), at + line.size()) << shown;
    EXPECT_EQ(shown.substr(at + line.size() + cleared.size()).rfind("tessaly-scan: 2 scanned", 0),
              0u)
        << shown;
}
