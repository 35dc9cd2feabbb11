/*
 * Finds the makers of hardware addresses in the registry CSV files of one folder, and works out
 * which of several folders holds the newest copy. On the first lookup, call_once loads the files.
 * Every row whose assignment has 6, 7 or 9 hex digits goes to the block list for its bit length,
 * and all maker names are packed into one string. maker parses the address and searches those
 * lists from the longest assignment down.
 */
#include "common/vendors.h"

#include "common/files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <filesystem>

#include <sys/stat.h>

namespace tessaly {

namespace {

// The registry files are a few MiB each; anything far larger is not one of them.
constexpr std::size_t kRegistryFileLimit = 64u * 1024 * 1024;

// The hex digits of an assignment and the bits they cover, at four bits per digit.
struct Length
{
    std::size_t digits; // hex digits of an assignment
    int bits;
};
// Shortest first. The position in this array is the index into m_blocks, and maker walks it from
// the end to try the longest assignment first.
constexpr std::array<Length, 3> kLengths{{{6, 24}, {7, 28}, {9, 36}}};
// A row's block list is chosen by the length of its assignment, not by the file it came from.
constexpr std::array<const char*, 3> kFiles{{"oui.csv", "mam.csv", "oui36.csv"}};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The next CSV field of `line` from `at`, quoted or not, appended to `out` (a quoted
// field without its quotes, doubled quotes as one); `at` moves past the field's comma.
// false when the line has no field left.
bool nextField(std::string_view line, std::size_t& at, std::string& out)
{
    // at == size() means a trailing comma left one empty field, so "a," gives "a" and then "". The
    // last field leaves at == size() + 1, so the next call returns false.
    if (at > line.size())
        return false;
    if (at < line.size() && line[at] == '"') {
        ++at;
        for (;;) {
            const std::size_t quote = line.find('"', at);
            if (quote == std::string_view::npos) { // unterminated: the rest of the line
                out.append(line.substr(at));
                at = line.size() + 1;
                return true;
            }
            out.append(line.substr(at, quote - at));
            at = quote + 1;
            if (at < line.size() && line[at] == '"') {
                out += '"';
                ++at;
                continue;
            }
            break;
        }
        const std::size_t comma = line.find(',', at);
        // Any text between the closing quote and the next comma is dropped.
        at = comma == std::string_view::npos ? line.size() + 1 : comma + 1;
        return true;
    }
    const std::size_t comma = line.find(',', at);
    const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
    out.append(line.substr(at, end - at));
    at = end + 1;
    return true;
}

// The field's text without the blanks around it.
std::string_view trimmed(std::string_view text)
{
    // '\r' is trimmed as well because parse splits lines at '\n' only, so CRLF lines keep their
    // CR.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

// The 48 bits of "aa:bb:cc:dd:ee:ff" (':' or '-'), or false.
bool parseMac(std::string_view text, std::uint64_t& value)
{
    // Six octets of two digits plus five separators make 17 characters.
    if (text.size() != 17)
        return false;
    // The first gap sets the separator and every other gap must match it, so "aa:bb-cc..." is
    // refused.
    const char separator = text[2];
    if (separator != ':' && separator != '-')
        return false;
    value = 0;
    for (std::size_t octet = 0; octet < 6; ++octet) {
        const std::size_t at = octet * 3;
        if (octet > 0 && text[at - 1] != separator)
            return false;
        const int high = hexValue(text[at]);
        const int low = hexValue(text[at + 1]);
        if (high < 0 || low < 0)
            return false;
        value = (value << 8) | static_cast<std::uint64_t>(high * 16 + low);
    }
    return true;
}

// readWholeFile, and a link that root owns is followed as well: update-ieee-data's folder
// holds root's links to the package's files until it first runs, and only root can make
// such a link.
FileContent readRegistryFile(const std::string& path, std::size_t limit)
{
    struct stat info{};
    // lstat looks at the link itself, not its target. Only a link that root owns is resolved here;
    // any other path goes to readWholeFile as it is.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && info.st_uid == 0) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::canonical(path, error);
        if (!error)
            return readWholeFile(target.string(), limit);
    }
    return readWholeFile(path, limit);
}

} // namespace

std::int64_t registryFetched(const std::string& folder)
{
    struct stat info{};
    // stat follows links, so a link to a regular oui.csv counts.
    if (::stat((folder + "/oui.csv").c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    const FileContent last = readRegistryFile(folder + "/.lastupdate", 64);
    if (last.status == ReadStatus::Read) {
        std::string_view text = last.bytes;
        // Only trailing newlines and spaces are dropped, so a leading blank makes from_chars fail
        // and the file's time is used.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.remove_suffix(1);
        std::int64_t seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // The whole text must be a positive integer. "1700000000" is used as it is, but "0" or
        // "17x" falls back to oui.csv's time of last write.
        if (error == std::errc() && end == text.data() + text.size() && seconds > 0)
            return seconds;
    }
    return static_cast<std::int64_t>(info.st_mtime);
}

RegistryCopy newestRegistry(const std::vector<std::string>& folders)
{
    // The copy starts at 0, and only a strictly later time replaces it. Ties therefore keep the
    // earlier folder, and the first folder is kept when none holds a registry.
    RegistryCopy newest{folders.empty() ? std::string() : folders.front(), 0};
    for (const std::string& folder : folders) {
        const std::int64_t fetched = registryFetched(folder);
        if (fetched > newest.fetched)
            newest = {folder, fetched};
    }
    return newest;
}

RegistryCopy systemRegistry()
{
    // The package's folder comes first, so it wins a tie.
    return newestRegistry({kVendorRegistryFolder, kUpdatedRegistryFolder});
}

std::string registryText(const RegistryCopy& copy)
{
    if (copy.fetched <= 0)
        return copy.folder + ", which holds no registry (oui.csv)";
    const std::time_t when = static_cast<std::time_t>(copy.fetched);
    std::tm utc{};
    // The date stays empty if gmtime_r fails. Sixteen bytes hold "YYYY-MM-DD" and its terminator.
    char date[16] = "";
    if (::gmtime_r(&when, &utc))
        std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return copy.folder + ", fetched " + date;
}

VendorRegistry::VendorRegistry(std::string folder) : m_folder(std::move(folder)) {}

void VendorRegistry::load()
{
    m_names.reserve(1024 * 1024);
    for (const char* file : kFiles) {
        const std::string path = m_folder + "/" + file;
        const FileContent content = readRegistryFile(path, kRegistryFileLimit);
        // A file that cannot be read does not stop the others. Only the first failure is kept for
        // takeProblem.
        if (content.status == ReadStatus::Read) {
            parse(content.bytes);
            continue;
        }
        // takeProblem may run on another thread while load runs inside call_once.
        std::lock_guard lock(m_problemMutex);
        if (m_problem.empty()) {
            m_problem = "The makers of hardware addresses are not known: could not read \"" + path +
                        "\": " +
                        (content.status == ReadStatus::Missing
                             ? std::string("there is no such file (package ieee-data)")
                             : content.reason);
        }
    }
    // The registry lists a few assignments twice, to different makers: the first row
    // counts, as in the file.
    for (auto& blocks : m_blocks)
        std::stable_sort(blocks.begin(), blocks.end());
}

void VendorRegistry::parse(std::string_view csv)
{
    std::string field;
    std::size_t lineStart = 0;
    while (lineStart < csv.size()) {
        std::size_t lineEnd = csv.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = csv.size();
        const std::string_view line = csv.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // Registry, then the assignment: its length tells its kind. The header line and
        // anything else that is not an assignment of hex digits is skipped.
        const std::size_t first = line.find(',');
        if (first == std::string_view::npos)
            continue;
        const std::size_t second = line.find(',', first + 1);
        if (second == std::string_view::npos)
            continue;
        // The assignment is taken raw between the first two commas, not through nextField, so a
        // quoted assignment has the wrong length or fails the hex test.
        const std::string_view assignment = line.substr(first + 1, second - first - 1);
        const auto length = std::find_if(kLengths.begin(), kLengths.end(), [&](const Length& l) {
            return l.digits == assignment.size();
        });
        if (length == kLengths.end())
            continue;
        std::uint64_t prefix = 0;
        bool hex = true;
        for (const char c : assignment) {
            const int v = hexValue(c);
            // The loop runs to the end even after a bad digit. Only the flag decides whether the
            // row is kept.
            hex = hex && v >= 0;
            prefix = (prefix << 4) | static_cast<std::uint64_t>(v < 0 ? 0 : v);
        }
        std::size_t at = second + 1;
        field.clear();
        // The name is the third field and goes through nextField, so a quoted name may hold
        // commas.
        if (!hex || !nextField(line, at, field))
            continue;
        const std::string_view name = trimmed(field);
        if (name.empty())
            continue;
        // The name is stored as its offset and length inside m_names, cast to 32 bits.
        m_blocks[length - kLengths.begin()].push_back({prefix,
                                                       static_cast<std::uint32_t>(m_names.size()),
                                                       static_cast<std::uint32_t>(name.size())});
        m_names.append(name);
    }
}

std::string VendorRegistry::maker(std::string_view mac)
{
    std::uint64_t value = 0;
    if (!parseMac(mac, value))
        return {};
    // Bit 0x02 of the first octet is tested, so "02:00:00:00:00:01" is answered here without
    // loading any file.
    if (((value >> 40) & 0x02) != 0)
        return kLocallyAdministered;
    std::call_once(m_loaded, [this] { load(); });
    // Longest first.
    for (std::size_t i = kLengths.size(); i-- > 0;) {
        const std::vector<Assignment>& blocks = m_blocks[i];
        // Only the assignment's top bits are kept. For 36 bits that is value >> 12, and for 24
        // bits value >> 24.
        const Assignment key{value >> (48 - kLengths[i].bits), 0, 0};
        // lower_bound finds the first entry with that prefix. Because load sorted stably, that
        // entry is the earliest row in the file.
        const auto found = std::lower_bound(blocks.begin(), blocks.end(), key);
        if (found != blocks.end() && found->prefix == key.prefix)
            return m_names.substr(found->name, found->length);
    }
    return {};
}

std::string VendorRegistry::takeProblem()
{
    std::lock_guard lock(m_problemMutex);
    // m_problemTold makes the text come out once: every call after the first returns empty.
    if (m_problemTold || m_problem.empty())
        return {};
    m_problemTold = true;
    return m_problem;
}

} // namespace tessaly
