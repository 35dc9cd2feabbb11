#include "advscan/core/netlist.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr const char* kSection = "advanced";

} // namespace

std::vector<NetworkEntry> loadNetworkList(const Profile& profile)
{
    // The profile holds the file read once; each key is a lookup in memory.
    const auto text = [&](const std::string& key) { return profile.readString(kSection, key, ""); };
    const auto count = parseWholeNumber(profile.readString(kSection, "count", "0"));
    const long long entries = std::clamp<long long>(count.value_or(0), 0, kMaxNetworkCount);

    std::vector<NetworkEntry> list;
    list.reserve(static_cast<std::size_t>(entries));
    for (long long i = 0; i < entries; ++i) {
        const std::string index = std::to_string(i);
        list.push_back({text("caption_" + index), text("comment_" + index), text("IP1_1_" + index),
                        text("IP1_2_" + index), text("IP1_3_" + index), text("IP1_4_" + index)});
    }
    return list;
}

bool saveNetworkList(Profile& profile, const std::vector<NetworkEntry>& list)
{
    // The section is erased and written again in memory and reaches the file in one store,
    // so a save cut off at any moment leaves the old list or the new one, whole.
    profile.eraseSection(kSection);
    profile.writeString(kSection, "count", std::to_string(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string index = std::to_string(i);
        const NetworkEntry& entry = list[i];
        const std::pair<const char*, const std::string*> keys[] = {
            {"caption_", &entry.caption}, {"comment_", &entry.comment}, {"IP1_1_", &entry.ip1},
            {"IP1_2_", &entry.ip2},       {"IP1_3_", &entry.ip3},       {"IP1_4_", &entry.ip4},
        };
        for (const auto& [prefix, value] : keys)
            profile.writeString(kSection, prefix + index, *value);
    }
    return profile.store();
}

} // namespace tessaly
