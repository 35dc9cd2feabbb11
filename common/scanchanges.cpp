#include "common/scanchanges.h"

#include <unordered_map>

namespace tessaly {

bool isThere(const PingResult& result)
{
    return result.error == 0 || result.present;
}

std::vector<HostState> hostStates(const std::vector<PingResult>& results)
{
    std::vector<HostState> states;
    states.reserve(results.size());
    for (const PingResult& r : results) {
        states.push_back({r.host, isThere(r)});
    }
    return states;
}

std::vector<Change> markChanges(const std::vector<HostState>& previous,
                                const std::vector<PingResult>& current)
{
    std::unordered_map<std::string, bool> before;
    before.reserve(previous.size());
    for (const HostState& s : previous) {
        // An address listed twice counts as answering when any of its rows answered.
        before[s.host] = before[s.host] || s.answered;
    }
    std::vector<Change> changes;
    changes.reserve(current.size());
    for (const PingResult& r : current) {
        const auto it = before.find(r.host);
        const bool answeredBefore = it != before.end() && it->second;
        const bool answersNow = isThere(r);
        changes.push_back(answersNow && !answeredBefore   ? Change::New
                          : !answersNow && answeredBefore ? Change::Gone
                                                          : Change::None);
    }
    return changes;
}

ScanChanges compareScans(const std::vector<HostState>& previous,
                         const std::vector<PingResult>& current)
{
    ScanChanges result;
    const std::vector<Change> changes = markChanges(previous, current);
    for (std::size_t i = 0; i < current.size(); ++i) {
        result.answering += isThere(current[i]) ? 1 : 0;
        if (changes[i] == Change::New) {
            result.newHosts.push_back(current[i].host);
        } else if (changes[i] == Change::Gone) {
            result.goneHosts.push_back(current[i].host);
        }
    }
    return result;
}

} // namespace tessaly
