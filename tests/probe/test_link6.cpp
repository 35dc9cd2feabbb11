// ICMPv6 echoes on the lab's device link labdev0: one to ff02::1 and its replies, matched
// strictly on both socket kinds while a fake host sends foreign ones; hosts present in the
// neighbour table only; one echo to one address and its codes. Changes the lab's
// net.ipv4.ping_group_range and its neighbour table, hence a lab of its own.

#include "support/labtools.h"

#include "probe/errorcodes.h"
#include "probe/icmpwire.h"
#include "probe/link6.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using tessaly::net::Link6Host;
namespace codes = tessaly::codes;
namespace net = tessaly::net;

namespace {

const std::string kLabSelf = "fe80::1";
const std::string kDevice20 = "fe80::3e5a:b4ff:fe44:420";
const std::string kDevice30 = "fe80::da3a:ddff:fe44:630";
const std::string kQuiet31 = "fe80::215:5dff:fe44:631";

in6_addr address6(const std::string& text)
{
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a), 1) << text;
    return a;
}

std::string text6(const in6_addr& a)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a, text, sizeof text);
    return text;
}

int labdev0()
{
    return static_cast<int>(if_nametoindex("labdev0"));
}

// Address -> hardware address of every host of an outcome ("present " in front for those
// that did not answer).
std::map<std::string, std::string> hostsOf(const net::Link6Outcome& outcome)
{
    std::map<std::string, std::string> hosts;
    for (const Link6Host& h : outcome.hosts)
        hosts[text6(h.address)] = (h.present ? "present " : "") + h.mac;
    return hosts;
}

// A fake IPv6 host on the far end of labdev0 (labdev1, in the lab's switch namespace): it
// reads the echo requests to ff02::1 and answers each, at once, from each of its addresses
// in its own way.
class FakeHost6
{
public:
    enum class Answer
    {
        Reply,         // the proper reply
        WrongSequence, // right identifier, other sequence
        WrongCookie,   // right identifier and sequence, other payload
        WrongId,       // another identifier
        ShortPayload,  // right header, payload shorter than the cookie
        OtherLink,     // the proper reply, on the other link (OtherLink below)
        Loopback,      // the proper reply, from this very namespace's loopback
    };

    explicit FakeHost6(std::map<std::string, Answer> script) : m_script(std::move(script))
    {
        // The other link's end, and the loopback sender, are of the lab's own namespace.
        if (const int other = static_cast<int>(if_nametoindex(kOtherFar)); other > 0) {
            m_otherIndex = other;
            m_otherFd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IPV6));
            // Asked of the kernel: /sys shows the machine's own interfaces, not the lab's.
            ifreq request{};
            std::strncpy(request.ifr_name, kOtherNear, IFNAMSIZ - 1);
            if (m_otherFd >= 0 && ::ioctl(m_otherFd, SIOCGIFHWADDR, &request) == 0)
                std::memcpy(m_otherMac, request.ifr_hwaddr.sa_data, 6);
        }
        m_loopFd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        // The socket is made inside the switch namespace, by a thread of its own: a
        // socket stays in the namespace it was made in.
        std::thread([this] {
            const int ns = ::open("/run/netns/tessaly-switch", O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0)
                return;
            ::close(ns);
            m_ifindex = static_cast<int>(if_nametoindex("labdev1"));
            m_fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IPV6));
            sockaddr_ll sll{};
            sll.sll_family = AF_PACKET;
            sll.sll_protocol = htons(ETH_P_IPV6);
            sll.sll_ifindex = m_ifindex;
            if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }).join();
        if (m_fd >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~FakeHost6()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const int fd : {m_fd, m_otherFd, m_loopFd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    // The other link: a veth pair of the lab's namespace whose near end has IPv6
    // (kOtherNearAddress), made by the test; replies sent there come in on the near end.
    static constexpr const char* kOtherNear = "l6other0";
    static constexpr const char* kOtherFar = "l6other1";
    static constexpr const char* kOtherNearAddress = "fe80::2";
    FakeHost6(const FakeHost6&) = delete;
    FakeHost6& operator=(const FakeHost6&) = delete;

    bool ok() const { return m_fd >= 0; }
    int answered() const { return m_answered; }

private:
    void run()
    {
        unsigned char frame[2048];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_ll from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, frame, sizeof frame, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 14 + 40 + 8 || from.sll_pkttype == PACKET_OUTGOING)
                continue;
            const unsigned char* ip = frame + 14;
            const in6_addr allNodes = address6("ff02::1");
            if (ip[6] != IPPROTO_ICMPV6 || ip[40] != 128 ||
                std::memcmp(ip + 24, &allNodes, 16) != 0)
                continue;
            const std::vector<unsigned char> request(frame, frame + n);
            for (const auto& [source, answer] : m_script)
                send(request, address6(source), answer);
        }
    }

    void send(const std::vector<unsigned char>& request, const in6_addr& source, Answer kind)
    {
        const unsigned char* reqIp = request.data() + 14;
        const std::size_t payloadLen = static_cast<std::size_t>(reqIp[4] << 8 | reqIp[5]);
        std::vector<unsigned char> icmp(reqIp + 40, reqIp + 40 + payloadLen);
        icmp[0] = 129;
        icmp[2] = icmp[3] = 0;
        if (kind == Answer::WrongSequence)
            icmp[7] ^= 0x01;
        if (kind == Answer::WrongCookie)
            icmp[8] ^= 0xFF;
        if (kind == Answer::WrongId)
            icmp[4] ^= 0x5A;
        if (kind == Answer::ShortPayload)
            icmp.resize(8 + 4);
        if (kind == Answer::Loopback) {
            // From ::1 to ::1: the kernel sums it, and it comes in on lo.
            sockaddr_in6 self{};
            self.sin6_family = AF_INET6;
            self.sin6_addr = in6addr_loopback;
            if (::sendto(m_loopFd, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&self),
                         sizeof self) == static_cast<ssize_t>(icmp.size()))
                ++m_answered;
            return;
        }
        const bool other = kind == Answer::OtherLink;
        const int fd = other ? m_otherFd : m_fd;
        const int ifindex = other ? m_otherIndex : m_ifindex;
        const in6_addr toAddress = other ? address6(kOtherNearAddress) : in6_addr{};
        const unsigned char* toMac = other ? m_otherMac : request.data() + 6;

        std::vector<unsigned char> out(14 + 40);
        std::memcpy(&out[0], toMac, 6); // to the sender's MAC, or the other link's
        const unsigned char mac[6] = {0x02, 0x66, 0x66, 0x00, 0x00, 0x01};
        std::memcpy(&out[6], mac, 6);
        out[12] = 0x86;
        out[13] = 0xdd;
        unsigned char* ip = &out[14];
        ip[0] = 0x60;
        ip[4] = static_cast<unsigned char>(icmp.size() >> 8);
        ip[5] = static_cast<unsigned char>(icmp.size());
        ip[6] = IPPROTO_ICMPV6;
        ip[7] = 64;
        std::memcpy(ip + 8, &source, 16);
        // To the prober, or to the other link's address.
        std::memcpy(ip + 24, other ? reinterpret_cast<const unsigned char*>(&toAddress) : reqIp + 8,
                    16);

        // The ICMPv6 checksum covers a pseudo-header: addresses, length, next header.
        std::vector<unsigned char> summed(ip + 8, ip + 40);
        const std::uint32_t length = static_cast<std::uint32_t>(icmp.size());
        for (int shift : {24, 16, 8, 0})
            summed.push_back(static_cast<unsigned char>(length >> shift));
        summed.insert(summed.end(), {0, 0, 0, IPPROTO_ICMPV6});
        summed.insert(summed.end(), icmp.begin(), icmp.end());
        const std::uint16_t sum = net::icmpChecksum(summed.data(), summed.size());
        icmp[2] = static_cast<unsigned char>(sum >> 8);
        icmp[3] = static_cast<unsigned char>(sum);
        out.insert(out.end(), icmp.begin(), icmp.end());

        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = ifindex;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, toMac, 6);
        if (::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(out.size()))
            ++m_answered;
    }

    std::map<std::string, Answer> m_script;
    int m_fd = -1;
    int m_ifindex = 0;
    int m_otherFd = -1;
    int m_otherIndex = 0;
    unsigned char m_otherMac[6] = {};
    int m_loopFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

class Link6 : public labtools::OnEachSocketKind
{
protected:
    void SetUp() override
    {
        OnEachSocketKind::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(std::system("ip -6 neigh flush dev labdev0 nud all"), 0);
    }
};

// Of the fake host's five answers only the proper one counts; the lab's own address and
// its two answering devices answer as well, with their hardware addresses from the table.
TEST_P(Link6, allNodesEcho_takesMatchingRepliesAndIgnoresForeignOnes)
{
    using Answer = FakeHost6::Answer;
    FakeHost6 fake({{"fe80::a1", Answer::WrongSequence},
                    {"fe80::a2", Answer::WrongCookie},
                    {"fe80::a3", Answer::WrongId},
                    {"fe80::a4", Answer::Reply},
                    {"fe80::a5", Answer::ShortPayload}});
    ASSERT_TRUE(fake.ok()) << "cannot listen on labdev1 in the lab's switch namespace";

    const net::Link6Outcome outcome = net::echoAllNodes(labdev0(), 1500ms);

    ASSERT_EQ(outcome.error, codes::Success);
    EXPECT_EQ(outcome.kind, GetParam().expected);
    EXPECT_EQ(fake.answered(), 5);
    const std::map<std::string, std::string> expected{
        {kLabSelf, ""},
        {kDevice20, "3c:5a:b4:44:04:20"},
        {kDevice30, "d8:3a:dd:44:06:30"},
        {"fe80::a4", ""},
    };
    EXPECT_EQ(hostsOf(outcome), expected);
    for (const Link6Host& h : outcome.hosts)
        EXPECT_LT(h.time, 1500) << text6(h.address);
}

// A second link with IPv6 beside labdev0 (FakeHost6::kOtherNear), while the test lives.
class OtherLink
{
public:
    OtherLink()
    {
        const std::string near = FakeHost6::kOtherNear;
        const std::string far = FakeHost6::kOtherFar;
        const std::string conf = "/proc/sys/net/ipv6/conf/";
        m_ok = std::system(("ip link add " + near + " type veth peer name " + far).c_str()) == 0;
        for (const auto& [file, value] :
             std::vector<std::pair<std::string, std::string>>{{far + "/disable_ipv6", "1"},
                                                              {near + "/addr_gen_mode", "1"},
                                                              {near + "/accept_dad", "0"},
                                                              {near + "/disable_ipv6", "0"}}) {
            std::ofstream(conf + file) << value;
        }
        m_ok = m_ok && std::system(("ip -6 addr add " + std::string(FakeHost6::kOtherNearAddress) +
                                    "/64 dev " + near + " nodad && ip link set " + far +
                                    " up && ip link set " + near + " up")
                                       .c_str()) == 0;
        // A link whose queue is not yet attached drops what is sent to it.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (m_ok && !carries(near) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        m_ok = m_ok && carries(near) && carries(far);
    }
    ~OtherLink() { std::system(("ip link del " + std::string(FakeHost6::kOtherNear)).c_str()); }
    OtherLink(const OtherLink&) = delete;
    OtherLink& operator=(const OtherLink&) = delete;

    bool ok() const { return m_ok; }

private:
    static bool carries(const std::string& name)
    {
        const auto lines = labtools::commandOutput("ip -o link show dev " + name);
        return !lines.empty() && lines.front().find("LOWER_UP") != std::string::npos &&
               lines.front().find("qdisc noop") == std::string::npos;
    }
    bool m_ok = false;
};

// Only a reply that came in on labdev0, from an address a neighbour there can hold, is a
// host: link-local, or within labdev0's prefix 2001:db8:4:4::/64. Made-up sources that no
// neighbour holds, and proper replies that came in on another link or on lo, are none.
TEST_P(Link6, allNodesEcho_takesRepliesOfTheLinkFromItsNeighboursOnly)
{
    using Answer = FakeHost6::Answer;
    OtherLink otherLink;
    ASSERT_TRUE(otherLink.ok());
    FakeHost6 fake({{"fe80::a4", Answer::Reply},
                    {"2001:db8:4:4::99", Answer::Reply},
                    {"::", Answer::Reply},
                    {"::ffff:10.4.4.99", Answer::Reply},
                    {"::10.4.4.99", Answer::Reply},
                    {"fec0::1", Answer::Reply},
                    {"2001:4860::8888", Answer::Reply},
                    {"2001:db8:4:5::1", Answer::Reply},
                    {"fd00::1", Answer::Reply},
                    {"ff02::2", Answer::Reply},
                    {"fe80::b1", Answer::OtherLink},
                    {"2001:db8:4:4::b2", Answer::OtherLink},
                    {"::1", Answer::Loopback}});
    ASSERT_TRUE(fake.ok()) << "cannot listen on labdev1 in the lab's switch namespace";

    const net::Link6Outcome outcome = net::echoAllNodes(labdev0(), 1500ms);

    ASSERT_EQ(outcome.error, codes::Success);
    EXPECT_EQ(fake.answered(), 13) << "every made-up reply was sent";
    const std::map<std::string, std::string> expected{
        {kLabSelf, ""},   {kDevice20, "3c:5a:b4:44:04:20"}, {kDevice30, "d8:3a:dd:44:06:30"},
        {"fe80::a4", ""}, {"2001:db8:4:4::99", ""},
    };
    EXPECT_EQ(hostsOf(outcome), expected);
    EXPECT_FALSE(outcome.cut);
}

// Made-up sources by the dozen: the rows, and the sends that ask for each one's hardware
// address, stop at the bound, which is told; a link of exactly the bound is listed whole.
TEST_P(Link6, allNodesEcho_listsAtMostTheBoundAndTellsWhenItIsHit)
{
    constexpr std::size_t kBound = 12;
    const auto script = [](std::size_t count) {
        std::map<std::string, FakeHost6::Answer> s;
        for (std::size_t n = 1; n <= count; ++n)
            s["fe80::1:" + std::to_string(n)] = FakeHost6::Answer::Reply;
        return s;
    };
    // The lab's own address and its two devices answer as well.
    for (const std::size_t made : {kBound - 3, kBound - 2, kBound + 20}) {
        ASSERT_EQ(std::system("ip -6 neigh flush dev labdev0 nud all"), 0);
        FakeHost6 fake(script(made));
        ASSERT_TRUE(fake.ok());
        const long before = labtools::icmpCounter("Icmp6OutEchos");
        const net::Link6Outcome outcome = net::echoAllNodes(labdev0(), 1000ms, false, kBound);
        const long sent = labtools::icmpCounter("Icmp6OutEchos") - before;
        EXPECT_EQ(fake.answered(), static_cast<int>(made));
        const std::size_t all = made + 3;
        EXPECT_EQ(outcome.hosts.size(), std::min(all, kBound)) << made;
        EXPECT_EQ(outcome.cut, all > kBound) << made;
        // The echo itself, and one send a listed host at most (those that answered from
        // a link-local address unknown to the table wait for neighbour discovery, and are
        // counted once it has failed, or not at all).
        EXPECT_LE(sent, static_cast<long>(1 + std::min(all, kBound))) << made;
    }
}

// The quiet device ignores echoes but answers neighbour solicitation: once an echo to it
// has had the kernel ask for its hardware address, its confirmed entry makes it present.
// An entry written by hand proves nothing; without asking for present hosts, only those
// that answered are listed.
TEST_P(Link6, quietDeviceWithConfirmedEntry_isPresent)
{
    ASSERT_EQ(std::system("ip -6 neigh replace fe80::99 lladdr 02:99:99:00:00:99 dev labdev0 nud "
                          "permanent"),
              0);
    EXPECT_EQ(net::echo6(address6(kQuiet31), labdev0(), 300ms).error, codes::TimedOut);

    const auto withPresent = hostsOf(net::echoAllNodes(labdev0(), 500ms, true));
    const auto withoutPresent = hostsOf(net::echoAllNodes(labdev0(), 500ms, false));

    EXPECT_EQ(withPresent.at(kQuiet31), "present 00:15:5d:44:06:31");
    EXPECT_FALSE(withPresent.contains("fe80::99"));
    EXPECT_EQ(withPresent.at(kDevice20), "3c:5a:b4:44:04:20");
    EXPECT_FALSE(withoutPresent.contains(kQuiet31));
    EXPECT_EQ(withoutPresent.size(), 3u);
    std::system("ip -6 neigh del fe80::99 dev labdev0");
}

namespace {

// The age, in milliseconds, of the last confirmation of an IPv6 entry on labdev0, and
// whether it is REACHABLE; nullopt when there is none.
std::optional<std::pair<long, bool>> entryAge6(const std::string& address)
{
    const std::string command = "ip -6 -s neigh show " + address + " dev labdev0";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string line;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        line += buffer;
    ::pclose(pipe);
    // "... lladdr 00:15:5d:44:06:31 used 3/3/1 probes 0 REACHABLE": used/confirmed/updated,
    // in seconds.
    const auto used = line.find(" used ");
    long a = 0, confirmed = 0, u = 0;
    if (used == std::string::npos ||
        std::sscanf(line.c_str() + used, " used %ld/%ld/%ld", &a, &confirmed, &u) != 3)
        return std::nullopt;
    return std::make_pair(confirmed * 1000, line.find("REACHABLE") != std::string::npos);
}

} // namespace

// Entries REACHABLE when the echo leaves, confirmed longer ago than the bound: the quiet
// device is asked again and present; the same device taken away (its link down) is not,
// nor an entry written by hand as reachable for an address nobody has.
TEST_P(Link6, reachableEntries_countOnlyWhatTheDeviceConfirmsAgain)
{
    labtools::Sysctl reachable("/proc/sys/net/ipv6/neigh/labdev0/base_reachable_time_ms",
                               "120000");
    ASSERT_TRUE(reachable.ok());
    EXPECT_EQ(net::echo6(address6(kQuiet31), labdev0(), 300ms).error, codes::TimedOut);
    ASSERT_EQ(std::system("ip -6 neigh replace fe80::98 lladdr 02:98:98:00:00:98 dev labdev0 nud "
                          "reachable"),
              0);
    // ip shows whole seconds: 2 s is past the bound.
    const auto aged = [](const std::string& address) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            const auto age = entryAge6(address);
            if (age && age->first >= 2000)
                return age->second;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    };
    ASSERT_TRUE(aged(kQuiet31)) << "the quiet device's entry did not age while reachable";
    ASSERT_TRUE(aged("fe80::98")) << "the written entry did not age while reachable";

    const auto hosts = hostsOf(net::echoAllNodes(labdev0(), 500ms, true));
    EXPECT_EQ(hosts.count(kQuiet31) ? hosts.at(kQuiet31) : "", "present 00:15:5d:44:06:31");
    EXPECT_FALSE(hosts.contains("fe80::98")) << "an entry written by hand";

    ASSERT_EQ(std::system("ip -n tessaly-dev31 link set dev0 down"), 0);
    struct Up
    {
        ~Up() { std::system("ip -n tessaly-dev31 link set dev0 up"); }
    } up;
    ASSERT_TRUE(aged(kQuiet31));
    const auto away = hostsOf(net::echoAllNodes(labdev0(), 500ms, true));
    EXPECT_FALSE(away.contains(kQuiet31)) << "a device taken away";
    std::system("ip -6 neigh del fe80::98 dev labdev0");
}

// One echo to one address: each of the codes, on each socket kind.
TEST_P(Link6, unicastEcho_givesTheCodeOfEachOutcome)
{
    struct Case
    {
        std::string address;
        int scope;
        std::chrono::milliseconds limit;
        std::int32_t code;
    };
    const Case cases[] = {
        {"2001:db8:4:4::20", 0, 2000ms, codes::Success},
        {kDevice30, labdev0(), 2000ms, codes::Success},
        {kQuiet31, labdev0(), 500ms, codes::TimedOut},
        {"2001:db8:4:4::99", 0, 5000ms, codes::DestHostUnreachable},
        {"2001:db8:9::1", 0, 2000ms, codes::DestNetUnreachable},
    };
    for (const Case& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        const net::EchoResult result = net::echo6(address6(c.address), c.scope, c.limit);
        EXPECT_EQ(result.error, c.code) << c.address;
        EXPECT_LE(std::chrono::steady_clock::now() - began, c.limit + 500ms) << c.address;
    }
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, Link6, ::testing::ValuesIn(labtools::kSocketKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// An interface that cannot send to ff02::1 is told why, in words that follow its name.
TEST(Link6Interface, eachUnusableInterface_isToldWhy)
{
    TESSALY_REQUIRE_LAB();
    ASSERT_EQ(std::system("ip link add l6down type veth peer name l6peer"), 0);
    struct Case
    {
        std::string name;
        std::string problem;
    };
    // A link-local address of its own whose duplicate check lasts long enough: tentative.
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
    ASSERT_EQ(labtools::commandOutputLines("ip -6 addr show dev l6dad tentative"), 3u)
        << "fe80::5 on l6dad is not tentative";
    const Case cases[] = {
        {"nosuch", "does not exist"},
        {"", "does not exist"},
        {"l6down", "is down"},
        {"labgw0", "has no IPv6 address"},
        {"lo", "is the loopback interface, which has no neighbours"},
        {"l6dad", "has its link-local address still tentative (duplicate address detection is "
                  "under way); try again in a few seconds"},
        {"labdev0", ""},
    };
    for (const Case& c : cases) {
        const net::Link6Interface iface = net::link6Interface(c.name);
        EXPECT_EQ(iface.problem, c.problem) << c.name;
        EXPECT_EQ(iface.index > 0, c.problem.empty()) << c.name;
    }
    std::system("ip link del l6down");
    std::system("ip link del l6dad");
}

} // namespace
