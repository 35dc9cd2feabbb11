// Probe workers in the lab with its own socket kind: names, resolution, the
// check-hostname flag, failed thread starts and the program ending under running workers.
// The outcome codes of both socket kinds are in test_socketkinds.cpp.

#include "support/labtools.h"

#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "probe/resolve.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using labtools::FakeHost;
using tessaly::PingResult;
using tessaly::PingResults;
namespace codes = tessaly::codes;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set when built with the address or thread sanitizer; the no-thread test below skips itself then,
// since its address-space limit cannot be set under one.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace {

constexpr const char* kNoName = "Can`t do this";

// Keeps the process-wide flag as the test found it.
struct FlagGuard
{
    // Taken at construction, so the destructor restores the flag even when a failed assertion
    // leaves the test early.
    bool saved = tessaly::checkHostname();
    ~FlagGuard() { tessaly::setCheckHostname(saved); }
};

// A name server on the lab's resolver address that notes every question and refuses it.
class DnsRecorder
{
public:
    DnsRecorder()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(53);
        inet_pton(AF_INET, "127.0.0.53", &sa.sin_addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            return;
        }
        m_ok = true;
        m_thread = std::thread([this] { run(); });
    }
    // Stops the thread before closing the descriptor, so run() never polls a closed fd; the 20 ms
    // poll timeout bounds how long the join waits.
    ~DnsRecorder()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool ok() const { return m_ok; }
    // Returns a copy taken under the lock, so the caller can iterate while run() keeps inserting.
    std::set<std::string> questions() const
    {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }

private:
    // Each question is recorded by name and answered at once with REFUSED, so the resolver fails
    // fast instead of timing out.
    void run()
    {
        unsigned char packet[512];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, packet, sizeof packet, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            // 12 bytes is the DNS header; shorter packets carry no question and get no answer.
            if (n < 12) {
                continue;
            }
            std::string name;
            // Reads length-prefixed labels from the question: bytes 3 f o o 3 l a b 0 give
            // "foo.lab.". A label running past the received length ends the loop with the labels
            // read so far.
            for (std::size_t i = 12; i < static_cast<std::size_t>(n) && packet[i] != 0;) {
                const std::size_t len = packet[i];
                if (i + 1 + len > static_cast<std::size_t>(n)) {
                    break;
                }
                name += std::string(reinterpret_cast<char*>(packet + i + 1), len) + ".";
                i += 1 + len;
            }
            {
                std::lock_guard lock(m_mutex);
                m_questions.insert(name);
            }
            // The query is echoed back with the response bit set and the low four bits of the
            // fourth byte set to 5, keeping its upper bits.
            packet[2] |= 0x80;                                              // a response
            packet[3] = static_cast<unsigned char>((packet[3] & 0xF0) | 5); // REFUSED
            ::sendto(m_fd, packet, static_cast<std::size_t>(n), 0,
                     reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    }
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_questions between run() and questions(); mutable so the const getter can lock it.
    mutable std::mutex m_mutex;
    std::set<std::string> m_questions;
};

} // namespace

// Scans the same addresses twice, flag on then off; the names must follow the flag, and the
// failing addresses must get no name and zero time in both rounds.
TEST(Probe, answeredHostsGetTheirNamesOnlyWhileTheFlagIsOn)
{
    TESSALY_REQUIRE_LAB();
    FlagGuard guard;
    struct Case
    {
        const char* address;
        const char* name; // with the flag on
    };
    const Case cases[] = {
        {"127.0.0.1", "localhost"},
        {"127.0.0.2", "gw.lab"},
        {"127.0.0.3", "a-very-long-host-name-for-cutting.lab"}, // kept whole
        {"127.0.0.4", "amp&lt<q\">.lab"},                       // kept as it is
        {"127.0.0.77", kNoName},
        {"10.2.2.1", kNoName},
    };
    // Failed probes never get a name, whatever the flag says.
    const std::vector<std::string> failing{"10.3.3.7", "192.0.2.1", "192..0.1"};

    // Failing and answering addresses go into one scan; results are looked up by address.
    std::vector<std::string> addresses(failing);
    for (const Case& c : cases) {
        addresses.push_back(c.address);
    }
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "names on" : "names off");
        tessaly::setCheckHostname(on);
        const auto results = labtools::scan(addresses);
        for (const Case& c : cases) {
            const PingResult& r = results.at(c.address);
            EXPECT_EQ(r.host, c.address);
            EXPECT_EQ(r.error, codes::Success) << c.address;
            EXPECT_EQ(r.hostname, on ? c.name : "") << c.address;
        }
        for (const std::string& a : failing) {
            const PingResult& r = results.at(a);
            EXPECT_EQ(r.host, a);
            EXPECT_GT(r.error, 0) << a;
            EXPECT_EQ(r.time, 0) << a;
            EXPECT_EQ(r.hostname, "") << a;
        }
    }
}

// Each malformed text must fail with HostNotFound within 500 ms, and the recorder checks that no
// question to the name server contained it.
TEST(Probe, addressTextsThatAreNoAddressFailAtOnceWithoutAskingANameServer)
{
    TESSALY_REQUIRE_LAB();
    DnsRecorder dns;
    if (!dns.ok()) {
        GTEST_SKIP() << "cannot listen on the lab's name server address 127.0.0.53:53";
    }
    const std::vector<std::string> bad{"192..0.1", "300.1.1.1", "1.2.3.4.5", ".1.2.3", ""};
    for (const std::string& text : bad) {
        const auto start = std::chrono::steady_clock::now();
        const PingResult r = tessaly::probeAddress(text);
        EXPECT_EQ(r.host, text);
        EXPECT_EQ(r.error, codes::HostNotFound) << "'" << text << "'";
        EXPECT_EQ(r.time, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "'" << text << "'";
    }
    // A dotted address is converted, not looked up.
    in_addr addr{};
    EXPECT_EQ(tessaly::net::resolveIPv4("10.2.2.1", addr), codes::Success);
    EXPECT_EQ(addr.s_addr, htonl(0x0A020201));
    // A real name is asked for: the recorder hears it, and its refusal is 11001.
    EXPECT_EQ(tessaly::net::resolveIPv4("no-such-host.lab", addr), codes::HostNotFound);

    const std::set<std::string> asked = dns.questions();
    // Accepts the name with or without a further .lab suffix. If neither was heard, the absence
    // checks below would pass without meaning anything.
    EXPECT_TRUE(asked.count("no-such-host.lab.") || asked.count("no-such-host.lab.lab."))
        << "the recorder heard no question, so its silence below proves nothing";
    for (const std::string& q : asked) {
        for (const std::string& text : bad) {
            // An empty text is skipped because find("") matches at position 0 of every question.
            if (!text.empty()) {
                EXPECT_EQ(q.find(text), std::string::npos) << "asked the name server for " << q;
            }
        }
        EXPECT_EQ(q.find("10.2.2.1"), std::string::npos) << q;
    }
}

// The host answers after 1500 ms and the flag is flipped at 200 ms, so the name (or its absence)
// must follow the flag's value after the flip.
TEST(Probe, theFlagIsReadWhenTheEchoHasEnded)
{
    TESSALY_REQUIRE_LAB();
    FlagGuard guard;
    // 10.2.2.97 answers after 1500 ms; the flag changes while the worker waits.
    FakeHost host({{"10.2.2.97", {{1500ms, FakeHost::Answer::Reply}}}});
    if (!host.ok()) {
        GTEST_SKIP() << "no lab link lab1 to answer on";
    }
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "switched off during the wait" : "switched on during the wait");
        tessaly::setCheckHostname(atStart);
        tessaly::ScanClaims claims;
        tessaly::TPingThread::start("10.2.2.97", 97, claims.clear(97));
        std::this_thread::sleep_for(200ms);
        // Confirms that the flip lands while the worker still waits, not after the reply.
        ASSERT_FALSE(claims.isDone(97)) << "the fake host answered too early";
        tessaly::setCheckHostname(!atStart);
        ASSERT_TRUE(PingResults::instance().waitAll(claims.claims(), 10s));
        const PingResult r = claims.read(97);
        EXPECT_EQ(r.error, codes::Success);
        EXPECT_GE(r.time, 1500);
        EXPECT_EQ(r.hostname, atStart ? "" : kNoName);
    }
}

// Runs as a child of the test below: starts workers and lets main return at once.
TEST(ProbeChild, returnsWhileWorkersWait)
{
    // Runs only when launched by the parent test with the "exit" marker.
    if (!labtools::isChild("exit")) {
        GTEST_SKIP() << "runs only as the child of Probe.programEndsWhileWorkersWait";
    }
    tessaly::setCheckHostname(true);
    // Slots 30-39 wait on silent hosts; the loopback workers take slots 101-159, clear of those.
    for (int i = 30; i < 40; ++i) { // silent: these wait 5 s
        tessaly::TPingThread::start("10.2.2." + std::to_string(i), i,
                                    PingResults::instance().clear(i));
    }
    for (int i = 1; i < 60; ++i) { // loopback: these publish while the process ends
        tessaly::TAPingThread::start("127.0.1." + std::to_string(i), 100 + i);
    }
    // The test returns while workers still run, which is what the parent watches for.
    EXPECT_GT(tessaly::runningWorkers(), 0);
}

TEST(Probe, programEndsWhileWorkersWait)
{
    TESSALY_REQUIRE_LAB();
    // A process that ends under running workers leaves their buffers (and the resolver's,
    // mid-lookup) allocated by design: a leak check of that child proves nothing. Crashes,
    // races and use after free at exit are what it is run for.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appends detect_leaks=0 to any ASAN_OPTIONS already set, keeping the caller's other options.
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
    for (int round = 0; round < 3; ++round) {
        const auto child =
            labtools::runChildTest("ProbeChild.returnsWhileWorkersWait", "exit", {}, {noLeakCheck});
        ASSERT_TRUE(child.exitedWith(0)) << "status " << child.status << "\n" << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << child.output;
        // 4500 ms is under the silent hosts' 5 s wait, so the child did not wait for its workers
        // to end before exiting.
        EXPECT_LT(child.took, 4500ms) << "the end waited for the workers";
    }
}

TEST(ProbeChild, threadThatCannotStartPublishesAtOnce)
{
    if (!labtools::isChild("nothread")) {
        GTEST_SKIP() << "runs only as the child of Probe.workerThatCannotStart";
    }
    // Leave no room for another thread's stack.
    std::ifstream status("/proc/self/status");
    std::string line;
    long vmKb = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            vmKb = std::stol(line.substr(7));
        }
    }
    ASSERT_GT(vmKb, 0);
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(vmKb + 16) * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const tessaly::Ticket t = PingResults::instance().clear(250);
    tessaly::TPingThread::start("127.0.0.1", 250, t);
    // Restored right after the start so that the rest of the test and gtest can allocate again.
    setrlimit(RLIMIT_AS, &saved);

    // Checked without waiting: a worker that cannot start must publish NoResources within start()
    // itself.
    ASSERT_TRUE(PingResults::instance().isDone(250, t)) << "no result right after the start";
    const auto r = PingResults::instance().read(250, t);
    EXPECT_EQ(r->host, "127.0.0.1");
    EXPECT_EQ(r->error, codes::NoResources);
    EXPECT_EQ(r->time, 0);
    // A thread that never started must not be counted as running.
    EXPECT_EQ(tessaly::runningWorkers(), 0);
}

// Runs the child with the "nothread" marker; the child sets and restores the limit in its own
// process.
TEST(Probe, workerThatCannotStartPublishesNoResources)
{
    TESSALY_REQUIRE_LAB();
    if (kSanitized) {
        GTEST_SKIP() << "an address-space limit cannot be set under a sanitizer";
    }
    const auto child =
        labtools::runChildTest("ProbeChild.threadThatCannotStartPublishesAtOnce", "nothread");
    EXPECT_TRUE(child.exitedWith(0)) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}
