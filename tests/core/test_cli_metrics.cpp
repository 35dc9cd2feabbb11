// tessaly-scan's metrics with the real parts: promtool checks every kind of output, and a
// watch's textfile is read back through the real node_exporter while a lab host comes on.
//
// In a lab of its own: one run closes the lab's ICMP datagram sockets (ping_group_range), and the
// node_exporter test adds an address to the lab, which other tests scan.

#include "clitest.h"
#include "support/labtools.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clitest::ChildRun;
using clitest::runChild;

namespace {

constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr const char* kNodeExporter = "/usr/bin/prometheus-node-exporter";
constexpr uid_t kNobody = 65534;

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// promtool's verdict on a metrics text: its output, empty when it accepts it.
std::string promtoolProblems(const fs::path& dir, const std::string& metrics)
{
    const fs::path file = dir / "check.prom";
    std::ofstream(file, std::ios::binary) << metrics;
    const auto result = labtools::runProcess("/bin/sh", {"-c", std::string(kPromtool) +
                                                                   " check metrics < " +
                                                                   file.string()});
    if (result.exitedWith(0))
        return {};
    return "promtool failed:\n" + result.output;
}

class ScanMetrics : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        ASSERT_TRUE(temp.isValid());
    }
    testkit::TempDir temp;
    fs::path dir = temp.path();
};

// Every kind of run prints metrics that promtool accepts, with the values of the lab.
TEST_F(ScanMetrics, everyKindOfRun_isAcceptedByPromtoolWithTheLabsValues)
{
    if (!fs::exists(kPromtool))
        GTEST_SKIP() << kPromtool << " is not installed (Debian package prometheus)";
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> present; // whole lines
        std::vector<std::string> absent;  // parts of lines
        std::vector<std::string> shapes;  // whole lines, as regular expressions
    };
    const Case cases[] = {
        {"range", {"127.0.0.1-3"},
         {"tessaly_host_up{address=\"127.0.0.3\"} 1", "tessaly_host_error{address=\"127.0.0.1\"} 0",
          "tessaly_scan_addresses 3", "tessaly_scan_answering 3", "tessaly_scan_icmp_permitted 1",
          "# TYPE tessaly_host_up gauge", "# TYPE tessaly_scan_timestamp_seconds gauge"},
         {"name=", "_present"}, // only a scan that looked at the link has present series
         // Seconds to the microsecond: a loopback reply takes some, under a second.
         {R"(tessaly_host_rtt_seconds\{address="127\.0\.0\.2"\} (0|0\.[0-9]{1,6}))",
          R"(tessaly_host_rtt_seconds\{address="127\.0\.0\.[123]"\} 0\.[0-9]*[1-9])"}},
        {"sweep: an address that never answered has no series", {"127.0.0.1", "10.3.3.1"},
         {"tessaly_host_up{address=\"127.0.0.1\"} 1", "tessaly_scan_addresses 2",
          "tessaly_scan_answering 1"},
         {"10.3.3.1"},
         {}},
        {"networks", {"--networks", "127.0.0,127.0.0"},
         {"tessaly_host_up{address=\"127.0.0.255\"} 1", "tessaly_scan_addresses 255"}, {}, {}},
        {"networks at once", {"--networks", "127.0.1,10.3.3", "--at-once"},
         {"tessaly_host_up{address=\"127.0.1.1\"} 1", "tessaly_scan_addresses 510",
          "tessaly_scan_answering 255"},
         {"10.3.3."},
         {}},
        {"names with odd characters", {"--names", "127.0.0.1-4"},
         {"tessaly_host_up{address=\"127.0.0.4\",name=\"amp&lt<q\\\">.lab\"} 1",
          "tessaly_host_up{address=\"127.0.0.1\",name=\"localhost\"} 1"},
         {"Can`t"},
         {}},
        {"labels, escaped", {"--label", "site=ber\"l\\in", "--label", "zone=a\nb", "127.0.0.1"},
         {"tessaly_host_up{address=\"127.0.0.1\",site=\"ber\\\"l\\\\in\",zone=\"a\\nb\"} 1",
          "tessaly_scan_answering{site=\"ber\\\"l\\\\in\",zone=\"a\\nb\"} 1"},
         {},
         {}},
        {"all addresses: one never up has its up series alone",
         {"--metrics-all-addresses", "127.0.0.1", "10.3.3.1"},
         {"tessaly_host_up{address=\"10.3.3.1\"} 0", "tessaly_host_error{address=\"127.0.0.1\"} 0"},
         {"tessaly_host_rtt_seconds{address=\"10.3.3.1\"}",
          "tessaly_host_error{address=\"10.3.3.1\"}"},
         {}},
        {"link: a device present on the link is up, with its mac and vendor, and present apart",
         {"--link", "10.4.4.10", "10.4.4.12", "10.4.4.20", "10.4.4.30"},
         {"tessaly_host_up{address=\"10.4.4.10\",mac=\"b8:27:eb:44:04:10\",vendor=\"Raspberry Pi "
          "Foundation\"} 1",
          "tessaly_host_up{address=\"10.4.4.12\",mac=\"02:44:04:00:00:12\",vendor=\"locally "
          "administered\"} 1",
          "tessaly_host_up{address=\"10.4.4.20\",mac=\"3c:5a:b4:44:04:20\",vendor=\"Google, "
          "Inc.\"} 1",
          "tessaly_host_error{address=\"10.4.4.10\"} 11010", "tessaly_scan_answering 1",
          "tessaly_host_present{address=\"10.4.4.10\",mac=\"b8:27:eb:44:04:10\",vendor=\"Raspberry "
          "Pi Foundation\"} 1",
          "tessaly_host_present{address=\"10.4.4.20\",mac=\"3c:5a:b4:44:04:20\",vendor=\"Google, "
          "Inc.\"} 0",
          "tessaly_scan_present 2", "# TYPE tessaly_host_present gauge",
          "# TYPE tessaly_scan_present gauge"},
         {"10.4.4.30", "tessaly_host_rtt_seconds{address=\"10.4.4.10\"}"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--format", "prometheus"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildRun run = runChild(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(promtoolProblems(dir, run.out), "") << run.out;
        for (const std::string& line : c.present)
            EXPECT_NE(("\n" + run.out).find("\n" + line + "\n"), std::string::npos)
                << line << "\n" << run.out;
        for (const std::string& part : c.absent)
            EXPECT_EQ(run.out.find(part), std::string::npos) << part << "\n" << run.out;
        for (const std::string& shape : c.shapes)
            EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n)" + shape + "\n")))
                << shape << "\n" << run.out;
    }

    // Without permission to send ICMP, the textfile says so before the run ends with 3.
    std::string saved;
    std::getline(std::ifstream("/proc/sys/net/ipv4/ping_group_range"), saved);
    ChildRun run;
    {
        const labtools::GroupRange closed("1 0");
        ASSERT_TRUE(closed.ok());
        fs::permissions(dir, fs::perms::all, fs::perm_options::add);
        run = runChild({"--textfile", (dir / "t.prom").string(), "--quiet", "127.0.0.1-2"}, [] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                ::_exit(126);
        });
    }
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string text = fileText(dir / "t.prom");
    EXPECT_NE(text.find("\ntessaly_scan_icmp_permitted 0\n"), std::string::npos) << text;
    EXPECT_EQ(promtoolProblems(dir, text), "") << text;
}

// The textfile: world-readable whatever the umask, the table still on stdout unless
// --quiet; an unwritable place is found before anything is sent.
TEST_F(ScanMetrics, textfile_isWrittenReadableByAllOrRefusedBeforeSending)
{
    const std::string file = (dir / "site.prom").string();
    ChildRun run = runChild({"--textfile", file, "127.0.0.1"}, [] { ::umask(077); });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("host\ttime\terror\thostname\n", 0), 0u) << run.out;
    EXPECT_NE(fileText(file).find("\ntessaly_host_up{address=\"127.0.0.1\"} 1\n"),
              std::string::npos);
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    run = runChild({"--textfile", file, "--quiet", "127.0.0.2"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(fileText(file).find("address=\"127.0.0.2\""), std::string::npos);

    // Temporaries that writes killed midway left are removed by the next write when they are
    // old enough, and nothing else: not a young one (a write may have just made it), not one
    // of another name, not a link, not one a live write holds locked.
    const auto place = [&](const std::string& name, bool old) {
        const fs::path path = dir / name;
        std::ofstream(path) << "x";
        if (old)
            fs::last_write_time(path, fs::file_time_type::clock::now() - 1h);
        return path;
    };
    const fs::path stale = place(".site.prom.4242.1.0123abcd.tmp", true);
    const fs::path young = place(".site.prom.4242.2.0123abcd.tmp", false);
    const fs::path otherName = place(".site.prom.4242.3.0123abcd.tmp~", true);
    const fs::path otherFile = place(".other.prom.4242.1.0123abcd.tmp", true);
    const fs::path lockedOne = place(".site.prom.4242.4.0123abcd.tmp", true);
    const fs::path target = place("target", true);
    const fs::path link = dir / ".site.prom.4242.5.0123abcd.tmp";
    fs::create_symlink(target, link);
    const int held = ::open(lockedOne.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    run = runChild({"--textfile", file, "--quiet", "127.0.0.1"});
    ::close(held);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(stale));
    for (const fs::path& kept : {young, otherName, otherFile, lockedOne, target})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));

    for (const std::string& bad : {(dir / "missing" / "x.prom").string(), dir.string()}) {
        SCOPED_TRACE(bad);
        run = runChild({"--textfile", bad, "127.0.0.1"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.echoes, 0);
        EXPECT_NE(run.err.find("nothing was sent"), std::string::npos) << run.err;
    }
}

// --vendors DIR: the makers come from that copy of the registry, not the system's.
TEST_F(ScanMetrics, vendorsFolder_namesTheMakers)
{
    std::ofstream(dir / "oui.csv") << "Registry,Assignment,Organization Name,Organization Address\n"
                                      "MA-L,B827EB,Maker Of This Copy,Here\n";
    const ChildRun run = runChild({"--format", "prometheus", "--link", "--vendors", dir.string(),
                                   "10.4.4.10", "10.4.4.20"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("tessaly_host_up{address=\"10.4.4.10\",mac=\"b8:27:eb:44:04:10\","
                           "vendor=\"Maker Of This Copy\"} 1\n"),
              std::string::npos)
        << run.out;
    // mam.csv and oui36.csv are not in that copy: told once, the makers of oui.csv kept.
    EXPECT_NE(run.err.find("mam.csv"), std::string::npos) << run.err;
}

// Labels that Prometheus would refuse, or that would clash, are refused before the scan.
TEST_F(ScanMetrics, badLabel_isRefusedWithStatus2)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "prometheus", "--label", "1site=a"},
        {"--format", "prometheus", "--label", "si-te=a"},
        {"--format", "prometheus", "--label", "__site=a"},
        {"--format", "prometheus", "--label", "address=a"},
        {"--format", "prometheus", "--label", "name=a"},
        {"--format", "prometheus", "--label", "le=1"},
        {"--format", "prometheus", "--label", "quantile=0.5"},
        {"--format", "prometheus", "--label", "job=a"},
        {"--format", "prometheus", "--label", "instance=a"},
        {"--format", "prometheus", "--label", "site"},
        {"--format", "prometheus", "--label", "site="},
        {"--format", "prometheus", "--label", "site=a", "--label", "site=b"},
        {"--label", "site=a"},
        {"--metrics-all-addresses"},
        {"--format", "prometheus", "--since", "-"},
    };
    for (auto args : cases) {
        args.push_back("127.0.0.1");
        const ChildRun run = runChild(args);
        EXPECT_EQ(run.exitCode, 2) << args[args.size() - 2] << "\n" << run.err;
        EXPECT_EQ(run.echoes, 0);
    }
    // Two good labels are both taken.
    const ChildRun run =
        runChild({"--format", "prometheus", "--label", "site=a", "--label", "_z9=b", "127.0.0.1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("tessaly_scan_addresses{site=\"a\",_z9=\"b\"} 1\n"), std::string::npos);
}

// Whether the condition came true within a bounded time, looked at every 50 ms.
template <typename Condition>
bool cameTrue(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms); // the pace of looking, not a wait for a cause
    }
    return true;
}

// A round whose textfile cannot be written is told on stderr; the next round writes again.
TEST_F(ScanMetrics, watchRoundThatCannotWrite_isToldAndTheWatchGoesOn)
{
    const fs::path file = dir / "t.prom";
    const fs::path err = dir / "err";
    labtools::BackgroundProcess watch(
        {"/bin/sh", "-c",
         "exec \"$0\" --watch 1 --quiet --textfile \"$1\" 127.0.0.1 2>\"$2\"",
         TESSALY_SCAN_PATH, file.string(), err.string()});
    ASSERT_TRUE(watch.running());
    ASSERT_TRUE(cameTrue([&] { return fs::is_regular_file(file); }));
    fs::remove(file);
    fs::create_directory(file); // in the way of the next round's rename
    EXPECT_TRUE(cameTrue([&] {
        return fileText(err).find("Could not write the file") != std::string::npos;
    })) << fileText(err);
    fs::remove(file);
    EXPECT_TRUE(cameTrue([&] {
        return fileText(file).find("\ntessaly_host_up{address=\"127.0.0.1\"} 1\n") !=
               std::string::npos;
    }));
}

// A watch run as a service runs it (--quiet, standard error to the journal) tells the
// system's ICMP permission once when it is taken away and once when it comes back, writes
// the textfile all along, and nothing else each round.
TEST_F(ScanMetrics, watchThatLosesIcmp_tellsEachChangeOnce)
{
    if (!fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "/usr/bin/setpriv is not installed";
    const fs::path file = dir / "t.prom";
    const fs::path err = dir / "err";
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    // A copy that nobody can start, where the build tree may lie in a folder closed to it.
    const fs::path program = dir / "tessaly-scan";
    fs::copy_file(TESSALY_SCAN_PATH, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    labtools::GroupRange open("0 2147483647");
    ASSERT_TRUE(open.ok());
    labtools::BackgroundProcess watch(
        {"/bin/sh", "-c",
         "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" --watch 1 "
         "--quiet --textfile \"$1\" 127.0.0.1 2>\"$2\"",
         program.string(), file.string(), err.string()});
    ASSERT_TRUE(watch.running());
    const auto count = [&](const std::string& part) {
        const std::string text = fileText(err);
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(cameTrue([&] { return fileText(file).find("icmp_permitted 1") != std::string::npos; }))
        << fileText(err);
    {
        const labtools::GroupRange closed("1 0");
        ASSERT_TRUE(closed.ok());
        ASSERT_TRUE(cameTrue([&] {
            return fileText(file).find("\ntessaly_scan_icmp_permitted 0\n") != std::string::npos;
        })) << fileText(err);
        // One more round refused, which tells nothing new.
        const std::string before = fileText(file);
        ASSERT_TRUE(cameTrue([&] { return fileText(file) != before; }));
    }
    ASSERT_TRUE(cameTrue([&] {
        return fileText(file).find("\ntessaly_scan_icmp_permitted 1\n") != std::string::npos;
    })) << fileText(err);
    const std::string before = fileText(file);
    ASSERT_TRUE(cameTrue([&] { return fileText(file) != before; }));
    EXPECT_TRUE(watch.running());
    const std::string told = fileText(err);
    EXPECT_EQ(count("no echo could be sent (ICMP not permitted)"), 1u) << told;
    EXPECT_EQ(count("echoes can be sent again"), 1u) << told;
    // The first round's summary, the loss with its help, the return: no line a round.
    EXPECT_EQ(count(" scanned, "), 1u) << told;
}

// A free port of 127.0.0.1.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// What node_exporter serves at url; empty when it does not answer (yet).
std::string httpGet(const std::string& url)
{
    const auto result = labtools::runProcess(
        "/usr/bin/python3",
        {"-c", "import sys, urllib.request\n"
               "sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())",
         url});
    return result.exitedWith(0) ? result.output : std::string();
}

// The metrics at url once `line` is among them, within a bounded time.
std::string waitForLine(const std::string& url, const std::string& line)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    std::string metrics;
    while (std::chrono::steady_clock::now() < end) {
        metrics = httpGet(url);
        if (("\n" + metrics).find("\n" + line + "\n") != std::string::npos)
            return metrics;
        std::this_thread::sleep_for(200ms); // the pace of polling, not a wait for a cause
    }
    return metrics;
}

// A watch writes its textfile, node_exporter publishes it, and a silent lab host that
// comes on goes from 0 to 1.
TEST_F(ScanMetrics, watchTextfile_throughNodeExporter_showsAHostComingOn)
{
    for (const char* program : {kNodeExporter, "/usr/bin/python3"}) {
        if (!fs::exists(program))
            GTEST_SKIP() << program << " is not installed";
    }
    constexpr const char* kComing = "10.2.2.50";
    const fs::path folder = dir / "textfile";
    fs::create_directory(folder);
    const int port = freePort();
    ASSERT_NE(port, 0);
    labtools::BackgroundProcess exporter(
        {kNodeExporter, "--web.listen-address=127.0.0.1:" + std::to_string(port),
         "--collector.disable-defaults", "--collector.textfile",
         "--collector.textfile.directory=" + folder.string()});
    ASSERT_TRUE(exporter.running());
    labtools::BackgroundProcess watch(
        {TESSALY_SCAN_PATH, "--watch", "1", "--names", "--metrics-all-addresses", "--quiet",
         "--label", "site=lab", "--textfile", (folder / "tessaly-lab.prom").string(),
         "127.0.0.4", kComing});
    ASSERT_TRUE(watch.running());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";

    // node_exporter gives every series of a family the family's labels: name="" where the
    // host has no name.
    std::string metrics =
        waitForLine(url, "tessaly_host_up{address=\"10.2.2.50\",name=\"\",site=\"lab\"} 0");
    EXPECT_NE(metrics.find("\ntessaly_host_up{address=\"127.0.0.4\",name=\"amp&lt<q\\\">.lab\","
                           "site=\"lab\"} 1\n"),
              std::string::npos)
        << metrics;
    // An address that has never answered has its up series alone.
    EXPECT_EQ(metrics.find("\ntessaly_host_error{address=\"10.2.2.50\""), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("\ntessaly_scan_addresses{site=\"lab\"} 2\n"), std::string::npos);

    ASSERT_EQ(std::system("ip addr add 10.2.2.50/32 dev lab0"), 0);
    metrics = waitForLine(url, "tessaly_host_up{address=\"10.2.2.50\",name=\"\",site=\"lab\"} 1");
    std::system("ip addr del 10.2.2.50/32 dev lab0");
    EXPECT_NE(metrics.find("\ntessaly_host_up{address=\"10.2.2.50\",name=\"\",site=\"lab\"} 1\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("\ntessaly_host_error{address=\"10.2.2.50\",site=\"lab\"} 0\n"),
              std::string::npos);
    EXPECT_NE(metrics.find("\ntessaly_scan_answering{site=\"lab\"} 2\n"), std::string::npos);
}

} // namespace
