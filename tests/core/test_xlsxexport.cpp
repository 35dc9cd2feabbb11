// The "Grid Data" workbook, read back with a real spreadsheet reader (openpyxl).

#include "probe/errorcodes.h"
#include "rangescan/core/xlsxexport.h"
#include "settingsfiles.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace tessaly;

namespace {

// Debian's own interpreter: openpyxl comes from python3-openpyxl, which another python
// earlier on PATH would not see.
constexpr const char* kReader = R"(/usr/bin/python3 -c '
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
print("sheets", "|".join(book.sheetnames))
for row in book.worksheets[0].iter_rows():
    for c in row:
        if c.value is not None:
            print(c.coordinate, c.data_type, c.value, sep="\t")
' )";

// "sheets <names>" followed by one "<cell>\t<type>\t<value>" line per non-empty cell.
std::vector<std::string> readBack(const fs::path& file)
{
    // The path goes inside single quotes so the shell hands a path with spaces to the script as
    // one argument. Stderr is merged in, so a Python traceback shows up in the failure message
    // below.
    std::string command = std::string(kReader) + "'" + file.string() + "' 2>&1";
    const auto read = testkit::runShell(command);
    std::vector<std::string> out;
    const std::string& text = read.output;
    // EXPECT rather than ASSERT, because the function returns a value; the lines are still
    // returned, so the caller's comparison also shows what the reader printed.
    EXPECT_EQ(read.status, 0) << "reader failed (is python3-openpyxl installed?):\n" << text;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        out.push_back(l);
    return out;
}

// Builds the line the reader prints for a text cell. For example, cell("B5", "7") gives
// "B5\ts\t7": times are expected as text cells, not numbers.
std::string cell(const std::string& at, const std::string& text)
{
    return at + "\ts\t" + text; // s: a string cell
}

// The header sits in row 4, columns B to D, so the first slot of a range always lands in row 5.
const std::vector<std::string> kHeader = {"sheets Grid Data", cell("B4", "IP"), cell("C4", "Time"),
                                          cell("D4", "Hostname")};

class GridWorkbook : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        dir = temp.path();
        path = (dir / "grid.xlsx").string();
    }

    // Each slot in the range is fetched through the callback. A slot missing from the map yields a
    // default PingResult, which is what the neverFilled case relies on.
    bool write(int first, int last, std::string* error = nullptr)
    {
        return writeGridWorkbook(
            path, first, last,
            [this](int s) {
                const auto it = slots.find(s);
                return it == slots.end() ? PingResult{} : it->second;
            },
            error);
    }
    // Lets tests check that grid.xlsx is the only entry in the folder, so a write leaves no second
    // file beside it.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }

    testkit::TempDir temp;
    fs::path dir;
    std::string path;
    // Results by slot number, filled by each test before it calls write.
    std::map<int, PingResult> slots;
};

struct SheetCase
{
    const char* name;
    int first, last;
    std::map<int, PingResult> slots;
    // In the order the reader prints them: row by row, and left to right within a row.
    std::vector<std::string> rows; // the cells after the header
};

class GridWorkbookRows : public GridWorkbook, public ::testing::WithParamInterface<SheetCase>
{
};

TEST_P(GridWorkbookRows, sheet_holdsHeaderAndOneRowPerSlot)
{
    const SheetCase& c = GetParam();
    slots = c.slots;
    std::string error;
    // ASSERT, so a failed write stops here with its error text instead of reading back a file that
    // is not there.
    ASSERT_TRUE(write(c.first, c.last, &error)) << error;
    auto expected = kHeader;
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(readBack(path), expected);
    EXPECT_EQ(entries(), std::vector<std::string>{"grid.xlsx"});
}

// Fields as the expected cells show them: address (B), name (D), time 7 (C) and code 0, which
// keeps the name.
const PingResult kAnswered{"10.0.0.1", "gw.lab", 7, 0};

// Slot s goes to row 5 + s - first: slots 10..12 fill rows 5..7. TimedOut and 11003 both replace
// the name with "Host not response". Empty strings produce no cell, so neverFilled shows only C5.
// A range whose end is below its start leaves only the header.
INSTANTIATE_TEST_SUITE_P(
    Sheets, GridWorkbookRows,
    ::testing::Values(
        SheetCase{"singleAddress",
                  1,
                  1,
                  {{1, kAnswered}, {2, {"10.0.0.2", "x", 1, 0}}},
                  {cell("B5", "10.0.0.1"), cell("C5", "7"), cell("D5", "gw.lab")}},
        SheetCase{"range10to12",
                  10,
                  12,
                  {{10, {"10.0.0.10", "ten", 1, 0}},
                   {11, {"10.0.0.11", "", 0, codes::TimedOut}},
                   {12, {"10.0.0.12", R"(a&b<c>"d)", 250, 0}}},
                  {cell("B5", "10.0.0.10"), cell("C5", "1"), cell("D5", "ten"),
                   cell("B6", "10.0.0.11"), cell("C6", "0"), cell("D6", "Host not response"),
                   cell("B7", "10.0.0.12"), cell("C7", "250"), cell("D7", R"(a&b<c>"d)")}},
        SheetCase{"endBelowStart", 12, 10, {{10, kAnswered}, {11, kAnswered}}, {}},
        // a slot no scan has filled: empty address, 0, empty name
        SheetCase{"neverFilled", 4, 4, {}, {cell("C5", "0")}},
        // a code below 0 leaves its row empty; the next slot keeps its row
        SheetCase{"negativeCodeLeavesRowEmpty",
                  1,
                  3,
                  {{1, kAnswered}, {2, {"10.0.0.2", "x", 3, -1}}, {3, {"10.0.0.3", "", 9, 11003}}},
                  {cell("B5", "10.0.0.1"), cell("C5", "7"), cell("D5", "gw.lab"),
                   cell("B7", "10.0.0.3"), cell("C7", "9"), cell("D7", "Host not response")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The workbook of a report: the two columns of the link come only with the link shown.
TEST_F(GridWorkbook, reportWithLink_gainsHardwareAddressAndMakerColumns)
{
    RangeReportInput report;
    report.first = 10;
    report.last = 12;
    // The fields after the code are a hardware address and a flag. With the link shown, the first
    // row, whose flag is true, reads "Present, no echo reply".
    report.results = {
        {"10.4.4.10", "", 0, codes::TimedOut, "b8:27:eb:44:04:10", true},
        {"10.4.4.11", "", 0, codes::TimedOut},
        {"10.4.4.12", "cam", 4, 0, "02:00:00:00:00:12", false},
    };
    // Only addresses starting with "b8:" get a maker, so row 7 has an address but no F7 cell.
    report.link.maker = [](std::string_view mac) {
        return std::string(mac.starts_with("b8:") ? "Raspberry Pi Trading Ltd" : "");
    };
    const std::vector<std::string> silentRows = {
        cell("B5", "10.4.4.10"), cell("C5", "0"), cell("D5", "Host not response"),
        cell("B6", "10.4.4.11"), cell("C6", "0"), cell("D6", "Host not response"),
        cell("B7", "10.4.4.12"), cell("C7", "4"), cell("D7", "cam")};
    const std::vector<std::string> linkRows = {"sheets Grid Data",
                                               cell("B4", "IP"),
                                               cell("C4", "Time"),
                                               cell("D4", "Hostname"),
                                               cell("E4", "Hardware address"),
                                               cell("F4", "Maker"),
                                               cell("B5", "10.4.4.10"),
                                               cell("C5", "0"),
                                               cell("D5", "Present, no echo reply"),
                                               cell("E5", "b8:27:eb:44:04:10"),
                                               cell("F5", "Raspberry Pi Trading Ltd"),
                                               cell("B6", "10.4.4.11"),
                                               cell("C6", "0"),
                                               cell("D6", "Host not response"),
                                               cell("B7", "10.4.4.12"),
                                               cell("C7", "4"),
                                               cell("D7", "cam"),
                                               cell("E7", "02:00:00:00:00:12")};

    std::string error;
    ASSERT_TRUE(writeGridWorkbook(path, report, &error)) << error;
    auto expected = kHeader;
    expected.insert(expected.end(), silentRows.begin(), silentRows.end());
    // The link is not shown yet, so there are no E or F columns, and row 5 keeps "Host not
    // response".
    EXPECT_EQ(readBack(path), expected);

    // The same report with the link shown gains E4 and F4. Row 6 has no hardware address, so no E6
    // or F6 cells appear.
    report.link.shown = true;
    ASSERT_TRUE(writeGridWorkbook(path, report, &error)) << error;
    EXPECT_EQ(readBack(path), linkRows);
}

TEST_F(GridWorkbook, existingFile_isReplaced)
{
    {
        // The inner scope closes the stream, so "not a workbook" is on disk before write replaces
        // it.
        std::ofstream(path) << "not a workbook";
    }
    slots[1] = kAnswered;
    ASSERT_TRUE(write(1, 1));
    auto expected = kHeader;
    expected.insert(expected.end(),
                    {cell("B5", "10.0.0.1"), cell("C5", "7"), cell("D5", "gw.lab")});
    EXPECT_EQ(readBack(path), expected);
}

TEST_F(GridWorkbook, missingFolder_failsNamingTheFile)
{
    // The parent folder does not exist. The write must fail, name the full path in its error and
    // create no folder.
    path = (dir / "gone" / "grid.xlsx").string();
    std::string error;
    EXPECT_FALSE(write(1, 1, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

// The zip cannot be completed (file size limit): the old file stays, no half file is left.
TEST_F(GridWorkbook, failedWrite_leavesTheExistingFileAndNoHalfFile)
{
    {
        std::ofstream(path) << "old";
    }
    // 256 rows with 200-character names make the zip far larger than the 2048-byte limit set
    // below.
    for (int s = 0; s <= 255; ++s)
        slots[s] = {"10.0.0." + std::to_string(s), std::string(200, 'n'), s, 0};

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which would kill the test. With the signal ignored,
    // the write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = write(0, 255, &error);
    // The limit and the handler are restored right after the write, before anything else in the
    // test writes files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The old contents must survive intact, and the entries check below shows that no partial file
    // remains.
    EXPECT_EQ(content, "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"grid.xlsx"});
}

// A normal user's read-only workbook is refused, never replaced; a replaced one keeps its
// mode.
TEST_F(GridWorkbook, readOnlyTarget_isRefusedAndAReplacedOneKeepsItsMode)
{
    using tessaly::testing::kNobody;
    ::chmod(dir.c_str(), 0755);
    // Root passes every permission check, so as root the folder and the file are given to kNobody
    // and the write runs through runWithoutRoot.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    }
    // 0444 is read-only even for the owner; 0600 lets the owner write.
    for (const mode_t mode : {0444, 0600}) {
        std::ofstream(path) << "old";
        ::chmod(path.c_str(), mode);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        }
        // The lambda returns "written" on success, else the error text, so both outcomes compare
        // as one string.
        const auto result = tessaly::testing::runWithoutRoot([&] {
            std::string error;
            return write(1, 1, &error) ? std::string("written") : error;
        });
        if (mode == 0444) {
            EXPECT_EQ(result, "Could not write the workbook \"" + path +
                                  "\": it is read-only (Permission denied)");
            EXPECT_EQ(tessaly::testing::readText(path), "old");
        } else {
            EXPECT_EQ(result, "written");
            // An xlsx file is a zip archive, and a zip archive begins with "PK".
            EXPECT_TRUE(tessaly::testing::readText(path).starts_with("PK")) << "a zip file";
        }
        // Holds in both cases: the refused file stays 0444, and the replaced one keeps 0600 rather
        // than getting a new file's default mode.
        EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(mode));
        EXPECT_EQ(entries(), std::vector<std::string>{"grid.xlsx"});
    }
}

} // namespace
