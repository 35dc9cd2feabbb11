#pragma once
// Reading tessaly-scan's input files (--targets-from, --since) line by line, bounded, with
// a read error told as such and never taken for the end of the file.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>

namespace tessaly {

// A stream buffer over a file descriptor, closed with it when owned. A failed read throws
// std::system_error with the read's errno, so that a reader can tell it from the end; the
// stream functions turn it into badbit, LineReader into its message.
class DescriptorInput : public std::streambuf
{
public:
    explicit DescriptorInput(int fd, bool owned = false) : m_fd(fd), m_owned(owned) {}
    ~DescriptorInput() override;
    DescriptorInput(const DescriptorInput&) = delete;
    DescriptorInput& operator=(const DescriptorInput&) = delete;

protected:
    int_type underflow() override;

private:
    int m_fd;
    bool m_owned;
    char m_buffer[65536];
};

// An input file named on the command line, open for reading; "-" is standard input.
struct InputFile
{
    std::unique_ptr<DescriptorInput> buffer; // for a named file
    std::unique_ptr<std::istream> stream;
    std::istream* in = nullptr; // what to read from
    std::string error;          // why it could not be opened, when in is null
};
InputFile openInputFile(const std::string& path, std::istream& standardInput);

// Lines ended by LF, CR LF or CR, each at most `longest` bytes, at most `totalBytes` in all.
// A byte order mark in front of the first line is dropped.
class LineReader
{
public:
    enum class Result
    {
        Line,    // line holds the next line, without its end
        End,     // the input has ended
        TooLong, // a line, or the whole input, is longer than allowed
        Failed   // the input could not be read; error() says why
    };

    LineReader(std::istream& in, std::size_t longest, std::size_t totalBytes);
    Result next(std::string& line);
    // The number of the line that next() returned last, from 1.
    long number() const { return m_number; }
    // Whether the line that next() returned last was too long (not the whole input).
    bool lineTooLong() const { return m_lineTooLong; }
    const std::string& error() const { return m_error; }

private:
    int bump(); // the next byte, or -1 at the end; throws on a read error

    std::streambuf* m_buffer;
    std::size_t m_longest;
    std::size_t m_totalBytes;
    std::size_t m_read = 0;
    long m_number = 0;
    bool m_lineTooLong = false;
    bool m_failed = false;
    std::string m_error;
};

} // namespace tessaly
