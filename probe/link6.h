#pragma once
// ICMPv6 echoes: one to the all-nodes address ff02::1 on one interface, answered by most
// IPv6 hosts of that link, or one to a single IPv6 address.
//
// The socket is chosen as for IPv4 (icmpecho.h): an ICMPv6 datagram socket where
// net.ipv4.ping_group_range admits the user's group (the kernel then owns the identifier
// and hands the socket only replies that carry it), a raw ICMPv6 socket otherwise (root or
// CAP_NET_RAW; it sees every echo reply of the machine). Every reply is matched by
// identifier (raw sockets), sequence and the payload's cookie; on raw sockets an ICMPv6
// error counts only when the request it quotes is ours in the same three ways.
//
// After the echo, the kernel's IPv6 neighbour table gives the hardware address of each
// host that answered: it asked for ours before its reply could leave, and so told us its
// own; one that knew ours already gets the same request once more, to itself, so that our
// kernel asks for its hardware address. Hosts that ignore the echo but whose entry was confirmed
// since it left are present, by the rule IPv4 uses (linkpresence.h).

#include "probe/icmpecho.h"

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::net {

// An interface that can send to ff02::1: its index, or why not (it does not exist, is the
// loopback, is down, has no IPv6 address, or its link-local address is still tentative or
// failed its duplicate check), in words that follow its name: "is down".
struct Link6Interface
{
    int index = 0;
    std::string problem; // empty when the interface can be used
};
Link6Interface link6Interface(const std::string& name);

// One host found on the link.
struct Link6Host
{
    in6_addr address{};
    std::int32_t time = 0; // whole milliseconds from send to reply; 0 for a present host
    std::string mac;       // aa:bb:cc:dd:ee:ff from the neighbour table, empty when unknown
    bool present = false;  // did not answer the echo, but its entry was confirmed
};

struct Link6Outcome
{
    std::int32_t error = 0; // errorcodes.h: the echo could not be sent
    SocketKind kind = SocketKind::Datagram;
    std::vector<Link6Host> hosts; // in ascending address order, each address once
    bool cut = false;             // more hosts than the bound: the first ones are listed
};

// The most hosts one echo to ff02::1 lists, and asks the hardware address of.
inline constexpr std::size_t kMostLink6Hosts = 1024;

// Sends one echo to ff02::1 on the interface and collects every reply that comes within
// `limit` on that interface from an address a neighbour there can hold: link-local, or
// within a prefix of the interface's own addresses. With `present`, also the hosts the
// neighbour table shows present. At most `most` hosts, the first ones to answer.
Link6Outcome echoAllNodes(int ifindex, std::chrono::milliseconds limit = kEchoLimit,
                          bool present = false, std::size_t most = kMostLink6Hosts);

// One echo to one address (scope: the interface of a link-local one, else 0); the code is
// that of an IPv4 echo: Success, TimedOut, DestHostUnreachable (neighbour discovery
// failed), DestNetUnreachable (no route), ...
EchoResult echo6(const in6_addr& dest, int scope, std::chrono::milliseconds limit = kEchoLimit);

// The hardware address of an IPv6 address from the neighbour table, for a host that
// answered: empty when the table holds none. ifindex 0 looks on every interface.
std::string neighbourMac6(const in6_addr& address, int ifindex);

// The address as text; a link-local one with its zone, "fe80::1%eth0".
std::string address6Text(const in6_addr& address, int ifindex);

// "2001:db8::1" or "fe80::1%eth0" as an address and its scope (the interface's index);
// false when the text is no IPv6 address, or the zone names no interface. A zone is
// required for a link-local address and refused for any other.
struct Address6
{
    in6_addr address{};
    int scope = 0;
};
bool parseAddress6(const std::string& text, Address6& out, std::string* problem = nullptr);

// The reverse name of an IPv6 address, or an empty text.
std::string reverseName6(const in6_addr& address, int scope);

} // namespace tessaly::net
