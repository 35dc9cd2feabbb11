// The history of scans: the last result of each address set, kept across runs in a file
// of its own, which a broken or hostile copy never turns into a crash or a lost scan.

#include "common/scanhistory.h"
#include "settingsfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace tessaly;
using tessaly::testing::readText;
using tessaly::testing::TempFolder;
using tessaly::testing::writeText;

namespace {

// Returns the file's inode number, or 0 when stat fails. The tests treat an unchanged inode as
// proof that the history file was not rewritten.
ino_t readInode(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Builds one answered state per host, leaving the other HostState fields at their defaults.
std::vector<HostState> answering(const std::vector<std::string>& hosts)
{
    std::vector<HostState> states;
    for (const std::string& h : hosts)
        states.push_back({h, true});
    return states;
}

TEST(ScanHistory, keys_nameTheAddressesScanned)
{
    // A range key holds the three network parts, then the first and last host numbers.
    EXPECT_EQ(rangeHistoryKey({127, 0, 0}, 1, 20), "range 127.0.0.1-20");
    EXPECT_EQ(rangeHistoryKey({10, 0, 0}, 7, 7), "range 10.0.0.7-7");
    EXPECT_EQ(networksHistoryKey({{10, 2, 2}, {127, 0, 0}}), "networks 10.2.2 127.0.0");
    // Another list of networks is another set of addresses.
    EXPECT_NE(networksHistoryKey({{10, 2, 2}}), networksHistoryKey({{10, 2, 2}, {127, 0, 0}}));

    // In words, for the list of changes.
    EXPECT_EQ(historyKeyText("range 127.0.0.1-20"), "127.0.0.1 to 127.0.0.20");
    // A range of a single address is shown as that address alone.
    EXPECT_EQ(historyKeyText("range 10.0.0.7-7"), "10.0.0.7");
    EXPECT_EQ(historyKeyText("networks 10.2.2 127.0.0"), "networks 10.2.2.0, 127.0.0.0");
    // Text that does not parse as a whole range comes back unchanged.
    EXPECT_EQ(historyKeyText("range 10-2"), "range 10-2") << "not a range: as it is";
    EXPECT_EQ(historyKeyText("what else"), "what else");
}

TEST(ScanHistory, recorded_isReadBackByTheNextRunPerKeyNewestFirst)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    {
        ScanHistory history(path);
        // previous returns an empty optional for a key that was never recorded.
        EXPECT_FALSE(history.previous("range 127.0.0.1-3"));
        std::string error;
        ASSERT_TRUE(history.record("range 127.0.0.1-3",
                                   {{"127.0.0.1", true}, {"127.0.0.2", false}, {"127.0.0.3", true}},
                                   &error))
            << error;
        ASSERT_TRUE(history.record("networks 10.2.2", answering({"10.2.2.1"}), &error)) << error;
        // The same key again replaces its result and becomes the newest.
        ASSERT_TRUE(history.record("range 127.0.0.1-3", answering({"127.0.0.2"}), &error));
    }
    EXPECT_EQ(readText(path), "tessaly-history\t2\n"
                              "range 127.0.0.1-3\techo\t1\t127.0.0.2\n"
                              "networks 10.2.2\techo\t1\t10.2.2.1\n");
    const ScanHistory again(path);
    // A result read back holds only the hosts that answered, each with answered set.
    EXPECT_EQ(again.previous("range 127.0.0.1-3"), answering({"127.0.0.2"}));
    EXPECT_EQ(again.previous("networks 10.2.2"), answering({"10.2.2.1"}));
    // The newest set's result again leaves the file as it is: an automatic repeat writes
    // nothing until something changes.
    const auto inode = [&] { return readInode(path); };
    const ino_t before = inode();
    ScanHistory repeat(path);
    ASSERT_TRUE(
        repeat.record("range 127.0.0.1-3", {{"127.0.0.2", true}, {"127.0.0.1", false}}, nullptr));
    EXPECT_EQ(inode(), before);
    // A different answering set is a change, and the file is written anew under a new inode.
    ASSERT_TRUE(repeat.record("range 127.0.0.1-3", answering({"127.0.0.1"}), nullptr));
    EXPECT_NE(inode(), before);
    EXPECT_EQ(ScanHistory(path).previous("range 127.0.0.1-3"), answering({"127.0.0.1"}));

    // A scan where nothing answered is known all the same: every host of it is silent.
    ScanHistory silent(path);
    // With no host answering, the line carries a count of 0. previous then returns an engaged
    // optional holding an empty list, not an empty optional.
    ASSERT_TRUE(silent.record("range 10.2.2.2-9", {{"10.2.2.2", false}}, nullptr));
    EXPECT_EQ(ScanHistory(path).previous("range 10.2.2.2-9"), std::vector<HostState>{});
}

// Each scan is kept with what it looked for, and a device present without answering is
// kept apart from one that answered; a file of the first version reads as echo scans.
TEST(ScanHistory, kindOfScanAndPresentDevices_areKeptAndOlderFilesRead)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    {
        ScanHistory history(path);
        std::string error;
        // The trailing {} passes no change records, and true marks a scan that looked at the link.
        ASSERT_TRUE(history.record("range 10.4.4.1-30",
                                   {{"10.4.4.10", false, true},
                                    {"10.4.4.20", true, false},
                                    {"10.4.4.30", false, false}},
                                   &error, {}, true))
            << error;
        // Without presence a present flag counts for nothing.
        ASSERT_TRUE(history.record("range 10.2.2.1-9",
                                   {{"10.2.2.1", true, false}, {"10.2.2.2", false, true}}, &error))
            << error;
    }
    EXPECT_EQ(readText(path), "tessaly-history\t2\n"
                              "range 10.2.2.1-9\techo\t1\t10.2.2.1\n"
                              "range 10.4.4.1-30\tlink\t2\t10.4.4.10 present\t10.4.4.20\n");
    ScanHistory read(path);
    // previousLink tells whether the last result of a key came from a link scan, and is false for
    // unknown keys.
    EXPECT_TRUE(read.previousLink("range 10.4.4.1-30"));
    EXPECT_FALSE(read.previousLink("range 10.2.2.1-9"));
    EXPECT_FALSE(read.previousLink("range 10.9.9.1-9")) << "unknown";
    // previous returns both the answering host and the present one, each with its own flags.
    EXPECT_EQ(read.previous("range 10.4.4.1-30"),
              (std::vector<HostState>{{"10.4.4.10", false, true}, {"10.4.4.20", true, false}}));
    // The same hosts from a scan of the other kind is a new result, written.
    const ino_t before = readInode(path);
    // Same hosts but a different kind: the result differs and the file is rewritten.
    ASSERT_TRUE(read.record("range 10.2.2.1-9", {{"10.2.2.1", true, false}}, nullptr, {}, true));
    EXPECT_NE(readInode(path), before);
    EXPECT_TRUE(ScanHistory(path).previousLink("range 10.2.2.1-9"));

    // A version-1 line has no kind field: key, count, hosts. It reads as an echo scan and is not
    // counted as skipped.
    writeText(path, "tessaly-history\t1\nrange 10.4.4.1-30\t2\t10.4.4.10\t10.4.4.20\n");
    ScanHistory older(path);
    EXPECT_EQ(older.skippedLines(), 0u);
    EXPECT_FALSE(older.previousLink("range 10.4.4.1-30"));
    EXPECT_EQ(older.previous("range 10.4.4.1-30"), answering({"10.4.4.10", "10.4.4.20"}));

    // A host kept as there while it misses rounds carries how many and since when.
    ASSERT_TRUE(ScanHistory(path).record("range 10.4.4.1-30",
                                         {{"10.4.4.10", false, true, 2, 1000},
                                          {"10.4.4.20", true, false, 1, 2000}},
                                         nullptr, {}, true));
    // The two trailing HostState numbers are written after " missing" as the count, then the
    // second value, following any " present" tag.
    EXPECT_NE(readText(path).find("range 10.4.4.1-30\tlink\t2\t10.4.4.10 present missing 2 "
                                  "1000\t10.4.4.20 missing 1 2000\n"),
              std::string::npos)
        << readText(path);
    // Both numbers read back into the same fields.
    EXPECT_EQ(ScanHistory(path).previous("range 10.4.4.1-30"),
              (std::vector<HostState>{{"10.4.4.10", false, true, 2, 1000},
                                      {"10.4.4.20", true, false, 1, 2000}}));

    // A kind this version does not know, or none in a file of the second version: skipped.
    writeText(path, "tessaly-history\t2\nrange 10.4.4.1-30\tarp\t1\t10.4.4.10\n"
                    "range 10.4.4.1-9\t1\t10.4.4.1\n"
                    "range 10.4.4.1-8\techo\t1\t10.4.4.1\n"
                    "range 10.4.4.1-7\techo\t1\t10.4.4.1 missing x 5\n"
                    "range 10.4.4.1-6\techo\t1\t10.4.4.1 missing 0 5\n"
                    "range 10.4.4.1-5\techo\t1\t10.4.4.1 gone\n");
    ScanHistory odd(path);
    EXPECT_EQ(odd.skippedLines(), 5u);
    EXPECT_EQ(odd.size(), 1u);
}

TEST(ScanHistory, brokenLines_areSkippedAndTheRestKept)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    // The lines end in CR LF; the first line is read in spite of that. In the rest, a count that
    // disagrees with the hosts, that is not a number, or that is negative rejects the whole line,
    // as do a control character, an empty key, a repeated key, an empty host, or a line with no
    // fields.
    writeText(path, "tessaly-history\t1\r\n"
                    "range 127.0.0.1-3\t2\t127.0.0.1\t127.0.0.3\r\n" // CR LF ends are read
                    "range 127.0.0.1-9\t5\t127.0.0.1\n"              // count and hosts differ
                    "range 127.0.0.1-8\tx\t127.0.0.1\n"              // no count
                    "range 127.0.0.1-7\t-1\n"
                    "range \x01 bad\t0\n"               // control character
                    "\t0\n"                             // no key
                    "range 127.0.0.1-3\t1\t127.0.0.9\n" // a key seen before
                    "range 127.0.0.1-6\t1\t\n"          // an empty host
                    "just text\n"
                    "range 127.0.0.1-5\t0\n");
    ScanHistory history(path);
    EXPECT_EQ(history.skippedLines(), 8u);
    EXPECT_EQ(history.size(), 2u);
    EXPECT_EQ(history.previous("range 127.0.0.1-3"), answering({"127.0.0.1", "127.0.0.3"}));
    EXPECT_EQ(history.previous("range 127.0.0.1-5"), std::vector<HostState>{});
    // A line whose count disagrees with its hosts is dropped whole, not read in part.
    EXPECT_FALSE(history.previous("range 127.0.0.1-9"));
    // The next record keeps what was read and drops what was not.
    ASSERT_TRUE(history.record("range 127.0.0.1-4", answering({"127.0.0.4"}), nullptr));
    // The rewrite uses version 2 and puts the new key first, then the kept results in the order
    // they were read. Skipped lines are gone.
    EXPECT_EQ(readText(path), "tessaly-history\t2\n"
                              "range 127.0.0.1-4\techo\t1\t127.0.0.4\n"
                              "range 127.0.0.1-3\techo\t2\t127.0.0.1\t127.0.0.3\n"
                              "range 127.0.0.1-5\techo\t0\n");
}

// A set listed twice in conflicting states (a file joined or edited by hand): the file
// holds the newest set first, and that line counts, whichever of the two says more. The
// other is skipped, and goes at the next save.
TEST(ScanHistory, setListedTwiceInConflictingStates_theFirstLineCounts)
{
    // Each case puts two lines for one key; the first line wins whatever the second says, and the
    // second is the single skipped line.
    const struct
    {
        const char* name;
        const char* text;
        std::vector<HostState> previous;
    } cases[] = {
        {"answering first",
         "tessaly-history\t1\nrange 127.0.0.1-3\t1\t127.0.0.2\n"
         "range 127.0.0.1-3\t0\n",
         answering({"127.0.0.2"})},
        {"none answering first",
         "tessaly-history\t1\nrange 127.0.0.1-3\t0\n"
         "range 127.0.0.1-3\t1\t127.0.0.2\n",
         {}},
        {"other hosts first",
         "tessaly-history\t1\nrange 127.0.0.1-3\t1\t127.0.0.3\n"
         "range 127.0.0.1-3\t2\t127.0.0.1\t127.0.0.2\n",
         answering({"127.0.0.3"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file(kHistoryFileName);
        writeText(path, c.text);
        ScanHistory history(path);
        EXPECT_EQ(history.previous("range 127.0.0.1-3"), c.previous);
        EXPECT_EQ(history.skippedLines(), 1u);
        EXPECT_EQ(history.size(), 1u);
    }
}

TEST(ScanHistory, changes_areKeptNewestFirstAfterTheResultsAndCanBeCleared)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    {
        ScanHistory history(path);
        ASSERT_TRUE(history.record("range 10.2.2.40-41", answering({"10.2.2.40"}), nullptr));
        ScanChanges first;
        first.newHosts = {"10.2.2.41"};
        first.goneHosts = {"10.2.2.40"};
        std::string error;
        // changeRecords turns a ScanChanges into records stamped with the given time, saved along
        // with the result.
        ASSERT_TRUE(history.record("range 10.2.2.40-41", answering({"10.2.2.41"}), &error,
                                   changeRecords("range 10.2.2.40-41", first, 1000)))
            << error;
        ScanChanges second;
        second.newHosts = {"127.0.0.1"};
        ASSERT_TRUE(history.record("range 127.0.0.1-1", answering({"127.0.0.1"}), &error,
                                   changeRecords("range 127.0.0.1-1", second, 2000)))
            << error;
    }
    // A line per change, after the results, whose second field is no count: a reader of the
    // results alone skips it.
    EXPECT_EQ(readText(path), "tessaly-history\t2\n"
                              "range 127.0.0.1-1\techo\t1\t127.0.0.1\n"
                              "range 10.2.2.40-41\techo\t1\t10.2.2.41\n"
                              "change\tnew\t2000\t127.0.0.1\trange 127.0.0.1-1\n"
                              "change\tnew\t1000\t10.2.2.41\trange 10.2.2.40-41\n"
                              "change\tgone\t1000\t10.2.2.40\trange 10.2.2.40-41\n");
    // Change lines come after all result lines, newest first, with new before gone within a scan.
    // Each holds kind, time, host and key, and this reader does not count them as skipped.
    ScanHistory read(path);
    EXPECT_EQ(read.skippedLines(), 0u);
    const std::vector<ChangeRecord> all = {{2000, Change::New, "127.0.0.1", "range 127.0.0.1-1"},
                                           {1000, Change::New, "10.2.2.41", "range 10.2.2.40-41"},
                                           {1000, Change::Gone, "10.2.2.40", "range 10.2.2.40-41"}};
    EXPECT_EQ(read.changes(), all);
    // The last scan of a key that changed something, also when later scans changed nothing
    // and other keys changed since.
    ASSERT_TRUE(read.record("range 10.2.2.40-41", answering({"10.2.2.41"}), nullptr));
    EXPECT_EQ(read.latestChanges("range 10.2.2.40-41"),
              (std::vector<ChangeRecord>{all[1], all[2]}));
    // A key with no changes gives an empty list.
    EXPECT_EQ(read.latestChanges("range 10.2.2.1-9"), std::vector<ChangeRecord>{});

    // Broken change lines are skipped like broken results.
    writeText(path, readText(path) + "change\tnew\tlate\t10.2.2.1\trange 10.2.2.1-1\n"
                                     "change\tcame\t5\t10.2.2.1\trange 10.2.2.1-1\n"
                                     "change\tgone\t5\t\trange 10.2.2.1-1\n"
                                     "change\tgone\t5\t10.2.2.1\n");
    // The four appended lines are each broken: a non-numeric time, the unknown kind "came", an
    // empty host, and no key. They are skipped, and the valid records are untouched.
    EXPECT_EQ(ScanHistory(path).skippedLines(), 4u);
    EXPECT_EQ(ScanHistory(path).changes(), all);

    // Cleared: the changes go, the results stay.
    std::string error;
    ASSERT_TRUE(read.clearChanges(&error)) << error;
    EXPECT_EQ(readText(path), "tessaly-history\t2\n"
                              "range 10.2.2.40-41\techo\t1\t10.2.2.41\n"
                              "range 127.0.0.1-1\techo\t1\t127.0.0.1\n");
    EXPECT_EQ(ScanHistory(path).changes(), std::vector<ChangeRecord>{});

    // Of two scans of the key that changed something, the later one's alone.
    ScanChanges came;
    came.newHosts = {"10.2.2.40"};
    ASSERT_TRUE(read.record("range 10.2.2.40-41", answering({"10.2.2.40", "10.2.2.41"}), nullptr,
                            changeRecords("range 10.2.2.40-41", came, 3000)));
    ScanChanges went;
    went.goneHosts = {"10.2.2.40"};
    ASSERT_TRUE(read.record("range 10.2.2.40-41", answering({"10.2.2.41"}), nullptr,
                            changeRecords("range 10.2.2.40-41", went, 4000)));
    // Of two scans of one key that both changed something, latestChanges gives only the records of
    // the later one, at time 4000.
    EXPECT_EQ(read.latestChanges("range 10.2.2.40-41"),
              (std::vector<ChangeRecord>{{4000, Change::Gone, "10.2.2.40", "range 10.2.2.40-41"}}));
}

// What stands at the history's name, as bytes or a link, to see that it is left as it was.
std::string standing(const std::string& path)
{
    // Describes a link by its target and that target's text, and a folder by the word alone.
    // Comparing before and after then catches a link replaced by a file, or a file replaced by a
    // link.
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec))
        return "link to " + std::filesystem::read_symlink(path, ec).string() + ": " +
               readText(path);
    if (std::filesystem::is_directory(path, ec))
        return "folder";
    return readText(path);
}

TEST(ScanHistory, historyNotUnderstoodOrNotTrusted_isLeftAsItIsAndKeptInMemory)
{
    const std::string key = "range 127.0.0.1-3";
    const std::string valid = "tessaly-history\t1\n" + key + "\t1\t127.0.0.1\n";
    const struct
    {
        const char* what;
        // Puts something at path, a file in the folder here/ of folder.
        std::function<void(const TempFolder& folder, const std::string& path)> make;
        // When true, the file's scans are read and compared against, even though nothing is
        // written.
        bool read;        // the file's scans count for the comparison
        const char* told; // in the reason
        bool needsRoot;
    } cases[] = {
        {"a later version",
         [&](const TempFolder&, const std::string& path) {
             // Version 3 is newer than the version-2 files this reader writes.
             writeText(path, "tessaly-history\t3\n" + key + "\t1\t127.0.0.1\n");
         },
         false, "written by a later version", false},
        {"an unknown version",
         [&](const TempFolder&, const std::string& path) {
             // A version that is not a whole number is a format this reader does not know.
             writeText(path, "tessaly-history\t1.5\n" + key + "\t1\t127.0.0.1\n");
         },
         false, "format is not one this version knows", false},
        {"no history at all",
         [&](const TempFolder&, const std::string& path) {
             // The length is given explicitly because the text starts with a NUL byte.
             writeText(path, std::string("\0\xff\t\n\t9\x7f", 8));
         },
         false, "not a scan history", false},
        {"larger than the limit",
         [&](const TempFolder&, const std::string& path) {
             // A valid start padded with kHistorySizeLimit extra bytes, which passes the limit.
             writeText(path, valid + std::string(kHistorySizeLimit, 'x'));
         },
         false, "larger than 8 MiB", false},
        {"another user's file",
         [&](const TempFolder&, const std::string& path) {
             writeText(path, valid);
             // Giving the file to another user needs root, hence needsRoot.
             ASSERT_EQ(::chown(path.c_str(), tessaly::testing::kNobody, tessaly::testing::kNobody),
                       0);
         },
         false, "belongs to another user", true},
        {"another user's link",
         [&](const TempFolder& folder, const std::string& path) {
             writeText(folder.file("here/theirs.tsv"), valid);
             std::filesystem::create_symlink("theirs.tsv", path);
             // lchown changes the owner of the link itself; the target stays the test's own.
             ASSERT_EQ(::lchown(path.c_str(), tessaly::testing::kNobody, tessaly::testing::kNobody),
                       0);
         },
         false, "link that belongs to another user", true},
        {"an own link into another folder",
         [&](const TempFolder& folder, const std::string& path) {
             std::filesystem::create_directory(folder.path() / "elsewhere");
             writeText(folder.file("elsewhere/history.tsv"), valid);
             // The link is the test's own but points out of here/. It is still read, while writes
             // are held back.
             std::filesystem::create_symlink("../elsewhere/history.tsv", path);
         },
         true, "link to a file outside its folder", false},
        {"a read-only file",
         [&](const TempFolder&, const std::string& path) {
             writeText(path, valid);
             // Only read bits remain. The file is read but never written.
             std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read);
         },
         true, "read-only", false},
        {"a folder",
         [&](const TempFolder&, const std::string& path) {
             // A folder stands at the history's name, so there is nothing to read.
             std::filesystem::create_directory(path);
         },
         false, "folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without root the ownership cases cannot be set up and are skipped.
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a file away
        TempFolder folder;
        std::filesystem::create_directory(folder.path() / "here");
        // Everything lives in here/, so counting its entries shows whether a save left a file
        // beside the history.
        const std::string path = folder.file("here/" + std::string(kHistoryFileName));
        c.make(folder, path);
        const std::string before = standing(path);
        const auto entries = [&] {
            return std::distance(std::filesystem::directory_iterator(folder.path() / "here"),
                                 std::filesystem::directory_iterator());
        };
        const auto entriesBefore = entries();

        ScanHistory history(path);
        // The reason names both the problem and the path.
        EXPECT_NE(history.heldBack().find(c.told), std::string::npos) << history.heldBack();
        EXPECT_NE(history.heldBack().find(path), std::string::npos) << history.heldBack();
        EXPECT_EQ(history.previous(key).has_value(), c.read);

        // Each scan is compared with the one before it in this session, and written nowhere.
        std::string error;
        // Saving is refused, and the error text equals the held-back reason.
        EXPECT_FALSE(history.record(key, answering({"127.0.0.2"}), &error));
        EXPECT_EQ(error, history.heldBack());
        EXPECT_FALSE(history.record("networks 10.2.2", answering({"10.2.2.1"}), nullptr));
        // reload keeps the results recorded in this session while the history is held back, so
        // later scans still compare against them.
        history.reload();
        EXPECT_EQ(history.previous(key), answering({"127.0.0.2"}));
        EXPECT_EQ(history.previous("networks 10.2.2"), answering({"10.2.2.1"}));
        // The file and the folder are as they were, and a fresh ScanHistory, standing for the next
        // run, does not see this session's scans.
        EXPECT_EQ(standing(path), before);
        EXPECT_EQ(entries(), entriesBefore) << "nothing made beside it";
        EXPECT_FALSE(ScanHistory(path).previous("networks 10.2.2")) << "the next run";
    }
}

TEST(ScanHistory, heldBackHistory_goesBackToTheFileOnceTheFileMayBeReplaced)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    writeText(path, "tessaly-history\t3\n");
    ScanHistory history(path);
    ASSERT_FALSE(history.heldBack().empty());
    // While held back, record fails and keeps the result in memory only.
    EXPECT_FALSE(history.record("range 127.0.0.1-3", answering({"127.0.0.1"}), nullptr));

    std::filesystem::remove(path); // the user has moved the later version's file away
    // Once the blocking file is gone, reload clears the reason and drops the session's results,
    // because the file counts again. The next record then writes a fresh version-2 file.
    history.reload();
    EXPECT_EQ(history.heldBack(), "");
    EXPECT_FALSE(history.previous("range 127.0.0.1-3")) << "the file is what counts again";
    std::string error;
    EXPECT_TRUE(history.record("range 127.0.0.1-3", answering({"127.0.0.3"}), &error)) << error;
    EXPECT_EQ(readText(path), "tessaly-history\t2\nrange 127.0.0.1-3\techo\t1\t127.0.0.3\n");
}

TEST(ScanHistory, ownLinkWithinItsFolder_isReadAndWrittenThroughAndStaysALink)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    std::filesystem::create_directory(folder.path() / "kept");
    const std::string target = folder.file("kept/history.tsv");
    writeText(target, "tessaly-history\t1\nrange 127.0.0.1-3\t1\t127.0.0.1\n");
    std::filesystem::create_symlink("kept/history.tsv", path);

    // A link the test owns, pointing within the folder, is not held back.
    ScanHistory history(path);
    EXPECT_EQ(history.heldBack(), "");
    EXPECT_EQ(history.previous("range 127.0.0.1-3"), answering({"127.0.0.1"}));
    std::string error;
    ASSERT_TRUE(history.record("range 127.0.0.1-3", answering({"127.0.0.2"}), &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    // The write goes through the link into its target, and the link itself stays a link.
    EXPECT_EQ(readText(target), "tessaly-history\t2\nrange 127.0.0.1-3\techo\t1\t127.0.0.2\n");
}

TEST(ScanHistory, temporariesOfKilledSaves_areRemovedAtTheNextSaveAndNothingElse)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    // Makes a 1000-byte file and, when old is set, moves its modification time back an hour while
    // leaving its access time as it is.
    const auto make = [&](const std::string& name, bool old) {
        const std::string file = folder.file(name);
        writeText(file, std::string(1000, 'x'));
        if (old) {
            // The first timespec, with UTIME_OMIT, leaves the access time alone;
            // AT_SYMLINK_NOFOLLOW would change a link itself rather than its target.
            const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        return file;
    };
    // The name is the history's own name with a leading dot, then a number, a number, eight
    // lowercase hex digits and ".tmp".
    const std::string stale = ".tessaly-history.tsv.4242.0.0123abcd.tmp";
    make(stale, true);
    make(".tessaly-history.tsv.4243.17.ffffffff.tmp", true);
    struct Kept
    {
        const char* what;
        std::string name;
    };
    // None of these is removed: each breaks the name pattern, is too new, is locked, is not a
    // regular file, or belongs to someone else. Every one but "just made" is old, so age alone
    // does not save it.
    std::vector<Kept> kept = {
        {"just made", ".tessaly-history.tsv.4244.0.0123abcd.tmp"},
        {"locked by a save under way", ".tessaly-history.tsv.4245.0.0123abcd.tmp"},
        {"seven digits", ".tessaly-history.tsv.4246.0.0123abc.tmp"},
        {"capitals", ".tessaly-history.tsv.4246.0.0123ABCD.tmp"},
        {"no number", ".tessaly-history.tsv.x.0.0123abcd.tmp"},
        {"no leading dot", "tessaly-history.tsv.4246.0.0123abcd.tmp"},
        {"more after it", ".tessaly-history.tsv.4246.0.0123abcd.tmp.keep"},
        {"another file's", ".tessaly.ini.4246.0.0123abcd.tmp"},
        {"a link", ".tessaly-history.tsv.4247.0.0123abcd.tmp"},
        {"a folder", ".tessaly-history.tsv.4248.0.0123abcd.tmp"},
    };
    if (::geteuid() == 0) // only root can give a file away
        kept.push_back({"another user's", ".tessaly-history.tsv.4249.0.0123abcd.tmp"});
    for (const auto& k : kept) {
        const std::string what = k.what;
        if (what == "a link") {
            // The link's target is made old too, and it must survive as well.
            make("target", true);
            std::filesystem::create_symlink("target", folder.file(k.name));
        } else if (what == "a folder") {
            std::filesystem::create_directory(folder.file(k.name));
        } else {
            make(k.name, what != "just made");
        }
        if (what == "another user's") {
            ASSERT_EQ(::chown(folder.file(k.name).c_str(), tessaly::testing::kNobody,
                              tessaly::testing::kNobody),
                      0);
        }
    }
    // Holding an exclusive, non-blocking flock on this temporary during the save stands for a save
    // that is still under way.
    const int locked = ::open(folder.file(kept[1].name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);

    ScanHistory history(path);
    // The save clears only the two old temporaries that match the pattern and are unlocked.
    ASSERT_TRUE(history.record("range 127.0.0.1-3", answering({"127.0.0.1"}), nullptr));
    ::close(locked);
    EXPECT_FALSE(std::filesystem::exists(folder.file(stale)));
    EXPECT_FALSE(std::filesystem::exists(folder.file(".tessaly-history.tsv.4243.17.ffffffff.tmp")));
    for (const auto& k : kept) {
        SCOPED_TRACE(k.what);
        // symlink_status sees a link itself without following it, so a link counts as present.
        EXPECT_TRUE(std::filesystem::symlink_status(folder.file(k.name)).type() !=
                    std::filesystem::file_type::not_found);
    }
    EXPECT_TRUE(std::filesystem::exists(folder.file("target")));
    EXPECT_EQ(readText(path), "tessaly-history\t2\nrange 127.0.0.1-3\techo\t1\t127.0.0.1\n");
}

TEST(ScanHistory, sizes_stayBounded)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    ScanHistory history(path);
    // Records one key more than kHistoryKeyLimit, one scan at a time; each record succeeds.
    for (std::size_t i = 0; i <= kHistoryKeyLimit; ++i)
        ASSERT_TRUE(history.record("range 127.0.0.1-" + std::to_string(i + 1),
                                   answering({"127.0.0.1"}), nullptr));
    const std::string text = readText(path);
    // One newline for the header and one per kept key.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              kHistoryKeyLimit + 1)
        << "the header and one line per set kept";
    ScanHistory read(path);
    EXPECT_EQ(read.size(), kHistoryKeyLimit);
    // The first key recorded, the one scanned longest ago, is the one dropped.
    EXPECT_FALSE(read.previous("range 127.0.0.1-1")) << "the set scanned longest ago goes";
    EXPECT_TRUE(read.previous("range 127.0.0.1-2"));

    // One scan larger than the file may be is refused; the file keeps what it held.
    std::vector<HostState> huge;
    // Adds hosts until their count times 12 reaches kHistorySizeLimit. record refuses such a scan
    // with "too many" and leaves the file as it was.
    for (int i = 0; huge.size() * 12 < kHistorySizeLimit; ++i)
        huge.push_back({"10." + std::to_string(i / 65536 % 256) + '.' +
                            std::to_string(i / 256 % 256) + '.' + std::to_string(i % 256),
                        true});
    std::string error;
    EXPECT_FALSE(read.record("networks huge", huge, &error));
    EXPECT_NE(error.find("too many"), std::string::npos) << error;
    EXPECT_EQ(ScanHistory(path).size(), kHistoryKeyLimit);

    // The newest changes are kept, the oldest go: written and read alike.
    ScanChanges many;
    // kChangeLimit records at time 1, then one more at time 2, make one past the limit. The list
    // stays newest first, and the record at its end is the one dropped.
    for (std::size_t i = 0; i < kChangeLimit; ++i)
        many.newHosts.push_back("10.3." + std::to_string(i / 256) + '.' + std::to_string(i % 256));
    ASSERT_TRUE(read.record("range 10.4.0.1-1", answering({}), nullptr,
                            changeRecords("range 10.4.0.1-1", many, 1)));
    ScanChanges last;
    last.goneHosts = {"10.5.0.1"};
    ASSERT_TRUE(read.record("range 10.5.0.1-1", answering({}), nullptr,
                            changeRecords("range 10.5.0.1-1", last, 2)));
    EXPECT_EQ(read.changes().size(), kChangeLimit);
    const ScanHistory again(path);
    // Nothing is skipped on reading, so the saved file stays within the reader's limits.
    EXPECT_EQ(again.skippedLines(), 0u) << "the file holds no more than it may";
    const std::vector<ChangeRecord> changes = again.changes();
    ASSERT_EQ(changes.size(), kChangeLimit);
    EXPECT_EQ(changes.front(), (ChangeRecord{2, Change::Gone, "10.5.0.1", "range 10.5.0.1-1"}));
    // The last record of the first scan was dropped, leaving the one before it at the end.
    EXPECT_EQ(changes.back().host, "10.3.3.230") << "the last but one of the first scan";
}

// What a reader keeps of a file written by hand, exactly at each limit and one past it:
// as many sets and changes as the limit, and not one more.
TEST(ScanHistory, readLimits_atTheLimitAndOnePast)
{
    // Writes each limit exactly, then one past it. The first line of each kind is the newest,
    // since change times fall as 10000 - i, and the reader keeps the first ones and skips the
    // extras: 0 or 2 lines.
    for (const std::size_t past : {0u, 1u}) {
        SCOPED_TRACE(past ? "one past the limits" : "at the limits");
        std::string text = "tessaly-history\t1\n";
        for (std::size_t i = 0; i < kHistoryKeyLimit + past; ++i)
            text += "range 127.0.0.1-" + std::to_string(i + 1) + "\t0\n";
        for (std::size_t i = 0; i < kChangeLimit + past; ++i)
            text += "change\tnew\t" + std::to_string(10000 - i) + "\t10.3." +
                    std::to_string(i / 256) + '.' + std::to_string(i % 256) + "\tnetworks 10.3\n";
        TempFolder folder;
        const std::string path = folder.file(kHistoryFileName);
        writeText(path, text);
        const ScanHistory history(path);
        EXPECT_EQ(history.size(), kHistoryKeyLimit);
        EXPECT_EQ(history.changes().size(), kChangeLimit);
        EXPECT_EQ(history.skippedLines(), 2 * past);
        // The last key within the limit is kept.
        EXPECT_TRUE(history.previous("range 127.0.0.1-" + std::to_string(kHistoryKeyLimit)));
        // The oldest change kept has time 10000 - (kChangeLimit - 1), the last one written within
        // the limit.
        EXPECT_EQ(history.changes().back().time,
                  static_cast<std::int64_t>(10000 - (kChangeLimit - 1)))
            << "the newest are kept";
    }
}

} // namespace
