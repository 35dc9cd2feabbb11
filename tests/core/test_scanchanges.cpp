// New and gone hosts between two scans of the same addresses.

#include "common/scanchanges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaly;

namespace {

PingResult row(const std::string& host, std::int32_t error)
{
    return {host, "", 0, error};
}

TEST(ScanChanges, newAndGone_inTheCurrentScansOrder)
{
    const std::vector<HostState> before = {
        {"127.0.0.1", true}, {"127.0.0.2", false}, {"127.0.0.3", true}, {"127.0.0.9", true}};
    const std::vector<PingResult> now = {row("127.0.0.1", 0), row("127.0.0.2", 0),
                                         row("127.0.0.3", 11010), row("127.0.0.4", 0),
                                         row("127.0.0.5", 11003)};
    // .4 was not probed before: it answers now, so it is new. .9 is not probed now: left out.
    EXPECT_EQ(
        markChanges(before, now),
        (std::vector<Change>{Change::None, Change::New, Change::Gone, Change::New, Change::None}));
    const ScanChanges changes = compareScans(before, now);
    EXPECT_EQ(changes.answering, 3);
    EXPECT_EQ(changes.newHosts, (std::vector<std::string>{"127.0.0.2", "127.0.0.4"}));
    EXPECT_EQ(changes.goneHosts, (std::vector<std::string>{"127.0.0.3"}));
    EXPECT_TRUE(changes.any());
}

TEST(ScanChanges, sameOutcomeOrNoEarlierScan_changeNothingButTheCount)
{
    const std::vector<PingResult> now = {row("10.2.2.1", 0), row("10.2.2.2", 11010)};
    EXPECT_FALSE(compareScans(hostStates(now), now).any());
    EXPECT_EQ(compareScans(hostStates(now), now).answering, 1);
    // Every answering host of a first scan is new to an empty history: the caller tells
    // "no earlier scan" apart by itself.
    EXPECT_EQ(compareScans({}, now).newHosts, (std::vector<std::string>{"10.2.2.1"}));
}

} // namespace
