#include "common/showntext.h"

#include <cstdio>

namespace tessaly {

bool isIpv4Address(std::string_view text)
{
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        const std::size_t begin = at;
        unsigned value = 0;
        // A part reads at most three digits, so "1234" stops after "123" and then fails because
        // the next byte is not a dot.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3)
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        const std::size_t digits = at - begin;
        // "0" is allowed, but "01" and "00" count as leading zeros and are refused.
        if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0'))
            return false;
        if (++parts < 4) {
            if (at >= text.size() || text[at] != '.')
                return false;
            ++at;
        }
    }
    // Anything after the fourth number, such as "1.2.3.4.", fails here.
    return at == text.size();
}

std::string withVisibleControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned point) {
        char written[8];
        std::snprintf(written, sizeof written, "\\u%04x", point);
        out += written;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
        };
        if (byte < 0x20 || byte == 0x7f) {
            escape(byte);
        } else if (byte == 0xd8 && next(1) == 0x9c) { // U+061C
            escape(0x061c);
            ++i;
        } else if (byte == 0xe2 && next(1) == 0x80 &&
                   (next(2) == 0x8e || next(2) == 0x8f || (next(2) >= 0xaa && next(2) <= 0xae))) {
            // The code point comes from the last UTF-8 byte's low six bits: 0xae & 0x3f = 0x2e
            // gives U+202E, and 0x8e gives U+200E.
            escape(0x2000u + (next(2) & 0x3fu)); // U+200E, U+200F, U+202A to U+202E
            i += 2;
        } else if (byte == 0xe2 && next(1) == 0x81 && next(2) >= 0xa6 && next(2) <= 0xa9) {
            escape(0x2040u + (next(2) & 0x3fu)); // U+2066 to U+2069
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace tessaly
