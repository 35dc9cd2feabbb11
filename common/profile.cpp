#include "common/profile.h"

// The file is handled line by line rather than through an INI library that parses it into
// a tree and prints the tree back: such a round trip loses what the settings rely on
// keeping (comments at the end of a section, lines it cannot parse, the first of two
// equal keys, the line ends, the spacing of untouched lines). Here every line the program
// does not write is given back byte for byte, with its own line end.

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

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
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

bool validName(std::string_view name)
{
    return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos &&
           trimBlanks(name) == name;
}

// The profile functions read "TRUE" and TRUE alike: one pair of double quotes around a
// value only marks its ends.
std::string unquoted(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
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

Profile::Profile(std::string path) : m_path(std::move(path))
{
    m_sections.emplace_back(); // the lines before the first header
    FileContent file = readWholeFile(m_path, kSettingsSizeLimit);
    m_readStatus = file.status;
    if (file.status == ReadStatus::Refused)
        m_readError = "Cannot read the settings file " + m_path + ": " + file.reason;
    else if (file.status == ReadStatus::Read)
        parse(file.bytes);
}

void Profile::parse(std::string_view content)
{
    if (content.starts_with(kUtf8Bom)) {
        m_bom = true;
        content.remove_prefix(kUtf8Bom.size());
    }
    bool lineEndKnown = false;
    while (!content.empty()) {
        const auto stop = content.find_first_of("\r\n");
        Line line{std::string(content.substr(0, stop)), {}};
        if (stop != std::string_view::npos) {
            const bool crlf =
                content[stop] == '\r' && stop + 1 < content.size() && content[stop + 1] == '\n';
            line.end = content.substr(stop, crlf ? 2 : 1);
            if (!lineEndKnown) {
                m_lineEnd = line.end;
                lineEndKnown = true;
            }
            content.remove_prefix(stop + line.end.size());
        } else {
            content = {};
        }
        if (const auto header = headerName(line.text))
            m_sections.push_back(Section{lowerCase(*header), {}, {}});
        Section& section = m_sections.back();
        if (const auto key = keyLine(line.text))
            section.keys.emplace(lowerCase(key->key), section.lines.size()); // the first counts
        section.lines.push_back(std::move(line));
    }
    indexSections();
}

void Profile::indexSections()
{
    m_sectionIndex.clear();
    for (std::size_t i = 1; i < m_sections.size(); ++i)
        m_sectionIndex.emplace(m_sections[i].name, i);
}

Profile::Section* Profile::findSection(std::string_view name)
{
    const auto found = m_sectionIndex.find(lowerCase(name));
    return found == m_sectionIndex.end() ? nullptr : &m_sections[found->second];
}

const Profile::Section* Profile::findSection(std::string_view name) const
{
    const auto found = m_sectionIndex.find(lowerCase(name));
    return found == m_sectionIndex.end() ? nullptr : &m_sections[found->second];
}

std::string Profile::readString(std::string_view section, std::string_view key,
                                const std::string& defaultValue) const
{
    const Section* s = findSection(section);
    if (!s)
        return defaultValue;
    const auto found = s->keys.find(lowerCase(key));
    if (found == s->keys.end())
        return defaultValue;
    return unquoted(keyLine(s->lines[found->second].text)->value);
}

std::vector<std::pair<std::string, std::string>>
Profile::readSection(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    if (const Section* s = findSection(section)) {
        for (const Line& line : s->lines) {
            if (const auto key = keyLine(line.text))
                entries.emplace_back(key->key, unquoted(key->value));
        }
    }
    return entries;
}

// Where a section's own lines stop: a comment block written right above the next header
// describes that section, so it is not part of this one.
std::size_t Profile::ownEnd(std::size_t section) const
{
    const auto& lines = m_sections[section].lines;
    std::size_t end = lines.size();
    if (section + 1 < m_sections.size()) {
        while (end > 1 && isComment(lines[end - 1].text))
            --end;
    }
    return end;
}

// A new key goes after the section's last line that is neither blank nor a comment block
// belonging to the next section, so blank lines that separate sections stay in place.
// Only blank lines and comments follow that place, never a key, so the key index of the
// section stays right when a line is inserted there.
std::size_t Profile::appendPosition(std::size_t section) const
{
    const auto& lines = m_sections[section].lines;
    std::size_t end = ownEnd(section);
    while (end > 1 && isBlank(lines[end - 1].text))
        --end;
    return end;
}

// The file's last line gets a line end before anything is written after it.
void Profile::endLastLine()
{
    for (auto section = m_sections.rbegin(); section != m_sections.rend(); ++section) {
        if (!section->lines.empty()) {
            if (section->lines.back().end.empty())
                section->lines.back().end = m_lineEnd;
            return;
        }
    }
}

bool Profile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    if (!validName(section) || section.find(']') != std::string_view::npos) {
        m_lastError = "Cannot write to the settings file " + m_path + ": invalid section name \"" +
                      std::string(section) + "\"";
        return false;
    }
    if (!validName(key) || key.find('=') != std::string_view::npos || key.starts_with('[') ||
        isComment(key)) {
        m_lastError = "Cannot write to the settings file " + m_path + ": invalid key name \"" +
                      std::string(key) + "\"";
        return false;
    }

    // A value is one line of the file: a line break in it would start new keys or sections.
    std::string oneLine(value);
    std::replace_if(
        oneLine.begin(), oneLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');

    m_edited = true;
    if (Section* s = findSection(section)) {
        const auto found = s->keys.find(lowerCase(key));
        if (found != s->keys.end()) {
            Line& line = s->lines[found->second];
            line.text = std::string(keyLine(line.text)->key) + "=" + oneLine;
            return true;
        }
        const std::size_t index = static_cast<std::size_t>(s - m_sections.data());
        const std::size_t at = appendPosition(index);
        if (at == s->lines.size())
            endLastLine();
        s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at),
                        Line{std::string(key) + "=" + oneLine, m_lineEnd});
        s->keys.emplace(lowerCase(key), at);
        return true;
    }

    endLastLine();
    for (auto last = m_sections.rbegin(); last != m_sections.rend(); ++last) {
        if (!last->lines.empty()) {
            if (!isBlank(last->lines.back().text))
                last->lines.push_back(Line{{}, m_lineEnd});
            break;
        }
    }
    Section added{lowerCase(section), {}, {}};
    added.lines.push_back(Line{"[" + std::string(section) + "]", m_lineEnd});
    added.lines.push_back(Line{std::string(key) + "=" + oneLine, m_lineEnd});
    added.keys.emplace(lowerCase(key), 1);
    m_sections.push_back(std::move(added));
    indexSections();
    return true;
}

void Profile::eraseSection(std::string_view section)
{
    const std::string name = lowerCase(section);
    // Every copy of the section goes, so that no older copy shows through afterwards.
    for (std::size_t i = m_sections.size() - 1; i >= 1; --i) {
        if (m_sections[i].name != name)
            continue;
        m_edited = true;
        const bool last = i + 1 == m_sections.size();
        auto& lines = m_sections[i].lines;
        // The comment block above the next header stays with that header.
        std::vector<Line> kept(
            std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(ownEnd(i))),
            std::make_move_iterator(lines.end()));
        m_sections.erase(m_sections.begin() + static_cast<std::ptrdiff_t>(i));
        auto& before = m_sections[i - 1].lines;
        before.insert(before.end(), std::make_move_iterator(kept.begin()),
                      std::make_move_iterator(kept.end()));
        // The blank line that set off the last section goes with it.
        while (last && !before.empty() && isBlank(before.back().text))
            before.pop_back();
    }
    indexSections();
}

bool Profile::store()
{
    if (m_readStatus == ReadStatus::Refused) {
        m_lastError = m_readError;
        return false;
    }
    if (!m_edited)
        return true;

    std::string content;
    if (m_bom)
        content += kUtf8Bom;
    for (const Section& section : m_sections) {
        for (const Line& line : section.lines) {
            content += line.text;
            content += line.end;
        }
    }
    std::string reason;
    if (!replaceWholeFile(m_path, content, LinkRule::FollowOwnLink, &reason)) {
        m_lastError = "Cannot write the settings file " + m_path + ": " + reason;
        return false;
    }
    m_edited = false;
    return true;
}

} // namespace tessaly
