// The ping console's command: its text, the one-argument rule for the host, the run through
// /bin/sh with a private folder, and the captured lines. A fake ping records what it was
// given, so most tests send nothing.

#include "console/core/pingcommand.h"
#include "support/lab.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using tessaly::PingOptions;
using Lines = std::vector<std::string>;

namespace {

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeExecutable(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// Whether a process of the group still runs. A killed one may stay a zombie for a moment,
// until whoever inherited it reaps it; it runs no more.
bool groupRuns(pid_t group)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue; // not a process
        const std::string stat = readText(entry.path() / "stat");
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(end + 1));
        char state = 0;
        pid_t parent = 0, processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z' &&
            state != 'X')
            return true;
    }
    return false;
}

bool contains(const Lines& lines, const std::string& part)
{
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// A folder of its own per test, which is also TMPDIR for the runs, so that every folder
// a run makes can be seen and checked afterwards.
class PingRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        dir = temp.path();
        runs = dir / "runs";
        fs::create_directory(runs);
        if (const char* old = std::getenv("TMPDIR"))
            savedTmp = old;
        ::setenv("TMPDIR", runs.c_str(), 1);

        // Records its arguments NUL-separated (a host may hold a line break), where it ran
        // and with which mode, then prints the arguments one per line.
        fake.program = (dir / "fakeping").string();
        writeExecutable(fake.program, "#!/bin/sh\n"
                                      "printf '%s\\0' \"$@\" > '" +
                                          (dir / "args").string() +
                                          "'\n"
                                          "{ pwd; stat -c %a .; } > '" +
                                          (dir / "where").string() +
                                          "'\n"
                                          "printf '%s\\n' \"$@\"\n");
    }

    void TearDown() override
    {
        if (savedTmp)
            ::setenv("TMPDIR", savedTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    Lines recordedArgs() const
    {
        Lines args;
        std::string text = readText(dir / "args");
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        return args;
    }

    // A one-off program standing in for ping.
    PingOptions withProgram(const std::string& name, const std::string& body) const
    {
        PingOptions options;
        options.program = (dir / name).string();
        writeExecutable(options.program, "#!/bin/sh\n" + body);
        return options;
    }

    bool runsFolderEmpty() const { return fs::is_empty(runs); }

    testkit::TempDir temp;
    fs::path dir;
    fs::path runs;
    PingOptions fake;
    std::optional<std::string> savedTmp;
};

} // namespace

TEST(PingCommand, optionsInOrderEachLeftOutWhenNotAboveZero)
{
    struct Case
    {
        int ttl, size, count, wait;
        std::string options;
    };
    const Case cases[] = {
        {128, 32, 4, 0, " -t 128 -s 32 -c 4"}, // the console's defaults
        // Without -c ping would never end: a count of 0 sends four.
        {0, 0, 0, 0, " -c 4"},
        {0, 0, -3, 0, " -c 4"},
        {0, 0, 1, 0, " -c 1"},
        {0, 0, 0, 1500, " -c 4 -W 1.5"},
        {0, 0, 0, 250, " -c 4 -W 0.25"},
        {0, 0, 0, 1, " -c 4 -W 0.001"},
        {0, 0, 0, 2000, " -c 4 -W 2"},
        {65535, 65535, 65535, 65535, " -t 65535 -s 65535 -c 65535 -W 65.535"},
        {-1, 0, 7, -5, " -c 7"},
    };
    for (const auto& c : cases) {
        PingOptions options;
        options.ttl = c.ttl;
        options.size = c.size;
        options.count = c.count;
        options.wait = c.wait;
        EXPECT_EQ(tessaly::buildPingCommand("10.2.2.1", options, "/run/cap"),
                  "ping" + c.options + " -- '10.2.2.1' >'/run/cap' 2>&1")
            << c.ttl << " " << c.size << " " << c.count << " " << c.wait;
    }
}

TEST(PingCommand, quotesHostCaptureAndUnusualProgram)
{
    PingOptions options;
    options.ttl = options.size = 0;
    options.program = "/opt/my ping";
    EXPECT_EQ(tessaly::buildPingCommand("it's", options, "/t/o'k"),
              "'/opt/my ping' -c 4 -- 'it'\\''s' >'/t/o'\\''k' 2>&1");
    EXPECT_EQ(tessaly::shellQuote(""), "''");
}

TEST(PingCommand, splitLinesAtEveryKindOfBreak)
{
    const std::pair<std::string, Lines> cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}}, // no final break: the last line still counts
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"\nz", {"", "z"}},
        {"\n", {""}},
        {"", {}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(tessaly::splitLines(text), lines) << testing::PrintToString(text);

    // The same lines when the text comes in two pieces, cut anywhere, or byte by byte.
    const auto streamed = [](const std::vector<std::string_view>& pieces) {
        tessaly::LineStream stream;
        Lines got;
        for (std::string_view piece : pieces)
            for (auto& line : stream.feed(piece))
                got.push_back(std::move(line));
        for (auto& line : stream.finish())
            got.push_back(std::move(line));
        return got;
    };
    for (const auto& [text, lines] : cases) {
        const std::string_view all(text);
        for (std::size_t cut = 0; cut <= all.size(); ++cut)
            EXPECT_EQ(streamed({all.substr(0, cut), all.substr(cut)}), lines)
                << testing::PrintToString(text) << " cut at " << cut;
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < all.size(); ++i)
            bytes.push_back(all.substr(i, 1));
        EXPECT_EQ(streamed(bytes), lines) << testing::PrintToString(text) << " byte by byte";
    }
}

TEST_F(PingRun, hostileHostIsOneArgumentAndStartsNothingElse)
{
    const std::string marker = (dir / "marker").string();
    const std::string hosts[] = {
        "two words",
        "it's",
        "say \"hi\"",
        "a; touch " + marker,
        "a & touch " + marker,
        "a && touch " + marker,
        "a | touch " + marker,
        "a >" + marker,
        "a 2>" + marker,
        "a <" + marker,
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "${IFS}$HOME",
        "100% %PATH%",
        "a\ntouch " + marker,
        "a\r\ntouch " + marker,
        "'; touch " + marker + "; echo '",
        "\\'\\",
        "*",
        "~",
        "-V",
        "-c 9",
        "--help",
        "",
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(testing::PrintToString(host));
        fs::remove(dir / "args");
        auto result = tessaly::runPing(host, fake);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(recordedArgs(), (Lines{"-t", "128", "-s", "32", "-c", "4", "--", host}));
        EXPECT_FALSE(fs::exists(marker));
    }
    EXPECT_TRUE(runsFolderEmpty());
}

TEST_F(PingRun, eachRunUsesAPrivateFolderAndRemovesIt)
{
    std::vector<std::string> folders;
    for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
        auto result = tessaly::runPing(host, fake);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.lines, (Lines{"-t", "128", "-s", "32", "-c", "4", "--", host}));
        Lines where = tessaly::splitLines(readText(dir / "where"));
        ASSERT_EQ(where.size(), 2u);
        EXPECT_EQ(fs::path(where[0]).parent_path(), runs);
        EXPECT_EQ(where[1], "700");
        folders.push_back(where[0]);
        EXPECT_TRUE(runsFolderEmpty()) << "left behind: " << where[0];
    }
    EXPECT_NE(folders[0], folders[1]);
}

TEST_F(PingRun, outputKeepsItsLinesWithAnyBreaks)
{
    auto options = withProgram("crlf", "printf 'one\\r\\n\\r\\ntwo\\rthree\\nlast'\n");
    auto result = tessaly::runPing("h", options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.lines, (Lines{"one", "", "two", "three", "last"}));
}

TEST_F(PingRun, complaintsOnStandardErrorAreCaptured)
{
    auto options = withProgram("complain", "echo \"ping: $4: Name or service not known\" >&2\n"
                                           "exit 2\n");
    options.ttl = options.size = 0;
    auto result = tessaly::runPing("nowhere.invalid", options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.lines, Lines{"ping: nowhere.invalid: Name or service not known"});

    options.program = (dir / "missing-ping").string();
    result = tessaly::runPing("h", options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(contains(result.lines, "not found")) << testing::PrintToString(result.lines);
    EXPECT_TRUE(runsFolderEmpty());
}

TEST_F(PingRun, pingInheritsNoDescriptorBeyondStdio)
{
    int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    auto options = withProgram("fds", "ls /proc/$$/fd\n");
    auto result = tessaly::runPing("h", options);
    ::close(leaked);
    ASSERT_TRUE(result.ok) << result.error;
    // The fake is itself a shell script: its shell holds its own script open at 10.
    ASSERT_NE(leaked, 10);
    for (const auto& fd : result.lines)
        EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "10") << "open: " << fd;
}

// Lines reach onLines while the command runs: this fake prints its second line only once
// the first has been handed on. Together they are the result's lines, each once.
TEST_F(PingRun, linesAreHandedOnAsTheCommandPrintsThem)
{
    const fs::path go = dir / "go";
    auto options = withProgram("stepwise", "printf 'one\\r\\n'\n"
                                           "while [ ! -e '" +
                                               go.string() +
                                               "' ]; do sleep 0.02; done\n"
                                               "printf 'two\\r\\nlast'\n");
    Lines handed;
    bool stopped = false;
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto result = tessaly::runPing(
        "h", options,
        [&] {
            // Bounds a failure: without the first line the fake would wait for ever.
            stopped = std::chrono::steady_clock::now() > patience;
            return !stopped;
        },
        [&](const Lines& lines) {
            handed.insert(handed.end(), lines.begin(), lines.end());
            if (handed == Lines{"one"})
                std::ofstream(go) << "go";
        });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(stopped) << "the first line was not handed on while the command ran";
    EXPECT_EQ(result.lines, (Lines{"one", "two", "last"}));
    EXPECT_EQ(handed, result.lines);
    EXPECT_TRUE(runsFolderEmpty());
}

TEST_F(PingRun, keepWaitingIsCalledUntilTheCommandEnds)
{
    auto options = withProgram("slow", "sleep 0.3\necho done\n");
    int calls = 0;
    auto result = tessaly::runPing("h", options, [&] {
        ++calls;
        return true;
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.lines, Lines{"done"});
    EXPECT_GE(calls, 3);
}

// A stop ends every process of the run, however ping takes the interruption, and the
// output up to then is the run's output.
TEST_F(PingRun, stop_endsTheWholeRunAndKeepsItsOutputSoFar)
{
    // Each fake prints a line, then tells the test its process group, then runs forever.
    const std::string started = "echo started\n"
                                "cut -d' ' -f5 /proc/$$/stat > '" +
                                (dir / "group").string() + "'\n";
    const std::string forever = "while :; do sleep 0.02; done\n";
    struct Case
    {
        const char* name;
        std::string body;
        Lines lines;
    };
    const Case cases[] = {
        // As ping does: its summary, then the end.
        {"summary",
         "trap 'echo \"--- summary ---\"; exit 0' INT\n" + started + forever,
         {"started", "--- summary ---"}},
        // Deaf to the interruption: killed once the grace has passed.
        {"deaf", "trap '' INT\n" + started + forever, {"started"}},
        // Dies at once, but a process of its group writes on after the shell has ended. The
        // writer is under way before the test learns the group, and so before the stop. It
        // sees the shell end when the shell's standard output closes, with the shell's own
        // test: a command started every turn has taken it past the grace on a busy machine.
        {"writer",
         "( while [ -e /proc/$$/fd/1 ]; do sleep 0.02; done; "
         "sleep 0.2; echo late ) &\n" +
             started + forever,
         {"started", "late"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "group");
        auto options = withProgram(c.name, c.body);
        int callsAfterStop = 0;
        auto result = tessaly::runPing("h", options, [&] {
            if (!fs::exists(dir / "group") || fs::file_size(dir / "group") == 0)
                return true;
            ++callsAfterStop;
            return false;
        });
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.stopped);
        EXPECT_EQ(result.lines, c.lines);
        const pid_t group = std::stoi(readText(dir / "group"));
        ASSERT_GT(group, 1);
        EXPECT_NE(group, ::getpgrp()) << "the run needs a group of its own";
        EXPECT_FALSE(groupRuns(group)) << "a process of the run is left";
        EXPECT_GE(callsAfterStop, 1) << "the caller is kept alive while the run ends";
        EXPECT_TRUE(runsFolderEmpty());
    }
}

TEST_F(PingRun, failuresAreReportedInWordsAndLeaveNothingBehind)
{
    // No folder for the run: TMPDIR names a folder that is not there, or a file.
    std::ofstream(dir / "plain-file") << "x";
    for (const fs::path& root : {dir / "no-such-folder", dir / "plain-file"}) {
        ::setenv("TMPDIR", root.c_str(), 1);
        auto result = tessaly::runPing("127.0.0.1", fake);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.lines.empty());
        EXPECT_NE(result.error.find(root.string()), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(root == dir / "plain-file" ? "Not a directory"
                                                               : "No such file or directory"),
                  std::string::npos)
            << result.error;
        EXPECT_FALSE(fs::exists(dir / "args")) << "ping ran all the same";
    }
    ::setenv("TMPDIR", runs.c_str(), 1);

    // The capture is gone when the command ends: the shell's stdout is the capture.
    auto options = withProgram("eat", "echo lost\nrm -f \"$(readlink /proc/$$/fd/1)\"\n");
    auto result = tessaly::runPing("h", options);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("ping2.out"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("No such file or directory"), std::string::npos) << result.error;
    EXPECT_TRUE(runsFolderEmpty());
}

TEST_F(PingRun, realPingInTheLab)
{
    TESSALY_REQUIRE_LAB(); // runs the real ping
    struct Case
    {
        std::string host;
        std::string expected;
        std::string unexpected;
    };
    const Case cases[] = {
        // A wait in fractions of a second is taken by iputils.
        {"127.0.0.1", "1 received", "invalid"},
        // ping says what is missing; the run itself succeeds.
        {"", "ping:", "PING"},
        // Read as a host, never as the version option.
        {"-V", "-V", "iputils"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        PingOptions options;
        options.count = 1;
        options.wait = 1500;
        auto result = tessaly::runPing(c.host, options);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(contains(result.lines, c.expected)) << testing::PrintToString(result.lines);
        EXPECT_FALSE(contains(result.lines, c.unexpected)) << testing::PrintToString(result.lines);
    }
    EXPECT_TRUE(runsFolderEmpty());
}
