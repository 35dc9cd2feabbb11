#pragma once
// Section "system" of tessaly.ini: the main window's inputs and options.

#include "shell/core/profile.h"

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

// Reads the flags cbCheckHost, cbAutorefresh, cbIP1range, then IP1_1 .. IP2_4 and
// edSecRefresh, in that order. Only the exact text "TRUE" is on.
SystemSettings loadSystemSettings(const Profile& profile);
// Writes cbAutorefresh, cbCheckHost, cbIP1range, IP1_1 .. IP2_4, edSecRefresh, in that
// order. false (and profile.lastError()) when a write failed.
bool saveSystemSettings(Profile& profile, const SystemSettings& settings);

inline constexpr const char* kSettingsFileName = "tessaly.ini";

} // namespace tessaly
