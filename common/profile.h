#pragma once
// A small profile layer over an INI file, with the rules the settings rely on: a missing
// key or file gives the default; a write replaces the value in place or appends the key at
// the end of its section (creating section and file); erasing a section removes it with
// its keys; what is not written stays as it was, byte for byte. Section and key names compare
// without case; CR, LF and CR LF all end lines; one pair of double quotes around a value is not
// part of it.
//
// The file is read once, when the profile is made, edited in memory, and written once, by
// store(): a new file beside the old one renamed over it, so a save that is cut off at any
// moment leaves the old file or the new one whole. Both follow the rules of files.h: only a
// regular file, or a link of the user's own to one, is read or written; a larger file
// than kSettingsSizeLimit is not read; a read-only file is not replaced.

#include "common/files.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaly {

// Far larger than any list of networks a person keeps (a thousand take 120 KiB).
inline constexpr std::size_t kSettingsSizeLimit = 1024 * 1024;

class Profile
{
public:
    // Reads the file, once.
    explicit Profile(std::string path);

    const std::string& path() const { return m_path; }

    // Read: the keys are the file's. Missing: no file yet, every key reads as its default.
    // Refused: the file was not read (readError() names it and says why); every key reads
    // as its default and store() leaves the file alone.
    ReadStatus readStatus() const { return m_readStatus; }
    const std::string& readError() const { return m_readError; }

    std::string readString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    // Every key and value of a section in file order; empty when the section is missing.
    // Where a key appears twice, readString sees the first one.
    std::vector<std::pair<std::string, std::string>> readSection(std::string_view section) const;

    // Edits; nothing reaches the file before store(). false (and lastError()) for a section
    // or key name that the file could not hold.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    void eraseSection(std::string_view section);

    // Writes the edited file, whole. true without writing when nothing was edited. false and
    // lastError() (naming the file and the reason) when the file was not written, and
    // always after a refused read: a file that could not be read is never replaced by one
    // that lacks what it held.
    bool store();

    const std::string& lastError() const { return m_lastError; }

private:
    struct Line
    {
        std::string text;
        std::string end; // "\r\n", "\n", "\r", or empty for a last line without one
    };
    // The lines before the first header form a section without a name.
    struct Section
    {
        std::string name;        // lower case; empty for the lines before the first header
        std::vector<Line> lines; // the header first, for a named section
        std::unordered_map<std::string, std::size_t> keys; // lower-case key -> first line
    };

    void parse(std::string_view content);
    void indexSections();
    Section* findSection(std::string_view name);
    const Section* findSection(std::string_view name) const;
    void endLastLine();
    std::size_t appendPosition(std::size_t section) const;
    std::size_t ownEnd(std::size_t section) const;

    std::string m_path;
    ReadStatus m_readStatus = ReadStatus::Missing;
    std::string m_readError;
    std::string m_lastError;
    bool m_bom = false;
    std::string m_lineEnd = "\n"; // for new lines: the file's first line end
    std::vector<Section> m_sections;
    std::unordered_map<std::string, std::size_t> m_sectionIndex; // lower-case name -> first
    bool m_edited = false;
};

// A whole decimal number as stored in the file: an optional sign and digits, nothing else.
// Numbers beyond the range of long long come back as its smallest or largest value.
std::optional<long long> parseWholeNumber(std::string_view text);

// ASCII comparison without case, as the file's section and key names compare.
bool sameName(std::string_view a, std::string_view b);

} // namespace tessaly
