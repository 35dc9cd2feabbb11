/*
 * Loads and saves the system settings in the profile's "system" section, driven by tables that
 * pair each key with a SystemSettings member. Loading starts from the struct's defaults and uses
 * each default as the fallback for a missing key. A flag is true only for the exact text "TRUE". A
 * number is clamped to its table range. Saving writes every key and then stores the profile once.
 * The show-devices flag lives in the link section and is read and written apart from these tables.
 */
#include "common/settings.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr const char* kSection = "system";

// A key in the section paired with a bool member of SystemSettings, reached through the member
// pointer.
struct FlagSetting
{
    const char* key;
    bool SystemSettings::*member;
};

// A key paired with an int member and the range that loading clamps it to.
struct NumberSetting
{
    const char* key;
    int SystemSettings::*member;
    int minimum;
    int maximum;
};

// In the order a new file lists them.
constexpr FlagSetting kFlags[] = {
    {"cbAutorefresh", &SystemSettings::cbAutorefresh},
    {"cbCheckHost", &SystemSettings::cbCheckHost},
    {"cbIP1range", &SystemSettings::cbIP1range},
};

// The eight address octets take 0 to 255, and edSecRefresh takes 1 to 99.
constexpr NumberSetting kNumbers[] = {
    {"IP1_1", &SystemSettings::IP1_1, 0, 255},
    {"IP1_2", &SystemSettings::IP1_2, 0, 255},
    {"IP1_3", &SystemSettings::IP1_3, 0, 255},
    {"IP1_4", &SystemSettings::IP1_4, 0, 255},
    {"IP2_1", &SystemSettings::IP2_1, 0, 255},
    {"IP2_2", &SystemSettings::IP2_2, 0, 255},
    {"IP2_3", &SystemSettings::IP2_3, 0, 255},
    {"IP2_4", &SystemSettings::IP2_4, 0, 255},
    {"edSecRefresh", &SystemSettings::edSecRefresh, 1, 99},
};

} // namespace

SystemSettings loadSystemSettings(const Profile& profile)
{
    const SystemSettings defaults;
    SystemSettings settings;
    for (const auto& flag : kFlags) {
        // The default is written out as text, so a missing key reads back as the default. Any text
        // but the exact "TRUE", "true" included, reads as false.
        const std::string fallback = defaults.*flag.member ? "TRUE" : "FALSE";
        settings.*flag.member = profile.readString(kSection, flag.key, fallback) == "TRUE";
    }
    for (const auto& number : kNumbers) {
        const int fallback = defaults.*number.member;
        const auto text = profile.readString(kSection, number.key, std::to_string(fallback));
        // The inputs hold only their own range, as a spin box would: a number outside it
        // comes to the nearest end, and text that is no number keeps the input's default.
        const auto value = parseWholeNumber(text);
        // Example: "300" for IP1_1 becomes 255, "0" for edSecRefresh becomes 1, and "abc" keeps
        // the default.
        settings.*number.member =
            value ? static_cast<int>(std::clamp<long long>(*value, number.minimum, number.maximum))
                  : fallback;
    }
    return settings;
}

bool saveSystemSettings(Profile& profile, const SystemSettings& settings)
{
    for (const auto& flag : kFlags)
        profile.writeString(kSection, flag.key, settings.*flag.member ? "TRUE" : "FALSE");
    for (const auto& number : kNumbers)
        profile.writeString(kSection, number.key, std::to_string(settings.*number.member));
    // The result is that of store alone; the writeString calls before it are not checked.
    return profile.store();
}

bool loadShowDevices(const Profile& profile)
{
    // A missing key reads as off.
    return profile.readString(kLinkSection, kShowDevicesKey, "FALSE") == "TRUE";
}

bool saveShowDevices(Profile& profile, bool on)
{
    // Switching off with the link section empty writes nothing, so no section is added to the
    // profile just to say FALSE.
    if (!on && profile.readSection(kLinkSection).empty())
        return true;
    return profile.writeString(kLinkSection, kShowDevicesKey, on ? "TRUE" : "FALSE") &&
           profile.store();
}

} // namespace tessaly
