/*
 * Checks how readWholeFile, replaceWholeFile and canReplaceWholeFile treat regular files, links,
 * FIFOs, folders and file modes. The FileAccess fixture gives every test a fresh folder, plus a
 * second folder holding secret.txt, whose content must come through every test unchanged. Cases
 * that need a link or file owned by another user are skipped unless the tests run as root. Inside
 * a case, runWithoutRoot makes the calls as a normal user so that file modes bind. Each test walks
 * a table of cases and compares the status or reason, the content afterwards and the folder's
 * entries.
 */
#include "common/files.h"
#include "settingsfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using tessaly::FileContent;
using tessaly::LinkRule;
using tessaly::ReadStatus;
using tessaly::readWholeFile;
using tessaly::replaceWholeFile;
using tessaly::testing::kNobody;
using tessaly::testing::readText;
using tessaly::testing::runWithoutRoot;
using tessaly::testing::TempFolder;
using tessaly::testing::writeText;

// Opening a FIFO or a device the usual way blocks or never ends; a test that did so would
// hang instead of failing, so the whole test binary is given a deadline.
class Deadline
{
public:
    // Each fixture instance arms a 60-second alarm; the default action of SIGALRM ends the
    // process, so a blocked open fails the run instead of hanging it.
    Deadline() { ::alarm(60); }
    // Cancels the pending alarm so the next test starts with a full 60 seconds.
    ~Deadline() { ::alarm(0); }
};

// A link made as somebody else: what a stranger plants in a shared folder.
void plantLink(const fs::path& target, const fs::path& link)
{
    fs::create_symlink(target, link);
    // lchown changes the owner of the link itself, not of the file it points to, so the target
    // keeps root's ownership while the link becomes kNobody's.
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
}

class FileAccess : public ::testing::Test
{
protected:
    // Opens the test folder to other users so that case code run without root can reach the
    // subfolders made inside it.
    void SetUp() override
    {
        ::chmod(folder.path().c_str(), 0755);
        // Written before every test; several tests end by checking it still reads "secret\n",
        // proving no write went through a link to it.
        writeText(secret, "secret\n");
    }
    std::string file(const std::string& name) const { return folder.file(name); }
    // Names are sorted so they can be compared with a literal vector whatever order the directory
    // yields; the tests use this to show no temporary file was left beside the target.
    std::vector<std::string> entries(const fs::path& where) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(where))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder folder;
    TempFolder elsewhere; // somebody else's files, outside the folder
    // Relies on elsewhere being declared before it, since members are initialised in declaration
    // order.
    fs::path secret = elsewhere.path() / "secret.txt";
    Deadline deadline;
};

TEST_F(FileAccess, read_takesOnlyARegularFileOrALinkOfTheUsersOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting a link of another user needs root";
    writeText(file("plain"), "[system]\n");
    // The read limit used below is 16, so exactly 16 bytes is read and 17 is refused: the boundary
    // on both sides.
    writeText(file("sixteen"), std::string(16, 'x'));
    writeText(file("seventeen"), std::string(17, 'x'));
    fs::create_directory(file("folder"));
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0644), 0);
    fs::create_symlink(secret, file("own-link"));
    // Reading /dev/zero would never end; its refusal shows the type is checked on what the link
    // reaches, before any read.
    fs::create_symlink("/dev/zero", file("zero"));
    // A dangling link counts as Missing, like a plain absent name, not as Refused.
    fs::create_symlink(file("nothing"), file("dangling"));
    // own-link itself points to a readable regular file, yet a chain of two links is refused.
    fs::create_symlink(file("own-link"), file("link-to-link"));
    plantLink(secret, file("planted"));

    struct Case
    {
        const char* name;
        ReadStatus status;
        const char* bytesOrReason;
    };
    const Case cases[] = {
        {"plain", ReadStatus::Read, "[system]\n"},
        {"sixteen", ReadStatus::Read, "xxxxxxxxxxxxxxxx"},
        {"own-link", ReadStatus::Read, "secret\n"},
        {"nothing", ReadStatus::Missing, ""},
        {"gone/file", ReadStatus::Missing, ""},
        {"dangling", ReadStatus::Missing, ""},
        {"seventeen", ReadStatus::Refused, "it is larger than 16 bytes"},
        {"folder", ReadStatus::Refused, "it is a folder, not a file"},
        {"fifo", ReadStatus::Refused, "it is a FIFO, not a regular file"},
        {"zero", ReadStatus::Refused, "it is a link to something that is not a regular file"},
        {"link-to-link", ReadStatus::Refused, "it is a link to another link"},
        {"planted", ReadStatus::Refused, "it is a link that belongs to another user"},
    };
    for (const auto& c : cases) {
        const FileContent got = readWholeFile(file(c.name), 16);
        EXPECT_EQ(got.status, c.status) << c.name;
        // A refused case is judged by its reason text, the others by their bytes; Missing expects
        // empty bytes.
        EXPECT_EQ(c.status == ReadStatus::Refused ? got.reason : got.bytes, c.bytesOrReason)
            << c.name;
        if (c.status == ReadStatus::Refused) {
            // A refusal never carries partial content.
            EXPECT_TRUE(got.bytes.empty()) << c.name;
        }
    }
}

TEST_F(FileAccess, replace_keepsTheModeAndLeavesOnlyTheFile)
{
    const auto path = file("tessaly.ini");
    // The old text is longer than the new so that a leftover tail would show if the file were not
    // cut to the new length.
    writeText(path, "old, and longer than the new\n");
    ::chmod(path.c_str(), 0640);
    std::string reason;
    ASSERT_TRUE(replaceWholeFile(path, "new\n", LinkRule::FollowOwnLink, &reason)) << reason;
    EXPECT_EQ(readText(path), "new\n");
    // The 0640 set before the replace survives it.
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // umask 027 clears group write and every bit for others, which leaves owner read-write and
    // group read, the mode expected for the new file.
    const mode_t old = ::umask(027);
    const auto fresh = file("ping.htm");
    ASSERT_TRUE(replaceWholeFile(fresh, "page\r\n", LinkRule::ReplaceLink, &reason)) << reason;
    ::umask(old);
    EXPECT_EQ(fs::status(fresh).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "a new file's mode comes from the umask";
    // Only the two target files remain: neither replace left a temporary file in the folder.
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"ping.htm", "tessaly.ini"}));
}

TEST_F(FileAccess, replace_followsOnlyTheUsersOwnLinksWithinTheirFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting a link of another user needs root";
    fs::create_directory(file("sub"));
    writeText(file("real.ini"), "real\n");
    writeText(file("sub/deeper.ini"), "deeper\n");
    // A relative link text is resolved from the link's own folder, so this reaches real.ini beside
    // it.
    fs::create_symlink("real.ini", file("to-real"));
    fs::create_symlink(file("sub/deeper.ini"), file("to-deeper"));
    fs::create_symlink(secret, file("to-outside"));
    plantLink(secret, file("planted"));
    // The same kind of planted link as above, used with ReplaceLink to show that the name is
    // replaced while the link's target is left alone.
    plantLink(secret, file("planted-report"));
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0644), 0);
    fs::create_directory(file("folder"));

    struct Case
    {
        const char* name;
        LinkRule rule;
        const char* reason;  // empty: written
        const char* changed; // the file that holds "new\n" afterwards
        // Whether the name is still a symlink after the call, written or not.
        bool staysLink;
    };
    const Case cases[] = {
        {"to-real", LinkRule::FollowOwnLink, "", "real.ini", true},
        {"to-deeper", LinkRule::FollowOwnLink, "", "sub/deeper.ini", true},
        {"to-outside", LinkRule::FollowOwnLink, "it is a link to a file outside its folder", "",
         true},
        {"planted", LinkRule::FollowOwnLink, "it is a link that belongs to another user", "", true},
        // A report's name holds whatever the last write put there: the link goes, the
        // file it pointed to is never touched.
        {"planted-report", LinkRule::ReplaceLink, "", "planted-report", false},
        {"fifo", LinkRule::ReplaceLink, "it is a FIFO, not a regular file", "", false},
        {"folder", LinkRule::FollowOwnLink, "it is a folder, not a file", "", false},
    };
    for (const auto& c : cases) {
        std::string reason;
        const bool written = replaceWholeFile(file(c.name), "new\n", c.rule, &reason);
        // A case is written exactly when its expected reason is empty.
        EXPECT_EQ(written, *c.reason == '\0') << c.name << ": " << reason;
        // A successful write leaves the reason string empty.
        EXPECT_EQ(reason, written ? "" : c.reason) << c.name;
        if (*c.changed) {
            EXPECT_EQ(readText(file(c.changed)), "new\n") << c.name;
        }
        EXPECT_EQ(fs::is_symlink(file(c.name)), c.staysLink) << c.name;
    }
    // No case, including the replaced planted link, wrote into the file outside the folder.
    EXPECT_EQ(readText(secret), "secret\n");
    // ReplaceLink refused the FIFO and did not turn it into a regular file.
    EXPECT_TRUE(fs::is_fifo(file("fifo")));
    // Writing through to-deeper left no temporary file in sub.
    EXPECT_EQ(entries(file("sub")), std::vector<std::string>{"deeper.ini"});
}

// File modes bind a normal user, not root: these cases run as nobody on nobody's files.
TEST_F(FileAccess, normalUser_isRefusedAReadOnlyFileAndWritesALockedFolderInPlace)
{
    struct Case
    {
        const char* name;
        mode_t folderMode;
        mode_t fileMode; // 0: no file before
        // The call's verdict, then after "|" the file's text as read afterwards by the same user.
        const char* result;
    };
    const Case cases[] = {
        {"read-only file", 0755, 0444, "refused: it is read-only (Permission denied)|old\n"},
        {"locked folder", 0555, 0640, "written|new\n"},
        {"locked folder, no file", 0555, 0, "refused: Permission denied|"},
        {"unreadable file", 0755, 0200, "read refused: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own subfolder, named by its index in the table, so modes and owners
        // do not carry over between cases.
        const fs::path sub = folder.path() / std::to_string(&c - cases);
        fs::create_directory(sub);
        const auto path = (sub / "tessaly.ini").string();
        if (c.fileMode) {
            writeText(path, "old\n");
            ::chmod(path.c_str(), c.fileMode);
            // With nobody owning the file, its mode bits alone decide what the case code may do.
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        }
        ::chmod(sub.c_str(), c.folderMode);
        ASSERT_EQ(::chown(sub.c_str(), kNobody, kNobody), 0);
        // The inode and mode recorded now show afterwards whether the same file was kept.
        struct stat before
        {
        };
        ::stat(path.c_str(), &before);

        const auto result = runWithoutRoot([&]() -> std::string {
            // The write-only file is used to test reading; every other case tests replacing.
            if (c.fileMode == 0200) {
                const FileContent read = readWholeFile(path, 1024);
                return read.status == ReadStatus::Refused ? "read refused: " + read.reason : "read";
            }
            std::string reason;
            const bool written = replaceWholeFile(path, "new\n", LinkRule::FollowOwnLink, &reason);
            return (written ? std::string("written") : "refused: " + reason) + "|" + readText(path);
        });
        EXPECT_EQ(result, c.result);

        ::chmod(sub.c_str(), 0755);
        // An existing file stays the only entry; with no file before, a refusal leaves the folder
        // empty.
        EXPECT_EQ(entries(sub).size(), c.fileMode ? 1u : 0u) << "no temporary file is left";
        if (c.fileMode) {
            struct stat after
            {
            };
            ::stat(path.c_str(), &after);
            // The same inode means a written case wrote into the existing file instead of renaming
            // a copy over it; a refused one left it in place.
            EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself stays";
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
    }
}

// A link's target is inside its folder only below it: a sibling whose name merely begins
// with the folder's name is outside, whether the link names it whole or relative.
TEST_F(FileAccess, replace_followsALinkOnlyBelowItsFolderHoweverItIsWritten)
{
    const fs::path work = folder.path() / "work";
    // work2's name begins with "work", so a plain prefix test on the path would wrongly count its
    // files as inside work.
    const fs::path work2 = folder.path() / "work2";
    fs::create_directories(work / "sub");
    fs::create_directory(work2);
    writeText((work2 / "f.ini").string(), "sibling\n");
    struct Case
    {
        std::string link;   // the link's own text
        const char* reason; // empty: written through the link
        const char* written;
    };
    const Case cases[] = {
        {(work2 / "f.ini").string(), "it is a link to a file outside its folder", ""},
        {"../work2/f.ini", "it is a link to a file outside its folder", ""},
        {"../work/real.ini", "", "real.ini"},
        {"./sub/deeper.ini", "", "sub/deeper.ini"},
        {"sub/../real.ini", "", "real.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Both targets are rewritten for every case so the content check sees only this case's
        // write.
        writeText((work / "real.ini").string(), "real\n");
        writeText((work / "sub" / "deeper.ini").string(), "deeper\n");
        const fs::path link = work / "tessaly.ini";
        // The previous case's link is removed, since create_symlink fails on an existing name.
        fs::remove(link);
        fs::create_symlink(c.link, link);
        std::string reason;
        const bool written =
            replaceWholeFile(link.string(), "new\n", LinkRule::FollowOwnLink, &reason);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(written, *c.reason == '\0');
        // Writing through the link leaves the link in place, pointing where it did.
        EXPECT_TRUE(fs::is_symlink(link));
        if (*c.written) {
            EXPECT_EQ(readText((work / c.written).string()), "new\n");
        }
    }
    // Neither sibling case wrote to work2 nor left a temporary file there.
    EXPECT_EQ(readText((work2 / "f.ini").string()), "sibling\n");
    EXPECT_EQ(entries(work2), std::vector<std::string>{"f.ini"});
}

// In a folder with the sticky bit (/tmp), what another user made may be neither removed nor
// replaced. The check made before long work (a scan) says what the write will do.
TEST_F(FileAccess, sharedFolder_theCheckAndTheWriteFollowTheSameRules)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting files of another user needs root";
    struct Case
    {
        const char* name;
        mode_t folderMode;
        const char* planted; // "link", "own link", a file's mode ("0666"), or "" for nothing
        const char* result;  // what the check said | what the write said | the name's content
    };
    const Case cases[] = {
        {"another user's link", 01777, "link",
         "refused: it is a link that belongs to another user, in a shared folder where only "
         "its owner may replace it|same|link"},
        {"the user's own link", 01777, "own link", "ok|ok|new\n"},
        {"another user's file that the user may write", 01777, "0666", "ok|ok|new\n"},
        {"another user's read-only file", 01777, "0644",
         "refused: it is read-only (Permission denied)|same|old\n"},
        {"nothing yet", 01777, "", "ok|ok|new\n"},
        {"another user's link, in a folder without the sticky bit", 0777, "link", "ok|ok|new\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own shared folder, named by its index, so the planted entries do not
        // meet.
        const fs::path shared = folder.path() / std::to_string(&c - cases);
        fs::create_directory(shared);
        ::chmod(shared.c_str(), c.folderMode);
        const std::string path = (shared / "ping.htm").string();
        const std::string planted = c.planted;
        if (planted == "link") {
            fs::create_symlink(secret, path); // root's: another user's for nobody
        } else if (planted == "own link") {
            fs::create_symlink(secret, path);
            // A link owned by nobody is the running user's own once the code runs without root.
            ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
        } else if (!planted.empty()) {
            writeText(path, "old\n");
            ::chmod(path.c_str(), static_cast<mode_t>(std::stoi(planted, nullptr, 8)));
        }

        const auto result = runWithoutRoot([&]() -> std::string {
            std::string checkReason;
            // The check runs first and the write second, each as nobody, so both see the same
            // planted entry.
            const bool may =
                tessaly::canReplaceWholeFile(path, LinkRule::ReplaceLink, &checkReason);
            std::string writeReason;
            const bool written =
                replaceWholeFile(path, "new\n", LinkRule::ReplaceLink, &writeReason);
            std::string text = may ? "ok" : "refused: " + checkReason;
            text += "|";
            // "same" records that the write failed with exactly the reason the check gave, so a
            // mismatch between the two shows up in the expected text.
            text += written ? "ok" : writeReason == checkReason ? "same" : writeReason;
            return text;
        });
        // The content column reads "link" while the name is still a symlink, so a refused link is
        // never followed here.
        const std::string content = fs::is_symlink(path) ? "link" : readText(path);
        EXPECT_EQ(result + "|" + content, c.result);
        // Only an empty name that was refused has no entry afterwards; in every other case the
        // single entry shows no temporary file was left.
        EXPECT_EQ(entries(shared).size(),
                  planted.empty() && result.starts_with("refused") ? 0u : 1u)
            << "no temporary file is left";
    }
    // No case, the replaced root link included, wrote through to the file outside.
    EXPECT_EQ(readText(secret), "secret\n");
}

} // namespace
