// The help for a user who may send no ICMP: paragraphs that a box or a terminal can wrap
// at its own width, with commands that can be pasted as they are.

#include "probe/errorcodes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace codes = tessaly::codes;

namespace {

TEST(IcmpPermissionHelp, linesBreakOnlyBetweenSentencesAndAroundCommands)
{
    const std::string help = codes::icmpPermissionHelp("/usr/bin/tessaly");
    std::istringstream lines(help);
    std::string line;
    int prose = 0;
    int commands = 0;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        if (line.starts_with("  ")) {
            ++commands;
            continue;
        }
        ++prose;
        // A paragraph starts a sentence and ends one (or leads into a command).
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(line.front()))) << line;
        EXPECT_TRUE(line.ends_with(".") || line.ends_with(":")) << line;
    }
    EXPECT_GE(prose, 3);
    EXPECT_EQ(commands, 3) << help;
    EXPECT_NE(help.find("\n  " + std::string(codes::kAllowIcmpCommand) + "\n"), std::string::npos)
        << help;
    EXPECT_EQ(help.find("/path/to"), std::string::npos) << help;
}

TEST(IcmpPermissionHelp, namesTheProgramAsOneShellWord)
{
    const struct
    {
        const char* path;
        const char* word;
    } cases[] = {
        {"/usr/bin/tessaly", "/usr/bin/tessaly"},
        {"/opt/tessaly-1.0/bin/tessaly-scan", "/opt/tessaly-1.0/bin/tessaly-scan"},
        {"/opt/My Tools/tessaly", "'/opt/My Tools/tessaly'"},
        {"/tmp/x;rm -rf ~/tessaly", "'/tmp/x;rm -rf ~/tessaly'"},
        {"/srv/o'neil/tessaly", "'/srv/o'\\''neil/tessaly'"},
    };
    for (const auto& c : cases) {
        const std::string help = codes::icmpPermissionHelp(c.path);
        EXPECT_NE(help.find("\n  sudo setcap cap_net_raw+ep " + std::string(c.word) + "\n"),
                  std::string::npos)
            << help;
    }
}

} // namespace
