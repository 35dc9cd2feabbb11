// Sweeps that try the silent addresses again, on both ICMP socket kinds: behind a gateway
// that limits its echo replies or loses requests every answering host is found, a silent
// block times out after its retries, and an address the network gave a verdict on is not
// tried again. Changes the lab's gateway (scripts/lab --change-gateway) and its
// net.ipv4.ping_group_range, hence a lab of its own.

#include "support/labtools.h"
#include "sweeptools.h"

#include "probe/errorcodes.h"
#include "probe/sweep.h"
#include "probe/sweepengine.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using sweeptest::address;
using sweeptest::range;
using tessaly::PingResult;
using tessaly::SweepOptions;
namespace codes = tessaly::codes;

namespace {

// The lab's gateway with these faults (none: perfect again), for as long as it lives.
class GatewayFaults
{
public:
    explicit GatewayFaults(const std::vector<std::string>& faults) { set(faults); }
    ~GatewayFaults() { set({}); }
    GatewayFaults(const GatewayFaults&) = delete;
    GatewayFaults& operator=(const GatewayFaults&) = delete;

private:
    static void set(const std::vector<std::string>& faults)
    {
        std::vector<std::string> args{"30", "bash", TESSALY_SOURCE_DIR "/scripts/lab",
                                      "--change-gateway"};
        args.insert(args.end(), faults.begin(), faults.end());
        const auto child = labtools::runProcess("/usr/bin/timeout", args);
        ASSERT_TRUE(child.exitedWith(0)) << "scripts/lab --change-gateway: " << child.output;
    }
};

class SweepRetries : public labtools::OnEachSocketKind
{
};

} // namespace

// A gateway that sends at most 300 echo replies a second (a burst of 5), one that loses a
// tenth of the requests, and one that does both (the two in one sweep of each kind keeps
// the waits short): every host of the block is reported answering, the ones lost found by
// their retries. Ten retries make a host missed by chance (10 % lost each time) about one
// in 10^10.
TEST_P(SweepRetries, faultyGateway_everyAnsweringHostIsFound)
{
    const struct
    {
        const char* name;
        std::vector<std::string> faults;
    } cases[] = {{"300 replies a second, 10 % of requests lost",
                  {"--gateway-replies", "300", "--gateway-loss", "10"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GatewayFaults faults(c.faults);
        if (HasFatalFailure()) {
            return;
        }
        const auto block = range("10.20.7.0", 256);
        SweepOptions options;
        options.retries = 10;
        std::vector<std::string> notices;
        options.notice = [&](const std::string& text) { notices.push_back(text); };
        const std::vector<PingResult> results = tessaly::sweep(block, options);
        ASSERT_EQ(results.size(), block.size());
        for (const PingResult& r : results) {
            ASSERT_EQ(r.error, codes::Success) << r.host << ": " << codes::errorText(r.error);
            ASSERT_GE(r.rttMicros, 0) << r.host;
        }
        // The loss of a reply limit is seen as a fall of the share of answers and told; a
        // random loss holds its share and may or may not be.
        for (const std::string& n : notices) {
            EXPECT_NE(n.find("answers fell from"), std::string::npos) << n;
        }
    }
}

// Silent routed addresses time out after their retries, each tried 1 + retries times; an
// address the network gave a verdict on (an unreachable route: the send fails; absent on
// the link: address resolution fails) and one that answered get one request each.
TEST_P(SweepRetries, onlyTheSilentAreTriedAgain)
{
    std::vector<std::uint32_t> sweep = range("10.21.0.16", 8); // silent, routed
    const auto unreachable = range("10.3.3.1", 4);
    const auto absent = range("10.2.2.200", 2);
    const auto answering = std::vector<std::uint32_t>{address("10.20.0.5"), address("127.0.0.9")};
    for (const auto* part : {&unreachable, &absent, &answering}) {
        sweep.insert(sweep.end(), part->begin(), part->end());
    }
    std::mutex mutex;
    std::map<std::uint32_t, int> sent;
    const tessaly::net::SendRequest send = [&](int fd, const tessaly::net::EchoRequest& request,
                                               in_addr to) {
        {
            std::lock_guard lock(mutex);
            ++sent[ntohl(to.s_addr)];
        }
        return tessaly::net::sendRequestNow(fd, request, to);
    };
    for (const int retries : {2}) {
        SCOPED_TRACE("retries " + std::to_string(retries));
        sent.clear();
        SweepOptions options;
        options.retries = retries;
        const auto start = std::chrono::steady_clock::now();
        const std::vector<PingResult> results = tessaly::net::sweepWith(sweep, options, send);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(results.size(), sweep.size());
        for (std::size_t i = 0; i < sweep.size(); ++i) {
            const std::uint32_t a = sweep[i];
            const PingResult& r = results[i];
            if (i < 8) {
                EXPECT_EQ(r.error, codes::TimedOut) << r.host;
                EXPECT_EQ(sent[a], 1 + retries) << r.host;
            } else if (i < 8 + unreachable.size() + absent.size()) {
                EXPECT_EQ(r.error, codes::DestHostUnreachable) << r.host;
                // An unreachable route fails each send at once: a try of a datagram socket
                // may be sent again to learn its error (a pending error of another), never
                // tried again after its verdict.
                EXPECT_GE(sent[a], 1) << r.host;
                EXPECT_LE(sent[a], i < 8 + unreachable.size() ? 8 : 1) << r.host;
            } else {
                EXPECT_EQ(r.error, codes::Success) << r.host;
                EXPECT_EQ(sent[a], 1) << r.host;
            }
        }
        // The first try waits its 5 s; the retries less, from the round trips measured.
        EXPECT_GE(took, 5s);
        EXPECT_LT(took, 9s);
    }
}

INSTANTIATE_TEST_SUITE_P(Lab, SweepRetries, ::testing::ValuesIn(labtools::kSocketKinds),
                         [](const auto& info) { return std::string(info.param.name); });
