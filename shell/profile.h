#pragma once
// A small profile layer over an INI file, with the semantics of the Windows profile
// functions that the settings rely on: a missing key or file gives the default; a write
// replaces the value or appends the key at the end of its section (creating section and
// file) and reaches the file at once; erasing a section removes it with its keys; what is
// not written stays as it was. Section and key names compare without case.

#include <string>

namespace tessaly {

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

    const std::string& lastError() const { return m_lastError; }

private:
    std::string m_path;
    std::string m_lastError;
};

} // namespace tessaly
