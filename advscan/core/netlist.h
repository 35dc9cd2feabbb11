#pragma once
// The advanced scan's list of class C networks and its section "advanced" of tessaly.ini.

#include "common/profile.h"

#include <string>
#include <vector>

namespace tessaly {

struct NetworkEntry
{
    std::string caption;            // the network text, e.g. 192.168.0.0
    std::string comment;            // the user's note on the network, shown beside it
    std::string ip1, ip2, ip3, ip4; // the four octets as the user typed them, decimal texts

    friend bool operator==(const NetworkEntry&, const NetworkEntry&) = default;
};

// count, then caption_i, comment_i, IP1_1_i .. IP1_4_i; missing keys give empty texts;
// a count that is not a whole number, or is negative, reads as 0, and one above
// kMaxNetworkCount as kMaxNetworkCount.
std::vector<NetworkEntry> loadNetworkList(const Profile& profile);
// Erases section "advanced", then writes count and the six keys of each entry in order,
// and stores the file once. false (and profile.lastError()) when it was not written.
bool saveNetworkList(Profile& profile, const std::vector<NetworkEntry>& list);

// Far more networks than a scan of 255 hosts each could go through; a larger stored count
// is a damaged file, and taking it at its word would fill memory with empty rows.
inline constexpr int kMaxNetworkCount = 10000;

} // namespace tessaly
