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

// The registry of the process: nothing is read before a report asks for a maker. The
// newest copy of the system's (systemRegistry()), unless a ProcessVendorsFrom lives.
VendorRegistry& processVendors();

// While it lives, processVendors() is the registry of another folder (tessaly-scan
// --vendors DIR). Made before the run's first lookup, in one run at a time.
class ProcessVendorsFrom
{
public:
    explicit ProcessVendorsFrom(const std::string& folder);
    ~ProcessVendorsFrom();
    ProcessVendorsFrom(const ProcessVendorsFrom&) = delete;
    ProcessVendorsFrom& operator=(const ProcessVendorsFrom&) = delete;

private:
    VendorRegistry m_registry;
};

// The report columns for a scan that did (shown) or did not look at the link, naming
// makers from processVendors().
LinkColumns linkColumns(bool shown);

} // namespace tessaly
