#pragma once
// Running tessaly-scan in the test's own process. Tests that probe guard themselves with
// the kit's TESSALY_REQUIRE_LAB().

#include "cli/scancli.h"
#include "support/children.h"
#include "support/lab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest {

struct CliRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// tessaly-scan with these arguments (the program name is added).
inline CliRun runCli(std::vector<std::string> args)
{
    args.insert(args.begin(), "tessaly-scan");
    std::vector<const char*> argv;
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    CliRun run;
    run.exitCode = tessaly::runScanCli(static_cast<int>(args.size()), argv.data(), out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// tessaly-scan with these arguments and `input` as its standard input.
inline CliRun runWithInput(std::vector<std::string> args, const std::string& input)
{
    args.insert(args.begin(), "tessaly-scan");
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    CliRun run;
    run.exitCode =
        tessaly::runScanCli(static_cast<int>(args.size()), argv.data(), {in, out, err, false});
    run.out = out.str();
    run.err = err.str();
    return run;
}

// An input of `first`, then `chunk` over and over, `size` bytes in all (without end when
// size is 0), that counts what was taken from it; with failAtEnd, the read after the last
// byte fails as a read(2) that returned EIO does (a bad disk, /proc/self/mem).
class MadeInput : public std::streambuf
{
public:
    MadeInput(std::string first, std::string chunk, std::size_t size = 0, bool failAtEnd = false)
        : m_first(std::move(first)), m_chunk(std::move(chunk)), m_size(size), m_failAtEnd(failAtEnd)
    {
    }
    std::size_t taken() const { return m_taken; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if ((m_size != 0 && m_taken >= m_size) || (m_taken > 0 && m_chunk.empty())) {
            if (m_failAtEnd)
                throw std::system_error(EIO, std::generic_category());
            return traits_type::eof();
        }
        std::string& from = m_taken == 0 && !m_first.empty() ? m_first : m_chunk;
        std::size_t length = from.size();
        if (m_size != 0)
            length = std::min(length, m_size - m_taken);
        m_taken += length;
        setg(from.data(), from.data(), from.data() + length);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string m_first;
    std::string m_chunk;
    std::size_t m_size;
    bool m_failAtEnd;
    std::size_t m_taken = 0;
};

// The ICMP echo requests this network namespace has sent so far (Icmp: OutEchos of
// /proc/net/snmp); -1 when it cannot be read.
inline long sentEchoes()
{
    std::ifstream in("/proc/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Icmp: ", 0) != 0) {
            continue;
        }
        std::istringstream n(names);
        std::istringstream v(values);
        std::string name;
        std::string value;
        while (n >> name && v >> value) {
            if (name == "OutEchos") {
                return std::stol(value);
            }
        }
    }
    return -1;
}

// A printed table with every reply time put to 0 (rtt_ms to 0.000), for comparing runs
// whose replies took what the machine's load made them take: tsv, csv and json lines alike.
inline std::string zeroTimes(const std::string& text)
{
    // rtt_ms: json's key, csv's one field with three decimals.
    static const std::regex jsonRtt("\"rtt_ms\":[0-9]+\\.[0-9]{3}");
    static const std::regex csvRtt(",[0-9]+\\.[0-9]{3}(,|$)");
    std::string result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const bool json = !line.empty() && line[0] == '{';
        const char separator = line.find('\t') != std::string::npos ? '\t' : ',';
        std::size_t start = std::string::npos;
        if (json) {
            const std::string key = "\"time\":";
            if (const auto at = line.find(key); at != std::string::npos)
                start = at + key.size();
            line = std::regex_replace(line, jsonRtt, "\"rtt_ms\":0.000",
                                      std::regex_constants::format_first_only);
        } else {
            if (const auto at = line.find(separator); at != std::string::npos)
                start = at + 1;
            if (separator == ',')
                line = std::regex_replace(line, csvRtt, ",0.000$1",
                                          std::regex_constants::format_first_only);
        }
        if (start != std::string::npos && start < line.size() && line[start] >= '0' &&
            line[start] <= '9') {
            const auto end = line.find_first_not_of("0123456789", start);
            line.replace(start, (end == std::string::npos ? line.size() : end) - start, "0");
        }
        result += line + "\n";
    }
    return result;
}

struct ChildRun : CliRun
{
    long echoes = -1; // sent while it ran
};

// The tessaly-scan program itself as a child process, with these arguments; inChild runs
// in the child just before the program starts (to drop privileges, say). A program still
// running at `limit` is killed, and the test fails there (exitCode -1).
inline ChildRun runChild(const std::vector<std::string>& args,
                         const std::function<void()>& inChild = {},
                         std::chrono::milliseconds limit = testkit::kChildLimit)
{
    ChildRun run;
    const int out = ::memfd_create("stdout", MFD_CLOEXEC);
    const int err = ::memfd_create("stderr", MFD_CLOEXEC);
    std::vector<std::string> all{TESSALY_SCAN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Opened here, so that a child that has dropped its privileges still starts the program
    // when the folders on its path are closed to that user (a build tree in a private folder).
    const int program = ::open(TESSALY_SCAN_PATH, O_RDONLY | O_CLOEXEC);
    const long before = sentEchoes();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (inChild) {
            inChild();
        }
        ::fexecve(program, argv.data(), environ);
        ::_exit(127);
    }
    if (program >= 0)
        ::close(program);
    int status = 0;
    std::string what = "tessaly-scan";
    for (const auto& a : args)
        what += " " + a;
    const bool ended = testkit::waitForChild(pid, status, limit, what);
    run.echoes = sentEchoes() - before;
    run.exitCode = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto readAll = [](int fd) {
        std::string text;
        char buffer[4096];
        off_t at = 0;
        ssize_t n = 0;
        while ((n = ::pread(fd, buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        ::close(fd);
        return text;
    };
    run.out = readAll(out);
    run.err = readAll(err);
    return run;
}

} // namespace clitest
