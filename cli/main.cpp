#include "cli/scancli.h"

#include <iostream>

#include <unistd.h>

int main(int argc, char** argv)
{
    return tessaly::runScanCli(argc, argv,
                               {std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1});
}
