#pragma once
// A small profile layer over an INI file, with the semantics of the Windows profile
// functions that the settings rely on: a missing key or file gives the default; a write
// replaces the value or appends the key at the end of its section (creating section and
// file) and reaches the file at once; erasing a section removes it with its keys; what is
// not written stays as it was. Section and key names compare without case.

#include "shell/core/files.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

// Far larger than any list of networks a person keeps (a thousand take 120 KiB).
inline constexpr std::size_t kSettingsSizeLimit = 1024 * 1024;

class Profile
{
public:
    explicit Profile(std::string path);

    const std::string& path() const { return m_path; }

    std::string readString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // false when the file could not be written; lastError() then says why, in words.
    bool writeString(const std::string& section, const std::string& key, const std::string& value);
    bool eraseSection(const std::string& section);

    // Every key and value of a section in file order, read with one look at the file; empty
    // when the section or the file is missing or unreadable. Where a key appears twice,
    // readString sees the first one.
    std::vector<std::pair<std::string, std::string>> readSection(const std::string& section) const;

    const std::string& lastError() const { return m_lastError; }

private:
    std::string m_path;
    std::string m_lastError;
};

// A whole decimal number as stored in the file: an optional sign and digits, nothing else.
// Numbers beyond the range of long long come back as its smallest or largest value.
std::optional<long long> parseWholeNumber(std::string_view text);

// ASCII comparison without case, as the file's section and key names compare.
bool sameName(std::string_view a, std::string_view b);

} // namespace tessaly
