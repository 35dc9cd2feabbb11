#pragma once
// The ICMP socket that echoes running at the same time share.
//
// Every worker thread sends its own echo request, with a sequence number and a payload
// cookie of its own, and waits for its own answer; the workers take turns at reading the
// socket (leader and followers). Whoever leads waits on the socket, reads what has
// arrived, hands each reply and each ICMP error to the worker it belongs to and wakes that
// worker. When the leader's own answer is in, or its time is up, it passes the turn to a
// worker still waiting. So no thread besides the workers runs, and a scan of a whole
// network opens one socket instead of one per address.
//
// Replies are matched by sequence, cookie and source, and on raw sockets also by the
// socket's identifier; ICMP errors by the request they quote (destination, identifier,
// sequence, cookie). A raw socket sees every ICMP packet of the machine: a filter keeps
// only packets that carry our identifier, and what reached the socket before the filter
// was attached is read away before the first request goes out, so foreign traffic can
// neither fill the buffer nor be taken for an answer.
//
// Scans: a socket is joined only by echoes sent while the scan it was opened for is the
// newest. A scan's first echo opens a new socket and chooses the socket kind anew
// (net.ipv4.ping_group_range may have changed); workers of an earlier scan that still wait
// keep theirs. The scan holds its socket open until it ends, so its workers share it even
// when each is done before the next one starts; after that, the last echo on the socket
// closes it.

#include "probe/icmpecho.h"

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

namespace tessaly::net {

// A scan begins (beginScan) and ends (endScan). Echoes share one socket (above):
// the first echo after a scan began opens it, with the socket kind allowed at that moment,
// and the scan holds it open until it ends, so that all of the scan's echoes use it even
// when they do not overlap in time. Echoes of earlier scans that still wait keep theirs.
// Returns the scan's number for endScan().
std::uint64_t beginScan();
void endScan(std::uint64_t scan);

// Sends one echo with a 32-byte payload to `dest` and waits up to `limit` for its answer.
EchoResult sendEcho(in_addr dest, std::chrono::milliseconds limit = kEchoLimit);

// For tests: whether sockets opened from now on also listen to the neighbour table's
// events (on by default). Without them a failed address resolution is learnt only from
// its ICMP error or, when the wait is over, from the table itself.
void listenToNeighbourEvents(bool on);

} // namespace tessaly::net
