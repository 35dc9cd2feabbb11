/*
 * Parses tessaly-scan's IPv4 targets (single addresses, last-octet ranges and prefix blocks) from
 * a command-line word or from a file of one target a line. It then turns a list of them into the
 * distinct addresses a sweep probes. Every Target reduces to an inclusive interval from first() to
 * lastAddress() in 32-bit host order. countAddresses and expandTargets both sort and merge those
 * intervals, so overlapping or repeated targets count once and come out ascending. countAddresses
 * lets a caller check a run's size before expandTargets allocates the list.
 */
#include "cli/targets.h"

#include "cli/argtext.h"
#include "cli/input.h"
#include "probe/sweep.h"
#include "rangescan/core/rangescan.h"

#include <algorithm>
#include <istream>
#include <utility>

namespace tessaly {

namespace {

std::uint32_t addressOf(const std::array<int, 4>& o)
{
    return (static_cast<std::uint32_t>(o[0]) << 24) | (static_cast<std::uint32_t>(o[1]) << 16) |
           (static_cast<std::uint32_t>(o[2]) << 8) | static_cast<std::uint32_t>(o[3]);
}

std::array<int, 4> octetsOf(std::uint32_t a)
{
    return {static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 255),
            static_cast<int>((a >> 8) & 255), static_cast<int>(a & 255)};
}

// The host-bit mask of a prefix length from 16 to 32.
std::uint32_t hostMask(int prefix)
{
    // A shift by 32 on a 32-bit value is undefined, so /32 is handled apart and gives 0. /24 gives
    // 255 and /16 gives 65535.
    return prefix >= 32 ? 0u : (std::uint32_t{1} << (32 - prefix)) - 1;
}

std::string_view trimmed(std::string_view text)
{
    // Spaces, tabs and carriage returns are trimmed at both ends, so lines ending in CRLF read
    // like plain ones; all-blank text gives an empty view.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

std::uint32_t Target::first() const
{
    return addressOf(octets);
}

std::uint32_t Target::lastAddress() const
{
    if (prefix >= 0)
        return first() | hostMask(prefix);
    if (last >= 0)
        return (first() & ~std::uint32_t{255}) | static_cast<std::uint32_t>(last);
    return first();
}

std::variant<Target, std::string> parseTarget(std::string_view text)
{
    const std::string notATarget = quotedArg(text) + " " + std::string(kNotATarget);
    std::string_view address = text;
    std::string_view lastText;
    std::string_view prefixText;
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash != std::string_view::npos && slash != std::string_view::npos)
        return notATarget;
    if (dash != std::string_view::npos) {
        address = text.substr(0, dash);
        lastText = text.substr(dash + 1);
    } else if (slash != std::string_view::npos) {
        address = text.substr(0, slash);
        prefixText = text.substr(slash + 1);
    }
    Target target;
    std::size_t start = 0;
    // A dot must follow each of the first three octets, and none may follow the fourth, so 1.2.3
    // and 1.2.3.4.5 are both refused.
    for (std::size_t i = 0; i < target.octets.size(); ++i) {
        const std::size_t dot = address.find('.', start);
        const bool lastOctet = i + 1 == target.octets.size();
        if (lastOctet != (dot == std::string_view::npos))
            return notATarget;
        const auto octet = parseOctet(address.substr(start, dot - start), text);
        if (const auto* message = std::get_if<std::string>(&octet))
            return *message;
        target.octets[i] = std::get<int>(octet);
        start = dot + 1;
    }
    if (dash != std::string_view::npos) {
        const auto last = parseOctet(lastText, text);
        if (const auto* message = std::get_if<std::string>(&last))
            return *message;
        target.last = std::get<int>(last);
        // rangeOrderFault returns empty text when the two last octets are in order; any other text
        // becomes the error.
        if (const std::string fault = rangeOrderFault(target.octets[3], target.last);
            !fault.empty()) {
            // The words the main window shows for the same refusal, then its detail.
            return std::string(kRangeInputError) + ": in " + quotedArg(text) + " " + fault;
        }
    }
    if (slash != std::string_view::npos) {
        // The prefix must be one or two digits without a leading zero, so /08 or /+24 is refused
        // here rather than read loosely by stoi. Any other text maps to -1 and fails the range
        // check below.
        const bool digits = !prefixText.empty() && prefixText.size() <= 2 &&
                            std::all_of(prefixText.begin(), prefixText.end(),
                                        [](char c) { return c >= '0' && c <= '9'; }) &&
                            !(prefixText.size() > 1 && prefixText[0] == '0');
        const int prefix = digits ? std::stoi(std::string(prefixText)) : -1;
        if (prefix < kWidestPrefix || prefix > 32) {
            return "the prefix length in " + quotedArg(text) +
                   " must be a number from 16 to 32 (a /16 holds 65536 addresses, the most "
                   "one run probes)";
        }
        target.prefix = prefix;
        target.octets = octetsOf(addressOf(target.octets) & ~hostMask(prefix));
    }
    return target;
}

std::variant<std::vector<Target>, std::string> readTargets(std::istream& in, std::string_view name)
{
    // No target, comment and all, needs a longer line; a file without line breaks (a
    // device, a binary file given by mistake) is refused instead of being read into
    // memory. The whole file is bounded too, so that an endless input (blank lines, say)
    // ends.
    constexpr std::size_t kLongestLine = 4096;
    // 64 << 20 bytes is the 64 MiB that the message below names.
    constexpr std::size_t kLargestFile = 64u << 20;
    std::vector<Target> targets;
    LineReader lines(in, kLongestLine, kLargestFile);
    std::string line;
    for (;;) {
        const auto result = lines.next(line);
        // Made only for a message: a file may hold millions of blank lines.
        const auto where = [&] {
            return std::string(name) + ":" + std::to_string(lines.number()) + ": ";
        };
        if (result == LineReader::Result::End)
            break;
        if (result == LineReader::Result::Failed)
            return where() + "the file could not be read: " + lines.error();
        // TooLong covers both limits. lineTooLong tells the line limit apart from the file limit,
        // and the file-limit message carries no line number.
        if (result == LineReader::Result::TooLong) {
            if (lines.lineTooLong())
                return where() + "the line is longer than " + std::to_string(kLongestLine) +
                       " characters; one target a line is expected";
            return std::string(name) + ": the file is larger than 64 MiB; no list of targets "
                                       "needs as much";
        }
        // Everything from the first # on is a comment. The rest is trimmed, and empty results are
        // skipped before the count check, so blank and comment-only lines never count as targets.
        const std::string_view text = trimmed(std::string_view(line).substr(0, line.find('#')));
        if (text.empty())
            continue;
        // Every target names one address at least, so more targets than a run may probe
        // addresses make a run too large, repeated lines (yes 127.0.0.1) included.
        if (targets.size() == kMaxSweepAddresses)
            return where() + "more than " + std::to_string(kMaxSweepAddresses) +
                   " targets; one run probes at most " + std::to_string(kMaxSweepAddresses) +
                   " addresses (a /16)";
        // parseTarget's message already quotes the target; where() puts the file name and line in
        // front.
        auto target = parseTarget(text);
        if (auto* message = std::get_if<std::string>(&target))
            return where() + *message;
        targets.push_back(std::get<Target>(target));
    }
    return targets;
}

namespace {

// The targets as ascending, non-overlapping intervals of addresses, ends included.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
mergedIntervals(const std::vector<Target>& targets)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals;
    intervals.reserve(targets.size());
    for (const Target& t : targets)
        intervals.emplace_back(t.first(), t.lastAddress());
    // Pairs sort by first address and then by last, so one forward pass can merge them: an
    // interval that starts at or before the current end extends that end.
    std::sort(intervals.begin(), intervals.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
    for (const auto& interval : intervals) {
        // Adjacent intervals need no joining: they are counted and listed alike.
        if (!merged.empty() && interval.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, interval.second);
        else
            merged.push_back(interval);
    }
    return merged;
}

} // namespace

std::uint64_t countAddresses(const std::vector<Target>& targets)
{
    std::uint64_t count = 0;
    for (const auto& [first, last] : mergedIntervals(targets))
        count += std::uint64_t{last} - first + 1;
    return count;
}

std::vector<std::uint32_t> expandTargets(const std::vector<Target>& targets)
{
    std::vector<std::uint32_t> addresses;
    addresses.reserve(static_cast<std::size_t>(countAddresses(targets)));
    for (const auto& [first, last] : mergedIntervals(targets)) {
        for (std::uint64_t a = first; a <= last; ++a)
            addresses.push_back(static_cast<std::uint32_t>(a));
    }
    return addresses;
}

} // namespace tessaly
