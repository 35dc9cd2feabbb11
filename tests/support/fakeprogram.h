#pragma once
// A program of the test's own in place of a system one: while a FakeProgram lives, a shell
// script of that name in a folder of its own stands first on PATH. The script's arguments of
// each run are appended to a file, one per line, before its body runs.

#include "support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace testkit {

class FakeProgram
{
public:
    // body: shell commands, run by /bin/sh with the program's arguments.
    FakeProgram(const std::string& name, const std::string& body)
    {
        if (!m_folder.isValid())
            return;
        const std::filesystem::path program = m_folder.file(name);
        std::ofstream(program) << "#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" >> '"
                               << m_folder.file("args").string() << "'\n"
                               << body << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        if (const char* path = std::getenv("PATH"))
            m_savedPath = path;
        const std::string path =
            m_folder.path().string() + (m_savedPath ? ":" + *m_savedPath : std::string());
        ::setenv("PATH", path.c_str(), 1);
    }
    ~FakeProgram()
    {
        if (m_savedPath)
            ::setenv("PATH", m_savedPath->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;

    bool isValid() const { return m_folder.isValid(); }
    // The arguments of every run so far, one per line.
    std::string args() const
    {
        std::ifstream in(m_folder.file("args"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

private:
    TempDir m_folder;
    std::optional<std::string> m_savedPath;
};

} // namespace testkit
