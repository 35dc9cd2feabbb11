/*
 * Checks ResultTable through its public calls alone: addRow cuts host and hostname text to twenty
 * characters, sort orders rows by the four numeric address parts, find returns the first row added
 * for an address whether or not the table is sorted, and empty drops every row so a later run
 * starts afresh. The helpers build whole networks of rows whose time and error follow from the
 * last address part, so expected values can be worked out by hand.
 */
#include "advscan/core/resulttable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

namespace {

using tessaly::PingRow;
using tessaly::ResultTable;

// The time is ip4 % 7 and the error is 0 for an odd ip4 and 11010 for an even one; ip4 = 1 gives
// time 1 and error 0.
PingRow row(int ip1, int ip2, int ip3, int ip4, std::string hostname = {})
{
    PingRow r;
    r.host = std::to_string(ip1) + "." + std::to_string(ip2) + "." + std::to_string(ip3) + "." +
             std::to_string(ip4);
    r.time = ip4 % 7;
    r.hostname = std::move(hostname);
    r.error = ip4 % 2 ? 0 : 11010;
    r.ip1 = static_cast<std::int16_t>(ip1);
    r.ip2 = static_cast<std::int16_t>(ip2);
    r.ip3 = static_cast<std::int16_t>(ip3);
    r.ip4 = static_cast<std::int16_t>(ip4);
    return r;
}

// Adds hosts 1 to 255 only, giving 255 rows per network; host 0 is never added, so looking it up
// finds nothing.
void addNetwork(ResultTable& table, int ip1, int ip2, int ip3)
{
    for (int host = 1; host <= 255; ++host)
        table.addRow(row(ip1, ip2, ip3, host));
}

// A tuple of the four parts compares number by number, which gives the reference order the sort is
// checked against.
auto address(const PingRow& r)
{
    return std::make_tuple(r.ip1, r.ip2, r.ip3, r.ip4);
}

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Each case stores the same text as host and hostname and expects both cut to twenty characters. A
// UTF-8 sequence counts as one character, and a byte that starts no valid sequence counts as one
// character by itself. With nineteen + "\xE2\x98" + "xyz", the cut \xE2 is the twentieth and is
// kept.
TEST(ResultTable, longText_keepsItsFirstTwentyCharactersWhole)
{
    const std::string nineteen = "nineteen-characters";
    const std::string cyrillicA = "\xD0\x90";    // two bytes
    const std::string snowman = "\xE2\x98\x83";  // three bytes
    const std::string face = "\xF0\x9F\x98\x80"; // four bytes
    const struct
    {
        const char* what;
        std::string stored, kept;
    } cases[] = {
        {"25 characters", "printer-second-floor.lab", "printer-second-floor"},
        {"exactly 20", "exactly-twenty-chars", "exactly-twenty-chars"},
        {"short", "Can`t do this", "Can`t do this"},
        {"20 with a two-byte last", nineteen + "\xC3\xA9", nineteen + "\xC3\xA9"},
        {"21 with a two-byte last", nineteen + "x\xC3\xA9", nineteen + "x"},
        {"18 Cyrillic (36 bytes)", repeat(cyrillicA, 18), repeat(cyrillicA, 18)},
        {"25 Cyrillic", repeat(cyrillicA, 25), repeat(cyrillicA, 20)},
        {"three- and four-byte", repeat(snowman + face, 11), repeat(snowman + face, 10)},
        // Bytes that begin no character count one each and are kept as they are.
        {"stray continuation bytes", repeat("\x80", 25), repeat("\x80", 20)},
        {"a cut sequence", nineteen + "\xE2\x98" + "xyz", nineteen + "\xE2"},
        {"a cut sequence at the end", nineteen + "\xF0\x9F\x98", nineteen + "\xF0"},
        {"an overlong slash", nineteen + "\xC0\xAF", nineteen + "\xC0"},
        {"a surrogate", nineteen + "\xED\xA0\x80", nineteen + "\xED"},
        {"above U+10FFFF", nineteen + "\xF4\x90\x80\x80", nineteen + "\xF4"},
    };
    ResultTable table;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = row(10, 0, 0, 1, c.stored);
        // Overwrites the dotted address so the host field goes through the same cut as the
        // hostname.
        r.host = c.stored;
        table.addRow(r);
        EXPECT_EQ(table.rows().back().hostname, c.kept);
        EXPECT_EQ(table.rows().back().host, c.kept);
    }
    EXPECT_EQ(table.rows().back().time, 1);
    EXPECT_EQ(table.rows().back().error, 0);
}

TEST(ResultTable, sort_ordersNetworksByTheirNumbers)
{
    ResultTable table;
    // As text, "9" would come after "10" and "192" before "20".
    addNetwork(table, 192, 168, 1);
    addNetwork(table, 10, 0, 0);
    addNetwork(table, 9, 255, 0);
    addNetwork(table, 20, 0, 0);
    table.sort();

    ASSERT_EQ(table.size(), 4u * 255u);
    EXPECT_TRUE(
        std::is_sorted(table.rows().begin(), table.rows().end(),
                       [](const PingRow& a, const PingRow& b) { return address(a) < address(b); }));
    EXPECT_EQ(table.rows().front().host, "9.255.0.1");
    // The 255 rows of 9.255.0.x fill indexes 0 to 254, so index 255 is the first row of 10.0.0.x.
    EXPECT_EQ(table.rows()[255].host, "10.0.0.1");
    EXPECT_EQ(table.rows().back().host, "192.168.1.255");
}

TEST(ResultTable, find_givesTheFirstRowOfAnAddressBeforeAndAfterSorting)
{
    ResultTable table;
    addNetwork(table, 192, 168, 1);
    table.addRow(row(10, 0, 0, 5, "first"));
    addNetwork(table, 10, 0, 0);
    table.addRow(row(10, 0, 0, 5, "last"));

    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "as added");
        if (sorted)
            table.sort();
        const auto* found = table.find(10, 0, 0, 5);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->hostname, "first");
        EXPECT_EQ(found->host, "10.0.0.5");
        ASSERT_NE(table.find(192, 168, 1, 255), nullptr);
        EXPECT_EQ(table.find(192, 168, 1, 255)->host, "192.168.1.255");
        EXPECT_EQ(table.find(192, 168, 1, 0), nullptr) << "host 0 is never probed";
        EXPECT_EQ(table.find(192, 168, 2, 1), nullptr);
        EXPECT_EQ(table.find(9, 0, 0, 1), nullptr);
    }
}

TEST(ResultTable, findInRowsAddedInAddressOrder_findsEveryRow)
{
    // The scan adds rows network by network; a list kept in address order never needs a sort.
    ResultTable table;
    addNetwork(table, 10, 0, 0);
    table.addRow(row(10, 0, 0, 255, "again"));
    addNetwork(table, 10, 0, 1);
    for (int host = 1; host <= 255; ++host) {
        ASSERT_NE(table.find(10, 0, 1, host), nullptr);
        EXPECT_EQ(table.find(10, 0, 1, host)->ip4, host);
    }
    EXPECT_EQ(table.find(10, 0, 0, 255)->hostname, "");
    EXPECT_EQ(table.find(10, 0, 2, 1), nullptr);
}

TEST(ResultTable, emptyThenAdd_keepsOnlyTheSecondRun)
{
    ResultTable table;
    addNetwork(table, 192, 168, 0);
    addNetwork(table, 10, 0, 0);
    table.sort();

    // empty() clears the rows; it does not report whether the table is empty, since only the 255
    // rows added afterwards remain.
    table.empty();
    addNetwork(table, 172, 16, 0);
    table.sort();
    ASSERT_EQ(table.size(), 255u);
    EXPECT_EQ(table.find(192, 168, 0, 1), nullptr);
    EXPECT_EQ(table.find(10, 0, 0, 1), nullptr);
    ASSERT_NE(table.find(172, 16, 0, 1), nullptr);
}

} // namespace
