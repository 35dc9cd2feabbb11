#pragma once
// Texts that came from outside (a history file, a host name), made safe to show: what is
// not an address is no link, and the controls that turn text around are shown, not obeyed.

#include <string>
#include <string_view>

namespace tessaly {

// "10.2.2.40": four decimal numbers 0 to 255, dot-separated, without leading zeros, signs,
// blanks or anything around them.
bool isIpv4Address(std::string_view text);

// The text (UTF-8) with every directional control (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) written out as "\u202e", and every C0 control and DEL as
// "\u001b", so that "evil" with a right-to-left override in front reads as it is.
std::string withVisibleControls(std::string_view text);

} // namespace tessaly
