// tessaly-scan: arguments, usage, the slots a scan uses and what it prints.

#include "clitest.h"
#include "common/vendors.h"
#include "support/tempdir.h"

#include "cli/options.h"

#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "probe/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <variant>
#include <vector>

using clitest::CliRun;
using clitest::runCli;
using tessaly::PingResult;
using tessaly::PingResults;

namespace {

// Splits text into lines on '\n' and each line into fields at every tab, so a printed table
// becomes rows of cells. "a\t\tb" gives {"a", "", "b"}, a trailing tab gives a trailing empty
// field, and an empty line gives one empty field.
std::vector<std::vector<std::string>> table(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const auto tab = line.find('\t', start);
            // When no tab is left, tab is npos and tab - start is still huge, so substr takes the
            // rest of the line as the last field.
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

// The header row a scan prints first. The tests below read column 2 of a row as its error code and
// column 3 as its hostname.
const std::vector<std::string> kHeader{"host", "time", "error", "hostname"};

// Marks a slot so that a test can see whether anything cleared or filled it.
void mark(int slot)
{
    // Writes a result whose host is "marker" into the shared PingResults singleton. Anything the
    // command line publishes to or clears from that slot replaces the host, which stillMarked
    // detects.
    PingResults::instance().publish(slot, PingResult{"marker", "", 0, 0});
}

bool stillMarked(int slot)
{
    // True only while the slot still holds the host that mark() put there.
    return PingResults::instance().read(slot).host == "marker";
}

} // namespace

// Each refused command line must exit with status 2, print nothing on stdout, print exactly the
// expected stderr and leave no worker running. Slots 1, 3, 5 and 9 are marked before the cases and
// checked after all of them, so no refused run may publish into or clear the window's slots.
TEST(ScanCli, badArguments_exit2WithAMessageAndNothingSent)
{
    // 258 networks of 255 hosts: 65790 addresses, one network more than a run probes.
    std::string networks = "127.0.0";
    // i runs from 1 to 257 and names 127.(i/256).(i%256): i=1 gives 127.0.1, i=256 gives 127.1.0
    // and i=257 gives 127.1.1. With the leading 127.0.0 that makes 258 networks.
    for (int i = 1; i < 258; ++i)
        networks += ",127." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    // Appended to usage errors only. Malformed targets, octet errors and range input errors end
    // without it, so each case pins whether its message carries the pointer.
    const std::string tryHelp = "Try 'tessaly-scan --help' for more information.\n";
    // args holds the arguments after the program's name; runCli supplies the program itself.
    struct Case
    {
        std::vector<std::string> args;
        std::string message; // the whole of stderr, after the program's name
    };
    // Addresses are loopback ones, so that even a parser that wrongly accepts them would
    // probe nothing outside this machine.
    const Case cases[] = {
        {{}, "no target given\n" + tryHelp},
        {{"127.0.0"},
         "'127.0.0' is not an address A.B.C.D, a range A.B.C.D-E or a block A.B.C.D/N\n"},
        {{"127.0.0.1.1"},
         "'127.0.0.1.1' is not an address A.B.C.D, a range A.B.C.D-E or a block A.B.C.D/N\n"},
        {{"127..0.1"},
         "'127..0.1' is not an address A.B.C.D, a range A.B.C.D-E or a block A.B.C.D/N\n"},
        {{"127.0.0.x"},
         "'127.0.0.x' is not an address A.B.C.D, a range A.B.C.D-E or a block A.B.C.D/N\n"},
        {{"127.0.0.4-"},
         "'127.0.0.4-' is not an address A.B.C.D, a range A.B.C.D-E or a block A.B.C.D/N\n"},
        {{"127.0.0.4-5-6"},
         "'127.0.0.4-5-6' is not an address A.B.C.D, a range A.B.C.D-E or a block A.B.C.D/N\n"},
        {{"127.0.0.+5"},
         "'127.0.0.+5' is not an address A.B.C.D, a range A.B.C.D-E or a block A.B.C.D/N\n"},
        {{"127.0.0.256"}, "octet '256' in '127.0.0.256' is above 255\n"},
        {{"127.0.0.1-1000"}, "octet '1000' in '127.0.0.1-1000' is above 255\n"},
        {{"127.0.0.05"},
         "octet '05' in '127.0.0.05' has a leading zero; write octets in plain decimal (5)\n"},
        {{"127.0.0.1-09"},
         "octet '09' in '127.0.0.1-09' has a leading zero; write octets in plain decimal (9)\n"},
        {{"--bogus", "127.0.0.1"}, "unknown option '--bogus'\n" + tryHelp},
        {{"-n", "127.0.0.1"}, "unknown option '-n'\n" + tryHelp},
        {{"--names=yes", "127.0.0.1"}, "option --names takes no value\n" + tryHelp},
        {{"127.0.0.0/15"},
         "the prefix length in '127.0.0.0/15' must be a number from 16 to 32 (a /16 holds 65536 "
         "addresses, the most one run probes)\n"},
        {{"127.0.0.0/33"},
         "the prefix length in '127.0.0.0/33' must be a number from 16 to 32 (a /16 holds 65536 "
         "addresses, the most one run probes)\n"},
        {{"127.0.0.0/024"},
         "the prefix length in '127.0.0.0/024' must be a number from 16 to 32 (a /16 holds 65536 "
         "addresses, the most one run probes)\n"},
        {{"127.0.0.0/"},
         "the prefix length in '127.0.0.0/' must be a number from 16 to 32 (a /16 holds 65536 "
         "addresses, the most one run probes)\n"},
        {{"127.0.0.1-3/24"},
         "'127.0.0.1-3/24' is not an address A.B.C.D, a range A.B.C.D-E or a block A.B.C.D/N\n"},
        {{"127.0.0.0/16", "127.1.0.0"},
         "the targets hold 65537 addresses; one run probes at most 65536 (a /16)\n" + tryHelp},
        {{"--rate", "100", "127.0.0.1-3"},
         "--rate paces a sweep of a block or several targets; one address or one range is sent all "
         "at once, as the window sends it\n" +
             tryHelp},
        {{"--rate", "100", "--networks", "127.0.0"},
         "--rate paces a sweep; --networks probes one network after the other unless --at-once is "
         "given\n" +
             tryHelp},
        {{"--at-once", "127.0.0.0/24"}, "--at-once goes with --networks\n" + tryHelp},
        {{"--networks", "127.0.0", "127.0.0.1"},
         "give either TARGETs or --networks, not both\n" + tryHelp},
        {{"--networks", networks},
         "--networks lists more than 257 networks of 255 hosts; one run probes at most 65536 "
         "addresses\n" +
             tryHelp},
        {{"--networks", networks, "--at-once"},
         "--networks lists more than 257 networks of 255 hosts; one run probes at most 65536 "
         "addresses\n" +
             tryHelp},
        {{"--changes-only", "127.0.0.1"},
         "--changes-only needs --since FILE, the table to compare with\n" + tryHelp},
        {{"--gone-after", "2", "127.0.0.1"},
         "--gone-after counts the rounds of --watch SECONDS\n" + tryHelp},
        {{"--watch", "1", "--gone-after", "0", "127.0.0.1"},
         "--gone-after takes rounds, a whole number from 1 to 1000, not '0'\n" + tryHelp},
        {{"--watch", "1", "--gone-after", "1001", "127.0.0.1"},
         "--gone-after takes rounds, a whole number from 1 to 1000, not '1001'\n" + tryHelp},
        {{"--format", "xml", "127.0.0.1"},
         "--format takes tsv, csv, json or prometheus, not 'xml'\n" + tryHelp},
        {{"--rate", "0", "127.0.0.0/24"},
         "--rate takes echo requests a second, a whole number from 1 to 1000000, not '0'\n" +
             tryHelp},
        {{"--rate", "1000001", "127.0.0.0/24"},
         "--rate takes echo requests a second, a whole number from 1 to 1000000, not '1000001'\n" +
             tryHelp},
        {{"--rate=050", "127.0.0.0/24"},
         "--rate takes echo requests a second, a whole number from 1 to 1000000, not '050'\n" +
             tryHelp},
        {{"--retries", "11", "127.0.0.0/24"},
         "--retries takes a whole number from 0 to 10, not '11'\n" + tryHelp},
        {{"--retries", "-1", "127.0.0.0/24"},
         "--retries takes a whole number from 0 to 10, not '-1'\n" + tryHelp},
        {{"--retries", "2", "127.0.0.1-3"},
         "--retries is for a sweep of a block or several targets; one address or one range gets "
         "one echo each, as the window sends it\n" +
             tryHelp},
        {{"--retries", "2", "--networks", "127.0.0"},
         "--retries tries a sweep's silent addresses again; --networks probes one network after "
         "the other unless --at-once is given\n" +
             tryHelp},
        {{"--retries", "2", "::1"},
         "--retries does not go with IPv6 TARGETs, which are probed one by one\n" + tryHelp},
        {{"--watch", "0", "127.0.0.1"},
         "--watch takes seconds, a whole number from 1 to 3600, not '0'\n" + tryHelp},
        {{"--watch", "3601", "127.0.0.1"},
         "--watch takes seconds, a whole number from 1 to 3600, not '3601'\n" + tryHelp},
        {{"--watch", "1.5", "127.0.0.1"},
         "--watch takes seconds, a whole number from 1 to 3600, not '1.5'\n" + tryHelp},
        // The window's words, then the reason the window shows below them.
        {{"127.0.0.5-5"},
         "IP range input error: in '127.0.0.5-5' the last octet 5 is the same as the first: a "
         "range needs a last octet above its first\n"},
        {{"127.0.0.1", "127.0.0.5-5"},
         "IP range input error: in '127.0.0.5-5' the last octet 5 is the same as the first: a "
         "range needs a last octet above its first\n"},
        {{"127.0.0.9-3"},
         "IP range input error: in '127.0.0.9-3' the last octet 3 is below the first 9\n"},
        {{"--names", "127.0.0.1", "--names"}, "option --names is given more than once\n" + tryHelp},
        // (Folders that do not exist: even a parser that let these through writes nothing.)
        {{"--report=/nonexistent/a.htm", "--report", "/nonexistent/b.htm", "127.0.0.1"},
         "option --report is given more than once\n" + tryHelp},
        {{"--xlsx", "/nonexistent/a.xlsx", "--xlsx", "/nonexistent/b.xlsx", "127.0.0.1"},
         "option --xlsx is given more than once\n" + tryHelp},
        {{"--report", "/nonexistent/same", "--xlsx", "/nonexistent/same", "127.0.0.1"},
         "--report and --xlsx name the same file '/nonexistent/same'; one would overwrite the "
         "other\n" +
             tryHelp},
    };
    // Marked before any case runs, so a write by any one case shows up in the check after the
    // loop.
    for (int slot : {1, 3, 5, 9}) {
        mark(slot);
    }
    // Cases run in order, and the marks are not restored between them.
    for (const Case& c : cases) {
        // Space-joined arguments for SCOPED_TRACE, so a failing expectation names the command line
        // that caused it.
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const CliRun run = runCli(c.args);
        // 2 is the status for a bad command line. The help test below expects 0 for --help.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tessaly-scan: " + c.message);
        // A refused command line must not leave probe workers running, even briefly.
        EXPECT_EQ(tessaly::runningWorkers(), 0);
    }
    // Only slots 1, 3, 5 and 9 were marked, so only they are checked.
    for (int slot : {1, 3, 5, 9}) {
        EXPECT_TRUE(stillMarked(slot)) << "slot " << slot << " was touched";
    }
}

// An empty value is told in one of two ways. Options that need a file name or a network list say
// what is missing. Options whose value is judged as a whole quote the empty value like any bad
// one. Every expected message here gets a newline and the help pointer appended.
TEST(ScanCli, emptyValue_namesWhatTheOptionNeeds)
{
    const std::string tryHelp = "Try 'tessaly-scan --help' for more information.\n";
    struct Case
    {
        std::vector<std::string> args;
        std::string message; // the whole of stderr
    };
    const Case cases[] = {
        {{"--targets-from=", "127.0.0.1"}, "option --targets-from needs a file name"},
        {{"--xlsx", "", "127.0.0.1"}, "option --xlsx needs a file name"},
        {{"--report=", "127.0.0.1"}, "option --report needs a file name"},
        {{"--since", "", "127.0.0.1"}, "option --since needs a file name"},
        {{"--networks="}, "option --networks needs a list of networks A.B.C"},
        // Options whose value is judged as a whole tell an empty one as any other.
        {{"--format=", "127.0.0.1"}, "--format takes tsv, csv, json or prometheus, not ''"},
        {{"--rate=", "127.0.0.0/24"},
         "--rate takes echo requests a second, a whole number from 1 to 1000000, not ''"},
        {{"--watch", "", "127.0.0.1"},
         "--watch takes seconds, a whole number from 1 to 3600, not ''"},
        // Twice is told before empty.
        {{"--report", "/nonexistent/a.htm", "--report=", "127.0.0.1"},
         "option --report is given more than once"},
    };
    for (const Case& c : cases) {
        // Only the first argument is traced. It differs between all cases here, counting
        // "--report" and "--report=" as different.
        SCOPED_TRACE(c.args.front());
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        // Unlike the table above, every message here is followed by the help pointer.
        EXPECT_EQ(run.err, "tessaly-scan: " + c.message + "\n" + tryHelp);
    }
}

TEST(ScanCli, noTarget_isOneLineAndAPointerToHelp)
{
    // An option alone still counts as no target and gives the same two-line refusal.
    const CliRun run = runCli({"--names"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "tessaly-scan: no target given\n"
                       "Try 'tessaly-scan --help' for more information.\n");
}

// --help, -h and --help after a target all print usage with status 0 and nothing on stderr. Slot 1
// stays marked, so help wins over a target and nothing is probed. help keeps the last run's output
// for the layout checks.
TEST(ScanCli, help_printsUsageAndScansNothing)
{
    mark(1);
    std::string help;
    for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                             std::vector<std::string>{"127.0.0.1", "--help"}}) {
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("Usage: tessaly-scan"), std::string::npos) << run.out;
        help = run.out;
    }
    EXPECT_TRUE(stillMarked(1));

    // Every option in one column layout: its description starts at the same column, on
    // the option's own line or, for a long option, the next one; no line is wider than 79.
    std::istringstream lines(help);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        // Every help line, usage and footer included, must fit in 79 columns.
        EXPECT_LE(line.size(), 79u) << line;
        all.push_back(line);
    }
    // Option lines are searched from "Options:" on, so the usage line at the top cannot match an
    // option name.
    const auto options = std::find(all.begin(), all.end(), "Options:");
    ASSERT_NE(options, all.end());
    std::size_t column = 0;
    // This list must name every option the help shows. Each one's description must start at the
    // column the first option's description starts at.
    for (const char* option :
         {"--names", "--report FILE", "--xlsx FILE", "--networks A.B.C[,A.B.C...]", "--at-once",
          "--targets-from FILE", "--format tsv|csv|json|prometheus", "--rate PACKETS_PER_SECOND",
          "--since FILE", "--changes-only", "--watch SECONDS", "--textfile FILE",
          "--label KEY=VALUE", "--metrics-all-addresses", "--vendors DIR", "--quiet", "-h, --help", "--version"}) {
        // An option's line either holds the option followed by a space, with the description on
        // the same line, or ends with the option, with the description on the next line.
        const auto at = std::find_if(options, all.end(), [&](const std::string& l) {
            return l.find(std::string(option) + " ") != std::string::npos ||
                   (l.size() > std::strlen(option) &&
                    l.compare(l.size() - std::strlen(option), std::string::npos, option) == 0);
        });
        ASSERT_NE(at, all.end()) << option;
        // end is the index just past the option's text. It equals the line's length only when the
        // option ends its line.
        const std::size_t end = at->find(option) + std::strlen(option);
        // If the option ends its line, the description is read from the following line, which is
        // assumed to exist.
        const std::string& text = end == at->size() ? *(at + 1) : *at;
        // On the following line the search starts at column 0, and on the option's own line just
        // after the option. Either way start is the description's first column.
        const std::size_t start = text.find_first_not_of(' ', end == at->size() ? 0 : end);
        // The first option fixes the column. If "--names" has its description at column 30, every
        // later option must also have its description at column 30.
        if (column == 0)
            column = start;
        EXPECT_EQ(start, column) << option;
    }

    // The codes the table prints and the exit statuses, each on a line of its own.
    for (const char* row : {"  0 ", "  11010 ", "  11003 ", "  11002 ", "  11018 ", "  10013 ",
                            "  1 ", "  2 ", "  3 ", "  4 "}) {
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& l) {
            // rfind(row, 0) can only match at position 0, so this is a prefix test.
            return l.rfind(row, 0) == 0;
        })) << row;
    }
}

// What the help, the manual page and the README say of a sweep's pace and length is what
// the sweep does: a first burst of 256 and then 200 a second, so that a /16 takes minutes;
// no promise of one echo time-out, and no word of the program's insides.
TEST(ScanCli, helpManualAndReadme_tellTheSweepsPaceAndLength)
{
    // The constants are checked first, so a change to the burst or the rate fails here rather than
    // as a puzzling text mismatch below.
    ASSERT_EQ(tessaly::kSweepBurst, 256);
    ASSERT_EQ(tessaly::kDefaultSweepRate, 200);
    // Turns newlines into spaces and collapses runs of spaces into one, so phrases wrapped across
    // lines still match. "a\n  b" becomes "a b".
    const auto flat = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::string out;
        for (const char c : text) {
            if (c != ' ' || out.empty() || out.back() != ' ')
                out += c;
        }
        return out;
    };
    // Reads a file under TESSALY_SOURCE_DIR. A missing file reads as empty text, which the size
    // check at 355 catches.
    const auto fileText = [](const std::string& path) {
        std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/" + path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const CliRun help = runCli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    struct Text
    {
        const char* name;
        std::string text;
        const char* slash16; // how it writes the length of a /16
    };
    // Each text writes the half and the thousands in its own way: the help in plain ASCII, the
    // manual page with a roff escape, and the README with a single character and a comma. 65536 -
    // 256 = 65280 requests after the first burst, and at 200 a second that is 326.4 seconds.
    const Text texts[] = {
        {"--help", flat(help.out), "5 1/2 minutes (65280 requests at 200 a second"},
        {"tessaly-scan.1", flat(fileText("cli/tessaly-scan.1")),
         "5\\(12 minutes (65280 requests at 200 a second"},
        {"README.md", flat(fileText("README.md")), "5½ minutes (65,280 requests at 200 a second"},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        // Without this, an empty or unread text would pass the find == npos check at 364 on its
        // own.
        ASSERT_GT(t.text.size(), 1000u);
        EXPECT_NE(t.text.find("first burst of 256, then 200 a second"), std::string::npos);
        EXPECT_NE(t.text.find("silent /24 that is not loopback about 7 seconds after it starts"),
                  std::string::npos);
        // The silent are tried again, three times unless --retries says otherwise.
        EXPECT_NE(t.text.find("still silent after its 5 seconds is tried again, up to"),
                  std::string::npos);
        // The default retry count that the comment above names.
        EXPECT_NE(t.text.find("(default 3"), std::string::npos);
        EXPECT_NE(t.text.find(t.slash16), std::string::npos);
        // The texts must not promise that the sweep ends within one echo time-out.
        EXPECT_EQ(t.text.find("within about one echo time-out"), std::string::npos);
    }
    // Checked on the help alone: the word "slot" belongs to the program's insides.
    EXPECT_EQ(help.out.find("slot"), std::string::npos) << help.out;
}

// The manual page as man shows it: every double quote it prints is closed within its
// paragraph (roff takes a quote inside a macro's argument for the end of that argument, and
// "KEY=\"VALUE" came out with the closing one lost).
TEST(ScanCli, manualPage_closesEveryQuoteItShows)
{
    // Each paragraph on one line; groff is bounded by a time of its own.
    const std::string command = "timeout 60 groff -man -Tutf8 -rLL=5000n -P-cbou " +
                                std::string(TESSALY_SOURCE_DIR) + "/cli/tessaly-scan.1 2>&1";
    // The command's stderr is merged into the pipe, so groff's warnings show up in the page text
    // printed when an assertion fails.
    std::FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string page;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        page.append(buffer, n);
    // pclose returns the shell's wait status. A nonzero status means groff failed or the timeout
    // ended it.
    ASSERT_EQ(::pclose(out), 0) << page;
    // A page this short means groff printed an error rather than the manual.
    ASSERT_GT(page.size(), 10000u);
    // The quoted label must come out with both quotes. This is the text the header comment says
    // lost its closing one.
    EXPECT_NE(page.find("Add the label KEY=\"VALUE\" to every series"), std::string::npos);
    std::istringstream lines(page);
    // Because the line length makes each paragraph a single output line, an odd count of quotes on
    // a line means a quote left open in that paragraph.
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << line;
}

TEST(ScanCli, version_printsTheProgramAndItsVersion)
{
    // Without --vendors, the version line names the system registry as registryText renders it.
    const CliRun run = runCli({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "tessaly-scan (Velquin Tessaly) 3.6\nMakers of hardware addresses: " +
                           tessaly::registryText(tessaly::systemRegistry()) + "\n");
    EXPECT_EQ(run.err, "");

    // --vendors names the copy read, before --version or after it.
    testkit::TempDir dir;
    // Without a usable folder, the vendors files below could not be written.
    ASSERT_TRUE(dir.isValid());
    // A one-line oui.csv is enough for the folder to be taken as the makers' copy.
    std::ofstream(dir.file("oui.csv")) << "MA-L,B827EB,Raspberry Pi Foundation,GB\n";
    // The version output shows the contents of .lastupdate as the fetched date.
    std::ofstream(dir.file(".lastupdate")) << "1717200000\n";
    const std::string folder = dir.path().string();
    // The three orders show that --vendors is applied whether it comes before --version or after
    // it, and in both the separate and the = form.
    for (const auto& args : {std::vector<std::string>{"--vendors", folder, "--version"},
                             std::vector<std::string>{"--version", "--vendors", folder},
                             std::vector<std::string>{"--version", "--vendors=" + folder}}) {
        const CliRun other = runCli(args);
        EXPECT_EQ(other.exitCode, 0);
        EXPECT_EQ(other.out, "tessaly-scan (Velquin Tessaly) 3.6\nMakers of hardware addresses: " +
                                 folder + ", fetched 2024-06-01\n");
    }
}

// What the user typed comes back quoted so a terminal shows it as text: no control
// character reaches the terminal, and a huge argument is told by its beginning.
TEST(ScanCli, badArgumentsAreQuotedSafelyAndShortened)
{
    struct Case
    {
        std::string arg;
        std::string shown;
    };
    // 100000 bytes, far past any shown length. The expected text shows its first 60 bytes followed
    // by its full size.
    const std::string huge(100 * 1000, '7');
    const Case cases[] = {
        {"127.0.0.\x1b[2J", "'127.0.0.\\x1b[2J'"},
        {"127.0.0.1\n127.0.0.2", "'127.0.0.1\\n127.0.0.2'"},
        {"127.0.0.\t\r", "'127.0.0.\\t\\r'"},
        {"127.0.0.\xc2\x9b"
         "31m",
         "'127.0.0.\\xc2\\x9b31m'"}, // C1 CSI in UTF-8
        {"127.0.0.\x9b"
         "31m",
         "'127.0.0.\\x9b31m'"}, // and as one byte
        {"127.0.0.\xff", "'127.0.0.\\xff'"},
        {"127.0.0.\xc3\xbc", "'127.0.0.\xc3\xbc'"}, // a printable character stays
        {"it's\\", "'it\\'s\\\\'"},
        {huge, "'" + std::string(60, '7') + "'... (100000 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const CliRun run = runCli({c.arg});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
        // Whatever the input's length, the whole message stays short, which proves the truncation.
        EXPECT_LT(run.err.size(), 300u);
        // No byte that the inputs carried raw (0x7f, 0x9b, 0xff or anything below 0x20) may appear
        // in stderr, except the message's own newlines.
        for (const char ch : run.err) {
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_TRUE(ch == '\n' ||
                        (byte >= 0x20 && byte != 0x7f && byte != 0x9b && byte != 0xff))
                << "raw byte " << int(byte);
        }
    }
    // Options and their values are shown the same way.
    const CliRun unknown = runCli({"--" + huge, "127.0.0.1"});
    EXPECT_NE(unknown.err.find("(100002 bytes)"), std::string::npos) << unknown.err;
    EXPECT_LT(unknown.err.size(), 300u);
    // A value given to --names is refused without being echoed, so its control bytes never reach
    // stderr.
    const CliRun named = runCli({"--names=\x1b]0;x\x07", "127.0.0.1"});
    EXPECT_EQ(named.err, "tessaly-scan: option --names takes no value\n"
                         "Try 'tessaly-scan --help' for more information.\n");
}

// Every TARGET is swept; the window's slots are the window's own, and a scan of
// tessaly-scan leaves them alone.
TEST(ScanCli, singleAddress_oneRowWhateverItsLastOctet)
{
    TESSALY_REQUIRE_LAB();
    // Slot 200 matches the address's last octet. A run that stored its result in the slot numbered
    // by the last octet would clear it.
    mark(1);
    mark(200);
    const CliRun run = runCli({"127.0.0.200"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = table(run.out);
    // The header plus exactly one row.
    ASSERT_EQ(rows.size(), 2u) << run.out;
    EXPECT_EQ(rows[0], kHeader);
    ASSERT_EQ(rows[1].size(), 4u);
    EXPECT_EQ(rows[1][0], "127.0.0.200");
    // Error code 0, and an empty hostname because --names is not given.
    EXPECT_EQ(rows[1][2], "0");
    EXPECT_EQ(rows[1][3], "");
    EXPECT_TRUE(stillMarked(1));
    EXPECT_TRUE(stillMarked(200));
}

// --retries at its bounds sweeps as any run does: one row per address.
TEST(ScanCli, retriesAtTheirBounds_oneRowPerAddress)
{
    TESSALY_REQUIRE_LAB();
    // 0 and 10 are the two ends of the range --retries accepts.
    for (const char* retries : {"0", "10"}) {
        SCOPED_TRACE(retries);
        // A /30 holds .0 to .3, so a full run prints the header and 4 rows.
        const CliRun run = runCli({"--retries", retries, "127.0.0.0/30"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto rows = table(run.out);
        ASSERT_EQ(rows.size(), 5u) << run.out;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            // Row i holds 127.0.0.(i-1): row 1 is .0 and row 4 is .3.
            EXPECT_EQ(rows[i][0], "127.0.0." + std::to_string(i - 1));
            EXPECT_EQ(rows[i][2], "0");
        }
    }
}

TEST(ScanCli, range_oneLinePerAddressInAscendingOrder)
{
    TESSALY_REQUIRE_LAB();
    // Slots 0 to 4 are the last octets of the range, so a run that wrote into them would be
    // caught.
    for (int n = 0; n <= 4; ++n)
        mark(n);
    // --names can change the shared hostname-check flag, so it is saved and put back to keep the
    // next tests unaffected.
    const bool flagBefore = tessaly::checkHostname();
    const CliRun run = runCli({"--names", "127.0.0.0-4"});
    tessaly::setCheckHostname(flagBefore);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = table(run.out);
    // The hostname expected for each address. Backquotes, ampersands, angle brackets and quotes
    // come out verbatim in the table, with no escaping.
    const char* names[] = {"Can`t do this", "localhost", "gw.lab",
                           "a-very-long-host-name-for-cutting.lab", "amp&lt<q\">.lab"};
    ASSERT_EQ(rows.size(), 6u) << run.out;
    EXPECT_EQ(rows[0], kHeader);
    for (int n = 0; n <= 4; ++n) {
        const auto& row = rows[static_cast<std::size_t>(n) + 1];
        ASSERT_EQ(row.size(), 4u) << run.out;
        EXPECT_EQ(row[0], "127.0.0." + std::to_string(n)); // slot 0 included, plain decimal
        // The time column must parse as a number and be at least 0.
        EXPECT_GE(std::stoi(row[1]), 0);
        EXPECT_EQ(row[2], "0");
        EXPECT_EQ(row[3], names[n]);
        EXPECT_TRUE(stillMarked(n)); // swept, not probed into the window's slots
    }
    // The summary goes to stderr and leaves stdout a plain table.
    EXPECT_NE(run.err.find("5 scanned, 5 answered"), std::string::npos) << run.err;
}

TEST(ScanCli, failedProbesArePrintedWithTheirCodes_exitStill0)
{
    TESSALY_REQUIRE_LAB();
    // A range of three addresses, .8 to .10, expected to fail to answer.
    const CliRun run = runCli({"10.3.3.8-10"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = table(run.out);
    // The header and three rows. The run still exits with 0, because failed probes are results,
    // not errors.
    ASSERT_EQ(rows.size(), 4u) << run.out;
    for (int i = 1; i <= 3; ++i) {
        // Row i holds 10.3.3.(7+i): i=1 gives .8 and i=3 gives .10.
        const auto& row = rows[static_cast<std::size_t>(i)];
        EXPECT_EQ(row,
                  (std::vector<std::string>{"10.3.3." + std::to_string(7 + i), "0", "11003", ""}));
    }
    // The stderr summary counts the failures by code, with each code's name.
    EXPECT_NE(run.err.find("3 Destination host unreachable (11003)"), std::string::npos) << run.err;
    // A failure to reach a host must not be reported as a missing permission.
    EXPECT_EQ(run.err.find("ping_group_range"), std::string::npos) << "no permission problem here";
}

// Every count the command line limits, exactly at its limit (taken) and one past it
// (refused, with the whole message a user reads).
TEST(ScanCli, limits_atTheLimitTakenOnePastRefused)
{
    // The same naming as above. 257 networks hold 257 × 255 = 65535 addresses and are taken; 258
    // hold 65790 and are refused.
    const auto networks = [](int count) {
        std::string text = "127.0.0";
        for (int i = 1; i < count; ++i)
            text += ",127." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        return text;
    };
    // fd00::1 up to fd00::count, written in hex, so 256 ends at fd00::100.
    const auto ipv6 = [](int count) {
        std::vector<std::string> targets;
        for (int i = 1; i <= count; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "fd00::%x", i);
            targets.push_back(text);
        }
        return targets;
    };
    const std::string tryHelp = "Try 'tessaly-scan --help' for more information.\n";
    struct Case
    {
        const char* name;
        std::vector<std::string> atLimit;
        std::vector<std::string> pastLimit;
        std::string message; // the whole of it
    };
    const Case cases[] = {
        {"--rate",
         {"--rate", "1000000", "127.0.0.0/24"},
         {"--rate", "1000001", "127.0.0.0/24"},
         "--rate takes echo requests a second, a whole number from 1 to 1000000, not "
         "'1000001'\n"},
        {"--watch",
         {"--watch", "3600", "127.0.0.1"},
         {"--watch", "3601", "127.0.0.1"},
         "--watch takes seconds, a whole number from 1 to 3600, not '3601'\n"},
        {"--wait",
         {"--wait", "5000", "fd00::1"},
         {"--wait", "5001", "fd00::1"},
         "--wait takes milliseconds, a whole number from 1 to 5000, not '5001'\n"},
        {"addresses",
         {"127.0.0.0/16"},
         {"127.0.0.0/16", "127.1.0.0"},
         "the targets hold 65537 addresses; one run probes at most 65536 (a /16)\n"},
        {"--networks",
         {"--networks", networks(257)},
         {"--networks", networks(258)},
         "--networks lists more than 257 networks of 255 hosts; one run probes at most 65536 "
         "addresses\n"},
        {"IPv6 targets", ipv6(256), ipv6(257),
         "more than 256 IPv6 TARGETs; each is probed by a thread of its own\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool past : {false, true}) {
            const std::vector<std::string>& args = past ? c.pastLimit : c.atLimit;
            // parseArguments expects a full argv, so the program's name goes first.
            std::vector<const char*> argv{"tessaly-scan"};
            for (const auto& a : args)
                argv.push_back(a.c_str());
            std::istringstream in;
            // The result holds either CliOptions, when the parse was accepted, or Stop, with a
            // status and a message.
            const auto parsed =
                tessaly::cli::parseArguments(static_cast<int>(argv.size()), argv.data(), in);
            if (!past) {
                EXPECT_TRUE(std::holds_alternative<tessaly::cli::CliOptions>(parsed))
                    << std::get<tessaly::cli::Stop>(parsed).message;
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<tessaly::cli::Stop>(parsed));
            const auto& stop = std::get<tessaly::cli::Stop>(parsed);
            EXPECT_EQ(stop.exitCode, 2);
            // Stop's message lacks the "tessaly-scan: " prefix that the program adds on stderr,
            // but it already ends with the help pointer.
            EXPECT_EQ(stop.message, c.message + tryHelp);
        }
    }
}

TEST(ScanCli, asAProcess_resultsOnStdoutMessagesOnStderr)
{
    TESSALY_REQUIRE_LAB();
    // Runs a shell command and returns its captured output. The raw wait status goes out through
    // status.
    auto capture = [](const std::string& command, int& status) {
        auto run = testkit::runShell(command);
        status = run.status;
        return run.output;
    };
    int status = 0;
    const std::string out =
        capture(std::string(TESSALY_SCAN_PATH) + " 127.0.0.9 2>/dev/null", status);
    // status is a wait status and is decoded with the wait macros, not compared directly.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto rows = table(out);
    ASSERT_EQ(rows.size(), 2u) << out;
    EXPECT_EQ(rows[0], kHeader);
    EXPECT_EQ(rows[1][0], "127.0.0.9");

    const std::string err =
        capture(std::string(TESSALY_SCAN_PATH) + " 127.0.0.1-0 2>&1 >/dev/null", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(err.find("IP range input error"), std::string::npos) << err;
}
