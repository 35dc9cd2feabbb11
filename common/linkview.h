#pragma once
// The window's view of the link: whether its scans look for devices that ignore ping
// (Options > "Show devices that ignore ping"), and the makers their reports name, from one
// registry per process that is read on its first lookup.

#include "common/reportpage.h"
#include "common/vendors.h"

namespace tessaly {

// The option as the window holds it; off until the window reads its settings. Any thread.
void setShowDevices(bool on);
bool showDevices();

// The registry of the process: nothing is read before a report asks for a maker.
VendorRegistry& processVendors();

// The report columns for a scan that did (shown) or did not look at the link, naming
// makers from processVendors().
LinkColumns linkColumns(bool shown);

} // namespace tessaly
