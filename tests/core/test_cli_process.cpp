// tessaly-scan as a process of its own, with the lab's count of sent echo requests read
// before and after: what is refused sends nothing, and a user without ICMP permission
// gets a status of its own.
//
// In a lab of its own: the echo count is the whole lab's, so no other test may probe
// there, and the permission test closes the lab's ICMP datagram sockets
// (ping_group_range).

#include "clitest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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
        // A sweep of several targets has a report too, checked as early.
        {{"--report", missing, "10.2.2.2-127", "10.2.2.2"}, 1, "No such file or directory"},
        {{"--xlsx", readOnly, "10.2.2.0/25"}, 1, "it is read-only"},
        {{"10.2.0.0/16", "10.3.0.0"}, 2, "65537 addresses"},
        {{"10.2.2.2-127", "10.2.2.1-0"}, 2, "IP range input error"},
        {{"--since", (dir / "none.tsv").string(), "10.2.2.2-127"}, 2, "No such file"},
        {{"--since", badTable, "10.2.2.0/24"}, 2, "bad.tsv':3: 'silent' is not an address"},
        {{"--targets-from", badTargets, "--since", dir.string()},
         2,
         "targets.txt':2: the prefix length"},
        {{"--targets-from", goodTargets, "--since", dir.string()}, 2, "it is a folder"},
        {{"10.2.2.127-2"}, 2, "IP range input error"},
        {{"--targets-from", "/proc/self/mem", "10.2.2.2-127"},
         2,
         "'/proc/self/mem':1: the file could not be read: Input/output error"},
        {{"--since", "/proc/self/mem", "10.2.2.2-127"}, 2, "could not be read"},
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

// Standard input that fails, or that has no end: told, status 2, nothing sent.
TEST_F(CliProcess, standardInput_readErrorOrNoEndSendsNothing)
{
    const int endless = ::memfd_create("targets", MFD_CLOEXEC);
    std::string lines;
    for (int i = 0; i < 70000; ++i)
        lines += "10.2.2.2\n";
    ASSERT_EQ(::write(endless, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> input;
        const char* message;
    };
    const Case cases[] = {
        {"a folder",
         {"--targets-from", "-"},
         [] { ::dup2(::open("/", O_RDONLY | O_DIRECTORY), 0); },
         "standard input:1: the file could not be read: Is a directory"},
        {"closed",
         {"--since", "-", "10.2.2.2-127"},
         [] { ::close(0); },
         "standard input:1: the file could not be read: Bad file descriptor"},
        {"yes 10.2.2.2",
         {"--targets-from", "-"},
         [endless] {
             ::lseek(endless, 0, SEEK_SET);
             ::dup2(endless, 0);
         },
         "standard input:65537: more than 65536 targets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = runChild(c.args, c.input);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.echoes, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    ::close(endless);
}

// ping_group_range as the test found it again when this goes.
class PingGroupRange
{
public:
    PingGroupRange()
    {
        std::ifstream in(kPingGroupRange);
        std::getline(in, m_saved);
    }
    ~PingGroupRange() { set(m_saved); }
    PingGroupRange(const PingGroupRange&) = delete;
    PingGroupRange& operator=(const PingGroupRange&) = delete;
    bool read() const { return !m_saved.empty(); }
    void set(const std::string& range) const { std::ofstream(kPingGroupRange) << range << "\n"; }

private:
    std::string m_saved;
};

void becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(126);
}

// The status of every mode when all goes well, when standard output fails (a full disk:
// /dev/full; closed), and when no ICMP may be sent. --changes-only tells, as diff does,
// whether a host came or went (4) or nothing changed (0); any failure outranks it.
TEST_F(CliProcess, everyMode_exitStatusOfEachEnd)
{
    const std::string table = (dir / "earlier.tsv").string();
    std::ofstream(table) << "host\ttime\terror\thostname\n127.0.0.2\t0\t11010\t\n";
    const std::string same = (dir / "same.csv").string();
    std::ofstream(same) << "host,time,error,hostname,rtt_ms\n127.0.0.0,0,0,,0.031\n"
                           "127.0.0.1,0,0,,0.020\n127.0.0.2,0,0,,0.019\n127.0.0.3,0,0,,0.022\n";
    struct Mode
    {
        const char* name;
        std::vector<std::string> args;
        int status = 0; // when all goes well
    };
    const Mode modes[] = {
        {"range", {"127.0.0.1-3"}},
        {"sweep", {"127.0.0.0/30"}},
        {"networks", {"--networks", "127.0.0"}},
        {"at once", {"--networks", "127.0.0", "--at-once"}},
        {"since", {"--since", table, "127.0.0.1-3"}},
        {"changes only, a change", {"--since", table, "--changes-only", "127.0.0.0/30"}, 4},
        {"changes only, none", {"--since", same, "--changes-only", "127.0.0.0/30"}, 0},
        {"watch", {"--watch", "1", "127.0.0.1-3"}},
        {"help", {"--help"}},
    };
    const auto fullDisk = [] { ::dup2(::open("/dev/full", O_WRONLY), 1); };
    const auto closedOutput = [] { ::close(1); };
    struct End
    {
        const char* name;
        std::function<void()> inChild;
        bool icmp; // ICMP may be sent
        const char* message;
    };
    const End ends[] = {
        {"all well", {}, true, ""},
        {"full disk", fullDisk, true, "could not write to standard output: No space left"},
        {"closed output", closedOutput, true,
         "could not write to standard output: Bad file descriptor"},
        {"no ICMP", becomeNobody, false, ""},
    };
    PingGroupRange range;
    ASSERT_TRUE(range.read());
    for (const End& end : ends) {
        range.set(end.icmp ? "0 2147483647" : "1 0");
        for (const auto& [mode, args, status] : modes) {
            SCOPED_TRACE(std::string(end.name) + ", " + mode);
            const bool watch = args.front() == "--watch";
            const bool help = args.front() == "--help";
            if (watch && end.icmp && !end.inChild)
                continue; // a watch that goes well runs until stopped (test_cli_changes)
            const int expected = *end.message ? 1 : !end.icmp && !help ? 3 : status;
            // Each of these ends by itself within seconds; a watch that kept running
            // would fail here at its bound, not through ctest's time-out.
            const ChildRun run = runChild(args, end.inChild, 60s);
            EXPECT_EQ(run.exitCode, expected) << run.err;
            EXPECT_NE(run.err.find(end.message), std::string::npos) << run.err;
            if (!end.icmp) {
                EXPECT_EQ(run.echoes, 0);
            }
        }
    }
}

// A link that another user planted in a shared folder (/tmp) can neither be replaced nor
// written through: the check before the scan says so, and the silent hosts get nothing.
TEST_F(CliProcess, reportAtAnotherUsersLinkInASharedFolder_refusedBeforeTheScan)
{
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path link = shared / "ping.htm";
    fs::create_symlink(dir / "elsewhere.htm", link); // root's, for nobody another user's
    const ChildRun run = runChild({"--report", link.string(), "10.2.2.2-127"}, becomeNobody);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.echoes, 0);
    EXPECT_NE(run.err.find("it is a link that belongs to another user"), std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(dir / "elsewhere.htm"));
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
