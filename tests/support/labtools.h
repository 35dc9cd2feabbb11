#pragma once
// Helpers for tests that probe: the lab check, scans through the slot table, a fake host
// on the lab link, the ping_group_range switch and child processes.

#include "probe/icmpecho.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "support/children.h"
#include "support/lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace labtools {

using namespace std::chrono_literals;

// Starts one worker per address into consecutive slots from `firstSlot` and waits for
// all of them. Returns the scan's own results by address.
inline std::map<std::string, tessaly::PingResult> scan(const std::vector<std::string>& addresses,
                                                       int firstSlot = 100,
                                                       std::chrono::milliseconds limit = 30s)
{
    tessaly::ScanClaims claims;
    int slot = firstSlot;
    std::map<int, std::string> bySlot;
    for (const std::string& a : addresses) {
        bySlot[slot] = a;
        tessaly::TPingThread::start(a, slot, claims.clear(slot));
        ++slot;
    }
    EXPECT_TRUE(tessaly::PingResults::instance().waitAll(claims.claims(), limit))
        << "workers did not publish in time";
    std::map<std::string, tessaly::PingResult> out;
    for (const auto& [s, a] : bySlot) {
        out[a] = claims.read(s);
    }
    return out;
}

// Waits until no worker of this process runs any more.
inline bool workersGone(std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (tessaly::runningWorkers() != 0) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Sets a sysctl of the lab (a file under /proc/sys) for its lifetime.
class Sysctl
{
public:
    Sysctl(std::string path, const std::string& value) : m_path(std::move(path))
    {
        std::ifstream in(m_path);
        std::getline(in, m_saved);
        std::ofstream out(m_path);
        out << value << "\n";
        out.flush();
        m_ok = static_cast<bool>(out) && !m_saved.empty();
    }
    ~Sysctl()
    {
        if (m_ok) {
            std::ofstream(m_path) << m_saved << "\n";
        }
    }
    Sysctl(const Sysctl&) = delete;
    Sysctl& operator=(const Sysctl&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_path;
    std::string m_saved;
    bool m_ok = false;
};

// Sets net.ipv4.ping_group_range of the lab for its lifetime.
class GroupRange
{
public:
    static constexpr const char* kPath = "/proc/sys/net/ipv4/ping_group_range";
    explicit GroupRange(const std::string& value)
    {
        std::ifstream in(kPath);
        std::getline(in, m_saved);
        m_ok = write(value);
    }
    ~GroupRange()
    {
        if (m_ok && !m_saved.empty()) {
            write(m_saved);
        }
    }
    bool ok() const { return m_ok; }

private:
    static bool write(const std::string& value)
    {
        std::ofstream out(kPath);
        out << value << "\n";
        out.flush();
        return static_cast<bool>(out);
    }
    std::string m_saved;
    bool m_ok = false;
};

// The two socket kinds, each chosen by writing the lab's ping_group_range, for tests that
// run on both: derive a fixture from OnEachSocketKind and instantiate it with kSocketKinds.
struct SocketKindCase
{
    const char* name;
    const char* groupRange;
    tessaly::net::SocketKind expected;
};

inline void PrintTo(const SocketKindCase& kind, std::ostream* os)
{
    *os << kind.name << " sockets (ping_group_range " << kind.groupRange << ")";
}

inline const SocketKindCase kSocketKinds[] = {
    {"Datagram", "0 2147483647", tessaly::net::SocketKind::Datagram}, // every group may
    {"Raw", "1 0", tessaly::net::SocketKind::Raw}, // nobody may: root falls back to raw
};

class OnEachSocketKind : public ::testing::TestWithParam<SocketKindCase>
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        m_range = std::make_unique<GroupRange>(GetParam().groupRange);
        if (!m_range->ok()) {
            GTEST_SKIP() << "cannot write " << GroupRange::kPath;
        }
        const auto kind = tessaly::net::availableSocketKind();
        if (GetParam().expected == tessaly::net::SocketKind::Raw && !kind) {
            GTEST_SKIP() << "raw ICMP sockets need root or CAP_NET_RAW";
        }
        ASSERT_EQ(kind, GetParam().expected);
        tessaly::setCheckHostname(false);
    }
    std::unique_ptr<GroupRange> m_range;
};

// A fake host on the lab link. netlab sends what goes to the silent hosts 10.2.2.2-127
// out of lab0 to its peer lab1; this reads those echo requests on lab1 and answers with
// the frames a test asks for, so replies can come late, from the wrong host, with the
// wrong sequence, or as ICMP errors. It also notes every echo request it sees, so a test
// can check what went onto the wire.
class FakeHost
{
public:
    enum class Answer
    {
        Reply,              // the proper echo reply
        ReplyWrongSequence, // right identifier, other sequence
        ReplyWrongPayload,  // right identifier and sequence, other payload
        ReplyFromOtherHost, // the proper reply, but from another address
        ErrorForOtherProbe, // an ICMP error quoting a request with another identifier
        TimeExceeded,       // ICMP time exceeded from a router
        PortUnreachable,    // ICMP destination unreachable, code port
        HostUnreachable,    // code host
        NetUnreachable,     // code net
        ParameterProblem,
    };
    struct Step
    {
        std::chrono::milliseconds after; // from the request
        Answer answer;
    };

    // Answers requests to each address with its steps.
    explicit FakeHost(std::map<std::string, std::vector<Step>> script) : m_script(std::move(script))
    {
        const unsigned ifindex = if_nametoindex("lab1");
        if (ifindex == 0) {
            return;
        }
        m_ifindex = static_cast<int>(ifindex);
        m_fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (m_fd < 0) {
            return;
        }
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_IP);
        sll.sll_ifindex = m_ifindex;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~FakeHost()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    bool ok() const { return m_fd >= 0; }

    static constexpr const char* kRouter = "10.2.2.99";

    struct Request
    {
        std::string destination;
        std::size_t icmpBytes = 0; // ICMP header and payload
    };
    // Every echo request seen on lab1 so far, in order. Waits until all that has reached
    // lab1 is read: nothing queued on the socket and no frame being handled.
    std::vector<Request> requests()
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            int queued = 0;
            // Queue first, then the flag: a frame is marked as handled before it is taken
            // off the queue, so an empty queue seen before an idle flag means all is read.
            const bool empty = ::ioctl(m_fd, FIONREAD, &queued) == 0 && queued == 0;
            if ((empty && !m_handling) || std::chrono::steady_clock::now() > end) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    static std::uint16_t checksum(const unsigned char* p, std::size_t n)
    {
        std::uint32_t s = 0;
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            s += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
        }
        if (n % 2) {
            s += static_cast<std::uint32_t>(p[n - 1] << 8);
        }
        while (s >> 16) {
            s = (s & 0xFFFF) + (s >> 16);
        }
        return static_cast<std::uint16_t>(~s);
    }
    static void put16(unsigned char* p, std::uint16_t v)
    {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    }

    void run()
    {
        unsigned char frame[2048];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            m_handling = true;
            handle(frame, sizeof frame);
            m_handling = false;
        }
    }

    void handle(unsigned char* frame, std::size_t size)
    {
        sockaddr_ll from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, frame, size, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < static_cast<ssize_t>(14 + 20 + 8) || from.sll_pkttype == PACKET_OUTGOING) {
            return;
        }
        const unsigned char* ip = frame + 14;
        const std::size_t ihl = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
        const std::size_t ipLen = static_cast<std::size_t>(ip[2] << 8 | ip[3]);
        if (ip[9] != IPPROTO_ICMP || ip[ihl] != ICMP_ECHO || ipLen < ihl) {
            return;
        }
        char dst[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, ip + 16, dst, sizeof dst);
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back({dst, ipLen - ihl});
        }
        const auto it = m_script.find(dst);
        if (it == m_script.end()) {
            return;
        }
        const std::vector<unsigned char> request(frame, frame + n);
        const auto received = std::chrono::steady_clock::now();
        for (const Step& step : it->second) {
            std::this_thread::sleep_until(received + step.after);
            answer(request, step.answer);
        }
    }

    void answer(const std::vector<unsigned char>& request, Answer kind)
    {
        const unsigned char* reqIp = request.data() + 14;
        const std::size_t reqIhl = static_cast<std::size_t>(reqIp[0] & 0x0F) * 4;
        const std::size_t reqIpLen = static_cast<std::size_t>(reqIp[2] << 8 | reqIp[3]);
        const unsigned char* reqIcmp = reqIp + reqIhl;
        const std::size_t reqIcmpLen = reqIpLen - reqIhl;

        std::vector<unsigned char> icmp;
        in_addr source{};
        std::memcpy(&source, reqIp + 16, 4); // the probed address
        const bool isError = kind >= Answer::ErrorForOtherProbe;
        if (!isError) {
            icmp.assign(reqIcmp, reqIcmp + reqIcmpLen);
            icmp[0] = ICMP_ECHOREPLY;
            if (kind == Answer::ReplyWrongSequence) {
                put16(&icmp[6], static_cast<std::uint16_t>((icmp[6] << 8 | icmp[7]) + 1));
            }
            if (kind == Answer::ReplyWrongPayload) {
                icmp[8] ^= 0xFF;
            }
            if (kind == Answer::ReplyFromOtherHost) {
                inet_pton(AF_INET, "10.2.2.98", &source);
            }
        } else {
            inet_pton(AF_INET, kRouter, &source);
            unsigned char type = ICMP_DEST_UNREACH;
            unsigned char code = ICMP_HOST_UNREACH;
            switch (kind) {
            case Answer::TimeExceeded:
                type = ICMP_TIME_EXCEEDED;
                code = ICMP_EXC_TTL;
                break;
            case Answer::PortUnreachable:
                code = ICMP_PORT_UNREACH;
                break;
            case Answer::NetUnreachable:
                code = ICMP_NET_UNREACH;
                break;
            case Answer::ParameterProblem:
                type = ICMP_PARAMETERPROB;
                code = 0;
                break;
            default:
                break;
            }
            icmp = {type, code, 0, 0, 0, 0, 0, 0};
            icmp.insert(icmp.end(), reqIp, reqIp + reqIpLen); // quote the whole request
            if (kind == Answer::ErrorForOtherProbe) {
                unsigned char* quotedIcmp = &icmp[8 + reqIhl];
                quotedIcmp[4] ^= 0x5A; // another identifier
            }
        }
        icmp[2] = icmp[3] = 0;
        put16(&icmp[2], checksum(icmp.data(), icmp.size()));

        std::vector<unsigned char> out(14 + 20);
        std::memcpy(&out[0], request.data() + 6, 6); // back to the sender's MAC
        std::memcpy(&out[6], request.data(), 6);
        out[12] = 0x08;
        out[13] = 0x00;
        unsigned char* ip = &out[14];
        ip[0] = 0x45;
        put16(ip + 2, static_cast<std::uint16_t>(20 + icmp.size()));
        put16(ip + 4, static_cast<std::uint16_t>(++m_ipId));
        ip[8] = 64;
        ip[9] = IPPROTO_ICMP;
        std::memcpy(ip + 12, &source, 4);
        std::memcpy(ip + 16, reqIp + 12, 4); // to the prober
        put16(ip + 10, checksum(ip, 20));
        out.insert(out.end(), icmp.begin(), icmp.end());

        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = m_ifindex;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, &out[0], 6);
        ::sendto(m_fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    std::map<std::string, std::vector<Step>> m_script;
    int m_fd = -1;
    int m_ifindex = 0;
    std::uint16_t m_ipId = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_handling{false};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

struct ChildResult
{
    int status = -1; // as from waitpid
    std::string output;
    std::chrono::milliseconds took{0};
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs a program with arguments and extra environment, captures stdout and stderr
// together. `inChild` runs in the child before exec (async-signal-safe calls only). A
// program still running at `limit` is killed and fails the test (status -1).
inline ChildResult runProcess(const std::string& path, const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {},
                              const std::function<bool()>& inChild = {},
                              std::chrono::milliseconds limit = testkit::kChildLimit)
{
    ChildResult result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool overridden = std::any_of(
            env.begin(), env.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; });
        if (!overridden) {
            envText.push_back(entry);
        }
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        if (inChild && !inChild()) {
            ::_exit(126);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    const auto deadline = start + limit;
    std::string what = path;
    for (const auto& a : args)
        what += " " + a;
    if (pid > 0)
        testkit::readToEnd(pipeFds[0], result.output, deadline, what);
    ::close(pipeFds[0]);
    testkit::waitForChild(pid, result.status, deadline, what);
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return result;
}

// Runs one test of this same binary in a new process with TESSALY_TEST_CHILD=role.
inline ChildResult runChildTest(const std::string& testName, const std::string& role,
                                const std::function<bool()>& inChild = {},
                                std::vector<std::string> env = {})
{
    // ThreadSanitizer lets threads run on for a second at exit by default; the children
    // are timed, so they end at once.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const std::string tsanOptions =
        "TSAN_OPTIONS=" + std::string(tsan ? tsan : "") + " atexit_sleep_ms=0";
    // Resolved here: a child that changes its user may no longer read /proc/self/exe.
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "";
    env.push_back("TESSALY_TEST_CHILD=" + role);
    env.push_back(tsanOptions);
    // The child runs its one test whichever share of the program's tests this one runs.
    env.push_back("GTEST_TOTAL_SHARDS=1");
    env.push_back("GTEST_SHARD_INDEX=0");
    return runProcess(path, {"--gtest_filter=" + testName}, env, inChild);
}

inline bool isChild(const std::string& role)
{
    const char* v = std::getenv("TESSALY_TEST_CHILD");
    return v != nullptr && role == v;
}

// A program that runs beside a test until the object goes away (then it is killed).
// Its output goes nowhere.
class BackgroundProcess
{
public:
    explicit BackgroundProcess(const std::vector<std::string>& command)
    {
        std::vector<std::string> args(command);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            const int devNull = ::open("/dev/null", O_RDWR);
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            ::execvp(argv[0], argv.data());
            const char failed = 1;
            (void)!::write(ready[1], &failed, 1);
            ::_exit(127);
        }
        ::close(ready[1]);
        // The pipe closes at a successful exec, or carries one byte when exec failed.
        char failed = 0;
        const bool execFailed = m_pid > 0 && ::read(ready[0], &failed, 1) == 1;
        ::close(ready[0]);
        if (execFailed) {
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    ~BackgroundProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// A counter of the lab's ICMP statistics in /proc/net/snmp ("InEchoReps", ...), or -1.
inline long icmpCounter(const std::string& name)
{
    std::ifstream snmp("/proc/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Icmp:", 0) != 0) {
            continue;
        }
        std::istringstream n(names);
        std::istringstream v(values);
        std::string key;
        std::string value;
        while (n >> key && v >> value) {
            if (key == name) {
                return std::stol(value);
            }
        }
    }
    return -1;
}

// The number of lines a shell command prints.
inline std::vector<std::string> commandOutput(const std::string& command)
{
    std::vector<std::string> lines;
    const auto run = testkit::runShell(command);
    std::string line;
    for (const char c : run.output) {
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

inline std::size_t commandOutputLines(const std::string& command)
{
    return commandOutput(command).size();
}

// The ICMP sockets this process has open, by inode: datagram sockets are listed in
// /proc/net/icmp, raw ones in /proc/net/raw with protocol 1.
struct IcmpSocketCount
{
    int datagram = 0;
    int raw = 0;
    bool operator==(const IcmpSocketCount&) const = default;
};

inline void PrintTo(const IcmpSocketCount& c, std::ostream* os)
{
    *os << c.datagram << " datagram, " << c.raw << " raw";
}

struct IcmpSockets
{
    std::set<std::string> datagram;
    std::set<std::string> raw;
    IcmpSocketCount count() const
    {
        return {static_cast<int>(datagram.size()), static_cast<int>(raw.size())};
    }
    std::set<std::string> all() const
    {
        std::set<std::string> both(datagram);
        both.insert(raw.begin(), raw.end());
        return both;
    }
};

inline IcmpSockets icmpSocketsOfThisProcess()
{
    std::set<std::string> own;
    const std::string fdDir = "/proc/self/fd/";
    for (int fd = 0; fd < 4096; ++fd) {
        char target[64] = {};
        const ssize_t n =
            ::readlink((fdDir + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target).rfind("socket:[", 0) == 0) {
            own.insert(std::string(target + 8, static_cast<std::size_t>(n) - 9));
        }
    }
    auto find = [&own](const char* table, const std::string& localSuffix) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // column headings
        std::set<std::string> found;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
            fields >> sl >> local >> remote >> st >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const bool kindMatches = local.size() >= localSuffix.size() &&
                                     local.compare(local.size() - localSuffix.size(),
                                                   localSuffix.size(), localSuffix) == 0;
            if (kindMatches && own.count(inode)) {
                found.insert(inode);
            }
        }
        return found;
    };
    // A raw socket's "port" is its protocol; ping sockets show their identifier there.
    return {find("/proc/net/icmp", ""), find("/proc/net/raw", ":0001")};
}

// For runProcess: the program it starts may not open raw sockets. It stays root, so it
// can still be started from folders that only root may enter, but the capability is
// dropped from the bounding set, which a root exec takes its capabilities from. With a
// ping_group_range that admits no group, it may then send no ICMP at all.
inline bool withoutRawSockets()
{
    return ::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) == 0;
}

} // namespace labtools
