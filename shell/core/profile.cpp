#include "shell/core/profile.h"

// The file is handled line by line rather than through an INI library that parses it into
// a tree and prints the tree back: such a round trip loses what the settings rely on
// keeping (comments at the end of a section, lines it cannot parse, the first of two
// equal keys, CR LF line ends, the spacing of untouched lines). Here every line the
// program does not write is given back byte for byte.

#include <algorithm>
#include <charconv>
#include <climits>

namespace tessaly {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// The lines of the file without their line ends, and how it ended them.
struct IniText
{
    std::vector<std::string> lines;
    bool crlf = false;
    bool bom = false;
};

enum class LoadResult
{
    Loaded,
    Missing,
    Failed
};

LoadResult loadText(const std::string& path, IniText& text, std::string& reason)
{
    const FileContent file = readWholeFile(path, kSettingsSizeLimit);
    if (file.status != ReadStatus::Read) {
        reason = file.reason;
        return file.status == ReadStatus::Missing ? LoadResult::Missing : LoadResult::Failed;
    }
    const std::string& content = file.bytes;

    std::string_view rest = content;
    if (rest.starts_with(kUtf8Bom)) {
        text.bom = true;
        rest.remove_prefix(kUtf8Bom.size());
    }
    bool firstEnd = true;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
            if (firstEnd)
                text.crlf = true;
        }
        if (end != std::string_view::npos)
            firstEnd = false;
        text.lines.emplace_back(line);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return LoadResult::Loaded;
}

bool isBlank(std::string_view line)
{
    return trimBlanks(line).empty();
}

bool isComment(std::string_view line)
{
    const auto text = trimBlanks(line);
    return text.starts_with(';') || text.starts_with('#');
}

// "[name]" with optional blanks around the line and inside the brackets.
std::optional<std::string_view> headerName(std::string_view line)
{
    const auto text = trimBlanks(line);
    if (!text.starts_with('['))
        return std::nullopt;
    const auto close = text.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trimBlanks(text.substr(1, close - 1));
}

struct KeyLine
{
    std::string_view key;
    std::string_view value;
};

// "key=value"; blanks around the key, around '=' and around the value do not count.
std::optional<KeyLine> keyLine(std::string_view line)
{
    const auto text = trimBlanks(line);
    if (text.empty() || text.starts_with('[') || isComment(text))
        return std::nullopt;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const auto key = trimBlanks(text.substr(0, equals));
    if (key.empty())
        return std::nullopt;
    return KeyLine{key, trimBlanks(text.substr(equals + 1))};
}

// Lines [header, end) of a section: its header line up to the next header or the end.
struct SectionSpan
{
    std::size_t header = 0;
    std::size_t end = 0;
};

std::size_t nextHeader(const IniText& text, std::size_t from)
{
    for (std::size_t i = from; i < text.lines.size(); ++i) {
        if (headerName(text.lines[i]))
            return i;
    }
    return text.lines.size();
}

std::optional<SectionSpan> findSection(const IniText& text, std::string_view name,
                                       std::size_t from = 0)
{
    for (std::size_t i = from; i < text.lines.size(); ++i) {
        const auto header = headerName(text.lines[i]);
        if (header && sameName(*header, name))
            return SectionSpan{i, nextHeader(text, i + 1)};
    }
    return std::nullopt;
}

std::optional<std::size_t> findKey(const IniText& text, const SectionSpan& span,
                                   std::string_view key)
{
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        const auto line = keyLine(text.lines[i]);
        if (line && sameName(line->key, key))
            return i;
    }
    return std::nullopt;
}

// Where a section's own lines stop: a comment block written right above the next header
// describes that section, so it is not part of this one.
std::size_t ownEnd(const IniText& text, const SectionSpan& span)
{
    std::size_t end = span.end;
    if (end < text.lines.size()) {
        while (end > span.header + 1 && isComment(text.lines[end - 1]))
            --end;
    }
    return end;
}

// A new key goes after the section's last line that is neither blank nor a comment block
// belonging to the next section, so blank lines that separate sections stay in place.
std::size_t appendPosition(const IniText& text, const SectionSpan& span)
{
    std::size_t end = ownEnd(text, span);
    while (end > span.header + 1 && isBlank(text.lines[end - 1]))
        --end;
    return end;
}

std::string serialise(const IniText& text)
{
    const std::string_view lineEnd = text.crlf ? "\r\n" : "\n";
    std::string content;
    if (text.bom)
        content += kUtf8Bom;
    for (const auto& line : text.lines) {
        content += line;
        content += lineEnd;
    }
    return content;
}

bool storeText(const std::string& path, const IniText& text, std::string& reason)
{
    return replaceWholeFile(path, serialise(text), LinkRule::FollowOwnLink, &reason);
}

bool validName(std::string_view name)
{
    return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos &&
           trimBlanks(name) == name;
}

} // namespace

bool sameName(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        return lower(x) == lower(y);
    });
}

std::optional<long long> parseWholeNumber(std::string_view text)
{
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned long long magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    (void)end;
    if (error == std::errc::result_out_of_range ||
        magnitude > static_cast<unsigned long long>(LLONG_MAX))
        return negative ? LLONG_MIN : LLONG_MAX;
    const auto value = static_cast<long long>(magnitude);
    return negative ? -value : value;
}

Profile::Profile(std::string path) : m_path(std::move(path)) {}

std::string Profile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const
{
    IniText text;
    std::string reason;
    if (loadText(m_path, text, reason) != LoadResult::Loaded)
        return defaultValue;
    const auto span = findSection(text, section);
    if (!span)
        return defaultValue;
    const auto line = findKey(text, *span, key);
    if (!line)
        return defaultValue;
    return std::string(keyLine(text.lines[*line])->value);
}

std::vector<std::pair<std::string, std::string>>
Profile::readSection(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    IniText text;
    std::string reason;
    if (loadText(m_path, text, reason) != LoadResult::Loaded)
        return entries;
    const auto span = findSection(text, section);
    if (!span)
        return entries;
    for (std::size_t i = span->header + 1; i < span->end; ++i) {
        if (const auto line = keyLine(text.lines[i]))
            entries.emplace_back(line->key, line->value);
    }
    return entries;
}

bool Profile::writeString(const std::string& section, const std::string& key,
                          const std::string& value)
{
    if (!validName(section) || section.find(']') != std::string::npos) {
        m_lastError = "Cannot write to the settings file " + m_path + ": invalid section name \"" +
                      section + "\"";
        return false;
    }
    if (!validName(key) || key.find('=') != std::string::npos || key.starts_with('[') ||
        isComment(key)) {
        m_lastError =
            "Cannot write to the settings file " + m_path + ": invalid key name \"" + key + "\"";
        return false;
    }

    IniText text;
    std::string reason;
    if (loadText(m_path, text, reason) == LoadResult::Failed) {
        // Writing now would replace a file we could not read with one holding a single key.
        m_lastError = "Cannot read the settings file " + m_path + ": " + reason;
        return false;
    }

    // A value is one line of the file: a line break in it would start new keys or sections.
    std::string oneLine = value;
    std::replace_if(
        oneLine.begin(), oneLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');

    if (const auto span = findSection(text, section)) {
        if (const auto line = findKey(text, *span, key)) {
            const std::string existingKey(keyLine(text.lines[*line])->key);
            text.lines[*line] = existingKey + "=" + oneLine;
        } else {
            const auto at = appendPosition(text, *span);
            text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(at),
                              key + "=" + oneLine);
        }
    } else {
        if (!text.lines.empty() && !isBlank(text.lines.back()))
            text.lines.emplace_back();
        text.lines.push_back("[" + section + "]");
        text.lines.push_back(key + "=" + oneLine);
    }

    if (!storeText(m_path, text, reason)) {
        m_lastError = "Cannot write the settings file " + m_path + ": " + reason;
        return false;
    }
    return true;
}

bool Profile::eraseSection(const std::string& section)
{
    IniText text;
    std::string reason;
    const auto loaded = loadText(m_path, text, reason);
    if (loaded == LoadResult::Failed) {
        m_lastError = "Cannot read the settings file " + m_path + ": " + reason;
        return false;
    }
    bool changed = false;
    // Every copy of the section goes, so that no older copy shows through afterwards.
    while (const auto span = findSection(text, section)) {
        const auto end = ownEnd(text, *span);
        const bool last = end == text.lines.size();
        text.lines.erase(text.lines.begin() + static_cast<std::ptrdiff_t>(span->header),
                         text.lines.begin() + static_cast<std::ptrdiff_t>(end));
        // The blank line that set off the last section goes with it.
        while (last && !text.lines.empty() && isBlank(text.lines.back()))
            text.lines.pop_back();
        changed = true;
    }
    if (!changed)
        return true;
    if (!storeText(m_path, text, reason)) {
        m_lastError = "Cannot write the settings file " + m_path + ": " + reason;
        return false;
    }
    return true;
}

} // namespace tessaly
