// The metrics text of one scan after another, without probing.

#include "cli/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaly::PingResult;
using tessaly::cli::HostMetrics;
using tessaly::cli::labelValue;
using tessaly::cli::ScanTimes;

namespace {

bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

const ScanTimes kTimes{std::chrono::milliseconds(2050),
                       std::chrono::system_clock::time_point(std::chrono::milliseconds(1797000000007))};

// A host that answered once keeps its series, at 0, with the name it had, while it is away;
// one that never answered gets none.
TEST(HostMetrics, hostThatGoesAway_staysAtZeroWithItsName)
{
    HostMetrics metrics({{{"site", "b"}}, false, true});
    const std::string first = metrics.text({{"10.0.0.1", "one.lab", 1234, 0},
                                            {"10.0.0.2", "Can`t do this", 0, 11010},
                                            {"10.0.0.1", "one.lab", 1234, 0}},
                                           kTimes);
    EXPECT_TRUE(hasLine(first, "tessaly_host_up{address=\"10.0.0.1\",name=\"one.lab\",site=\"b\"} 1")) << first;
    EXPECT_TRUE(hasLine(first, "tessaly_host_rtt_seconds{address=\"10.0.0.1\",site=\"b\"} 1.234"));
    EXPECT_TRUE(hasLine(first, "tessaly_scan_addresses{site=\"b\"} 2")); // each address once
    EXPECT_TRUE(hasLine(first, "tessaly_scan_duration_seconds{site=\"b\"} 2.05"));
    EXPECT_TRUE(hasLine(first, "tessaly_scan_timestamp_seconds{site=\"b\"} 1797000000.007"));
    EXPECT_EQ(first.find("10.0.0.2"), std::string::npos);

    const std::string second =
        metrics.text({{"10.0.0.1", "", 0, 11010}, {"10.0.0.2", "", 0, 11010}}, kTimes);
    EXPECT_TRUE(hasLine(second, "tessaly_host_up{address=\"10.0.0.1\",name=\"one.lab\",site=\"b\"} 0")) << second;
    EXPECT_TRUE(hasLine(second, "tessaly_host_error{address=\"10.0.0.1\",site=\"b\"} 11010"));
    EXPECT_EQ(second.find("tessaly_host_rtt_seconds{"), std::string::npos);
    EXPECT_TRUE(hasLine(second, "tessaly_scan_answering{site=\"b\"} 0"));
    EXPECT_TRUE(hasLine(second, "tessaly_scan_icmp_permitted{site=\"b\"} 1"));

    const std::string refused =
        metrics.text({{"10.0.0.1", "", 0, 10013}, {"10.0.0.2", "", 0, 10013}}, kTimes);
    EXPECT_TRUE(hasLine(refused, "tessaly_scan_icmp_permitted{site=\"b\"} 0"));
}

TEST(HostMetrics, labelValue_escapesWhatTheFormatAsks)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"amp&lt<q\">.lab", "amp&lt<q\\\">.lab"},
        {"a\\b", "a\\\\b"},
        {"a\nb", "a\\nb"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff", "bad\\\\xff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labelValue(c.in), c.out) << c.in;
}

} // namespace
