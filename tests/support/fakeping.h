#pragma once
// A fake ping for the windows' tests: while a FakePing lives, a program named "ping" in a
// folder of its own stands first on PATH, so that the ping console runs it and nothing is
// sent. It prints "PING <host>", tells the test that it runs, and then goes on until the
// test releases it (it prints its summary and ends) or the run interrupts it (it prints
// "interrupted" and its summary, as the system ping does on Ctrl+C). Meanwhile it prints
// whatever the test gives it to say, when it is given.

#include "support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace testkit {

class FakePing
{
public:
    FakePing()
    {
        if (!m_folder.isValid())
            return;
        const std::string dir = m_folder.path().string();
        const std::string program = (m_folder.path() / "ping").string();
        std::ofstream(program) << "#!/bin/sh\n"
                                  "for host; do :; done\n"
                                  "summary() { echo \"--- $host ping statistics ---\"; }\n"
                                  "trap 'echo interrupted; summary; exit 0' INT\n"
                                  "echo \"PING $host\"\n"
                                  "printf '%s\\n' \"$@\" > '" +
                                      dir + "/args'\n" + "cut -d' ' -f5 /proc/$$/stat > '" + dir +
                                      "/group.new'\n"
                                      "mv '" +
                                      dir + "/group.new' '" + dir +
                                      "/group'\n"
                                      "while [ ! -e '" +
                                      dir + "/release' ]; do\n" + "  if mv '" + dir + "/say' '" +
                                      dir + "/saying' 2>/dev/null; then cat '" + dir +
                                      "/saying'; rm -f '" + dir +
                                      "/saying'; fi\n"
                                      "  sleep 0.02\n"
                                      "done\n"
                                      "summary\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);

        if (const char* path = std::getenv("PATH"))
            m_savedPath = path;
        const std::string path = dir + (m_savedPath ? ":" + *m_savedPath : std::string());
        ::setenv("PATH", path.c_str(), 1);
    }
    ~FakePing()
    {
        release(); // a run still going ends
        if (m_savedPath)
            ::setenv("PATH", m_savedPath->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    FakePing(const FakePing&) = delete;
    FakePing& operator=(const FakePing&) = delete;

    bool isValid() const { return m_folder.isValid(); }

    // A run has started it (since the last forget()).
    bool started() const { return std::filesystem::exists(m_folder.file("group")); }
    // Lets the run end by itself, with its summary.
    void release() const { std::ofstream(m_folder.file("release")) << "go"; }
    // Has the running fake print these bytes (line breaks included) once, soon. Say the
    // next text once this one has been printed.
    void say(const std::string& bytes) const
    {
        std::ofstream(m_folder.file("say.new"), std::ios::binary) << bytes;
        std::filesystem::rename(m_folder.file("say.new"), m_folder.file("say"));
    }
    // Ready for the next run: not started, not released.
    void forget() const
    {
        std::error_code ignored;
        std::filesystem::remove(m_folder.file("group"), ignored);
        std::filesystem::remove(m_folder.file("release"), ignored);
        std::filesystem::remove(m_folder.file("args"), ignored);
        std::filesystem::remove(m_folder.file("say"), ignored);
    }

    // The arguments of the last run, one per line.
    std::string args() const { return read("args"); }

    // Whether a process of the last run still runs (zombies waiting to be reaped do not).
    bool runStillGoing() const
    {
        const pid_t group = static_cast<pid_t>(std::atol(read("group").c_str()));
        if (group <= 1)
            return false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue; // not a process
            std::ifstream in(entry.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(in)), {});
            const std::size_t end = stat.rfind(')');
            if (end == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(end + 1));
            char state = 0;
            pid_t parent = 0, processGroup = 0;
            if (fields >> state >> parent >> processGroup && processGroup == group &&
                state != 'Z' && state != 'X')
                return true;
        }
        return false;
    }

private:
    std::string read(const char* name) const
    {
        std::ifstream in(m_folder.file(name));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    TempDir m_folder;
    std::optional<std::string> m_savedPath;
};

} // namespace testkit
