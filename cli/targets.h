#pragma once
// tessaly-scan's targets: one address, a range of last octets, or a block of addresses
// given by its prefix length; from the command line or from a file, one a line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly {

// The widest block a target may name: a /16, the most addresses one run probes.
inline constexpr int kWidestPrefix = 16;

struct Target
{
    std::array<int, 4> octets{}; // the first address; for a block, its network address
    int last = -1;               // A.B.C.D-E: E; otherwise -1
    int prefix = -1;             // A.B.C.D/N: N; otherwise -1

    // One address or one range of last octets: what the window's range scan probes.
    bool rangeScanForm() const { return prefix < 0; }
    // Addresses in host byte order (0x7f000001 = 127.0.0.1).
    std::uint32_t first() const;
    std::uint32_t lastAddress() const;

    friend bool operator==(const Target&, const Target&) = default;
};

// A.B.C.D, A.B.C.D-E (D < E) or A.B.C.D/N (16 <= N <= 32). A block's address may have
// host bits set: 127.0.0.5/24 is the block 127.0.0.0/24 that holds it. Octets are plain
// decimal without leading zeros. The error text quotes the target.
std::variant<Target, std::string> parseTarget(std::string_view text);

// Targets one a line, from a stream named `name` in messages. Blank lines are skipped, and
// a "#" starts a comment to the end of its line. The first bad line is told as
// "NAME:LINE: what is wrong".
std::variant<std::vector<Target>, std::string> readTargets(std::istream& in, std::string_view name);

// How many distinct addresses the targets hold together; counted without listing them,
// so that a refused run costs nothing.
std::uint64_t countAddresses(const std::vector<Target>& targets);

// Every address of the targets once, in ascending order.
std::vector<std::uint32_t> expandTargets(const std::vector<Target>& targets);

} // namespace tessaly
