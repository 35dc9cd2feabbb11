// placeholder
#include "cli/scancli.h"
#include <ostream>
int tessaly::runScanCli(int, const char* const*, std::ostream&, std::ostream& err) { err << "not yet\n"; return 2; }
