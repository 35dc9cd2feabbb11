#include "common/scanhistory.h"

#include "common/files.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <utility>

#include <unistd.h>

namespace tessaly {

namespace {

constexpr std::string_view kHeader = "tessaly-history";
constexpr std::string_view kVersion = "1";

// A key or a host as the file can hold it: not empty, and no tab, line end or other
// control character that would break the line apart or mean something else on reading.
bool fieldText(std::string_view text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::vector<std::string_view> split(std::string_view line, char separator)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

} // namespace

std::string rangeHistoryKey(const std::array<int, 3>& network, int first, int last)
{
    return "range " + std::to_string(network[0]) + '.' + std::to_string(network[1]) + '.' +
           std::to_string(network[2]) + '.' + std::to_string(first) + '-' + std::to_string(last);
}

std::string networksHistoryKey(const std::vector<std::array<int, 3>>& networks)
{
    std::string key = "networks";
    for (const auto& n : networks)
        key += ' ' + std::to_string(n[0]) + '.' + std::to_string(n[1]) + '.' + std::to_string(n[2]);
    return key;
}

ScanHistory::ScanHistory(std::string path) : m_path(std::move(path))
{
    reload();
}

void ScanHistory::reload()
{
    const FileContent file = readWholeFile(m_path, kHistorySizeLimit);
    std::vector<Entry> entries;
    std::size_t skipped = 0;
    std::string why; // the file is left as it is, for this reason
    bool readable = false;
    switch (file.status) {
    case ReadStatus::Missing:
        break;
    case ReadStatus::Refused:
        why = file.reason;
        break;
    case ReadStatus::Read:
        // Anybody who may write in the folder may leave a file there: another user's hosts
        // compared with ours would be told as new and gone hosts that never were.
        if (file.owner != ::geteuid()) {
            why = "it belongs to another user";
            break;
        }
        why = parse(file.bytes, entries, skipped);
        readable = why.empty();
        break;
    }
    if (why.empty()) {
        std::string reason;
        if (!canReplaceWholeFile(m_path, LinkRule::FollowOwnLink, &reason))
            why = reason;
    }

    if (why.empty()) {
        m_entries = std::move(entries);
        m_skipped = skipped;
        m_heldBack.clear();
        return;
    }
    // Read but not to be written: what it holds counts until this history holds newer.
    if (readable && m_heldBack.empty()) {
        m_entries = std::move(entries);
        m_skipped = skipped;
    }
    m_heldBack = "The file \"" + m_path + "\" is left as it is: " + why +
                 ". Scans are compared with this session's scans only.";
}

std::string ScanHistory::parse(std::string_view content, std::vector<Entry>& entries,
                               std::size_t& skipped)
{
    std::unordered_set<std::string_view> keys;
    bool first = true;
    for (std::string_view line : split(content, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::vector<std::string_view> fields = split(line, '\t');
        if (std::exchange(first, false)) {
            // Anything else is somebody's file of that name, or a later format: not ours to
            // read, nor to replace.
            if (fields[0] != kHeader)
                return "it is not a scan history";
            if (fields.size() != 2 || fields[1] != kVersion) {
                unsigned version = 0;
                const std::string_view text = fields.size() == 2 ? fields[1] : "";
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), version);
                return error == std::errc() && end == text.data() + text.size() && version > 1
                           ? "it was written by a later version of the program"
                           : "its format is not one this version knows";
            }
            continue;
        }
        std::size_t count = 0;
        const std::string_view number = fields.size() >= 2 ? fields[1] : std::string_view();
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), count);
        const bool whole = !number.empty() && error == std::errc() &&
                           end == number.data() + number.size() && count == fields.size() - 2;
        if (!whole || !fieldText(fields[0]) || keys.count(fields[0]) ||
            entries.size() >= kHistoryKeyLimit ||
            !std::all_of(fields.begin() + 2, fields.end(), fieldText)) {
            ++skipped;
            continue;
        }
        keys.insert(fields[0]);
        Entry entry{std::string(fields[0]), {}};
        entry.hosts.assign(fields.begin() + 2, fields.end());
        entries.push_back(std::move(entry));
    }
    return {};
}

std::optional<std::vector<HostState>> ScanHistory::previous(std::string_view key) const
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.key == key; });
    if (it == m_entries.end())
        return std::nullopt;
    std::vector<HostState> states;
    states.reserve(it->hosts.size());
    for (const std::string& host : it->hosts)
        states.push_back({host, true});
    return states;
}

std::size_t ScanHistory::lineSize(const Entry& e)
{
    std::size_t size = e.key.size() + 1 + std::to_string(e.hosts.size()).size() + 1;
    for (const std::string& host : e.hosts)
        size += 1 + host.size();
    return size;
}

std::string ScanHistory::text() const
{
    std::string out = std::string(kHeader) + '\t' + std::string(kVersion) + '\n';
    for (const Entry& e : m_entries) {
        out += e.key + '\t' + std::to_string(e.hosts.size());
        for (const std::string& host : e.hosts)
            out += '\t' + host;
        out += '\n';
    }
    return out;
}

bool ScanHistory::record(const std::string& key, const std::vector<HostState>& states,
                         std::string* error)
{
    const auto fail = [&](const std::string& reason) {
        if (error)
            *error = "Could not write the file \"" + m_path + "\": " + reason;
        return false;
    };
    if (!fieldText(key))
        return fail("the addresses have no name that the file can hold");
    Entry entry{key, {}};
    std::unordered_set<std::string_view> seen;
    for (const HostState& s : states) {
        if (s.answered && fieldText(s.host) && seen.insert(s.host).second)
            entry.hosts.push_back(s.host);
    }

    const auto heldBack = [&] {
        if (error)
            *error = m_heldBack;
        return false;
    };
    // The same result of the newest set again, as an automatic repeat mostly brings: the
    // file already says so, and is not written every few seconds for nothing.
    if (!m_entries.empty() && m_entries.front().key == key &&
        m_entries.front().hosts == entry.hosts)
        return m_heldBack.empty() ? true : heldBack();

    std::vector<Entry> kept;
    kept.reserve(std::min(m_entries.size() + 1, kHistoryKeyLimit));
    kept.push_back(std::move(entry));
    // Too large for the next reading: the sets scanned longest ago make room first.
    std::size_t size = kHeader.size() + kVersion.size() + 2 + lineSize(kept.front());
    for (const Entry& e : m_entries) {
        if (kept.size() >= kHistoryKeyLimit)
            break;
        if (e.key == key)
            continue;
        size += lineSize(e);
        if (size > kHistorySizeLimit)
            break;
        kept.push_back(e);
    }
    if (kHeader.size() + kVersion.size() + 2 + lineSize(kept.front()) > kHistorySizeLimit)
        return fail("the scan has too many answering hosts to keep (more than " +
                    sizeText(kHistorySizeLimit) + ")");

    std::swap(kept, m_entries);
    if (!m_heldBack.empty())
        return heldBack();
    // A save killed midway leaves its temporary; nothing else ever removes it.
    removeStaleTemporaries(m_path, LinkRule::FollowOwnLink);
    const std::string content = text();
    std::string reason;
    if (!replaceWholeFile(m_path, content, LinkRule::FollowOwnLink, &reason)) {
        std::swap(kept, m_entries);
        return fail(reason);
    }
    return true;
}

} // namespace tessaly
