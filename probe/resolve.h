#pragma once
// Forward and reverse name resolution of IPv4 address texts, over getaddrinfo and
// getnameinfo. IPv4 only: the program probes nothing else.

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace tessaly::net {

// Resolves an address text to one IPv4 address. A dotted address is converted without
// asking any name service; a text of digits and dots that is no address (an empty or
// oversized octet, "192..0.1", "300.1.1.1") fails at once. Anything else is looked up as
// a host name. Returns 0 and fills `out`, or a code from errorcodes.h (HostNotFound,
// NoResources, GeneralFailure).
std::int32_t resolveIPv4(const std::string& text, in_addr& out);

// The official name of a dotted address from the system's resolver (hosts file, DNS),
// or an empty text when there is none or the text is no dotted address.
std::string reverseName(const std::string& address);

} // namespace tessaly::net
