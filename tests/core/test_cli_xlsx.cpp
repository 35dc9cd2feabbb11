// tessaly-scan --xlsx: the scanned slots as a "Grid Data" workbook, read back with a real
// spreadsheet reader (openpyxl). Probes loopback addresses only.

#include "clitest.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using clitest::CliRun;
using clitest::runCli;

namespace {

// Debian's own interpreter: python3-openpyxl is installed for it alone. Prints the sheet
// names, then "<cell>=<value>" for every non-empty cell, with the time cells (column C
// below the header) replaced by "C<row>=<n>" when they hold a whole number as text.
constexpr const char* kReader = R"(/usr/bin/python3 -c '
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
print("|".join(book.sheetnames))
for row in book.worksheets[0].iter_rows():
    for c in row:
        if c.value is None:
            continue
        if not isinstance(c.value, str):
            print(c.coordinate + " is not text")
        elif c.column_letter == "C" and c.row > 4 and c.value.isdigit():
            print(c.coordinate + "=<n>")
        else:
            print(c.coordinate + "=" + c.value)
' )";

std::vector<std::string> readBack(const fs::path& file)
{
    // Appended piece by piece: GCC 12 takes the one expression for a copy out of bounds.
    std::string command(kReader);
    command.append("'").append(file.string()).append("' 2>&1");
    const auto read = testkit::runShell(command);
    const std::string& text = read.output;
    EXPECT_EQ(read.status, 0) << "reader failed (is python3-openpyxl installed?):\n" << text;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CliXlsx : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host names come from the lab's hosts file, and probes go out only there.
        TESSALY_REQUIRE_LAB();
        ASSERT_TRUE(temp.isValid());
        dir = temp.path();
    }

    testkit::TempDir temp;
    fs::path dir;
};

const std::vector<std::string> kHeader = {"Grid Data", "B4=IP", "C4=Time", "D4=Hostname"};

std::vector<std::string> withHeader(const std::vector<std::string>& rows)
{
    std::vector<std::string> all = kHeader;
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

TEST_F(CliXlsx, rangeWritesOneRowPerScannedSlot)
{
    const fs::path book = dir / "range.xlsx";
    const CliRun run = runCli({"--names", "--xlsx", book.string(), "127.0.0.1-3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Slots 1 to 3 land in rows 5 to 7; the printed results are unchanged by the option.
    EXPECT_EQ(readBack(book), withHeader({"B5=127.0.0.1", "C5=<n>", "D5=localhost", "B6=127.0.0.2",
                                          "C6=<n>", "D6=gw.lab", "B7=127.0.0.3", "C7=<n>",
                                          "D7=a-very-long-host-name-for-cutting.lab"}));
    EXPECT_NE(run.out.find("127.0.0.3\t"), std::string::npos) << run.out;
}

// A block or several targets: one row per swept address, in address order from row 5.
TEST_F(CliXlsx, severalTargetsWriteOneRowPerAddressInAddressOrder)
{
    const fs::path book = dir / "targets.xlsx";
    const CliRun run = runCli({"--names", "--xlsx", book.string(), "127.0.0.3", "127.0.0.0/31"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBack(book), withHeader({"B5=127.0.0.0", "C5=<n>", "D5=Can`t do this",
                                          "B6=127.0.0.1", "C6=<n>", "D6=localhost", "B7=127.0.0.3",
                                          "C7=<n>", "D7=a-very-long-host-name-for-cutting.lab"}));
}

TEST_F(CliXlsx, singleAddressGoesToRowFive)
{
    const fs::path book = dir / "one.xlsx";
    {
        std::FILE* old = std::fopen(book.c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fputs("an older file of that name", old);
        std::fclose(old);
    }
    // The single address scans into slot 1: one row, whatever the last octet is.
    const CliRun run = runCli({"--xlsx=" + book.string(), "127.0.0.9"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBack(book), withHeader({"B5=127.0.0.9", "C5=<n>"}));
}

TEST_F(CliXlsx, unwritableFile_isToldNamingItBeforeTheScan)
{
    const fs::path book = dir / "missing-folder" / "out.xlsx";
    const CliRun run = runCli({"--xlsx", book.string(), "127.0.0.5"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("'" + book.string() + "'"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(book.parent_path()));
}

TEST(CliXlsxArguments, missingFileName_isABadArgumentAndScansNothing)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"127.0.0.1", "--xlsx"}, {"--xlsx=", "127.0.0.1"}}) {
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 2) << args[0];
        EXPECT_NE(run.err.find("--xlsx"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
