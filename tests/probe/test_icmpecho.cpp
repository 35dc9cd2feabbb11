// The parts of the echo that need no network: how a reply time becomes milliseconds, when a
// reply came in, which answer belongs to which request, and the verdict on a request that
// got none.

#include "probe/errorcodes.h"
#include "probe/icmpecho.h"
#include "probe/icmpwire.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;
using tessaly::net::wholeMilliseconds;

// Spans are truncated, not rounded: 1999us gives 1 and 4999999us gives 4999. Negative spans give
// 0. Thirty days is 2,592,000,000 ms, which is past the int32 maximum of 2,147,483,647, so it is
// clamped there.
TEST(IcmpEcho, replyTimeIsTruncatedToWholeMilliseconds)
{
    const struct
    {
        std::chrono::steady_clock::duration span;
        std::int32_t ms;
    } cases[] = {
        {0us, 0},
        {1ns, 0},
        {999us, 0},
        {999999ns, 0},
        {1000us, 1},
        {1999us, 1},
        {1999999ns, 1},
        {2000us, 2},
        {4999999us, 4999},
        {5000ms, 5000},
        {-1us, 0},
        {-5ms, 0},
        {std::chrono::hours(24 * 30), std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeMilliseconds(c.span), c.ms)
            << std::chrono::duration_cast<std::chrono::nanoseconds>(c.span).count() << " ns";
    }
}

// A reply's receive stamp (realtime clock) put on the steady clock by how long before the
// read it came; a stamp that a step of the realtime clock has made unbelievable is not used.
TEST(IcmpWire, receiveTime_theStampsLeadOverTheRead_unlessTheRealtimeClockStepped)
{
    using tessaly::net::receiveTime;
    const std::chrono::steady_clock::time_point read{100s};
    // The stamp's lead is readRealtime minus the stamp, taken off read. For example,
    // {1'799'999'999, 999'999'000} is 500'001 µs before {1'800'000'000, 500'000'000}, which gives
    // read - 500001us.
    const timespec readRealtime{1'800'000'000, 500'000'000};
    // A stamp later than readRealtime is clamped to read. A lead of exactly 5 s is still taken,
    // but one nanosecond more falls back to read.
    const struct
    {
        const char* what;
        timespec stamp;
        std::chrono::steady_clock::time_point at;
    } cases[] = {
        {"1.5 ms before", {1'800'000'000, 498'500'000}, read - 1500us},
        {"across a second", {1'799'999'999, 999'999'000}, read - 500001us},
        {"at the read", readRealtime, read},
        {"after the read", {1'800'000'000, 500'001'000}, read},
        {"just within the echo limit", {1'799'999'995, 500'000'000}, read - 5s},
        {"beyond the echo limit", {1'799'999'995, 499'999'999}, read},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(receiveTime(&c.stamp, readRealtime, read), c.at) << c.what;
    }
    // A null stamp pointer gives the read time itself.
    EXPECT_EQ(receiveTime(nullptr, readRealtime, read), read) << "no stamp";
}

namespace {

in_addr ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

} // namespace

// The one rule both engines match by, for a request found by its sequence.
TEST(IcmpWire, answerMatches_ourIdentifierOnRawSockets_theDestination_theCookie)
{
    using tessaly::net::SocketKind;
    // The two values differ only in their lowest bit, yet the "another cookie" case must still not
    // match.
    const tessaly::net::Cookie cookie = tessaly::net::cookieOf(0x1122334455667788ull);
    const tessaly::net::Cookie other = tessaly::net::cookieOf(0x1122334455667789ull);
    const struct
    {
        const char* name;
        SocketKind kind;
        std::uint16_t id;
        const char* about;
        const tessaly::net::Cookie* payload;
        std::size_t payloadLen;
        bool matches;
    } cases[] = {
        {"raw, all agree", SocketKind::Raw, 7, "10.2.2.5", &cookie, 32, true},
        {"raw, another identifier", SocketKind::Raw, 8, "10.2.2.5", &cookie, 32, false},
        {"datagram, the kernel's identifier", SocketKind::Datagram, 8, "10.2.2.5", &cookie, 32,
         true},
        {"from another address", SocketKind::Datagram, 7, "10.2.2.6", &cookie, 32, false},
        {"another cookie", SocketKind::Raw, 7, "10.2.2.5", &other, 32, false},
        {"a quote too short for the cookie", SocketKind::Raw, 7, "10.2.2.5", &other, 7, true},
    };
    for (const auto& c : cases) {
        tessaly::net::EchoAnswerOf answer;
        answer.request.id = c.id;
        answer.request.payload = c.payload->data();
        answer.request.payloadLen = c.payloadLen;
        answer.about = ip(c.about);
        EXPECT_EQ(tessaly::net::answerMatches(answer, c.kind, 7, ip("10.2.2.5"), cookie), c.matches)
            << c.name;
    }
}

TEST(IcmpWire, verdictAfterTimeOut_unresolvedOnLinkHostsAreUnreachable)
{
    using tessaly::net::Neighbour;
    namespace codes = tessaly::codes;
    const struct
    {
        Neighbour state;
        std::int32_t verdict;
        bool stillFailed;
    } cases[] = {
        {Neighbour::Failed, codes::DestHostUnreachable, true},
        {Neighbour::Missing, codes::DestHostUnreachable, true},
        {Neighbour::Incomplete, codes::DestHostUnreachable, false},
        {Neighbour::Resolved, codes::TimedOut, false},
        {Neighbour::NotOnLink, codes::TimedOut, false},
    };
    // Failed, Missing and Incomplete all give DestHostUnreachable, while Resolved and NotOnLink
    // give TimedOut. resolutionStillFailed is true only for Failed and Missing, so an Incomplete
    // entry is reported unreachable without counting as failed.
    for (const auto& c : cases) {
        EXPECT_EQ(tessaly::net::verdictAfterTimeOut(c.state), c.verdict)
            << static_cast<int>(c.state);
        EXPECT_EQ(tessaly::net::resolutionStillFailed(c.state), c.stillFailed)
            << static_cast<int>(c.state);
    }
}
