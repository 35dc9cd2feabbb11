#pragma once
// Texts from the command line or from a file of targets: shown back safely, and read as
// octets by one rule.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace tessaly {

// What a text that is no target is told to be.
inline constexpr std::string_view kNotATarget =
    "is not an address A.B.C.D, a range A.B.C.D-E or a block A.B.C.D/N";

// The length of the well-formed UTF-8 sequence at the start of text (1 for ASCII), or 0
// when it is none: broken, overlong, a surrogate or beyond U+10FFFF.
std::size_t utf8Length(std::string_view text);

// Text from the command line, between single quotes, safe to print on a terminal: control
// characters and broken UTF-8 are written as escapes (\n, \t, \x1b), a quote or a
// backslash is escaped, and a long text is cut, saying how long it was.
std::string quotedArg(std::string_view text);

// One octet, by the program's octet rule (octetValue). On top of it, leading zeros are
// refused rather than read: other tools take 010 for octal 8, and a scan must never go to
// an address the user did not mean. The message names `whole`, the target it is part of.
std::variant<int, std::string> parseOctet(std::string_view text, std::string_view whole);

} // namespace tessaly
