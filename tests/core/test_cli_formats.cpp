// tessaly-scan's table formats, the change column against an earlier run's table, and the
// reading of that table.

#include "clitest.h"

#include "cli/argtext.h"
#include "cli/tableformat.h"
#include "probe/pingthread.h"
#include "probe/sweep.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

using clitest::CliRun;
using clitest::runCli;
using tessaly::Change;
using tessaly::HostState;
using tessaly::PingResult;
using tessaly::TableFormat;

namespace {

// Feeds the text to readEarlierTable as if it were a file named old.tsv. That name is the prefix
// of every refusal message, which is why the expected messages below start with "old.tsv:". The
// result holds either the hosts read or the message, never both.
std::variant<std::vector<HostState>, std::string> readTable(const std::string& text)
{
    std::istringstream in(text);
    return tessaly::readEarlierTable(in, "old.tsv");
}

// Splits on line feeds with getline. A final line feed adds no empty element, and a carriage
// return would stay on its line.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

} // namespace

// Tests csvField and jsonString on their own, before any row is built around them.
TEST(CliFormats, fieldsAreQuotedAndEscaped)
{
    // In these cases a field is put between quotes when it holds a quote, a comma or a line feed,
    // and each quote inside is doubled: amp&lt<q">.lab becomes "amp&lt<q"">.lab". Plain text and
    // the empty text stay bare, so an empty field is just two separators side by side.
    const std::pair<std::string, std::string> csv[] = {
        {"gw.lab", "gw.lab"},
        {"amp&lt<q\">.lab", "\"amp&lt<q\"\">.lab\""},
        {"a,b", "\"a,b\""},
        {"two\nlines", "\"two\nlines\""},
        {"", ""},
    };
    for (const auto& [text, field] : csv)
        EXPECT_EQ(tessaly::csvField(text), field) << text;
    const std::pair<std::string, std::string> json[] = {
        {"amp&lt<q\">.lab", "\"amp&lt<q\\\">.lab\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\there\x1b", "\"tab\\u0009here\\u001b\""},
        {"\xc3\xbc", "\"\xc3\xbc\""}, // UTF-8 stays
        // A byte that is not UTF-8 is the text \xHH, as every format shows it; it never
        // becomes the Latin-1 character of the byte, which would change the name.
        {"\xff\xc3", "\"\\\\xff\\\\xc3\""},
        {"del\x7f nel\xc2\x85", "\"del\\u007f nel\\u0085\""}, // DEL and C1 escaped too
    };
    for (const auto& [text, string] : json)
        EXPECT_EQ(tessaly::jsonString(text), string) << text;
}

// Names of every kind a name server or a hosts file may give: each format shows the same
// text, with no control character and no broken UTF-8 left, a csv field a spreadsheet
// would run is neutralised, and --since reads the tables back to the same hosts.
TEST(CliFormats, hostNamesOfEveryKind_shownAlikeInEveryFormatAndReadBack)
{
    // One name per case with what it must become. shown is escapedText's result, used whole in tsv
    // and inside the json string. csv differs from shown only in the formula cases listed below.
    struct Case
    {
        const char* what;
        std::string name;
        const char* shown; // in tsv, and the text of the json string
        const char* csv;   // the csv field
    };
    // escapedText writes tab, line feed and carriage return as \t, \n and \r. Other control bytes
    // such as ESC, DEL, and each byte of a sequence that is not valid UTF-8 (overlong, surrogate,
    // cut short, above U+10FFFF, lead bytes F5 to FF) become \xHH. NEL is valid UTF-8 yet is still
    // shown as its two bytes. A backslash is doubled, so the name a\x41 cannot be read as an
    // escaped byte. In csv a name starting with =, +, - or @ gains a leading apostrophe and
    // quotes.
    const Case cases[] = {
        {"plain", "gw.lab", "gw.lab", "gw.lab"},
        {"UTF-8 of 2, 3 and 4 bytes", "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"ESC of a terminal sequence", "\x1b[31mred", "\\x1b[31mred", "\\x1b[31mred"},
        {"DEL", "a\x7f" "b", "a\\x7fb", "a\\x7fb"},
        {"tab, line feed, carriage return", "t\tl\nc\r", "t\\tl\\nc\\r", "t\\tl\\nc\\r"},
        {"C1 control NEL", "a\xc2\x85", "a\\xc2\\x85", "a\\xc2\\x85"},
        {"backslash", "a\\x41", "a\\\\x41", "a\\\\x41"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
        {"overlong of 3 bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80z", "\\xed\\xa0\\x80z", "\\xed\\xa0\\x80z"},
        {"cut at the end", "caf\xc3", "caf\\xc3", "caf\\xc3"},
        {"cut in the middle", "\xe2\x82x", "\\xe2\\x82x", "\\xe2\\x82x"},
        {"stray continuation byte", "\x80" "abc", "\\x80abc", "\\x80abc"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
        {"bytes F5 to FF", "\xf5\xfe\xff", "\\xf5\\xfe\\xff", "\\xf5\\xfe\\xff"},
        {"formula =", "=1+2", "=1+2", "\"'=1+2\""},
        {"formula +", "+1", "+1", "\"'+1\""},
        {"formula -", "-2+3", "-2+3", "\"'-2+3\""},
        {"formula @", "@SUM(A1)", "@SUM(A1)", "\"'@SUM(A1)\""},
        {"formula with a quote and a comma", "=HYPERLINK(\"x\",1)", "=HYPERLINK(\"x\",1)",
         "\"'=HYPERLINK(\"\"x\"\",1)\""},
        {"a tab first", "\t=1", "\\t=1", "\\t=1"},
    };
    // The second argument false leaves the change column out; the header tests below show true
    // adding it. These tables stand for a run without --since.
    std::string tsvTable = tessaly::tableHeader(TableFormat::Tsv, false);
    std::string csvTable = tessaly::tableHeader(TableFormat::Csv, false);
    std::vector<HostState> states;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Time 3 and error 0, which the rows print as 3 and 0. rttMicros 3412 shows as rtt_ms
        // 3.412 in csv and json; tsv has no rtt column.
        PingResult r{"127.0.0." + std::to_string(++n), c.name, 3, 0};
        r.rttMicros = 3412;
        EXPECT_EQ(tessaly::escapedText(c.name), c.shown);
        const std::string tsv = tessaly::tableRow(TableFormat::Tsv, r);
        const std::string csv = tessaly::tableRow(TableFormat::Csv, r);
        const std::string json = tessaly::tableRow(TableFormat::Json, r);
        // tsv has host, time, error and the shown name; csv adds rtt_ms last.
        EXPECT_EQ(tsv, r.host + "\t3\t0\t" + c.shown + "\n");
        EXPECT_EQ(csv, r.host + ",3,0," + c.csv + ",3.412\n");
        // JSON carries the shown text: its backslashes and quotes escaped, nothing else.
        std::string jsonText;
        // Builds the expected json name from the shown text by putting a backslash before each
        // backslash and quote, so the shown \x1b[31mred becomes \\x1b[31mred inside the json
        // string. Nothing else needs escaping, because escapedText already left no control byte.
        for (const char* p = c.shown; *p != '\0'; ++p) {
            if (*p == '\\' || *p == '"')
                jsonText += '\\';
            jsonText += *p;
        }
        EXPECT_EQ(json, "{\"host\":\"" + r.host +
                            "\",\"time\":3,\"rtt_ms\":3.412,\"error\":0,\"errorText\":"
                            "\"Success\",\"hostname\":\"" +
                            jsonText + "\"}\n");
        // Walks every row byte by byte. A byte at 0x20 or above, other than DEL, must begin a
        // valid UTF-8 sequence (utf8Length above zero). A lower byte is accepted only as a tab or
        // as the last byte, the row's line feed. The walk then skips the whole sequence, or one
        // byte when utf8Length gives zero, so continuation bytes are never tested alone.
        for (const std::string& line : {tsv, csv, json}) {
            for (std::size_t i = 0; i < line.size();) {
                const auto byte = static_cast<unsigned char>(line[i]);
                EXPECT_TRUE(byte >= 0x20 && byte != 0x7f ? tessaly::utf8Length(line.substr(i)) > 0
                                                         : byte == '\t' || i + 1 == line.size())
                    << "byte " << i << " of " << line;
                i += std::max<std::size_t>(1, tessaly::utf8Length(line.substr(i)));
            }
        }
        tsvTable += tsv;
        csvTable += csv;
        // Every case has error 0, so each host is read back as answered.
        states.push_back({r.host, true});
    }
    // Reading both tables back shows the escaping keeps the columns apart. A tab inside a name
    // reaches the tsv as \t, and a csv comma or quote stays inside its quoted field.
    for (const std::string& table : {tsvTable, csvTable}) {
        const auto read = readTable(table);
        ASSERT_TRUE(std::holds_alternative<std::vector<HostState>>(read))
            << std::get<std::string>(read);
        EXPECT_EQ(std::get<std::vector<HostState>>(read), states);
    }
}

// An argument is echoed in a message as the tables show a name, between quotes.
TEST(CliFormats, argumentsOfEveryKind_echoedEscaped)
{
    // The argument is put between single quotes. A single quote and a backslash inside gain a
    // backslash. Control bytes, DEL, the bytes C2 9B and bytes of broken UTF-8 become \xHH. Valid
    // UTF-8, such as the Cyrillic word in the last case, stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b]0;title\x07", "'\\x1b]0;title\\x07'"},
        {"x\x7f\xc2\x9b", "'x\\x7f\\xc2\\x9b'"},
        {"a\tb\r\n", "'a\\tb\\r\\n'"},
        {"it's\\", "'it\\'s\\\\'"},
        {"\xc0\xaf\xed\xbf\xbf\xf8", "'\\xc0\\xaf\\xed\\xbf\\xbf\\xf8'"},
        {"\xe2\x82", "'\\xe2\\x82'"},
        {"\xd0\x98\xd0\xbc\xd1\x8f", "'\xd0\x98\xd0\xbc\xd1\x8f'"},
    };
    for (const auto& [argument, shown] : cases) {
        // A bad --format value ends the run with status 2 and nothing on standard output. The
        // message on standard error is only checked for containing the line.
        const CliRun run = runCli({"--format", argument, "127.0.0.1"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("--format takes tsv, csv, json or prometheus, not " + shown + "\n"),
                  std::string::npos)
            << run.err;
    }
}

TEST(CliFormats, rowsAndWatchLinesOfEachFormat)
{
    // The name of answered holds a quote, so csv quotes it and doubles that quote. silent has no
    // name and error 11010, whose text is Request timed out.
    const PingResult answered{"127.0.0.4", "amp&lt<q\">.lab", 0, 0};
    const PingResult silent{"10.2.2.5", "", 0, 11010};
    const Change gone = Change::Gone;
    // Passing a Change adds the change cell last. The empty hostname leaves two tabs side by side
    // before it.
    EXPECT_EQ(tessaly::tableRow(TableFormat::Tsv, silent, &gone), "10.2.2.5\t0\t11010\t\tgone\n");
    EXPECT_EQ(tessaly::tableRow(TableFormat::Csv, answered),
              "127.0.0.4,0,0,\"amp&lt<q\"\">.lab\",0.000\n");
    // In json a host that did not answer has null time, rtt_ms and hostname, and the change comes
    // after hostname.
    EXPECT_EQ(tessaly::tableRow(TableFormat::Json, silent, &gone),
              "{\"host\":\"10.2.2.5\",\"time\":null,\"rtt_ms\":null,\"error\":11010,\"errorText\":"
              "\"Request timed out\",\"hostname\":null,\"change\":\"gone\"}\n");
    // A watch line is text for people in every format but json. It holds the time stamp, the
    // change, the host, then either the reply time in ms or the error text with its code in
    // parentheses, each separated by two spaces. The csv call gives the same layout as tsv.
    EXPECT_EQ(tessaly::watchLine(TableFormat::Tsv, "2026-12-17 05:01:07", Change::New, answered),
              "2026-12-17 05:01:07  new  127.0.0.4  0 ms\n");
    EXPECT_EQ(tessaly::watchLine(TableFormat::Csv, "2026-12-17 05:01:07", Change::Gone, silent),
              "2026-12-17 05:01:07  gone  10.2.2.5  Request timed out (11010)\n");
    // rfind from position 0 matches only at the start, so this checks just the opening of the json
    // object.
    EXPECT_EQ(tessaly::watchLine(TableFormat::Json, "2026-12-17 05:01:07", Change::Gone, silent)
                  .rfind("{\"at\":\"2026-12-17 05:01:07\",\"change\":\"gone\",\"host\":", 0),
              0u);
}

// csv and json are read by programs: no display text in them. A host without a name has
// none (json null), one that did not answer has no time (json null), and rtt_ms is the
// reply time in milliseconds with three decimals. tsv keeps its texts, and --since reads
// the new csv back to the same hosts.
TEST(CliFormats, csvAndJson_nameAndTimeOnlyWhereThereAreSome_rttWithThreeDecimals)
{
    // rttMicros stands beside the result and is copied into r after it, so each case states its
    // reply time on its own.
    struct Case
    {
        const char* what;
        PingResult result;
        std::int32_t rttMicros;
        const char* tsv;
        const char* csv;
        const char* json; // between "host" and "errorText"'s end, and "hostname"
    };
    // The reply time in microseconds is printed as ms with three decimals: 10 gives 0.010 and
    // 4999999 gives 4999.999. The name Can`t do this is kept in tsv, but csv and json show no name
    // for it. A row with a nonzero error has empty time and rtt_ms cells in csv and nulls in json,
    // while tsv still prints 0 for time.
    const Case cases[] = {
        {"named, answered", {"127.0.0.1", "gw.lab", 3, 0}, 3412, "127.0.0.1\t3\t0\tgw.lab",
         "127.0.0.1,3,0,gw.lab,3.412",
         "\"time\":3,\"rtt_ms\":3.412,\"error\":0,\"errorText\":\"Success\",\"hostname\":"
         "\"gw.lab\""},
        {"not looked up, answered in microseconds", {"127.0.0.2", "", 0, 0}, 10,
         "127.0.0.2\t0\t0\t", "127.0.0.2,0,0,,0.010",
         "\"time\":0,\"rtt_ms\":0.010,\"error\":0,\"errorText\":\"Success\",\"hostname\":null"},
        {"no name found, the longest wait", {"127.0.0.3", "Can`t do this", 4999, 0}, 4999999,
         "127.0.0.3\t4999\t0\tCan`t do this", "127.0.0.3,4999,0,,4999.999",
         "\"time\":4999,\"rtt_ms\":4999.999,\"error\":0,\"errorText\":\"Success\","
         "\"hostname\":null"},
        {"did not answer", {"10.2.2.5", "", 0, 11010}, 0, "10.2.2.5\t0\t11010\t",
         "10.2.2.5,,11010,,",
         "\"time\":null,\"rtt_ms\":null,\"error\":11010,\"errorText\":\"Request timed out\","
         "\"hostname\":null"},
        {"unreachable, with a name", {"10.3.3.9", "far.lab", 0, 11003}, 0,
         "10.3.3.9\t0\t11003\tfar.lab", "10.3.3.9,,11003,far.lab,",
         "\"time\":null,\"rtt_ms\":null,\"error\":11003,\"errorText\":\"Destination host "
         "unreachable\",\"hostname\":\"far.lab\""},
    };
    // tsv has no rtt_ms column; csv adds it after hostname.
    EXPECT_EQ(tessaly::tableHeader(TableFormat::Tsv, false), "host\ttime\terror\thostname\n");
    std::string csvTable = tessaly::tableHeader(TableFormat::Csv, false);
    EXPECT_EQ(csvTable, "host,time,error,hostname,rtt_ms\n");
    std::vector<HostState> states;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PingResult r = c.result;
        r.rttMicros = c.rttMicros;
        EXPECT_EQ(tessaly::tableRow(TableFormat::Tsv, r), std::string(c.tsv) + "\n");
        const std::string csv = tessaly::tableRow(TableFormat::Csv, r);
        EXPECT_EQ(csv, std::string(c.csv) + "\n");
        EXPECT_EQ(tessaly::tableRow(TableFormat::Json, r),
                  "{\"host\":\"" + r.host + "\"," + c.json + "}\n");
        csvTable += csv;
        // Reading back counts a host as answered exactly when its error is 0, so the two failed
        // rows become false.
        states.push_back({r.host, r.error == 0});
    }
    // The csv, with empty time and rtt_ms cells and a row whose name is left out, must read back
    // to the same hosts.
    const auto read = readTable(csvTable);
    ASSERT_TRUE(std::holds_alternative<std::vector<HostState>>(read))
        << std::get<std::string>(read);
    EXPECT_EQ(std::get<std::vector<HostState>>(read), states);
}

// Tables of either separator, with or without a change column, that readEarlierTable must take.
TEST(CliFormats, earlierTable_tsvOrCsvWithOrWithoutChange)
{
    struct Case
    {
        std::string text;
        std::vector<HostState> states;
    };
    // The second case ends its lines with CR LF and has an empty change cell last. The third has a
    // doubled quote inside a quoted name, the error "0" between quotes, and a quoted name a,\nb
    // running over a line break that is still one record. The last is a header alone, giving no
    // hosts and no refusal.
    const Case cases[] = {
        {"host\ttime\terror\thostname\n127.0.0.1\t0\t0\tlocalhost\n10.2.2.5\t0\t11010\t\n",
         {{"127.0.0.1", true}, {"10.2.2.5", false}}},
        {"host\ttime\terror\thostname\tchange\r\n127.0.0.1\t3\t0\t\tnew\r\n10.2.2."
         "5\t0\t11010\t\t\r\n",
         {{"127.0.0.1", true}, {"10.2.2.5", false}}},
        {"host,time,error,hostname\n127.0.0.4,0,0,\"amp&lt<q\"\">.lab\"\n127.0.0.5,0,\"0\",\"a,"
         "\nb\"\n"
         "10.2.2.5,0,11010,\n",
         {{"127.0.0.4", true}, {"127.0.0.5", true}, {"10.2.2.5", false}}},
        {"host,time,error,hostname,change\n", {}},
    };
    for (const Case& c : cases) {
        const auto read = readTable(c.text);
        ASSERT_TRUE(std::holds_alternative<std::vector<HostState>>(read))
            << c.text << std::get<std::string>(read);
        EXPECT_EQ(std::get<std::vector<HostState>>(read), c.states) << c.text;
    }
}

// Every refusal names the file and, except for an empty file, the line where reading stopped.
TEST(CliFormats, earlierTable_anythingElseIsRefusedByItsLine)
{
    struct Case
    {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "old.tsv: the file is empty"},
        {"host\ttime\terror\n", "old.tsv:1: not a table"},
        {"2026-12-17 05:01:07  new  127.0.0.9  0 ms\n", "old.tsv:1: not a table"},
        {"{\"host\":\"127.0.0.1\"}\n", "old.tsv:1: json lines"},
        {"host\ttime\terror\thostname\tmood\n", "old.tsv:1: not a table"},
        {"host\ttime\terror\thostname\n127.0.0.1\t0\t0\t\n127.0.0.2\t0\t0\n",
         "old.tsv:3: 3 fields where the header has 4"},
        {"host\ttime\terror\thostname\n127.0.0.1-4\t0\t0\t\n", "old.tsv:2: '127.0.0.1-4' is not"},
        {"host\ttime\terror\thostname\n127.0.0.1\tfast\t0\t\n", "old.tsv:2: the time 'fast'"},
        {"host\ttime\terror\thostname\n127.0.0.1\t0\t-1\t\n", "old.tsv:2: the error '-1'"},
        {"host\ttime\terror\thostname\tchange\n127.0.0.1\t0\t0\t\tcame\n",
         "old.tsv:2: the change 'came'"},
        {"host,time,error,hostname\n127.0.0.1,0,0,\"open\n127.0.0.2,0,0,\n",
         "old.tsv:2: a quoted field is not closed"},
        {"host,time,error,hostname,rtt_ms\n127.0.0.1,0,0,,0.0.1\n",
         "old.tsv:2: the rtt_ms '0.0.1' is not a number"},
    };
    for (const Case& c : cases) {
        const auto read = readTable(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
        EXPECT_EQ(std::get<std::string>(read).rfind(c.message, 0), 0u)
            << std::get<std::string>(read);
    }
}

// Whatever wrote the table: every line end, a byte order mark, the columns in another
// order, an address listed twice (a network listed twice), in tsv and in csv.
TEST(CliFormats, earlierTable_anyLineEndColumnOrderAndRepeatedAddress)
{
    const std::vector<HostState> states{
        {"127.0.0.1", true}, {"10.2.2.5", false}, {"127.0.0.1", false}, {"127.0.0.9", true}};
    // Three line ends, two separators, and with or without a UTF-8 byte order mark make twelve
    // tables, each with the same rows.
    for (const char* end : {"\n", "\r\n", "\r"}) {
        for (const char separator : {'\t', ','}) {
            for (const char* bom : {"", "\xef\xbb\xbf"}) {
                // Joins the cells with this round's separator and closes the line with its line
                // end.
                const auto row = [&](std::vector<std::string> fields) {
                    std::string line = fields.front();
                    for (std::size_t i = 1; i < fields.size(); ++i)
                        line += separator + fields[i];
                    return line + end;
                };
                // hostname, change, error, host, time
                const std::string text = bom +
                                         row({"hostname", "change", "error", "host", "time"}) +
                                         row({"localhost", "new", "0", "127.0.0.1", "3"}) +
                                         row({"", "", "11010", "10.2.2.5", "0"}) +
                                         row({"localhost", "gone", "11010", "127.0.0.1", "0"}) +
                                         row({"", "", "0", "127.0.0.9", "0"});
                // PrintToString shows the table with its control bytes escaped, so a failing round
                // can be told apart.
                SCOPED_TRACE(::testing::PrintToString(text));
                const auto read = readTable(text);
                ASSERT_TRUE(std::holds_alternative<std::vector<HostState>>(read))
                    << std::get<std::string>(read);
                EXPECT_EQ(std::get<std::vector<HostState>>(read), states);
            }
        }
    }
    // A quoted csv field across a line break of each kind is one record.
    for (const char* end : {"\n", "\r\n", "\r"}) {
        const std::string text = std::string("host,time,error,hostname") + end +
                                 "127.0.0.5,0,0,\"a" + end + "b\"" + end + "127.0.0.6,0,1,";
        const auto read = readTable(text);
        ASSERT_TRUE(std::holds_alternative<std::vector<HostState>>(read))
            << std::get<std::string>(read);
        EXPECT_EQ(std::get<std::vector<HostState>>(read),
                  (std::vector<HostState>{{"127.0.0.5", true}, {"127.0.0.6", false}}));
    }
}

// Each row is checked as it is read, and only what is kept stays in memory: a bad row
// ends the reading where it stands, and so do a table's largest sizes.
TEST(CliFormats, earlierTable_readOnlyAsFarAsItsFirstFault)
{
    // Each case checks both the message and how much of the input the reader took, so the reader
    // must stop at the fault instead of reading on.
    const std::string header = "host\ttime\terror\thostname\n";
    const std::string row = "127.0.0.1\t0\t0\t\n";
    std::string rows;
    // 1024 copies of one valid row, the body of the case with more rows than a run allows.
    for (int i = 0; i < 1024; ++i)
        rows += row;
    struct Case
    {
        const char* name;
        clitest::MadeInput input;
        const char* message;
        std::size_t mostTaken;
    };
    Case cases[] = {
        {"blank lines", clitest::MadeInput(header, std::string(65536, '\n'), 64u << 20),
         "old.tsv:2: 1 fields where the header has 4", 1u << 20},
        {"a line without end", clitest::MadeInput(header, std::string(65536, 'x'), 64u << 20),
         "old.tsv:2: the line is longer", 1u << 20},
        {"more rows than a run has", clitest::MadeInput(header, rows), "old.tsv:65538: more rows",
         4u << 20},
        {"a read error", clitest::MadeInput(header + row, "", 0, true),
         "old.tsv:3: the file could not be read: Input/output error", 4096},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is a stream buffer read through a plain istream, as a file would be.
        std::istream in(&c.input);
        const auto read = tessaly::readEarlierTable(in, "old.tsv");
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        EXPECT_EQ(std::get<std::string>(read).rfind(c.message, 0), 0u)
            << std::get<std::string>(read);
        EXPECT_LE(c.input.taken(), c.mostTaken);
    }
}

// A table of the largest run is read whole; one row more is not a table of this program.
TEST(CliFormats, earlierTable_rowsAtTheLimitAndOnePast)
{
    const std::string header = "host\ttime\terror\thostname\n";
    const std::string row = "127.0.0.1\t0\t0\t\n";
    // past 0 is the largest table a run can write; past 1 is one row more.
    for (const std::size_t past : {0u, 1u}) {
        SCOPED_TRACE(past);
        const std::size_t rows = tessaly::kMaxSweepAddresses + past;
        // The table ends after exactly rows copies of the row, as the size check below confirms
        // for past 0.
        clitest::MadeInput input(header, row, header.size() + rows * row.size());
        std::istream in(&input);
        const auto read = tessaly::readEarlierTable(in, "old.tsv");
        if (past == 0) {
            ASSERT_TRUE(std::holds_alternative<std::vector<HostState>>(read))
                << std::get<std::string>(read);
            // Every row is kept, even though every row repeats the same address.
            EXPECT_EQ(std::get<std::vector<HostState>>(read).size(), rows);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(read));
            EXPECT_EQ(std::get<std::string>(read),
                      "old.tsv:65538: more rows than a table of tessaly-scan has (65536 at most)");
        }
    }
}

// The lab's odd names in csv and json, read back by --since as the same hosts: nothing
// changed between the two runs.
TEST(CliFormats, csvAndJsonOfTheLabsNames)
{
    TESSALY_REQUIRE_LAB();
    // The flag is saved here and set back after the two runs, so whatever they leave in the
    // hostname check does not carry into later tests.
    const bool flagBefore = tessaly::checkHostname();
    // The csv run scans a range, and the json run lists two targets. The comment below calls these
    // the range scan's workers and the sweep.
    const CliRun csv = runCli({"--names", "--format", "csv", "127.0.0.3-4"});
    const CliRun json = runCli({"--names", "--format=json", "127.0.0.4", "10.3.3.9"});
    tessaly::setCheckHostname(flagBefore);
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(lines(clitest::zeroTimes(csv.out)),
              (std::vector<std::string>{"host,time,error,hostname,rtt_ms",
                                        "127.0.0.3,0,0,a-very-long-host-name-for-cutting.lab,0.000",
                                        "127.0.0.4,0,0,\"amp&lt<q\"\">.lab\",0.000"}));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(lines(clitest::zeroTimes(json.out)),
              (std::vector<std::string>{
                  "{\"host\":\"10.3.3.9\",\"time\":null,\"rtt_ms\":null,\"error\":11003,"
                  "\"errorText\":\"Destination host unreachable\",\"hostname\":null}",
                  "{\"host\":\"127.0.0.4\",\"time\":0,\"rtt_ms\":0.000,\"error\":0,\"errorText\":"
                  "\"Success\",\"hostname\":\"amp&lt<q\\\">.lab\"}"}));
    // The precise time of both engines (the range scan's workers, the sweep), and the whole
    // milliseconds are its own: a loopback echo takes some microseconds.
    const std::regex csvTimes(R"(^127\.0\.0\.[34],([0-9]+),0,.*,([0-9]+)\.([0-9]{3})$)");
    const std::regex jsonTimes(R"("time":([0-9]+),"rtt_ms":([0-9]+)\.([0-9]{3}),)");
    for (const std::string& line : {lines(csv.out)[1], lines(csv.out)[2], lines(json.out)[1]}) {
        std::smatch times;
        ASSERT_TRUE(std::regex_search(line, times, line[0] == '{' ? jsonTimes : csvTimes))
            << line;
        // time must equal the integer part of rtt_ms, and the reply time must be above zero. For
        // example, 0 and 0.047 give the text 0047, which stoi reads as 47.
        EXPECT_EQ(times[1], times[2]) << line;
        EXPECT_GT(std::stoi(times[2].str() + times[3].str()), 0) << line;
    }

    // The first run's csv, real times included, becomes the earlier table.
    const testkit::TempDir dir;
    const std::string earlier = (dir.path() / "earlier.csv").string();
    std::ofstream(earlier) << csv.out;
    // Without --names the hosts have no name now. Both hosts answered before and now, so their
    // change cells are empty.
    const CliRun again = runCli({"--since", earlier, "--format", "csv", "127.0.0.3-4"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(lines(clitest::zeroTimes(again.out)),
              (std::vector<std::string>{"host,time,error,hostname,rtt_ms,change",
                                        "127.0.0.3,0,0,,0.000,", "127.0.0.4,0,0,,0.000,"}));
}

// Against an earlier table: a host that answers now and did not is new, one that answered
// and does not now is gone; --changes-only keeps just those rows. An address the table does
// not hold is not compared (test_cli_changes: what standard error says of it).
TEST(CliFormats, since_marksNewAndGoneForRangesAndSweeps)
{
    TESSALY_REQUIRE_LAB();
    const testkit::TempDir dir;
    const std::string earlier = (dir.path() / "earlier.tsv").string();
    std::ofstream(earlier) << "host\ttime\terror\thostname\n"
                              "127.0.0.1\t0\t0\tlocalhost\n"
                              "127.0.0.2\t0\t11010\t\n"
                              "10.3.3.9\t0\t0\t\n"
                              "10.3.3.10\t0\t11003\t\n";
    const CliRun range = runCli({"--since", earlier, "127.0.0.1-3"});
    ASSERT_EQ(range.exitCode, 0) << range.err;
    EXPECT_EQ(clitest::zeroTimes(range.out), "host\ttime\terror\thostname\tchange\n"
                                             "127.0.0.1\t0\t0\t\t\n"
                                             "127.0.0.2\t0\t0\t\tnew\n"
                                             "127.0.0.3\t0\t0\t\t\n");

    const CliRun sweep =
        runCli({"--since", earlier, "--changes-only", "127.0.0.1-2", "10.3.3.8/30"});
    ASSERT_EQ(sweep.exitCode, 4) << sweep.err;
    EXPECT_EQ(clitest::zeroTimes(sweep.out), "host\ttime\terror\thostname\tchange\n"
                                             "10.3.3.9\t0\t11003\t\tgone\n"
                                             "127.0.0.2\t0\t0\t\tnew\n");
}

// The earlier table may come on standard input, but not together with the targets.
TEST(CliFormats, since_fromStandardInput)
{
    TESSALY_REQUIRE_LAB();
    // "-" names standard input. The earlier table read there is csv while the output is tsv, so
    // the earlier table's format need not match --format.
    const CliRun run = clitest::runWithInput({"--since", "-", "--changes-only", "127.0.0.1-2"},
                                             "host,time,error,hostname\n127.0.0.2,0,11010,\n");
    ASSERT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(clitest::zeroTimes(run.out), "host\ttime\terror\thostname\tchange\n"
                                           "127.0.0.2\t0\t0\t\tnew\n");
    // Two options that both name standard input are refused with status 2.
    const CliRun both =
        clitest::runWithInput({"--since", "-", "--targets-from", "-"}, "127.0.0.1\n");
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("cannot both read standard input"), std::string::npos) << both.err;
}

// With --link every format gains the hardware address and its maker, escaped as host names
// are; json also says whether the device was present.
TEST(CliFormats, linkCells_inRowsHeadersAndWatchLines)
{
    // The two extra values are the hardware address and whether the device was present. present
    // timed out but was present, answered replied with present false, and absent has neither.
    const PingResult present{"10.4.4.10", "", 0, 11010, "b8:27:eb:44:04:10", true};
    const PingResult answered{"10.4.4.20", "dev.lab", 1, 0, "3c:5a:b4:44:04:20", false};
    const PingResult absent{"10.4.4.30", "", 0, 11003};
    const tessaly::LinkCells pi{"Raspberry Pi Foundation"};
    // A maker text with a comma, quotes, a tab and an ESC. tsv shows the tab and ESC as \t and
    // \x1b and keeps the quotes; csv also puts the field in quotes and doubles them.
    const tessaly::LinkCells odd{"Google, \"Inc.\"\t\x1b"};
    const tessaly::LinkCells none{};
    const Change gone = Change::Gone;
    struct Case
    {
        TableFormat format;
        const PingResult& result;
        const tessaly::LinkCells& link;
        const Change* change;
        std::string row;
    };
    // A row without link cells still has empty mac and vendor cells, so every row has as many
    // cells as its header. In json, mac and vendor are empty strings rather than null, present
    // follows them, and change comes last.
    const Case cases[] = {
        {TableFormat::Tsv, present, pi, nullptr,
         "10.4.4.10\t0\t11010\t\tb8:27:eb:44:04:10\tRaspberry Pi Foundation\n"},
        {TableFormat::Tsv, answered, odd, &gone,
         "10.4.4.20\t1\t0\tdev.lab\t3c:5a:b4:44:04:20\tGoogle, \"Inc.\"\\t\\x1b\tgone\n"},
        {TableFormat::Tsv, absent, none, nullptr, "10.4.4.30\t0\t11003\t\t\t\n"},
        {TableFormat::Csv, answered, odd, nullptr,
         "10.4.4.20,1,0,dev.lab,0.000,3c:5a:b4:44:04:20,\"Google, \"\"Inc.\"\"\\t\\x1b\"\n"},
        {TableFormat::Csv, absent, none, &gone, "10.4.4.30,,11003,,,,,gone\n"},
        {TableFormat::Json, present, pi, &gone,
         "{\"host\":\"10.4.4.10\",\"time\":null,\"rtt_ms\":null,\"error\":11010,\"errorText\":"
         "\"Request timed out\",\"hostname\":null,\"mac\":\"b8:27:eb:44:04:10\",\"vendor\":"
         "\"Raspberry Pi Foundation\",\"present\":true,\"change\":\"gone\"}\n"},
        {TableFormat::Json, absent, none, nullptr,
         "{\"host\":\"10.4.4.30\",\"time\":null,\"rtt_ms\":null,\"error\":11003,\"errorText\":"
         "\"Destination host unreachable\",\"hostname\":null,\"mac\":\"\",\"vendor\":\"\","
         "\"present\":false}\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tessaly::tableRow(c.format, c.result, c.change, &c.link), c.row);
    }
    // The link columns come after hostname, or after rtt_ms in csv, and before change. json has no
    // header line, so its header is the empty text.
    EXPECT_EQ(tessaly::tableHeader(TableFormat::Tsv, true, true),
              "host\ttime\terror\thostname\tmac\tvendor\tchange\n");
    EXPECT_EQ(tessaly::tableHeader(TableFormat::Csv, false, true),
              "host,time,error,hostname,rtt_ms,mac,vendor\n");
    EXPECT_EQ(tessaly::tableHeader(TableFormat::Json, true, true), "");

    const std::string at = "2026-12-17 05:01:07";
    // A present device that gave no echo shows present, no echo reply with the code, then mac and
    // vendor. With an empty LinkCells the vendor is left off, but a known mac stays. With no
    // LinkCells at all, the same present device is a plain timeout.
    EXPECT_EQ(tessaly::watchLine(TableFormat::Tsv, at, Change::New, present, &pi),
              at + "  new  10.4.4.10  present, no echo reply (11010)  b8:27:eb:44:04:10  "
                   "Raspberry Pi Foundation\n");
    EXPECT_EQ(tessaly::watchLine(TableFormat::Csv, at, Change::Gone, absent, &none),
              at + "  gone  10.4.4.30  Destination host unreachable (11003)\n");
    EXPECT_EQ(tessaly::watchLine(TableFormat::Tsv, at, Change::New, answered, &none),
              at + "  new  10.4.4.20  1 ms  3c:5a:b4:44:04:20\n");
    EXPECT_EQ(tessaly::watchLine(TableFormat::Tsv, at, Change::New, present),
              at + "  new  10.4.4.10  Request timed out (11010)\n");
}

// An earlier table with the columns mac and vendor came from a run with --link: a silent row
// with a hardware address was present, kept apart from the answering rows.
TEST(CliFormats, earlierTable_withLinkColumns)
{
    const std::string tsv = "host\ttime\terror\thostname\tmac\tvendor\tchange\n"
                            "10.4.4.10\t0\t11010\t\tb8:27:eb:44:04:10\tRaspberry Pi\t\n"
                            "10.4.4.20\t0\t0\t\t3c:5a:b4:44:04:20\t\tnew\n"
                            "10.4.4.30\t0\t11003\t\t\t\t\n";
    // The columns are in another order here, so the reader finds mac and vendor by name too.
    const std::string csv = "vendor,mac,host,time,error,hostname\n"
                            "\"Google, Inc.\",3c:5a:b4:44:04:20,10.4.4.20,0,0,\n"
                            ",02:44:04:00:00:12,10.4.4.12,0,11010,\n";
    const std::string plain = "host\ttime\terror\thostname\n10.4.4.20\t0\t0\t\n";
    // Every row carries error 10013; readEarlierTable reports such a table through sentNoEcho.
    const std::string refusedRun = "host\ttime\terror\thostname\n10.4.4.20\t0\t10013\t\n"
                                   "10.4.4.21\t0\t10013\t\n";
    struct Case
    {
        const std::string& text;
        std::vector<HostState> states;
        bool link;
        bool sentNoEcho;
    };
    const Case cases[] = {
        {tsv,
         {{"10.4.4.10", false, true}, {"10.4.4.20", true, false}, {"10.4.4.30", false, false}},
         true,
         false},
        {csv, {{"10.4.4.20", true, false}, {"10.4.4.12", false, true}}, true, false},
        {plain, {{"10.4.4.20", true, false}}, false, false},
        {refusedRun, {{"10.4.4.20", false, false}, {"10.4.4.21", false, false}}, false, true},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        tessaly::EarlierTableKind kind;
        // The third argument receives what kind of run the table came from. link is set for the
        // two tables with mac and vendor columns.
        const auto read = tessaly::readEarlierTable(in, "old.tsv", &kind);
        ASSERT_TRUE(std::holds_alternative<std::vector<HostState>>(read))
            << std::get<std::string>(read);
        EXPECT_EQ(std::get<std::vector<HostState>>(read), c.states) << c.text;
        EXPECT_EQ(kind.link, c.link) << c.text;
        EXPECT_EQ(kind.sentNoEcho, c.sentNoEcho) << c.text;
    }

    // A mac must be six lowercase hex pairs separated by colons. Upper case and five pairs are
    // refused, and so is a column named twice.
    const std::pair<std::string, std::string> refused[] = {
        {"host\ttime\terror\thostname\tmac\n10.4.4.10\t0\t11010\t\tB8:27:EB:44:04:10\n",
         "old.tsv:2: the mac 'B8:27:EB:44:04:10' is not a hardware address aa:bb:cc:dd:ee:ff"},
        {"host,time,error,hostname,mac\n10.4.4.10,0,11010,,b8:27:eb:44:04\n",
         "old.tsv:2: the mac 'b8:27:eb:44:04' is not a hardware address aa:bb:cc:dd:ee:ff"},
        {"host\ttime\terror\thostname\tmac\tmac\n", "old.tsv:1: not a table of tessaly-scan"},
    };
    for (const auto& [text, message] : refused) {
        const auto read = readTable(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << text;
        EXPECT_EQ(std::get<std::string>(read).rfind(message, 0), 0u) << std::get<std::string>(read);
    }
}
