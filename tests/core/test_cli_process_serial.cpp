// tessaly-scan as a process of its own, with the lab's count of sent echo requests read
// before and after: what is refused sends nothing, and a user without ICMP permission
// gets a status of its own.
//
// Serial: the echo count is the whole lab's, so no other test may probe meanwhile, and the
// permission test closes the lab's ICMP datagram sockets (ping_group_range).

#include "clitest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <unistd.h>

namespace fs = std::filesystem;
using clitest::ChildRun;
using clitest::runChild;

namespace {

constexpr const char* kPingGroupRange = "/proc/sys/net/ipv4/ping_group_range";
constexpr uid_t kNobody = 65534;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        std::string tmpl = (fs::temp_directory_path() / "tessaly-cli-process-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        fs::permissions(dir, fs::perms::all); // the unprivileged child writes here too
    }
    void TearDown() override
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
    fs::path dir;
};

// The echo count sees the program's probes: three addresses, three echo requests.
TEST_F(CliProcess, scan_sendsOneEchoPerAddress)
{
    const ChildRun run = runChild({"127.0.0.1-3"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.echoes, 3);
}

// Every refusal comes before the first probe: silent hosts (10.2.2.x) would take 5 s
// and 126 echoes if the scan ran first.
TEST_F(CliProcess, refusedRuns_sendNothing)
{
    const std::string readOnly = (dir / "ro.htm").string();
    std::ofstream(readOnly) << "old";
    fs::permissions(readOnly,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string missing = (dir / "no-such-folder" / "r.htm").string();
    const std::string same = (dir / "same").string();
    const std::string other = (dir / "other").string();
    const std::string badTable = (dir / "bad.tsv").string();
    std::ofstream(badTable) << "host\ttime\terror\thostname\n10.2.2.1\t0\t0\t\nsilent\t0\t0\t\n";
    const std::string badTargets = (dir / "targets.txt").string();
    std::ofstream(badTargets) << "10.2.2.0/24 # the lab link\n10.2.2.0/8\n";
    const std::string goodTargets = (dir / "good.txt").string();
    std::ofstream(goodTargets) << "10.2.2.0/24\n";

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"--report", missing, "10.2.2.2-127"}, 1, "No such file or directory"},
        {{"--xlsx", missing, "10.2.2.2-127"}, 1, "No such file or directory"},
        {{"--report", readOnly, "10.2.2.2-127"}, 1, "it is read-only"},
        {{"--report", dir.string(), "10.2.2.2-127"}, 1, "it is a folder"},
        {{"--report", other, "--xlsx", readOnly, "10.2.2.2-127"}, 1, "it is read-only"},
        {{"--report", missing, "--networks", "10.2.2"}, 1, "No such file or directory"},
        {{"--report", same, "--xlsx", same, "10.2.2.2-127"}, 2, "name the same file"},
        {{"--report", same, "--xlsx", (dir / "." / "same").string(), "10.2.2.2-127"},
         2,
         "name the same file"},
        {{"--report", same, "--report", other, "10.2.2.2-127"}, 2, "--report is given more"},
        {{"--networks", "10.2.2", "--networks", "10.2.3"}, 2, "--networks is given more"},
        {{"10.2.2.2-127", "--names", "--names"}, 2, "--names is given more"},
        {{"--report", other, "10.2.2.2-127", "10.2.2.2"}, 2, "a sweep of a block"},
        {{"10.2.0.0/16", "10.3.0.0"}, 2, "65537 addresses"},
        {{"10.2.2.2-127", "10.2.2.1-0"}, 2, "IP range input error"},
        {{"--since", (dir / "none.tsv").string(), "10.2.2.2-127"}, 2, "No such file"},
        {{"--since", badTable, "10.2.2.0/24"}, 2, "bad.tsv':3: 'silent' is not an address"},
        {{"--targets-from", badTargets, "--since", dir.string()},
         2,
         "targets.txt':2: the prefix length"},
        {{"--targets-from", goodTargets, "--since", dir.string()}, 2, "it is a folder"},
        {{"10.2.2.127-2"}, 2, "IP range input error"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const ChildRun run = runChild(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.echoes, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(readFile(readOnly), "old");
    EXPECT_EQ(fs::status(readOnly).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(fs::exists(same));
    EXPECT_FALSE(fs::exists(other));
}

// A user who may open neither kind of ICMP socket: every row says 10013, the help on what
// to do comes on stderr, and the status tells a script that nothing was probed.
TEST_F(CliProcess, noIcmpPermission_exitsWithItsOwnStatusAfterTheHelp)
{
    std::string saved;
    {
        std::ifstream in(kPingGroupRange);
        std::getline(in, saved);
    }
    ASSERT_FALSE(saved.empty());
    {
        std::ofstream out(kPingGroupRange);
        out << "1 0\n"; // no group may open an ICMP datagram socket
    }
    const std::string report = (dir / "r.htm").string();
    // nobody has no CAP_NET_RAW either.
    const ChildRun run = runChild({"--report", report, "127.0.0.1-3"}, [] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(126);
    });
    {
        std::ofstream out(kPingGroupRange);
        out << saved << "\n";
    }

    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.echoes, 0);
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "host\ttime\terror\thostname");
    int rows = 0;
    while (std::getline(lines, line)) {
        ++rows;
        EXPECT_NE(line.find("\t10013\t"), std::string::npos) << line;
    }
    EXPECT_EQ(rows, 3);
    EXPECT_NE(run.err.find("ping_group_range"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(report)) << "the report of the failed probes is written all the same";

    // With the permission back, the same user's scan is a plain success (unless the lab
    // itself keeps datagram sockets from that user).
    long low = 1;
    long high = 0;
    std::istringstream(saved) >> low >> high;
    if (low > static_cast<long>(kNobody) || high < static_cast<long>(kNobody))
        return;
    const ChildRun again = runChild({"127.0.0.1"}, [] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(126);
    });
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.echoes, 1);
}

} // namespace
