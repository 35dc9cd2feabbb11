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
    EXPECT_EQ(changes.present, 0);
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
    // Counted apart: one answered the echo, two were present without it.
    EXPECT_EQ(compareScans(before, now).answering, 1);
    EXPECT_EQ(compareScans(before, now).present, 2);
    EXPECT_EQ(hostStates(now), (std::vector<HostState>{{"10.4.4.10", false, true},
                                                       {"10.4.4.11", false, false},
                                                       {"10.4.4.12", false, true},
                                                       {"10.4.4.20", true, false}}));
}

// A scan with presence and one without are compared on the echo, which both looked for:
// a device there by its presence alone in one is neither new nor gone, whichever came first.
TEST(ScanChanges, withAndWithoutPresence_comparedOnWhatBothCounted)
{
    const auto present = [](const std::string& host) {
        return PingResult{host, "", 0, 11010, "b8:27:eb:44:04:10", true};
    };
    // .10 present only, .20 answering, .30 silent, .40 answering, .50 present only.
    const std::vector<PingResult> withLink = {present("10.4.4.10"), row("10.4.4.20", 0),
                                              row("10.4.4.30", 11010), row("10.4.4.40", 0),
                                              present("10.4.4.50")};
    // Without presence, the same devices: .20 stopped answering, .30 came.
    const std::vector<PingResult> withoutLink = {row("10.4.4.10", 11010), row("10.4.4.20", 11010),
                                                 row("10.4.4.30", 0), row("10.4.4.40", 0),
                                                 row("10.4.4.50", 11010)};
    const std::vector<Change> expected = {Change::None, Change::Gone, Change::New, Change::None,
                                          Change::None};
    EXPECT_EQ(markChanges(hostStates(withLink), true, withoutLink, false), expected);
    EXPECT_EQ(markChanges(hostStates(withoutLink), false, withLink, true),
              (std::vector<Change>{Change::None, Change::New, Change::Gone, Change::None,
                                   Change::None}));
    // The switch alone, nothing else changed: no change either way.
    std::vector<PingResult> unseen = withLink;
    for (PingResult& r : unseen)
        if (r.present)
            r = row(r.host, 11010);
    EXPECT_FALSE(compareScans(hostStates(withLink), true, unseen, false).any());
    EXPECT_FALSE(compareScans(hostStates(unseen), false, withLink, true).any());
    // A device present before and answering now (or the other way) was there both times.
    EXPECT_EQ(markChanges({{"10.4.4.10", false, true}}, true, {row("10.4.4.10", 0)}, false),
              std::vector<Change>{Change::None});
    EXPECT_EQ(markChanges({{"10.4.4.10", true, false}}, false, {present("10.4.4.10")}, true),
              std::vector<Change>{Change::None});
    // Both with presence: a device that stops being present is gone, one that comes is new.
    EXPECT_EQ(markChanges({{"10.4.4.10", false, true}}, true,
                          {row("10.4.4.10", 11010), present("10.4.4.11")}, true),
              (std::vector<Change>{Change::Gone, Change::New}));
}

TEST(ScanChanges, sentNoEcho_onlyWhenEveryResultWasRefused)
{
    EXPECT_FALSE(sentNoEcho({}));
    EXPECT_TRUE(sentNoEcho({row("127.0.0.1", 10013), row("127.0.0.2", 10013)}));
    EXPECT_FALSE(sentNoEcho({row("127.0.0.1", 10013), row("127.0.0.2", 11010)}));
    EXPECT_FALSE(sentNoEcho({row("127.0.0.1", 0), row("127.0.0.2", 10013)}));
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
