/*
 * Tests the [system] section of the settings file, and the ShowDevices key in [link], through
 * Profile, loadSystemSettings, saveSystemSettings, loadShowDevices and saveShowDevices. The
 * fixture gives each test a fresh temporary folder and a settings path inside it; each load and
 * save opens a new Profile, so every step reads the file afresh. The cases pin down the defaults
 * and key order for a new file, strict flag parsing, clamping of stored numbers, keeping other
 * sections and line endings, one file open per load or save, and refusal of special files and
 * foreign links (root only). They also cover permission outcomes for a normal user.
 */
#include "common/settings.h"
#include "settingsfiles.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Flattens all twelve fields into one array so that whole settings can be compared in a single
// EXPECT_EQ. This order is the struct's, not the order save writes the keys.
std::array<int, 12> values(const tessaly::SystemSettings& s)
{
    return {s.cbCheckHost, s.cbAutorefresh, s.cbIP1range, s.IP1_1, s.IP1_2, s.IP1_3,
            s.IP1_4,       s.IP2_1,         s.IP2_2,      s.IP2_3, s.IP2_4, s.edSecRefresh};
}

using tessaly::loadSystemSettings;
using tessaly::Profile;
using tessaly::ReadStatus;
using tessaly::saveSystemSettings;
using tessaly::SystemSettings;
using tessaly::testing::FileEvents;
using tessaly::testing::kNobody;
using tessaly::testing::readText;
using tessaly::testing::runWithoutRoot;
using tessaly::testing::TempFolder;
using tessaly::testing::writeText;

// ini must stay declared after folder, because its initialiser calls folder.file and members are
// initialised in declaration order.
class SystemSection : public ::testing::Test
{
protected:
    // One look at the file, as the main window takes at start and at close.
    SystemSettings load() const { return loadSystemSettings(Profile(ini)); }
    // Saves through a fresh Profile. When error is given, it receives lastError whether or not the
    // save succeeded, so callers check the return value first.
    bool save(const SystemSettings& settings, std::string* error = nullptr) const
    {
        Profile profile(ini);
        const bool saved = saveSystemSettings(profile, settings);
        if (error)
            *error = profile.lastError();
        return saved;
    }

    TempFolder folder;
    std::string ini = folder.file(tessaly::kSettingsFileName);
};

TEST_F(SystemSection, noFile_givesTheFactoryInputsAndSaveListsTwelveKeysInOrder)
{
    const auto settings = load();
    EXPECT_FALSE(settings.cbCheckHost);
    EXPECT_FALSE(settings.cbAutorefresh);
    EXPECT_FALSE(settings.cbIP1range);
    EXPECT_EQ((std::array{settings.IP1_1, settings.IP1_2, settings.IP1_3, settings.IP1_4}),
              (std::array{192, 168, 0, 1}));
    EXPECT_EQ((std::array{settings.IP2_1, settings.IP2_2, settings.IP2_3, settings.IP2_4}),
              (std::array{192, 168, 0, 255}));
    EXPECT_EQ(settings.edSecRefresh, 10);

    std::string error;
    ASSERT_TRUE(save(settings, &error)) << error;
    // Pins the key order save uses for a new file: cbAutorefresh comes before cbCheckHost, unlike
    // the field order in values().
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

TEST_F(SystemSection, flags_areOnOnlyForTheExactTextTrue)
{
    // Only uppercase TRUE turns a flag on, bare or in double quotes; lowercase, mixed case, 1 and
    // empty text all read as off.
    const std::pair<const char*, bool> cases[] = {
        {"TRUE", true},     {"true", false},     {"True", false}, {"1", false},
        {"\"TRUE\"", true}, {"\"true\"", false}, {"", false},
    };
    for (const auto& [text, on] : cases) {
        writeText(ini, std::string("[system]\ncbCheckHost=") + text + "\n");
        EXPECT_EQ(load().cbCheckHost, on) << '"' << text << '"';
    }

    // A lowercase true is not kept: it loads as off and save writes it back as FALSE.
    writeText(ini, "[system]\ncbCheckHost=true\n");
    ASSERT_TRUE(save(load()));
    EXPECT_EQ(Profile(ini).readString("system", "cbCheckHost", ""), "FALSE");
}

TEST_F(SystemSection, storedNumbersOutsideTheInputs_comeBackUsable)
{
    // Text that is no number keeps the default; a number beyond the range comes to its end.
    struct Case
    {
        const char* key;
        const char* text;
        // A pointer to member lets each case name the field that load must fill.
        int SystemSettings::*member;
        int expected;
    };
    // "12abc" and "2.5" are rejected whole and keep the default rather than yielding a prefix.
    // "300", "-4" and an overflowing digit string clamp to 255 or 0. edSecRefresh clamps to 1..99,
    // so 0 gives 1 and 100 gives 99.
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
        // Reads the chosen field of the loaded settings through the member pointer.
        EXPECT_EQ(load().*c.member, c.expected) << c.key << "=" << c.text;
    }
}

TEST_F(SystemSection, saveThenLoad_roundTrips)
{
    SystemSettings settings;
    settings.cbCheckHost = true;
    settings.cbIP1range = true;
    settings.IP1_1 = 10;
    // IP1_4 = 0 checks that a stored zero comes back as 0, not as the default 1.
    settings.IP1_4 = 0;
    settings.IP2_3 = 7;
    settings.IP2_4 = 20;
    settings.edSecRefresh = 99;
    ASSERT_TRUE(save(settings));
    const auto back = load();
    EXPECT_TRUE(back.cbCheckHost);
    EXPECT_FALSE(back.cbAutorefresh);
    EXPECT_TRUE(back.cbIP1range);
    EXPECT_EQ((std::array{back.IP1_1, back.IP1_4, back.IP2_3, back.IP2_4, back.edSecRefresh}),
              (std::array{10, 0, 7, 20, 99}));
}

TEST_F(SystemSection, save_leavesTheNetworkListAndCommentsAlone)
{
    writeText(ini, "; written by hand\n"
                   "[advanced]\n"
                   "count=1\n"
                   "caption_0=10.0.0.0\n"
                   "\n"
                   "[system]\n"
                   "IP1_1=10\n"
                   "cbCheckHost=TRUE\n");
    // Save rewrites only [system]. Keys already there stay in place with their values, the missing
    // ones are appended after them in the default order, and the comment and [advanced] lines are
    // kept byte for byte.
    ASSERT_TRUE(save(load()));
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

TEST_F(SystemSection, saveThatCannotWrite_saysWhy)
{
    // The folder gone does not exist, so the write fails; lastError must carry both the system's
    // error text and the path.
    Profile nowhere(folder.file("gone/tessaly.ini"));
    EXPECT_FALSE(saveSystemSettings(nowhere, SystemSettings{}));
    EXPECT_NE(nowhere.lastError().find("No such file or directory"), std::string::npos);
    EXPECT_NE(nowhere.lastError().find("gone/tessaly.ini"), std::string::npos);
}

TEST_F(SystemSection, loadAndSave_touchTheFileOnceEach)
{
    ASSERT_TRUE(save(SystemSettings{}));
    // Events are counted from here on, so the save that created the file is not included; take
    // returns the counts since the last take.
    FileEvents events(folder.path(), tessaly::kSettingsFileName);
    load();
    const auto loaded = events.take();
    EXPECT_EQ(loaded.opened, 1);
    EXPECT_EQ(loaded.renamedOnto, 0);

    SystemSettings changed;
    changed.IP1_1 = 10;
    ASSERT_TRUE(save(changed));
    const auto saved = events.take();
    EXPECT_EQ(saved.opened, 1) << "the save reads the file once, for the other sections";
    // One open to read the other sections, and one rename of a written copy onto the settings
    // file.
    EXPECT_EQ(saved.renamedOnto, 1);
}

// What a working folder may hold in place of a plain tessaly.ini: none of it is read or
// written, the settings are the defaults, and the refusal names the file and the reason.
TEST_F(SystemSection, hostileFiles_areNeitherReadNorWritten)
{
    // Handing a link to another user with lchown needs root, so the whole test is skipped
    // otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting a link of another user needs root";
    TempFolder elsewhere;
    const auto victim = elsewhere.file("passwd");
    writeText(victim, "root:x:0:0::/root:/bin/sh\n");
    const std::string stored = "[system]\ncbCheckHost=TRUE\nIP1_1=10\n";

    struct Case
    {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    // Each case builds one kind of entry at the settings path; reason is the text that must follow
    // the path in readError.
    const Case cases[] = {
        {"a link planted by another user",
         [&] {
             fs::create_symlink(victim, ini);
             ASSERT_EQ(::lchown(ini.c_str(), kNobody, kNobody), 0);
         },
         "it is a link that belongs to another user"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0); },
         "it is a FIFO, not a regular file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", ini); },
         "it is a link to something that is not a regular file"},
        {"a file over 1 MiB",
         [&] { writeText(ini, stored + std::string(tessaly::kSettingsSizeLimit, ';')); },
         "it is larger than 1 MiB"},
        {"a folder", [&] { fs::create_directory(ini); }, "it is a folder, not a file"},
    };
    SystemSettings changed;
    changed.cbAutorefresh = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all also clears the folder left by the last case.
        fs::remove_all(ini);
        c.make();
        // symlink_status describes the entry itself, so a link is compared as a link. Only the
        // oversized regular file has a nonzero size to check afterwards.
        const auto before = fs::symlink_status(ini);
        const auto size = fs::is_regular_file(before) ? fs::file_size(ini) : 0;

        const Profile profile(ini);
        EXPECT_EQ(profile.readStatus(), ReadStatus::Refused);
        EXPECT_EQ(profile.readError(), "Cannot read the settings file " + ini + ": " + c.reason);
        // A refused file loads as all defaults.
        EXPECT_EQ(values(loadSystemSettings(profile)), values(SystemSettings{}));
        std::string error;
        EXPECT_FALSE(save(changed, &error));
        // Save refuses with the very message the read produced.
        EXPECT_EQ(error, profile.readError());

        EXPECT_EQ(fs::symlink_status(ini).type(), before.type());
        if (size) {
            EXPECT_EQ(fs::file_size(ini), size);
        }
        // The file a planted link pointed at is untouched in every case.
        EXPECT_EQ(readText(victim), "root:x:0:0::/root:/bin/sh\n");
    }

    // The user's own link is read, but the file it points to lies outside the folder.
    fs::remove_all(ini);
    writeText(victim, stored);
    fs::create_symlink(victim, ini);
    EXPECT_TRUE(load().cbCheckHost);
    std::string error;
    EXPECT_FALSE(save(changed, &error));
    EXPECT_EQ(error, "Cannot write the settings file " + ini +
                         ": it is a link to a file outside its folder");
    EXPECT_EQ(readText(victim), stored);
}

// File modes bind a normal user, not root: these cases run as nobody on nobody's files.
TEST_F(SystemSection, normalUser_keepsAReadOnlyFileAndWritesALockedFolderInPlace)
{
    // CRLF endings, so a successful save can be checked for keeping them.
    const std::string stored = "[system]\r\ncbCheckHost=TRUE\r\n";
    struct Case
    {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        const char* result; // what was read | whether it was saved: why not
    };
    const Case cases[] = {
        {"read-only file", 0755, 0444,
         "on|not saved: Cannot write the settings file INI: it is read-only (Permission denied)"},
        {"read-only folder", 0555, 0644, "on|saved"},
        {"unreadable file", 0755, 0200,
         "off|not saved: Cannot read the settings file INI: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own subfolder, named by its index in cases.
        const fs::path sub = folder.path() / std::to_string(&c - cases);
        fs::create_directory(sub);
        const auto path = (sub / tessaly::kSettingsFileName).string();
        writeText(path, stored);
        ::chmod(path.c_str(), c.fileMode);
        ::chmod(folder.path().c_str(), 0755);
        ::chmod(sub.c_str(), c.folderMode);
        // As root, the folder and file are handed to nobody, so the modes bind the user the code
        // runs as.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(sub.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        }
        // The inode is taken before, to show afterwards that the save wrote into the same file. In
        // the read-only folder no new file can be created there.
        struct stat before
        {
        };
        ::stat(path.c_str(), &before);

        // Load and save run inside runWithoutRoot, so the permission checks apply as for a normal
        // user.
        const auto result = runWithoutRoot([&] {
            Profile profile(path);
            const bool on = loadSystemSettings(profile).cbCheckHost;
            const bool saved = saveSystemSettings(profile, SystemSettings{});
            return std::string(on ? "on|" : "off|") +
                   (saved ? "saved" : "not saved: " + profile.lastError());
        });
        std::string expected = c.result;
        // INI in the expected text stands for the full path of this case's file.
        if (const auto at = expected.find("INI"); at != std::string::npos)
            expected.replace(at, 3, path);
        EXPECT_EQ(result, expected);

        ::chmod(path.c_str(), 0644);
        // The outcome on disk follows the expected text: a saved file starts with the rewritten
        // flag and keeps CRLF, and an unsaved one is byte for byte as stored.
        const bool saved = expected.ends_with("|saved");
        EXPECT_EQ(readText(path).starts_with("[system]\r\ncbCheckHost=FALSE\r\n"), saved);
        EXPECT_EQ(readText(path) == stored, !saved);
        struct stat after
        {
        };
        ::stat(path.c_str(), &after);
        // Same inode: even a successful save left the original file in place.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself stays";
        ::chmod(sub.c_str(), 0755);
        // Only the settings file remains, so no temporary or backup file was left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(sub), {}), 1) << "nothing else is left";
    }
}

TEST_F(SystemSection, crOnlyFile_isReadAndSavedInItsOwnSection)
{
    // CR-only endings are detected and used again for the appended keys, as the expected text
    // shows.
    writeText(ini, "[system]\rcbCheckHost=TRUE\rIP1_1=10\r");
    const auto settings = load();
    EXPECT_TRUE(settings.cbCheckHost);
    EXPECT_EQ(settings.IP1_1, 10);
    ASSERT_TRUE(save(settings));
    EXPECT_EQ(readText(ini), "[system]\rcbCheckHost=TRUE\rIP1_1=10\rcbAutorefresh=FALSE\r"
                             "cbIP1range=FALSE\rIP1_2=168\rIP1_3=0\rIP1_4=1\rIP2_1=192\r"
                             "IP2_2=168\rIP2_3=0\rIP2_4=255\redSecRefresh=10\r");
}

// Section "link": nothing is written while the option has never been on; once it has, it
// stays, off as well as on.
TEST_F(SystemSection, showDevices_isWrittenOnlyOnceSwitchedOn)
{
    // Each save uses a fresh Profile and reports lastError if it fails.
    const auto saveLink = [this](bool on) {
        Profile profile(ini);
        EXPECT_TRUE(tessaly::saveShowDevices(profile, on)) << profile.lastError();
    };
    const auto loadLink = [this] { return tessaly::loadShowDevices(Profile(ini)); };
    writeText(ini, "[system]\ncbCheckHost=TRUE\n");

    EXPECT_FALSE(loadLink());
    // Saving off while the key has never existed leaves the file unchanged. Saving on appends
    // [link] after a blank line, and a later off is written as FALSE rather than removed.
    saveLink(false);
    EXPECT_EQ(readText(ini), "[system]\ncbCheckHost=TRUE\n");
    saveLink(true);
    EXPECT_EQ(readText(ini), "[system]\ncbCheckHost=TRUE\n\n[link]\nShowDevices=TRUE\n");
    EXPECT_TRUE(loadLink());
    saveLink(false);
    EXPECT_EQ(readText(ini), "[system]\ncbCheckHost=TRUE\n\n[link]\nShowDevices=FALSE\n");
    EXPECT_FALSE(loadLink());

    // Like the [system] flags, ShowDevices is on only for the exact text TRUE.
    for (const char* text : {"true", "1", "yes"}) {
        writeText(ini, std::string("[link]\nShowDevices=") + text + "\n");
        EXPECT_FALSE(loadLink()) << text;
    }
}

} // namespace
