#pragma once
// Running tessaly-scan in the test's own process, and the lab guard of the tests that probe.

#include "cli/scancli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace clitest {

inline bool inLab()
{
    const char* v = std::getenv("NETLAB");
    return v != nullptr && std::string(v) == "1";
}

#define SKIP_OUTSIDE_LAB()                                                                         \
    do {                                                                                           \
        if (!clitest::inLab())                                                                     \
            GTEST_SKIP() << "probes are sent only inside netlab (run under ../shared/netlab)";  \
    } while (0)

struct CliRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// tessaly-scan with these arguments (the program name is added).
inline CliRun runCli(std::vector<std::string> args)
{
    args.insert(args.begin(), "tessaly-scan");
    std::vector<const char*> argv;
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    CliRun run;
    run.exitCode = tessaly::runScanCli(static_cast<int>(args.size()), argv.data(), out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

} // namespace clitest
