/*
 * Turns ping results into stored host states and compares a current scan with a previous one, host
 * by host. hostStates gives each result an answered or present flag, never both. markChanges first
 * merges duplicate previous rows into one row per address, then marks each current result New,
 * Gone or None, and counts presence only for a scan that looked at the link. compareScans uses
 * those marks, index for index, to count results and list new and gone addresses.
 */
#include "common/scanchanges.h"

#include "probe/errorcodes.h"

#include <algorithm>
#include <unordered_map>

namespace tessaly {

bool isThere(const PingResult& result)
{
    return result.error == 0 || result.present;
}

bool sentNoEcho(const std::vector<PingResult>& results)
{
    // An empty list gives false, so a scan with no results is not taken for one that could send no
    // echo.
    return !results.empty() && std::all_of(results.begin(), results.end(), [](const PingResult& r) {
        return r.error == codes::IcmpNotPermitted;
    });
}

std::vector<HostState> hostStates(const std::vector<PingResult>& results)
{
    std::vector<HostState> states;
    states.reserve(results.size());
    for (const PingResult& r : results) {
        // answered and present exclude each other: a result with error 0 is stored as answered
        // only. missed and missingSince stay 0.
        states.push_back({r.host, r.error == 0, r.error != 0 && r.present});
    }
    return states;
}

std::vector<Change> markChanges(const std::vector<HostState>& previous, bool previousLink,
                                const std::vector<PingResult>& current, bool currentLink)
{
    struct Before
    {
        bool answered = false;
        bool present = false;
    };
    std::unordered_map<std::string, Before> before;
    before.reserve(previous.size());
    for (const HostState& s : previous) {
        // An address listed twice counts as answering when any of its rows answered.
        Before& b = before[s.host];
        b.answered = b.answered || s.answered;
        b.present = b.present || s.present;
    }
    std::vector<Change> changes;
    changes.reserve(current.size());
    for (const PingResult& r : current) {
        const auto it = before.find(r.host);
        // An address the previous scan did not list counts as neither answered nor present, so it
        // is New when there now, unless presence alone puts it there and the previous scan did not
        // look.
        const Before was = it != before.end() ? it->second : Before{};
        const bool answersNow = r.error == 0;
        const bool presentNow = !answersNow && r.present && currentLink;
        // Presence counts on each side only when that side's scan looked at the link. Example:
        // present only before, previousLink true, silent now in an echo-only scan: wasThere is
        // true and isThereNow is false, but goneUnseen holds, so the mark is None.
        const bool wasThere = was.answered || (was.present && previousLink);
        const bool isThereNow = answersNow || presentNow;
        // There by presence alone, where the other scan did not look for it: not compared.
        const bool newUnseen = !answersNow && !previousLink;
        // Only an echo answer before makes a host Gone in a scan that did not look at the link. An
        // echo answer now is New whatever the previous scan looked for.
        const bool goneUnseen = !was.answered && !currentLink;
        changes.push_back(isThereNow && !wasThere && !newUnseen   ? Change::New
                          : !isThereNow && wasThere && !goneUnseen ? Change::Gone
                                                                   : Change::None);
    }
    return changes;
}

std::vector<Change> markChanges(const std::vector<HostState>& previous,
                                const std::vector<PingResult>& current)
{
    // Both scans are taken as link scans, so presence counts on both sides.
    return markChanges(previous, true, current, true);
}

ScanChanges compareScans(const std::vector<HostState>& previous, bool previousLink,
                         const std::vector<PingResult>& current, bool currentLink)
{
    ScanChanges result;
    const std::vector<Change> changes = markChanges(previous, previousLink, current, currentLink);
    for (std::size_t i = 0; i < current.size(); ++i) {
        // The counts come from the raw results, not from the marks: a present result is counted
        // even when currentLink is false, though markChanges ignores its presence.
        result.answering += current[i].error == 0 ? 1 : 0;
        result.present += current[i].error != 0 && current[i].present ? 1 : 0;
        if (changes[i] == Change::New) {
            result.newHosts.push_back(current[i].host);
        } else if (changes[i] == Change::Gone) {
            result.goneHosts.push_back(current[i].host);
        }
    }
    return result;
}

ScanChanges compareScans(const std::vector<HostState>& previous,
                         const std::vector<PingResult>& current)
{
    return compareScans(previous, true, current, true);
}

} // namespace tessaly
