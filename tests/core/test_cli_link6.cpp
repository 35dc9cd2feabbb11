// tessaly-scan and IPv6 on the lab's device link labdev0: --link6 and its rows, the devices
// of --link --link6 grouped by hardware address, IPv6 TARGETs with each code, and what is
// refused before anything is sent. Empties the lab's neighbour table first (an entry left by
// an earlier run changes the answers), hence a lab of its own.

#include "clitest.h"

#include "cli/link6scan.h"
#include "probe/errorcodes.h"
#include "probe/pingthread.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using clitest::CliRun;
using clitest::runCli;
using tessaly::PingResult;
namespace codes = tessaly::codes;

namespace {

// Icmp6OutEchos of the lab: every ICMPv6 echo request sent.
long icmp6EchosSent()
{
    std::ifstream snmp6("/proc/net/snmp6");
    std::string key;
    long value = -1;
    while (snmp6 >> key >> value) {
        if (key == "Icmp6OutEchos")
            return value;
    }
    return -1;
}

// OutEchos of the lab's IPv4 ICMP: every IPv4 echo request sent.
long icmpEchosSent()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string header;
    std::string values;
    while (std::getline(snmp, header) && std::getline(snmp, values)) {
        if (header.rfind("Icmp: ", 0) != 0)
            continue;
        std::istringstream names(header);
        std::istringstream numbers(values);
        std::string name;
        std::string number;
        while (names >> name && numbers >> number) {
            if (name == "OutEchos")
                return std::stol(number);
        }
    }
    return -1;
}

// The table's lines with the field `time` (the second) blanked: reply times vary.
std::string withoutTimes(const std::string& table)
{
    std::istringstream in(table);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find('\t');
        const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second != std::string::npos && line.rfind("host\t", 0) != 0)
            line = line.substr(0, first + 1) + "T" + line.substr(second);
        out += line + "\n";
    }
    return out;
}

class CliLink6 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        tessaly::setCheckHostname(false);
        ASSERT_EQ(std::system("ip -6 neigh flush dev labdev0 nud all"), 0);
        ASSERT_EQ(std::system("ip neigh flush dev labdev0"), 0);
    }
};

// Each answering host of the link is a row, with its hardware address and maker where the
// table and the registry know them; the lab's own address has none.
TEST_F(CliLink6, link6_listsEveryAnsweringHostWithItsHardwareAddress)
{
    const CliRun run = runCli({"--link6", "labdev0", "--wait", "1000"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(withoutTimes(run.out), "host\ttime\terror\thostname\tmac\tvendor\n"
                                     "fe80::1%labdev0\tT\t0\t\t\t\n"
                                     "fe80::3e5a:b4ff:fe44:420%labdev0\tT\t0\t\t3c:5a:b4:44:04:20"
                                     "\tGoogle, Inc.\n"
                                     "fe80::da3a:ddff:fe44:630%labdev0\tT\t0\t\td8:3a:dd:44:06:30"
                                     "\t\n");
    EXPECT_EQ(run.err, "tessaly-scan: 3 scanned, 3 answered, 0 present\n");
}

// --link6 ends when its wait is over: not before (the replies of a slow link would be
// lost), and every reply of the lab came within it.
TEST_F(CliLink6, link6Wait_isTheTimeTheRunListens)
{
    const auto began = std::chrono::steady_clock::now();
    const CliRun run = runCli({"--link6", "labdev0", "--wait", "700", "--format", "json"});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_GE(took, std::chrono::milliseconds(700));
    EXPECT_NE(run.out.find("{\"host\":\"fe80::3e5a:b4ff:fe44:420%labdev0\","), std::string::npos)
        << run.out;
}

// The device 10.4.4.20 answers on both families from one hardware address: one object with
// both addresses. The devices on one family alone are objects of their own, and a device
// present without answering is told so. (The other formats: Devices below.)
TEST_F(CliLink6, linkAndLink6_groupTheAddressesOfOneHardwareAddress)
{
    const CliRun run = runCli({"--link", "--link6", "labdev0", "--wait", "1000", "--format", "json",
                               "10.4.4.10", "10.4.4.20"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(
        run.out,
        "{\"mac\":\"b8:27:eb:44:04:10\",\"vendor\":\"Raspberry Pi Foundation\",\"ipv4\":[\"10.4.4."
        "10\"],\"ipv6\":[],\"hostname\":\"\",\"present\":true}\n"
        "{\"mac\":\"3c:5a:b4:44:04:20\",\"vendor\":\"Google, Inc.\",\"ipv4\":[\"10.4.4.20\"],"
        "\"ipv6\":[\"fe80::3e5a:b4ff:fe44:420%labdev0\"],\"hostname\":\"\",\"present\":false}\n"
        "{\"mac\":\"\",\"vendor\":\"\",\"ipv4\":[],\"ipv6\":[\"fe80::1%labdev0\"],\"hostname\":"
        "\"\",\"present\":false}\n"
        "{\"mac\":\"d8:3a:dd:44:06:30\",\"vendor\":\"\",\"ipv4\":[],\"ipv6\":[\"fe80::da3a:ddff:"
        "fe44:630%labdev0\"],\"hostname\":\"\",\"present\":false}\n");
    EXPECT_EQ(run.err, "tessaly-scan: 4 devices; IPv4: 2 scanned, 1 answered, 1 present; IPv6 on "
                       "'labdev0': 3 answered, 0 present\n");
}

// The grouping itself: one hardware address is one device whatever the families, rows
// without a hardware address are devices of their own, and IPv4 rows that neither answered
// nor were present are none.
TEST(Devices, groupByMac_onlyOneDevicePerHardwareAddress)
{
    const std::string a = "02:00:00:00:00:0a";
    const std::string b = "02:00:00:00:00:0b";
    const std::vector<PingResult> ipv4{
        {"10.0.0.1", "", 0, codes::Success},
        {"10.0.0.2", "two", 1, codes::Success, a},
        {"10.0.0.3", "", 0, codes::TimedOut, b, true},
        {"10.0.0.4", "", 0, codes::DestHostUnreachable},
        {"10.0.0.5", "", 0, codes::Success, a},
    };
    const std::vector<PingResult> ipv6{
        {"fe80::a%eth0", "", 1, codes::Success, a},
        {"fe80::c%eth0", "", 1, codes::Success},
        {"fe80::b%eth0", "", 0, codes::TimedOut, b, true},
    };
    const auto devices = tessaly::cli::groupByMac(ipv4, ipv6);
    struct Case
    {
        tessaly::TableFormat format;
        std::string table;
    };
    const Case cases[] = {
        {tessaly::TableFormat::Tsv,
         "mac\tvendor\tipv4\tipv6\thostname\tpresent\n"
         "\t\t10.0.0.1\t\t\t\n"
         "02:00:00:00:00:0a\tmaker, a\t10.0.0.2 10.0.0.5\tfe80::a%eth0\ttwo\t\n"
         "02:00:00:00:00:0b\tmaker, b\t10.0.0.3\tfe80::b%eth0\t\tyes\n"
         "\t\t\tfe80::c%eth0\t\t\n"},
        {tessaly::TableFormat::Csv,
         "mac,vendor,ipv4,ipv6,hostname,present\n"
         ",,10.0.0.1,,,\n"
         "02:00:00:00:00:0a,\"maker, a\",10.0.0.2 10.0.0.5,fe80::a%eth0,two,\n"
         "02:00:00:00:00:0b,\"maker, b\",10.0.0.3,fe80::b%eth0,,yes\n"
         ",,,fe80::c%eth0,,\n"},
        {tessaly::TableFormat::Json,
         "{\"mac\":\"\",\"vendor\":\"\",\"ipv4\":[\"10.0.0.1\"],\"ipv6\":[],\"hostname\":\"\","
         "\"present\":false}\n"
         "{\"mac\":\"02:00:00:00:00:0a\",\"vendor\":\"maker, "
         "a\",\"ipv4\":[\"10.0.0.2\",\"10.0.0.5\"],"
         "\"ipv6\":[\"fe80::a%eth0\"],\"hostname\":\"two\",\"present\":false}\n"
         "{\"mac\":\"02:00:00:00:00:0b\",\"vendor\":\"maker, b\",\"ipv4\":[\"10.0.0.3\"],"
         "\"ipv6\":[\"fe80::b%eth0\"],\"hostname\":\"\",\"present\":true}\n"
         "{\"mac\":\"\",\"vendor\":\"\",\"ipv4\":[],\"ipv6\":[\"fe80::c%eth0\"],\"hostname\":\"\","
         "\"present\":false}\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tessaly::cli::devicesTable(c.format, devices,
                                             [](const std::string& mac) {
                                                 return "maker, " + mac.substr(mac.size() - 1);
                                             }),
                  c.table);
    }
}

// IPv6 TARGETs: each code, as IPv4 rows have them; the table read back by --since, and the
// metrics.
TEST_F(CliLink6, ipv6Targets_giveEachCodeAndWorkWithSinceAndMetrics)
{
    const testkit::TempDir dir;
    const std::string earlier = (dir.path() / "earlier.tsv").string();
    const CliRun first = runCli({"--link", "2001:db8:4:4::20", "fe80::215:5dff:fe44:631%labdev0",
                                 "2001:db8:4:4::99", "2001:db8:9::1"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(withoutTimes(first.out), "host\ttime\terror\thostname\tmac\tvendor\n"
                                       "2001:db8:4:4::20\tT\t0\t\t3c:5a:b4:44:04:20\tGoogle, Inc.\n"
                                       "2001:db8:4:4::99\tT\t11003\t\t\t\n"
                                       "2001:db8:9::1\tT\t11002\t\t\t\n"
                                       "fe80::215:5dff:fe44:631%labdev0\tT\t11010\t\t\t\n");
    // ::30 as a later table would hold it before it came: only addresses of both compare.
    std::ofstream(earlier) << first.out << "2001:db8:4:4::30\t0\t11003\t\t\t\n";

    const CliRun since =
        runCli({"--since", earlier, "--wait", "1000", "2001:db8:4:4::20", "2001:db8:4:4::30"});
    EXPECT_EQ(since.exitCode, 0) << since.err;
    EXPECT_EQ(withoutTimes(since.out), "host\ttime\terror\thostname\tchange\n"
                                       "2001:db8:4:4::20\tT\t0\t\t\n"
                                       "2001:db8:4:4::30\tT\t0\t\tnew\n");

    const CliRun metrics = runCli({"--format", "prometheus", "--wait", "1000", "2001:db8:4:4::30"});
    EXPECT_NE(metrics.out.find("\ntessaly_host_up{address=\"2001:db8:4:4::30\"} 1\n"),
              std::string::npos)
        << metrics.out;
    // Its reply time to the microsecond, as for IPv4: a lab echo takes some, under a second.
    const std::string rtt = "\ntessaly_host_rtt_seconds{address=\"2001:db8:4:4::30\"} ";
    const std::size_t at = metrics.out.find(rtt);
    ASSERT_NE(at, std::string::npos) << metrics.out;
    const double seconds = std::strtod(metrics.out.c_str() + at + rtt.size(), nullptr);
    EXPECT_GT(seconds, 0.0) << metrics.out;
    EXPECT_LT(seconds, 1.0) << metrics.out;
}

// What cannot be sent is refused with exit code 2, a reason, and nothing sent.
TEST_F(CliLink6, badInterfaceOrAddress_isRefusedAndNothingIsSent)
{
    ASSERT_EQ(std::system("ip link add l6down type veth peer name l6peer"), 0);
    // An interface whose link-local address is still tentative: its duplicate check lasts
    // longer than the test.
    ASSERT_EQ(std::system("ip link add l6dad type veth peer name l6dadpeer"), 0);
    for (const auto& [file, value] :
         std::vector<std::pair<std::string, std::string>>{{"l6dad/addr_gen_mode", "1"},
                                                          {"l6dad/accept_dad", "1"},
                                                          {"l6dad/dad_transmits", "200"},
                                                          {"l6dad/disable_ipv6", "0"},
                                                          {"l6dadpeer/disable_ipv6", "1"}})
        std::ofstream("/proc/sys/net/ipv6/conf/" + file) << value;
    ASSERT_EQ(std::system("ip link set l6dadpeer up && ip link set l6dad up && "
                          "ip -6 addr add fe80::5/64 dev l6dad"),
              0);
    struct Case
    {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--link6", "nosuch"},
         "tessaly-scan: --link6: the interface 'nosuch' does not exist; nothing was sent\n"},
        {{"--link6", "l6down"},
         "tessaly-scan: --link6: the interface 'l6down' is down; nothing was sent\n"},
        {{"--link6", "labgw0"},
         "tessaly-scan: --link6: the interface 'labgw0' has no IPv6 address; nothing was sent\n"},
        {{"--link6", "lo"},
         "tessaly-scan: --link6: the interface 'lo' is the loopback interface, which has no "
         "neighbours; nothing was sent\n"},
        {{"--link6", "l6dad"},
         "tessaly-scan: --link6: the interface 'l6dad' has its link-local address still "
         "tentative (duplicate address detection is under way); try again in a few seconds; "
         "nothing was sent\n"},
        {{"::ffff:127.0.0.1"},
         "tessaly-scan: '::ffff:127.0.0.1' is an IPv4 address written as IPv6; give it as "
         "IPv4: 127.0.0.1\nTry 'tessaly-scan --help' for more information.\n"},
        {{"::10.4.4.20"},
         "tessaly-scan: '::10.4.4.20' is an IPv4 address written as IPv6; give it as IPv4: "
         "10.4.4.20\nTry 'tessaly-scan --help' for more information.\n"},
        {{"::"},
         "tessaly-scan: '::' is the unspecified address, which no host holds\nTry "
         "'tessaly-scan --help' for more information.\n"},
        {{"--link6", "nosuch", "--link", "10.4.4.20"},
         "tessaly-scan: --link6: the interface 'nosuch' does not exist; nothing was sent\n"},
        {{"--link6", "labdev0", "10.4.4.20"},
         "tessaly-scan: --link6 with TARGETs lists devices by hardware address, which --link "
         "reads for IPv4; give --link too\nTry 'tessaly-scan --help' for more information.\n"},
        {{"fe80::1"},
         "tessaly-scan: 'fe80::1' is a link-local address and needs its interface: "
         "ADDRESS%IFACE\nTry 'tessaly-scan --help' for more information.\n"},
        {{"fe80::1%nosuch"},
         "tessaly-scan: 'fe80::1%nosuch' names an interface that does not "
         "exist\nTry 'tessaly-scan --help' for more information.\n"},
        {{"10.4.4.20", "2001:db8:4:4::20"},
         "tessaly-scan: give IPv4 or IPv6 TARGETs, not both\nTry 'tessaly-scan --help' for more "
         "information.\n"},
        {{"--wait", "100", "10.4.4.20"},
         "tessaly-scan: --wait shortens the echo limit of --link6 and of IPv6 TARGETs; it goes "
         "with one of them\nTry 'tessaly-scan --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        const long before = icmp6EchosSent();
        const long before4 = icmpEchosSent();
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args[0];
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(icmp6EchosSent(), before) << c.args[0];
        EXPECT_EQ(icmpEchosSent(), before4) << c.args[0];
    }
    std::system("ip link del l6down");
    std::system("ip link del l6dad");
}

} // namespace
