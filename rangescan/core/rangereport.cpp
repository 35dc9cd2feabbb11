#include "rangescan/core/rangereport.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

std::string describe(int err)
{
    return std::generic_category().message(err);
}

std::string failure(const std::string& path, const std::string& reason)
{
    return "Could not write the file \"" + path + "\": " + reason;
}

void setError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::string dotted(const std::array<std::string, 4>& octets)
{
    return octets[0] + "." + octets[1] + "." + octets[2] + "." + octets[3];
}

} // namespace

std::string buildRangeReport(const RangeReportInput& input)
{
    // A slot the caller did not hand over reads like a slot no scan has filled yet.
    const auto slot = [&input](int n) -> PingResult {
        const long index = static_cast<long>(n) - input.first;
        if (index < 0 || index >= static_cast<long>(input.results.size()))
            return PingResult{};
        return input.results[static_cast<std::size_t>(index)];
    };
    // Workers only ever store 0 or a failure code above 0; anything but 0 is drawn as a
    // host that did not answer, so every scanned slot keeps its cell and its table row.
    const auto answered = [](const PingResult& r) { return r.error == 0; };

    std::string page;
    page.reserve(64 * 1024);

    appendPageHead(page);
    appendReportLine(page, R"(<body bgcolor="#FFFFFF"> <FONT face="Arial" size=4> Ping results )" +
                               dotted(input.start) + " - " + dotted(input.end) + ".<br> Date " +
                               input.dateText + "</font><BR><BR>");

    const std::string network = input.start[0] + "." + input.start[1] + "." + input.start[2] + ".";
    appendStatusGrid(page, [&](int n) -> std::optional<GridCell> {
        if (n < input.first || n > input.last)
            return std::nullopt;
        // A single-address scan fills slot 1 but probed the address in the start's last
        // octet: its one cell is labelled with, and links to, that address.
        std::string label = input.rangeMode ? std::to_string(n) : input.start[3];
        return GridCell{answered(slot(n)), network + label, std::move(label),
                        GridCell::Link::Black};
    });

    appendResultTableHead(page);
    for (int n = input.first; n <= input.last; ++n) {
        const PingResult r = slot(n);
        if (answered(r))
            appendAnsweredRow(page, r.host, r.time, r.hostname);
        else
            appendNoAnswerRow(page, r.host, kHostNotResponse);
    }
    appendReportLine(page, "</table></font></body></html>");
    return encodePage(std::move(page));
}

std::string createFileBeside(const std::string& path, int* fd, std::string* error)
{
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08x", static_cast<long>(getpid()),
                      counter.fetch_add(1), static_cast<unsigned>(entropy()));
        // Hidden while it is being written; 0666 lets the umask decide, as for any new file.
        const std::string name = folder + "." + base + suffix;
        const int f = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f >= 0) {
            if (fd)
                *fd = f;
            else
                ::close(f);
            return name;
        }
        if (errno != EEXIST) {
            setError(error, failure(path, describe(errno)));
            return {};
        }
    }
    setError(error, failure(path, "no free name for a temporary file in its folder"));
    return {};
}

bool replaceFile(const std::string& temp, const std::string& path, std::string* error)
{
    if (::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    const int err = errno;
    ::unlink(temp.c_str());
    setError(error, failure(path, describe(err)));
    return false;
}

bool writeReportFile(const std::string& path, const std::string& content, std::string* error)
{
    int fd = -1;
    const std::string temp = createFileBeside(path, &fd, error);
    if (temp.empty())
        return false;

    const auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        setError(error, failure(path, describe(err)));
        return false;
    };

    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The new page must be on disk before it takes the old one's name, or a crash could
    // leave an empty file where the last good report was.
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        setError(error, failure(path, describe(err)));
        return false;
    }
    return replaceFile(temp, path, error);
}

} // namespace tessaly
