#pragma once
// tessaly-scan --link6 IFACE: the hosts that answer one ICMPv6 echo to all the nodes of a
// link, one row each; and with --link and IPv4 TARGETs, the devices: every hardware address
// once, with the IPv4 and the IPv6 addresses that came from it.

#include "cli/delivery.h"
#include "cli/tableformat.h"
#include "probe/link6.h"
#include "probe/pingresults.h"

#include <functional>
#include <string>
#include <vector>

namespace tessaly::cli {

// The hosts of the echo as rows: each address as text (a link-local one with its zone), its
// reply time, its hardware address; a present host with the time-out's code and present
// set. With names, each address's reverse name.
std::vector<PingResult> link6Rows(const net::Link6Outcome& outcome, int ifindex, bool names);

// --link6 alone: one echo to ff02::1 and its rows, handed to deliver. false when it did not
// run (a watch stopped before it, or the echo could not be sent: told on err).
bool scanLink6(RunContext& run, const Deliver& deliver);

// IPv6 TARGETs: one echo to each, all at once, each its row in address order, with the
// codes of IPv4 rows; with --names the reverse name of each that answered, with --link the
// hardware address of each that answered, from the neighbour table. false when a watch
// stopped before it began.
bool scanIpv6Targets(RunContext& run, const Deliver& deliver);

// One device: a hardware address (empty for an address whose hardware address is unknown,
// which makes a device of its own) with its addresses of each family.
struct Device
{
    std::string mac;
    std::vector<PingResult> ipv4; // the rows that answered or were present, in address order
    std::vector<PingResult> ipv6;
};

// The rows of both families grouped by hardware address: devices with an IPv4 address first,
// in the order of their first one, then those with IPv6 alone, in the order of theirs.
// IPv4 rows that neither answered nor were present are no device.
std::vector<Device> groupByMac(const std::vector<PingResult>& ipv4,
                               const std::vector<PingResult>& ipv6);

// The devices table: tsv and csv have the header mac, vendor, ipv4, ipv6, hostname, present
// (addresses of one family a blank apart; present "yes" when none of the device's addresses
// answered its echo); json one object a device with "mac", "vendor", "ipv4" and "ipv6"
// arrays, "hostname" and "present". vendor gives a hardware address's maker.
std::string devicesTable(TableFormat format, const std::vector<Device>& devices,
                         const std::function<std::string(const std::string&)>& vendor);

// A run of --link6 with --link and IPv4 TARGETs: the echo to ff02::1 runs while the IPv4
// scan does; when both are over, the devices table. Returns the exit code, 2 when it did not
// run.
int runDevices(RunContext& run);

} // namespace tessaly::cli
