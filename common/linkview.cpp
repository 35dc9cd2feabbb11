/*
 * Keeps two process-wide values in atomics: the show-devices option and which vendor registry
 * answers maker lookups. processVendors() gives a living ProcessVendorsFrom's registry, else a
 * static one built from the system folder on first such call.
 */
#include "common/linkview.h"

#include <atomic>

namespace tessaly {

namespace {

std::atomic<bool> g_showDevices{false};
std::atomic<VendorRegistry*> g_otherVendors{nullptr};

} // namespace

void setShowDevices(bool on)
{
    g_showDevices.store(on);
}

bool showDevices()
{
    return g_showDevices.load();
}

VendorRegistry& processVendors()
{
    if (VendorRegistry* other = g_otherVendors.load())
        return *other;
    static VendorRegistry registry(systemRegistry().folder);
    return registry;
}

ProcessVendorsFrom::ProcessVendorsFrom(const std::string& folder) : m_registry(folder)
{
    g_otherVendors.store(&m_registry);
}

ProcessVendorsFrom::~ProcessVendorsFrom()
{
    g_otherVendors.store(nullptr);
}

LinkColumns linkColumns(bool shown)
{
    LinkColumns link;
    link.shown = shown;
    if (shown)
        link.maker = [](std::string_view mac) { return processVendors().maker(mac); };
    return link;
}

} // namespace tessaly
