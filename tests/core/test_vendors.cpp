#include "common/vendors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using tessaly::VendorRegistry;

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A small registry of the three files, with the real files' header, an MA-M and an MA-S
// block inside MA-L blocks of the registry itself, and names with quotes and commas.
class VendorsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const std::string header = "Registry,Assignment,Organization Name,Organization Address\n";
        writeFile(dir.file("oui.csv"),
                  header + "MA-L,B827EB,Raspberry Pi Foundation,Mitchell Wood House  GB\n"
                           "MA-L,208593,IEEE Registration Authority,445 Hoes Lane US 08554 \r\n"
                           "MA-L,70B3D5,IEEE Registration Authority,445 Hoes Lane US 08554 \n"
                           "MA-L,3C5AB4,\"Google, Inc.\",1600 Amphitheatre Parkway  US 94043 \n"
                           "MA-L,001B21,Intel Corporate,\"Lot 8, Jalan Hi-Tech 2/3 MY 09000 \"\n"
                           "MA-L,00000X,Not Hex,Nowhere\n"
                           "MA-L,001B22\n"
                           "MA-L,ACDE48,\"Quote \"\"The\"\" Maker, Ltd\",\"Here, There\"\n");
        writeFile(dir.file("mam.csv"),
                  header + "MA-M,208593B,IOG Products LLC,9737 LURLINE AVENUE  US 91311 \n");
        writeFile(dir.file("oui36.csv"),
                  header + "MA-S,70B3D5F2F,TELEPLATFORMS,\"Polbina st., 3/1 Moscow  RU \"\n");
    }
    testkit::TempDir dir;
};

TEST_F(VendorsFixture, lookups_takeTheLongestAssignment)
{
    VendorRegistry registry(dir.path().string());
    const struct
    {
        const char* mac;
        const char* maker;
    } cases[] = {
        {"b8:27:eb:44:04:10", "Raspberry Pi Foundation"},     // MA-L
        {"B8:27:EB:44:04:10", "Raspberry Pi Foundation"},     // upper case
        {"b8-27-eb-44-04-10", "Raspberry Pi Foundation"},     // dashes
        {"3c:5a:b4:44:04:20", "Google, Inc."},                // quoted, with a comma
        {"ac:de:48:00:00:01", "Quote \"The\" Maker, Ltd"},    // doubled quotes
        {"00:1b:21:44:04:11", "Intel Corporate"},             // quoted address after it
        {"20:85:93:b4:04:21", "IOG Products LLC"},            // MA-M inside an MA-L
        {"20:85:93:c0:00:01", "IEEE Registration Authority"}, // the MA-L around it
        {"70:b3:d5:f2:f0:01", "TELEPLATFORMS"},               // MA-S inside an MA-L
        {"70:b3:d5:f3:00:01", "IEEE Registration Authority"}, // beside the MA-S
        {"00:1b:22:00:00:01", ""},                            // a line without a name
        {"00:1b:23:00:00:01", ""},                            // not assigned
        {"00:00:00:00:00:01", ""},                            // only a malformed line
        {"0a:0b:0c:00:00:01", "locally administered"},        // bit 0x02: no maker
        {"02:44:04:00:00:12", "locally administered"},
        {"00:00:0x:00:00:01", ""}, // malformed cases
        {"b8:27:eb:44:04", ""},
        {"b8:27:eb:44:04:10:00", ""},
        {"b8:27-eb:44:04:10", ""},
        {"b827eb440410", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry.maker(c.mac), c.maker) << c.mac;
    EXPECT_EQ(registry.takeProblem(), "");
}

// The registry lists a few assignments twice, to different makers (080030 three times):
// the first row counts, whichever way round the rows stand and however many rows there
// are around them (a sort that does not keep the file's order would pick either).
TEST(Vendors, assignmentListedTwice_theFirstRowCounts)
{
    const std::string header = "Registry,Assignment,Organization Name,Organization Address\n";
    std::string filler;
    for (int i = 0; i < 300; ++i) {
        char row[64];
        std::snprintf(row, sizeof row, "MA-L,00%04X,Filler %d,Somewhere\n", i * 7 % 0x10000, i);
        filler += row;
    }
    const struct
    {
        const char* name;
        std::string oui;
        const char* maker;
    } cases[] = {
        {"first, then the other",
         filler + "MA-L,080030,First Maker,A\n" + filler + "MA-L,080030,Second Maker,B\n" + filler,
         "First Maker"},
        {"the other way round",
         filler + "MA-L,080030,Second Maker,B\n" + filler + "MA-L,080030,First Maker,A\n" + filler,
         "Second Maker"},
        {"side by side",
         filler + "MA-L,080030,First Maker,A\nMA-L,080030,Second Maker,B\n" +
             "MA-L,080030,Third Maker,C\n" + filler,
         "First Maker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        writeFile(dir.file("oui.csv"), header + c.oui);
        writeFile(dir.file("mam.csv"), header);
        writeFile(dir.file("oui36.csv"), header);
        VendorRegistry registry(dir.path().string());
        EXPECT_EQ(registry.maker("08:00:30:00:00:01"), c.maker);
        EXPECT_EQ(registry.maker("00:00:07:00:00:01"), "Filler 1");
    }
}

TEST(Vendors, missingRegistry_leavesTheMakerEmptyAndSaysSoOnce)
{
    testkit::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    VendorRegistry registry(dir.file("none").string());
    EXPECT_EQ(registry.takeProblem(), ""); // nothing needed yet
    EXPECT_EQ(registry.maker("02:00:00:00:00:01"), "locally administered");
    EXPECT_EQ(registry.takeProblem(), ""); // still nothing read
    EXPECT_EQ(registry.maker("b8:27:eb:44:04:10"), "");
    const std::string problem = registry.takeProblem();
    EXPECT_NE(problem.find(dir.file("none/oui.csv").string()), std::string::npos) << problem;
    EXPECT_NE(problem.find("ieee-data"), std::string::npos) << problem;
    EXPECT_EQ(registry.maker("3c:5a:b4:44:04:20"), "");
    EXPECT_EQ(registry.takeProblem(), "");
}

TEST_F(VendorsFixture, unreadableFile_isToldAndTheOthersStillCount)
{
    std::filesystem::remove(dir.file("mam.csv"));
    std::filesystem::create_directory(dir.file("mam.csv")); // not a regular file
    VendorRegistry registry(dir.path().string());
    EXPECT_EQ(registry.maker("20:85:93:b4:04:21"), "IEEE Registration Authority");
    EXPECT_EQ(registry.maker("70:b3:d5:f2:f0:01"), "TELEPLATFORMS");
    const std::string problem = registry.takeProblem();
    EXPECT_NE(problem.find("mam.csv"), std::string::npos) << problem;
}

// Of two copies, the newer one is read, by the date update-ieee-data writes into
// .lastupdate, else by the time oui.csv was written; of two alike, the first (the package's,
// whose files update-ieee-data's folder links to until it runs); a folder without oui.csv
// is no copy. The date is told as the day, in UTC.
TEST(Vendors, newestRegistry_isTheNewerCopy)
{
    testkit::TempDir root;
    ASSERT_TRUE(root.isValid());
    namespace fs = std::filesystem;
    const auto copy = [&](const std::string& name, const char* lastUpdate, int daysOld) {
        const fs::path folder = root.path() / name;
        fs::create_directories(folder);
        writeFile(folder / "oui.csv", "Registry,Assignment,Organization Name,Organization "
                                      "Address\nMA-L,D83ADD,Raspberry Pi Trading Ltd,Cambridge\n");
        fs::last_write_time(folder / "oui.csv", fs::file_time_type::clock::now() -
                                                    std::chrono::hours(24 * daysOld));
        if (lastUpdate)
            writeFile(folder / ".lastupdate", lastUpdate);
        return folder.string();
    };
    const std::string packaged = copy("share", "1661630937\n", 0); // 2022-08-27
    const std::string updated = copy("lib", "1717200000\n", 900);  // 2024-06-01
    const std::string same = copy("same", "1661630937", 0);
    const std::string undated = copy("undated", nullptr, 0);         // written now
    const std::string badDate = copy("bad", "12x\n", 0);
    const std::string empty = (root.path() / "empty").string();
    fs::create_directories(empty);

    EXPECT_EQ(tessaly::registryFetched(packaged), 1661630937);
    EXPECT_EQ(tessaly::registryFetched(empty), 0);
    EXPECT_EQ(tessaly::registryFetched((root.path() / "missing").string()), 0);
    EXPECT_GT(tessaly::registryFetched(undated), 1717200000);
    EXPECT_GT(tessaly::registryFetched(badDate), 1717200000);

    const struct
    {
        std::vector<std::string> folders;
        std::string chosen;
    } cases[] = {
        {{packaged, updated}, updated}, {{updated, packaged}, updated},
        {{packaged, same}, packaged},   {{same, packaged}, same},
        {{empty, packaged}, packaged},  {{packaged, empty}, packaged},
        {{updated, undated}, undated},  {{empty}, empty},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessaly::newestRegistry(c.folders).folder, c.chosen)
            << c.folders.front() << " " << c.folders.back();

    EXPECT_EQ(tessaly::registryText(tessaly::newestRegistry({packaged, updated})),
              updated + ", fetched 2024-06-01");
    EXPECT_EQ(tessaly::registryText({empty, 0}), empty + ", which holds no registry (oui.csv)");
    // The copy chosen is the one read.
    VendorRegistry registry(tessaly::newestRegistry({packaged, updated}).folder);
    EXPECT_EQ(registry.maker("d8:3a:dd:00:00:01"), "Raspberry Pi Trading Ltd");
}

// Until update-ieee-data first runs, its folder holds root's links to the package's files:
// they are read through.
TEST(Vendors, rootsLinks_areReadThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes links that root owns";
    testkit::TempDir root;
    ASSERT_TRUE(root.isValid());
    namespace fs = std::filesystem;
    fs::create_directories(root.path() / "share");
    fs::create_directories(root.path() / "lib");
    writeFile(root.path() / "share" / "oui.csv", "MA-L,B827EB,Raspberry Pi Foundation,GB\n");
    fs::create_symlink(root.path() / "share" / "oui.csv", root.path() / "lib" / "oui.csv");
    VendorRegistry registry((root.path() / "lib").string());
    EXPECT_EQ(registry.maker("b8:27:eb:00:00:01"), "Raspberry Pi Foundation");
}

// The registry this machine has (package ieee-data) knows the makers of the lab's devices.
TEST(Vendors, installedRegistry_namesTheLabsDevices)
{
    if (!std::filesystem::exists(std::filesystem::path(tessaly::kVendorRegistryFolder) / "oui.csv"))
        GTEST_SKIP() << "ieee-data is not installed";
    VendorRegistry registry;
    EXPECT_EQ(registry.maker("b8:27:eb:44:04:10"), "Raspberry Pi Foundation");
    EXPECT_EQ(registry.maker("00:1b:21:44:04:11"), "Intel Corporate");
    EXPECT_EQ(registry.maker("02:44:04:00:00:12"), "locally administered");
    EXPECT_EQ(registry.maker("3c:5a:b4:44:04:20"), "Google, Inc.");
    EXPECT_EQ(registry.maker("20:85:93:b4:04:21"), "IOG Products LLC");
    EXPECT_EQ(registry.takeProblem(), "");
}

} // namespace
