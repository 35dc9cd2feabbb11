#include "settingsfiles.h"
#include "shell/core/settings.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using tessaly::loadSystemSettings;
using tessaly::Profile;
using tessaly::saveSystemSettings;
using tessaly::SystemSettings;
using tessaly::testing::readText;
using tessaly::testing::TempFolder;
using tessaly::testing::writeText;

class SettingsTest : public ::testing::Test
{
protected:
    TempFolder folder;
    std::string ini = folder.file(tessaly::kSettingsFileName);
    Profile profile{ini};
};

TEST_F(SettingsTest, noFileGivesTheFactoryInputsAndSaveListsTwelveKeysInOrder)
{
    const auto settings = loadSystemSettings(profile);
    EXPECT_FALSE(settings.cbCheckHost);
    EXPECT_FALSE(settings.cbAutorefresh);
    EXPECT_FALSE(settings.cbIP1range);
    EXPECT_EQ((std::array{settings.IP1_1, settings.IP1_2, settings.IP1_3, settings.IP1_4}),
              (std::array{192, 168, 0, 1}));
    EXPECT_EQ((std::array{settings.IP2_1, settings.IP2_2, settings.IP2_3, settings.IP2_4}),
              (std::array{192, 168, 0, 255}));
    EXPECT_EQ(settings.edSecRefresh, 10);

    ASSERT_TRUE(saveSystemSettings(profile, settings)) << profile.lastError();
    EXPECT_EQ(readText(ini), "[system]\n"
                             "cbAutorefresh=FALSE\n"
                             "cbCheckHost=FALSE\n"
                             "cbIP1range=FALSE\n"
                             "IP1_1=192\n"
                             "IP1_2=168\n"
                             "IP1_3=0\n"
                             "IP1_4=1\n"
                             "IP2_1=192\n"
                             "IP2_2=168\n"
                             "IP2_3=0\n"
                             "IP2_4=255\n"
                             "edSecRefresh=10\n");
}

TEST_F(SettingsTest, onlyTheExactTextTrueIsOn)
{
    const std::pair<const char*, bool> cases[] = {
        {"TRUE", true}, {"true", false}, {"True", false}, {"1", false}, {"", false},
    };
    for (const auto& [text, on] : cases) {
        writeText(ini, std::string("[system]\ncbCheckHost=") + text + "\n");
        EXPECT_EQ(loadSystemSettings(profile).cbCheckHost, on) << '"' << text << '"';
    }

    writeText(ini, "[system]\ncbCheckHost=true\n");
    ASSERT_TRUE(saveSystemSettings(profile, loadSystemSettings(profile)));
    EXPECT_EQ(profile.readString("system", "cbCheckHost", ""), "FALSE");
}

TEST_F(SettingsTest, storedNumbersOutsideTheInputsComeBackUsable)
{
    // Text that is no number keeps the default; a number beyond the range comes to its end.
    struct Case
    {
        const char* key;
        const char* text;
        int SystemSettings::*member;
        int expected;
    };
    const Case cases[] = {
        {"IP1_1", "10", &SystemSettings::IP1_1, 10},
        {"IP1_1", "abc", &SystemSettings::IP1_1, 192},
        {"IP1_1", "12abc", &SystemSettings::IP1_1, 192},
        {"IP1_4", "", &SystemSettings::IP1_4, 1},
        {"IP1_2", "300", &SystemSettings::IP1_2, 255},
        {"IP1_3", "-4", &SystemSettings::IP1_3, 0},
        {"IP2_4", "99999999999999999999", &SystemSettings::IP2_4, 255},
        {"edSecRefresh", "0", &SystemSettings::edSecRefresh, 1},
        {"edSecRefresh", "100", &SystemSettings::edSecRefresh, 99},
        {"edSecRefresh", "2.5", &SystemSettings::edSecRefresh, 10},
    };
    for (const auto& c : cases) {
        writeText(ini, std::string("[system]\n") + c.key + "=" + c.text + "\n");
        EXPECT_EQ(loadSystemSettings(profile).*c.member, c.expected) << c.key << "=" << c.text;
    }
}

TEST_F(SettingsTest, saveThenLoadRoundTrips)
{
    SystemSettings settings;
    settings.cbCheckHost = true;
    settings.cbIP1range = true;
    settings.IP1_1 = 10;
    settings.IP1_4 = 0;
    settings.IP2_3 = 7;
    settings.IP2_4 = 20;
    settings.edSecRefresh = 99;
    ASSERT_TRUE(saveSystemSettings(profile, settings));
    const auto back = loadSystemSettings(profile);
    EXPECT_TRUE(back.cbCheckHost);
    EXPECT_FALSE(back.cbAutorefresh);
    EXPECT_TRUE(back.cbIP1range);
    EXPECT_EQ((std::array{back.IP1_1, back.IP1_4, back.IP2_3, back.IP2_4, back.edSecRefresh}),
              (std::array{10, 0, 7, 20, 99}));
}

TEST_F(SettingsTest, saveLeavesTheNetworkListAndCommentsAlone)
{
    writeText(ini, "; written by hand\n"
                   "[advanced]\n"
                   "count=1\n"
                   "caption_0=10.0.0.0\n"
                   "\n"
                   "[system]\n"
                   "IP1_1=10\n"
                   "cbCheckHost=TRUE\n");
    ASSERT_TRUE(saveSystemSettings(profile, loadSystemSettings(profile)));
    EXPECT_EQ(readText(ini), "; written by hand\n"
                             "[advanced]\n"
                             "count=1\n"
                             "caption_0=10.0.0.0\n"
                             "\n"
                             "[system]\n"
                             "IP1_1=10\n"
                             "cbCheckHost=TRUE\n"
                             "cbAutorefresh=FALSE\n"
                             "cbIP1range=FALSE\n"
                             "IP1_2=168\n"
                             "IP1_3=0\n"
                             "IP1_4=1\n"
                             "IP2_1=192\n"
                             "IP2_2=168\n"
                             "IP2_3=0\n"
                             "IP2_4=255\n"
                             "edSecRefresh=10\n");
}

TEST_F(SettingsTest, saveThatCannotWriteReportsIt)
{
    Profile nowhere(folder.file("gone/tessaly.ini"));
    EXPECT_FALSE(saveSystemSettings(nowhere, SystemSettings{}));
    EXPECT_NE(nowhere.lastError().find("gone/tessaly.ini"), std::string::npos);
}

} // namespace
