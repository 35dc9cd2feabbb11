// New and gone hosts between two scans of the same addresses.

#include "common/scanchanges.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A scan that looked at the link counts a present device as there: it is neither new nor
// gone while it stays present, and goes when it stops answering address resolution.
TEST(ScanChanges, presentDevice_countsAsThere)
{
    const auto present = [](const std::string& host) {
        return PingResult{host, "", 0, 11010, "b8:27:eb:44:04:10", true};
    };
    const std::vector<HostState> before = {{"10.4.4.10", true}, {"10.4.4.11", true}};
    const std::vector<PingResult> now = {present("10.4.4.10"), row("10.4.4.11", 11010),
                                         present("10.4.4.12"), row("10.4.4.20", 0)};
    EXPECT_EQ(markChanges(before, now),
              (std::vector<Change>{Change::None, Change::Gone, Change::New, Change::New}));
    EXPECT_EQ(compareScans(before, now).answering, 3);
    EXPECT_EQ(
        hostStates(now),
        (std::vector<HostState>{
            {"10.4.4.10", true}, {"10.4.4.11", false}, {"10.4.4.12", true}, {"10.4.4.20", true}}));
}

// An earlier table that lists an address twice in conflicting states (a table joined from
// two runs, or edited by hand): the address answered then, whichever of its rows comes
// first. Read in either order, the changes are the same.
TEST(ScanChanges, addressListedTwiceInConflictingStates_answeredWhicheverRowComesFirst)
{
    const std::vector<PingResult> now = {row("127.0.0.1", 0), row("127.0.0.2", 11010),
                                         row("127.0.0.3", 0), row("127.0.0.4", 11010)};
    // .1 and .2 answered in one row and not in the other; .3 and .4 in neither.
    const std::vector<HostState> answeredFirst = {
        {"127.0.0.1", true},  {"127.0.0.2", true},  {"127.0.0.3", false}, {"127.0.0.4", false},
        {"127.0.0.1", false}, {"127.0.0.2", false}, {"127.0.0.3", false}, {"127.0.0.4", false}};
    std::vector<HostState> failedFirst = answeredFirst;
    std::reverse(failedFirst.begin(), failedFirst.end());
    const std::vector<Change> expected = {Change::None, Change::Gone, Change::New, Change::None};
    EXPECT_EQ(markChanges(answeredFirst, now), expected);
    EXPECT_EQ(markChanges(failedFirst, now), expected);
    // The same address twice in the current scan (a network listed twice): each row alike.
    const std::vector<PingResult> twice = {row("127.0.0.2", 11010), row("127.0.0.2", 11010)};
    EXPECT_EQ(markChanges(failedFirst, twice), (std::vector<Change>{Change::Gone, Change::Gone}));
}

} // namespace
