#pragma once
// The sweep engine behind sweep() (sweep.h), with the one call it makes to hand a request
// to the kernel replaceable, so that tests can play failures the lab cannot make on its own
// (a full neighbour table is one table for the whole machine, not for the lab alone).
//
// One thread sends and receives: requests leave at the pace sweep.h describes, replies and
// ICMP errors are read as they come and matched to their probe by the rule both engines
// share (answerMatches in icmpwire.h: identifier on raw sockets, sequence, source and
// payload cookie; errors by the request they quote), and each probe's
// own time runs out kEchoLimit after its own send. Every probe of a run has a sequence of
// its own (a run has at most 65,536) and a cookie made from its index, so no two are taken
// for each other.

#include "probe/icmpwire.h"
#include "probe/neighbour.h"
#include "probe/sweep.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::net {

// Sends one request to `to`: what sendto(2) returns, with errno set on failure.
using SendRequest = std::function<ssize_t(int fd, const EchoRequest& request, in_addr to)>;

// sendto(2) without waiting for room in the send buffer.
ssize_t sendRequestNow(int fd, const EchoRequest& request, in_addr to);

// How far a batch of requests went: the first `sent` of them left; when that is not all,
// `error` is the errno of the next one, or 0 when it is not known (sendmmsg(2) does not
// tell it once one has left): that one is sent again to learn it.
struct BatchSent
{
    std::size_t sent = 0;
    int error = 0;
};

// Sends requests[i] to to[i], in order, as far as they go.
using SendRequests = std::function<BatchSent(int fd, std::span<const EchoRequest> requests,
                                             std::span<const in_addr> to)>;

// sendmmsg(2) of the whole batch without waiting for room in the send buffer: one call
// into the kernel for a turn of requests in place of one each.
BatchSent sendRequestsNow(int fd, std::span<const EchoRequest> requests,
                          std::span<const in_addr> to);

// A send that finds the neighbour table full (ENOBUFS), or the socket's buffer full, is
// tried again after these pauses, and then fails with NoResources.
inline constexpr int kFullTableRetries = 5;
inline constexpr std::chrono::milliseconds kFullTablePause{100}; // doubled at each try

// The pace of one kind of address: a first burst, then `rate` requests a second.
struct Pace
{
    int burst = 0;
    int rate = 0;
};

// The pace of on-link addresses, by the room of the neighbour table: `tableLimit` entries at
// the most (neighbourTableLimit), `entriesHeld` of them in use (entriesHeld). The default
// table (1,024 entries, a few held) gets kSweepBurst, then kDefaultSweepRate a second; a
// raised one a faster pace, a crowded one a slower.
Pace onLinkPace(int tableLimit, std::size_t entriesHeld);

// How a sweep learns how each address is reached; empty: it asks the routing table.
using RouteOf = std::function<Route(in_addr dest)>;

// Looks up the name of one host that answered, given as dotted text ("127.0.0.1"): what
// its hostname becomes. A sweep uses ResolveHostName (pingthread.h).
using LookUpName = std::function<std::string(const std::string& address)>;

// A sweep looks names up while it goes on, each on a thread of its own, up to this many
// at once: a name server that does not answer then costs about one of its time-outs, not
// one for every few hosts.
inline constexpr std::size_t kNameThreads = 256;

// sweep() with another way of sending, of looking names up (empty: ResolveHostName) and of
// telling how an address is reached. At most kMaxSweepAddresses addresses. Each turn of
// requests goes in one call of sendMany; empty: one after the other through send, which
// also sends every request that is tried again (a full table, a pending error).
std::vector<PingResult> sweepWith(const std::vector<std::uint32_t>& addresses,
                                  const SweepOptions& options, const SendRequest& send,
                                  const LookUpName& lookUp = {}, const RouteOf& routeOf = {},
                                  const SendRequests& sendMany = {});

} // namespace tessaly::net
