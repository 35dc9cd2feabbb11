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
// Where Debian's update-ieee-data writes a fresh copy; until it has run, its files are links
// to the package's.
inline constexpr const char* kUpdatedRegistryFolder = "/var/lib/ieee-data";

// A copy of the registry: its folder, and when it was fetched (Unix seconds; 0 when the
// folder holds no oui.csv).
struct RegistryCopy
{
    std::string folder;
    std::int64_t fetched = 0;
};

// When the copy in folder was fetched: the Unix seconds of its .lastupdate, which
// ieee-data and update-ieee-data write, else the time its oui.csv was last written; 0 when
// it holds no oui.csv that may be read.
std::int64_t registryFetched(const std::string& folder);

// The newest of these copies; of two alike, the first. The first folder when none holds a
// registry.
RegistryCopy newestRegistry(const std::vector<std::string>& folders);

// The copy the program reads unless told otherwise: the newest of update-ieee-data's and the
// package's, the package's when they are alike.
RegistryCopy systemRegistry();

// "/usr/share/ieee-data, fetched 2022-08-27" (UTC), or with "holds no registry".
std::string registryText(const RegistryCopy& copy);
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
