/*
 * Reads one decimal octet text, failing on any non-digit or once the running value passes 255, and
 * joins four integers into a dotted address text; the array form only forwards its elements.
 */
#include "probe/address.h"

namespace tessaly {

std::optional<int> octetValue(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Stops before a long text of digits could overflow.
        if (value > 255)
            return std::nullopt;
    }
    return value;
}

std::string dottedAddress(int a, int b, int c, int d)
{
    std::string text;
    text.reserve(15);
    for (const int octet : {a, b, c}) {
        text += std::to_string(octet);
        text += '.';
    }
    text += std::to_string(d);
    return text;
}

std::string dottedAddress(const std::array<int, 4>& octets)
{
    return dottedAddress(octets[0], octets[1], octets[2], octets[3]);
}

} // namespace tessaly
