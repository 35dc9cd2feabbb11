// The metrics text of one scan after another, without probing.

#include "cli/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaly::PingResult;
using tessaly::cli::HostMetrics;
using tessaly::cli::labelValue;
using tessaly::cli::MetricsSettings;
using tessaly::cli::ScanTimes;

namespace {

bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

const ScanTimes kTimes{
    std::chrono::milliseconds(2050),
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1797000000007))};

// A host that answered once keeps its series, at 0, with the name it had, while it is away;
// one that never answered gets none.
TEST(HostMetrics, hostThatGoesAway_staysAtZeroWithItsName)
{
    HostMetrics metrics({{{"site", "b"}}, false, true, {}});
    const std::string first = metrics.text({{"10.0.0.1", "one.lab", 1234, 0},
                                            {"10.0.0.2", "Can`t do this", 0, 11010},
                                            {"10.0.0.1", "one.lab", 1234, 0}},
                                           kTimes);
    EXPECT_TRUE(
        hasLine(first, "tessaly_host_up{address=\"10.0.0.1\",name=\"one.lab\",site=\"b\"} 1"))
        << first;
    EXPECT_TRUE(hasLine(first, "tessaly_host_rtt_seconds{address=\"10.0.0.1\",site=\"b\"} 1.234"));
    EXPECT_TRUE(hasLine(first, "tessaly_scan_addresses{site=\"b\"} 2")); // each address once
    EXPECT_TRUE(hasLine(first, "tessaly_scan_duration_seconds{site=\"b\"} 2.05"));
    EXPECT_TRUE(hasLine(first, "tessaly_scan_timestamp_seconds{site=\"b\"} 1797000000.007"));
    EXPECT_EQ(first.find("10.0.0.2"), std::string::npos);

    const std::string second =
        metrics.text({{"10.0.0.1", "", 0, 11010}, {"10.0.0.2", "", 0, 11010}}, kTimes);
    EXPECT_TRUE(
        hasLine(second, "tessaly_host_up{address=\"10.0.0.1\",name=\"one.lab\",site=\"b\"} 0"))
        << second;
    EXPECT_TRUE(hasLine(second, "tessaly_host_error{address=\"10.0.0.1\",site=\"b\"} 11010"));
    EXPECT_EQ(second.find("tessaly_host_rtt_seconds{"), std::string::npos);
    EXPECT_TRUE(hasLine(second, "tessaly_scan_answering{site=\"b\"} 0"));
    EXPECT_TRUE(hasLine(second, "tessaly_scan_icmp_permitted{site=\"b\"} 1"));

    const std::string refused =
        metrics.text({{"10.0.0.1", "", 0, 10013}, {"10.0.0.2", "", 0, 10013}}, kTimes);
    EXPECT_TRUE(hasLine(refused, "tessaly_scan_icmp_permitted{site=\"b\"} 0"));
}

// With --link, a device present on the link is up whether it answers the echo or not, with
// its hardware address and maker (escaped) while it is away too; one found only by its echo
// has neither label; the echo alone gives a reply time.
TEST(HostMetrics, link_presentIsUpWithMacAndVendor)
{
    MetricsSettings settings{{}, false, false, {}};
    settings.vendorOf = [](std::string_view mac) {
        return mac == "b8:27:eb:44:04:10" ? std::string("Pi \"Foundation\"") : std::string();
    };
    HostMetrics metrics(std::move(settings));
    const std::string first = metrics.text({{"10.4.4.10", "", 0, 11010, "b8:27:eb:44:04:10", true},
                                            {"10.4.4.12", "", 0, 11010, "02:44:04:00:00:12", true},
                                            {"10.4.4.20", "", 3, 0, "", false},
                                            {"10.4.4.30", "", 0, 11003, "", false}},
                                           kTimes);
    EXPECT_TRUE(hasLine(first, "tessaly_host_up{address=\"10.4.4.10\",mac=\"b8:27:eb:44:04:10\","
                               "vendor=\"Pi \\\"Foundation\\\"\"} 1"))
        << first;
    EXPECT_TRUE(
        hasLine(first, "tessaly_host_up{address=\"10.4.4.12\",mac=\"02:44:04:00:00:12\"} 1"));
    EXPECT_TRUE(hasLine(first, "tessaly_host_up{address=\"10.4.4.20\"} 1"));
    EXPECT_TRUE(hasLine(first, "tessaly_host_error{address=\"10.4.4.10\"} 11010"));
    EXPECT_TRUE(hasLine(first, "tessaly_host_rtt_seconds{address=\"10.4.4.20\"} 0.003"));
    EXPECT_EQ(first.find("tessaly_host_rtt_seconds{address=\"10.4.4.10\"}"), std::string::npos);
    EXPECT_EQ(first.find("10.4.4.30"), std::string::npos);
    EXPECT_TRUE(hasLine(first, "tessaly_scan_answering 1"));

    const std::string away = metrics.text({{"10.4.4.10", "", 0, 11003, "", false}}, kTimes);
    EXPECT_TRUE(hasLine(away, "tessaly_host_up{address=\"10.4.4.10\",mac=\"b8:27:eb:44:04:10\","
                              "vendor=\"Pi \\\"Foundation\\\"\"} 0"))
        << away;
}

// With every address, one that has never been up has its tessaly_host_up at 0 and no other
// series; one that has been keeps all of its own.
TEST(HostMetrics, allAddresses_neverUpHasItsUpSeriesAlone)
{
    HostMetrics metrics({{}, true, false, {}});
    const std::string text =
        metrics.text({{"10.0.0.1", "", 7, 0}, {"10.0.0.2", "", 0, 11003}}, kTimes);
    EXPECT_TRUE(hasLine(text, "tessaly_host_up{address=\"10.0.0.2\"} 0")) << text;
    EXPECT_TRUE(hasLine(text, "tessaly_host_error{address=\"10.0.0.1\"} 0"));
    EXPECT_TRUE(hasLine(text, "tessaly_host_rtt_seconds{address=\"10.0.0.1\"} 0.007"));
    EXPECT_EQ(text.find("tessaly_host_error{address=\"10.0.0.2\"}"), std::string::npos);
}

TEST(HostMetrics, labelValue_escapesWhatTheFormatAsks)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"amp&lt<q\">.lab", "amp&lt<q\\\">.lab"}, {"a\\b", "a\\\\b"},        {"a\nb", "a\\nb"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},           {"bad\xff", "bad\\\\xff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labelValue(c.in), c.out) << c.in;
}

} // namespace
