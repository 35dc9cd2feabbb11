// The metrics text of one scan after another, without probing.

#include "cli/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaly::PingResult;
using tessaly::cli::HostMetrics;
using tessaly::cli::labelNameProblem;
using tessaly::cli::labelValue;
using tessaly::cli::MetricsSettings;
using tessaly::cli::ScanTimes;

namespace {

bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A result that answered in `micros` microseconds (the table's whole milliseconds beside).
PingResult answered(std::string host, std::string name, std::int32_t micros)
{
    PingResult r(std::move(host), std::move(name), micros / 1000, 0);
    r.rttMicros = micros;
    return r;
}

const ScanTimes kTimes{
    std::chrono::milliseconds(2050),
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1797000000007))};

// A host that answered once keeps its series, at 0, with the name it had, while it is away;
// one that never answered gets none.
TEST(HostMetrics, hostThatGoesAway_staysAtZeroWithItsName)
{
    HostMetrics metrics({{{"site", "b"}}, false, true, {}});
    const std::string first = metrics.text({answered("10.0.0.1", "one.lab", 1234567),
                                            {"10.0.0.2", "Can`t do this", 0, 11010},
                                            answered("10.0.0.1", "one.lab", 1234567)},
                                           kTimes);
    EXPECT_TRUE(
        hasLine(first, "tessaly_host_up{address=\"10.0.0.1\",name=\"one.lab\",site=\"b\"} 1"))
        << first;
    EXPECT_TRUE(hasLine(first, "tessaly_host_rtt_seconds{address=\"10.0.0.1\",site=\"b\"} 1.234567"));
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
                                            answered("10.4.4.20", "", 3000),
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
        metrics.text({answered("10.0.0.1", "", 7), {"10.0.0.2", "", 0, 11003}}, kTimes);
    EXPECT_TRUE(hasLine(text, "tessaly_host_up{address=\"10.0.0.2\"} 0")) << text;
    EXPECT_TRUE(hasLine(text, "tessaly_host_error{address=\"10.0.0.1\"} 0"));
    EXPECT_TRUE(hasLine(text, "tessaly_host_rtt_seconds{address=\"10.0.0.1\"} 0.000007"));
    EXPECT_EQ(text.find("tessaly_host_error{address=\"10.0.0.2\"}"), std::string::npos);
}

// The reply time is the engine's, to the microsecond: a LAN host's is no longer 0.
TEST(HostMetrics, replyTime_isSecondsToTheMicrosecond)
{
    const struct
    {
        std::int32_t micros;
        const char* seconds;
    } cases[] = {{0, "0"},          {1, "0.000001"},     {999, "0.000999"}, {1000, "0.001"},
                 {183, "0.000183"}, {999999, "0.999999"}, {1000000, "1"},   {2000010, "2.00001"}};
    for (const auto& c : cases) {
        HostMetrics metrics({{}, false, false, {}});
        const std::string text = metrics.text({answered("10.0.0.1", "", c.micros)}, kTimes);
        EXPECT_TRUE(hasLine(text, std::string("tessaly_host_rtt_seconds{address=\"10.0.0.1\"} ") +
                                      c.seconds))
            << c.micros << "\n" << text;
    }
}

// A host's name, hardware address and maker come from the network: each is shown as every
// table format shows it (a control character as \xHH, a backslash doubled), then escaped as
// the exposition format asks.
TEST(HostMetrics, hostLabels_areShownAsTheTablesShowThem)
{
    MetricsSettings settings{{{"site", "b"}}, false, true, {}};
    settings.vendorOf = [](std::string_view) { return std::string("Mak\x1b[31mer\x7f"); };
    HostMetrics metrics(std::move(settings));
    PingResult r = answered("10.0.0.1", "a\x01" "b\x1b[2Jc\x7f\\d\te\xc2\x85.lab", 1000);
    r.mac = "02:00:00:00:00:01";
    const std::string text = metrics.text({r}, kTimes);
    EXPECT_TRUE(hasLine(text, "tessaly_host_up{address=\"10.0.0.1\","
                              "name=\"a\\\\x01b\\\\x1b[2Jc\\\\x7f\\\\\\\\d\\\\te\\\\xc2\\\\x85.lab\","
                              "mac=\"02:00:00:00:00:01\",vendor=\"Mak\\\\x1b[31mer\\\\x7f\",site=\"b\"} 1"))
        << text;
    for (const char control : text)
        EXPECT_TRUE(control == '\n' || (static_cast<unsigned char>(control) >= 0x20 &&
                                        static_cast<unsigned char>(control) != 0x7f))
            << static_cast<int>(control);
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

// Labels Prometheus gives a meaning of its own are refused like the host series' own; a
// name that only begins like one is a label like any other.
TEST(HostMetrics, labelName_reservedOnesAreRefused)
{
    for (const char* name : {"le", "quantile", "job", "instance", "address", "name", "mac",
                             "vendor", "__x", "1a", "a-b", ""})
        EXPECT_NE(labelNameProblem(name), "") << name;
    for (const char* name : {"site", "les", "jobs", "instance_", "Le", "_job", "zone9"})
        EXPECT_EQ(labelNameProblem(name), "") << name;
}

} // namespace
