/*
 * Opens the input files named on the command line and reads them as bounded lines. openInputFile
 * returns standard input for "-". For any other path it wraps the descriptor from open() in a
 * DescriptorInput that the returned InputFile owns. LineReader takes bytes straight from the
 * stream's buffer, so a read error reaches it as an exception, which it reports as Failed rather
 * than as the end. Once a read has failed, every later call to next() returns Failed again.
 */
#include "cli/input.h"

#include "common/files.h"

#include <cerrno>
#include <istream>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

DescriptorInput::~DescriptorInput()
{
    if (m_owned)
        ::close(m_fd);
}

// The buffer is refilled only once it is used up. A read of 0 bytes is the end and EINTR retries.
// A non-blocking descriptor waits in poll with no time limit until it is readable. Any other errno
// throws, so callers can tell an error from the end.
DescriptorInput::int_type DescriptorInput::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    for (;;) {
        const ssize_t got = ::read(m_fd, m_buffer, sizeof m_buffer);
        if (got > 0) {
            setg(m_buffer, m_buffer, m_buffer + got);
            return traits_type::to_int_type(*gptr());
        }
        if (got == 0)
            return traits_type::eof();
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Standard input left non-blocking by whoever started the program.
            pollfd fd{m_fd, POLLIN, 0};
            ::poll(&fd, 1, -1);
            continue;
        }
        throw std::system_error(errno, std::generic_category());
    }
}

InputFile openInputFile(const std::string& path, std::istream& standardInput)
{
    InputFile file;
    if (path == "-") {
        file.in = &standardInput;
        return file;
    }
    // A FIFO is taken (a shell's <(...) is one); a folder is told as such.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        file.error = errnoText(errno);
        return file;
    }
    struct stat info
    {
    };
    // If fstat fails the descriptor is still used; only a known folder is refused, and it is
    // closed first.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        file.error = "it is a folder";
        return file;
    }
    // The buffer owns the descriptor and closes it. stream is declared after buffer in InputFile,
    // so it is destroyed first and never outlives its buffer.
    file.buffer = std::make_unique<DescriptorInput>(fd, true);
    file.stream = std::make_unique<std::istream>(file.buffer.get());
    file.in = file.stream.get();
    return file;
}

LineReader::LineReader(std::istream& in, std::size_t longest, std::size_t totalBytes)
    : m_buffer(in.rdbuf()), m_longest(longest), m_totalBytes(totalBytes)
{
}

int LineReader::bump()
{
    // A stream with no buffer reads as empty input.
    if (!m_buffer)
        return -1;
    const auto c = m_buffer->sbumpc();
    if (c == std::streambuf::traits_type::eof())
        return -1;
    // m_read counts every byte taken, including line ends and a byte order mark, and that total is
    // what totalBytes bounds.
    ++m_read;
    return static_cast<unsigned char>(c);
}

LineReader::Result LineReader::next(std::string& line)
{
    line.clear();
    m_lineTooLong = false;
    if (m_failed)
        return Result::Failed;
    // The number rises before the read, so End reports the number the next line would have had.
    ++m_number;
    try {
        int c = bump();
        if (c < 0)
            return Result::End;
        while (c >= 0 && c != '\n' && c != '\r') {
            // The check runs before each byte is appended, so a line of exactly longest bytes
            // passes. With longest 16384, the 16385th byte returns TooLong with m_lineTooLong set;
            // the whole-input limit leaves it false.
            if (line.size() == m_longest) {
                m_lineTooLong = true;
                return Result::TooLong;
            }
            if (m_read > m_totalBytes)
                return Result::TooLong;
            line += static_cast<char>(c);
            c = bump();
        }
        // CR LF is one line end and a lone CR ends a line by itself; sgetc looks at the next byte
        // without taking it.
        if (c == '\r' && m_buffer->sgetc() == '\n')
            bump();
        // The total is checked again after the line end is taken, so a line end that goes past
        // totalBytes is refused too.
        if (m_read > m_totalBytes)
            return Result::TooLong;
    } catch (const std::system_error& e) {
        m_failed = true;
        m_error = errnoText(e.code().value());
        return Result::Failed;
    } catch (const std::exception& e) {
        // A stream buffer of the library's (a file stream) tells a failed read this way.
        m_failed = true;
        m_error = e.what();
        return Result::Failed;
    }
    // Editors that mark UTF-8 files put a byte order mark in front of the first line.
    if (m_number == 1 && line.starts_with("\xef\xbb\xbf"))
        line.erase(0, 3);
    return Result::Line;
}

} // namespace tessaly
