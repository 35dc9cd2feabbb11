#include "advscan/core/resulttable.h"

#include "common/reportpage.h"

#include <algorithm>
#include <string_view>
#include <tuple>

namespace tessaly {

namespace {

// The bytes of the character at text[at]: a well-formed UTF-8 sequence, or 1 for a byte
// that begins none (a stray continuation byte, a cut or overlong sequence, a surrogate).
// Such a byte counts as a character of its own and is kept as it is, as the reports keep
// it; a cut therefore never splits a well-formed character, and never joins bytes that
// were apart.
std::size_t characterLength(std::string_view text, std::size_t at)
{
    const std::size_t length = decodeUtf8(text, at).second;
    return length == 0 ? 1 : length;
}

// Keeps the first kTextLength characters (not bytes: a Cyrillic name of 18 letters is 36
// bytes and stays whole).
std::string cut(const std::string& text)
{
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < ResultTable::kTextLength; ++count)
        at += characterLength(text, at);
    return text.substr(0, at);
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
