#pragma once
// dtPingRes: the advanced scan's in-memory result table.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

struct PingRow
{
    std::string host; // at most 20 characters
    std::int32_t time = 0;
    std::string hostname; // at most 20 characters
    std::int32_t error = 0;
    std::int16_t ip1 = 0, ip2 = 0, ip3 = 0, ip4 = 0;
    // Only when the scan looked at the link (PingResult): the hardware address and whether
    // a silent host answered address resolution.
    std::string mac{};
    bool present = false;
};

class ResultTable
{
public:
    void empty();
    // Appends a row; texts longer than 20 characters keep their first 20 (UTF-8 characters;
    // a byte that is not UTF-8 counts as one).
    void addRow(const PingRow& row);
    // Ascending on ip1, ip2, ip3, ip4 as numbers.
    void sort();
    // The first row with these four numbers, or nullptr. Rows added in address order (or
    // sorted) are searched by halving; others one by one.
    const PingRow* find(int ip1, int ip2, int ip3, int ip4) const;

    std::size_t size() const { return m_rows.size(); }
    const std::vector<PingRow>& rows() const { return m_rows; }

    static constexpr std::size_t kTextLength = 20;

private:
    std::vector<PingRow> m_rows;
    bool m_sorted = true; // rows in ascending address order
};

} // namespace tessaly
