// tessaly-scan --since and --watch with a lab host that comes and goes: the address
// 10.3.3.77 answers while it is one of the lab's own (on lo), and is unreachable, as all of
// 10.3.3.0/24, once it is taken away. --watch runs as the real program, read through a
// pipe, and ends on a signal.
//
// In a lab of its own: the tests add and remove an address of the lab, which other tests
// scan.

#include "clitest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clitest::ChildRun;
using clitest::runChild;

namespace {

constexpr const char* kComing = "10.3.3.77";
constexpr const char* kPingGroupRange = "/proc/sys/net/ipv4/ping_group_range";
constexpr uid_t kNobody = 65534;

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
    bool set(const std::string& range) const
    {
        std::ofstream out(kPingGroupRange);
        out << range << "\n";
        out.flush();
        return static_cast<bool>(out);
    }

private:
    std::string m_saved;
};

// Without CAP_NET_RAW: ICMP only as ping_group_range allows it.
void becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(126);
}

// The address is the lab's own while this lives; `ip` adds and removes it.
class LabAddress
{
public:
    explicit LabAddress(std::string address) : m_address(std::move(address)) {}
    ~LabAddress() { remove(); }
    LabAddress(const LabAddress&) = delete;
    LabAddress& operator=(const LabAddress&) = delete;

    bool add()
    {
        m_added = std::system(("ip addr add " + m_address + "/32 dev lo").c_str()) == 0;
        return m_added;
    }
    bool remove()
    {
        if (!m_added)
            return true;
        m_added = std::system(("ip addr del " + m_address + "/32 dev lo").c_str()) != 0;
        return !m_added;
    }

private:
    std::string m_address;
    bool m_added = false;
};

// tessaly-scan as a child whose standard output is read line by line as it comes.
class Child
{
public:
    // pipeSize, when given, is the capacity of the output pipe; inChild runs in the child
    // before the program starts.
    explicit Child(const std::vector<std::string>& args, int pipeSize = 0,
                   const std::function<void()>& inChild = {})
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        if (pipeSize > 0)
            ::fcntl(out[0], F_SETPIPE_SZ, pipeSize);
        m_err = ::memfd_create("stderr", MFD_CLOEXEC);
        std::vector<std::string> all{TESSALY_SCAN_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (const auto& a : args)
            m_args += (m_args.empty() ? "" : " ") + a;
        // Opened here, so that a child that has dropped its privileges still starts the
        // program when the folders on its path are closed to that user (a build tree in a
        // private folder).
        const int program = ::open(TESSALY_SCAN_PATH, O_RDONLY | O_CLOEXEC);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (inChild)
                inChild();
            ::dup2(out[1], 1);
            ::dup2(m_err, 2);
            ::fexecve(program, argv.data(), environ);
            ::_exit(127);
        }
        if (program >= 0)
            ::close(program);
        ::close(out[1]);
        m_out = out[0];
    }
    ~Child()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (const int fd : {m_out, m_err})
            if (fd >= 0)
                ::close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next whole line, without its line feed; false when none came within `limit` or
    // the output ended.
    bool readLine(std::string& line, std::chrono::milliseconds limit = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto at = m_buffer.find('\n'); at != std::string::npos) {
                line = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd fd{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void signal(int number) { ::kill(m_pid, number); }
    // The reader goes, as head does after its lines.
    void closeOutput()
    {
        ::close(m_out);
        m_out = -1;
    }
    // Bytes written to the output pipe and not read yet.
    int unread() const
    {
        int bytes = 0;
        return ::ioctl(m_out, FIONREAD, &bytes) == 0 ? bytes : -1;
    }

    // The exit status, or -1 when it did not end by itself within `limit` (it is killed
    // then, and the test fails there).
    int wait(std::chrono::milliseconds limit = 30s)
    {
        int status = 0;
        const bool ended = testkit::waitForChild(m_pid, status, limit, "tessaly-scan " + m_args);
        m_reaped = true;
        if (!ended)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string rest()
    {
        std::string line;
        std::string all = m_buffer;
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(m_out, chunk, sizeof chunk)) > 0)
            all.append(chunk, static_cast<std::size_t>(n));
        return all;
    }

    std::string err() const
    {
        std::string text;
        char chunk[4096];
        off_t at = 0;
        ssize_t n = 0;
        while ((n = ::pread(m_err, chunk, sizeof chunk, at)) > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
            at += n;
        }
        return text;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_reaped = false;
    std::string m_args;
    std::string m_buffer;
};

// "2026-12-17 05:01:07  new  10.3.3.77  0 ms", or the line of the same host gone.
bool isChangeLine(const std::string& line)
{
    const std::string stamp = "dddd-dd-dd dd:dd:dd";
    if (line.size() < stamp.size())
        return false;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (stamp[i] == 'd' ? !digit : line[i] != stamp[i])
            return false;
    }
    const std::string rest = line.substr(stamp.size());
    const std::string came = "  new  " + std::string(kComing) + "  ";
    if (rest.rfind(came, 0) == 0 && rest.size() > came.size() + 3 &&
        rest.compare(rest.size() - 3, 3, " ms") == 0) {
        const std::string time = rest.substr(came.size(), rest.size() - came.size() - 3);
        return time.find_first_not_of("0123456789") == std::string::npos;
    }
    return rest == "  gone  " + std::string(kComing) + "  Destination host unreachable (11003)";
}

class CliChanges : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        std::string tmpl = (fs::temp_directory_path() / "tessaly-cli-changes-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
    fs::path dir;
};

// An earlier run's table, kept in a file; the next run marks the host that came and the
// one that went, for a range and for a sweep.
TEST_F(CliChanges, since_marksTheHostThatCameAndTheOneThatWent)
{
    LabAddress came("10.3.3.78");
    LabAddress went(kComing);
    ASSERT_TRUE(went.add());
    const std::string earlier = (dir / "earlier.tsv").string();
    const ChildRun before = runChild({"10.3.3.76-78"});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    std::ofstream(earlier) << before.out;

    ASSERT_TRUE(went.remove());
    ASSERT_TRUE(came.add());
    const ChildRun range = runChild({"--since", earlier, "10.3.3.76-78"});
    ASSERT_EQ(range.exitCode, 0) << range.err;
    EXPECT_EQ(clitest::zeroTimes(range.out), "host\ttime\terror\thostname\tchange\n"
                                             "10.3.3.76\t0\t11003\t\t\n"
                                             "10.3.3.77\t0\t11003\t\tgone\n"
                                             "10.3.3.78\t0\t0\t\tnew\n");
    const ChildRun sweep =
        runChild({"--since", earlier, "--changes-only", "--format", "csv", "10.3.3.76/30"});
    ASSERT_EQ(sweep.exitCode, 4) << sweep.err;
    EXPECT_EQ(clitest::zeroTimes(sweep.out), "host,time,error,hostname,rtt_ms,change\n"
                                             "10.3.3.77,,11003,,,gone\n"
                                             "10.3.3.78,0,0,,0.000,new\n");
}

// The earlier table and this run hold different addresses: only those of both are compared,
// and standard error says so; an address the table does not hold is not "new".
TEST_F(CliChanges, since_otherAddresses_onlyThoseOfBothCompared)
{
    const std::string earlier = (dir / "earlier.tsv").string();
    std::ofstream(earlier) << "host\ttime\terror\thostname\n127.0.0.1\t0\t0\t\n"
                              "127.0.0.2\t0\t11010\t\n127.0.0.9\t0\t0\t\n";
    const ChildRun run = runChild({"--since", earlier, "--changes-only", "127.0.0.1-4"});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(clitest::zeroTimes(run.out), "host\ttime\terror\thostname\tchange\n"
                                           "127.0.0.2\t0\t0\t\tnew\n")
        << ".3 and .4 are not in the table";
    EXPECT_NE(run.err.find("the --since table holds other addresses than this run: 2 scanned now "
                           "are not in it, 1 of it were not scanned now; only the 2 addresses of "
                           "both are compared"),
              std::string::npos)
        << run.err;

    std::ofstream(earlier) << "host\ttime\terror\thostname\n127.0.0.1\t0\t0\t\n"
                              "127.0.0.2\t0\t0\t\n";
    const ChildRun same = runChild({"--since", earlier, "--changes-only", "127.0.0.1-2"});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.err.find("other addresses"), std::string::npos) << same.err;
}

// A table or a run in which no echo could be sent says nothing of the hosts: no change.
TEST_F(CliChanges, since_tableOrRunWithoutEcho_comparesNothing)
{
    const std::string refused = (dir / "refused.tsv").string();
    std::ofstream(refused) << "host\ttime\terror\thostname\n127.0.0.1\t0\t10013\t\n"
                              "127.0.0.2\t0\t10013\t\n";
    const ChildRun fromRefused = runChild({"--since", refused, "--changes-only", "127.0.0.1-2"});
    EXPECT_EQ(fromRefused.exitCode, 0) << fromRefused.err;
    EXPECT_EQ(fromRefused.out, "host\ttime\terror\thostname\tchange\n");
    EXPECT_NE(fromRefused.err.find("no echo could be sent in the run of the --since table"),
              std::string::npos)
        << fromRefused.err;

    const std::string answered = (dir / "answered.tsv").string();
    std::ofstream(answered) << "host\ttime\terror\thostname\n127.0.0.1\t0\t0\t\n"
                               "127.0.0.2\t0\t0\t\n";
    // Read by nobody, as the run without permission is.
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    PingGroupRange range;
    ASSERT_TRUE(range.set("1 0"));
    const ChildRun refusedRun = runChild({"--since", answered, "127.0.0.1-2"}, becomeNobody);
    EXPECT_EQ(refusedRun.exitCode, 3) << refusedRun.err;
    EXPECT_EQ(refusedRun.out.find("gone"), std::string::npos) << refusedRun.out;
    EXPECT_NE(refusedRun.err.find("nothing is compared with the --since table"), std::string::npos)
        << refusedRun.err;
}

// A table of a run with --link and a run without (or the other way): a device present
// without answering in one and not looked for in the other is neither gone nor new.
TEST_F(CliChanges, since_withAndWithoutLink_switchGivesNoChange)
{
    // As a run with --link wrote it: .10 present, .11 not there.
    const std::string linkTable = (dir / "link.tsv").string();
    std::ofstream(linkTable) << "host\ttime\terror\thostname\tmac\tvendor\n"
                                "10.4.4.10\t0\t11010\t\tb8:27:eb:44:04:10\t\n"
                                "10.4.4.11\t0\t11010\t\t\t\n";
    const ChildRun without = runChild({"--since", linkTable, "--changes-only", "10.4.4.10-11"});
    EXPECT_EQ(without.exitCode, 0) << without.err << without.out;
    EXPECT_EQ(without.out, "host\ttime\terror\thostname\tchange\n");

    const std::string plainTable = (dir / "plain.tsv").string();
    std::ofstream(plainTable) << "host\ttime\terror\thostname\n10.4.4.10\t0\t11010\t\n"
                                 "10.4.4.11\t0\t11010\t\n";
    const ChildRun back =
        runChild({"--link", "--since", plainTable, "--changes-only", "10.4.4.10-11"});
    EXPECT_EQ(back.exitCode, 0) << back.err << back.out;
    EXPECT_EQ(back.out.find("new"), std::string::npos) << back.out;
}

// Rounds of a watch in which no echo could be sent are not compared: no host is gone, and
// once echoes go out again the round before the refusal is still what counts, so the next
// line is the change that really happened.
TEST_F(CliChanges, watch_roundsWithoutEcho_areNotCompared)
{
    PingGroupRange range;
    ASSERT_TRUE(range.set("0 2147483647"));
    LabAddress coming(kComing);
    Child child({"--watch", "1", "127.0.0.1", kComing}, 0, becomeNobody);
    std::string line;
    for (int row = 0; row < 3; ++row)
        ASSERT_TRUE(child.readLine(line)) << child.err();
    ASSERT_TRUE(range.set("1 0"));
    const auto waitFor = [&](const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (child.err().find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            ::usleep(20 * 1000);
        return child.err().find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitFor("no echo could be sent (ICMP not permitted): the rounds are not compared"))
        << child.err();
    ASSERT_TRUE(range.set("0 2147483647"));
    ASSERT_TRUE(waitFor("echoes can be sent again")) << child.err();
    ASSERT_TRUE(coming.add());
    ASSERT_TRUE(child.readLine(line)) << child.err();
    EXPECT_TRUE(isChangeLine(line)) << line;
    EXPECT_NE(line.find("  new  "), std::string::npos) << "127.0.0.1 was never gone: " << line;
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(child.rest(), "");
}

// The rounds of a watch as its textfile tells them: each round replaces the file, with the
// round's time and whether the lab host answered in it.
class Rounds
{
public:
    explicit Rounds(std::string file) : m_file(std::move(file)) {}

    // Waits for the next round; false when none came within the limit. *up: whether the
    // lab host answered in it.
    bool next(bool* up, std::chrono::milliseconds limit = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(m_file);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string stamp = valueOf(text, "tessaly_scan_timestamp_seconds ");
            if (!stamp.empty() && stamp != m_last) {
                m_last = stamp;
                *up = valueOf(text, "tessaly_host_up{address=\"" + std::string(kComing) +
                                        "\"} ") == "1";
                return true;
            }
            ::usleep(5 * 1000);
        }
        return false;
    }

private:
    static std::string valueOf(const std::string& text, const std::string& series)
    {
        const std::size_t at = text.find("\n" + series);
        if (at == std::string::npos)
            return {};
        const std::size_t from = at + 1 + series.size();
        const std::size_t end = text.find('\n', from);
        return end == std::string::npos ? std::string() : text.substr(from, end - from);
    }

    std::string m_file;
    std::string m_last;
};

// --watch --gone-after 3: a host that misses two rounds in a row is no change; once it
// misses three it is gone, in the third. The test takes the host away and brings it back
// between rounds, and counts from the textfile how many rounds it really missed: under
// load it may miss one more than meant, and then it must be gone.
TEST_F(CliChanges, watch_goneAfterRounds_onlyOnceTheHostMissedThatMany)
{
    constexpr int kRounds = 3;
    LabAddress coming(kComing);
    LabAddress marker("10.3.3.78");
    ASSERT_TRUE(coming.add());
    const std::string textfile = (dir / "watch.prom").string();
    // Two seconds a round: a round the test did not see would take a stall longer than that.
    Child child({"--watch", "2", "--gone-after", std::to_string(kRounds), "--textfile", textfile,
                 kComing, "10.3.3.78"});
    std::string line;
    for (int row = 0; row < 3; ++row)
        ASSERT_TRUE(child.readLine(line)) << child.err();
    Rounds rounds(textfile);
    bool up = false;
    ASSERT_TRUE(rounds.next(&up)) << child.err();

    // Taken away until it has missed kRounds - 1 rounds, then back.
    ASSERT_TRUE(coming.remove());
    int missed = 0;
    while (missed < kRounds - 1) {
        ASSERT_TRUE(rounds.next(&up)) << child.err();
        missed += up ? 0 : 1;
    }
    ASSERT_TRUE(coming.add());
    for (;;) {
        ASSERT_TRUE(rounds.next(&up)) << child.err();
        if (up)
            break;
        ++missed; // a round came before the host was back
    }
    // The next line is the marker's "new", unless the host was gone after all.
    ASSERT_TRUE(marker.add());
    ASSERT_TRUE(child.readLine(line)) << child.err();
    if (missed >= kRounds) {
        EXPECT_NE(line.find("  gone  " + std::string(kComing)), std::string::npos) << line;
        ASSERT_TRUE(child.readLine(line)) << child.err(); // its "new" on return
        ASSERT_TRUE(child.readLine(line)) << child.err();
    }
    EXPECT_NE(line.find("  new  10.3.3.78  "), std::string::npos)
        << "missed " << missed << " rounds: " << line;

    // Taken away for good: gone in the round that makes kRounds.
    ASSERT_TRUE(coming.remove());
    missed = 0;
    while (missed < kRounds) {
        ASSERT_TRUE(rounds.next(&up)) << child.err();
        missed += up ? 0 : 1;
    }
    // Printed before that round's textfile was written: already in the pipe, not a round
    // (two seconds) later.
    ASSERT_TRUE(child.readLine(line, 500ms)) << "not gone in round " << kRounds << child.err();
    EXPECT_TRUE(isChangeLine(line)) << line;
    EXPECT_NE(line.find("  gone  "), std::string::npos) << line;

    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(child.rest(), "");
}

// A watch prints its first table, then one line per change as it is seen, and SIGINT ends
// it with status 0; for every kind of target.
TEST_F(CliChanges, watch_printsEachChangeAsItComesAndEndsOnSigint)
{
    struct Case
    {
        std::vector<std::string> args;
        int rows; // of the first table
    };
    const Case cases[] = {
        {{"10.3.3.76-77"}, 2},
        {{kComing, "127.0.0.1"}, 2},
        {{"--networks", "10.3.3,10.3.3"}, 510}, // a network listed twice: one line a change
        {{"--networks", "10.3.3", "--at-once"}, 255},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        LabAddress coming(kComing);
        std::vector<std::string> args{"--watch", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(args);
        std::string line;
        ASSERT_TRUE(child.readLine(line)) << child.err();
        EXPECT_EQ(line, "host\ttime\terror\thostname");
        for (int row = 0; row < c.rows; ++row) {
            ASSERT_TRUE(child.readLine(line)) << child.err();
            if (line.rfind(std::string(kComing) + "\t", 0) == 0) {
                EXPECT_NE(line.find("\t11003\t"), std::string::npos) << "not there yet: " << line;
            }
        }
        ASSERT_TRUE(coming.add());
        ASSERT_TRUE(child.readLine(line)) << child.err();
        EXPECT_TRUE(isChangeLine(line)) << line;
        EXPECT_NE(line.find("  new  "), std::string::npos) << line;
        ASSERT_TRUE(coming.remove());
        ASSERT_TRUE(child.readLine(line)) << child.err();
        EXPECT_TRUE(isChangeLine(line)) << line;
        EXPECT_NE(line.find("  gone  "), std::string::npos) << line;

        child.signal(SIGINT);
        EXPECT_EQ(child.wait(), 0) << child.err();
        EXPECT_EQ(child.rest(), "");
    }
}

// A stop in the middle of a scan's wait ends the watch at once, with status 0: silent
// hosts would hold it 5 s more.
TEST_F(CliChanges, watch_stopsPromptlyInTheMiddleOfAScan)
{
    for (const char* target : {"10.2.2.0/25", "10.2.2.2-127"}) {
        SCOPED_TRACE(target);
        const long before = clitest::sentEchoes();
        Child child({"--watch", "5", target});
        // The scan is waiting once all its echo requests are out.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (clitest::sentEchoes() - before < 126 && std::chrono::steady_clock::now() < end)
            ::usleep(5 * 1000);
        ASSERT_GE(clitest::sentEchoes() - before, 126);
        const auto signalled = std::chrono::steady_clock::now();
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(), 0) << child.err();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2500ms)
            << "the scan's 5 s wait must not hold the end";
        EXPECT_EQ(child.rest(), "") << "no table of a scan cut short";
    }
}

// tessaly-scan --watch 1 127.0.0.1-5 | head -1: the table comes, then nothing changes, so
// nothing more is written; the reader that went is noticed all the same, between scans or
// in the middle of one (the silent hosts' 5 s), and the watch ends with status 1. Whether
// the hang-up or a write into the broken pipe is seen first is the machine's timing: either
// ending is sound, as long as it is status 1 and one message that says why.
TEST_F(CliChanges, watch_endsWhenItsReaderHasGone)
{
    for (const char* target : {"127.0.0.1-5", "10.2.2.2-4"}) {
        SCOPED_TRACE(target);
        Child child({"--watch", "1", target});
        std::string line;
        for (int row = 0; row < 4; ++row)
            ASSERT_TRUE(child.readLine(line)) << child.err();
        child.closeOutput();
        const auto closed = std::chrono::steady_clock::now();
        EXPECT_EQ(child.wait(10s), 1) << child.err();
        EXPECT_LT(std::chrono::steady_clock::now() - closed, 2500ms)
            << "within the round, and without waiting for the scan's time-outs";
        // The rounds' counts, and once why it ended (the count of the round cut short by
        // the failed write may follow that).
        const std::string count = "(tessaly-scan: [0-9]+ scanned, [^\n]*\n)";
        EXPECT_THAT(child.err(),
                    ::testing::MatchesRegex(
                        count +
                        "*tessaly-scan: (standard output was closed by its reader; the "
                        "watch ends|could not write to standard output: Broken pipe)\n" +
                        count + "?"));
    }
}

// Output nobody reads fills the pipe, and the watch waits to write the rest of its table;
// SIGINT and SIGTERM end it there too, at once, with status 0.
TEST_F(CliChanges, watch_endsOnASignalWhileItsOutputIsFull)
{
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        Child child({"--watch", "1", "127.0.0.0/24"}, 4096);
        const auto end = std::chrono::steady_clock::now() + 10s;
        // Full when the next line (some 20 bytes) does not fit.
        while (child.unread() < 4000 && std::chrono::steady_clock::now() < end)
            ::usleep(5 * 1000);
        ASSERT_GE(child.unread(), 4000) << "the 256 lines fill the pipe";
        const auto signalled = std::chrono::steady_clock::now();
        child.signal(number);
        EXPECT_EQ(child.wait(10s), 0) << child.err();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2500ms);
    }
}

} // namespace
