// The octet rule and the dotted address.

#include "probe/address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Only ASCII digits count, and any run of leading zeros still reads as decimal: "010" is 10, and
// the 29-character "000…1" is 1, so length alone never rejects. Signs, spaces, a hex prefix, a
// fraction, an empty string and a non-ASCII digit all give nullopt.
TEST(OctetValue, digitsFrom0To255_leadingZerosAreDecimal)
{
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"0", 0},
        {"7", 7},
        {"255", 255},
        {"010", 10}, // never octal
        {"0255", 255},
        {"00000000000000000000000000001", 1},
        {"256", std::nullopt},
        {"300", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x1F", std::nullopt},
        {"1.0", std::nullopt},
        {"\xD9\xA3", std::nullopt}, // a digit of another script
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(tessaly::octetValue(text), value) << '"' << text << '"';
}

TEST(DottedAddress, plainDecimalJoinedByDots)
{
    // Both the four-argument form and the brace-list form are checked, and the extremes show no
    // padding or truncation.
    EXPECT_EQ(tessaly::dottedAddress(192, 168, 0, 5), "192.168.0.5");
    EXPECT_EQ(tessaly::dottedAddress({0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(tessaly::dottedAddress({255, 255, 255, 255}), "255.255.255.255");
}

} // namespace
