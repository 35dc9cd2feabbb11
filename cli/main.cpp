#include "cli/input.h"
#include "cli/scancli.h"

#include <cerrno>
#include <csignal>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard descriptor that was closed is taken by the next file the program opens (a
// socket, a report), so that what is meant for standard output would go there. Each one
// closed is held by /dev/null opened the wrong way round, so that using it fails as using
// a closed descriptor does, and the failure is told.
void holdClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    }
}

} // namespace

int main(int argc, char** argv)
{
    holdClosedStandardDescriptors();
    // A reader that has gone is a failed write, told like any other, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    // Standard input read so that a read error is told as one, not taken for its end.
    tessaly::DescriptorInput standardInput(STDIN_FILENO);
    std::istream in(&standardInput);
    return tessaly::runScanCli(
        argc, argv, {in, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1, STDOUT_FILENO});
}
