// The parts of the echo that need no network: how a reply time becomes milliseconds.

#include "probe/icmpecho.h"

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;
using tessaly::net::wholeMilliseconds;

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
