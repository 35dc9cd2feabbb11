/*
 * Checks saveNetworkList and loadNetworkList, which keep a list of network entries in the
 * [advanced] section of an ini file read through Profile. Each entry is stored as a count key plus
 * six keys, its caption, comment and four octets, suffixed with its index. Every load and save
 * uses a fresh Profile on the same path, so each check reads what is on disk. The tests cover the
 * exact text written, erasure of a longer list's keys, parsing of count, a failing save, the file
 * events of one save and load, and a process killed in the middle of a save.
 */
#include "advscan/core/netlist.h"
#include "settingsfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tessaly {
// gtest finds PrintTo in the type's namespace, so a failing comparison of NetworkEntry values
// prints caption, comment and octets instead of raw bytes.
void PrintTo(const NetworkEntry& e, std::ostream* out)
{
    *out << e.caption << " (" << e.comment << ") " << e.ip1 << "|" << e.ip2 << "|" << e.ip3 << "|"
         << e.ip4;
}
} // namespace tessaly

namespace {

using tessaly::loadNetworkList;
using tessaly::NetworkEntry;
using tessaly::Profile;
using tessaly::saveNetworkList;
using tessaly::testing::FileEvents;
using tessaly::testing::readText;
using tessaly::testing::TempFolder;
using tessaly::testing::writeText;

NetworkEntry network(int ip1, int ip2, int ip3, std::string comment = {})
{
    const auto a = std::to_string(ip1), b = std::to_string(ip2), c = std::to_string(ip3);
    return {a + "." + b + "." + c + ".0", std::move(comment), a, b, c, "0"};
}

class NetworkListFile : public ::testing::Test
{
protected:
    std::vector<NetworkEntry> load() const { return loadNetworkList(Profile(ini)); }
    bool save(const std::vector<NetworkEntry>& list) const
    {
        Profile profile(ini);
        const bool saved = saveNetworkList(profile, list);
        // On failure, the Profile's last error is printed with the test's message.
        EXPECT_TRUE(saved) << profile.lastError();
        return saved;
    }

    TempFolder folder;
    std::string ini = folder.file("tessaly.ini");
};

TEST_F(NetworkListFile, twoEntries_areStoredAsCountAndTwelveKeys)
{
    const std::vector list = {network(192, 168, 0, "office"), network(10, 0, 0)};
    ASSERT_TRUE(save(list));
    // Two entries give count plus 2 × 6 = 12 keys, in entry order, with an empty comment stored as
    // an empty value.
    EXPECT_EQ(readText(ini), "[advanced]\n"
                             "count=2\n"
                             "caption_0=192.168.0.0\n"
                             "comment_0=office\n"
                             "IP1_1_0=192\n"
                             "IP1_2_0=168\n"
                             "IP1_3_0=0\n"
                             "IP1_4_0=0\n"
                             "caption_1=10.0.0.0\n"
                             "comment_1=\n"
                             "IP1_1_1=10\n"
                             "IP1_2_1=0\n"
                             "IP1_3_1=0\n"
                             "IP1_4_1=0\n");
    EXPECT_EQ(load(), list);
}

TEST_F(NetworkListFile, shorterList_leavesNoKeysOfTheLongerOne)
{
    // A [system] section written beforehand must survive every save.
    writeText(ini, "[system]\nIP1_1=10\n");
    std::vector<NetworkEntry> list;
    for (int i = 0; i < 5; ++i)
        list.push_back(network(10, 0, i, "net " + std::to_string(i)));
    ASSERT_TRUE(save(list));
    list.resize(3);
    // Going from five entries to three must erase every key of entries 3 and 4.
    ASSERT_TRUE(save(list));

    const auto text = readText(ini);
    // [system] stays first, followed by a blank line and then [advanced].
    EXPECT_TRUE(text.starts_with("[system]\nIP1_1=10\n\n[advanced]\ncount=3\n")) << text;
    // IP1_4_2 is the last key of entry 2, the last one kept.
    EXPECT_NE(text.find("IP1_4_2=0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("_3="), std::string::npos) << text;
    EXPECT_EQ(text.find("_4="), std::string::npos) << text;
    EXPECT_EQ(load(), list);

    ASSERT_TRUE(save({}));
    // An empty list keeps only count=0 in its section.
    EXPECT_EQ(readText(ini), "[system]\nIP1_1=10\n\n[advanced]\ncount=0\n");
    EXPECT_TRUE(load().empty());
}

TEST_F(NetworkListFile, count_decidesHowManyEntriesAreRead)
{
    // Entry 0 has all six keys and entry 1 only a caption; there is nothing for entries 2 and up.
    const std::string entries = "caption_0=10.0.0.0\ncomment_0=lab\nIP1_1_0=10\nIP1_2_0=0\n"
                                "IP1_3_0=0\nIP1_4_0=0\ncaption_1=10.0.1.0\n";
    struct Case
    {
        const char* countLine;
        std::size_t expected;
    };
    // Text, a negative number, a fraction or an empty value all read as zero entries; the key is
    // matched whatever its case and the spaces around '='.
    const Case cases[] = {
        {"", 0},
        {"count=abc\n", 0},
        {"count=-2\n", 0},
        {"count=1.5\n", 0},
        {"count=\n", 0},
        {"count=1\n", 1},
        {"Count = 2\n", 2},
        {"count=4\n", 4},
        {"count=99999999999\n", tessaly::kMaxNetworkCount},
    };
    for (const auto& c : cases) {
        writeText(ini, "[advanced]\n" + std::string(c.countLine) + entries);
        const auto list = load();
        ASSERT_EQ(list.size(), c.expected) << c.countLine;
        if (!list.empty()) {
            EXPECT_EQ(list[0], (NetworkEntry{"10.0.0.0", "lab", "10", "0", "0", "0"}));
        }
        if (list.size() > 1) {
            EXPECT_EQ(list[1], (NetworkEntry{"10.0.1.0", "", "", "", "", ""}))
                << "missing keys give empty texts";
        }
        if (list.size() > 2) {
            // Entries with no keys at all read as an empty NetworkEntry.
            EXPECT_EQ(list.back(), NetworkEntry{});
        }
    }

    // An absent file gives an empty list.
    EXPECT_TRUE(loadNetworkList(Profile(folder.file("none.ini"))).empty());
}

TEST_F(NetworkListFile, saveThatCannotWrite_saysWhy)
{
    Profile nowhere(folder.file("gone/tessaly.ini"));
    EXPECT_FALSE(saveNetworkList(nowhere, {network(10, 0, 0)}));
    // The error names the path that could not be written.
    EXPECT_NE(nowhere.lastError().find("gone/tessaly.ini"), std::string::npos);
}

TEST_F(NetworkListFile, list_isReadWithOneLookAndSavedWithOneStore)
{
    std::vector<NetworkEntry> list;
    for (int i = 0; i < 100; ++i)
        list.push_back(network(10, 0, i));
    ASSERT_TRUE(save(list));
    // The save below has 40 entries fewer than the file, so their keys must be erased in the same
    // store.
    list.resize(60);

    FileEvents events(folder.path(), "tessaly.ini");
    ASSERT_TRUE(save(list));
    const auto saved = events.take();
    EXPECT_EQ(saved.opened, 1);
    // 60 entries × 6 keys is 360 keys, all written with a single rename onto the file.
    EXPECT_EQ(saved.renamedOnto, 1) << "erase, count and 360 keys in one store";
    EXPECT_EQ(load(), list);
    EXPECT_EQ(events.take().opened, 1);
}

// A process killed in the middle of a save (the window closed by force, the machine shut
// down) leaves the old list or the new one, whole, and every other section as it was.
TEST_F(NetworkListFile, saveKilledAtAnyMoment_leavesTheOldListOrTheNewOneWhole)
{
    using namespace std::chrono;
    std::vector<NetworkEntry> first, second;
    for (int i = 0; i < 400; ++i)
        first.push_back(network(10, i / 256, i % 256, "first " + std::to_string(i)));
    for (int i = 0; i < 250; ++i)
        second.push_back(network(172, 16, i, "second"));
    writeText(ini, "; kept by hand\n[system]\nIP1_1=10\n");
    ASSERT_TRUE(save(first));

    // The kills are spread over a few saves' time from the moment the child runs.
    const auto start = steady_clock::now();
    ASSERT_TRUE(save(second));
    ASSERT_TRUE(save(first));
    // Two timed saves divided by two estimate one save; kills are then spread from 0 to three of
    // them.
    const auto oneSave = duration_cast<microseconds>(steady_clock::now() - start) / 2;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> delay(0, 3 * oneSave.count());

    int foundFirst = 0, foundSecond = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        int running[2];
        // The child writes a byte once it runs; the parent blocks on it so that the random delay
        // counts from the child's start, not from fork.
        ASSERT_EQ(::pipe(running), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            [[maybe_unused]] const auto told = ::write(running[1], "r", 1);
            // The child saves second and first in turn until it is killed, each time through a new
            // Profile.
            for (bool useSecond = true;; useSecond = !useSecond) {
                Profile profile(ini);
                saveNetworkList(profile, useSecond ? second : first);
            }
        }
        ::close(running[1]);
        char byte;
        ASSERT_EQ(::read(running[0], &byte, 1), 1);
        ::close(running[0]);
        std::this_thread::sleep_for(microseconds(delay(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        const auto list = load();
        // Whatever moment the kill hit, the file holds one of the two lists entire.
        ASSERT_TRUE(list == first || list == second)
            << "try " << attempt << " found a list of " << list.size() << " entries";
        (list == first ? foundFirst : foundSecond)++;
        const auto text = readText(ini);
        // The hand-written comment and the [system] section come through every kill in place.
        ASSERT_TRUE(text.starts_with("; kept by hand\n[system]\nIP1_1=10\n\n[advanced]\n")) << text;
    }
    // Kills landed before and after stores, not only at one point of the loop.
    EXPECT_GT(foundFirst, 0);
    EXPECT_GT(foundSecond, 0);
}

} // namespace
