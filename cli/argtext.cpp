#include "cli/argtext.h"

#include "probe/address.h"

#include <algorithm>
#include <cstdio>

namespace tessaly {

std::size_t utf8Length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        point = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        point = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80u)
            return 0;
        point = (point << 6) | (byte(i) & 0x3fu);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    return length;
}

namespace {

// Arguments are shown at most this long: a 100 KB argument is told by its beginning.
constexpr std::size_t kShownBytes = 60;

// The length of the UTF-8 sequence of a printable character at the start of text, or 0
// for a byte that has to be escaped: a control character (C0, DEL, C1), a broken or
// overlong sequence, a surrogate.
std::size_t printableLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return lead >= 0x20 && lead < 0x7f ? 1 : 0;
    // The C1 controls U+0080 to U+009F are 0xc2 0x80 to 0xc2 0x9f.
    if (lead == 0xc2 && text.size() > 1 && static_cast<unsigned char>(text[1]) < 0xa0)
        return 0;
    return utf8Length(text);
}

// Appends the escaped form of the character or byte at the start of text and returns how
// many bytes it took. `quote` is escaped too.
std::size_t appendEscaped(std::string& out, std::string_view text, char quote)
{
    const std::size_t length = printableLength(text);
    if (length > 0) {
        if (text[0] == '\\' || (quote != '\0' && text[0] == quote)) {
            out += '\\';
        }
        out.append(text.substr(0, length));
        return length;
    }
    switch (text[0]) {
    case '\n':
        out += "\\n";
        break;
    case '\t':
        out += "\\t";
        break;
    case '\r':
        out += "\\r";
        break;
    default: {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[0]));
        out += escape;
    }
    }
    return 1;
}

} // namespace

std::string escapedText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        i += appendEscaped(shown, text.substr(i), '\0');
    }
    return shown;
}

// Text from the command line, between single quotes, safe to print on a terminal: written
// as escapedText writes it, a quote escaped too, and a long text is cut, saying how long it
// was.
std::string quotedArg(std::string_view text)
{
    std::string shown = "'";
    std::size_t i = 0;
    while (i < text.size() && i < kShownBytes) {
        i += appendEscaped(shown, text.substr(i), '\'');
    }
    shown += "'";
    if (i < text.size()) {
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return shown;
}

// One octet, by the program's octet rule (octetValue). On top of it, leading zeros are
// refused rather than read: other tools take 010 for octal 8, and a scan must never go to
// an address the user did not mean.
std::variant<int, std::string> parseOctet(std::string_view text, std::string_view whole)
{
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return quotedArg(whole) + " " + std::string(kNotATarget);
    }
    if (text.size() > 1 && text[0] == '0') {
        const std::size_t nonZero = std::min(text.find_first_not_of('0'), text.size() - 1);
        return "octet " + quotedArg(text) + " in " + quotedArg(whole) +
               " has a leading zero; write octets in plain decimal (" +
               std::string(text.substr(nonZero)) + ")";
    }
    if (const std::optional<int> value = octetValue(text)) {
        return *value;
    }
    return "octet " + quotedArg(text) + " in " + quotedArg(whole) + " is above 255";
}

} // namespace tessaly
