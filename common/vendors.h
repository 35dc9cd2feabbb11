#pragma once
// The makers of hardware addresses, from the IEEE registry files that the ieee-data package
// keeps: MA-L (oui.csv, 24-bit assignments), MA-M (mam.csv, 28-bit) and MA-S (oui36.csv,
// 36-bit), each a CSV file of "Registry,Assignment,Organization Name,Organization
// Address". The longest assignment that holds an address names its maker: the registry
// assigns MA-M and MA-S blocks inside MA-L blocks of its own.
//
// The files are read once, on the first lookup that needs them, so a run that looks
// nothing up reads nothing.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

inline constexpr const char* kVendorRegistryFolder = "/usr/share/ieee-data";
// The maker's place for an address that its owner set itself (bit 0x02 of the first
// octet: randomised phone addresses, containers, virtual machines).
inline constexpr const char* kLocallyAdministered = "locally administered";

class VendorRegistry
{
public:
    explicit VendorRegistry(std::string folder = kVendorRegistryFolder);
    VendorRegistry(const VendorRegistry&) = delete;
    VendorRegistry& operator=(const VendorRegistry&) = delete;

    // The maker of "aa:bb:cc:dd:ee:ff" (either case; '-' between the octets as well):
    // kLocallyAdministered for a locally administered address, otherwise the organisation
    // of the longest assignment that holds it; empty when none does, when the text is no
    // hardware address, or when the registry could not be read. Any thread.
    std::string maker(std::string_view mac);

    // Why the registry could not be read, in words, handed out once: the first call after
    // the failure returns it, every later one an empty text. Empty also when it was read,
    // or has not been needed yet.
    std::string takeProblem();

private:
    struct Assignment
    {
        std::uint64_t prefix; // the assigned bits, right-aligned
        std::uint32_t name;   // where its name starts in m_names
        std::uint32_t length; // and its length
        bool operator<(const Assignment& other) const { return prefix < other.prefix; }
    };
    void load();
    void parse(std::string_view csv);

    std::string m_folder;
    std::once_flag m_loaded;
    std::mutex m_problemMutex;
    std::string m_problem;
    bool m_problemTold = false;
    // By length: 24, 28 and 36 bits, each sorted by prefix.
    std::vector<Assignment> m_blocks[3];
    std::string m_names; // every name, one after the other
};

} // namespace tessaly
