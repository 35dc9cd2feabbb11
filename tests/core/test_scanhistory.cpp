// The history of scans: the last result of each address set, kept across runs in a file
// of its own, which a broken or hostile copy never turns into a crash or a lost scan.

#include "settingsfiles.h"
#include "shell/core/scanhistory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace tessaly;
using tessaly::testing::readText;
using tessaly::testing::TempFolder;
using tessaly::testing::writeText;

namespace {

ino_t readInode(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<HostState> answering(const std::vector<std::string>& hosts)
{
    std::vector<HostState> states;
    for (const std::string& h : hosts)
        states.push_back({h, true});
    return states;
}

TEST(ScanHistory, keys_nameTheAddressesScanned)
{
    EXPECT_EQ(rangeHistoryKey({127, 0, 0}, 1, 20), "range 127.0.0.1-20");
    EXPECT_EQ(rangeHistoryKey({10, 0, 0}, 7, 7), "range 10.0.0.7-7");
    EXPECT_EQ(networksHistoryKey({{10, 2, 2}, {127, 0, 0}}), "networks 10.2.2 127.0.0");
    // Another list of networks is another set of addresses.
    EXPECT_NE(networksHistoryKey({{10, 2, 2}}), networksHistoryKey({{10, 2, 2}, {127, 0, 0}}));
}

TEST(ScanHistory, recorded_isReadBackByTheNextRunPerKeyNewestFirst)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    {
        ScanHistory history(path);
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
    EXPECT_EQ(readText(path), "tessaly-history\t1\n"
                              "range 127.0.0.1-3\t1\t127.0.0.2\n"
                              "networks 10.2.2\t1\t10.2.2.1\n");
    const ScanHistory again(path);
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
    ASSERT_TRUE(repeat.record("range 127.0.0.1-3", answering({"127.0.0.1"}), nullptr));
    EXPECT_NE(inode(), before);
    EXPECT_EQ(ScanHistory(path).previous("range 127.0.0.1-3"), answering({"127.0.0.1"}));

    // A scan where nothing answered is known all the same: every host of it is silent.
    ScanHistory silent(path);
    ASSERT_TRUE(silent.record("range 10.2.2.2-9", {{"10.2.2.2", false}}, nullptr));
    EXPECT_EQ(ScanHistory(path).previous("range 10.2.2.2-9"), std::vector<HostState>{});
}

TEST(ScanHistory, brokenLines_areSkippedAndTheRestKept)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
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
    EXPECT_FALSE(history.previous("range 127.0.0.1-9"));
    // The next record keeps what was read and drops what was not.
    ASSERT_TRUE(history.record("range 127.0.0.1-4", answering({"127.0.0.4"}), nullptr));
    EXPECT_EQ(readText(path), "tessaly-history\t1\n"
                              "range 127.0.0.1-4\t1\t127.0.0.4\n"
                              "range 127.0.0.1-3\t2\t127.0.0.1\t127.0.0.3\n"
                              "range 127.0.0.1-5\t0\n");
}

TEST(ScanHistory, unreadableFiles_countAsEmptyAndNeverStopARecord)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    const struct
    {
        const char* what;
        std::string content;
    } cases[] = {
        {"another version", "tessaly-history\t2\nrange 127.0.0.1-3\t1\t127.0.0.1\n"},
        {"binary noise", std::string("\0\xff\t\n\t9\x7f", 8)},
        {"too large", "range 127.0.0.1-3\t0\n" + std::string(kHistorySizeLimit, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(path, c.content);
        ScanHistory history(path);
        EXPECT_FALSE(history.previous("range 127.0.0.1-3"));
        std::string error;
        EXPECT_TRUE(history.record("range 127.0.0.1-3", answering({"127.0.0.1"}), &error)) << error;
        EXPECT_EQ(ScanHistory(path).previous("range 127.0.0.1-3"), answering({"127.0.0.1"}));
    }
    // A folder in the file's place: nothing read, and the record says why it was not kept.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    ScanHistory blocked(path);
    std::string error;
    EXPECT_FALSE(blocked.record("range 127.0.0.1-3", answering({"127.0.0.1"}), &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(blocked.previous("range 127.0.0.1-3")) << "a failed record is not kept";
}

TEST(ScanHistory, sizes_stayBounded)
{
    TempFolder folder;
    const std::string path = folder.file(kHistoryFileName);
    ScanHistory history(path);
    for (std::size_t i = 0; i <= kHistoryKeyLimit; ++i)
        ASSERT_TRUE(history.record("range 127.0.0.1-" + std::to_string(i + 1),
                                   answering({"127.0.0.1"}), nullptr));
    const std::string text = readText(path);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              kHistoryKeyLimit + 1)
        << "the header and one line per set kept";
    ScanHistory read(path);
    EXPECT_EQ(read.size(), kHistoryKeyLimit);
    EXPECT_FALSE(read.previous("range 127.0.0.1-1")) << "the set scanned longest ago goes";
    EXPECT_TRUE(read.previous("range 127.0.0.1-2"));

    // One scan larger than the file may be is refused; the file keeps what it held.
    std::vector<HostState> huge;
    for (int i = 0; huge.size() * 12 < kHistorySizeLimit; ++i)
        huge.push_back({"10." + std::to_string(i / 65536 % 256) + '.' +
                            std::to_string(i / 256 % 256) + '.' + std::to_string(i % 256),
                        true});
    std::string error;
    EXPECT_FALSE(read.record("networks huge", huge, &error));
    EXPECT_NE(error.find("too many"), std::string::npos) << error;
    EXPECT_EQ(ScanHistory(path).size(), kHistoryKeyLimit);
}

} // namespace
