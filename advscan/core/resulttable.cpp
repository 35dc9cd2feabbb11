#include "advscan/core/resulttable.h"

#include <algorithm>
#include <tuple>

namespace tessaly {

namespace {

// Keeps the first kTextLength bytes; a UTF-8 character that would be cut in two is left
// out whole, so a host name never ends in half a character.
std::string cut(const std::string& text)
{
    if (text.size() <= ResultTable::kTextLength)
        return text;
    std::size_t length = ResultTable::kTextLength;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return text.substr(0, length);
}

auto addressOf(const PingRow& row)
{
    return std::make_tuple(row.ip1, row.ip2, row.ip3, row.ip4);
}

} // namespace

void ResultTable::empty()
{
    m_rows.clear();
    m_sorted = true;
}

void ResultTable::addRow(const PingRow& row)
{
    if (!m_rows.empty() && addressOf(row) < addressOf(m_rows.back()))
        m_sorted = false;
    PingRow& added = m_rows.emplace_back(row);
    added.host = cut(row.host);
    added.hostname = cut(row.hostname);
}

void ResultTable::sort()
{
    // Stable, so rows of the same address keep the order in which they were added and
    // find() still gives the first one added.
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const PingRow& a, const PingRow& b) {
        return addressOf(a) < addressOf(b);
    });
    m_sorted = true;
}

const PingRow* ResultTable::find(int ip1, int ip2, int ip3, int ip4) const
{
    const auto wanted = std::make_tuple(ip1, ip2, ip3, ip4);
    const auto matches = [&](const PingRow& row) {
        return std::make_tuple(int{row.ip1}, int{row.ip2}, int{row.ip3}, int{row.ip4}) == wanted;
    };
    if (m_sorted) {
        // The report looks every address up twice; on rows in address order the first match
        // is the lower bound, which keeps a run over many networks from going quadratic.
        const auto at = std::partition_point(m_rows.begin(), m_rows.end(), [&](const PingRow& row) {
            return std::make_tuple(int{row.ip1}, int{row.ip2}, int{row.ip3}, int{row.ip4}) < wanted;
        });
        return at != m_rows.end() && matches(*at) ? &*at : nullptr;
    }
    const auto at = std::find_if(m_rows.begin(), m_rows.end(), matches);
    return at != m_rows.end() ? &*at : nullptr;
}

} // namespace tessaly
