#pragma once
// Octet texts and dotted addresses: the one rule by which every part of the program reads
// an octet, and the one place where an address text is put together.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// An octet text is one or more ASCII digits whose decimal value lies from 0 to 255.
// Leading zeros are allowed and change nothing: "010" is ten, never eight, because the
// value is what gets probed and stored, so an old or hand-edited settings file cannot send
// a scan to another network than the one its rows are filed under. Signs, blanks and
// anything else are refused. nullopt when the text is no octet.
std::optional<int> octetValue(std::string_view text);

// "a.b.c.d" in plain decimal. Every address text a scan probes is built here.
std::string dottedAddress(int a, int b, int c, int d);
std::string dottedAddress(const std::array<int, 4>& octets);

} // namespace tessaly
