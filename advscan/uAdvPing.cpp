// placeholder
#include "advscan/uAdvPing.h"

TfoAdvScan* foAdvScan = nullptr;
TfoAdvScan::TfoAdvScan(TfoMain*) : QWidget(nullptr, Qt::Window) { foAdvScan = this; }
TfoAdvScan::~TfoAdvScan() = default;
