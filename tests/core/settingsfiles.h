#pragma once
// A private folder per test and plain file helpers for the tests of the settings file.

#include "support/children.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <linux/capability.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly::testing {

// The kit's temporary folder, with file() as the text the settings code takes.
class TempFolder
{
public:
    TempFolder()
    {
        if (!m_dir.isValid())
            throw std::runtime_error("cannot make a temporary folder");
    }
    // Tests leave read-only folders inside: opened again, so that the kit can remove them.
    ~TempFolder()
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path(), ignored)) {
            if (entry.is_directory(ignored))
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name).string(); }

private:
    testkit::TempDir m_dir;
};

inline void writeText(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the action in a child process that file modes apply to (root ignores them): as
// user and group 65534 (nobody) when the test runs as root. Gives back the text the action
// returned.
inline std::string runWithoutRoot(const std::function<std::string()>& action)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string text = action();
        const bool sent =
            ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    std::string text;
    const auto deadline = testkit::ChildClock::now() + testkit::kChildLimit;
    testkit::readToEnd(channel[0], text, deadline, "the child without root");
    ::close(channel[0]);
    int status = 0;
    if (!testkit::waitForChild(child, status, deadline, "the child without root") ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return text;
}

inline constexpr uid_t kNobody = 65534;

// Root ignores file modes; without CAP_DAC_OVERRIDE in its effective set it meets them as a
// normal user does. Capabilities belong to a thread: this one, and the threads it starts
// while the object lives, are bound by modes; the state is restored at the end.
class AsNormalUser
{
public:
    AsNormalUser() { m_ok = ::geteuid() == 0 && setDacOverride(false); }
    ~AsNormalUser()
    {
        if (m_ok)
            setDacOverride(true);
    }
    AsNormalUser(const AsNormalUser&) = delete;
    AsNormalUser& operator=(const AsNormalUser&) = delete;
    bool ok() const { return m_ok; }

private:
    static bool setDacOverride(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bit = 1u << (CAP_DAC_OVERRIDE % 32);
        if (on)
            data[CAP_DAC_OVERRIDE / 32].effective |= bit;
        else
            data[CAP_DAC_OVERRIDE / 32].effective &= ~bit;
        return ::syscall(SYS_capset, &header, data) == 0;
    }
    bool m_ok = false;
};

// Counts what happens to one file of a folder: how often it is opened and how often a new
// file is renamed onto its name.
class FileEvents
{
public:
    FileEvents(const std::filesystem::path& folder, std::string name) : m_name(std::move(name))
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_MOVED_TO);
    }
    ~FileEvents() { ::close(m_fd); }
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    struct Counts
    {
        int opened = 0;
        int renamedOnto = 0;
    };
    // What happened since the last call.
    Counts take()
    {
        Counts counts;
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && m_name == event->name) {
                    counts.opened += (event->mask & IN_OPEN) != 0;
                    counts.renamedOnto += (event->mask & IN_MOVED_TO) != 0;
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return counts;
    }

private:
    int m_fd = -1;
    std::string m_name;
};

} // namespace tessaly::testing
