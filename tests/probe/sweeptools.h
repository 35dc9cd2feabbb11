#pragma once
// Addresses for the sweep's tests, in host byte order as the sweep takes them.

#include <arpa/inet.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sweeptest {

inline std::uint32_t address(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

inline std::vector<std::uint32_t> addresses(std::initializer_list<const char*> texts)
{
    std::vector<std::uint32_t> out;
    for (const char* t : texts) {
        out.push_back(address(t));
    }
    return out;
}

// `count` addresses from `first` on.
inline std::vector<std::uint32_t> range(const char* first, std::uint32_t count)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        out.push_back(address(first) + i);
    }
    return out;
}

} // namespace sweeptest
