/*
 * Keeps, per address set, the last scan's hosts and a list of new and gone records in one
 * tab-separated file. reload reads the file, checks its owner and that it can be replaced, and
 * lets parse fill the entries and changes. record puts a scan first, trims what is kept to the key
 * and size limits, swaps the result into memory and saves it, swapping back when the save fails.
 * m_heldBack, set by reload, blocks every write: record and clearChanges then change memory only
 * and return false with that text.
 */
#include "common/scanhistory.h"

#include "common/files.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <unistd.h>

namespace tessaly {

namespace {

// The header's two fields, the kind words of a scan line and the tag of a change line; text, parse
// and lineSize must agree on them.
constexpr std::string_view kHeader = "tessaly-history";
constexpr std::string_view kVersion = "2";
constexpr std::string_view kChangeTag = "change";
constexpr std::string_view kEchoScan = "echo";
constexpr std::string_view kLinkScan = "link";
// After the address of a host that answered address resolution only.
constexpr std::string_view kPresentMark = " present";

// Any kind but Gone is written as "new". record drops None before writing, and parse maps any kind
// but "gone" to New once it has checked the word.
const char* kindText(Change kind)
{
    return kind == Change::Gone ? "gone" : "new";
}

// A key or a host as the file can hold it: not empty, and no tab, line end or other
// control character that would break the line apart or mean something else on reading.
bool fieldText(std::string_view text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Always gives at least one field: "" gives one empty field, and "a\t\tb" gives three with an
// empty middle one. parse relies on fields[0] existing.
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

constexpr std::string_view kMissingMark = " missing ";

std::string hostField(const HostState& s)
{
    std::string field = s.answered ? s.host : s.host + std::string(kPresentMark);
    if (s.missed > 0)
        field += std::string(kMissingMark) + std::to_string(s.missed) + ' ' +
                 std::to_string(s.missingSince);
    return field;
}

// A host's field of a version 2 line: "A", "A present", either with " missing K T".
std::optional<HostState> readHostField(std::string_view field)
{
    HostState s;
    const std::size_t missing = field.find(kMissingMark);
    if (missing != std::string_view::npos) {
        const std::vector<std::string_view> parts =
            split(field.substr(missing + kMissingMark.size()), ' ');
        // Generic so that it parses both the int count and the 64-bit time. It requires the whole
        // text to be one number.
        const auto number = [](std::string_view text, auto& value) {
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            return !text.empty() && error == std::errc() && end == text.data() + text.size();
        };
        // missed must be at least 1, because hostField writes the missing part only when missed is
        // above 0. A missed of 0 read back would not match what is written.
        if (parts.size() != 2 || !number(parts[0], s.missed) || s.missed < 1 ||
            !number(parts[1], s.missingSince))
            return std::nullopt;
        field = field.substr(0, missing);
    }
    const bool present = field.size() > kPresentMark.size() &&
                         field.substr(field.size() - kPresentMark.size()) == kPresentMark;
    if (present)
        field.remove_suffix(kPresentMark.size());
    // The address left over must not be empty and must not contain a space, so a stray word after
    // it makes the whole field unreadable.
    if (field.empty() || field.find(' ') != std::string_view::npos)
        return std::nullopt;
    s.host = field;
    s.answered = !present;
    s.present = present;
    return s;
}

} // namespace

std::string rangeHistoryKey(const std::array<int, 3>& network, int first, int last)
{
    // The octets are not checked against any range here, so the key holds whatever numbers it is
    // given.
    return "range " + std::to_string(network[0]) + '.' + std::to_string(network[1]) + '.' +
           std::to_string(network[2]) + '.' + std::to_string(first) + '-' + std::to_string(last);
}

std::string networksHistoryKey(const std::vector<std::array<int, 3>>& networks)
{
    // An empty list gives "networks" with no trailing space. historyKeyText does not match that
    // against "networks " and returns it as it is.
    std::string key = "networks";
    for (const auto& n : networks)
        key += ' ' + std::to_string(n[0]) + '.' + std::to_string(n[1]) + '.' + std::to_string(n[2]);
    return key;
}

std::string historyKeyText(std::string_view key)
{
    constexpr std::string_view kRange = "range ";
    constexpr std::string_view kNetworks = "networks ";
    if (key.substr(0, kRange.size()) == kRange) {
        const std::string_view range = key.substr(kRange.size());
        const std::size_t dot = range.rfind('.');
        const std::size_t dash = range.find('-', dot == std::string_view::npos ? 0 : dot);
        if (dot == std::string_view::npos || dash == std::string_view::npos)
            return std::string(key);
        const std::string_view network = range.substr(0, dot + 1);
        const std::string_view first = range.substr(dot + 1, dash - dot - 1);
        const std::string_view last = range.substr(dash + 1);
        if (first == last)
            return std::string(network) + std::string(first);
        return std::string(network) + std::string(first) + " to " + std::string(network) +
               std::string(last);
    }
    if (key.substr(0, kNetworks.size()) == kNetworks) {
        std::string text = "networks";
        const char* separator = " ";
        for (const std::string_view network : split(key.substr(kNetworks.size()), ' ')) {
            // Each three-octet network is shown with ".0" added, the first after a space and the
            // rest after a comma.
            text += separator + std::string(network) + ".0";
            separator = ", ";
        }
        return text;
    }
    return std::string(key);
}

std::vector<ChangeRecord> changeRecords(const std::string& key, const ScanChanges& changes,
                                        std::int64_t time)
{
    std::vector<ChangeRecord> records;
    records.reserve(changes.newHosts.size() + changes.goneHosts.size());
    for (const std::string& host : changes.newHosts)
        records.push_back({time, Change::New, host, key});
    for (const std::string& host : changes.goneHosts)
        records.push_back({time, Change::Gone, host, key});
    return records;
}

ScanHistory::ScanHistory(std::string path) : m_path(std::move(path))
{
    // A history is read as soon as it is built, so heldBack() is already valid after construction.
    reload();
}

void ScanHistory::reload()
{
    const FileContent file = readWholeFile(m_path, kHistorySizeLimit);
    std::vector<Entry> entries;
    std::vector<ChangeRecord> changes;
    std::size_t skipped = 0;
    std::string why; // the file is left as it is, for this reason
    bool readable = false;
    // A missing file leaves why empty. When it can be created, the history then becomes empty,
    // even if memory held entries before.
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
        // A non-empty reason means the whole file is refused, not only some lines. Its partial
        // entries are then dropped.
        why = parse(file.bytes, entries, changes, skipped);
        readable = why.empty();
        break;
    }
    // A file that was read, or is missing, is still held back when it cannot be replaced as a
    // whole.
    if (why.empty()) {
        std::string reason;
        if (!canReplaceWholeFile(m_path, LinkRule::FollowOwnLink, &reason))
            why = reason;
    }

    if (why.empty()) {
        m_entries = std::move(entries);
        m_changes = std::move(changes);
        m_skipped = skipped;
        m_heldBack.clear();
        return;
    }
    // Read but not to be written: what it holds counts until this history holds newer.
    if (readable && m_heldBack.empty()) {
        m_entries = std::move(entries);
        m_changes = std::move(changes);
        m_skipped = skipped;
    }
    m_heldBack = "The file \"" + m_path + "\" is left as it is: " + why +
                 ". Scans are compared with this session's scans only.";
}

std::string ScanHistory::parse(std::string_view content, std::vector<Entry>& entries,
                               std::vector<ChangeRecord>& changes, std::size_t& skipped)
{
    std::unordered_set<std::string_view> keys;
    bool first = true;
    bool kinds = true; // the line of a scan names what it looked for (version 2 on)
    for (std::string_view line : split(content, '\n')) {
        // Accepts CRLF line ends as well as LF.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::vector<std::string_view> fields = split(line, '\t');
        // The first non-empty line must be the header. Content with no such line returns success
        // with nothing read, so an empty file reads as an empty history.
        if (std::exchange(first, false)) {
            // Anything else is somebody's file of that name, or a later format: not ours to
            // read, nor to replace.
            if (fields[0] != kHeader)
                return "it is not a scan history";
            // A version 1 file has no kind field on its scan lines.
            if (fields.size() == 2 && fields[1] == "1") {
                kinds = false;
                continue;
            }
            if (fields.size() != 2 || fields[1] != kVersion) {
                unsigned version = 0;
                const std::string_view text = fields.size() == 2 ? fields[1] : "";
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), version);
                // Example: version "3" is reported as a later version, and "x" or a missing field
                // as an unknown format. Either one stops the read.
                return error == std::errc() && end == text.data() + text.size() && version > 2
                           ? "it was written by a later version of the program"
                           : "its format is not one this version knows";
            }
            continue;
        }
        if (fields[0] == kChangeTag) {
            ChangeRecord change;
            // A change line needs exactly five fields. Once kChangeLimit records are read, further
            // valid lines are counted as skipped.
            const std::string_view time = fields.size() == 5 ? fields[2] : std::string_view();
            const auto [end, error] =
                std::from_chars(time.data(), time.data() + time.size(), change.time);
            const bool read = !time.empty() && error == std::errc() &&
                              end == time.data() + time.size() &&
                              (fields[1] == "new" || fields[1] == "gone") && fieldText(fields[3]) &&
                              fieldText(fields[4]);
            if (!read || changes.size() >= kChangeLimit) {
                ++skipped;
                continue;
            }
            change.kind = fields[1] == "gone" ? Change::Gone : Change::New;
            change.host = fields[3];
            change.key = fields[4];
            changes.push_back(std::move(change));
            continue;
        }
        const std::size_t first = kinds ? 3 : 2; // the first host's field
        const std::string_view kind = kinds && fields.size() >= 2 ? fields[1] : kEchoScan;
        std::size_t count = 0;
        const std::string_view number =
            fields.size() >= first ? fields[first - 1] : std::string_view();
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), count);
        const bool whole = !number.empty() && error == std::errc() &&
                           end == number.data() + number.size() && count == fields.size() - first;
        // With the newest line first, a repeated key keeps its newest line. keys holds views into
        // content, which outlives this loop.
        if (!whole || !fieldText(fields[0]) || keys.count(fields[0]) ||
            (kind != kEchoScan && kind != kLinkScan) || entries.size() >= kHistoryKeyLimit ||
            !std::all_of(fields.begin() + static_cast<std::ptrdiff_t>(first), fields.end(),
                         fieldText)) {
            ++skipped;
            continue;
        }
        Entry entry{std::string(fields[0]), kind == kLinkScan, {}};
        bool read = true;
        for (auto it = fields.begin() + static_cast<std::ptrdiff_t>(first); it != fields.end();
             ++it) {
            const std::optional<HostState> host =
                kinds ? readHostField(*it) : std::optional<HostState>(HostState{std::string(*it), true});
            // One unreadable host field makes the whole line skipped rather than dropping just
            // that host.
            read = read && host.has_value();
            if (host)
                entry.hosts.push_back(*host);
        }
        if (!read) {
            ++skipped;
            continue;
        }
        keys.insert(fields[0]);
        entries.push_back(std::move(entry));
    }
    return {};
}

std::optional<std::vector<HostState>> ScanHistory::previous(std::string_view key) const
{
    // Keys are unique in m_entries, because parse skips repeats and record removes the old line of
    // a key. The first match is therefore the only one.
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.key == key; });
    if (it == m_entries.end())
        return std::nullopt;
    return it->hosts;
}

bool ScanHistory::previousLink(std::string_view key) const
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.key == key; });
    return it != m_entries.end() && it->link;
}

std::vector<ChangeRecord> ScanHistory::latestChanges(std::string_view key) const
{
    std::vector<ChangeRecord> latest;
    // Changes are newest first. The first record of the key sets the time, and the loop stops at
    // the key's first record with another time. Example: (9,A), (9,B), (9,A), (5,A) gives both A
    // records at 9.
    for (const ChangeRecord& c : m_changes) {
        if (c.key != key)
            continue;
        if (!latest.empty() && c.time != latest.front().time)
            break;
        latest.push_back(c);
    }
    return latest;
}

std::size_t ScanHistory::lineSize(const ChangeRecord& c)
{
    // Mirrors a line of text(): four tabs and a line end. Example: "change\tnew\t500\th\tk\n" is
    // 6+1+3+1+3+1+1+1+1+1 = 19 bytes.
    return kChangeTag.size() + 1 + std::string_view(kindText(c.kind)).size() + 1 +
           std::to_string(c.time).size() + 1 + c.host.size() + 1 + c.key.size() + 1;
}

std::size_t ScanHistory::lineSize(const Entry& e)
{
    // "link" and "echo" are both four bytes long, so kLinkScan's size fits either kind.
    std::size_t size = e.key.size() + 1 + kLinkScan.size() + 1 +
                       std::to_string(e.hosts.size()).size() + 1;
    for (const HostState& host : e.hosts)
        size += 1 + hostField(host).size();
    return size;
}

std::string ScanHistory::text() const
{
    // The header comes first, then the scan lines, then the change lines. parse reads them in this
    // order, and both lists are already newest first.
    std::string out = std::string(kHeader) + '\t' + std::string(kVersion) + '\n';
    for (const Entry& e : m_entries) {
        out += e.key + '\t' + std::string(e.link ? kLinkScan : kEchoScan) + '\t' +
               std::to_string(e.hosts.size());
        for (const HostState& host : e.hosts)
            out += '\t' + hostField(host);
        out += '\n';
    }
    for (const ChangeRecord& c : m_changes) {
        out += std::string(kChangeTag) + '\t' + kindText(c.kind) + '\t' + std::to_string(c.time) +
               '\t' + c.host + '\t' + c.key + '\n';
    }
    return out;
}

bool ScanHistory::record(const std::string& key, const std::vector<HostState>& states,
                         std::string* error, const std::vector<ChangeRecord>& changes, bool link)
{
    const auto fail = [&](const std::string& reason) {
        if (error)
            *error = "Could not write the file \"" + m_path + "\": " + reason;
        return false;
    };
    // A key the file cannot hold fails before anything in memory changes.
    if (!fieldText(key))
        return fail("the addresses have no name that the file can hold");
    Entry entry{key, link, {}};
    // An address listed twice (a network scanned twice) is kept once, answering when any
    // of its rows answered.
    std::unordered_map<std::string_view, std::size_t> seen;
    for (const HostState& s : states) {
        // Presence is kept only for link scans and only for a host that did not answer. Hosts that
        // are neither answered nor present, and hosts whose text the file cannot hold, are
        // dropped.
        const bool present = link && s.present && !s.answered;
        if (!(s.answered || present) || !fieldText(s.host))
            continue;
        // The first row of an address fixes its position. A later answering row replaces a
        // present-only one along with its missed fields. Example: [A present, A answered] in a
        // link scan keeps one answering A.
        const auto [at, added] = seen.emplace(s.host, entry.hosts.size());
        if (added)
            entry.hosts.push_back({s.host, s.answered, present, s.missed, s.missingSince});
        else if (s.answered)
            entry.hosts[at->second] = {s.host, true, false, s.missed, s.missingSince};
    }

    const auto heldBack = [&] {
        if (error)
            *error = m_heldBack;
        return false;
    };
    // The same result of the newest set again, as an automatic repeat mostly brings: the
    // file already says so, and is not written every few seconds for nothing.
    if (changes.empty() && !m_entries.empty() && m_entries.front().key == key &&
        m_entries.front().link == entry.link && m_entries.front().hosts == entry.hosts)
        return m_heldBack.empty() ? true : heldBack();

    // The newest changes first, as many as are kept; one that the file cannot hold is left
    // out.
    std::vector<ChangeRecord> keptChanges;
    std::size_t changesSize = 0;
    // New changes go before the old ones, up to kChangeLimit in all. None kinds and text the file
    // cannot hold are dropped. changesSize adds up their line bytes for the size check.
    const auto keep = [&](const std::vector<ChangeRecord>& from) {
        for (const ChangeRecord& c : from) {
            if (keptChanges.size() >= kChangeLimit)
                return;
            if (!fieldText(c.host) || !fieldText(c.key) || c.kind == Change::None)
                continue;
            keptChanges.push_back(c);
            changesSize += lineSize(c);
        }
    };
    keep(changes);
    keep(m_changes);

    std::vector<Entry> kept;
    kept.reserve(std::min(m_entries.size() + 1, kHistoryKeyLimit));
    kept.push_back(std::move(entry));
    // Too large for the next reading: the sets scanned longest ago make room first.
    std::size_t size = kHeader.size() + kVersion.size() + 2 + changesSize + lineSize(kept.front());
    for (const Entry& e : m_entries) {
        if (kept.size() >= kHistoryKeyLimit)
            break;
        if (e.key == key)
            continue;
        size += lineSize(e);
        // Stops at the first older entry that does not fit, so every entry after it is dropped as
        // well, even a smaller one.
        if (size > kHistorySizeLimit)
            break;
        kept.push_back(e);
    }
    // Fails when the new entry and the kept changes alone exceed the limit. Memory has not been
    // touched yet.
    if (kHeader.size() + kVersion.size() + 2 + changesSize + lineSize(kept.front()) >
        kHistorySizeLimit)
        return fail("the scan has too many answering hosts to keep (more than " +
                    sizeText(kHistorySizeLimit) + ")");

    // Swapping, not copying, keeps the old lists in kept and keptChanges so they can be put back
    // when the save fails.
    std::swap(kept, m_entries);
    std::swap(keptChanges, m_changes);
    if (!m_heldBack.empty())
        return heldBack();
    if (!save(error)) {
        std::swap(kept, m_entries);
        std::swap(keptChanges, m_changes);
        return false;
    }
    return true;
}

bool ScanHistory::clearChanges(std::string* error)
{
    // With nothing to clear and nothing held back, it succeeds without writing. With the file held
    // back, the changes are still cleared in memory before the call returns false.
    if (m_changes.empty() && m_heldBack.empty())
        return true;
    std::vector<ChangeRecord> before;
    std::swap(before, m_changes);
    if (!m_heldBack.empty()) {
        if (error)
            *error = m_heldBack;
        return false;
    }
    // A failed save puts the cleared changes back, so memory matches the file.
    if (!save(error)) {
        std::swap(before, m_changes);
        return false;
    }
    return true;
}

bool ScanHistory::save(std::string* error)
{
    // A save killed midway leaves its temporary; nothing else ever removes it.
    removeStaleTemporaries(m_path, LinkRule::FollowOwnLink);
    std::string reason;
    // The whole text is built before the write, so the file is replaced in one step.
    if (!replaceWholeFile(m_path, text(), LinkRule::FollowOwnLink, &reason)) {
        if (error)
            *error = "Could not write the file \"" + m_path + "\": " + reason;
        return false;
    }
    return true;
}

} // namespace tessaly
