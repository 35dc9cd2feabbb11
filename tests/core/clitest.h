#pragma once
// Running tessaly-scan in the test's own process. Tests that probe guard themselves with
// the kit's TESSALY_REQUIRE_LAB().

#include "cli/scancli.h"
#include "support/lab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace clitest {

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
