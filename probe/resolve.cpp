#include "probe/resolve.h"

#include "probe/errorcodes.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tessaly::net {

namespace {

struct AddrInfoDeleter
{
    void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// getaddrinfo restricted to IPv4. Returns the EAI_* result.
int lookup(const std::string& text, int flags, in_addr& out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW; // one entry per address instead of one per socket type
    hints.ai_flags = flags;
    addrinfo* raw = nullptr;
    const int rc = getaddrinfo(text.c_str(), nullptr, &hints, &raw);
    AddrInfoPtr list(raw);
    if (rc != 0) {
        return rc;
    }
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr &&
            ai->ai_addrlen >= sizeof(sockaddr_in)) {
            out = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
            return 0;
        }
    }
    return EAI_NONAME;
}

std::int32_t codeFromEai(int rc)
{
    switch (rc) {
    case EAI_MEMORY:
        return codes::NoResources;
    case EAI_SYSTEM:
        return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? codes::NoResources
                                                                     : codes::HostNotFound;
    default:
        // No such name, no address of this family, name service unreachable: for the
        // user all of these mean that the text did not resolve.
        return codes::HostNotFound;
    }
}

bool digitsAndDotsOnly(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

} // namespace

std::int32_t resolveIPv4(const std::string& text, in_addr& out)
{
    if (text.empty() || text.find('\0') != std::string::npos) {
        return codes::HostNotFound;
    }
    // The common case, four plain octets, needs neither the resolver nor the heap: a
    // worker that allocates nothing starts no malloc arena of its own.
    if (inet_pton(AF_INET, text.c_str(), &out) == 1) {
        return codes::Success;
    }
    const int numeric = lookup(text, AI_NUMERICHOST, out);
    if (numeric == 0) {
        return codes::Success;
    }
    // A text made of digits and dots is meant as an address; no host name looks like
    // that, so asking the name servers would only cost time.
    if (digitsAndDotsOnly(text)) {
        return codes::HostNotFound;
    }
    const int rc = lookup(text, 0, out);
    return rc == 0 ? codes::Success : codeFromEai(rc);
}

std::string reverseName(const std::string& address)
{
    in_addr addr{};
    // Four plain octets convert without the resolver; other numeric forms go through it.
    if (address.empty() || (inet_pton(AF_INET, address.c_str(), &addr) != 1 &&
                            lookup(address, AI_NUMERICHOST, addr) != 0)) {
        return {};
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    char name[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr,
                    0, NI_NAMEREQD) != 0) {
        return {};
    }
    return std::string(name, strnlen(name, sizeof name));
}

} // namespace tessaly::net
