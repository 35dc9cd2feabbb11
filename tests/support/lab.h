#pragma once
// The lab guard. Tests that send probes run only inside the private test network, which
// the project root's ../shared/netlab provides (it sets NETLAB=1); anywhere else they are
// skipped, so that no probe ever leaves the machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testkit {

inline bool inLab()
{
    const char* lab = std::getenv("NETLAB");
    return lab && std::strcmp(lab, "1") == 0;
}

} // namespace testkit

// Skips the test that runs it (from its body or its fixture's SetUp) outside the lab.
#define TESSALY_REQUIRE_LAB()                                                                      \
    do {                                                                                           \
        if (!::testkit::inLab())                                                                   \
            GTEST_SKIP() << "sends probes: run it inside the lab, ../shared/netlab -- ...";        \
    } while (false)
