#pragma once
// Section "system" of tessaly.ini: the main window's inputs and options.

#include "common/profile.h"

#include <string>

namespace tessaly {

struct SystemSettings
{
    bool cbCheckHost = false;
    bool cbAutorefresh = false;
    bool cbIP1range = false;
    int IP1_1 = 192, IP1_2 = 168, IP1_3 = 0, IP1_4 = 1;
    int IP2_1 = 192, IP2_2 = 168, IP2_3 = 0, IP2_4 = 255;
    int edSecRefresh = 10;
};

// The settings as the profile read them (defaults where it read nothing: see
// profile.readStatus()). Only the exact text "TRUE" is on.
SystemSettings loadSystemSettings(const Profile& profile);
// Sets cbAutorefresh, cbCheckHost, cbIP1range, IP1_1 .. IP2_4, edSecRefresh, in that order,
// and stores the file once. false (and profile.lastError()) when it was not written.
bool saveSystemSettings(Profile& profile, const SystemSettings& settings);

// Options > "Show devices that ignore ping", kept as ShowDevices in a section "link" of
// its own. Off when the file has no such key; only the exact text "TRUE" is on.
inline constexpr const char* kLinkSection = "link";
inline constexpr const char* kShowDevicesKey = "ShowDevices";
bool loadShowDevices(const Profile& profile);
// Writes the key and stores the file, but only once the option has been on: a file that
// never had it keeps no section "link" and is not stored here. false (and
// profile.lastError()) when it was not written.
bool saveShowDevices(Profile& profile, bool on);

inline constexpr const char* kSettingsFileName = "tessaly.ini";

} // namespace tessaly
