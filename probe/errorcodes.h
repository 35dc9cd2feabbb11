#pragma once
// Probe error codes: IP status numbers. Saved reports carry them and the window shows
// them (11010 a time-out, 11003 an unreachable host), so a number keeps its meaning from
// one version to the next. Success is 0; every failure is above 0.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::codes {

inline constexpr std::int32_t Success = 0;
inline constexpr std::int32_t IcmpNotPermitted = 10013; // neither socket kind may send ICMP
inline constexpr std::int32_t HostNotFound = 11001;     // the address text did not resolve
inline constexpr std::int32_t DestNetUnreachable = 11002;
inline constexpr std::int32_t DestHostUnreachable = 11003;
inline constexpr std::int32_t DestProtUnreachable = 11004;
inline constexpr std::int32_t DestPortUnreachable = 11005;
inline constexpr std::int32_t NoResources = 11006;
inline constexpr std::int32_t PacketTooBig = 11009;
inline constexpr std::int32_t TimedOut = 11010;
inline constexpr std::int32_t BadRoute = 11012;
inline constexpr std::int32_t TtlExpiredTransit = 11013;
inline constexpr std::int32_t TtlExpiredReassembly = 11014;
inline constexpr std::int32_t ParameterProblem = 11015;
inline constexpr std::int32_t SourceQuench = 11016;
inline constexpr std::int32_t BadDestination = 11018; // e.g. a broadcast address
inline constexpr std::int32_t GeneralFailure = 11050;

// A short English text for a code ("Request timed out", ...); "Unknown error" otherwise.
const char* errorText(std::int32_t code);

// The text as exactly one word for /bin/sh: in single quotes, each ' written as '\''.
std::string shellQuote(std::string_view text);

// The one command that lets every group use ICMP datagram sockets until the next reboot.
inline constexpr const char* kAllowIcmpCommand =
    "sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"";

// What the user can do when IcmpNotPermitted comes back: the sysctl or the capability for
// the program at programPath (its real file, so that the command can be pasted as it is).
// Paragraphs, each on one line so that a box or a terminal wraps it at its own width;
// commands on lines of their own, indented by two blanks; paragraphs apart by an empty line.
std::string icmpPermissionHelp(std::string_view programPath);

} // namespace tessaly::codes
