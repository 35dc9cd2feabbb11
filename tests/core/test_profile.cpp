/*
 * Tests Profile, which reads and writes an INI settings file, and parseWholeNumber. Reads match
 * section and key names without regard to case or surrounding blanks, and the first match wins.
 * Writes and erases change only the copy in memory, so readString sees them at once, but the file
 * is written only by store(). That store keeps comments, unknown lines, a BOM, each line's own
 * end, the file's mode and a symbolic link. A failed store names the path and the system's reason
 * in lastError and leaves the old file as it was.
 */
#include "common/profile.h"
#include "settingsfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tessaly::Profile;
using tessaly::testing::readText;
using tessaly::testing::runWithoutRoot;
using tessaly::testing::TempFolder;
using tessaly::testing::writeText;

// Each test gets its own TempFolder. ini only names a file there, and a test creates it with
// writeText when it needs one.
class IniProfile : public ::testing::Test
{
protected:
    TempFolder folder;
    // folder is declared above ini, so it is built first; swapping the two members would call
    // file() on an unbuilt folder.
    std::string ini = folder.file("tessaly.ini");
};

TEST_F(IniProfile, readWhereNothingIsStored_givesTheDefault)
{
    Profile profile(ini);
    // A missing file is not an error: every read simply falls back to the default.
    EXPECT_EQ(profile.readString("system", "IP1_1", "192"), "192") << "no file";

    writeText(ini, "IP1_4=7\n"
                   "[system]\n"
                   "IP1_1=10\n"
                   "IP1_3=\n"
                   "[advanced]\n"
                   "IP1_2=20\n");
    struct Case
    {
        const char* section;
        const char* key;
        const char* expected;
    };
    // Keys above the first header belong to no section. A key stored with nothing after '=' reads
    // as "", not as the default.
    const Case cases[] = {
        {"system", "IP1_1", "10"},   {"system", "IP1_2", "dflt"}, // only in another section
        {"system", "IP1_4", "dflt"},                              // only above every section
        {"system", "IP1_3", ""},                                  // stored empty is not missing
        {"other", "IP1_1", "dflt"},                               // no such section
    };
    const Profile stored(ini);
    for (const auto& c : cases)
        EXPECT_EQ(stored.readString(c.section, c.key, "dflt"), c.expected)
            << c.section << "/" << c.key;

    // A directory at the path reads like a missing file and gives the default instead of failing.
    std::filesystem::create_directory(folder.file("folder.ini"));
    EXPECT_EQ(Profile(folder.file("folder.ini")).readString("system", "IP1_1", "dflt"), "dflt")
        << "a path that cannot be read as a file";
}

TEST_F(IniProfile, windowsFiles_areReadWithoutCaseBlanksOrCarriageReturns)
{
    // "[ System ]" matches "SYSTEM" and " ip1_1 " matches "IP1_1". The value loses its outer
    // blanks but keeps the two inner ones. Only the first [system] section is searched, so IP1_2
    // in the later one is never found.
    writeText(ini, "[ System ]\r\n"
                   "  ip1_1 =  10  \r\n"
                   "IP1_1=99\r\n"
                   "comment = two  words \r\n"
                   "\r\n"
                   "[system]\r\n"
                   "IP1_2=20\r\n");
    Profile profile(ini);
    EXPECT_EQ(profile.readString("SYSTEM", "IP1_1", ""), "10") << "the first of two keys";
    EXPECT_EQ(profile.readString("system", "Comment", ""), "two  words");
    EXPECT_EQ(profile.readString("system", "IP1_2", "dflt"), "dflt") << "the first section only";
}

TEST_F(IniProfile, write_createsFileAndSections)
{
    Profile profile(ini);
    // writeString succeeds before any file exists. The file appears only on store(), as the check
    // below shows.
    ASSERT_TRUE(profile.writeString("system", "cbCheckHost", "TRUE")) << profile.lastError();
    ASSERT_TRUE(profile.writeString("advanced", "count", "0")) << profile.lastError();
    EXPECT_FALSE(std::filesystem::exists(ini)) << "nothing is written before the store";
    ASSERT_TRUE(profile.store()) << profile.lastError();
    // A new file lists sections in the order they were first written, with a blank line between
    // them and LF ends.
    EXPECT_EQ(readText(ini), "[system]\n"
                             "cbCheckHost=TRUE\n"
                             "\n"
                             "[advanced]\n"
                             "count=0\n");
}

TEST_F(IniProfile, write_appendsAtTheEndOfItsSectionAndReplacesInPlace)
{
    // Holds comments, a line with no '=' and a blank line before the next header, so the test
    // shows where new keys land.
    writeText(ini, "; settings of the scanner\n"
                   "[system]\n"
                   "IP1_1 = 10\n"
                   "; the second octet\n"
                   "IP1_2=20\n"
                   "a line of its own\n"
                   "\n"
                   "; the list of networks\n"
                   "[advanced]\n"
                   "count=0\n"
                   "; last words\n");
    Profile profile(ini);
    ASSERT_TRUE(profile.writeString("system", "IP1_3", "30")) << profile.lastError();
    // The key is matched without regard to case. The original line is rewritten as "IP1_1=11"
    // under its stored spelling, without the blanks around '='.
    ASSERT_TRUE(profile.writeString("SYSTEM", "ip1_1", "11")) << profile.lastError();
    ASSERT_TRUE(profile.writeString("advanced", "caption_0", "10.0.0.0")) << profile.lastError();
    ASSERT_TRUE(profile.store()) << profile.lastError();
    // A new key follows the last non-blank line of its section, ahead of the blank line and
    // comment that precede the next header. In the last section it goes after the trailing
    // comment.
    EXPECT_EQ(readText(ini), "; settings of the scanner\n"
                             "[system]\n"
                             "IP1_1=11\n"
                             "; the second octet\n"
                             "IP1_2=20\n"
                             "a line of its own\n"
                             "IP1_3=30\n"
                             "\n"
                             "; the list of networks\n"
                             "[advanced]\n"
                             "count=0\n"
                             "; last words\n"
                             "caption_0=10.0.0.0\n");
}

TEST_F(IniProfile, writeOfADuplicatedKey_changesTheOneThatIsRead)
{
    // With two spellings of one key, the first is changed, which is the one readString returns.
    // The second stays untouched.
    writeText(ini, "[system]\nIP1_1=1\nip1_1=2\n");
    Profile profile(ini);
    ASSERT_TRUE(profile.writeString("system", "IP1_1", "3"));
    ASSERT_TRUE(profile.store()) << profile.lastError();
    EXPECT_EQ(readText(ini), "[system]\nIP1_1=3\nip1_1=2\n");
    EXPECT_EQ(profile.readString("system", "IP1_1", ""), "3");
}

TEST_F(IniProfile, eraseSection_removesItWithItsKeysOnly)
{
    writeText(ini, "[system]\n"
                   "IP1_1=10\n"
                   "\n"
                   "[Advanced]\n"
                   "count=1\n"
                   "; old entry\n"
                   "caption_0=10.0.0.0\n"
                   "\n"
                   "; kept by hand\n"
                   "[notes]\n"
                   "a=b\n"
                   "\n"
                   "[advanced]\n"
                   "count=7\n");
    Profile profile(ini);
    // Both "[Advanced]" and "[advanced]" go, along with their keys and the comment inside them.
    // The comment just above [notes] stays with that section.
    profile.eraseSection("advanced");
    ASSERT_TRUE(profile.store()) << profile.lastError();
    EXPECT_EQ(readText(ini), "[system]\n"
                             "IP1_1=10\n"
                             "\n"
                             "; kept by hand\n"
                             "[notes]\n"
                             "a=b\n");
    // The erase shows in reads at once, without reopening the file.
    EXPECT_EQ(profile.readString("advanced", "count", "0"), "0");

    // Erasing from a file that does not exist changes nothing, so store succeeds without creating
    // it.
    Profile absent(folder.file("absent.ini"));
    absent.eraseSection("advanced");
    EXPECT_TRUE(absent.store());
    EXPECT_FALSE(std::filesystem::exists(absent.path())) << "nothing to erase, nothing written";
}

TEST_F(IniProfile, crLfFile_keepsItsLineEnds)
{
    // Starts with a UTF-8 byte order mark and uses CR LF. Both the key added to [system] and the
    // new [notes] section must reuse CR LF.
    writeText(ini, "\xEF\xBB\xBF[system]\r\nIP1_1=10\r\n\r\n[advanced]\r\ncount=0\r\n");
    Profile profile(ini);
    ASSERT_TRUE(profile.writeString("system", "IP1_2", "20"));
    ASSERT_TRUE(profile.writeString("notes", "a", "b"));
    ASSERT_TRUE(profile.store()) << profile.lastError();
    EXPECT_EQ(readText(ini), "\xEF\xBB\xBF[system]\r\nIP1_1=10\r\nIP1_2=20\r\n\r\n"
                             "[advanced]\r\ncount=0\r\n\r\n[notes]\r\na=b\r\n");
}

TEST_F(IniProfile, lineBreaksInAValue_cannotStartNewKeys)
{
    Profile profile(ini);
    // Each CR and each LF in a value becomes a space. "\n" gives one space and "\r\n" gives two,
    // so the value cannot open a section or add a key.
    ASSERT_TRUE(profile.writeString("advanced", "comment_0", "lab\n[system]\r\ncbCheckHost=TRUE"));
    EXPECT_EQ(profile.readString("system", "cbCheckHost", "FALSE"), "FALSE");
    EXPECT_EQ(profile.readString("advanced", "comment_0", ""), "lab [system]  cbCheckHost=TRUE");
}

TEST_F(IniProfile, badNames_areRefused)
{
    Profile profile(ini);
    // A ']' in a section name, an '=' in a key and an empty key are each refused. Each refusal
    // sets lastError and leaves nothing for store to write.
    EXPECT_FALSE(profile.writeString("sys]tem", "a", "b"));
    EXPECT_FALSE(profile.writeString("system", "a=b", "c"));
    EXPECT_FALSE(profile.writeString("system", "", "c"));
    EXPECT_FALSE(profile.lastError().empty());
    EXPECT_TRUE(profile.store()) << "nothing to store";
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(IniProfile, write_keepsTheFileModeAndFollowsALink)
{
    // ini is a link to real.ini, which has mode 0640. The store must write through the link and
    // keep that mode.
    const auto real = folder.file("real.ini");
    writeText(real, "[system]\n");
    ::chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, ini);

    Profile profile(ini);
    ASSERT_TRUE(profile.writeString("system", "IP1_1", "10")) << profile.lastError();
    ASSERT_TRUE(profile.store()) << profile.lastError();
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    EXPECT_EQ(readText(real), "[system]\nIP1_1=10\n");
    EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
}

TEST_F(IniProfile, failedWrite_saysWhyAndLeavesTheFileAsItWas)
{
    // The folder is opened to 0755 so the subfolders for each case can be made in it.
    const std::string content = "[system]\nIP1_1=10\n\n[advanced]\ncount=0\n";
    ::chmod(folder.path().c_str(), 0755);

    struct Case
    {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        const char* reason;
    };
    // The first case denies writing a new file in the folder. The second denies reading the file
    // itself. Both must report "Permission denied".
    const Case cases[] = {
        {"folder that cannot be written", 0555, 0644, "Permission denied"},
        {"file that cannot be read", 0777, 0000, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sub = folder.path() / (c.folderMode == 0555 ? "locked" : "open");
        std::filesystem::create_directory(sub);
        const auto path = (sub / "tessaly.ini").string();
        writeText(path, content);
        ::chmod(path.c_str(), c.fileMode);
        ::chmod(sub.c_str(), c.folderMode);

        // The lambda returns one report string of the form "written|false", then lastError, then
        // the value read after the attempt.
        const auto report = runWithoutRoot([&] {
            Profile profile(path);
            const bool written = profile.writeString("system", "IP1_1", "11") && profile.store();
            return std::string(written ? "written" : "false") + "|" + profile.lastError() + "|" +
                   profile.readString("system", "IP1_1", "dflt");
        });
        // The failed attempt must put the file's path and the system's reason in lastError.
        EXPECT_TRUE(report.starts_with("false|")) << report;
        EXPECT_NE(report.find(path), std::string::npos) << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;

        ::chmod(sub.c_str(), 0755);
        ::chmod(path.c_str(), 0644);
        // Modes are restored first so the test can read the file; its content must be exactly what
        // was written before.
        EXPECT_EQ(readText(path), content);
        // The folder must hold only tessaly.ini afterwards.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), {}), 1)
            << "no temporary file left behind";
    }

    // writeString only buffers, so it succeeds even when the folder is missing. The missing folder
    // shows up only when store runs.
    Profile missingFolder(folder.file("gone/tessaly.ini"));
    EXPECT_TRUE(missingFolder.writeString("system", "IP1_1", "11"));
    EXPECT_FALSE(missingFolder.store());
    EXPECT_NE(missingFolder.lastError().find("No such file or directory"), std::string::npos)
        << missingFolder.lastError();
}

TEST_F(IniProfile, crLfAndCr_endLinesAndEachLineKeepsItsOwnEnd)
{
    struct Case
    {
        const char* name;
        std::string before;
        std::string after; // IP1_1 set to 11, IP1_2 to 20
    };
    // A bare CR ends a line too. In a mixed file, a new line takes the end of the first line
    // ("\r\n"), not the end of its neighbours. A last line without an end gets an LF before the
    // key added after it.
    const Case cases[] = {
        {"CR only", "[system]\rIP1_1=10\r\r[advanced]\rcount=0\r",
         "[system]\rIP1_1=11\rIP1_2=20\r\r[advanced]\rcount=0\r"},
        {"mixed, the first end for new lines", "[system]\r\nIP1_1=10\n; note\r[advanced]\ncount=0",
         "[system]\r\nIP1_1=11\nIP1_2=20\r\n; note\r[advanced]\ncount=0"},
        {"no end after the last line", "[system]\nIP1_1=10", "[system]\nIP1_1=11\nIP1_2=20\n"},
        {"BOM and CR LF", "\xEF\xBB\xBF[system]\r\nIP1_1=10\r\n",
         "\xEF\xBB\xBF[system]\r\nIP1_1=11\r\nIP1_2=20\r\n"},
    };
    for (const auto& c : cases) {
        writeText(ini, c.before);
        Profile profile(ini);
        EXPECT_EQ(profile.readString("system", "IP1_1", ""), "10") << c.name;
        // Two of the cases have no [advanced] section, so their read falls back to "dflt".
        EXPECT_EQ(profile.readString("advanced", "count", "dflt"),
                  c.before.find("count") != std::string::npos ? "0" : "dflt")
            << c.name;
        ASSERT_TRUE(profile.writeString("system", "IP1_1", "11"));
        ASSERT_TRUE(profile.writeString("system", "IP1_2", "20"));
        ASSERT_TRUE(profile.store()) << profile.lastError();
        EXPECT_EQ(readText(ini), c.after) << c.name;
    }
}

TEST_F(IniProfile, surroundingDoubleQuotes_areNotPartOfTheValue)
{
    // Covers quoted values, an empty pair, nested quotes, an unclosed quote, single quotes and a
    // lone '"'.
    writeText(ini, "[system]\n"
                   "a=\"TRUE\"\n"
                   "b = \"two words\" \n"
                   "c=\"\"\n"
                   "d=\"\"x\"\"\n"
                   "e=\"open\n"
                   "f='single'\n"
                   "g=\"\n");
    const Profile profile(ini);
    // One pair of double quotes is removed only when the value both starts and ends with one and
    // is at least two characters long. So d keeps its inner quotes, while e, f and g stay as
    // written.
    const std::pair<const char*, const char*> cases[] = {
        {"a", "TRUE"},   {"b", "two words"}, {"c", ""},   {"d", "\"x\""},
        {"e", "\"open"}, {"f", "'single'"},  {"g", "\""},
    };
    for (const auto& [key, value] : cases)
        EXPECT_EQ(profile.readString("system", key, "dflt"), value) << key;
    // readSection returns pairs in file order, with the quotes removed in the same way.
    EXPECT_EQ(profile.readSection("system")[0].second, "TRUE");
}

TEST(ParseWholeNumber, signAndDigits_areTheOnlyTextTaken)
{
    struct Case
    {
        const char* text;
        std::optional<long long> expected;
    };
    // Only an optional sign followed by digits is taken, with no blanks and nothing after the
    // digits. Numbers too large for long long are clamped to LLONG_MAX or LLONG_MIN.
    const Case cases[] = {
        {"0", 0},
        {"255", 255},
        {"-4", -4},
        {"+7", 7},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {" 3", std::nullopt},
        {"99999999999999999999", LLONG_MAX},
        {"-99999999999999999999", LLONG_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessaly::parseWholeNumber(c.text), c.expected) << '"' << c.text << '"';
}

} // namespace
