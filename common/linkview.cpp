#include "common/linkview.h"

#include <atomic>

namespace tessaly {

namespace {

std::atomic<bool> g_showDevices{false};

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
    static VendorRegistry registry;
    return registry;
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
