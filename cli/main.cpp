#include "cli/scancli.h"

#include <iostream>

int main(int argc, char** argv)
{
    return tessaly::runScanCli(argc, argv, std::cout, std::cerr);
}
