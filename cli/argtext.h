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

// Text as every output of the program shows it (a host name in each table format, an
// argument in a message): well-formed UTF-8 that prints stays as it is; a backslash is
// written \\; a tab, a line feed and a carriage return \t, \n and \r; every other control
// character (C0, DEL, C1) and every byte that is not part of well-formed UTF-8 \xHH, two
// lower-case hex digits of the byte. Nothing is lost: the bytes can be read back.
std::string escapedText(std::string_view text);

// Text from the command line, between single quotes, safe to print on a terminal: written
// as escapedText writes it, a quote escaped too (\'), and a long text is cut, saying how
// long it was.
std::string quotedArg(std::string_view text);

// One octet, by the program's octet rule (octetValue). On top of it, leading zeros are
// refused rather than read: other tools take 010 for octal 8, and a scan must never go to
// an address the user did not mean. The message names `whole`, the target it is part of.
std::variant<int, std::string> parseOctet(std::string_view text, std::string_view whole);

} // namespace tessaly
