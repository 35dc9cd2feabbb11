#include "advscan/core/netlist.h"
#include "settingsfiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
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
using tessaly::testing::readText;
using tessaly::testing::TempFolder;
using tessaly::testing::writeText;

NetworkEntry network(int ip1, int ip2, int ip3, std::string comment = {})
{
    const auto a = std::to_string(ip1), b = std::to_string(ip2), c = std::to_string(ip3);
    return {a + "." + b + "." + c + ".0", std::move(comment), a, b, c, "0"};
}

class NetworkListTest : public ::testing::Test
{
protected:
    TempFolder folder;
    std::string ini = folder.file("tessaly.ini");
    Profile profile{ini};
};

TEST_F(NetworkListTest, twoEntriesAreStoredAsCountAndTwelveKeys)
{
    const std::vector list = {network(192, 168, 0, "office"), network(10, 0, 0)};
    ASSERT_TRUE(saveNetworkList(profile, list)) << profile.lastError();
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
    EXPECT_EQ(loadNetworkList(profile), list);
}

TEST_F(NetworkListTest, aShorterListLeavesNoKeysOfTheLongerOne)
{
    writeText(ini, "[system]\nIP1_1=10\n");
    std::vector<NetworkEntry> list;
    for (int i = 0; i < 5; ++i)
        list.push_back(network(10, 0, i, "net " + std::to_string(i)));
    ASSERT_TRUE(saveNetworkList(profile, list));
    list.resize(3);
    ASSERT_TRUE(saveNetworkList(profile, list));

    const auto text = readText(ini);
    EXPECT_TRUE(text.starts_with("[system]\nIP1_1=10\n\n[advanced]\ncount=3\n")) << text;
    EXPECT_NE(text.find("IP1_4_2=0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("_3="), std::string::npos) << text;
    EXPECT_EQ(text.find("_4="), std::string::npos) << text;
    EXPECT_EQ(loadNetworkList(profile), list);

    ASSERT_TRUE(saveNetworkList(profile, {}));
    EXPECT_EQ(readText(ini), "[system]\nIP1_1=10\n\n[advanced]\ncount=0\n");
    EXPECT_TRUE(loadNetworkList(profile).empty());
}

TEST_F(NetworkListTest, countDecidesHowManyEntriesAreRead)
{
    const std::string entries = "caption_0=10.0.0.0\ncomment_0=lab\nIP1_1_0=10\nIP1_2_0=0\n"
                                "IP1_3_0=0\nIP1_4_0=0\ncaption_1=10.0.1.0\n";
    struct Case
    {
        const char* countLine;
        std::size_t expected;
    };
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
        const auto list = loadNetworkList(profile);
        ASSERT_EQ(list.size(), c.expected) << c.countLine;
        if (!list.empty()) {
            EXPECT_EQ(list[0], (NetworkEntry{"10.0.0.0", "lab", "10", "0", "0", "0"}));
        }
        if (list.size() > 1) {
            EXPECT_EQ(list[1], (NetworkEntry{"10.0.1.0", "", "", "", "", ""}))
                << "missing keys give empty texts";
        }
        if (list.size() > 2) {
            EXPECT_EQ(list.back(), NetworkEntry{});
        }
    }

    EXPECT_TRUE(loadNetworkList(Profile(folder.file("none.ini"))).empty());
}

TEST_F(NetworkListTest, saveThatCannotWriteReportsIt)
{
    Profile nowhere(folder.file("gone/tessaly.ini"));
    EXPECT_FALSE(saveNetworkList(nowhere, {network(10, 0, 0)}));
    EXPECT_NE(nowhere.lastError().find("gone/tessaly.ini"), std::string::npos);
}

} // namespace
