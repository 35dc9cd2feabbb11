#pragma once
// A temporary folder of its own for one test, and a guard that makes a folder the current
// one for a while. A test never writes into the source tree or into another test's folder.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace testkit {

class TempDir
{
public:
    // Made under $TMPDIR (or /tmp), readable by this user alone; empty path() if that failed.
    TempDir()
    {
        const char* root = std::getenv("TMPDIR");
        std::string pattern =
            (root && *root ? std::string(root) : std::string("/tmp")) + "/tessaly-test-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        // Tests may leave read-only files and folders behind; removal must not stop at them.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }
    // The path of a file (or folder) in it.
    std::filesystem::path file(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The folder is the current directory while the guard lives; the one before comes back.
class CurrentDir
{
public:
    explicit CurrentDir(const std::filesystem::path& folder)
    {
        std::error_code error;
        m_previous = std::filesystem::current_path(error);
        std::filesystem::current_path(folder, error);
        m_entered = !error;
    }
    ~CurrentDir()
    {
        std::error_code ignored;
        if (!m_previous.empty())
            std::filesystem::current_path(m_previous, ignored);
    }
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

    bool entered() const { return m_entered; }

private:
    std::filesystem::path m_previous;
    bool m_entered = false;
};

} // namespace testkit
